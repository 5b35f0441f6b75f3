#pragma once
// The objects tab of the main window ("Виды деятельности/Объекты"): the
// current subject's header line, the left page control (objects, and the
// activity-type page whose tab is not shown), a splitter, and the right page
// control with the violations, inspections and population pages, each grid
// bound to its dataset of ObjectsTabData.

#include "app/GuardedTabs.h"
#include "app/Grids.h"
#include "data/ObjectsTabData.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>
#include <QWidget>

namespace kt::app {

class ObjectsTab : public QWidget {
    Q_OBJECT
public:
    ObjectsTab(ObjectsTabData *data, QWidget *parent = nullptr);

    // Law types for the "Тип" columns of both activity-type grids.
    void setLawTypes(const QList<QPair<QVariant, QString>> &types);
    void showSubject(const QString &name, const QString &inn, const QString &ogrn);

    ObjectsTabData *data() const { return m_data; }

    QLabel *subjectName, *subjectInn, *subjectOgrn;
    GuardedTabWidget *PageControlLeft;   // 0 "Виды деятельности" (tab hidden), 1 "Объекты"
    GuardedTabWidget *PageControlRight;  // violations, inspections, population
    QSplitter *splitter;
    QTableView *objectsGrid, *vdGrid, *vdObjectsGrid, *linksGrid, *violationsGrid;
    QTableView *licenseGrid, *rulingGrid;
    Navigator *objectsNavigator, *violationsNavigator;
    QWidget *activityTypeBar;  // toolbar + grid of the violations page
    QSplitter *violationsSplitter;
    // Commands of the objects and links (wired by the editors).
    QAction *objAdd, *objDelete, *objEdit, *linkAdd, *linkDelete, *vdAdd, *vdDelete, *vdObjects;
    // Editors of the supervision pages (enabled by checkRecCount).
    QLineEdit *lastInspectionDate, *inspectionsCount, *labTests, *labViolations;
    QList<QLineEdit *> populationEditors;
    QLineEdit *refProduct, *refFood;  // the reference values 9125000 and 246000
    QList<QWidget *> calculatorButtons;
    MemTableModel *objectsModel, *linksModel, *vdModel;

private:
    void setEditorsEnabled(bool on);
    ObjectsTabData *m_data;
};

} // namespace kt::app
