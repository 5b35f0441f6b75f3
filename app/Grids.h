#pragma once
// Grid and record navigator over a MemTable: the view's current row follows
// the table's current row and the other way round. The grid widget of the
// window is a QTableView until the shared grid takes its place.

#include "data/MemTable.h"
#include "data/MemTableModel.h"

#include <QTableView>
#include <QWidget>

class QToolButton;

namespace kt::app {

// A grid over a model; selecting a row makes it the table's current row.
QTableView *makeGrid(QWidget *parent, const QString &name, MemTableModel *model = nullptr);
void bindGrid(QTableView *view, MemTableModel *model);

// First, prior, next, last of a table (buttons disabled while it is closed
// or empty).
class Navigator : public QWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget *parent = nullptr, MemTable *table = nullptr);
    void setTable(MemTable *table);
    MemTable *table() const { return m_table; }
    QToolButton *button(int i) const { return m_buttons[i]; }

private:
    void update();
    MemTable *m_table = nullptr;
    QToolButton *m_buttons[4] = {};
    QMetaObject::Connection m_conn[2];
};

} // namespace kt::app
