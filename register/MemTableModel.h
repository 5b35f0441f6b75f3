#pragma once
// A table model over an in-memory table for the grids of the objects tab and
// the calculators: one column per described field, the visible rows of the
// table plus the row being inserted, edits written into the table's edit
// buffer (posted when the grid's current row changes or by a navigator).

#include "data/MemTable.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <functional>

class QTableView;
class QToolBar;
class QAction;
class QSortFilterProxyModel;

namespace kt::reg {

struct GridColumn {
    QString field;
    QString caption;
    bool readOnly = true;
    bool checkBox = false;
    bool bold = false;
    bool hidden = false;
    // Text shown for a value (e.g. a law type's short name).
    std::function<QString(const QVariant &)> display;
};

class MemTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    MemTableModel(kt::MemTable &table, QList<GridColumn> columns, QObject *parent = nullptr);

    kt::MemTable &table() const { return m_table; }
    const QList<GridColumn> &columns() const { return m_columns; }
    int columnOf(const QString &field) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Whether the grid allows typing at all (the calculators, rulings and
    // licences do; the objects grid only toggles its check box).
    void setEditable(bool on) { m_editable = on; }

    // Errors of a write (a post the database refused) go here; the default
    // shows the standard error box.
    std::function<void(const QString &)> onError;

private:
    void tableReset();
    void stateChanged();
    void rowChanged(int row);
    bool insertRowShown() const;
    QVariant cell(int row, int fieldIndex) const;
    QString text(const QVariant &v, const GridColumn &c, int fieldIndex) const;

    kt::MemTable &m_table;
    QList<GridColumn> m_columns;
    bool m_extra = false;
    bool m_editable = false;
};

// Keeps a view's current row and the table's current row together: a click
// in the grid moves the table (posting a pending row; a refusal is shown and
// the grid goes back), and a move of the table moves the grid.
void bindCurrentRow(QTableView *view, MemTableModel *model, QSortFilterProxyModel *proxy = nullptr);

// Column visibility (header menu) and widths of a grid, kept in profile.Ini
// under the given group.
void persistColumns(QTableView *view, const QString &key);

// Commits an open cell editor of the view into the model.
void commitEdits(QTableView *view);

// The standard error box of the program.
void showError(QWidget *parent, const QString &text);

// Runs an action, showing a database error in the standard error box;
// returns whether it succeeded.
bool guarded(QWidget *parent, const std::function<void()> &action);

// A navigator bar over a table: the buttons named (prior, next, insert,
// delete, post, cancel, refresh) with the given hints.
struct NavigatorButton {
    enum Kind { Prior, Next, Insert, Delete, Post, Cancel, Refresh };
    Kind kind;
    QString hint;
};
QToolBar *makeNavigator(QWidget *parent, QTableView *view, MemTableModel *model,
                        const QList<NavigatorButton> &buttons,
                        std::function<void()> refresh = {});

} // namespace kt::reg
