/*
 * Takes detached snapshots of a grid's rows, so that a report can be written without touching the
 * grid again. Rows are read from the table through the grid model's row mapping, while copies of
 * the column descriptions travel with them. Texts are made later from these copies, by the
 * callback that gridRows() installs or by GridCopy::texts(), and both go through shownText().
 */
#include "reports/ui/GridRows.h"

#include "data/Filter.h"
#include "grid/Grid.h"
#include "reports/Values.h"

#include <QFontMetrics>
#include <QHeaderView>

namespace kt::reports {

QString shownText(const GridColumn &c, const QVariant &v)
{
    if (c.checkBox)
        return v.isNull() ? QString() : Filter::displayText(v, Field::Boolean);
    return c.displayText(v);
}

ListRows gridRows(const Grid *grid, const MemTable &table)
{
    QStringList fields;
    for (const Field &f : table.fields())
        fields << f.name;
    QList<QVariantList> rows;
    const GridModel *m = grid->gridModel();
    const int n = m->rowCount();
    rows.reserve(n);
    for (int i = 0; i < n; ++i)
        rows << table.rowValues(m->sourceRow(i));
    ListRows out(fields, std::move(rows));
    // Each field's column in the grid (the first bound to it).
    QList<GridColumn> columns;
    // Runs parallel to fields, so a field without a grid column falls back to fieldText() instead
    // of an empty GridColumn.
    QList<bool> bound;
    for (const QString &f : fields) {
        const int c = m->columnOfField(f);
        bound << (c >= 0);
        columns << (c >= 0 ? m->column(c) : GridColumn());
    }
    // The column lists are captured by value, so making a text needs neither the grid nor its
    // model.
    out.setShownText([columns, bound](int f, const QVariant &v) {
        return bound.value(f) ? shownText(columns.at(f), v) : fieldText(v);
    });
    return out;
}

QList<QStringList> GridCopy::texts() const
{
    QList<QStringList> out;
    out.reserve(rows.count());
    for (int r = 0; r < rows.count(); ++r) {
        QStringList line;
        line.reserve(columns.size());
        for (int c = 0; c < columns.size(); ++c)
            line << shownText(columns.at(c), rows.value(r, fields.value(c, -1)));
        out << line;
    }
    return out;
}

GridCopy gridCopy(const Grid *grid, const MemTable &table, bool markedOnly)
{
    GridCopy copy;
    const GridModel *m = grid->gridModel();
    const QList<int> cols = grid->visibleColumns();
    QList<int> fieldIndex;
    const QFontMetrics fm(grid->font());
    // At least 1, so the division below cannot be by zero.
    const double charWidth = qMax(1, fm.horizontalAdvance(u'0'));
    for (int c : cols) {
        const GridColumn &gc = m->column(c);
        copy.captions << gc.caption;
        copy.columns << gc;
        // With a digit 7 pixels wide, a column of 140 pixels gives 20 characters; one of 700 gives
        // 100 and is cut to 80.
        copy.widths << qBound(4.0, grid->columnWidth(c) / charWidth, 80.0);
        fieldIndex << table.fieldIndex(gc.field);
    }
    QList<int> sourceRows;
    if (markedOnly) {
        // These are used as source rows already; shown positions need sourceRow() first.
        sourceRows = grid->markedRows();
    } else {
        for (int i = 0; i < m->rowCount(); ++i)
            sourceRows << m->sourceRow(i);
    }
    // Shared copies of the rows only: the texts are made in the worker.
    QList<QVariantList> rows;
    rows.reserve(sourceRows.size());
    for (int s : sourceRows)
        rows << table.rowValues(s);
    QStringList all;
    for (const Field &f : table.fields())
        all << f.name;
    copy.rows = ListRows(all, std::move(rows));
    copy.fields = fieldIndex;
    return copy;
}

} // namespace kt::reports
