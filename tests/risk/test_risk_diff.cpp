// The production and the reference form of the risk runs, on synthetic
// registers full of awkward data, write the same rows and subject columns
// (also risk_vd, the ranks, the planned years and the hours left) and send
// the same progress texts.
#include "bench/risk/QuirkyRegister.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "risk/RiskEngine.h"
#include "risk/RiskVd.h"
#include "tests/risk/RiskTestUtil.h"
#include "tests/support/TestHome.h"

#include "generator/Generator.h"

#include <QDir>
#include <QtTest>

using namespace kt;
using namespace kt::risk;

// Two copies of one register go through the same sequence of runs, one with each implementation,
// and are compared after every stage. The stages build on each other's rows, so moving one changes
// the data that the later ones work on.
class TestRiskDiff : public QObject {
    Q_OBJECT
private slots:
    void agree_data();
    void agree();
};

void TestRiskDiff::agree_data()
{
    QTest::addColumn<quint64>("seed");
    QTest::addColumn<bool>("highSignificance");
    QTest::addColumn<bool>("generated");  // the register generator over the delivered dictionaries
    // The option for high significance is off in one row only. Three rows use the awkward fixture
    // data, and the last one the generator.
    QTest::newRow("seed 1") << quint64(1) << true << false;
    QTest::newRow("seed 2, option off") << quint64(2) << false << false;
    QTest::newRow("seed 3") << quint64(3) << true << false;
    QTest::newRow("generated register") << quint64(11) << true << true;
}

void TestRiskDiff::agree()
{
    QFETCH(quint64, seed);
    QFETCH(bool, highSignificance);
    QFETCH(bool, generated);
    test::TestHome home;
    QSqlDatabase prod = home.db(QStringLiteral("prod"));
    if (generated) {
        gen::Options g;
        g.subjects = 120;
        g.seed = seed;
        // The size checks guard against a nearly empty register, on which both forms would agree
        // without proving much.
        QVERIFY(gen::generate(prod, g).objects > 250);
    } else {
        QVERIFY(fixture::fill(prod, 250, seed).objects > 600);
    }
    const QString copy = QDir(home.dir()).filePath(QStringLiteral("DB/Copy.db"));
    // The copy is taken after filling and before any run, so both forms start from identical rows.
    // SQLite refuses VACUUM inside an open transaction and wants the target file to be new or
    // empty.
    exec(prod, QStringLiteral("VACUUM INTO ?"), {copy});
    QSqlDatabase ref = openRegister(copy, QStringLiteral("ref"));

    QStringList prodTexts, refTexts;
    Options po, ro;
    // Both option sets must stay equal except for the implementation. po names none and so runs
    // with the default one.
    po.highSignificance = ro.highSignificance = highSignificance;
    ro.implementation = Implementation::Reference;
    // The two lists are never cleared, so each comparison covers all progress texts since the
    // first stage and not just those of the latest one.
    po.status = [&](const QString &t) { prodTexts << t; };
    ro.status = [&](const QString &t) { refTexts << t; };

    // Runs each result query on both databases. compareRows returns a description of the
    // difference, empty when the rows agree, and the failure message adds the stage and the query.
    auto compare = [&](const char *stage) {
        for (const QString &sql : test::resultQueries()) {
            const QString diff = test::compareRows(test::rows(prod, sql), test::rows(ref, sql));
            if (!diff.isEmpty())
                QFAIL(qPrintable(QStringLiteral("%1: %2: %3").arg(QString::fromLatin1(stage), sql, diff)));
        }
        QCOMPARE(prodTexts, refTexts);
    };

    QCOMPARE(int(subjectRiskAll(prod, po).status), int(Status::Completed));
    QCOMPARE(int(subjectRiskAll(ref, ro).status), int(Status::Completed));
    compare("Запустить расчет");
    // The data give every kind of result, so the comparison means something.
    const int minClasses = generated ? 2 : 3;
    // The awkward registers must show at least three different classes, the generated one at least
    // two.
    QVERIFY(scalar(prod, QStringLiteral("SELECT count(DISTINCT R_class) FROM risk_each_obj")).toInt() >= minClasses);
    QVERIFY(scalar(prod, QStringLiteral("SELECT count(DISTINCT R_class) FROM risk_obj")).toInt() >= minClasses);
    // With the option on, at least one subject must have soc set. With it off the bound is -1,
    // which any count exceeds, so nothing is demanded.
    if (!generated)
        QVERIFY(scalar(prod, QStringLiteral("SELECT count(*) FROM data_subject WHERE soc = 1")).toInt() > (highSignificance ? 0 : -1));
    QVERIFY(scalar(prod, QStringLiteral("SELECT count(*) FROM risk_each_obj")).toInt() > 250);

    QCOMPARE(int(risk806All(prod, po).status), int(Status::Completed));
    QCOMPARE(int(risk806All(ref, ro).status), int(Status::Completed));
    compare("Запустить расчет 806");
    if (!generated)
        QVERIFY(scalar(prod, QStringLiteral("SELECT count(*) FROM risk_806 WHERE M IS NULL")).toInt() > 0);
    QVERIFY(scalar(prod, QStringLiteral("SELECT count(DISTINCT R_class) FROM risk_806")).toInt() >= minClasses);

    // Single-subject runs on subjects with pseudo-objects, without objects and ordinary ones.
    const QList<QVariantList> picks = test::rows(prod, QStringLiteral(
        "SELECT min(id_subject) FROM data_object WHERE vd = 1"
        " UNION SELECT min(id_subject) FROM data_subject WHERE id_subject NOT IN (SELECT id_subject FROM data_object)"
        " UNION SELECT id_subject FROM data_subject WHERE id_subject % 37 = 5"));
    // The two min() parts give at most two rows, so at least two must come from the last part,
    // with numbers such as 5, 42 or 79. UNION keeps a subject that meets several conditions from
    // being listed twice.
    QVERIFY(picks.size() >= 4);
    for (const QVariantList &p : picks) {
        const int s = p[0].toInt();
        // The handed-over class is part of the result and not only of the tables, so it is
        // compared directly. The rows written for all picked subjects are compared once, after the
        // loop.
        const Result a = subjectRiskSubject(prod, s, po), b = subjectRiskSubject(ref, s, ro);
        QCOMPARE(a.handed, b.handed);
        QCOMPARE(a.handedClass, b.handedClass);
        risk806Subject(prod, s, po);
        risk806Subject(ref, s, ro);
    }
    compare("Пересчитать риск");

    // The hidden items: risk by objects alone, all subjects, then one subject with a class handed over.
    objectRiskAll(prod, po);
    objectRiskAll(ref, ro);
    // The 1 is the class handed over. Both forms must get the same subject and class here, or the
    // comparison below would mean nothing.
    objectRiskSubject(prod, picks[0][0].toInt(), 1, po);
    objectRiskSubject(ref, picks[0][0].toInt(), 1, ro);
    compare("По объектам");

    // The risk by activity types: all subjects, then one subject of each kind.
    const Limits limits;
    QCOMPARE(int(activityRiskAll(prod, po, limits).status), int(Status::Completed));
    QCOMPARE(int(activityRiskAll(ref, ro, limits).status), int(Status::Completed));
    compare("Расчет риска");
    QVERIFY(scalar(prod, QStringLiteral("SELECT count(*) FROM risk_vd")).toInt() > (generated ? 10 : 20));
    QVERIFY(scalar(prod, QStringLiteral("SELECT count(DISTINCT R_class) FROM risk_vd")).toInt() >= 2);
    for (const QVariantList &p : picks) {
        const Result a = activityRiskSubject(prod, p[0].toInt(), po, limits), b = activityRiskSubject(ref, p[0].toInt(), ro, limits);
        QCOMPARE(a.handed, b.handed);
    }
    compare("Пересчитать риск(по видам деятельности)");

    // Ranks twice (they add up), after a fresh risk run.
    subjectRiskAll(prod, po);
    subjectRiskAll(ref, ro);
    // The second pass starts from ranks that are already stored, so the adding up is compared
    // between the two forms as well.
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(int(ranks(prod, po).status), int(Status::Completed));
        QCOMPARE(int(ranks(ref, ro).status), int(Status::Completed));
    }
    compare("Расчет рангов");
    QVERIFY(scalar(prod, QStringLiteral("SELECT count(DISTINCT Rang) FROM risk_each_obj")).toInt() > 5);

    // Planning with capacities that run out, then again with those of Power.
    PlanOptions plan;
    // A fixed year keeps the result independent of the clock and makes 2027 the planned year that
    // the queries below ask for.
    plan.currentYear = 2026;
    plan.capacity = {60, 80, 50.5, 40, 30, 70};
    // The qualified name is needed because the local variable plan hides the function.
    QCOMPARE(int(risk::plan(prod, plan, po).status), int(Status::Completed));
    QCOMPARE(int(risk::plan(ref, plan, ro).status), int(Status::Completed));
    compare("Планирование");
    QVERIFY(scalar(prod, QStringLiteral("SELECT count(DISTINCT plan) FROM risk_each_obj")).toInt() >= 3);
    // This query and the next need rows with hours left and rows with none in the same planned
    // year, as expected when the capacities run out partway. A NULL in any of the six columns
    // makes the sum NULL, and such a row counts for neither.
    QVERIFY(scalar(prod, QStringLiteral("SELECT count(*) FROM risk_each_obj WHERE plan = 2027 AND"
                                        " work_h + cust_h + pop_h + child_h + zpp_h + epid_h > 0")).toInt() > 0);
    QVERIFY(scalar(prod, QStringLiteral("SELECT count(*) FROM risk_each_obj WHERE plan = 2027 AND"
                                        " work_h + cust_h + pop_h + child_h + zpp_h + epid_h = 0")).toInt() > 0);
    // One load serves both forms, so the second planning differs from the first in its capacities
    // and in the rows that the first one left.
    plan.capacity = loadPower(prod);
    risk::plan(prod, plan, po);
    risk::plan(ref, plan, ro);
    compare("Планирование (Power)");
    // The handle is replaced by an empty one first, so that none refers to the connection when it
    // is closed.
    ref = QSqlDatabase();
    closeConnection(QStringLiteral("ref"));
}

QTEST_GUILESS_MAIN(TestRiskDiff)
#include "test_risk_diff.moc"
