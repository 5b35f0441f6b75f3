#pragma once
// A grid's rows as a report reads them: the records of its dataset in the
// order the grid shows them (its title filters and its sort order), each
// field's shown text as the grid's column bound to it shows it. Taking the
// snapshot copies implicitly shared rows only (cheap on the window's
// thread); the texts are made later, in the report's worker.

#include "data/MemTable.h"
#include "grid/GridColumn.h"
#include "reports/ListRows.h"

namespace kt {
class Grid;
}

namespace kt::reports {

// Every row of the grid in its shown order.
ListRows gridRows(const Grid *grid, const MemTable &table);

// The visible columns of a grid in display order, and the rows (all of
// them, or the marked ones) with their values for those columns.
struct GridCopy {
    QStringList captions;
    QList<GridColumn> columns;
    QList<double> widths;  // in characters
    ListRows rows;         // the dataset's rows (all fields), in the copied order
    QList<int> fields;     // each column's field in those rows (-1: none)
    // The shown texts of every row (made where it is called).
    QList<QStringList> texts() const;
};
GridCopy gridCopy(const Grid *grid, const MemTable &table, bool markedOnly);

// The text the grid shows for a value in a column (check boxes True/False).
QString shownText(const GridColumn &column, const QVariant &value);

} // namespace kt::reports
