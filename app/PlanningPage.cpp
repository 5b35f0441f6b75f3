#include "app/PlanningPage.h"

#include "app/Grids.h"
#include "app/MainUnit.h"
#include "app/ResultTabs.h"
#include "app/RiskRuns.h"
#include "data/Db.h"
#include "data/ResultQueries.h"
#include "grid/Grid.h"
#include "grid/GridModel.h"
#include "grid/MemTableSource.h"
#include "risk/ui/PowUnit.h"

#include <QDate>
#include <QSettings>

namespace kt::app {

// The six hour columns pair fields[i] with TForm18::captions()[i], so work_h takes caption 0 and
// epid_h caption 5. The two lists must keep the same order, or hours appear under the wrong
// heading.
QList<GridColumn> planColumns()
{
    GridColumn risk = readOnlyColumn("R", QStringLiteral("Риск"), Field::Float, 100);
    risk.format = QStringLiteral("# ##0.0000000");
    QList<GridColumn> c = {readOnlyColumn("inn", QStringLiteral("ИНН"), Field::Text, 95),
                           readOnlyColumn("subj_name", QStringLiteral("Наименование субъекта"), Field::Text, 260),
                           readOnlyColumn("id_type", QStringLiteral("Тип"), Field::Text, 60), risk,
                           readOnlyColumn("R_class", QStringLiteral("Класс"), Field::Integer, 50)};
    const char *fields[6] = {"work_h", "cust_h", "pop_h", "child_h", "zpp_h", "epid_h"};
    for (int i = 0; i < 6; ++i) {
        GridColumn h = readOnlyColumn(fields[i], TForm18::captions()[std::size_t(i)], Field::Float, 120);
        h.format = QStringLiteral("# ##0.0");
        c << h;
    }
    return c;
}

// The window's planning grid, page control, actions and riskRuns must exist before this is built,
// as they are used here at once.
PlanningPage::PlanningPage(TForm2 *w) : QObject(w), m_window(w)
{
    // The year comes from a replaceable function that is called at each use, so a window left open
    // over New Year picks up the new year.
    currentYear = [] { return QDate::currentDate().year(); };
    PlanQuery.setParent(this);
    m_driver.setDatabase(w->ADOConnection());
    PlanQuery.setDriver(&m_driver);
    // With an asynchronous open, a read can fail after open() has returned; such errors arrive
    // through loadFailed, while refresh catches those thrown at once.
    PlanQuery.setAsyncOpen(true);
    connect(&PlanQuery, &MemTable::loadFailed, this, [this](const QString &message) { m_window->showError(message); });

    m_grid = qobject_cast<Grid *>(w->planGrid);
    Q_ASSERT(m_grid);
    m_grid->setColumns(planColumns());
    m_source = new MemTableSource(PlanQuery, m_grid);
    if (w->resultNavigators.size() > 3) {
        w->resultNavigators.at(3)->setTable(&PlanQuery);
        w->resultNavigators.at(3)->setGrid(m_grid);
    }
    w->planRefresh->setEnabled(true);
    connect(w->planRefresh, &QAction::triggered, this, &PlanningPage::refresh);
    w->planRun->setEnabled(true);
    connect(w->planRun, &QAction::triggered, this, &PlanningPage::PlanClick);
    w->planFind->setEnabled(true);
    w->planFind->setShortcut(QKeySequence::Find);
    // With this context the shortcut works only while the focus is in a widget that holds the
    // action, or in its children, hence the addAction on the grid below.
    w->planFind->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    m_grid->addAction(w->planFind);
    connect(w->planFind, &QAction::triggered, this, [this] {
        if (PlanQuery.isOpen())
            m_grid->showFindDialog();
    });
    // "Табл. в Excel" (the quick copy) is wired with the reports.

    // Scrolling writes the position into panel 1 and empties panels 2 and 3.
    connect(m_grid, &Grid::currentSourceRowChanged, w, [this] {
        if (!PlanQuery.isOpen())
            return;
        // Rows count from 0 and the panel from 1: the fifth of 120 rows shows "5 из 120", and no
        // current row shows "0 из 120".
        const int row = m_grid->currentIndex().isValid() ? m_grid->currentIndex().row() + 1 : 0;
        m_window->setPanelText(1, QString::number(row) + QStringLiteral(" из ") + QString::number(m_grid->gridModel()->rowCount()));
        m_window->setPanelText(2, QString());
        m_window->setPanelText(3, QString());
    });
    connect(w->riskRuns, &RiskRuns::planDone, this, &PlanningPage::planDone);

    // The page is reachable: its tab is enabled. Its list is read when the
    // page is first shown.
    w->PageControlRisk->setTabEnabled(1, true);
    connect(w->PageControlRisk, &QTabWidget::currentChanged, this, [this](int index) {
        // Reads only when nothing is loaded or on its way, so returning to the page neither
        // repeats the query nor restarts a read under way.
        if (index == 1 && !PlanQuery.isOpen() && !loading())
            refresh();
    });
}

// Finds or makes the one capacity window: the remembered pointer first, then an existing child of
// the main window, and only then a new one, which the main window owns.
TForm18 *PlanningPage::capacityWindow()
{
    if (!m_capacity)
        m_capacity = m_window->findChild<TForm18 *>();
    if (!m_capacity) {
        m_capacity = new TForm18(m_window->ADOConnection(), m_window);
        m_capacity->setObjectName(QStringLiteral("TForm18"));
    }
    return m_capacity;
}

// Starts a planning run, unless another run holds the window or the user declines the capacity
// window. It returns once the run is started; the results are picked up in planDone.
void PlanningPage::PlanClick()
{
    RiskRuns *runs = m_window->riskRuns;
    if (m_window->IsRunning || runs->busy()) {
        m_window->showMessage(risk::kAlreadyRunning);
        return;
    }
    TForm18 *capacity = capacityWindow();
    // The window is reused between runs, so its values are read afresh before each showing.
    capacity->reload();
    if (capacity->exec() != QDialog::Accepted)
        return;
    risk::PlanOptions plan;
    plan.currentYear = currentYear();
    const auto hours = capacity->capacities();
    for (std::size_t d = 0; d < hours.size(); ++d)
        plan.capacity[d] = hours[d];
    // The options must be in place before start, which is told only the kind of run.
    runs->planOptions = plan;
    runs->start(RiskRuns::Kind::Plan);
}

void PlanningPage::refresh() { reread({}); }

void PlanningPage::reread(const std::function<void()> &afterOpen)
{
    // Read off the window's thread by the table itself: a read still under
    // way is dropped, the rows shown so far are freed in another thread.
    m_driver.setSelectSql(queries::planQuery(currentYear() + 1));
    try {
        PlanQuery.open();
    } catch (const DbError &e) {
        m_window->showError(e.message());
    }
    if (afterOpen)
        afterOpen();
    PlanQuery.whenLoaded([this](bool) { emit loaded(); });
}

void PlanningPage::planDone(bool)
{
    // The object-risk list re-read and shown in falling R; the planning grid
    // re-read (also after an error: the rows written before it stay). Both
    // stay on the rows the user had.
    const auto backToRisk = keepPlace(m_window->resultTabs->QueryRisk2,
                                      {QStringLiteral("id_object"), QStringLiteral("id_ved_class")});
    const auto backToPlan = keepPlace(PlanQuery, {QStringLiteral("id_subject")});
    m_window->resultTabs->reopenQueryRisk2();
    backToRisk();
    if (Grid *g = m_window->resultTabs->objectRiskGrid()) {
        const int c = g->gridModel()->columnOfField(QStringLiteral("R"));
        if (c >= 0)
            g->gridModel()->sort(c, Qt::DescendingOrder);
    }
    reread(backToPlan);
}

// The grid's object name is the key in the settings; renaming the grid would lose the layouts
// saved under the old name.
void PlanningPage::saveLayout(QSettings &settings) const { m_grid->saveLayout(settings, m_grid->objectName()); }
void PlanningPage::restoreLayout(QSettings &settings) { m_grid->restoreLayout(settings, m_grid->objectName()); }

} // namespace kt::app
