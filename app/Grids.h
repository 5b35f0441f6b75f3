#pragma once
// The result lists' grids and the record navigator of the main window's
// tabs. Every list is a grid of the shared component (title filters,
// sorting, find, saved layout) over its dataset (MemTableSource).

#include "data/MemTable.h"

#include <QTableView>
#include <functional>
#include <QWidget>

class QToolButton;

namespace kt {
class Grid;
}

namespace kt::app {

// A read-only grid of the shared component (whole-row selection, title
// filter row, sorting by a title click, Ctrl+F for its find dialog); its rows
// come from a MemTableSource. The view is a kt::Grid.
QTableView *makeSharedGrid(QWidget *parent, const QString &name);

// Keeps the user's place in a list that is read again: takes the key fields
// of the current row now and gives what to call right after the table is
// re-opened: once the new rows are in, the list stands on the row of that
// key again (nothing moves when the row is gone).
std::function<void()> keepPlace(MemTable &table, const QStringList &keyFields);

// First, prior, next, last of a table (buttons disabled while it is closed
// or empty). Bound to its grid as well, it moves in the grid's shown order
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
