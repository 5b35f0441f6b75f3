#pragma once
// Grids and the record navigator over a MemTable: the view's current row
// follows the table's current row and the other way round. The editing grids
// of the objects tab are plain table views over a MemTableModel; the result
// lists use the shared grid (title filters, sorting, find, saved layout).

#include "data/MemTable.h"
#include "data/MemTableModel.h"

#include <QTableView>
#include <QWidget>

class QToolButton;

namespace kt {
class Grid;
}

namespace kt::app {

// A grid over a model; selecting a row makes it the table's current row.
QTableView *makeGrid(QWidget *parent, const QString &name, MemTableModel *model = nullptr);
void bindGrid(QTableView *view, MemTableModel *model);

// A read-only grid of the shared component (whole-row selection, title
// filter row, sorting by a title click, Ctrl+F for its find dialog); its rows
// come from a MemTableSource. The view is a kt::Grid.
QTableView *makeSharedGrid(QWidget *parent, const QString &name);

// First, prior, next, last of a table (buttons disabled while it is closed
// or empty). Bound to a shared grid as well, it moves in the grid's order
// (after its sorting and title filters).
class Navigator : public QWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget *parent = nullptr, MemTable *table = nullptr);
    void setTable(MemTable *table);
    void setGrid(Grid *grid);
    MemTable *table() const { return m_table; }
    QToolButton *button(int i) const { return m_buttons[i]; }

private:
    void update();
    MemTable *m_table = nullptr;
    Grid *m_grid = nullptr;
    QToolButton *m_buttons[4] = {};
    QMetaObject::Connection m_conn[2], m_gridConn[2];
};

} // namespace kt::app
