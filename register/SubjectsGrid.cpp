/*
 * Creates the subjects grid and connects it with the dataset and the SubjectsList that filters it.
 * The helper functions accept a plain QTableView and report false when it is not a Grid.
 * attachSharedGrid hands the list functions to read and set the title filters, and a filter change
 * in the grid comes back as a call of the list's applyFilter. SubjectsPage builds all of this in
 * its constructor, while the dataset is opened only by open().
 */
#include "register/SubjectsGrid.h"

#include "data/Db.h"
#include "grid/Grid.h"
#include "grid/MemTableSource.h"
#include "register/SubjectsColumns.h"
#include "register/SubjectsList.h"
#include "register/SubjectsTable.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <QHeaderView>

namespace kt::subjects {


QTableView *makeSubjectsGrid(MemTable &table, QWidget *parent)
{
    auto *grid = new Grid(parent);
    grid->setObjectName(QStringLiteral("subjectsGrid"));
    grid->setColumns(listColumns());
    // The model must not hide rows on its own: a title filter is applied through the list,
    // together with the quick search.
    grid->gridModel()->setLocalFiltering(false);
    // The grid's current row is the dataset's current row.
    new MemTableSource(table, grid);
    grid->setRowHeight(16);
    return grid;
}

// Collects the field and title filter of each column; on false, `out` is left as it was.
bool readGridTitleFilters(const QTableView *view, QList<TitleFilter> *out)
{
    const auto *grid = qobject_cast<const Grid *>(view);
    if (!grid)
        return false;
    out->clear();
    const GridModel *model = grid->gridModel();
    const QHeaderView *header = grid->horizontalHeader();
    // The walk follows the order on screen, so a column dragged to the front comes first in the
    // result. The model is addressed by logical index, hence the translation.
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        // Columns with no filter set are added too, so whoever reads the list has to test each
        // filter.
        out->append({model->column(logical).field, model->columnFilter(logical)});
    }
    return true;
}

bool watchGridTitleFilters(QTableView *view, QObject *context, std::function<void()> applied)
{
    auto *grid = qobject_cast<Grid *>(view);
    if (!grid)
        return false;
    // Repeated here because the view may not come from makeSubjectsGrid.
    grid->gridModel()->setLocalFiltering(false);
    // The connection ends with `context`, which keeps the callback from running after that object
    // is gone.
    QObject::connect(grid, &Grid::titleFiltersChanged, context, std::move(applied));
    return true;
}

bool setGridTitleFilter(QTableView *view, const QString &field, const ColumnFilter &filter)
{
    auto *grid = qobject_cast<Grid *>(view);
    if (!grid)
        return false;
    const int col = grid->gridModel()->columnOfField(field);
    // A field the grid does not have is ignored, and the result is still true: it tells only that
    // the view is a Grid.
    if (col >= 0)
        grid->gridModel()->setColumnFilter(col, filter);
    return true;
}

bool clearGridTitleFilters(QTableView *view)
{
    auto *grid = qobject_cast<Grid *>(view);
    if (!grid)
        return false;
    grid->gridHeader()->clearFilters();
    return true;
}

bool gridFields(const QTableView *view, QStringList *fields)
{
    const auto *grid = qobject_cast<const Grid *>(view);
    if (!grid)
        return false;
    fields->clear();
    for (const GridColumn &c : grid->gridModel()->columns())
        fields->append(c.field);
    return true;
}

bool attachSharedGrid(SubjectsList &list, QTableView *grid)
{
    QStringList fields;
    // This check comes before the list is touched, so a foreign view leaves it unchanged.
    if (!gridFields(grid, &fields))
        return false;
    list.setFields(fields);
    // The functions hold the bare grid pointer, so the grid has to live as long as the list may
    // call them.
    list.titleFilterSource = [grid](QList<TitleFilter> *out) { return readGridTitleFilters(grid, out); };
    list.titleFilterSetter = [grid](const QString &field, const ColumnFilter *filter) {
        // An empty field name or a null filter means clearing all title filters, not just one.
        if (field.isEmpty() || !filter)
            clearGridTitleFilters(grid);
        else
            setGridTitleFilter(grid, field, *filter);
    };
    // The list is also the connection's context, so the captured reference is not used after its
    // destruction.
    watchGridTitleFilters(grid, &list, [&list] { list.applyFilter(); });
    list.buildSearchLists();
    return true;
}

SubjectsPage::SubjectsPage(QSqlDatabase db, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SubjectsPage"));
    // The dataset is set up before the grid is bound to it and before the list receives it.
    setupTableSubject(m_table, m_driver, db);
    auto *searchField = new QComboBox;
    searchField->setObjectName(QStringLiteral("searchField"));
    searchField->setMinimumWidth(220);
    auto *searchEdit = new QLineEdit;
    searchEdit->setObjectName(QStringLiteral("searchText"));
    auto *searchRow = new QHBoxLayout;
    searchRow->addWidget(new QLabel(QStringLiteral("Искать по:")));
    searchRow->addWidget(searchField);
    searchRow->addWidget(searchEdit, 1);

    QTableView *grid = makeSubjectsGrid(m_table, this);
    connect(grid, &QTableView::doubleClicked, this, &SubjectsPage::objectsRequested);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Adding the row to the page's layout also gives the combo box, label and edit their parent,
    // as they were created without one.
    layout->addLayout(searchRow);
    layout->addWidget(grid, 1);
    m_list = new SubjectsList(m_table, grid, searchField, searchEdit, this);
    attachSharedGrid(*m_list, grid);
}

void SubjectsPage::open()
{
    m_table.open();
    m_table.setFiltered(true);
    // The position is announced last, so its text is taken after opening and switching the filter
    // on.
    emit m_list->positionChanged(m_list->positionText());
}

} // namespace kt::subjects
