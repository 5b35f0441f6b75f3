#include "grid/MemTableSource.h"

#include "data/Db.h"
#include "grid/Grid.h"

namespace kt {

MemTableSource::MemTableSource(MemTable &table, Grid *grid) : QObject(grid), m_table(table), m_grid(grid)
{
    connect(&table, &MemTable::rowsReset, this, [this] {
        // The grid's current row moves while its model resets: the table's
        // current row stays and the grid follows it afterwards.
        m_following = true;
        m_grid->gridModel()->sourceReset();
        m_following = false;
        follow();
    });
    connect(&table, &MemTable::rowChanged, this, [this](int row) { m_grid->gridModel()->sourceRowChanged(row); });
    connect(&table, &MemTable::currentChanged, this, &MemTableSource::follow);
    connect(grid, &Grid::currentSourceRowChanged, this, [this](int row) {
        if (m_following || row < 0 || !m_table.isOpen() || m_table.recNo() == row + 1)
            return;
        try {
            m_table.setRecNo(row + 1);
        } catch (const DbError &) {
            // The row being left could not be posted: the table stays on it.
            follow();
        }
    });
    // A table that loads off the window's thread: the grid shows its
    // "loading" state meanwhile.
    connect(&table, &MemTable::loadingChanged, grid, &Grid::setLoading);
    grid->setSource(this);
    grid->setLoading(table.isLoading());
    follow();
}

int MemTableSource::rowCount() const { return m_table.isOpen() ? m_table.recordCount() : 0; }

bool MemTableSource::setValue(int row, int field, const QVariant &value, QString *error)
{
    try {
        if (m_table.recNo() != row + 1)
            m_table.setRecNo(row + 1);
        m_table.setValue(field, value);
        return true;
    } catch (const DbError &e) {
        if (error)
            *error = e.message();
        return false;
    }
}

QVariant MemTableSource::valueAt(int row, const QString &field) const
{
    const int f = m_table.fieldIndex(field);
    if (f < 0 || row < 0 || row >= rowCount())
        return {};
    return m_table.valueAt(row, f);
}

void MemTableSource::follow()
{
    if (!m_table.isOpen() || m_table.recNo() <= 0)
        return;
    if (m_grid->currentSourceRow() == m_table.recNo() - 1)
        return;
    m_following = true;
    m_grid->setCurrentSourceRow(m_table.recNo() - 1);
    m_following = false;
}

} // namespace kt
