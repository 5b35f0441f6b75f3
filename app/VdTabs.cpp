/*
 * Connects the main window's activity-type list and the two views of its risk list to their
 * queries, grids and buttons. The constructor does the wiring and uses the window's connection,
 * grid, actions, page control and riskRuns, so these must exist before it runs. The list itself
 * stays unread until its page is first shown, a run ends or the refresh button is pressed. When a
 * run completes, the hidden page is revealed and requested, and the page-change handler hides its
 * tab again once the user moves elsewhere.
 */
#include "app/VdTabs.h"

#include "app/Grids.h"
#include "app/MainUnit.h"
#include "app/ResultTabs.h"
#include "app/RiskRuns.h"
#include "data/Db.h"
#include "data/ResultQueries.h"
#include "grid/Grid.h"
#include "grid/MemTableSource.h"
#include "register/SubjectsColumns.h"

namespace kt::app {

QList<GridColumn> vdHiddenColumns()
{
    GridColumn risk = readOnlyColumn("R", QStringLiteral("Риск"), Field::Float, 100);
    risk.format = QStringLiteral("# ##0.0000000");
    GridColumn last = readOnlyColumn("date_last_inspection", QStringLiteral("Дата последней проверки"), Field::Date, 90);
    last.format = QStringLiteral("dd.MM.yyyy");
    // The field names tie the columns to the query's result. The first letter of Р_air is
    // Cyrillic, unlike the Latin P of its neighbours, so retyping it would name another field.
    return {readOnlyColumn("vd_name", QStringLiteral("Вид деятельности"), Field::Text, 200),
            readOnlyColumn("name", QStringLiteral("Наименование субъекта"), Field::Text, 200),
            readOnlyColumn("inn", QStringLiteral("ИНН"), Field::Text, kt::subjects::identifierWidth(12, 90)),
            readOnlyColumn("id_type", QStringLiteral("Тип"), Field::Text, 60),
            risk,
            readOnlyColumn("rang", QStringLiteral("Раннг внутри класса"), Field::Integer, 70),
            readOnlyColumn("R_class", QStringLiteral("Класс"), Field::Integer, 50),
            readOnlyColumn("number_of_labtext", QStringLiteral("Лабораторные исследования|Всего"), Field::Integer, 70),
            readOnlyColumn("number_of_labtest_violations", QStringLiteral("Лабораторные исследования|Не соответствует нормам"), Field::Integer, 100),
            readOnlyColumn("number_of_inspections", QStringLiteral("Количество проверок за последние 3 года"), Field::Integer, 100),
            last,
            readOnlyColumn("P_work", QStringLiteral("Население под воздействием|Работники"), Field::Integer),
            readOnlyColumn("P_customers_service", QStringLiteral("Население под воздействием|Потребители услуг"), Field::Integer),
            readOnlyColumn("P_customers_product", QStringLiteral("Население под воздействием|Потребители непищевой продукции"), Field::Integer),
            readOnlyColumn("P_customers_food", QStringLiteral("Население под воздействием|Потребители пищевой продукции"), Field::Integer),
            readOnlyColumn("Р_air", QStringLiteral("Население под воздействием|Атмосферный воздух"), Field::Integer),
            readOnlyColumn("P_water", QStringLiteral("Население под воздействием|Питьевая вода"), Field::Integer),
            readOnlyColumn("P_soil", QStringLiteral("Население под воздействием|Почва"), Field::Integer)};
}

VdTabs::VdTabs(TForm2 *w) : QObject(w), m_window(w)
{
    // The table is a member and also a QObject child. Members are destroyed before the QObject
    // base deletes its children, so the table has already left the child list and is not deleted
    // twice.
    QueryRisk1.setParent(this);
    m_driver.setDatabase(w->ADOConnection());
    m_driver.setSelectSql(queries::queryRisk1());
    QueryRisk1.setDriver(&m_driver);
    // Matches the Date type that vdHiddenColumns() gives the same field.
    QueryRisk1.declareField(QStringLiteral("date_last_inspection"), Field::Date);

    m_grid = qobject_cast<Grid *>(w->vdHiddenGrid);
    Q_ASSERT(m_grid);
    m_grid->setColumns(vdHiddenColumns());
    m_source = new MemTableSource(QueryRisk1, m_grid);
    if (!w->resultNavigators.isEmpty()) {
        w->resultNavigators.at(0)->setTable(&QueryRisk1);
        w->resultNavigators.at(0)->setGrid(m_grid);
    }

    w->tab2Refresh->setEnabled(true);
    connect(w->tab2Refresh, &QAction::triggered, this, &VdTabs::reopenQueryRisk1);
    w->tab2Find->setEnabled(true);
    w->tab2Find->setShortcut(QKeySequence::Find);
    // The shortcut works only while the focus is in a widget holding the action or in one of its
    // children, which is why the action is also added to the grid.
    w->tab2Find->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    m_grid->addAction(w->tab2Find);
    connect(w->tab2Find, &QAction::triggered, this, [this] {
        if (QueryRisk1.isOpen())
            m_grid->showFindDialog();
    });
    // "Табл. в Excel" (the quick copy) is wired with the reports.

    // A double-click goes to the row's subject on the objects tab, in
    // activity-type mode.
    connect(m_grid, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        if (!QueryRisk1.isOpen())
            return;
        // The clicked row is a row of the view, so it is translated to the table's row before the
        // value is read. A row without a subject id does nothing.
        const QVariant s = m_source->valueAt(m_grid->gridModel()->sourceRow(index.row()), QStringLiteral("id_subject"));
        if (!s.isNull())
            m_window->goToSubjectObject(s.toInt(), -1, true);
    });
    // Its position goes to status panel 1.
    connect(m_grid, &Grid::currentSourceRowChanged, w, [this] {
        if (!QueryRisk1.isOpen()) {
            m_window->setPanelText(1, QString());
            return;
        }
        // Rows are shown counting from 1: index 4 of 120 rows gives "5 из 120", and no current row
        // gives "0 из 120".
        const int row = m_grid->currentIndex().isValid() ? m_grid->currentIndex().row() + 1 : 0;
        m_window->setPanelText(1, QString::number(row) + QStringLiteral(" из ") + QString::number(m_grid->gridModel()->rowCount()));
    });

    // Tab 3's two views.
    for (QAction *a : {w->tab3RiskAll, w->tab3MaxRisk})
        a->setEnabled(true);
    connect(w->tab3RiskAll, &QAction::triggered, this, &VdTabs::ToolButton23Click);
    connect(w->tab3MaxRisk, &QAction::triggered, this, &VdTabs::ToolButton56Click);

    connect(w->riskRuns, &RiskRuns::activityRiskDone, this, &VdTabs::activityRiskDone);
    // The hidden tab's list is read when its page is first shown (a run's
    // end and "Обновить" read it again), not at start.
    connect(w->PageControl1, &QTabWidget::currentChanged, this, [this, w](int index) {
        // Covers every way of leaving the page, so the code that reveals the tab need not hide it
        // later. An open list is not read again when the page is shown.
        if (index != TForm2::TabVdHidden)
            w->PageControl1->setTabVisible(TForm2::TabVdHidden, false);
        else if (!QueryRisk1.isOpen())
            reopenQueryRisk1();
    });
    w->showSubjectPosition();
}

void VdTabs::reopenQueryRisk1()
{
    // Closing first makes open() read the data afresh. A DbError is shown here and goes no
    // further, so activityRiskDone() carries on after a failed read.
    try {
        QueryRisk1.close();
        QueryRisk1.open();
    } catch (const DbError &e) {
        m_window->showError(e.message());
    }
}

void VdTabs::setQueryRiskText(const QString &sql)
{
    // The table belongs to resultTabs; only its query text is replaced here. It is closed before
    // the text changes, and without a driver it is merely re-opened with what it had.
    MemTable &t = m_window->resultTabs->QueryRisk;
    t.close();
    if (DataDriver *d = t.driver())
        d->setSelectSql(sql);
    m_window->resultTabs->reopenQueryRisk();
}

void VdTabs::ToolButton23Click() { setQueryRiskText(queries::queryRiskAllTypes()); }
void VdTabs::ToolButton56Click() { setQueryRiskText(queries::queryRiskMaxTypes()); }

void VdTabs::activityRiskDone(bool completed)
{
    // The list is read again even after a stopped or failed run; only a completed one leads the
    // user to the page.
    reopenQueryRisk1();
    if (!completed)
        return;
    // The hidden page made the active one: its tab shows while it is (so
    // that the tab bar marks where the user is), and hides again when
    // another page is chosen.
    m_window->PageControl1->setTabVisible(TForm2::TabVdHidden, true);
    // If the page is refused, no page change follows to hide the tab, so it is hidden here.
    if (!m_window->PageControl1->requestPage(TForm2::TabVdHidden))
        m_window->PageControl1->setTabVisible(TForm2::TabVdHidden, false);
}

} // namespace kt::app
