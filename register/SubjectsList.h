#pragma once
// The "Субъекты" tab's list: the search row "Искать по:" with its text field,
// the subjects grid over TableSubject, the filter built from the title filters
// and the quick search (getFilter, GetExpressionAsString), its readable form
// for status panel 5, and "Обновить".

#include "data/DataDriver.h"
#include "data/MemTable.h"
#include "register/SubjectsFilter.h"

#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>

class QAbstractItemModel;
class QComboBox;
class QLineEdit;
class QTableView;
class TForm5;

namespace kt::subjects {

// The expression of one column's title filter.
QString GetExpressionAsString(const TitleFilter &column);
// Each filtered column's expression followed by " AND ", in column order.
QString getFilter(const QList<TitleFilter> &columns);

// The logic of the "Субъекты" tab over its widgets (which its window
// builds): the search lists, the quick-search timer, the filter of the list
// and its readable text, "Обновить", the cell editors with the OKVED and
// types pickers, Enter posting the row.
class SubjectsList : public QObject {
    Q_OBJECT
public:
    // `table` is the subjects dataset (prepared by setupTableSubject), shown
    // by `grid` with the columns of listColumns() (in that logical order, or
    // as a grid of the shared component says); `searchField` is "Искать по:",
    // `searchEdit` the search text.
    SubjectsList(MemTable &table, QTableView *grid, QComboBox *searchField, QLineEdit *searchEdit,
                 QObject *parent = nullptr);

    MemTable &TableSubject() { return m_table; }
    QTableView *grid() const { return m_grid; }
    QAbstractItemModel *model() const;
    // The field of a logical column of the grid.
    QString fieldOf(int logicalColumn) const { return m_fields.value(logicalColumn); }
    QComboBox *searchFieldBox() const { return m_searchField; }
    QLineEdit *searchEdit() const { return m_searchEdit; }
    QTimer *searchTimer() { return &m_timer; }

    // The search lists, built from the grid's columns in their order now;
    // fills "Искать по:" (first item selected).
    void buildSearchLists();
    const QStringList &listFields() const { return m_listFields; }
    const QStringList &FieldList() const { return m_fieldList; }
    const QStringList &list() const { return m_list; }

    // The title filters of the grid's columns, in column order.
    QList<TitleFilter> titleFilters() const;
    // Sets one column's title filter and applies the filter at once (the
    // grid's filter row calls this when a title filter is applied).
    void setTitleFilter(const QString &field, const ColumnFilter &filter);
    void clearTitleFilters();

    // The filter text last set on the list, whether it was rejected, and the
    // readable text of status panel 5.
    QString filterText() const { return m_filterText; }
    bool filterRejected() const { return m_rejected; }
    QString readableText() const { return m_readable; }
    // "record number из record count" (status panel 1).
    QString positionText() const;

    // A grid that keeps the title filters itself (the filter row of the
    // shared grid) tells them here: the source fills the list in display
    // order, the setter sets one field's filter (or, with an empty field,
    // clears them all). Without them the list keeps them itself.
    std::function<bool(QList<TitleFilter> *)> titleFilterSource;
    std::function<void(const QString &field, const ColumnFilter *filter)> titleFilterSetter;
    // The fields of the grid's logical columns (listColumns() order unless set).
    void setFields(const QStringList &fields) { m_fields = fields; }

    // The main window's running flag ("Обновить" refuses while it is set).
    std::function<bool()> isRunning;
    // The pickers of the "ОКВЭД" and "Тип" columns.
    TForm5 *okvedPicker = nullptr;
    // Shows the subject-types list under `anchor` with the current text;
    // returns true with the new text on OK.
    std::function<bool(QWidget *anchor, QString &types)> typesPicker;

public slots:
    // The quick-search timer's action and the title filters' action.
    void applyFilter();
    // "Обновить".
    void refresh();
    // "..." of the OKVED and type columns for the current row; the types
    // list drops down under `anchor` (the cell editor).
    void pickOkved();
    void pickTypes(QWidget *anchor = nullptr);
    // The grid's row deletion (Ctrl+Del): asks "Удалить запись?" first.
    bool deleteCurrentRow();

signals:
    void positionChanged(const QString &text);
    void readableFilterChanged(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setListFilter(const QString &filter);

    MemTable &m_table;
    QTableView *m_grid;
    QStringList m_fields;  // fields of the grid's logical columns
    QComboBox *m_searchField;
    QLineEdit *m_searchEdit;
    QTimer m_timer;
    QStringList m_listFields, m_fieldList, m_list;
    QList<QPair<QString, ColumnFilter>> m_titleFilters;
    QString m_filterText, m_readable;
    bool m_rejected = false;
};

} // namespace kt::subjects
