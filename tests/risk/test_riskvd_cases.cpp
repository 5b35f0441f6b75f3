// The risk by activity types, the ranks and the planning on small
// hand-built registers, every case in both forms of the engine: the class
// limits, the rows that are and are not computed, the subject classes, the
// dense ranks with their head rule, the planned years and the spending of
// the capacity.
#include "data/Db.h"
#include "risk/RiskVd.h"
#include "tests/risk/RiskTestUtil.h"
#include "tests/support/TestHome.h"

#include <QtTest>

using namespace kt;
using namespace kt::risk;

// Needed so that addColumn and QFETCH can carry the enum in a QVariant. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(kt::risk::Implementation)

namespace {

// A register with nothing but what a case puts in.
class Reg {
public:
    // The dictionaries are emptied so that a case sees only the types, articles, scale and
    // capacities it inserts itself. The class limits and sums below would otherwise depend on
    // delivered data.
    Reg() : db(home.db())
    {
        for (const char *t : {"Scale", "dict_ved_class", "dict_vd_pop", "dict_work", "dict_article_of_law", "Health_demage", "Frequencies", "Power"})
            exec(db, QStringLiteral("DELETE FROM ") + QString::fromLatin1(t));
    }
    // Activity type c: workers select the adults' coefficient.
    void type(int c, const QVariant &norm = QVariant(), const QVariantList &codes = {0, 0, 0, 0, 0, 0})
    {
        // The six codes fill work, cust, pop, child, zpp and epid in that order. In the planning
        // cases 2 marks the direction a type leads, 1 one it takes part in and 0 one it has
        // nothing to do with. The default norm is NULL.
        exec(db, QStringLiteral("INSERT INTO dict_ved_class (id_ved_class, parent, name, id_type_law, norm, work, cust, pop, child, zpp, epid)"
                                " VALUES (?, 0, ?, 1, ?, ?, ?, ?, ?, ?, ?)"),
             QVariantList{c, QStringLiteral("Вид %1").arg(c), norm} + codes);
        exec(db, QStringLiteral("INSERT INTO dict_vd_pop VALUES (?, 2, 2, 2, 2, 2, 2, 2)"), {c});
    }
    // Article a counting for workers only, its adults' coefficient for type c.
    void article(int a, int c, double grown)
    {
        // Several types may use one article, so its dictionary row is inserted only the first
        // time. The coefficient and frequency rows belong to the pair of article and type and are
        // added on each call.
        if (!scalar(db, QStringLiteral("SELECT count(*) FROM dict_article_of_law WHERE id_article_of_law = ?"), {a}).toInt())
            exec(db, QStringLiteral("INSERT INTO dict_article_of_law (id_article_of_law, parent, short_name, id_type_law, work, cust, pop)"
                                    " VALUES (?, 0, 'ст.', 1, 1, 0, 0)"), {a});
        exec(db, QStringLiteral("INSERT INTO Health_demage VALUES (?, ?, 0, ?, 0)"), {a, c, grown});
        exec(db, QStringLiteral("INSERT INTO Frequencies VALUES (?, ?, 1)"), {a, c});
    }
    // The defaults are deliberately not 0: a case can then see whether a run has replaced the
    // class and cleared soc.
    void subject(int s, int cls = 3, int soc = 1)
    {
        exec(db, QStringLiteral("INSERT INTO data_subject (id_subject, name, R_class_mr, soc, R_class_806) VALUES (?, 'С', ?, ?, 0)"), {s, cls, soc});
    }
    void object(int o, int s, int vd) { exec(db, QStringLiteral("INSERT INTO data_object (id_object, id_subject, name, vd, soc) VALUES (?, ?, 'О', ?, 0)"), {o, s, vd}); }
    // Ties object o to type c and returns the link's number, which the population, violation and
    // inspection rows carry in their last column. Numbers start at 1, so the 0 that the planning
    // cases write there matches no link made here.
    int link(int o, int c)
    {
        const int vd = ++m_vd;
        exec(db, QStringLiteral("INSERT INTO dict_join VALUES (?, ?, 1, ?)"), {c, o, vd});
        return vd;
    }
    void violation(int vd, int o, int a, int c) { exec(db, QStringLiteral("INSERT INTO data_statistic_voilations VALUES (?, ?, ?, 1, 1, 0, ?)"), {o, a, c, vd}); }
    // The link's population row: `workers` exposed workers.
    void population(int o, int vd, int workers) { exec(db, QStringLiteral("INSERT INTO Data_Object_population VALUES (?, ?, 0, 0, 0, 0, 0, 0, ?)"), {o, workers, vd}); }
    // A pseudo-object 100+s of subject s with one link of type c whose R is
    // `R` (1 worker, coefficient R); without population or articles on ask.
    int pseudoRow(int s, int c, double R, bool withPopulation = true, bool withArticles = true)
    {
        const int o = 100 + s;
        // The object is created on the first call for a subject; later calls add further links to
        // it. Its vd of 1 makes it a pseudo-object, while ordinary objects here have 0.
        if (!scalar(db, QStringLiteral("SELECT count(*) FROM data_object WHERE id_object = ?"), {o}).toInt())
            object(o, s, 1);
        const int vd = link(o, c);
        if (withPopulation)
            population(o, vd, 1);
        if (withArticles) {
            // The article number depends on the type, so each type has its own coefficient and one
            // link's R does not affect another's. The cases pass a different type on each call for
            // the same register.
            article(500 + c, c, R);
            violation(vd, o, 500 + c, c);
        }
        return vd;
    }
    // A NULL reads as 0 through toInt, so a case that has to tell the two apart must look at the
    // QVariant itself, as years() does.
    int count(const QString &sql) { return scalar(db, sql).toInt(); }

    // The home must be declared before db: members are initialised in the order of declaration,
    // and the constructor gets db from home.
    test::TestHome home;
    QSqlDatabase db;

private:
    int m_vd = 0;
};

// The scale coefficient is fixed at 1, so the R that a case asks for arrives unchanged in the
// result. Progress callback and run flag stay unset; the cases that need them add their own.
Options options(Implementation impl)
{
    Options o;
    o.implementation = impl;
    o.kscale = [] { return 1.0; };
    return o;
}

// Adds the column alone. The caller must add the rows, one for each implementation.
void bothForms()
{
    QTest::addColumn<Implementation>("impl");
}

} // namespace

// Every case builds its own Reg, runs one engine function with the form named in its data row and
// reads the tables back. The expected values are worked out by hand, so an error that both forms
// share is noticed too.
class TestRiskVdCases : public QObject {
    Q_OBJECT
private slots:
    void limits_data();
    void limits();
    void rows_data();
    void rows();
    void noPseudoObjects_data() { bothForms(); QTest::newRow("production") << Implementation::Production; QTest::newRow("reference") << Implementation::Reference; }
    void noPseudoObjects();
    // Borrows the two rows of noPseudoObjects, since this case differs only by implementation.
    void oneSubject_data() { noPseudoObjects_data(); }
    void oneSubject();
    void ranks_data();
    void ranks();
    void ranksAddUp_data() { noPseudoObjects_data(); }
    void ranksAddUp();
    void years_data();
    void years();
    void capacity_data();
    void capacity();
};

// ------------------------------------------------- risk by activity types

void TestRiskVdCases::limits_data()
{
    QTest::addColumn<Implementation>("impl");
    QTest::addColumn<double>("R");
    QTest::addColumn<int>("cls");
    for (const auto impl : {Implementation::Production, Implementation::Reference}) {
        const char *f = impl == Implementation::Production ? "production" : "reference";
        // The limits are exclusive: 0.2 is above 0.1 and gives class 1, while exactly 0.1 falls to
        // class 2. In the same way 0.00011 is still class 3, and exactly 0.0001 is class 4.
        QTest::addRow("%s: above 0.1", f) << impl << 0.2 << 1;
        QTest::addRow("%s: exactly 0.1", f) << impl << 0.1 << 2;
        QTest::addRow("%s: 0.00011", f) << impl << 0.00011 << 3;
        QTest::addRow("%s: exactly 0.0001", f) << impl << 0.0001 << 4;
        QTest::addRow("%s: 0", f) << impl << 0.0 << 4;
    }
}

void TestRiskVdCases::limits()
{
    QFETCH(Implementation, impl);
    QFETCH(double, R);
    QFETCH(int, cls);
    Reg r;
    r.type(7);
    r.subject(1);
    const int vd = r.pseudoRow(1, 7, R);
    // Inspections go to the fifth column, the laboratory share to the sixth.
    exec(r.db, QStringLiteral("INSERT INTO data_last_inspection VALUES (101, NULL, 3, ?), (101, NULL, 9, ?)"), {vd, vd});
    exec(r.db, QStringLiteral("INSERT INTO data_inpection_statistics VALUES (101, 8, 2, ?)"), {vd});
    QCOMPARE(int(activityRiskAll(r.db, options(impl)).status), int(Status::Completed));
    const auto rows = test::rows(r.db, QStringLiteral("SELECT * FROM risk_vd"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][0].toInt(), 1);
    QCOMPARE(rows[0][1].toInt(), 7);
    // QCOMPARE allows doubles a small relative difference, but an expected 0 is matched only by 0.
    QCOMPARE(rows[0][2].toDouble(), R);
    QCOMPARE(rows[0][3].toInt(), cls);
    QCOMPARE(rows[0][4].toDouble(), 3.0);   // the first inspection row
    QCOMPARE(rows[0][5].toDouble(), 0.25);  // 2 of 8 tests failed
    QCOMPARE(rows[0][6].toInt(), 0);
    QCOMPARE(r.count(QStringLiteral("SELECT R_class_mr FROM data_subject WHERE id_subject = 1")), cls);
    // The subject started with soc 1, so the run over all subjects has cleared it. The run for one
    // subject, tested in oneSubject, keeps it when there are rows.
    QCOMPARE(r.count(QStringLiteral("SELECT soc FROM data_subject WHERE id_subject = 1")), 0);
}

void TestRiskVdCases::rows_data()
{
    // Subject 1's pseudo-object rows; the subject class; the risk_vd rows.
    QTest::addColumn<Implementation>("impl");
    QTest::addColumn<QString>("rows");  // R per link, "p" without population, "a" without articles
    QTest::addColumn<int>("cls");
    QTest::addColumn<int>("written");
    for (const auto impl : {Implementation::Production, Implementation::Reference}) {
        const char *f = impl == Implementation::Production ? "production" : "reference";
        QTest::addRow("%s: a link without a population row is not computed", f) << impl << "p" << 4 << 0;
        QTest::addRow("%s: a link without violated articles writes nothing", f) << impl << "a" << 4 << 0;
        QTest::addRow("%s: no computed row gives class 4", f) << impl << "p a" << 4 << 0;
        // Two of the four links are computed, with R 0.005 and 0.5. The larger one is above 0.1
        // and gives class 1, although it is not the first row.
        QTest::addRow("%s: the largest row's class", f) << impl << "0.005 p 0.5 a" << 1 << 2;
    }
}

void TestRiskVdCases::rows()
{
    QFETCH(Implementation, impl);
    QFETCH(QString, rows);
    QFETCH(int, cls);
    QFETCH(int, written);
    Reg r;
    r.subject(1);
    // This subject has only an ordinary object. It starts with class 2 and soc 1, so the final
    // check shows that both were reset.
    r.subject(2, 2, 1);  // no pseudo-objects: cleared
    r.object(20, 2, 0);
    int c = 10;
    for (const QString &row : rows.split(u' ')) {
        // A new type for each link gives it its own article and coefficient; with a shared type
        // the coefficients would pile up on one article.
        r.type(++c);
        if (row == u"p")
            r.pseudoRow(1, c, 0.5, false, true);
        else if (row == u"a")
            r.pseudoRow(1, c, 0.5, true, false);
        else
            r.pseudoRow(1, c, row.toDouble());
    }
    QCOMPARE(int(activityRiskAll(r.db, options(impl)).status), int(Status::Completed));
    QCOMPARE(r.count(QStringLiteral("SELECT count(*) FROM risk_vd")), written);
    QCOMPARE(r.count(QStringLiteral("SELECT R_class_mr FROM data_subject WHERE id_subject = 1")), cls);
    // The sum is a short way to check two columns at once: it is 0 when class and soc have both
    // been cleared.
    QCOMPARE(r.count(QStringLiteral("SELECT R_class_mr + soc FROM data_subject WHERE id_subject = 2")), 0);
}

void TestRiskVdCases::noPseudoObjects()
{
    QFETCH(Implementation, impl);
    Reg r;
    r.type(7);
    r.subject(1, 2, 1);
    // Class 0 with soc 1, and no object at all: here only soc is left to clear.
    r.subject(2, 0, 1);
    r.object(10, 1, 0);
    r.link(10, 7);
    // A row left by an earlier run. It has to go even though no subject is computed, so the
    // deletion must not depend on finding pseudo-objects.
    exec(r.db, QStringLiteral("INSERT INTO risk_vd VALUES (1, 7, 0.5, 1, 0, 0, 0)"));
    QStringList texts;
    Options o = options(impl);
    o.status = [&](const QString &t) { texts << t; };
    QCOMPARE(int(activityRiskAll(r.db, o).status), int(Status::Completed));
    QCOMPARE(r.count(QStringLiteral("SELECT count(*) FROM risk_vd")), 0);
    QCOMPARE(r.count(QStringLiteral("SELECT count(*) FROM data_subject WHERE R_class_mr <> 0 OR soc <> 0")), 0);
    QCOMPARE(texts, QStringList());  // no subject, no progress, no closing text
}

void TestRiskVdCases::oneSubject()
{
    QFETCH(Implementation, impl);
    Reg r;
    r.type(7);
    r.subject(1, 3, 1);
    r.subject(2, 3, 1);
    r.pseudoRow(1, 7, 0.05);
    // Old rows of type 9 for both subjects: the run for subject 1 must replace its own and leave
    // that of subject 2 alone.
    exec(r.db, QStringLiteral("INSERT INTO risk_vd VALUES (1, 9, 0.5, 1, 0, 0, 0), (2, 9, 0.5, 1, 0, 0, 0)"));
    // With rows: the class of the largest, soc kept; the others' rows stay.
    Result a = activityRiskSubject(r.db, 1, options(impl));
    QVERIFY(a.handed);
    // Class and soc packed into one number: 21 is class 2, from R 0.05, with soc still 1.
    QCOMPARE(r.count(QStringLiteral("SELECT R_class_mr * 10 + soc FROM data_subject WHERE id_subject = 1")), 21);
    QCOMPARE(r.count(QStringLiteral("SELECT count(*) FROM risk_vd WHERE id_subject = 1 AND id_ved_class = 7")), 1);
    // The two rows are the new one of subject 1 and the old one of subject 2, which proves that
    // subject 1's old type 9 row was deleted.
    QCOMPARE(r.count(QStringLiteral("SELECT count(*) FROM risk_vd")), 2);
    // Without rows: class 0 and soc false, its rows deleted.
    Result b = activityRiskSubject(r.db, 2, options(impl));
    QVERIFY(!b.handed);
    QCOMPARE(r.count(QStringLiteral("SELECT R_class_mr * 10 + soc FROM data_subject WHERE id_subject = 2")), 0);
    QCOMPARE(r.count(QStringLiteral("SELECT count(*) FROM risk_vd WHERE id_subject = 2")), 0);
}

// ------------------------------------------------------------------ ranks

void TestRiskVdCases::ranks_data()
{
    // Rows of one table: R, L, S (empty: ""), class, stored Rang; the Rang
    // expected after one run over a scale of two classes.
    QTest::addColumn<Implementation>("impl");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QList<int>>("expected");
    for (const auto impl : {Implementation::Production, Implementation::Reference}) {
        for (const char *table : {"risk_obj", "risk_each_obj"}) {
            const QString f = QStringLiteral("%1, %2").arg(impl == Implementation::Production ? "production" : "reference", table);
            // R-ranks 1, 1, 2; L and S all equal: one rank each.
            QTest::addRow("%s: equal values share a rank", qPrintable(f))
                << impl << table << QStringList{"0.5 0 0 1 0", "0.5 0 0 1 0", "0.2 0 0 1 0"} << QList<int>{3, 3, 4};
            // The largest value ranks first in each column. The first row has the largest R, the
            // smallest L and a shared largest S, hence 1 + 3 + 1 = 5.
            QTest::addRow("%s: ranks by R, L and S add up", qPrintable(f))
                << impl << table << QStringList{"0.5 0.1 2 1 0", "0.2 0.3 2 1 0", "0.1 0.2 1 1 0"} << QList<int>{1 + 3 + 1, 2 + 1 + 1, 3 + 2 + 2};
            // The two large values get R-rank 0 and the 5 that follows gets 1. With 1 each for L
            // and S this makes 2, 2 and 3.
            QTest::addRow("%s: 10000 and more at the head share rank 0", qPrintable(f))
                << impl << table << QStringList{"20000 0 0 1 0", "10000 0 0 1 0", "5 0 0 1 0"} << QList<int>{2, 2, 3};
            // The empty R shares rank 2 with the real 0, behind 0.3, so both rows reach 2 + 1 + 1
            // = 4.
            QTest::addRow("%s: empty values read as 0, last", qPrintable(f))
                << impl << table << QStringList{"'' 0 0 1 0", "0.3 0 0 1 0", "0 0 0 1 0"} << QList<int>{4, 3, 4};
            // The first row is alone in class 1 and adds 3 to its stored 5. In class 2 the 0.9
            // adds 3 to 1, and the 0.1 adds 4 to an empty rank that counts as 0.
            QTest::addRow("%s: classes apart, stored ranks kept and added to", qPrintable(f))
                << impl << table << QStringList{"0.5 0 0 1 5", "0.1 0 0 2 ''", "0.9 0 0 2 1"} << QList<int>{8, 4, 4};
            // The scale has two classes, so class 3 lies above it. Together with class 0 and an
            // empty class it keeps its stored 7.
            QTest::addRow("%s: classes 0 and above the scale untouched", qPrintable(f))
                << impl << table << QStringList{"0.5 0 0 0 7", "0.5 0 0 3 7", "0.5 0 0 '' 7"} << QList<int>{7, 7, 7};
        }
    }
}

void TestRiskVdCases::ranks()
{
    QFETCH(Implementation, impl);
    QFETCH(QString, table);
    QFETCH(QStringList, rows);
    QFETCH(QList<int>, expected);
    Reg r;
    // The two rows make a scale of two classes, which also sets the number of progress steps
    // expected below.
    exec(r.db, QStringLiteral("INSERT INTO Scale VALUES ('1', 0.01), ('2', 0)"));
    // Two quote characters in a row's text stand for NULL; everything else is read as a number.
    auto value = [](const QString &t) { return t == u"''" ? QVariant() : QVariant(t.toDouble()); };
    for (int i = 0; i < rows.size(); ++i) {
        const QStringList v = rows[i].split(u' ');
        // A table name cannot be bound as a parameter, so it is put into the text. The subject
        // number is the row's position, which lets the query below return the ranks in the order
        // of the data.
        exec(r.db, QStringLiteral("INSERT INTO %1 (id_subject, id_ved_class, R, L, S, R_class, Rang) VALUES (?, ?, ?, ?, ?, ?, ?)").arg(table),
             {i + 1, 1, value(v[0]), value(v[1]), value(v[2]), value(v[3]).isNull() ? QVariant() : QVariant(v[3].toInt()),
              value(v[4]).isNull() ? QVariant() : QVariant(v[4].toInt())});
    }
    QStringList texts;
    RunFlag flag;
    Options o = options(impl);
    o.running = &flag;
    o.status = [&](const QString &t) { texts << t; };
    QCOMPARE(int(risk::ranks(r.db, o).status), int(Status::Completed));
    // The flag must be free again after a normal end, or the next run would be refused.
    QVERIFY(!flag.isRunning());
    QList<int> got;
    for (const QVariantList &row : test::rows(r.db, QStringLiteral("SELECT Rang FROM %1 ORDER BY id_subject").arg(table)))
        got << row[0].toInt();
    QCOMPARE(got, expected);
    // Classes 1 and 2 of risk_obj, then of risk_each_obj.
    const QStringList half{QStringLiteral("Расчет рангов: 50%"), QStringLiteral("Расчет рангов: 100%")};
    // Only one of the two tables has rows in a case, yet progress is expected for both, so an
    // empty table still goes through its classes.
    QCOMPARE(texts, half + half);
}

void TestRiskVdCases::ranksAddUp()
{
    QFETCH(Implementation, impl);
    Reg r;
    exec(r.db, QStringLiteral("INSERT INTO Scale VALUES ('1', 0.01), ('2', 0)"));
    exec(r.db, QStringLiteral("INSERT INTO risk_obj (id_subject, id_ved_class, R, L, S, R_class, Rang) VALUES"
                              " (1, 1, 0.5, 0.1, 1, 1, 0), (2, 1, 0.2, 0.2, 2, 1, 0), (3, 1, 0.05, 0, 0, 2, 0)"));
    exec(r.db, QStringLiteral("INSERT INTO risk_each_obj (id_subject, id_object, id_ved_class, R, L, S, R_class, Rang) VALUES"
                              " (1, 10, 1, 0.5, 0.1, 1, 1, 0), (2, 20, 1, 0.7, 0.2, 2, 2, 0)"));
    const QString all = QStringLiteral("SELECT group_concat(Rang) FROM (SELECT Rang FROM risk_obj UNION ALL SELECT Rang FROM risk_each_obj)");
    QCOMPARE(int(risk::ranks(r.db, options(impl)).status), int(Status::Completed));
    const QStringList once = scalar(r.db, all).toString().split(u',');
    QCOMPARE(int(risk::ranks(r.db, options(impl)).status), int(Status::Completed));
    const QStringList twice = scalar(r.db, all).toString().split(u',');
    QCOMPARE(once.size(), 5);
    // The values did not change between the runs, so the second adds the same ranks again and
    // doubles each sum.
    for (int i = 0; i < once.size(); ++i)
        QCOMPARE(twice[i].toInt(), 2 * once[i].toInt());
    // The first row of risk_obj has R-rank 1, L-rank 2 and S-rank 2, together 5; the second has 2,
    // 1 and 1, together 4. The other three rows are alone in their class and table and get 1 for
    // each value, together 3.
    QCOMPARE(once, QStringList({"5", "4", "3", "3", "3"}));

    // A run that is refused while one runs; one that fails clears the flag.
    RunFlag flag;
    // Taking the flag by hand stands for a run in progress, so the refusal can be tested without a
    // second thread.
    QVERIFY(flag.tryStart());
    Options o = options(impl);
    o.running = &flag;
    // Written as try and catch because the message is checked as well as the type of the
    // exception.
    try {
        risk::ranks(r.db, o);
        QFAIL("not refused");
    } catch (const AlreadyRunning &e) {
        QCOMPARE(e.message(), QStringLiteral("Расчет уже запущен"));
    }
    // The refused call does not own the flag, so the holder gives it back; otherwise the next call
    // would be refused before it reaches the trigger.
    flag.finish();
    // The trigger blocks risk_each_obj only. risk_obj is ranked before it, so the error comes with
    // half of the work already written.
    exec(r.db, QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON risk_each_obj BEGIN SELECT RAISE(ABORT, 'отказ'); END"));
    QVERIFY_THROWS_EXCEPTION(DbError, risk::ranks(r.db, o));
    QVERIFY(!flag.isRunning());
    // What was written before the error stays (risk_obj ranked a third time).
    QCOMPARE(scalar(r.db, QStringLiteral("SELECT group_concat(Rang) FROM risk_obj")).toString(), QStringLiteral("15,12,9"));
}

// --------------------------------------------------------------- planning

void TestRiskVdCases::years_data()
{
    QTest::addColumn<Implementation>("impl");
    QTest::addColumn<int>("cls");
    QTest::addColumn<int>("lastYear");  // 0: no date
    QTest::addColumn<int>("expected");
    const int Y = 2026;
    for (const auto impl : {Implementation::Production, Implementation::Reference}) {
        const char *f = impl == Implementation::Production ? "production" : "reference";
        // The expected year is the last inspection plus 1 for classes 1 and 2, plus 3 for class 3
        // and plus 5 for class 4, but not earlier than next year.
        QTest::addRow("%s: class 1 inspected this year", f) << impl << 1 << Y << Y + 1;
        QTest::addRow("%s: class 2 inspected two years back", f) << impl << 2 << Y - 2 << Y + 1;
        QTest::addRow("%s: class 2 inspected this year", f) << impl << 2 << Y << Y + 1;
        QTest::addRow("%s: class 3 inspected this year", f) << impl << 3 << Y << Y + 3;
        // 2021 + 3 gives 2024, which has already passed, so the row moves up to 2027.
        QTest::addRow("%s: class 3 inspected five years back", f) << impl << 3 << Y - 5 << Y + 1;
        // 2025 + 5 gives 2030, which is Y + 4.
        QTest::addRow("%s: class 4 inspected last year", f) << impl << 4 << Y - 1 << Y + 4;
        for (int c = 1; c <= 4; ++c)
            QTest::addRow("%s: class %d never inspected", f, c) << impl << c << 0 << Y + 1;
        // A class above 4 gets the five years of class 4: 2026 + 5 = 2031.
        QTest::addRow("%s: class 5 (above 4) as class 4", f) << impl << 5 << Y << Y + 5;
        QTest::addRow("%s: class 0 (none) next year", f) << impl << 0 << Y - 1 << Y + 1;
    }
}

void TestRiskVdCases::years()
{
    QFETCH(Implementation, impl);
    QFETCH(int, cls);
    QFETCH(int, lastYear);
    QFETCH(int, expected);
    Reg r;
    r.type(7, 1.0, {2, 0, 0, 0, 0, 0});
    r.subject(1);
    r.object(10, 1, 0);
    // The second row points to object 99, which is not in data_object; the last check of this case
    // depends on that.
    exec(r.db, QStringLiteral("INSERT INTO risk_each_obj (id_subject, id_object, id_ved_class, R, R_class, Rang, plan) VALUES"
                              " (1, 10, 7, 0.5, ?, 0, 0), (1, 99, 7, 0.5, 1, 0, 0)"), {cls});
    if (lastYear) {
        // The latest of the object's dates counts.
        exec(r.db, QStringLiteral("INSERT INTO data_last_inspection VALUES (10, ?, 1, 0), (10, ?, 1, 0), (10, NULL, 1, 0)"),
             {QStringLiteral("%1-06-30").arg(lastYear), QStringLiteral("%1-01-15").arg(lastYear - 3)});
    }
    PlanOptions p;
    p.currentYear = 2026;
    p.capacity = {10, 10, 10, 10, 10, 10};
    QCOMPARE(int(plan(r.db, p, options(impl)).status), int(Status::Completed));
    QCOMPARE(r.count(QStringLiteral("SELECT plan FROM risk_each_obj WHERE id_object = 10")), expected);
    // A row the object-risk list does not show (no such object) is emptied.
    QVERIFY(scalar(r.db, QStringLiteral("SELECT plan FROM risk_each_obj WHERE id_object = 99")).isNull());
}

void TestRiskVdCases::capacity_data()
{
    // Rows planned for next year: "R type" (types: 1 leads work and takes
    // part in cust; 2 leads cust, takes part in work; 3 leads work only);
    // the capacities; the hours left per row as "work/cust" in the rows'
    // order.
    QTest::addColumn<Implementation>("impl");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QList<double>>("capacity");
    QTest::addColumn<QStringList>("left");
    for (const auto impl : {Implementation::Production, Implementation::Reference}) {
        const char *f = impl == Implementation::Production ? "production" : "reference";
        // Work goes from 10 to 6 to 2, and 2 is less than the norm of 4, so the third row is
        // short. It shows 0 for cust too, although 92 hours are left there.
        QTest::addRow("%s: 10.0 with norm 4 leaves 6.0, 2.0, then 0 and short", f)
            << impl << QStringList{"0.3 1", "0.2 1", "0.1 1"} << QList<double>{10, 100} << QStringList{"6/96", "2/92", "0/0"};
        QTest::addRow("%s: falling R whatever the table order", f)
            << impl << QStringList{"0.1 1", "0.3 1", "0.2 1"} << QList<double>{10, 100} << QStringList{"0/0", "6/96", "2/92"};
        // Type 2's lead (cust) lacks capacity: its participant (work) is not
        // charged, so the next row still finds 8 hours of work.
        QTest::addRow("%s: a participant is charged after its lead, and not when it is short", f)
            << impl << QStringList{"0.3 2", "0.2 3"} << QList<double>{8, 3} << QStringList{"0/0", "4/0"};
        // Having exactly the norm is enough: cust goes from 4 to 0 and work, as participant, from
        // 8 to 4. The second row then uses up the work. A 0 can thus mean used up as well as
        // short.
        QTest::addRow("%s: the remainder equal to the norm is charged", f)
            << impl << QStringList{"0.3 2", "0.2 3"} << QList<double>{8, 4} << QStringList{"4/0", "0/0"};
        QTest::addRow("%s: all capacities 0", f)
            << impl << QStringList{"0.3 1", "0.2 2", "0.1 3"} << QList<double>{0, 0} << QStringList{"0/0", "0/0", "0/0"};
        // The second row's subject (9) comes before the first's (10).
        QTest::addRow("%s: equal R in the order of subject, object and type", f)
            << impl << QStringList{"0.2 3", "0.2 3"} << QList<double>{6, 0} << QStringList{"0/0", "2/0"};
        // 1 - 0.25 = 0.75 -> 0.8; 0.8 - 0.25 = 0.55 -> 0.6; 1 - 0.75 = 0.25 -> 0.2 (not 0.3).
        QTest::addRow("%s: one decimal, halves to even", f)
            << impl << QStringList{"0.3 4", "0.2 4"} << QList<double>{1, 0} << QStringList{"0.8/0", "0.6/0"};
        // The rounded remainder is what the next row finds: 0.2 is less than its norm of 0.25, so
        // it is short, whereas the exact 0.25 would have been enough.
        QTest::addRow("%s: one decimal, a half down to even", f)
            << impl << QStringList{"0.3 5", "0.2 4"} << QList<double>{1, 0} << QStringList{"0.2/0", "0/0"};
    }
}

void TestRiskVdCases::capacity()
{
    QFETCH(Implementation, impl);
    QFETCH(QStringList, rows);
    QFETCH(QList<double>, capacity);
    QFETCH(QStringList, left);
    Reg r;
    r.type(1, 4.0, {2, 1, 0, 0, 0, 0});
    r.type(2, 4.0, {1, 2, 0, 0, 0, 0});
    r.type(3, 4.0, {2, 0, 0, 0, 0, 0});
    r.type(4, 0.25, {2, 0, 0, 0, 0, 0});
    r.type(5, 0.75, {2, 0, 0, 0, 0, 0});
    // These values differ from the capacities that the case passes, so using the stored ones would
    // show in the result. The last check makes sure that planning leaves the row as it was.
    exec(r.db, QStringLiteral("INSERT INTO Power VALUES (1, 2, 3, 4, 5, 6)"));
    // Subjects in falling order, so that the tie rule has to order them.
    for (int i = 0; i < rows.size(); ++i) {
        const QStringList v = rows[i].split(u' ');
        // Numbers fall from 10 and from 100, which keeps them apart from subject 50 and object 500
        // below.
        const int s = 10 - i, o = 100 - i;
        r.subject(s);
        r.object(o, s, 0);
        // Two laboratory rows: the list shows the row twice, it is charged once.
        exec(r.db, QStringLiteral("INSERT INTO data_inpection_statistics VALUES (?, 1, 0, 0), (?, 2, 0, 0)"), {o, o});
        // The hours start at 9, so a value that planning fails to write would stand out against
        // the expected ones.
        exec(r.db, QStringLiteral("INSERT INTO risk_each_obj (id_subject, id_object, id_ved_class, R, R_class, Rang, plan,"
                                  " work_h, cust_h, pop_h, child_h, zpp_h, epid_h) VALUES (?, ?, ?, ?, 1, 0, 0, 9, 9, 9, 9, 9, 9)"),
             {s, o, v[1].toInt(), v[0].toDouble()});
    }
    // A row of a later year keeps its hours.
    r.subject(50);
    r.object(500, 50, 0);
    // Class 4 with an inspection in 2026 is due in 2031. The row has the highest R of all and type
    // 1, so it would take work hours before the others if planning charged it for next year.
    exec(r.db, QStringLiteral("INSERT INTO data_last_inspection VALUES (500, '2026-03-01', 1, 0)"));
    exec(r.db, QStringLiteral("INSERT INTO risk_each_obj (id_subject, id_object, id_ved_class, R, R_class, Rang, plan,"
                              " work_h, cust_h, pop_h, child_h, zpp_h, epid_h) VALUES (50, 500, 1, 0.9, 4, 0, 0, 9, 9, 9, 9, 9, 9)"));
    PlanOptions p;
    p.currentYear = 2026;
    p.capacity = {capacity[0], capacity[1], 0, 0, 0, 0};
    QCOMPARE(int(plan(r.db, p, options(impl)).status), int(Status::Completed));
    QStringList got;
    for (int i = 0; i < rows.size(); ++i) {
        const QList<QVariantList> h = test::rows(r.db, QStringLiteral("SELECT work_h, cust_h, pop_h + child_h + zpp_h + epid_h, plan"
                                                                      " FROM risk_each_obj WHERE id_object = %1").arg(100 - i));
        // The other four directions have no capacity and no part in these types, so their starting
        // 9s must all have become 0.
        QCOMPARE(h[0][2].toDouble(), 0.0);
        QCOMPARE(h[0][3].toInt(), 2027);
        got << QString::number(h[0][0].toDouble()) + u'/' + QString::number(h[0][1].toDouble());
    }
    QCOMPARE(got, left);
    // Year and hours in one number: 203109 is the year 2031 with the 9 hours still in place.
    QCOMPARE(r.count(QStringLiteral("SELECT plan * 100 + work_h FROM risk_each_obj WHERE id_object = 500")), 2031 * 100 + 9);
    // value(0) gives an empty list if the table has no row, so a lost row shows as a failed
    // comparison and not as an access out of range.
    QCOMPARE(test::rows(r.db, QStringLiteral("SELECT * FROM Power")).value(0), QVariantList({1.0, 2.0, 3.0, 4.0, 5.0, 6.0}));
}

QTEST_GUILESS_MAIN(TestRiskVdCases)
#include "test_riskvd_cases.moc"
