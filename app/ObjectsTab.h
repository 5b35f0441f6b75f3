#pragma once
// The objects tab of the main window ("Виды деятельности/Объекты"): the
// current subject's header line, the left page control (the activity-type
// page, whose tab is not shown, and the objects page), a splitter, and the
// right page control with the violations, inspections and population pages.
// The pages are the register's own (register/ObjectsPage,
// register/SupervisionPages), bound to the datasets of ObjectsTabData.

#include "app/GuardedTabs.h"
#include "register/ObjectsPage.h"
#include "register/SupervisionPages.h"

#include <QLabel>
#include <QSplitter>
#include <QTableView>
#include <QWidget>

namespace kt::app {

class ObjectsTab : public QWidget {
    Q_OBJECT
public:
    ObjectsTab(const kt::reg::ObjectsContext &context, QWidget *parent = nullptr);

    void showSubject(const QString &name, const QString &inn, const QString &ogrn);

    kt::ObjectsTabData *data() const { return m_ctx.data; }

    QLabel *subjectName, *subjectInn, *subjectOgrn;
    GuardedTabWidget *PageControlLeft;   // 0 "Виды деятельности" (tab hidden), 1 "Объекты"
    GuardedTabWidget *PageControlRight;  // violations, inspections, population
    QSplitter *splitter;
    QTableView *objectsGrid;  // the objects page's grid

    kt::reg::ActivityTypePage *activityTypePage() const { return m_activityType; }
    kt::reg::ObjectsPage *objectsPage() const { return m_objectsPage; }
    kt::reg::ViolationsPage *violationsPage() const { return m_violations; }
    kt::reg::InspectionsPage *inspectionsPage() const { return m_inspections; }
    kt::reg::PopulationPage *populationPage() const { return m_population; }

private:
    kt::reg::ObjectsContext m_ctx;
    kt::reg::ActivityTypePage *m_activityType;
    kt::reg::ObjectsPage *m_objectsPage;
    kt::reg::ViolationsPage *m_violations;
    kt::reg::InspectionsPage *m_inspections;
    kt::reg::PopulationPage *m_population;
};

} // namespace kt::app
