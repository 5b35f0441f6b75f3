/*
 * Builds the read-only list grids and the four-button record navigator, and restores the current
 * row after a list is read again. The navigator works on a table and, when a grid is bound too,
 * moves through the grid's shown rows instead of the table's own order. Signals of both lead to
 * one method that recomputes which buttons are enabled.
 */
#include "app/Grids.h"

#include "data/Db.h"
#include "grid/ErrorBox.h"
#include "grid/Grid.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>
#include <QStyle>
#include <QToolButton>

namespace kt::app {

QTableView *makeSharedGrid(QWidget *parent, const QString &name)
{
    auto *grid = new Grid(parent);
    grid->setObjectName(name);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setAlternatingRowColors(true);
    return grid;
}

std::function<void()> keepPlace(MemTable &table, const QStringList &keyFields)
{
    // With no current row there is no key to return to, so the caller gets a function that does
    // nothing.
    if (!table.isOpen() || table.isEmpty())
        return [] {};
    QVariantList key;
    for (const QString &f : keyFields)
        key << table.value(f);
    // The returned function may run after the table is destroyed; the guarded pointer turns it
    // into a no-op then.
    QPointer<MemTable> t(&table);
    return [t, keyFields, key] {
        if (!t)
            return;
        // The table is checked again inside, because the load may finish later, when the table is
        // closed or gone.
        t->whenLoaded([t, keyFields, key](bool ok) {
            if (ok && t && t->isOpen())
                t->locate(keyFields, key);
        });
    };
}

Navigator::Navigator(QWidget *parent, MemTable *table) : QWidget(parent)
{
    auto *lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    const QStyle::StandardPixmap icons[4] = {QStyle::SP_MediaSkipBackward, QStyle::SP_MediaSeekBackward,
                                             QStyle::SP_MediaSeekForward, QStyle::SP_MediaSkipForward};
    const char *hints[4] = {"Первая запись", "Предыдущая запись", "Следующая запись", "Последняя запись"};
    for (int i = 0; i < 4; ++i) {
        m_buttons[i] = new QToolButton(this);
        m_buttons[i]->setIcon(style()->standardIcon(icons[i]));
        m_buttons[i]->setToolTip(QString::fromUtf8(hints[i]));
        m_buttons[i]->setAutoRaise(true);
        lay->addWidget(m_buttons[i]);
        connect(m_buttons[i], &QToolButton::clicked, this, [this, i] {
            // The table is needed even when a grid is bound: without an open table a click does
            // nothing.
            if (!m_table || !m_table->isOpen())
                return;
            try {
                if (m_grid) {
                    const int n = m_grid->gridModel()->rowCount();
                    const int cur = m_grid->currentIndex().row();
                    // With no current row cur is -1: "next" goes to row 0, while "prior" gives -2
                    // and is dropped by the range test.
                    const int to = i == 0 ? 0 : i == 1 ? cur - 1 : i == 2 ? cur + 1 : n - 1;
                    if (to >= 0 && to < n)
                        m_grid->setCurrentSourceRow(m_grid->gridModel()->sourceRow(to));
                    // Setting the grid's row is the whole move; going on would step the table as
                    // well.
                    return;
                }
                switch (i) {
                case 0: m_table->first(); break;
                case 1: m_table->prior(); break;
                case 2: m_table->next(); break;
                default: m_table->last(); break;
                }
            } catch (const DbError &e) {
                showError(window(), e.message());
            }
        });
    }
    setTable(table);
}

void Navigator::setTable(MemTable *table)
{
    // Signals of the former table must not drive the buttons any more; disconnecting an empty
    // connection does no harm.
    for (auto &c : m_conn)
        disconnect(c);
    m_table = table;
    if (m_table) {
        m_conn[0] = connect(m_table, &MemTable::currentChanged, this, &Navigator::update);
        m_conn[1] = connect(m_table, &MemTable::rowsReset, this, &Navigator::update);
    }
    update();
}

void Navigator::setGrid(Grid *grid)
{
    for (auto &c : m_gridConn)
        disconnect(c);
    m_grid = grid;
    if (m_grid) {
        m_gridConn[0] = connect(m_grid, &Grid::currentSourceRowChanged, this, &Navigator::update);
        m_gridConn[1] = connect(m_grid->gridModel(), &QAbstractItemModel::modelReset, this, &Navigator::update);
    }
    update();
}

// Hides QWidget::update(): within this class the name sets the buttons and schedules no repaint.
void Navigator::update()
{
    const bool open = m_table && m_table->isOpen();
    const int count = !open ? 0 : m_grid ? m_grid->gridModel()->rowCount() : m_table->recordCount();
    const bool on = count > 0;
    // Positions count from 1; a grid without a current row gives 0, which leaves just the forward
    // buttons enabled.
    const int rec = !on ? 0 : m_grid ? m_grid->currentIndex().row() + 1 : m_table->recNo();
    m_buttons[0]->setEnabled(on && rec > 1);
    m_buttons[1]->setEnabled(on && rec > 1);
    m_buttons[2]->setEnabled(on && rec < count);
    m_buttons[3]->setEnabled(on && rec < count);
}

} // namespace kt::app
