#include "grid/MemTableSource.h"

#include "data/Db.h"
#include "grid/Grid.h"

#include <QTimer>
#include <utility>

namespace kt {

MemTableSource::MemTableSource(MemTable &table, Grid *grid) : QObject(grid), m_table(table), m_grid(grid)
{
    setObjectName(QStringLiteral("memTableSource"));
    m_inserting = pendingRow() >= 0;
    connect(&table, &MemTable::rowsReset, this, [this] {
        // The grid's current row moves while its model resets: the table's
        // current row stays and the grid follows it afterwards.
        m_inserting = pendingRow() >= 0;
        m_following = true;
        m_grid->gridModel()->sourceReset();
        m_following = false;
        follow();
    });
    connect(&table, &MemTable::rowChanged, this, [this](int row) { m_grid->gridModel()->sourceRowChanged(row); });
    connect(&table, &MemTable::currentChanged, this, &MemTableSource::follow);
    connect(&table, &MemTable::stateChanged, this, &MemTableSource::tableStateChanged);
    connect(grid, &Grid::currentSourceRowChanged, this, [this](int row) {
        if (m_following || row < 0 || !m_table.isOpen() || row == tableRow())
            return;
        if (std::exchange(m_refused, false) && m_refusedAt == m_grid->rowChanges()) {
            // The cell editor's post of the row being left was refused in
            // this very move (the message is up): the grid goes back.
            QTimer::singleShot(0, this, &MemTableSource::follow);
            return;
        }
        try {
            // Leaving a row posts it (the row being inserted too, unless
            // nothing was typed into it: then it goes).
            if (m_inserting && !m_touched)
                m_table.cancel();
            else if (m_table.isEditing())
                m_table.post();
            if (row < m_table.recordCount())
                m_table.setRecNo(row + 1);
        } catch (const DbError &e) {
            // The row being left could not be posted: the table stays on it
            // in edit, the grid goes back there and says why.
            QTimer::singleShot(0, this, &MemTableSource::follow);
            emit m_grid->gridModel()->editRejected(e.message());
        }
    });
    // A table that loads off the window's thread: the grid shows its
    // "loading" state meanwhile.
    connect(&table, &MemTable::loadingChanged, grid, &Grid::setLoading);
    grid->setSource(this);
    grid->setLoading(table.isLoading());
    follow();
}

MemTableSource *MemTableSource::of(const Grid *grid)
{
    return grid ? grid->findChild<MemTableSource *>(QStringLiteral("memTableSource"), Qt::FindDirectChildrenOnly)
                : nullptr;
}

int MemTableSource::rowCount() const
{
    if (!m_table.isOpen())
        return 0;
    return m_table.recordCount() + (m_inserting ? 1 : 0);
}

int MemTableSource::pendingRow() const
{
    return m_table.isOpen() && m_table.state() == MemTable::State::Insert ? m_table.recordCount() : -1;
}

int MemTableSource::tableRow() const
{
    if (!m_table.isOpen())
        return -1;
    if (m_inserting)
        return m_table.recordCount();
    return m_table.recNo() - 1;
}

QVariant MemTableSource::value(int row, int field) const
{
    if (m_inserting && row == m_table.recordCount())
        return m_table.value(field);
    return m_table.valueAt(row, field);
}

bool MemTableSource::setValue(int row, int field, const QVariant &value, QString *error)
{
    try {
        const bool onPending = m_inserting && row == m_table.recordCount();
        if (!onPending && m_table.recNo() != row + 1) {
            m_table.postIfEditing();
            m_table.setRecNo(row + 1);
        }
        m_table.setValue(field, value);
        if (onPending)
            m_touched = true;
        return true;
    } catch (const DbError &e) {
        if (error)
            *error = e.message();
        return false;
    }
}

bool MemTableSource::postRow(QString *error)
{
    try {
        m_table.postIfEditing();
        return true;
    } catch (const DbError &e) {
        if (error)
            *error = e.message();
        // The move of the current row that closed the editor (a click on
        // another row) does not post again.
        m_refused = true;
        m_refusedAt = m_grid->rowChanges();
        return false;
    }
}

void MemTableSource::cancelRow()
{
    if (m_table.isOpen())
        m_table.cancel();
}

QVariant MemTableSource::valueAt(int row, const QString &field) const
{
    const int f = m_table.fieldIndex(field);
    if (f < 0 || row < 0 || row >= rowCount())
        return {};
    return value(row, f);
}

void MemTableSource::tableStateChanged()
{
    const bool inserting = pendingRow() >= 0;
    if (inserting != m_inserting) {
        // The row being inserted comes or goes.
        m_inserting = inserting;
        m_touched = false;
        m_following = true;
        m_grid->gridModel()->sourceReset();
        m_following = false;
        follow();
        return;
    }
    if (m_table.isOpen() && m_table.recNo() > 0)
        m_grid->gridModel()->sourceRowChanged(m_table.recNo() - 1);
    // Values set in code into the row being inserted show at the next paint.
    if (m_inserting)
        QTimer::singleShot(0, m_grid->viewport(), qOverload<>(&QWidget::update));
}

void MemTableSource::follow()
{
    const int row = tableRow();
    if (row < 0 || m_grid->currentSourceRow() == row)
        return;
    m_following = true;
    m_grid->setCurrentSourceRow(row);
    m_following = false;
}

Grid *tableGrid(MemTable &table, const QList<GridColumn> &columns, QWidget *parent, const QString &name)
{
    auto *grid = new Grid(parent);
    grid->setObjectName(name);
    grid->setColumns(columns);
    new MemTableSource(table, grid);
    return grid;
}

} // namespace kt
