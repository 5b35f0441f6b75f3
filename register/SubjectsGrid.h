#pragma once
// The subjects list on the shared grid component: the grid's columns, a row
// source over the subjects dataset (the grid's current row is the dataset's
// current row), and reading the grid's title filters for getFilter.

#include "data/MemTable.h"
#include "register/SubjectsFilter.h"

#include <QList>
#include <QObject>
#include <functional>

class QTableView;
class QWidget;

namespace kt {
class Grid;
}

namespace kt::subjects {

// A grid over the subjects dataset with the 19 columns, the filter row and
// row height 16. The dataset filters itself: the grid only sorts.
Grid *makeSubjectsGrid(MemTable &table, QWidget *parent);

// When `view` is a grid of the shared component: its columns' title filters
// in display order, and true.
bool readGridTitleFilters(const QTableView *view, QList<TitleFilter> *out);
// When `view` is such a grid: calls `applied` whenever a title filter is
// applied (the grid leaves the filtering to the dataset), and true.
bool watchGridTitleFilters(QTableView *view, QObject *context, std::function<void()> applied);
// When `view` is such a grid: sets (or clears) a column's title filter as if
// typed into the filter row, and true.
bool setGridTitleFilter(QTableView *view, const QString &field, const ColumnFilterTerms &filter);
bool clearGridTitleFilters(QTableView *view);
// The fields of the view's columns in logical order, when it is such a grid.
bool gridFields(const QTableView *view, QStringList *fields);

} // namespace kt::subjects
