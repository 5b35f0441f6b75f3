/*
 * Fills a ReportWindow with callbacks and with pointers to the main window's grids and tables,
 * builds one ReportCommands from it, and connects the Excel and export actions to it. The result
 * tabs and the all-objects list are read while the function runs, so they must exist before the
 * call; vdTabs and planningPage are read only on a click. Call it once per window: a second call
 * would add a second set of connections, and one click would then start two reports.
 */
#include "app/ReportButtons.h"

#include "app/MainUnit.h"
#include "app/PlanningPage.h"
#include "app/ResultTabs.h"
#include "app/VdTabs.h"
#include "data/Connections.h"
#include "grid/Grid.h"
#include "register/AllObjects.h"
#include "reports/ui/ReportCommands.h"
#include "register/SubjectHistory.h"

#include <QMessageBox>

namespace kt::app {

void wireReportButtons(TForm2 *w)
{
    using kt::reports::ReportCommands;
    kt::reports::ReportWindow rw;
    rw.window = w;
    // The flag is read through a callback at the time of asking, so a run started after the wiring
    // is seen too.
    rw.isRunning = [w] { return w->IsRunning; };
    rw.registerPath = [w] { return kt::registerAddress(w->ADOConnection()); };
    rw.info = [w](const QString &t) { w->showMessage(t); };
    rw.error = [w](const QString &t) { w->showError(t); };
    rw.warning = [w](const QString &t) {
        // The optional hook gets the text first, because the box below holds this call until the
        // user closes it.
        if (w->onMessage)
            w->onMessage(t);
        QMessageBox::warning(w, TForm2::caption(), t);
    };
    rw.subjectsGrid = qobject_cast<Grid *>(w->subjectsGrid);
    rw.subjects = &w->TableSubject;
    rw.objectRiskGrid = w->resultTabs->objectRiskGrid();
    rw.objectRisk = &w->resultTabs->QueryRisk2;
    rw.risk806Grid = w->resultTabs->risk806Grid();
    rw.risk806 = &w->resultTabs->QueryRisk806;
    rw.allObjectsGrid = qobject_cast<Grid *>(w->allObjectsGrid);
    rw.allObjects = &w->allObjects->All_Objects;
    auto *r = new ReportCommands(rw, w);
    r->setObjectName(QStringLiteral("reportCommands"));
    w->reports = r;
    TSubjectHistory::quickCopy() = [r](Grid *grid, MemTable *table) {
        r->quickCopy(grid, table, false, QStringLiteral("История изменений"));
    };

    const QList<QPair<QAction *, void (ReportCommands::*)()>> commands = {
        {w->actExcel, &ReportCommands::subjectsReport},     {w->actExcelTable, &ReportCommands::subjectsReport},
        {w->actExcelProsecutors, &ReportCommands::planReport}, {w->actExport, &ReportCommands::fullExport},
        {w->riskObjExcel, &ReportCommands::objectRiskReport}, {w->r806Excel, &ReportCommands::risk806Report},
        {w->r806Categories, &ReportCommands::categoriesReport}, {w->allExcel, &ReportCommands::allObjectsReport}};
    for (const auto &[action, slot] : commands) {
        action->setEnabled(true);
        // The slots take no argument, so Qt drops the checked flag of triggered(); r as receiver
        // ends the connection with its own life.
        QObject::connect(action, &QAction::triggered, r, slot);
    }
    // The quick copy: tab 2 (every row marked), tab 3 and the planning page
    // (the whole grid).
    w->tab3Excel->setEnabled(true);
    QObject::connect(w->tab3Excel, &QAction::triggered, r, [w, r] {
        r->quickCopy(w->resultTabs->vdRiskGrid(), &w->resultTabs->QueryRisk);
    });
    w->tab2Excel->setEnabled(true);
    QObject::connect(w->tab2Excel, &QAction::triggered, r, [w, r] {
        r->quickCopy(w->vdTabs->hiddenGrid(), &w->vdTabs->QueryRisk1, false, QStringLiteral("Риск по видам деятельности"));
    });
    w->planExcel->setEnabled(true);
    QObject::connect(w->planExcel, &QAction::triggered, r, [w, r] {
        r->quickCopy(w->planningPage->grid(), &w->planningPage->PlanQuery, false, QStringLiteral("Планирование"));
    });
}

} // namespace kt::app
