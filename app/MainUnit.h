#pragma once
// TForm2: the main window of the register: the three connections, the
// subjects list and the objects tab's datasets, seven tabs with their
// toolbars and navigators, the risk menu, the status bar, the tab switching
// rules and the saved layout. Each tab's own logic lives in its own file.

#include "app/GuardedTabs.h"
#include "app/Grids.h"
#include "app/ObjectsTab.h"
#include "data/DataDriver.h"
#include "data/MemTable.h"
#include "data/ObjectsTabData.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QSqlDatabase>
#include <QStringList>
#include <QTableView>
#include <memory>

namespace kt::subjects {
class SubjectsList;
class SubjectCommands;
}
namespace kt::reg {
class AllObjects;
}
class TForm17;
namespace kt::app {
class ResultTabs;
class RiskRuns;
class VdTabs;
class PlanningPage;
}
namespace kt::reports {
class ReportCommands;
}

class TForm2 : public QMainWindow {
    Q_OBJECT
public:
    enum Tab { TabSubjects = 0, TabObjects = 1, TabVdHidden = 2, TabVdRisk = 3, TabObjectRisk = 4, TabRisk806 = 5,
               TabAllObjects = 6 };

    // Opens the connections and the subjects list; throws kt::DbError when
    // the register cannot be opened (nothing is shown then).
    explicit TForm2(QWidget *parent = nullptr);
    ~TForm2() override;

    // Fields of the window.
    QStringList list;        // operator keyword = Russian word
    QStringList listFields;  // FIELD = [caption]
    QStringList FieldList;   // text fields of the subjects grid, parallel to "Искать по:"
    bool TabLoaded = true;   // the objects tab's datasets are linked (kept by the objects tab's data)
    bool IsRunning = false;  // a risk or rank run holds the window

    QSqlDatabase ADOConnection() const;
    QSqlDatabase ADOConnection1() const;
    // The staging file, opened on first use (throws kt::DbError when it is
    // missing).
    QSqlDatabase ADOConnection2() const;

    kt::MemTable TableSubject{QStringLiteral("TableSubject")};
    kt::DataDriver TableSubjectDriver{QStringLiteral("TableSubjectDriver")};
    kt::ObjectsTabData *objects() const { return m_objects.get(); }
    kt::app::ObjectsTab *objectsTab() const { return m_objectsTab; }
    QList<QPair<QVariant, QString>> lawTypes() const { return m_lawTypes; }

    // The main page control, its inner object-risk page control and grids.
    kt::app::GuardedTabWidget *PageControl1;
    QTabWidget *PageControlRisk;
    QTableView *subjectsGrid, *vdHiddenGrid, *vdRiskGrid, *objectRiskGrid, *planGrid, *risk806Grid, *allObjectsGrid;
    QComboBox *searchField;
    QLineEdit *searchText;
    kt::subjects::SubjectsList *subjectsList = nullptr;        // search, filter, "Обновить", cell pickers
    kt::subjects::SubjectCommands *subjectCommands = nullptr;  // "Добавить", "Редактировать", "Удалить"
    kt::app::Navigator *subjectsNavigator;
    QList<kt::app::Navigator *> resultNavigators;  // tabs 2..6 (attached when their lists exist)

    // Commands: the toolbars, the subjects grid's menu and the risk menu.
    // Commands whose windows are not built yet stay disabled.
    QAction *actHistory = nullptr;  // the current subject's history of changes
    QAction *actTypes, *actScale, *actAdd, *actDelete, *actEdit, *actRefresh, *actExcel, *actExcelTable,
        *actExcelProsecutors, *actRisk, *actImport, *actExport, *actRegion;
    QAction *actObjects, *actRecalcRisk, *actRecalcRisk806, *actRecalcVd, *actRecalcObjects, *actDeleteRow;
    QAction *N_HighSignificance, *actRunRisk, *actRunRisk806, *actRanks, *actRiskByVd, *actRiskByObjects;
    QAction *tab2Refresh, *tab2Find, *tab2Excel;
    QAction *tab3RiskAll, *tab3MaxRisk, *tab3Find, *tab3Excel;
    QAction *riskObjRefresh, *riskObjFind, *riskObjExcel, *riskObjCharts;
    QAction *planRefresh, *planRun, *planFind, *planExcel;
    QAction *r806Refresh, *r806Find, *r806Excel, *r806Categories;
    QAction *allRefresh, *allDuplicates, *allFind, *allExcel, *allDelete;
    QMenu *riskMenu, *subjectsMenu, *allObjectsMenu;

    // The window's caption, followed in its title by the open register.
    static QString caption();
    // The open register as the title and the status bar show it: a file's
    // path, a server register's URI without its password.
    QString registerText() const { return m_registerText; }
    // The status bar's register panel (right-hand end).
    QLabel *registerPanel() const { return m_registerPanel; }

    // Status bar panels 0..5.
    QLabel *panel(int i) const { return m_panels[i]; }
    void setPanelText(int i, const QString &text);
    static QString positionText(const kt::MemTable &table);

    // Tab switching through the rules; returns whether the tab changed.
    bool requestTab(int index);
    // Go to subject S and object O on the objects tab ("Объекты" page), or,
    // with activityTypeMode, to the subject's activity-type page. Does
    // nothing when S is not in the (filtered) subjects list.
    bool goToSubjectObject(int idSubject, int idObject = -1, bool activityTypeMode = false);

    // The saved layout (profile.Ini).
    void saveLayout();
    void restoreLayout();

    // Shows the database layer's error in the standard error box.
    void showError(const QString &message);
    // Shows one of the fixed messages ("Расчет запущен!" ...).
    void showMessage(const QString &text) { info(text); }

    // The risk result tabs (tabs 3, 4, 5) and the risk runs.
    kt::app::ResultTabs *resultTabs = nullptr;
    kt::app::RiskRuns *riskRuns = nullptr;
    // The reports, the full export and the quick copy (app/ReportButtons).
    kt::reports::ReportCommands *reports = nullptr;
    // The all-objects tab (tab 6).
    kt::reg::AllObjects *allObjects = nullptr;
    // The charts window "Графики" (made at start; null in a build without charts).
    TForm17 *Form17 = nullptr;
    // The hidden tab 2 and tab 3's views; the planning page.
    kt::app::VdTabs *vdTabs = nullptr;
    kt::app::PlanningPage *planningPage = nullptr;

public slots:
    // The risk commands (logic in RiskRuns).
    void Risk_SubjectClick();
    void N9Click();
    void Risk_Subject_806Click();
    void N8061Click();
    void Risk_objectsClick();
    void N10Click();
    // "Расчет риска" (by activity types), its one-subject hidden item, and
    // "Расчет рангов".
    void Risk_vdClick();
    void N6Click();
    void N16Click();

public:

    // Messages shown through message boxes are also reported here (tests).
    std::function<void(const QString &)> onMessage;

protected:
    void closeEvent(QCloseEvent *event) override;
    // Posts the edits pending in the subjects list and the objects tab
    // (an open cell editor first); false, with the message shown, when the
    // database refuses one.
    bool postPendingEdits();

private:
    bool canChangeTab(int target);
    void tabChanged(int index);
    void buildSubjectsTab(QWidget *page);
    // `shared`: the page's grid is one of the shared component.
    QWidget *resultTab(const QString &name, QTableView **grid, const QList<QAction *> &actions);
    void updateSubjectPanel();
    void info(const QString &text);
    void loadLawTypes();
    void fillSearchLists();

    std::unique_ptr<kt::ObjectsTabData> m_objects;
    kt::app::ObjectsTab *m_objectsTab = nullptr;
    QList<QPair<QVariant, QString>> m_lawTypes;
    QLabel *m_panels[6] = {};
    QLabel *m_registerPanel = nullptr;
    QString m_registerText;
    int m_lastTab = 0;
};
