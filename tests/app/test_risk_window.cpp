// The risk runs of the main window through its menus and grids: a run from
// the menu fills the object-risk tab and ends with "Расчет завершен"; a
// second run while one runs is refused and changes nothing; an error clears
// IsRunning; a double-click on a result row lands on the row's subject and
// object. While a run holds the window every change is refused and the run's
// results stand; Ctrl+Tab goes through the tab guard; a stored decree-806
// class survives unrelated posts of its subject and "Пересчитать риск". The result grids filter by their title filter row, sort by a title
// click, find through the tab's button and keep their layout across starts.
#include "app/MainUnit.h"
#include "app/ResultTabs.h"
#include "app/RiskRuns.h"
#include "data/Db.h"
#include "data/RunLock.h"
#include "grid/Grid.h"
#include "tests/support/RiskRunFixture.h"
#include "tests/support/TestHome.h"
#include "tests/app/RiskWindowTest.h"

#include <QApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QSettings>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace kt;

namespace {
using kt::test::BoxCloser;
using kt::test::gridModel;
using kt::test::waitFinished;

void fixture(const QSqlDatabase &db) { kt::test::riskRunFixture(db); }

// The grid row whose list row has `field` = `value`; -1.
int gridRowOf(QTableView *view, const MemTable &table, const QString &field, const QVariant &value)
{
    GridModel *model = gridModel(view);
    const int f = table.fieldIndex(field);
    for (int r = 0; r < model->rowCount(); ++r)
        if (table.valueAt(model->sourceRow(r), f) == value)
            return r;
    return -1;
}

// The shown texts of one column, top to bottom.
QStringList columnTexts(QTableView *view, const QString &field)
{
    GridModel *model = gridModel(view);
    const int c = model->columnOfField(field);
    QStringList out;
    for (int r = 0; r < model->rowCount(); ++r)
        out << model->cellText(r, c);
    return out;
}

// Types a text the way a keyboard does (QTest::keyClicks takes Latin-1 only).
void typeText(QWidget *w, const QString &text)
{
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

// A key pressed in the window with the focus on `focus`, as the keyboard
// sends it (shortcuts included).
void pageKey(TForm2 &w, QWidget *focus, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    focus->setFocus();
    QTest::keyClick(w.windowHandle(), key, modifiers);
    QCoreApplication::processEvents();
}

// Object-risk rows as a finished run leaves them: Столовая 0.1 (rank 1),
// Кафе 0.02 (rank 2), Склад 0.5 (rank 3).
void objectRiskRows(const QSqlDatabase &db)
{
    exec(db, QStringLiteral("INSERT INTO risk_each_obj (id_subject, id_object, id_ved_class, R, R_class, Rang, plan) VALUES"
                            " (1, 10, 100, 0.1, 1, 1, 2025), (2, 20, 100, 0.02, 2, 2, 2026), (1, 11, 100, 0.5, 1, 3, 2025)"));
}

} // namespace

class TestRiskWindow : public QObject {
    Q_OBJECT
private slots:
    void runFromMenuFillsTheTabs()
    {
        test::TestHome home;
        fixture(home.db());
        BoxCloser closer;
        TForm2 w;
        QTRY_VERIFY(w.TableSubject.isOpen());  // the subjects load off the window's thread
        QStringList messages;
        w.onMessage = [&](const QString &m) { messages << m; };
        w.show();
        QCOMPARE(w.objectRiskGrid->model()->rowCount(), 0);
        QVERIFY(gridModel(w.objectRiskGrid) && gridModel(w.vdRiskGrid) && gridModel(w.risk806Grid));
        QVERIFY(w.TableSubject.locate({QStringLiteral("id_subject")}, {2}));
        QSignalSpy spy(w.riskRuns, &app::RiskRuns::finished);
        w.actRunRisk->trigger();
        QVERIFY(w.IsRunning);
        QVERIFY(waitFinished(w, spy));
        QCOMPARE(spy.first().first().toBool(), true);
        QVERIFY(messages.isEmpty());
        QVERIFY(!w.IsRunning);
        QCOMPARE(w.panel(4)->text(), QStringLiteral("Расчет завершен"));

        // Tab 4: one row per object-activity row with violations, ordered by
        // rank then subject; "Риск" as "# ##0.0000000".
        GridModel *model = gridModel(w.objectRiskGrid);
        QCOMPARE(model->rowCount(), 2);
        const int risk = model->columnOfField(QStringLiteral("R"));
        QCOMPARE(model->column(risk).leafCaption(), QStringLiteral("Риск"));
        QCOMPARE(columnTexts(w.objectRiskGrid, QStringLiteral("R")), QStringList({"0,1000000", "0,0200000"}));
        QCOMPARE(model->data(model->index(0, model->columnOfField(QStringLiteral("obj_name"))), Qt::DisplayRole).toString(),
                 QStringLiteral("Столовая"));
        QCOMPARE(model->cellText(0, model->columnOfField(QStringLiteral("id_type_law"))), QStringLiteral("СЭБ"));
        QCOMPARE(model->cellText(0, model->columnOfField(QStringLiteral("date_last_inspection"))), QStringLiteral("04.05.2023"));
        QVERIFY(w.objectRiskGrid->isColumnHidden(model->columnOfField(QStringLiteral("code_ter"))));
        // Tab 3 (maximum-risk variant): each subject's most dangerous type.
        QCOMPARE(w.vdRiskGrid->model()->rowCount(), 2);
        QVERIFY(w.tab3RiskAll->isEnabled() && w.tab3MaxRisk->isEnabled());

        // The subjects list was re-read and stays on the user's row.
        QCOMPARE(w.TableSubject.value(QStringLiteral("id_subject")).toInt(), 2);
        QCOMPARE(w.TableSubject.value(QStringLiteral("R_class_mr")).toInt(), 2);
        QVERIFY(w.TableSubject.locate({QStringLiteral("id_subject")}, {1}));
        QCOMPARE(w.TableSubject.value(QStringLiteral("R_class_mr")).toInt(), 1);

        // "Запустить расчет 806" fills tab 5 with its format.
        w.actRunRisk806->trigger();
        QVERIFY(waitFinished(w, spy, 2));
        QCOMPARE(w.panel(4)->text(), QStringLiteral("Расчет завершен"));
        GridModel *m806 = gridModel(w.risk806Grid);
        QCOMPARE(m806->rowCount(), 3);  // objects 10, 11, 20: M x P x U x 1e-6
        const int r10 = gridRowOf(w.risk806Grid, w.resultTabs->QueryRisk806, QStringLiteral("id_object"), 10);
        QVERIFY(r10 >= 0);
        QCOMPARE(m806->cellText(r10, m806->columnOfField(QStringLiteral("R"))), QStringLiteral("0,006180000"));

        // "Пересчитать риск" on one subject writes its record at once.
        exec(w.ADOConnection(), QStringLiteral("UPDATE Scale SET border = 0.5 WHERE name = '1'"));
        QVERIFY(w.TableSubject.locate({QStringLiteral("id_subject")}, {1}));
        w.actRecalcRisk->trigger();
        QVERIFY(waitFinished(w, spy, 3));
        QCOMPARE(w.TableSubject.value(QStringLiteral("R_class_mr")).toInt(), 2);
        QCOMPARE(w.riskRuns->lastHandedClass(), 2);
        QVERIFY(messages.isEmpty());
    }

    void secondRunWhileOneRunsIsRefused()
    {
        test::TestHome home;
        fixture(home.db());
        BoxCloser closer;
        TForm2 w;
        QTRY_VERIFY(w.TableSubject.isOpen());  // the subjects load off the window's thread
        QStringList messages;
        w.onMessage = [&](const QString &m) { messages << m; };
        w.show();
        QSemaphore entered, release;
        w.riskRuns->workerHook = [&] {
            entered.release();
            release.acquire();
        };
        QSignalSpy spy(w.riskRuns, &app::RiskRuns::finished);
        w.actRunRisk->trigger();
        QVERIFY(QTest::qWaitFor([&] { return entered.available() > 0; }, 5000));
        QVERIFY(w.IsRunning);
        // The window answers meanwhile.
        w.actRunRisk->trigger();
        w.actRunRisk806->trigger();
        w.actRecalcRisk->trigger();
        w.actRecalcRisk806->trigger();
        w.PageControl1->requestPage(4);
        const bool tick = w.N_HighSignificance->isChecked();
        w.N_HighSignificance->trigger();
        QCOMPARE(w.N_HighSignificance->isChecked(), tick);
        QCOMPARE(w.PageControl1->currentIndex(), 0);
        QCOMPARE(messages, QStringList({"Расчет уже запущен!", "Расчет уже запущен!", "Расчет уже запущен!",
                                        "Расчет уже запущен!", "Расчет запущен!", "Расчет запущен!"}));
        release.release();
        QVERIFY(waitFinished(w, spy));
        QCOMPARE(spy.count(), 1);  // the refused runs never started
        QCOMPARE(scalar(w.ADOConnection(), QStringLiteral("SELECT count(*) FROM risk_806")).toInt(), 0);
        QCOMPARE(scalar(w.ADOConnection(), QStringLiteral("SELECT count(*) FROM risk_each_obj")).toInt(), 2);
        QVERIFY(!w.IsRunning);
    }

    void editsRefusedWhileARunHolds()
    {
        test::TestHome home;
        fixture(home.db());
        BoxCloser closer;
        TForm2 w;
        QTRY_VERIFY(w.TableSubject.isOpen());  // the subjects load off the window's thread
        QStringList messages;
        w.onMessage = [&](const QString &m) { messages << m; };
        w.show();
        QVERIFY(w.TableSubject.locate({QStringLiteral("id_subject")}, {1}));
        QSemaphore entered, release;
        w.riskRuns->workerHook = [&] {
            entered.release();
            release.acquire();
        };
        QSignalSpy spy(w.riskRuns, &app::RiskRuns::finished);
        w.actRunRisk->trigger();
        QVERIFY(QTest::qWaitFor([&] { return entered.available() > 0; }, 5000));
        QVERIFY(w.IsRunning);
        w.grab().save(QStringLiteral("/tmp/main_window_run_held.png"));

        // In place in the subjects grid: refused with the fixed message.
        GridModel *model = gridModel(w.subjectsGrid);
        QSignalSpy rejected(model, &GridModel::editRejected);
        const int nameColumn = model->columnOfField(QStringLiteral("name"));
        const int row = gridRowOf(w.subjectsGrid, w.TableSubject, QStringLiteral("id_subject"), 1);
        QVERIFY(!model->setData(model->index(row, nameColumn), QStringLiteral("Гамма"), Qt::EditRole));
        QCOMPARE(rejected.count(), 1);
        QCOMPARE(rejected.first().first().toString(), QStringLiteral("Расчет запущен!"));
        QCOMPARE(w.TableSubject.state(), MemTable::State::Browse);
        // Every dataset refuses: subjects and the objects tab's lists.
        QVERIFY_THROWS_EXCEPTION(DbError, w.TableSubject.setValue(QStringLiteral("adr_street"), QStringLiteral("x")));
        QVERIFY_THROWS_EXCEPTION(DbError, w.TableSubject.append());
        QVERIFY_THROWS_EXCEPTION(DbError, w.TableSubject.remove());
        // Add, delete and the editor answer with their message box and
        // change nothing.
        w.actAdd->trigger();
        w.actDelete->trigger();
        w.actEdit->trigger();
        QCOMPARE(w.TableSubject.state(), MemTable::State::Browse);
        QCOMPARE(w.TableSubject.recordCount(), 2);
        // Browsing, sorting and finding keep working.
        QVERIFY(w.TableSubject.locate({QStringLiteral("id_subject")}, {2}));
        QVERIFY(w.TableSubject.locate({QStringLiteral("id_subject")}, {1}));
        // Ctrl+Tab is refused while the run holds the window.
        messages.clear();
        pageKey(w, w.subjectsGrid, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(w.PageControl1->currentIndex(), 0);
        QCOMPARE(messages, QStringList{QStringLiteral("Расчет запущен!")});

        release.release();
        QVERIFY(waitFinished(w, spy));
        QVERIFY(!w.IsRunning);
        // The run's results stand, nothing of the refused edits is stored.
        QCOMPARE(scalar(w.ADOConnection(), QStringLiteral("SELECT R_class_mr FROM data_subject WHERE id_subject = 1")).toInt(), 1);
        QCOMPARE(scalar(w.ADOConnection(), QStringLiteral("SELECT count(*) FROM data_subject WHERE name = 'Гамма'"
                                                         " OR adr_street = 'x'")).toInt(), 0);
        QCOMPARE(scalar(w.ADOConnection(), QStringLiteral("SELECT count(*) FROM data_subject")).toInt(), 2);
        QCOMPARE(scalar(w.ADOConnection(), QStringLiteral("SELECT count(*) FROM risk_each_obj")).toInt(), 2);
        // After the run the same edit is written.
        QVERIFY(model->setData(model->index(gridRowOf(w.subjectsGrid, w.TableSubject, QStringLiteral("id_subject"), 1),
                                            nameColumn), QStringLiteral("Гамма"), Qt::EditRole));
        w.TableSubject.post();
        QCOMPARE(scalar(w.ADOConnection(), QStringLiteral("SELECT name FROM data_subject WHERE id_subject = 1")).toString(),
                 QStringLiteral("Гамма"));
    }

    void ctrlTabThroughTheTabGuard()
    {
        test::TestHome home;
        BoxCloser closer;
        {
            // An empty list: the objects tab is refused, silently.
            TForm2 w;
            QTRY_VERIFY(w.TableSubject.isOpen());
            QStringList messages;
            w.onMessage = [&](const QString &m) { messages << m; };
            w.show();
            pageKey(w, w.subjectsGrid, Qt::Key_Tab, Qt::ControlModifier);
            QCOMPARE(w.PageControl1->currentIndex(), 0);
            QVERIFY(messages.isEmpty());
        }
        fixture(home.db());
        TForm2 w;
        QTRY_VERIFY(w.TableSubject.isOpen());
        w.show();
        pageKey(w, w.subjectsGrid, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(w.PageControl1->currentIndex(), int(TForm2::TabObjects));
        // The hidden tab 2 is skipped both ways.
        pageKey(w, w.PageControl1->currentWidget(), Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(w.PageControl1->currentIndex(), int(TForm2::TabVdRisk));
        pageKey(w, w.vdRiskGrid, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(w.PageControl1->currentIndex(), int(TForm2::TabObjects));
        pageKey(w, w.PageControl1->currentWidget(), Qt::Key_PageUp, Qt::ControlModifier);
        QCOMPARE(w.PageControl1->currentIndex(), int(TForm2::TabSubjects));
    }

    void stored806ClassSurvivesEditsAndRecalc()
    {
        test::TestHome home;
        fixture(home.db());
        BoxCloser closer;
        TForm2 w;
        QTRY_VERIFY(w.TableSubject.isOpen());
        QStringList messages;
        w.onMessage = [&](const QString &m) { messages << m; };
        w.show();
        QSignalSpy spy(w.riskRuns, &app::RiskRuns::finished);
        w.actRunRisk806->trigger();
        QVERIFY(waitFinished(w, spy));
        const QString classOf1 = QStringLiteral("SELECT R_class_806 FROM data_subject WHERE id_subject = 1");
        const int stored = scalar(w.ADOConnection(), classOf1).toInt();
        QVERIFY(stored > 0);
        // The run does not re-read the subjects list: its copy holds 0.
        QVERIFY(w.TableSubject.locate({QStringLiteral("id_subject")}, {1}));
        QCOMPARE(w.TableSubject.value(QStringLiteral("R_class_806")).toInt(), 0);
        // Editing the street posts the street alone.
        w.TableSubject.setValue(QStringLiteral("adr_street"), QStringLiteral("ул. Новая"));
        w.TableSubject.post();
        QCOMPARE(scalar(w.ADOConnection(), QStringLiteral("SELECT adr_street FROM data_subject WHERE id_subject = 1")).toString(),
                 QStringLiteral("ул. Новая"));
        QCOMPARE(scalar(w.ADOConnection(), classOf1).toInt(), stored);
        // "Пересчитать риск" takes the subject's new risk class into the list
        // and writes nothing back.
        w.actRecalcRisk->trigger();
        QVERIFY(waitFinished(w, spy, 2));
        QCOMPARE(scalar(w.ADOConnection(), classOf1).toInt(), stored);
        QCOMPARE(w.TableSubject.value(QStringLiteral("R_class_mr")).toInt(), 1);
        // A later edit of the subject keeps it too.
        w.TableSubject.setValue(QStringLiteral("adr_building"), QStringLiteral("7"));
        w.TableSubject.post();
        QCOMPARE(scalar(w.ADOConnection(), classOf1).toInt(), stored);
        QVERIFY(messages.isEmpty());
    }

    void anotherProgramsRunRefused()
    {
        // Another program's run holds the register's run lock: every run of
        // the window is refused, naming the holder, and nothing is written.
        test::TestHome home;
        fixture(home.db());
        BoxCloser closer;
        TForm2 w;
        QTRY_VERIFY(w.TableSubject.isOpen());  // the subjects load off the window's thread
        QStringList messages;
        w.onMessage = [&](const QString &m) { messages << m; };
        w.show();
        {
            RunLock other = RunLock::acquire(home.basePath(), QStringLiteral("Запустить расчет 806"));
            QSignalSpy spy(w.riskRuns, &app::RiskRuns::finished);
            w.actRunRisk->trigger();
            w.actRunRisk806->trigger();
            w.actRecalcRisk->trigger();
            QCOMPARE(messages.size(), 3);
            for (const QString &m : std::as_const(messages)) {
                QVERIFY2(m.startsWith(QStringLiteral("Расчет уже запущен!\n")), qPrintable(m));
                QVERIFY2(m.contains(QStringLiteral("(Запустить расчет 806)")), qPrintable(m));
                QVERIFY2(m.contains(QStringLiteral("процесс %1").arg(QCoreApplication::applicationPid())), qPrintable(m));
            }
            QVERIFY(!w.IsRunning);
            QVERIFY(!w.riskRuns->busy());
            QCOMPARE(spy.count(), 0);
            QCOMPARE(scalar(w.ADOConnection(), QStringLiteral("SELECT count(*) FROM risk_each_obj")).toInt(), 0);
        }
        // Freed, the next run goes.
        messages.clear();
        QSignalSpy spy(w.riskRuns, &app::RiskRuns::finished);
        w.actRunRisk->trigger();
        QVERIFY(waitFinished(w, spy));
        QCOMPARE(scalar(w.ADOConnection(), QStringLiteral("SELECT count(*) FROM risk_each_obj")).toInt(), 2);
        QVERIFY(messages.isEmpty());
    }

    void errorClearsIsRunning()
    {
        test::TestHome home;
        fixture(home.db());
        exec(home.db(), QStringLiteral("INSERT INTO risk_obj (id_subject, id_ved_class, R) VALUES (9, 9, 1)"));
        BoxCloser closer;
        TForm2 w;
        QTRY_VERIFY(w.TableSubject.isOpen());  // the subjects load off the window's thread
        QStringList messages;
        w.onMessage = [&](const QString &m) { messages << m; };
        w.show();
        w.riskRuns->kscale = []() -> double { throw DbError(QStringLiteral("\"x\" не является числом (коэффициент масштаба)")); };
        QSignalSpy spy(w.riskRuns, &app::RiskRuns::finished);
        w.actRunRisk->trigger();
        QVERIFY(waitFinished(w, spy));
        QCOMPARE(spy.first().first().toBool(), false);
        QCOMPARE(messages, QStringList({"\"x\" не является числом (коэффициент масштаба)"}));
        QVERIFY(!w.IsRunning);
        // What the run executed before the error stays: the emptied list.
        QCOMPARE(scalar(w.ADOConnection(), QStringLiteral("SELECT count(*) FROM risk_obj")).toInt(), 0);
        QVERIFY(w.panel(4)->text() != QStringLiteral("Расчет завершен"));
        // A next run starts normally.
        w.riskRuns->kscale = {};
        w.actRunRisk->trigger();
        QVERIFY(waitFinished(w, spy, 2));
        QCOMPARE(spy.last().first().toBool(), true);
        QCOMPARE(w.panel(4)->text(), QStringLiteral("Расчет завершен"));
    }

    void doubleClickGoesToSubjectAndObject_data()
    {
        QTest::addColumn<int>("tab");
        QTest::newRow("object risk") << int(TForm2::TabObjectRisk);
        QTest::newRow("decree 806") << int(TForm2::TabRisk806);
    }
    void doubleClickGoesToSubjectAndObject()
    {
        QFETCH(int, tab);
        test::TestHome home;
        fixture(home.db());
        BoxCloser closer;
        TForm2 w;
        QTRY_VERIFY(w.TableSubject.isOpen());  // the subjects load off the window's thread
        w.show();
        QSignalSpy spy(w.riskRuns, &app::RiskRuns::finished);
        w.actRunRisk->trigger();
        QVERIFY(waitFinished(w, spy));
        w.actRunRisk806->trigger();
        QVERIFY(waitFinished(w, spy, 2));
        QVERIFY(w.requestTab(tab));
        QTableView *grid = tab == TForm2::TabObjectRisk ? w.objectRiskGrid : w.risk806Grid;
        const MemTable &list = tab == TForm2::TabObjectRisk ? w.resultTabs->QueryRisk2 : w.resultTabs->QueryRisk806;
        const int row = gridRowOf(grid, list, QStringLiteral("id_object"), 20);
        QVERIFY(row >= 0);
        const QRect cell = grid->visualRect(grid->model()->index(row, 0));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        // The list's position in its status panel.
        QCOMPARE(w.panel(tab == TForm2::TabObjectRisk ? 3 : 1)->text(),
                 QStringLiteral("%1 из %2").arg(row + 1).arg(grid->model()->rowCount()));
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(w.PageControl1->currentIndex(), int(TForm2::TabObjects));
        QCOMPARE(w.TableSubject.value(QStringLiteral("id_subject")).toInt(), 2);
        QCOMPARE(w.objects()->Mem_objects.value(QStringLiteral("id_object")).toInt(), 20);
    }
    // Tab 4: a title filter typed into the filter row keeps the matching
    // rows; a click on the title "Риск" sorts ascending, a second click
    // descending; the status panel and the double-click follow the grid's
    // order.
    void objectRiskFilterAndSort()
    {
        test::TestHome home;
        fixture(home.db());
        objectRiskRows(home.db());
        BoxCloser closer;
        TForm2 w;
        QTRY_VERIFY(w.TableSubject.isOpen());  // the subjects load off the window's thread
        w.show();
        QVERIFY(w.requestTab(TForm2::TabObjectRisk));
        auto *grid = qobject_cast<Grid *>(w.objectRiskGrid);
        GridModel *model = grid->gridModel();
        QCOMPARE(columnTexts(grid, QStringLiteral("obj_name")), QStringList({"Столовая", "Кафе", "Склад"}));

        GridHeader *h = grid->gridHeader();
        const int risk = model->columnOfField(QStringLiteral("R"));
        grid->scrollTo(model->index(0, risk));
        auto leaf = [&] { return QPoint(h->sectionViewportPosition(risk) + 10, h->levelHeight() / 2); };
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, leaf());
        QCOMPARE(model->sortColumn(), risk);
        QCOMPARE(model->sortOrder(), Qt::AscendingOrder);
        QCOMPARE(columnTexts(grid, QStringLiteral("R")), QStringList({"0,0200000", "0,1000000", "0,5000000"}));
        // The grid stays on Столовая, now the second row.
        QCOMPARE(w.resultTabs->QueryRisk2.value(QStringLiteral("id_object")).toInt(), 10);
        QCOMPARE(grid->currentIndex().row(), 1);
        QCOMPARE(w.panel(3)->text(), QStringLiteral("2 из 3"));
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, leaf());
        QCOMPARE(model->sortOrder(), Qt::DescendingOrder);
        QCOMPARE(columnTexts(grid, QStringLiteral("obj_name")), QStringList({"Склад", "Столовая", "Кафе"}));

        // "к" on the object name: contains, case-insensitive (Склад, Кафе).
        const int name = model->columnOfField(QStringLiteral("obj_name"));
        FilterEdit *e = h->filterEdit(name);
        QVERIFY(e);
        typeText(e, QStringLiteral("к"));
        QTest::keyClick(e, Qt::Key_Return);
        QCOMPARE(columnTexts(grid, QStringLiteral("obj_name")), QStringList({"Склад", "Кафе"}));
        QCOMPARE(model->columnFilter(name).first.op, int(CfLike));
        QCOMPARE(w.panel(3)->text().section(u' ', 1), QStringLiteral("из 2"));
        // A number column: "< 0,1" keeps Кафе alone.
        FilterEdit *r = h->filterEdit(risk);
        typeText(r, QStringLiteral("< 0,1"));
        QTest::keyClick(r, Qt::Key_Return);
        QCOMPARE(columnTexts(grid, QStringLiteral("obj_name")), QStringList({"Кафе"}));
        QCOMPARE(w.panel(3)->text(), QStringLiteral("1 из 1"));

        // The double-click takes the row the grid shows (not the list's row 1).
        grid->scrollTo(model->index(0, name));
        const QRect cell = grid->visualRect(model->index(0, name));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(w.PageControl1->currentIndex(), int(TForm2::TabObjects));
        QCOMPARE(w.TableSubject.value(QStringLiteral("id_subject")).toInt(), 2);
        QCOMPARE(w.objects()->Mem_objects.value(QStringLiteral("id_object")).toInt(), 20);
    }

    // "Поиск (Ctrl+F)" of tab 4 opens the grid's dialog "Поиск", which finds
    // forward from the current row; with the list closed the button does
    // nothing.
    void findFromTheTabButton()
    {
        test::TestHome home;
        fixture(home.db());
        objectRiskRows(home.db());
        BoxCloser closer;
        TForm2 w;
        QTRY_VERIFY(w.TableSubject.isOpen());  // the subjects load off the window's thread
        w.show();
        QVERIFY(w.requestTab(TForm2::TabObjectRisk));
        QString title;
        bool found = false;
        QTimer::singleShot(0, this, [&] {
            if (auto *d = qobject_cast<FindDialog *>(QApplication::activeModalWidget())) {
                title = d->windowTitle();
                typeText(d->textEdit(), QStringLiteral("склад"));
                found = d->findNext();
                d->reject();
            }
        });
        w.riskObjFind->trigger();
        QCOMPARE(title, QStringLiteral("Поиск"));
        QVERIFY(found);
        QCOMPARE(w.resultTabs->QueryRisk2.value(QStringLiteral("id_object")).toInt(), 11);
        QCOMPARE(w.panel(3)->text(), QStringLiteral("3 из 3"));

        w.resultTabs->QueryRisk2.close();
        title.clear();
        QTimer::singleShot(0, this, [&] {
            if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                title = d->windowTitle();
                d->reject();
            }
        });
        w.riskObjFind->trigger();
        QTest::qWait(20);
        QCOMPARE(title, QString());
    }

    // The layout of the tab 3 and tab 4 grids (a moved column, a width, a
    // hidden column, the row height) comes back at the next start.
    void layoutRestoredAcrossStarts_data()
    {
        QTest::addColumn<QString>("grid");
        QTest::addColumn<QString>("moved");
        QTest::addColumn<QString>("resized");
        QTest::addColumn<QString>("hidden");
        QTest::newRow("object risk") << "objectRiskGrid" << "R" << "INN" << "ogrn";
        QTest::newRow("activity types") << "vdRiskGrid" << "inn" << "name" << "id_type";
    }
    void layoutRestoredAcrossStarts()
    {
        QFETCH(QString, grid);
        QFETCH(QString, moved);
        QFETCH(QString, resized);
        QFETCH(QString, hidden);
        test::TestHome home;
        fixture(home.db());
        objectRiskRows(home.db());
        BoxCloser closer;
        {
            TForm2 w;
            QTRY_VERIFY(w.TableSubject.isOpen());  // the subjects load off the window's thread
            w.show();
            auto *g = w.findChild<Grid *>(grid);
            QVERIFY(g);
            GridModel *m = g->gridModel();
            QHeaderView *header = g->horizontalHeader();
            header->moveSection(header->visualIndex(m->columnOfField(moved)), 0);
            g->setColumnWidth(m->columnOfField(resized), 222);
            g->setColumnVisible(m->columnOfField(hidden), false);
            g->setRowHeight(31);
            w.close();
        }
        TForm2 w;
        QTRY_VERIFY(w.TableSubject.isOpen());  // the subjects load off the window's thread
        w.show();
        auto *g = w.findChild<Grid *>(grid);
        GridModel *m = g->gridModel();
        QCOMPARE(g->horizontalHeader()->visualIndex(m->columnOfField(moved)), 0);
        QCOMPARE(g->columnWidth(m->columnOfField(resized)), 222);
        QVERIFY(g->isColumnHidden(m->columnOfField(hidden)));
        QCOMPARE(g->rowHeight(), 31);
        QVERIFY(!g->isColumnHidden(m->columnOfField(resized)));
        if (grid == u"objectRiskGrid")
            QVERIFY(g->isColumnHidden(m->columnOfField(QStringLiteral("code_ter"))));
        QCOMPARE(g->visibleCaptions().first().section(u'|', -1), m->column(m->columnOfField(moved)).leafCaption());
    }
};

QTEST_MAIN(TestRiskWindow)
#include "test_risk_window.moc"
