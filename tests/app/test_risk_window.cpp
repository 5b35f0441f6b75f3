// The risk runs of the main window through its menus and grids: a run from
// the menu fills the object-risk tab and ends with "Расчет завершен"; a
// second run while one runs is refused and changes nothing; an error clears
// IsRunning; a double-click on a result row lands on the row's subject and
// object.
#include "app/MainUnit.h"
#include "app/ResultTabs.h"
#include "app/RiskRuns.h"
#include "data/Db.h"
#include "tests/support/TestHome.h"

#include <QApplication>
#include <QMessageBox>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace kt;

namespace {

// Two subjects: subject 1 with objects 10 (R 0.1) and 11 (no violations),
// subject 2 with object 20 (R 0.02) and a pseudo-object; borders 0.05 and
// 0.0001.
void fixture(const QSqlDatabase &db)
{
    for (const char *t : {"Scale", "dict_ved_class", "dict_vd_pop", "dict_work", "dict_article_of_law", "Health_demage", "Frequencies"})
        exec(db, QStringLiteral("DELETE FROM ") + QString::fromLatin1(t));
    exec(db, QStringLiteral("INSERT INTO Scale VALUES ('1', 0.05), ('2', 0.0001)"));
    exec(db, QStringLiteral("INSERT INTO dict_ved_class (id_ved_class, parent, name, id_type_law, P, U) VALUES (100, 0, 'Общепит', 1, 2, 3)"));
    exec(db, QStringLiteral("INSERT INTO dict_vd_pop VALUES (100, 2, 2, 2, 2, 2, 2, 2)"));
    exec(db, QStringLiteral("INSERT INTO dict_article_of_law (id_article_of_law, parent, short_name, id_type_law, cust_food, cust_product,"
                            " cust_service, work, pop_water, pop_soil, pop_air) VALUES (500, 0, 'ст. 11', 1, 0, 0, 0, 1, 0, 0, 0)"));
    exec(db, QStringLiteral("INSERT INTO Health_demage VALUES (500, 100, 1, 100, 1)"));
    exec(db, QStringLiteral("INSERT INTO Frequencies VALUES (500, 100, 1)"));
    exec(db, QStringLiteral("INSERT INTO data_subject (id_subject, name, INN, OGRN, R_class_mr, soc, R_class_806) VALUES"
                            " (1, 'Альфа', '7701', '1027', 0, 0, 0), (2, 'Бета', '7702', '1028', 0, 0, 0)"));
    exec(db, QStringLiteral("INSERT INTO data_object (id_object, id_subject, name, OKATO, code_ter, vd, soc) VALUES"
                            " (10, 1, 'Столовая', 0, 0, 0, 0), (11, 1, 'Склад', 0, 0, 0, 0), (20, 2, 'Кафе', 0, 0, 0, 0),"
                            " (21, 2, 'Вид', 0, 0, 1, 0)"));
    exec(db, QStringLiteral("INSERT INTO dict_join VALUES (100, 10, 1, 1), (100, 11, 1, 2), (100, 20, 1, 3), (100, 21, 1, 4)"));
    exec(db, QStringLiteral("INSERT INTO data_statistic_voilations VALUES (10, 500, 100, 1, 3, 0, 1), (20, 500, 100, 1, 1, 0, 3)"));
    exec(db, QStringLiteral("INSERT INTO Data_Object_population VALUES (10, 1000, 5, 5, 5, 5, 5, 5, 0), (20, 200, 1, 1, 1, 1, 1, 1, 0)"));
    exec(db, QStringLiteral("INSERT INTO data_last_inspection VALUES (10, '2023-05-04', 3, 0)"));
}

// Accepts every message box that opens while the test waits.
class BoxCloser {
public:
    BoxCloser()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                box->accept();
        });
        m_timer.start();
    }

private:
    QTimer m_timer;
};

bool waitFinished(TForm2 &w, QSignalSpy &spy, int count = 1)
{
    return QTest::qWaitFor([&] { return spy.count() >= count && !w.riskRuns->busy(); }, 20000);
}

int gridRowOf(QTableView *grid, const QString &field, const QVariant &value)
{
    auto *model = static_cast<app::ResultModel *>(grid->model());
    const int f = model->table()->fieldIndex(field);
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->table()->valueAt(r, f) == value)
            return r;
    return -1;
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
        QStringList messages;
        w.onMessage = [&](const QString &m) { messages << m; };
        w.show();
        QCOMPARE(w.objectRiskGrid->model()->rowCount(), 0);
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
        auto *model = static_cast<app::ResultModel *>(w.objectRiskGrid->model());
        QCOMPARE(model->rowCount(), 2);
        const int risk = model->columnOf(QStringLiteral("R"));
        QCOMPARE(model->headerData(risk, Qt::Horizontal, Qt::DisplayRole).toString().section(u'|', -1), QStringLiteral("Риск"));
        QCOMPARE(model->data(model->index(0, risk), Qt::DisplayRole).toString(), QStringLiteral("0,1000000"));
        QCOMPARE(model->data(model->index(1, risk), Qt::DisplayRole).toString(), QStringLiteral("0,0200000"));
        QCOMPARE(model->data(model->index(0, model->columnOf(QStringLiteral("obj_name"))), Qt::DisplayRole).toString(),
                 QStringLiteral("Столовая"));
        QCOMPARE(model->data(model->index(0, model->columnOf(QStringLiteral("id_type_law"))), Qt::DisplayRole).toString(),
                 QStringLiteral("СЭБ"));
        QCOMPARE(model->data(model->index(0, model->columnOf(QStringLiteral("date_last_inspection"))), Qt::DisplayRole).toString(),
                 QStringLiteral("04.05.2023"));
        QVERIFY(w.objectRiskGrid->isColumnHidden(model->columnOf(QStringLiteral("code_ter"))));
        // Tab 3 (maximum-risk variant): each subject's most dangerous type.
        QCOMPARE(w.vdRiskGrid->model()->rowCount(), 2);
        QVERIFY(!w.tab3RiskAll->isEnabled() && !w.tab3MaxRisk->isEnabled());

        // The subjects list was re-read and stays on the user's row.
        QCOMPARE(w.TableSubject.value(QStringLiteral("id_subject")).toInt(), 2);
        QCOMPARE(w.TableSubject.value(QStringLiteral("R_class_mr")).toInt(), 2);
        QVERIFY(w.TableSubject.locate({QStringLiteral("id_subject")}, {1}));
        QCOMPARE(w.TableSubject.value(QStringLiteral("R_class_mr")).toInt(), 1);

        // "Запустить расчет 806" fills tab 5 with its format.
        w.actRunRisk806->trigger();
        QVERIFY(waitFinished(w, spy, 2));
        QCOMPARE(w.panel(4)->text(), QStringLiteral("Расчет завершен"));
        auto *m806 = static_cast<app::ResultModel *>(w.risk806Grid->model());
        QCOMPARE(m806->rowCount(), 3);  // objects 10, 11, 20: M x P x U x 1e-6
        const int r10 = gridRowOf(w.risk806Grid, QStringLiteral("id_object"), 10);
        QVERIFY(r10 >= 0);
        QCOMPARE(m806->data(m806->index(r10, m806->columnOf(QStringLiteral("R"))), Qt::DisplayRole).toString(),
                 QStringLiteral("0,006180000"));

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

    void errorClearsIsRunning()
    {
        test::TestHome home;
        fixture(home.db());
        exec(home.db(), QStringLiteral("INSERT INTO risk_obj (id_subject, id_ved_class, R) VALUES (9, 9, 1)"));
        BoxCloser closer;
        TForm2 w;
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
        w.show();
        QSignalSpy spy(w.riskRuns, &app::RiskRuns::finished);
        w.actRunRisk->trigger();
        QVERIFY(waitFinished(w, spy));
        w.actRunRisk806->trigger();
        QVERIFY(waitFinished(w, spy, 2));
        QVERIFY(w.requestTab(tab));
        QTableView *grid = tab == TForm2::TabObjectRisk ? w.objectRiskGrid : w.risk806Grid;
        const int row = gridRowOf(grid, QStringLiteral("id_object"), 20);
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
};

QTEST_MAIN(TestRiskWindow)
#include "test_risk_window.moc"
