// The activity-type risk, ranks and planning in the main window: a click on
// "Расчет риска" runs the calculation and shows the hidden tab 2, whose
// double-click leads to the activity-type page and its distribution window;
// tab 3's two views; "Расчет рангов" holds IsRunning; the planning page
// with the capacity window, the planning grid and its status texts. Each
// window is grabbed into KT_SHOTS (when set) to be looked at.
#include "app/MainUnit.h"
#include "app/PlanningPage.h"
#include "app/ResultTabs.h"
#include "app/RiskRuns.h"
#include "app/VdTabs.h"
#include "data/Db.h"
#include "dictionaries/dict_ved_class.h"
#include "grid/Grid.h"
#include "register/Dst_Src.h"
#include "register/ObjectsPage.h"
#include "risk/ui/PowUnit.h"
#include "tests/support/TestHome.h"
#include "tests/app/RiskWindowTest.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <QSemaphore>
#include <QtTest>

using namespace kt;

namespace {
using kt::test::BoxCloser;
using kt::test::gridModel;
using kt::test::waitFinished;

// Subject 1: objects 10 (violations) and 11; subject 2: object 20 and the
// pseudo-object 21 with a link of type 100 (population, a violation, an
// inspection), R = 0.000001 * 50 * 100 = 0.005, class 3 by the limits.
void fixture(const QSqlDatabase &db)
{
    for (const char *t : {"Scale", "dict_ved_class", "dict_vd_pop", "dict_work", "dict_article_of_law", "Health_demage", "Frequencies"})
        exec(db, QStringLiteral("DELETE FROM ") + QString::fromLatin1(t));
    exec(db, QStringLiteral("INSERT INTO Scale VALUES ('1', 0.05), ('2', 0.0001)"));
    exec(db, QStringLiteral("INSERT INTO dict_ved_class (id_ved_class, parent, name, id_type_law, work, cust, pop, child, zpp, epid, norm, P, U)"
                            " VALUES (100, 0, 'Общепит', 1, 2, 1, 0, 0, 0, 0, 8, 2, 3), (101, 0, 'Торговля', 1, 0, 2, 0, 0, 0, 0, 6, 1, 1)"));
    exec(db, QStringLiteral("INSERT INTO dict_vd_pop VALUES (100, 2, 2, 2, 2, 2, 2, 2), (101, 2, 2, 2, 2, 2, 2, 2)"));
    exec(db, QStringLiteral("INSERT INTO dict_article_of_law (id_article_of_law, parent, short_name, id_type_law, cust_food, cust_product,"
                            " cust_service, work, pop_water, pop_soil, pop_air, cust, pop) VALUES (500, 0, 'ст. 11', 1, 0, 0, 0, 1, 0, 0, 0, 0, 0)"));
    exec(db, QStringLiteral("INSERT INTO Health_demage VALUES (500, 100, 1, 100, 1), (500, 101, 1, 10, 1)"));
    exec(db, QStringLiteral("INSERT INTO Frequencies VALUES (500, 100, 1), (500, 101, 1)"));
    exec(db, QStringLiteral("INSERT INTO data_subject (id_subject, name, INN, OGRN, id_type, R_class_mr, soc, R_class_806) VALUES"
                            " (1, 'ООО \"Альфа\"', '7701000001', '1027700000001', 'ООО,', 2, 1, 0),"
                            " (2, 'ИП Бетов Борис', '770200000002', '304770000000002', 'ИП,', 0, 1, 0)"));
    exec(db, QStringLiteral("INSERT INTO data_object (id_object, id_subject, name, OKATO, code_ter, vd, soc) VALUES"
                            " (10, 1, 'Столовая', 0, 0, 0, 0), (11, 1, 'Магазин', 0, 0, 0, 0), (20, 2, 'Кафе', 0, 0, 0, 0),"
                            " (21, 2, 'Виды деятельности', 0, 0, 1, 0)"));
    exec(db, QStringLiteral("INSERT INTO dict_join VALUES (100, 10, 1, 1), (101, 11, 1, 2), (100, 20, 1, 3), (100, 21, 1, 4)"));
    exec(db, QStringLiteral("INSERT INTO data_statistic_voilations VALUES (10, 500, 100, 1, 3, 0, 1), (11, 500, 101, 1, 1, 0, 2),"
                            " (20, 500, 100, 1, 1, 0, 3), (21, 500, 100, 1, 2, 0, 4)"));
    exec(db, QStringLiteral("INSERT INTO Data_Object_population VALUES (10, 1000, 5, 5, 5, 5, 5, 5, 0), (11, 500, 1, 1, 1, 1, 1, 1, 0),"
                            " (20, 200, 1, 1, 1, 1, 1, 1, 0), (21, 50, 0, 0, 0, 0, 0, 0, 4)"));
    exec(db, QStringLiteral("INSERT INTO data_last_inspection VALUES (10, '2023-05-04', 3, 0), (21, '2024-02-01', 2, 4)"));
    exec(db, QStringLiteral("INSERT INTO data_inpection_statistics VALUES (21, 10, 1, 4)"));
}

QStringList columnTexts(QTableView *view, const QString &field)
{
    GridModel *model = gridModel(view);
    const int c = model->columnOfField(field);
    QStringList out;
    for (int r = 0; r < model->rowCount(); ++r)
        out << model->cellText(r, c);
    return out;
}

// Saves a picture of a window into KT_SHOTS, when set.
void shot(QWidget *w, const QString &name)
{
    const QString dir = qEnvironmentVariable("KT_SHOTS");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    QVERIFY(w->grab().save(QDir(dir).filePath(name + QStringLiteral(".png"))));
}

// Runs `act` on the next modal window once it is shown.
void onModal(std::function<void(QWidget *)> act)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (QWidget *m = QApplication::activeModalWidget()) {
            if (qobject_cast<QMessageBox *>(m))
                return;
            timer->stop();
            timer->deleteLater();
            act(m);
        }
    });
    timer->start();
}

} // namespace

class TestRiskVdWindow : public QObject {
    Q_OBJECT
private slots:
    void activityTypeRun_data();
    void activityTypeRun();
    void tab3Views();
    void ranksFromMenu();
    void planningFromItsPage();
};

void TestRiskVdWindow::activityTypeRun_data()
{
    QTest::addColumn<bool>("pseudo");
    QTest::newRow("pseudo-objects") << true;
    QTest::newRow("no pseudo-objects: classes cleared, page 2 shown") << false;
}

void TestRiskVdWindow::activityTypeRun()
{
    QFETCH(bool, pseudo);
    test::TestHome home;
    fixture(home.db());
    if (!pseudo)
        exec(home.db(), QStringLiteral("UPDATE data_object SET vd = 0"));
    BoxCloser closer;
    TForm2 w;
    QTRY_VERIFY(w.TableSubject.isOpen());  // the subjects load off the window's thread
    QStringList messages;
    w.onMessage = [&](const QString &m) { messages << m; };
    w.show();
    QToolButton *button = nullptr;
    for (QToolButton *b : w.findChildren<QToolButton *>())
        if (b->defaultAction() == w.actRisk)
            button = b;
    QVERIFY(button);
    QSignalSpy spy(w.riskRuns, &app::RiskRuns::finished);
    // A click on the button itself runs the calculation (its arrow opens the menu).
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    QVERIFY(!w.IsRunning);  // the activity-type run does not hold it
    QVERIFY(waitFinished(w, spy));
    QCOMPARE(spy.first().first().toBool(), true);
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(u'\n')));
    QCOMPARE(w.PageControl1->currentIndex(), int(TForm2::TabVdHidden));
    // The subjects list was refreshed: subject 1 (no pseudo-objects) cleared.
    QVERIFY(w.TableSubject.locate({QStringLiteral("id_subject")}, {1}));
    QCOMPARE(w.TableSubject.value(QStringLiteral("R_class_mr")).toInt(), 0);
    QCOMPARE(w.TableSubject.value(QStringLiteral("soc")).toBool(), false);
    QVERIFY(w.TableSubject.locate({QStringLiteral("id_subject")}, {2}));
    QCOMPARE(w.TableSubject.value(QStringLiteral("R_class_mr")).toInt(), pseudo ? 3 : 0);
    QCOMPARE(w.TableSubject.value(QStringLiteral("soc")).toBool(), false);
    if (!pseudo) {
        QCOMPARE(w.vdTabs->QueryRisk1.recordCount(), 0);
        QCOMPARE(scalar(home.db(), QStringLiteral("SELECT count(*) FROM risk_vd")).toInt(), 0);
        return;
    }
    QCOMPARE(w.panel(4)->text(), QStringLiteral("Расчет риска: 100%"));  // no closing text
    // The hidden item "Пересчитать риск(по видам деятельности)" on subject 2
    // once its link has lost its population row: no row, class 0, and the
    // subject's record shows it at once.
    exec(home.db(), QStringLiteral("DELETE FROM Data_Object_population WHERE id_vd = 4"));
    w.actRecalcVd->trigger();
    QVERIFY(waitFinished(w, spy, 2));
    QVERIFY(w.TableSubject.locate({QStringLiteral("id_subject")}, {2}));
    QCOMPARE(w.TableSubject.value(QStringLiteral("R_class_mr")).toInt(), 0);
    QCOMPARE(scalar(home.db(), QStringLiteral("SELECT count(*) FROM risk_vd")).toInt(), 0);
    w.tab2Refresh->trigger();
    QCOMPARE(w.vdHiddenGrid->model()->rowCount(), 0);
    exec(home.db(), QStringLiteral("INSERT INTO Data_Object_population VALUES (21, 50, 0, 0, 0, 0, 0, 0, 4)"));
    w.actRecalcVd->trigger();
    QVERIFY(waitFinished(w, spy, 3));
    QCOMPARE(w.TableSubject.value(QStringLiteral("R_class_mr")).toInt(), 3);
    w.tab2Refresh->trigger();
    QCOMPARE(w.PageControl1->currentIndex(), int(TForm2::TabVdHidden));
    // Tab 2: the row of the pseudo-object with its link's data.
    QTableView *grid = w.vdHiddenGrid;
    QCOMPARE(grid->model()->rowCount(), 1);
    QCOMPARE(columnTexts(grid, QStringLiteral("vd_name")), QStringList{QStringLiteral("Общепит")});
    QCOMPARE(columnTexts(grid, QStringLiteral("R")), QStringList{QStringLiteral("0,0050000")});
    QCOMPARE(columnTexts(grid, QStringLiteral("R_class")), QStringList{QStringLiteral("3")});
    QCOMPARE(columnTexts(grid, QStringLiteral("number_of_inspections")), QStringList{QStringLiteral("2")});
    QCOMPARE(columnTexts(grid, QStringLiteral("date_last_inspection")), QStringList{QStringLiteral("01.02.2024")});
    QCOMPARE(gridModel(grid)->column(gridModel(grid)->columnOfField(QStringLiteral("rang"))).leafCaption(),
             QStringLiteral("Раннг внутри класса"));
    QVERIFY(w.tab2Refresh->isEnabled() && w.tab2Find->isEnabled() && w.tab2Excel->isEnabled());
    shot(&w, QStringLiteral("tab2"));

    // Its double-click: tab 1 on subject 2 in activity-type mode, whose
    // "Oбъекты" opens the distribution window.
    QVERIFY(w.PageControl1->isTabVisible(TForm2::TabVdHidden));  // shown while its page is
    const QRect cell = grid->visualRect(grid->model()->index(0, 1));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(w.PageControl1->currentIndex(), int(TForm2::TabObjects));
    QCOMPARE(w.TableSubject.value(QStringLiteral("id_subject")).toInt(), 2);
    QCOMPARE(w.objectsTab()->PageControlLeft->currentIndex(), 0);
    QVERIFY(!w.PageControl1->isTabVisible(TForm2::TabVdHidden));
    auto *page = qobject_cast<reg::ActivityTypePage *>(w.objectsTab()->PageControlLeft->widget(0));
    QVERIFY(page);
    bool distribution = false;
    onModal([&](QWidget *m) {
        distribution = qobject_cast<TForm12 *>(m) != nullptr;
        shot(m, QStringLiteral("distribution"));
        m->close();
    });
    page->objectsAction()->trigger();
    QTRY_VERIFY(distribution);
}

void TestRiskVdWindow::tab3Views()
{
    test::TestHome home;
    fixture(home.db());
    // Subject 1's two types share its largest R; subject 2 has one type.
    exec(home.db(), QStringLiteral("INSERT INTO risk_obj (id_subject, id_ved_class, R, R_class, L, S, Rang) VALUES"
                                   " (1, 100, 0.5, 1, 0, 0, 0), (1, 101, 0.5, 1, 0, 0, 0), (2, 100, 0.02, 2, 0, 0, 0)"));
    exec(home.db(), QStringLiteral("INSERT INTO dict_join VALUES (101, 20, 1, 5)"));
    exec(home.db(), QStringLiteral("INSERT INTO risk_obj (id_subject, id_ved_class, R, R_class, L, S, Rang) VALUES (2, 101, 0.001, 2, 0, 0, 0)"));
    BoxCloser closer;
    TForm2 w;
    QTRY_VERIFY(w.TableSubject.isOpen());  // the subjects load off the window's thread
    w.show();
    QVERIFY(w.requestTab(TForm2::TabVdRisk));
    w.tab3MaxRisk->trigger();
    QTRY_VERIFY(w.resultTabs->QueryRisk.isOpen());  // read off the window's thread
    QTableView *grid = w.vdRiskGrid;
    QCOMPARE(columnTexts(grid, QStringLiteral("name")),
             QStringList({QStringLiteral("ООО \"Альфа\""), QStringLiteral("ООО \"Альфа\""), QStringLiteral("ИП Бетов Борис")}));
    QCOMPARE(columnTexts(grid, QStringLiteral("vd_name")), QStringList({"Общепит", "Торговля", "Общепит"}));
    QCOMPARE(columnTexts(grid, QStringLiteral("R1")).first(), QStringLiteral("0,5"));
    // "Риск 806": P * U * (summed population) * 0.000001: 2 * 3 * (1000 + 6 * 5) for Общепит of subject 1.
    const MemTable &list = w.resultTabs->QueryRisk;
    QCOMPARE(list.valueAt(gridModel(grid)->sourceRow(0), list.fieldIndex(QStringLiteral("R2"))).toDouble(), 2.0 * 3.0 * 1030 * 0.000001);
    QCOMPARE(columnTexts(grid, QStringLiteral("id_type_law")).first(), QStringLiteral("СЭБ"));
    shot(&w, QStringLiteral("tab3-max"));
    w.tab3RiskAll->trigger();
    QTRY_VERIFY(w.resultTabs->QueryRisk.isOpen());
    QCOMPARE(columnTexts(grid, QStringLiteral("vd_name")), QStringList({"Общепит", "Торговля", "Общепит", "Торговля"}));
    QCOMPARE(columnTexts(grid, QStringLiteral("P_customers_service")), QStringList({"5", "1", "1", "1"}));
    shot(&w, QStringLiteral("tab3-all"));
}

void TestRiskVdWindow::ranksFromMenu()
{
    test::TestHome home;
    fixture(home.db());
    exec(home.db(), QStringLiteral("INSERT INTO risk_obj (id_subject, id_ved_class, R, R_class, L, S, Rang) VALUES"
                                   " (1, 100, 0.5, 1, 0, 0, 0), (2, 100, 0.5, 1, 0, 0, 0), (3, 100, 0.2, 1, 0, 0, 0)"));
    BoxCloser closer;
    TForm2 w;
    QTRY_VERIFY(w.TableSubject.isOpen());  // the subjects load off the window's thread
    QStringList messages;
    w.onMessage = [&](const QString &m) { messages << m; };
    w.show();
    QSemaphore started, release;
    w.riskRuns->workerHook = [&] {
        started.release();
        release.acquire();
    };
    QSignalSpy spy(w.riskRuns, &app::RiskRuns::finished);
    w.actRanks->trigger();
    QVERIFY(w.IsRunning);
    QVERIFY(started.tryAcquire(1, 5000));
    // While it runs: a second one is refused, tabs do not change.
    w.actRanks->trigger();
    QVERIFY(!w.requestTab(TForm2::TabVdRisk));
    release.release();
    QVERIFY(waitFinished(w, spy));
    QCOMPARE(messages, QStringList({QStringLiteral("Расчет уже запущен"), QStringLiteral("Расчет запущен!")}));
    QVERIFY(!w.IsRunning);
    QCOMPARE(w.panel(4)->text(), QStringLiteral("Расчет рангов: 100%"));
    QCOMPARE(scalar(home.db(), QStringLiteral("SELECT group_concat(Rang) FROM risk_obj")).toString(), QStringLiteral("3,3,4"));
}

void TestRiskVdWindow::planningFromItsPage()
{
    test::TestHome home;
    fixture(home.db());
    exec(home.db(), QStringLiteral("DELETE FROM Power"));
    exec(home.db(), QStringLiteral("INSERT INTO Power VALUES (12000, 18000, 9000, 10000, 6000, 15000)"));
    BoxCloser closer;
    TForm2 w;
    QTRY_VERIFY(w.TableSubject.isOpen());  // the subjects load off the window's thread
    new TForm3(w.ADOConnection(), &w);  // the classification, as made at start
    QStringList messages;
    w.onMessage = [&](const QString &m) { messages << m; };
    w.show();
    QSignalSpy spy(w.riskRuns, &app::RiskRuns::finished);
    w.actRunRisk->trigger();
    QVERIFY(waitFinished(w, spy));
    const int Y = QDate::currentDate().year();

    // The planning page is reached by its tab.
    QVERIFY(w.requestTab(TForm2::TabObjectRisk));
    QVERIFY(w.PageControlRisk->isTabEnabled(1));
    w.PageControlRisk->setCurrentIndex(1);
    QTRY_VERIFY(w.planningPage->PlanQuery.isOpen());  // read in another thread

    // "Отмена": nothing planned, the edit of the capacity saved.
    onModal([&](QWidget *m) {
        auto *f = qobject_cast<TForm18 *>(m);
        QVERIFY(f);
        f->field(5)->setValue(14500.5);
        f->cancelButton()->click();
    });
    w.planRun->trigger();
    QCOMPARE(scalar(home.db(), QStringLiteral("SELECT count(*) FROM risk_each_obj WHERE plan <> 0")).toInt(), 0);
    QCOMPARE(scalar(home.db(), QStringLiteral("SELECT epid FROM Power")).toDouble(), 14500.5);

    // The window: the six captions right-aligned, one decimal, "Нормативы"
    // opens the classification with its norms; then "OK" plans.
    bool checked = false, norms = false;
    onModal([&](QWidget *m) {
        auto *f = qobject_cast<TForm18 *>(m);
        QVERIFY(f);
        QCOMPARE(f->windowTitle(), QStringLiteral("Мощность службы (часов в год)"));
        // The captions as they must read (written out, not taken from the
        // table the window is built from).
        const QStringList expected = {QStringLiteral("Гигиена труда (радиационная гигиена) (Работники)"),
                                      QStringLiteral("Гигиена питания, (потребители продукции)"),
                                      QStringLiteral("Коммунальная гигиена (население)"),
                                      QStringLiteral("Гигиена детей и подростков"),
                                      QStringLiteral("Защита прав потребителей"),
                                      QStringLiteral("Эпидемиология")};
        QCOMPARE(int(expected.size()), TForm18::kDirections);
        for (int i = 0; i < TForm18::kDirections; ++i) {
            QCOMPARE(f->label(i)->text(), expected.at(i));
            QVERIFY(f->label(i)->alignment() & Qt::AlignRight);
            QCOMPARE(f->field(i)->decimals(), 1);
        }
        QCOMPARE(f->field(5)->value(), 14500.5);
        QCOMPARE(f->field(0)->text(), QLocale(QLocale::Russian, QLocale::Russia).toString(12000.0, 'f', 1));
        f->field(0)->setValue(10);  // work: the norm 8 fits once
        shot(f, QStringLiteral("capacity"));
        onModal([&norms, f](QWidget *d) {
            auto *dict = qobject_cast<TForm3 *>(d);
            norms = dict && dict->mode() == TForm3::Mode::Norms && dict->normVisible();
            d->close();
            QTimer::singleShot(0, f, [f] { f->okButton()->click(); });
        });
        checked = true;
        f->normsButton()->click();
    });
    w.planRun->trigger();
    QVERIFY(checked);
    QVERIFY(norms);
    QVERIFY(waitFinished(w, spy, 2));
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(u'\n')));
    // Every row planned for next year; the one charged first leaves 2 hours
    // of work, the next is short (0); Power keeps the capacities.
    QCOMPARE(scalar(home.db(), QStringLiteral("SELECT count(*) FROM risk_each_obj WHERE plan = ?"), {Y + 1}).toInt(), 3);
    QCOMPARE(scalar(home.db(), QStringLiteral("SELECT work FROM Power")).toDouble(), 10.0);
    QTRY_VERIFY(!w.planningPage->loading() && w.planningPage->PlanQuery.isOpen());
    QTableView *grid = w.planGrid;
    QCOMPARE(grid->model()->rowCount(), 2);
    QCOMPARE(columnTexts(grid, QStringLiteral("inn")), QStringList({"7701000001", "770200000002"}));
    QCOMPARE(columnTexts(grid, QStringLiteral("work_h")), QStringList({"2,0", "0,0"}));
    QCOMPARE(gridModel(grid)->column(gridModel(grid)->columnOfField(QStringLiteral("work_h"))).caption,
             QStringLiteral("Гигиена труда (радиационная гигиена) (Работники)"));
    // Scrolling it: panel 1 its position, panels 2 and 3 emptied.
    grid->setCurrentIndex(grid->model()->index(1, 0));
    QCOMPARE(w.panel(1)->text(), QStringLiteral("2 из 2"));
    QCOMPARE(w.panel(2)->text(), QString());
    QCOMPARE(w.panel(3)->text(), QString());
    shot(&w, QStringLiteral("planning"));
    // The object-risk list shows the years, in falling R (re-read after the
    // run, off the window's thread).
    QTRY_COMPARE(columnTexts(w.objectRiskGrid, QStringLiteral("plan")), QStringList(3, QString::number(Y + 1)));
}

QTEST_MAIN(TestRiskVdWindow)
#include "test_riskvd_window.moc"
