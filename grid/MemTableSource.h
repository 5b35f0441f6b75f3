#pragma once
// A dataset (MemTable) as the rows of a grid: the table's visible rows in
// their order, its fields with their types. The grid's current row and the
// table's current row follow each other; edits go through the table (the row
// becomes current and is put into edit state). The source lives as long as
// the grid it was made for.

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

    int rowCount() const override;
    int fieldCount() const override { return m_table.fieldCount(); }
    QString fieldName(int field) const override { return m_table.fields().at(field).name; }
    Field::Type fieldType(int field) const override { return m_table.fields().at(field).type; }
    QVariant value(int row, int field) const override { return m_table.valueAt(row, field); }
    int fieldIndex(const QString &name) const override { return m_table.fieldIndex(name); }
    bool setValue(int row, int field, const QVariant &value, QString *error) override;

    // The value of a field in a source row (invalid when the table lacks it).
    QVariant valueAt(int row, const QString &field) const;

private:
    void follow();

    MemTable &m_table;
    Grid *m_grid;
    bool m_following = false;
};

} // namespace kt
