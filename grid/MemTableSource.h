#pragma once
// A dataset (MemTable) as the rows of a grid: the table's visible rows in
// their order and, while the table inserts, the row being inserted as the
// last row; its fields with their types. The grid's current row and the
// table's current row follow each other; edits go through the table (the row
// becomes current and is put into edit state). Enter in a cell editor posts
// the row, Esc cancels its edit, and leaving the row posts it (a new row
// left before anything was typed into it is dropped); a post the
// database refuses keeps the row in edit and the grid shows the message
// (GridModel::editRejected). The source lives as long as the grid it was
// made for.

#include "data/MemTable.h"
#include "grid/GridModel.h"

#include <QObject>

namespace kt {

class Grid;

class MemTableSource : public QObject, public RowSource {
    Q_OBJECT
public:
    // Attaches itself to `grid` (the grid shows the table's rows from now on).
    MemTableSource(MemTable &table, Grid *grid);

    MemTable &table() const { return m_table; }
    Grid *grid() const { return m_grid; }

    int rowCount() const override;
    int fieldCount() const override { return m_table.fieldCount(); }
    QString fieldName(int field) const override { return m_table.fields().at(field).name; }
    Field::Type fieldType(int field) const override { return m_table.fields().at(field).type; }
    QVariant value(int row, int field) const override;
    int fieldIndex(const QString &name) const override { return m_table.fieldIndex(name); }
    bool setValue(int row, int field, const QVariant &value, QString *error) override;

    int pendingRow() const override;
    bool rowEditable(int row) const override { return !m_insertOnly || row == pendingRow(); }
    // Only the row being inserted is edited in the grid (the other rows
    // change elsewhere, or not at all).
    void setInsertOnly(bool on) { m_insertOnly = on; }
    bool rowEditing() const override { return m_table.isOpen() && m_table.isEditing(); }
    bool postRow(QString *error) override;
    void cancelRow() override;

    // The value of a field in a source row (invalid when the table lacks it).
    QVariant valueAt(int row, const QString &field) const;

    // The source row the table stands on: its current row, or the row being
    // inserted (-1 = none).
    int tableRow() const;

    // The source attached to a grid (nullptr when its rows come from
    // elsewhere).
    static MemTableSource *of(const Grid *grid);

private:
    void follow();
    void tableStateChanged();

    MemTable &m_table;
    Grid *m_grid;
    bool m_following = false;
    bool m_inserting = false;  // the row being inserted is shown
    bool m_refused = false;    // the last post of the row was refused,
    quint64 m_refusedAt = 0;   // during this move of the grid's current row
    bool m_touched = false;    // a value was typed into the row being inserted
    bool m_insertOnly = false;
};

// A grid of the shared component over a dataset: the columns, the object
// name, the rows of `table` through a MemTableSource.
Grid *tableGrid(MemTable &table, const QList<GridColumn> &columns, QWidget *parent, const QString &name);

} // namespace kt
