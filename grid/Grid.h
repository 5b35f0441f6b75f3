#pragma once
// The reusable grid of every list and dictionary: a table view over a
// GridModel with the multi-level header and its title filter row, sorting by
// a click on a title, whole-row multi-selection with row marks, copy of the
// selection as tab-separated lines, the find dialog "Поиск" (Ctrl+F) and the
// layout (column order, visibility, widths, row height) kept in profile.Ini.

#include "grid/GridHeader.h"
#include "grid/GridModel.h"

#include <QDialog>
#include <QTableView>

class QSettings;
class QLineEdit;
class QComboBox;
class QCheckBox;
class QLabel;

namespace kt {

class Grid : public QTableView {
    Q_OBJECT
public:
    explicit Grid(QWidget *parent = nullptr);

    GridModel *gridModel() const { return m_model; }
    GridHeader *gridHeader() const { return m_header; }
    // Describes the columns (their visibility and widths become the initial
    // layout) and shows the rows of the source.
    void setColumns(const QList<GridColumn> &columns);
    void setSource(RowSource *source);

    // The record number of the current row in the grid's shown order (after
    // its sort and filters) and the count of shown rows: "N из M".
    QString positionText() const;
    // Moves the current row in the shown order; false when it cannot move.
    enum Move { First, Prior, Next, Last };
    bool moveCurrent(Move move);
    // Commits an open cell editor into the model (its row stays in edit).
    void commitEditor();
    // Drops an open cell editor and cancels the row's edit (Esc).
    void cancelEdit();

    // The row the grid stands on, as a source row (-1 = none).
    int currentSourceRow() const;
    void setCurrentSourceRow(int sourceRow);

    // Row marks: the selected rows (source rows in grid order).
    QList<int> markedRows() const;
    void markAllRows() { selectAll(); }
    void clearRowMarks() { clearSelection(); }

    // The selected rows as text: per row the shown texts of the visible
    // columns in display order, separated by tabs, each line ending in CR LF.
    QString selectionAsText() const;
    void copySelection() const;

    // Captions of the visible columns in display order.
    QStringList visibleCaptions() const;
    QList<int> visibleColumns() const;  // logical indexes in display order
    void setColumnVisible(int column, bool visible);

    int rowHeight() const;
    void setRowHeight(int height);

    // Find: the next row (from the current one, in the direction) whose cell
    // text matches; column -1 = all visible columns. Moves the current row
    // there and returns true; false when there is none.
    bool findNext(const QString &text, int column, bool forward, bool wholeCell);
    // The modal find dialog "Поиск" with an empty text.
    void showFindDialog();

    // Layout persistence in profile.Ini, one group per grid at the top of
    // the file, readable and editable by hand:
    //   [Grid.Subjects]
    //   Order=name,INN,...        fields in display order
    //   Widths=name:260,INN:100   widths by field
    //   Hidden=OKATO,adr_index    hidden columns
    //   Sort=INN desc             the title sort (empty: none)
    //   RowHeight=16
    // `parts` names what a grid keeps (some keep only visibility and widths:
    // no order, no sort). When the group is missing, the keys an older
    // version wrote under `name` in the settings' current group are read.
    enum LayoutPart { ColumnOrder = 1, ColumnVisibility = 2, ColumnWidths = 4, RowHeight = 8, WholeLayout = 15 };
    void saveLayout(QSettings &settings, const QString &name, int parts = WholeLayout) const;
    void restoreLayout(QSettings &settings, const QString &name, int parts = WholeLayout);
    void saveLayout(const QString &iniPath, const QString &name, int parts = WholeLayout) const;
    static bool hasSavedLayout(QSettings &settings, const QString &name);
    void restoreLayout(const QString &iniPath, const QString &name, int parts = WholeLayout);

    // The "loading" state: while the rows are read elsewhere the grid shows
    // "Загрузка..." over its rows (kept by MemTableSource for tables that
    // load off the window's thread).
    void setLoading(bool on);
    bool isLoading() const { return m_loading; }

    // Counts the moves of the current cell (a source tells the move that
    // closed a cell editor from a later one).
    quint64 rowChanges() const { return m_rowChanges; }

signals:
    void currentSourceRowChanged(int sourceRow);
    void titleFiltersChanged();

protected:
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void keyPressEvent(QKeyEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void headerMenu(const QPoint &globalPos);
    void sectionClicked(int logical);

    GridModel *m_model;
    GridHeader *m_header;
    QLabel *m_loadingLabel = nullptr;
    bool m_loading = false;
    quint64 m_rowChanges = 0;
    void placeLoadingLabel();
};

// The find dialog of a grid.
class FindDialog : public QDialog {
    Q_OBJECT
public:
    explicit FindDialog(Grid *grid);
    QLineEdit *textEdit() const { return m_text; }
    QComboBox *columnBox() const { return m_column; }
    QComboBox *directionBox() const { return m_direction; }
    QCheckBox *wholeCellBox() const { return m_whole; }
    QLabel *statusLabel() const { return m_status; }
    // "Найти далее".
    bool findNext();

private:
    Grid *m_grid;
    QLineEdit *m_text;
    QComboBox *m_column;
    QComboBox *m_direction;
    QCheckBox *m_whole;
    QLabel *m_status;
};

} // namespace kt
