#pragma once
// The subjects list on the shared grid component: the grid's columns, a row
// source over the subjects dataset (the grid's current row is the dataset's
// current row), and reading the grid's title filters for getFilter.

#include "data/MemTable.h"
#include "data/DataDriver.h"
#include "register/SubjectsFilter.h"

#include <QSqlDatabase>
#include <QWidget>

#include <QList>
#include <QObject>
#include <functional>

class QTableView;
class QWidget;

namespace kt::subjects {

// A grid of the shared component (a kt::Grid) over the subjects dataset with
// the 19 columns, the filter row and row height 16. The dataset filters
// itself: the grid only sorts.
QTableView *makeSubjectsGrid(MemTable &table, QWidget *parent);

class SubjectsList;

// Lets `list` read and set its title filters in the filter row of `grid`
// (a grid of the shared component) and apply them when the user does; false
// when `grid` is no such grid.
bool attachSharedGrid(SubjectsList &list, QTableView *grid);

// When `view` is a grid of the shared component: its columns' title filters
// in display order, and true.
bool readGridTitleFilters(const QTableView *view, QList<TitleFilter> *out);
// When `view` is such a grid: calls `applied` whenever a title filter is
// applied (the grid leaves the filtering to the dataset), and true.
bool watchGridTitleFilters(QTableView *view, QObject *context, std::function<void()> applied);
// When `view` is such a grid: sets (or clears) a column's title filter as if
// typed into the filter row, and true.
bool setGridTitleFilter(QTableView *view, const QString &field, const ColumnFilter &filter);
bool clearGridTitleFilters(QTableView *view);
// The fields of the view's columns in logical order, when it is such a grid.
bool gridFields(const QTableView *view, QStringList *fields);

// The subjects tab's list on its own: the search row and the grid over its
// own TableSubject, with the list's logic (the main window builds the same
// from its own widgets).
class SubjectsPage : public QWidget {
    Q_OBJECT
public:
    explicit SubjectsPage(QSqlDatabase db, QWidget *parent = nullptr);
    SubjectsList *list() const { return m_list; }
    MemTable &table() { return m_table; }
    // Opens the list; throws DbError.
    void open();

signals:
    // A double click on the grid: go to the objects tab.
    void objectsRequested();

private:
    MemTable m_table;
    DataDriver m_driver;
    SubjectsList *m_list = nullptr;
};

} // namespace kt::subjects
