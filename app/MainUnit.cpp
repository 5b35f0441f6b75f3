/*
 * Builds the main window over the register and routes its commands. The constructor opens and
 * checks the connections, fills the tabs, then creates the helpers that work on the finished
 * window: result lists, risk runs, planning, the all-objects list. Tab changes pass a guard that
 * refuses them during a run and posts pending edits first; the change itself then opens or posts
 * the object tables. The IsRunning flag is shared by the write guard, the tab guard and the
 * subject commands. Layout is read at the end of construction and written when the window closes.
 */
#include "app/MainUnit.h"
#include "app/Dialogs.h"
#include "app/Fonts.h"
#include "data/PrivateFiles.h"
#include "app/ImportWindow.h"

#include "app/ReportButtons.h"
#include "app/PlanningPage.h"
#include "app/ResultTabs.h"
#include "app/RiskRuns.h"
#include "app/VdTabs.h"
#include "data/Backend.h"
#include "data/Dictionaries.h"
#include "data/Connections.h"
#include "data/SchemaCheck.h"
#include "data/Db.h"
#include "data/Home.h"
#include "grid/ErrorBox.h"
#include "grid/Grid.h"
#include "register/AllObjects.h"
#include "register/EditSubject.h"
#include "register/SubjectHistory.h"
#include "register/SubjectsGrid.h"
#include "register/SubjectsList.h"
#include "register/SubjectsTable.h"
#include "register/SupervisionPages.h"
#ifdef KT_HAVE_CHARTS
#include "reports/chart1.h"
#endif

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

using kt::DbError;
using kt::MemTable;

namespace {
// Makes an action that is disabled unless the caller says otherwise, so a command stays grey until
// the code that connects it enables it. SP_CustomBase is used as the mark for "no icon".
QAction *command(QObject *parent, const QString &caption, QStyle::StandardPixmap icon = QStyle::SP_CustomBase,
                 bool enabled = false)
{
    auto *a = new QAction(caption, parent);
    if (icon != QStyle::SP_CustomBase)
        a->setIcon(QApplication::style()->standardIcon(icon));
    a->setEnabled(enabled);
    return a;
}

// The bar shows the actions but does not own them; they belong to the parent given to command(),
// so the same action can also sit in a menu.
QToolBar *toolbar(QWidget *parent, const QList<QAction *> &actions)
{
    auto *tb = new QToolBar(parent);
    tb->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tb->setIconSize(QSize(16, 16));
    tb->addActions(actions);
    return tb;
}

} // namespace

// The order of the steps matters: connections and the schema check come before any table is read,
// the pages before the helpers that use their grids and actions, and the saved layout last. A
// DbError from the schema check leaves the constructor, and no window comes into being.
TForm2::TForm2(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("Form2"));
    // Qt's own texts in Russian; the file dialogs and message boxes laid
    // out for them.
    kt::app::installInterfaceTranslations();
    kt::app::installDialogLayout();
    // Every error box of the program (a grid's refused post too) reaches
    // the message log.
    kt::setErrorObserver([this](const QString &text) {
        // The handler is looked up at each message, so it may be set after the window is built.
        if (onMessage)
            onMessage(text);
    });
    // 1. flags; 2.-3. connections and the subjects list.
    TabLoaded = true;
    // Must hold a value before the write guard below is set, since the guard reads it at every
    // change.
    IsRunning = false;
    kt::openMainConnections();
    // A register that lacks a table or a column the windows use is refused
    // at the start, naming what it lacks, before any list reads or writes it.
    try {
        kt::checkSchema(ADOConnection(), QStringLiteral("«Картотека»"), kt::RegisterKind::Working,
                        QStringLiteral("картотека не открыта и оставлена как есть"));
    } catch (const DbError &) {
        // A constructor that throws gets no destructor call, so the connections are closed here
        // before the error goes on to the caller.
        kt::closeConnection(kt::kSecondConnection);
        kt::closeConnection(kt::kMainConnection);
        throw;
    }
    kt::subjects::setupTableSubject(TableSubject, TableSubjectDriver, ADOConnection());
    // While a run holds IsRunning the register is browse-only: every change
    // of a list's rows is refused.
    MemTable::setWriteGuard([this] {
        if (IsRunning)
            throw DbError(QStringLiteral("Расчет запущен!"));
    });
    // The subjects are read off the window's thread, at start and on every
    // re-read ("Обновить", a run's end): the window answers meanwhile.
    TableSubject.setAsyncOpen(true);
    TableSubject.open();
    connect(&TableSubject, &MemTable::loadFailed, this, [this](const QString &message) { showError(message); });
    // The data object gets the address of TabLoaded, not its value, so it and the window share one
    // flag.
    m_objects = std::make_unique<kt::ObjectsTabData>(ADOConnection(), &TabLoaded);
    // Asked whenever the objects need their subject; an invalid value means there is none, because
    // the list is closed or empty.
    m_objects->currentSubject = [this]() -> QVariant {
        if (!TableSubject.isOpen() || TableSubject.isEmpty())
            return {};
        return TableSubject.value(QStringLiteral("id_subject"));
    };
    // 4. the district library is replaced by the district picker of the
    // object editor: nothing to build here.

    {
        // A server register is named by its address, a file register by the absolute path of its
        // file in the system's own notation.
        const QSqlDatabase db = ADOConnection();
        // A server register by its URI without the password (even masked).
        m_registerText = kt::isPostgres(db) ? kt::registerAddress(db)
                                            : QDir::toNativeSeparators(QFileInfo(kt::sqliteFile(db)).absoluteFilePath());
    }
    setWindowTitle(caption() + QStringLiteral(" — ") + m_registerText);
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    setFont(font);

    PageControl1 = new kt::app::GuardedTabWidget(this);
    // The style sheet below selects by this object name; without it the main tabs lose their fixed
    // 165 x 23 size. The rules without a name also reach the page controls inside the tabs,
    // because child widgets inherit the sheet, and the more specific # rules win over them.
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    // The main tabs are 165 x 23; the page controls inside the tabs share
    // their colours but are as wide as their captions. Read-only editors of
    // the window and its dialogs show the window's colour.
    PageControl1->setStyleSheet(QStringLiteral(
        "QTabBar::tab { height: 21px; padding-left: 10px; padding-right: 10px; border: 1px solid #8a9bb3; border-top-left-radius: 6px;"
        " border-top-right-radius: 6px; background: #dfe8f3; margin-right: 1px; }"
        " QTabBar::tab:selected { background: #fbe7b2; }"
        " QTabBar::tab:disabled { color: #8a8a8a; }"
        " QTabWidget#PageControl1 > QTabBar::tab { width: 165px; height: 23px; padding: 0; }"
        // The objects tab's left control shows one tab at a time (the hidden
        // activity-type tab while it is current), both of one width that
        // holds either caption.
        " QTabWidget#PageControlLeft > QTabBar::tab { width: 150px; padding: 0; }"));
    setStyleSheet(QStringLiteral("QLineEdit:read-only { background: palette(window); color: #404040; }"));
    setCentralWidget(PageControl1);

    // Tab 0: subjects.
    auto *subjectsPage = new QWidget;
    // Also creates the actions, the grid and the subjects list that later steps of the constructor
    // use, so it has to come before them. The order of the addTab() calls fixes the tab numbers
    // that the code compares with TabSubjects, TabObjects and TabVdHidden.
    buildSubjectsTab(subjectsPage);
    PageControl1->addTab(subjectsPage, QStringLiteral("Субъекты"));

    // Tab 1: objects.
    // Its pages: the objects and activity-type pages on the left, the
    // violations, inspections and population pages on the right, with their
    // editors, pickers and calculators.
    {
        kt::reg::ObjectsContext ctx;
        // A borrowed pointer: m_objects keeps the ownership, so it has to be created before this
        // tab.
        ctx.data = m_objects.get();
        ctx.subjects = &TableSubject;
        ctx.db = ADOConnection();
        ctx.idDb = ADOConnection1();
        m_objectsTab = new kt::app::ObjectsTab(ctx);
    }
    PageControl1->addTab(m_objectsTab, QStringLiteral("Виды деятельности/Объекты"));

    // Tab 2 (hidden) and tab 3: activity-type risk.
    tab2Refresh = command(this, QStringLiteral("Обновить"), QStyle::SP_BrowserReload);
    tab2Find = command(this, QStringLiteral("Поиск (Ctrl+F)"), QStyle::SP_FileDialogContentsView);
    tab2Excel = command(this, QStringLiteral("Табл. в Excel"), QStyle::SP_DialogSaveButton);
    PageControl1->addTab(resultTab(QStringLiteral("vdHiddenGrid"), &vdHiddenGrid, {tab2Refresh, tab2Find, tab2Excel}),
                         QStringLiteral("Риск по видам деятельности"));
    tab3RiskAll = command(this, QStringLiteral("Риск по всем видам деятельности"), QStyle::SP_FileDialogListView);
    tab3MaxRisk = command(this, QStringLiteral("Максималынй риск"), QStyle::SP_ArrowUp);
    tab3Find = command(this, QStringLiteral("Поиск (Ctrl+F)"), QStyle::SP_FileDialogContentsView);
    tab3Excel = command(this, QStringLiteral("Табл. в Excel"), QStyle::SP_DialogSaveButton);
    PageControl1->addTab(resultTab(QStringLiteral("vdRiskGrid"), &vdRiskGrid, {tab3RiskAll, tab3MaxRisk, tab3Find, tab3Excel}),
                         QStringLiteral("Риск по видам деятельности"));

    // Tab 4: object risk with the planning page (disabled).
    PageControlRisk = new QTabWidget;
    // As with the main control, the name is set so that the control can be found by it; the second
    // page is switched off below until its tab is enabled.
    PageControlRisk->setObjectName(QStringLiteral("PageControlRisk"));
    riskObjRefresh = command(this, QStringLiteral("Обновить"), QStyle::SP_BrowserReload);
    riskObjFind = command(this, QStringLiteral("Поиск (Ctrl+F)"), QStyle::SP_FileDialogContentsView);
    riskObjExcel = command(this, QStringLiteral("Табл. в Excel"), QStyle::SP_DialogSaveButton);
    riskObjCharts = command(this, QStringLiteral("Графики"), QStyle::SP_FileDialogInfoView);
    PageControlRisk->addTab(resultTab(QStringLiteral("objectRiskGrid"), &objectRiskGrid,
                                      {riskObjRefresh, riskObjFind, riskObjExcel, riskObjCharts}),
                            QStringLiteral("Риск по объектам"));
    planRefresh = command(this, QStringLiteral("Обновить"), QStyle::SP_BrowserReload);
    planRun = command(this, QStringLiteral("Планирование"), QStyle::SP_MediaPlay);
    planFind = command(this, QStringLiteral("Поиск (Ctrl+F)"), QStyle::SP_FileDialogContentsView);
    planExcel = command(this, QStringLiteral("Табл. в Excel"), QStyle::SP_DialogSaveButton);
    PageControlRisk->addTab(resultTab(QStringLiteral("planGrid"), &planGrid, {planRefresh, planRun, planFind, planExcel}),
                            QStringLiteral("        Планирование       "));
    PageControlRisk->setTabEnabled(1, false);
    PageControl1->addTab(PageControlRisk, QStringLiteral("Риск по объектам"));

    // Tab 5: decree 806.
    r806Refresh = command(this, QStringLiteral("Обновить"), QStyle::SP_BrowserReload);
    r806Find = command(this, QStringLiteral("Поиск (Ctrl+F)"), QStyle::SP_FileDialogContentsView);
    r806Excel = command(this, QStringLiteral("Табл. в Excel"), QStyle::SP_DialogSaveButton);
    r806Categories = command(this, QStringLiteral("Категории риска"), QStyle::SP_FileDialogDetailedView);
    PageControl1->addTab(resultTab(QStringLiteral("risk806Grid"), &risk806Grid, {r806Refresh, r806Find, r806Excel, r806Categories}),
                         QStringLiteral("Риск по 806"));

    // Tab 6: all objects.
    allRefresh = command(this, QStringLiteral("Обновить"), QStyle::SP_BrowserReload);
    allDuplicates = command(this, QStringLiteral("Показать только дубликаты"), QStyle::SP_FileDialogListView);
    // The button stays pressed while the duplicates are shown, so its checked state tells which of
    // the two views is on.
    allDuplicates->setCheckable(true);
    allFind = command(this, QStringLiteral("Поиск (Ctrl+F)"), QStyle::SP_FileDialogContentsView);
    allExcel = command(this, QStringLiteral("Табл. в Excel"), QStyle::SP_DialogSaveButton);
    PageControl1->addTab(resultTab(QStringLiteral("allObjectsGrid"), &allObjectsGrid, {allRefresh, allDuplicates, allFind, allExcel}),
                         QStringLiteral("Все объекты"));
    // Not on the toolbar: this command is reached through the grid's context menu.
    allDelete = command(this, QStringLiteral("Удалить"), QStyle::SP_TrashIcon);
    allObjectsMenu = new QMenu(this);
    allObjectsMenu->addAction(allDelete);
    allObjectsGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    // A scroll area reports the click in the coordinates of its viewport, not of the whole widget,
    // so the viewport does the mapping; mapping from the grid would be off by the heading's
    // height.
    connect(allObjectsGrid, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { allObjectsMenu->popup(allObjectsGrid->viewport()->mapToGlobal(p)); });

    // Hidden rather than removed, so the tabs after it keep their numbers.
    PageControl1->tabBar()->setTabVisible(TabVdHidden, false);
    PageControl1->setGuard([this](int target) { return canChangeTab(target); });
    // Connected once the pages are in: adding the first page to an empty control emits
    // currentChanged, and tabChanged() uses the objects tab and the status panels, which would not
    // exist yet at that point.
    connect(PageControl1, &QTabWidget::currentChanged, this, &TForm2::tabChanged);

    // The right-hand page control of the objects tab posts its pages' edits
    // before it changes; the left one changes only while the details are
    // linked, and its change switches the mode.
    m_objectsTab->PageControlRight->setGuard([this](int) {
        try {
            m_objects->postRightPages();
            return true;
        } catch (const DbError &e) {
            showError(e.message());
            return false;
        }
    });
    // The flag is read at each attempt; while it is false the page stays where it is.
    m_objectsTab->PageControlLeft->setGuard([this](int) { return TabLoaded; });
    // Page 0 holds the activity types, any other index the objects. The page has already changed
    // when this runs, so a failure can be shown but does not turn the page back.
    connect(m_objectsTab->PageControlLeft, &QTabWidget::currentChanged, this, [this](int index) {
        try {
            m_objects->switchMode(index == 0 ? kt::ObjectsTabData::ActivityTypeMode : kt::ObjectsTabData::ObjectMode);
        } catch (const DbError &e) {
            showError(e.message());
        }
    });

    // Status bar: six panels. The readable filter (panel 5) takes the room
    // left beside the register's name, and is shortened with "…" (the whole
    // text in its tool tip) when even that is too narrow.
    const int widths[6] = {60, 110, 60, 110, 120, 100};
    const Qt::Alignment aligns[6] = {Qt::AlignRight, Qt::AlignCenter, Qt::AlignRight, Qt::AlignCenter,
                                     Qt::AlignLeft, Qt::AlignLeft};
    // The code addresses the panels by number: 0 and 2 hold captions, 1 the subject position, 3
    // the object position, 5 the readable filter. Just panel 5 gets a stretch factor, so it alone
    // grows with the window.
    for (int i = 0; i < 6; ++i) {
        m_panels[i] = new kt::app::StatusPanel(widths[i], i == 5, this);
        m_panels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        m_panels[i]->setAlignment(aligns[i] | Qt::AlignVCenter);
        statusBar()->addWidget(m_panels[i], i == 5 ? 1 : 0);
    }
    // Which register is open, at the right-hand end.
    m_registerPanel = new QLabel(m_registerText, this);
    m_registerPanel->setObjectName(QStringLiteral("StatusRegister"));
    m_registerPanel->setToolTip(QStringLiteral("Картотека: ") + m_registerText);
    m_registerPanel->setFrameShape(QFrame::StyledPanel);
    m_registerPanel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A permanent widget stands to the right of the ordinary ones and is not covered by temporary
    // status messages.
    statusBar()->addPermanentWidget(m_registerPanel);
    m_panels[0]->setText(QStringLiteral("Субъект: "));
    m_panels[2]->setText(QStringLiteral("Объект: "));
    // The record numbers follow the grids' shown order (after a title sort
    // or filter).
    connect(&TableSubject, &MemTable::currentChanged, this, &TForm2::updateSubjectPanel);
    connect(&TableSubject, &MemTable::rowsReset, this, &TForm2::updateSubjectPanel);
    // The member is declared as a plain table view; this unchecked cast relies on
    // makeSubjectsGrid() returning a kt::Grid.
    auto *subjects = static_cast<kt::Grid *>(subjectsGrid);
    // The table's signals report a move or a reload of the data, the grid's signals a move or a
    // new order on screen. Both pairs are needed, because sorting or filtering changes the shown
    // position without changing the table's record.
    connect(subjects, &kt::Grid::currentSourceRowChanged, this, &TForm2::updateSubjectPanel);
    connect(subjects->gridModel(), &QAbstractItemModel::modelReset, this, &TForm2::updateSubjectPanel);
    auto *objects = static_cast<kt::Grid *>(m_objectsTab->objectsGrid);
    auto objectPanel = [this] { updateObjectPanel(); };
    connect(&m_objects->Mem_objects, &MemTable::currentChanged, this, objectPanel);
    connect(&m_objects->Mem_objects, &MemTable::rowsReset, this, objectPanel);
    connect(objects, &kt::Grid::currentSourceRowChanged, this, objectPanel);
    connect(objects->gridModel(), &QAbstractItemModel::modelReset, this, objectPanel);
    // Sets the first texts directly, without waiting for a signal from a table whose load may
    // still be under way.
    updateSubjectPanel();

    // 5. search lists; 6. law types (the population page shows the reference
    // constants itself); 7. the objects page.
    list = {QStringLiteral("NOT LIKE=не содержит"), QStringLiteral("LIKE=содержит"), QStringLiteral("NOT IN=не в списке"),
            QStringLiteral("IN=в списке"), QStringLiteral("IS NULL=пусто"), QStringLiteral("IS NOT NULL=не пусто"),
            QStringLiteral("AND=И"), QStringLiteral("OR=ИЛИ")};
    // Needs the subjects list and its grid, both made in buildSubjectsTab(); restoreLayout() calls
    // it again once the columns have their saved order.
    fillSearchLists();
    loadLawTypes();
    // setCurrentIndex() does not ask the guard. If page 0 was current, the change runs the handler
    // connected above and switches the data to object mode.
    m_objectsTab->PageControlLeft->setCurrentIndex(1);

    // Client area 1456 x 838, centred.
    resize(1456, 838);
    // On an available area of 1920 x 1040 the centre is (959, 519), so the window's corner goes to
    // (231, 100). A saved geometry replaces this at the end of the constructor.
    if (const QScreen *s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));

    // The result tabs' lists and the risk commands.
    resultTabs = new kt::app::ResultTabs(this);
    riskRuns = new kt::app::RiskRuns(this);
    {
        // The list does not know the main window: it reaches the status bar, the error box and the
        // objects tab through these callbacks, and its commands through the actions handed over.
        kt::reg::AllObjects::Context c;
        c.db = ADOConnection();
        c.grid = qobject_cast<kt::Grid *>(allObjectsGrid);
        c.refresh = allRefresh;
        c.duplicates = allDuplicates;
        c.find = allFind;
        c.remove = allDelete;
        c.setPanel = [this](int i, const QString &text) { setPanelText(i, text); };
        c.goToObject = [this](int s, int o) { goToSubjectObject(s, o); };
        c.showError = [this](const QString &m) { showError(m); };
        allObjects = new kt::reg::AllObjects(c, this);
        // The number follows from the order of the resultTab() calls above: 0 hidden activity
        // types, 1 activity types, 2 objects, 3 planning, 4 decree 806, 5 all objects. A result
        // tab put in between shifts it.
        resultNavigators.at(5)->setTable(&allObjects->All_Objects);
        resultNavigators.at(5)->setGrid(c.grid);
    }
#ifdef KT_HAVE_CHARTS
    Form17 = new TForm17(ADOConnection(), this);
    // Enabled within the conditional block, so a build without charts keeps the button grey.
    riskObjCharts->setEnabled(true);
    connect(riskObjCharts, &QAction::triggered, Form17, &QDialog::exec);
#endif
    // command() made these actions disabled; each is enabled together with its connection, so an
    // enabled entry always has a slot behind it. N_HighSignificance is not listed because it is a
    // setting, not a run.
    const QList<QPair<QAction *, void (TForm2::*)()>> riskCommands = {
        {actRunRisk, &TForm2::Risk_SubjectClick}, {actRunRisk806, &TForm2::Risk_Subject_806Click},
        {actRecalcRisk, &TForm2::N9Click},        {actRecalcRisk806, &TForm2::N8061Click},
        {actRiskByObjects, &TForm2::Risk_objectsClick}, {actRecalcObjects, &TForm2::N10Click}};
    for (const auto &[action, slot] : riskCommands) {
        action->setEnabled(true);
        connect(action, &QAction::triggered, this, slot);
    }
    kt::app::wireReportButtons(this);
    // The activity-type risk, ranks and planning.
    vdTabs = new kt::app::VdTabs(this);
    planningPage = new kt::app::PlanningPage(this);
    // The toolbar's risk button and the activity-type entry of its menu start the same run, so
    // both point to one slot.
    const QList<QPair<QAction *, void (TForm2::*)()>> vdCommands = {
        {actRisk, &TForm2::Risk_vdClick}, {actRiskByVd, &TForm2::Risk_vdClick}, {actRecalcVd, &TForm2::N6Click},
        {actRanks, &TForm2::N16Click}};
    for (const auto &[action, slot] : vdCommands) {
        action->setEnabled(true);
        connect(action, &QAction::triggered, this, slot);
    }
    // Comes last because it uses the result tabs, the all-objects list and the planning page, and
    // because it must override the default size and tick set earlier.
    restoreLayout();
}

// Takes rights away and never gives them: a command that is already disabled stays so even if a
// later call brings wider rights. It therefore has to run after the constructor, which enables the
// commands.
void TForm2::applyRights(const kt::RegisterRights &rights)
{
    m_rights = rights;
    // Commands that change subjects, objects or activity types. A new command that writes such
    // rows belongs in this list, or it stays enabled for users who may just read.
    const QList<QAction *> inspector = {actAdd, actDelete, actEdit, actDeleteRow, allDelete,
                                        m_objectsTab->objectsPage()->addAction(), m_objectsTab->objectsPage()->editAction(),
                                        m_objectsTab->objectsPage()->deleteAction(),
                                        m_objectsTab->activityTypePage()->addAction(),
                                        m_objectsTab->activityTypePage()->deleteAction(),
                                        m_objectsTab->activityTypePage()->deleteObjectAction()};
    // Commands that need the planner's level: the risk runs, ranks, planning, import, types and
    // scale, and the tick that goes with the runs.
    const QList<QAction *> planner = {actTypes, actScale, actRisk, actImport, actRunRisk, actRunRisk806, actRanks,
                                      actRiskByVd, actRiskByObjects, actRecalcRisk, actRecalcRisk806, actRecalcVd,
                                      actRecalcObjects, N_HighSignificance, planRun};
    // The two levels are tested apart: a user with the inspector's right but not the planner's
    // loses the second list and keeps the first.
    for (const auto &[needed, actions] : {std::pair{kt::RightsLevel::Inspector, inspector}, std::pair{kt::RightsLevel::Planner, planner}}) {
        if (rights.may(needed))
            continue;
        for (QAction *a : actions) {
            a->setEnabled(false);
            // The tool tip tells why the command is grey: its caption, a colon and the right that
            // is missing.
            a->setToolTip(a->text().trimmed() + QStringLiteral(": ") + rights.missing(needed));
        }
    }
    if (!rights.may(kt::RightsLevel::Inspector)) {
        // The lists are read, not edited: the server would refuse every post.
        for (QTableView *g : {subjectsGrid, m_objectsTab->objectsGrid})
            g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    }
    // A register without server rights keeps the shorter tool tip set in the constructor, with the
    // register's name alone.
    if (rights.server)
        m_registerPanel->setToolTip(QStringLiteral("Картотека: %1\nПользователь %2: %3")
                                        .arg(m_registerText, rights.user,
                                             rights.level == kt::RightsLevel::Owner
                                                 ? QStringLiteral("владелец картотеки")
                                                 : QStringLiteral("роль ") + kt::levelGenitive(rights.level)));
}

// These nine slots differ just in the kind they pass; RiskRuns does the rest. A new kind of run
// needs a slot here and a row in one of the constructor's command tables, which also enables its
// action.
void TForm2::Risk_SubjectClick() { riskRuns->start(kt::app::RiskRuns::Kind::SubjectsAll); }
void TForm2::N9Click() { riskRuns->start(kt::app::RiskRuns::Kind::SubjectOne); }
void TForm2::Risk_Subject_806Click() { riskRuns->start(kt::app::RiskRuns::Kind::Risk806All); }
void TForm2::N8061Click() { riskRuns->start(kt::app::RiskRuns::Kind::Risk806One); }
void TForm2::Risk_objectsClick() { riskRuns->start(kt::app::RiskRuns::Kind::ObjectsAll); }
void TForm2::N10Click() { riskRuns->start(kt::app::RiskRuns::Kind::ObjectsOne); }
void TForm2::Risk_vdClick() { riskRuns->start(kt::app::RiskRuns::Kind::VdAll); }
void TForm2::N6Click() { riskRuns->start(kt::app::RiskRuns::Kind::VdOne); }
void TForm2::N16Click() { riskRuns->start(kt::app::RiskRuns::Kind::Ranks); }

TForm2::~TForm2()
{
    // The observer and the write guard are kept outside the window and capture it, so both are
    // replaced with empty functions before the window's members go.
    kt::setErrorObserver({});
    MemTable::setWriteGuard({});
    // The object tables hang on the current subject, so they are closed before the subjects.
    m_objects->closeAll();
    TableSubject.close();
}

QString TForm2::caption() { return QStringLiteral("Картотека контрольно-надзорной деятельности"); }

// The second argument keeps Qt from opening the connection on lookup: a closed connection is
// returned closed instead of being quietly reopened.
QSqlDatabase TForm2::ADOConnection() const { return QSqlDatabase::database(kt::kMainConnection, false); }
QSqlDatabase TForm2::ADOConnection1() const { return QSqlDatabase::database(kt::kSecondConnection, false); }
QSqlDatabase TForm2::ADOConnection2() const { return kt::stagingConnection(); }

// Creates the subjects page from top to bottom: actions, toolbar, search line, grid, context menu,
// and at the end the two objects that carry out the commands. The actions belong to the window,
// not to the page, since the toolbar and the context menu share several of them.
void TForm2::buildSubjectsTab(QWidget *page)
{
    auto *l = new QVBoxLayout(page);
    l->setContentsMargins(2, 2, 2, 2);
    actTypes = command(this, QStringLiteral("Типы"), QStyle::SP_FileDialogListView);
    actScale = command(this, QStringLiteral("Шкала"), QStyle::SP_FileDialogDetailedView);
    actAdd = command(this, QStringLiteral("Добавить"), QStyle::SP_FileDialogNewFolder);
    actDelete = command(this, QStringLiteral("Удалить"), QStyle::SP_TrashIcon);
    actEdit = command(this, QStringLiteral("Редактировать"), QStyle::SP_FileDialogContentsView);
    actRefresh = command(this, QStringLiteral("Обновить"), QStyle::SP_BrowserReload);
    actExcel = command(this, QStringLiteral(" Excel"), QStyle::SP_DialogSaveButton);
    actExcelTable = command(this, QStringLiteral("табл. в Excel"));
    actExcelProsecutors = command(this, QStringLiteral("для прокуратуры"));
    actRisk = command(this, QStringLiteral("Расчет риска"), QStyle::SP_MediaPlay);
    actImport = command(this, QStringLiteral("Импорт данных"), QStyle::SP_ArrowDown);
    actExport = command(this, QStringLiteral("Экспорт в шаблон"), QStyle::SP_ArrowUp);
    // Enabled at once: openImportWindow() itself refuses to open during a run.
    actImport->setEnabled(true);
    connect(actImport, &QAction::triggered, this, [this] { kt::app::openImportWindow(this); });
    actRegion = command(this, QString());
    actRegion->setVisible(false);

    auto *excelMenu = new QMenu(this);
    excelMenu->addAction(actExcelTable);
    excelMenu->addAction(actExcelProsecutors);
    actExcel->setMenu(excelMenu);

    riskMenu = new QMenu(this);
    N_HighSignificance = command(this, QStringLiteral("Высокая гигиеническая значимость"), QStyle::SP_CustomBase, true);
    N_HighSignificance->setCheckable(true);
    // The default for a first start; restoreLayout() replaces it when a value was saved.
    N_HighSignificance->setChecked(true);
    actRunRisk = command(this, QStringLiteral("Запустить расчет"));
    actRunRisk806 = command(this, QStringLiteral("Запустить расчет 806"));
    actRanks = command(this, QStringLiteral("Расчет рангов"));
    actRiskByVd = command(this, QStringLiteral("По видам деятельности"));
    actRiskByObjects = command(this, QStringLiteral("По объектам"));
    // The two entries are hidden, yet the constructor still connects and enables them; making them
    // visible is enough to bring them into use.
    actRiskByVd->setVisible(false);
    actRiskByObjects->setVisible(false);
    riskMenu->addActions({N_HighSignificance, actRunRisk, actRunRisk806, actRanks, actRiskByVd, actRiskByObjects});
    actRisk->setMenu(riskMenu);
    // The tick toggles with each click, except while a calculation runs.
    connect(N_HighSignificance, &QAction::triggered, this, [this](bool checked) {
        if (IsRunning) {
            N_HighSignificance->setChecked(!checked);
            info(QStringLiteral("Расчет запущен!"));
        }
    });

    auto *tb = toolbar(page, {actTypes, actScale, actAdd, actDelete, actEdit, actRefresh, actExcel, actRisk, actImport,
                              actExport, actRegion});
    // " Excel" and "Расчет риска": a click runs the button's own command,
    // the drop-down arrow opens its menu (the risk menu for "Расчет риска").
    for (QAction *a : {actExcel, actRisk})
        if (auto *b = qobject_cast<QToolButton *>(tb->widgetForAction(a)))
            b->setPopupMode(QToolButton::MenuButtonPopup);
    // Bound to the table alone for now, because the grid does not exist yet; setGrid() below
    // completes it, and the buttons then follow the shown order.
    subjectsNavigator = new kt::app::Navigator(tb, &TableSubject);
    tb->addSeparator();
    tb->addWidget(subjectsNavigator);
    l->addWidget(tb);

    auto *search = new QHBoxLayout;
    search->addWidget(new QLabel(QStringLiteral("Искать по:"), page));
    searchField = new QComboBox(page);
    searchField->setObjectName(QStringLiteral("searchField"));
    searchField->setMaxVisibleItems(20);
    searchField->setMinimumWidth(200);
    searchText = new QLineEdit(page);
    searchText->setObjectName(QStringLiteral("searchText"));
    search->addWidget(searchField);
    search->addWidget(searchText, 1);
    l->addLayout(search);

    // The shared grid with the title filter row; it shows the subjects
    // through its own model, and the list filters itself.
    subjectsGrid = kt::subjects::makeSubjectsGrid(TableSubject, page);
    subjectsGrid->verticalHeader()->setDefaultSectionSize(16);
    subjectsNavigator->setGrid(static_cast<kt::Grid *>(subjectsGrid));
    l->addWidget(subjectsGrid, 1);
    // A double click asks the tab guard like any other change, so it is refused during a run and
    // when a pending edit cannot be posted.
    connect(subjectsGrid, &QAbstractItemView::doubleClicked, this, [this] { requestTab(TabObjects); });

    // Does the same as the double click, and is enabled from the start because the guard decides
    // whether the change may happen.
    actObjects = command(this, QStringLiteral("Объекты"), QStyle::SP_DirIcon, true);
    connect(actObjects, &QAction::triggered, this, [this] { requestTab(TabObjects); });
    actRecalcRisk = command(this, QStringLiteral("Пересчитать риск"));
    actRecalcRisk806 = command(this, QStringLiteral("Пересчитать риск 806"));
    actRecalcVd = command(this, QStringLiteral("Пересчитать риск(по видам деятельности)"));
    actRecalcObjects = command(this, QStringLiteral("Пересчитать риск(по объектам)"));
    actDeleteRow = command(this, QStringLiteral("Удалить строку"));
    // Kept out of the context menu by visibility alone; the menu below still contains them.
    for (QAction *a : {actRecalcVd, actRecalcObjects, actDeleteRow})
        a->setVisible(false);
    subjectsMenu = new QMenu(this);
    subjectsMenu->addActions({actAdd, actDelete, actEdit, actObjects, actRecalcRisk, actRecalcRisk806, actRecalcVd,
                              actRecalcObjects, actDeleteRow});
    // The current subject's history of changes.
    actHistory = command(this, QStringLiteral("История изменений"), QStyle::SP_CustomBase, true);
    subjectsMenu->addAction(actHistory);
    // Table and connection are looked up at the click, so the history is that of the subject
    // current at that moment.
    connect(actHistory, &QAction::triggered, this, [this] { kt::subjects::showSubjectHistory(TableSubject, ADOConnection(), this); });
    subjectsGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(subjectsGrid, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { subjectsMenu->popup(subjectsGrid->viewport()->mapToGlobal(p)); });

    // The list's search and filter, "Обновить" and the subject commands.
    subjectsList = new kt::subjects::SubjectsList(TableSubject, subjectsGrid, searchField, searchText, this);
    kt::subjects::attachSharedGrid(*subjectsList, subjectsGrid);
    // A function rather than a copied value: the list sees the flag as it is when it asks.
    subjectsList->isRunning = [this] { return IsRunning; };
    connect(subjectsList, &kt::subjects::SubjectsList::readableFilterChanged, this,
            [this](const QString &text) { setPanelText(5, text); });
    // Adding, editing and deleting go through this object; it gets both connections and reports a
    // changed position back to the status panel.
    subjectCommands = new kt::subjects::SubjectCommands(TableSubject, ADOConnection(), ADOConnection1(), this, this);
    subjectCommands->isRunning = [this] { return IsRunning; };
    connect(subjectCommands, &kt::subjects::SubjectCommands::positionChanged, this, &TForm2::updateSubjectPanel);
    connect(actAdd, &QAction::triggered, subjectCommands, &kt::subjects::SubjectCommands::addSubject);
    connect(actEdit, &QAction::triggered, subjectCommands, &kt::subjects::SubjectCommands::editSubject);
    connect(actDelete, &QAction::triggered, subjectCommands, &kt::subjects::SubjectCommands::deleteSubject);
    connect(actRefresh, &QAction::triggered, subjectsList, &kt::subjects::SubjectsList::refresh);
    // Just the four actions connected here are enabled; the others wait for the part of the
    // constructor that connects them.
    for (QAction *a : {actAdd, actEdit, actDelete, actRefresh})
        a->setEnabled(true);
}

// Builds one result page: toolbar with navigator above, grid below. The new grid is handed back
// through the second argument, and the page as the result, for the caller to put into a page
// control, which then owns it. Neither the grid nor the navigator has any data yet; the owner of
// the list binds them later.
QWidget *TForm2::resultTab(const QString &name, QTableView **grid, const QList<QAction *> &actions)
{
    auto *page = new QWidget;
    auto *l = new QVBoxLayout(page);
    l->setContentsMargins(2, 2, 2, 2);
    auto *tb = toolbar(page, actions);
    auto *nav = new kt::app::Navigator(tb);
    // The name is derived from the grid's: "planGrid" gives "planGridNavigator".
    nav->setObjectName(name + QStringLiteral("Navigator"));
    tb->addSeparator();
    tb->addWidget(nav);
    // The navigator is later found by its place in this list, so the order of the resultTab()
    // calls is part of the contract.
    resultNavigators << nav;
    l->addWidget(tb);
    *grid = kt::app::makeSharedGrid(page, name);
    l->addWidget(*grid, 1);
    return page;
}

void TForm2::fillSearchLists()
{
    // From the subjects grid's columns in their order now.
    subjectsList->buildSearchLists();
    // The window keeps its own members in step with the subjects list; they have to be taken again
    // after each rebuild, as the fields follow the column order.
    list = subjectsList->list();
    listFields = subjectsList->listFields();
    FieldList = subjectsList->FieldList();
}

void TForm2::loadLawTypes()
{
    m_lawTypes = kt::dicts::lawTypes(ADOConnection());
}

// Gives "3 из 120" for the third of 120 records and an empty text for a closed table. It counts in
// the table's own order, whereas the status panels take the grid's text, which follows sorting and
// filters.
QString TForm2::positionText(const MemTable &table)
{
    if (!table.isOpen())
        return {};
    return QString::number(table.recNo()) + QStringLiteral(" из ") + QString::number(table.recordCount());
}

void TForm2::setPanelText(int i, const QString &text)
{
    // A number outside 0 to 5 is ignored, so a wrong index cannot reach past the panel array.
    if (i >= 0 && i < 6)
        m_panels[i]->setPanelText(text);
}

// Does two things: writes the position to panel 1 and hands the subject's name, INN and OGRN to
// the objects tab. An open but empty list still shows the grid's position text, while the subject
// on the objects tab is blanked.
void TForm2::updateSubjectPanel()
{
    setPanelText(1, TableSubject.isOpen() ? static_cast<kt::Grid *>(subjectsGrid)->positionText() : QString());
    if (TableSubject.isOpen() && !TableSubject.isEmpty())
        m_objectsTab->showSubject(TableSubject.value(QStringLiteral("name")).toString(),
                                  TableSubject.value(QStringLiteral("INN")).toString(),
                                  TableSubject.value(QStringLiteral("OGRN")).toString());
    else
        m_objectsTab->showSubject({}, {}, {});
}

// The position comes from the grid, so it counts the objects as shown; a closed table blanks the
// panel.
void TForm2::updateObjectPanel()
{
    auto *objects = static_cast<kt::Grid *>(m_objectsTab->objectsGrid);
    setPanelText(3, m_objects->Mem_objects.isOpen() ? objects->positionText() : QString());
}

void TForm2::info(const QString &text)
{
    // The text is passed on here because a plain message box does not go through the error box's
    // observer. It comes before the box, since information() returns only when the user closes it.
    if (onMessage)
        onMessage(text);
    QMessageBox::information(this, caption(), text);
}

void TForm2::showError(const QString &message)
{
    // The program's error box (the refusal of a change while a run holds
    // the window shows there as a notice); the message log sees it through
    // the box's observer.
    kt::showError(this, message);
}

// Returns true when nothing is left unposted in the subject and object tables. The tab guard and
// closeEvent() both rely on it: on false they must leave the window as it is, with the refused row
// still in edit.
bool TForm2::postPendingEdits()
{
    // An open cell editor commits first; a refused post keeps its row in
    // edit, says why, and the change waits.
    for (kt::Grid *grid : findChildren<kt::Grid *>())
        grid->commitEditor();
    try {
        // A refused subject throws past postAll(), so the object tables keep their edits for the
        // next attempt.
        TableSubject.postIfEditing();
        m_objects->postAll();
        return true;
    } catch (const DbError &e) {
        showError(e.message());
        return false;
    }
}

// The guard of the main page control. The order of the tests matters: a run is refused before any
// post is tried, because the write guard would reject the post anyway and the user would see an
// error instead of the notice.
bool TForm2::canChangeTab(int target)
{
    if (IsRunning) {
        info(QStringLiteral("Расчет запущен!"));
        return false;
    }
    if (!postPendingEdits())
        return false;
    if (TableSubject.isOpen() && TableSubject.recordCount() > 0)
        return true;
    // Without a subject there is nothing whose objects could be shown, so just the objects tab is
    // refused.
    return target != TabObjects;
}

// Goes through the guard and returns whether the page is now the wanted one; setting the index
// directly would skip the posting of edits.
bool TForm2::requestTab(int index)
{
    return PageControl1->requestPage(index);
}

// Runs after the page has changed, so it can report an error but not refuse the change; refusing
// is the work of canChangeTab(). It is also called directly by goToSubjectObject() to reload the
// objects for another subject.
void TForm2::tabChanged(int index)
{
    // Lets waiting events run, the painting of the new page among them, before the tables are
    // opened. Input waiting in the queue is handled here too.
    QCoreApplication::processEvents();
    try {
        if (index == TabObjects) {
            // A direct call has not passed the guard, so a subject still in edit is posted here
            // before its objects are opened.
            TableSubject.postIfEditing();
            m_objects->open();
        } else {
            m_objects->postAll();
        }
    } catch (const DbError &e) {
        showError(e.message());
    }
    // Back on the subjects or objects tab, the panels show these lists again
    // (not the counts a result list left there).
    if (index == TabSubjects || index == TabObjects) {
        updateSubjectPanel();
        // A result list may have put its own caption into this panel, so the objects' caption is
        // written again.
        setPanelText(2, QStringLiteral("Объект: "));
        if (index == TabObjects)
            updateObjectPanel();
    }
    m_lastTab = index;
}

// Selects a subject, opens the objects tab for it and, in object mode, selects the object. False
// means that the subject was not found or the tab change was refused; an object that is not found
// still gives true, with the subject's objects on screen.
bool TForm2::goToSubjectObject(int idSubject, int idObject, bool activityTypeMode)
{
    // The subject is located before the tab changes, because the tab opens the objects of the
    // subject that is current then.
    if (!TableSubject.isOpen() || !TableSubject.locate({QStringLiteral("id_subject")}, {idSubject}))
        return false;
    if (PageControl1->currentIndex() == TabObjects) {
        // Already on the tab: re-open it for the located subject.
        tabChanged(TabObjects);
    } else if (!requestTab(TabObjects)) {
        // The subjects list stays on the located row even though the tab was refused.
        return false;
    }
    const int page = activityTypeMode ? 0 : 1;
    // Asks the left control's guard; when that refuses, the method goes on with the page that is
    // shown.
    if (m_objectsTab->PageControlLeft->currentIndex() != page)
        m_objectsTab->PageControlLeft->requestPage(page);
    // A negative number means that no particular object is wanted.
    if (!activityTypeMode && idObject >= 0)
        m_objects->Mem_objects.locate({QStringLiteral("id_object")}, {idObject});
    return true;
}

// Layout: window geometry, the high-significance tick, and the grids' column
// order, visibility, widths and row height.
void TForm2::saveLayout()
{
    // Comes before QSettings touches the file, so the settings are written to a file that is
    // already private.
    kt::makePrivateFile(kt::home::profileIni());
    QSettings s(kt::home::profileIni(), QSettings::IniFormat);
    s.beginGroup(QStringLiteral("Form2"));
    // The geometry of the window in its normal state: a window closed while maximised is saved
    // with the size it had before.
    const QRect g = normalGeometry();
    s.setValue(QStringLiteral("Height"), g.height());
    s.setValue(QStringLiteral("Left"), g.left());
    s.setValue(QStringLiteral("PixelsPerInch"), logicalDpiX());
    s.setValue(QStringLiteral("Top"), g.top());
    s.setValue(QStringLiteral("Width"), g.width());
    s.setValue(QStringLiteral("HighSignificance"), N_HighSignificance->isChecked());
    // These three write inside the open "Form2" group, so restoreLayout() must also read them
    // before it ends the group.
    resultTabs->saveLayout(s);
    allObjects->saveLayout(s);
    planningPage->saveLayout(s);
    s.endGroup();
    // Past endGroup() the keys stand at the top level: "Subjects" and "Objects" are groups of
    // their own, not parts of "Form2".
    static_cast<kt::Grid *>(subjectsGrid)->saveLayout(s, QStringLiteral("Subjects"));
    // Just visibility and widths are kept for this grid; restoreLayout() has to pass the same
    // flags.
    static_cast<kt::Grid *>(m_objectsTab->objectsGrid)
        ->saveLayout(s, QStringLiteral("Objects"), kt::Grid::ColumnVisibility | kt::Grid::ColumnWidths);
    // What older versions kept of the two grids is read once, then dropped.
    for (const char *old : {"Form2/subjectsGrid", "Form2/objectsGrid", "ObjectsGrid"})
        s.remove(QString::fromLatin1(old));
    // Writes the file now rather than at some later turn of the event loop, as the window is about
    // to close.
    s.sync();
}

// Reads what saveLayout() wrote, in the same groups. For the two main grids the present format
// wins; the older keys are tried only when it is absent. Missing keys leave the defaults of the
// constructor in place.
void TForm2::restoreLayout()
{
    QSettings s(kt::home::profileIni(), QSettings::IniFormat);
    s.beginGroup(QStringLiteral("Form2"));
    // Without a saved width this is a first start, and the centred default size stays.
    if (s.contains(QStringLiteral("Width"))) {
        const int w = s.value(QStringLiteral("Width")).toInt(), h = s.value(QStringLiteral("Height")).toInt();
        // A value that is no number reads as 0 and fails this test as well, so a damaged entry
        // cannot shrink the window to nothing.
        if (w > 100 && h > 100)
            setGeometry(s.value(QStringLiteral("Left")).toInt(), s.value(QStringLiteral("Top")).toInt(), w, h);
    }
    if (s.contains(QStringLiteral("HighSignificance")))
        N_HighSignificance->setChecked(s.value(QStringLiteral("HighSignificance")).toBool());
    resultTabs->restoreLayout(s);
    allObjects->restoreLayout(s);
    planningPage->restoreLayout(s);
    s.endGroup();
    auto *subjects = static_cast<kt::Grid *>(subjectsGrid);
    if (kt::Grid::hasSavedLayout(s, QStringLiteral("Subjects"))) {
        subjects->restoreLayout(s, QStringLiteral("Subjects"));
    } else {
        // An older version kept the subjects grid's heading as a blob.
        const QByteArray state = s.value(QStringLiteral("Form2/subjectsGrid/Header")).toByteArray();
        if (!state.isEmpty())
            subjects->horizontalHeader()->restoreState(state);
        // A missing key reads as 0 and leaves the default row height.
        const int rh = s.value(QStringLiteral("Form2/subjectsGrid/RowHeight")).toInt();
        if (rh > 0)
            subjects->setRowHeight(rh);
    }
    auto *objectsGrid = static_cast<kt::Grid *>(m_objectsTab->objectsGrid);
    if (kt::Grid::hasSavedLayout(s, QStringLiteral("Objects"))) {
        objectsGrid->restoreLayout(s, QStringLiteral("Objects"), kt::Grid::ColumnVisibility | kt::Grid::ColumnWidths);
    } else {
        // Older versions kept the objects grid's widths and hidden columns
        // by position, under one of two keys.
        QStringList widths = s.value(QStringLiteral("Form2/objectsGrid/Widths")).toString().split(u',', Qt::SkipEmptyParts);
        QStringList hidden = s.value(QStringLiteral("Form2/objectsGrid/Hidden")).toString().split(u',', Qt::SkipEmptyParts);
        // The second, list-valued key is tried just when the first gave no widths; the hidden
        // columns are then taken from that key too, so the two lists come from the same source.
        if (widths.isEmpty()) {
            widths = s.value(QStringLiteral("ObjectsGrid/widths")).toStringList();
            hidden = s.value(QStringLiteral("ObjectsGrid/hidden")).toStringList();
        }
        const int n = objectsGrid->model()->columnCount();
        // The values are stored by column position, so they are used only if at least one list has
        // as many entries as the grid has columns. With 12 columns, lists of 10 widths and 10
        // marks are both ignored.
        if (widths.size() == n || hidden.size() == n)
            for (int c = 0; c < n; ++c) {
                // The other list may be shorter, hence the bounds test. A width of 0 is skipped,
                // so that a column shown again does not come up without any width.
                if (c < widths.size() && widths.at(c).toInt() > 0)
                    objectsGrid->setColumnWidth(c, widths.at(c).toInt());
                // Just the text "1" hides a column; any other entry shows it.
                if (c < hidden.size())
                    objectsGrid->setColumnVisible(c, hidden.at(c) != u"1");
            }
    }
    // The restored layout may have moved columns, and the search lists follow the column order, so
    // they are built again.
    if (subjectsGrid->model())
        fillSearchLists();
}

// Closing has two outcomes: with the edits posted, the layout is saved and the window closes; with
// a refused post, nothing is saved and the window stays.
void TForm2::closeEvent(QCloseEvent *event)
{
    // Pending edits are posted; a refused one keeps the window open on its
    // row (Esc cancels the edit, and the window closes then).
    if (!postPendingEdits()) {
        event->ignore();
        return;
    }
    // Done only when the closing is certain, and while the grids still exist to be asked for their
    // columns.
    saveLayout();
    event->accept();
}
