// The risk runs on small hand-built registers: the class lookup, the terms
// of an object row, the subject classes, decree 806, failures, the running
// flag, progress and abort. Every case runs in both forms of the engine.
#include "data/Connections.h"
#include "data/Db.h"
#include "risk/RiskEngine.h"
#include "tests/risk/RiskTestUtil.h"
#include "data/Backend.h"
#include "tests/support/TestHome.h"

#include <QSemaphore>
#include <QtTest>

#include <thread>

using namespace kt;
using namespace kt::risk;

// Builds tiny registers in a test database, runs the risk calculations on them and checks the
// result tables, the subject classes and the thrown errors against numbers worked out by hand. Reg
// holds the database and fills it, opts() chooses the engine form and the coefficient K, and the
// _data functions supply the rows that QFETCH reads in the test of the same name. Dictionary
// entries, subjects, objects, links and violations are written before a run starts, because the
// run reads them from the database. The border lookup, the scale loading and the progress text are
// tested directly, without an engine form.
Q_DECLARE_METATYPE(kt::risk::Implementation)

namespace {

// New rows of `table` for which `condition` holds are rejected by the
// database (a trigger on SQLite, a check on a server), until acceptRows().
void rejectRows(const QSqlDatabase &db, const QString &name, const QString &table, const QString &condition)
{
    // The condition must start with the bare column name, since the trigger puts NEW. in front of
    // it: "id_object = 21" becomes NEW.id_object = 21. NOT VALID lets a server accept the
    // constraint while the table already holds matching rows; failures() needs this, because
    // risk_obj still has a row of subject 2 from its first run.
    if (isPostgres(db))
        exec(db, QStringLiteral("ALTER TABLE %1 ADD CONSTRAINT %2 CHECK (NOT (%3)) NOT VALID").arg(table, name, condition));
    else
        exec(db, QStringLiteral("CREATE TRIGGER %1 BEFORE INSERT ON %2 WHEN NEW.%3 BEGIN SELECT RAISE(ABORT, 'rejected'); END")
                     .arg(name, table, condition));
}
void acceptRows(const QSqlDatabase &db, const QString &name, const QString &table)
{
    // Must get the same name and table as rejectRows(). A constraint can only be dropped through
    // its table, while a SQLite trigger is found by its name alone.
    if (isPostgres(db))
        exec(db, QStringLiteral("ALTER TABLE %1 DROP CONSTRAINT %2").arg(table, name));
    else
        exec(db, QStringLiteral("DROP TRIGGER ") + name);
}

// A register with nothing but what a case puts in.
class Reg {
public:
    // Takes the handle from home, so home has to be constructed first; the member order below
    // ensures that.
    Reg() : db(home.db())
    {
        // Without these deletes, entries already in the dictionaries would mix with those of a
        // case, for instance extra borders that shift the class numbers.
        for (const char *t : {"Scale", "dict_ved_class", "dict_vd_pop", "dict_work", "dict_article_of_law", "Health_demage", "Frequencies"})
            exec(db, QStringLiteral("DELETE FROM ") + QString::fromLatin1(t));
    }
    // The position in the list becomes the label, so the first border belongs to class 1. Labels
    // are text and sort as text, so a list of ten or more borders would come back in another order
    // than given. An empty list leaves the scale empty, which leads to class 0.
    void scale(const QList<double> &borders)
    {
        for (int i = 0; i < borders.size(); ++i)
            exec(db, QStringLiteral("INSERT INTO Scale VALUES (?, ?)"), {QString::number(i + 1), borders[i]});
    }
    // An activity type with the same selector for every group.
    void type(int c, int law = 1, const QVariant &selector = 1, const QVariant &P = 1.0, const QVariant &U = 1.0)
    {
        // P and U matter to decree 806 only, and so does the law number: with law 2 that
        // calculation writes no row.
        exec(db, QStringLiteral("INSERT INTO dict_ved_class (id_ved_class, parent, name, id_type_law, P, U) VALUES (?, 0, ?, ?, ?, ?)"),
             {c, QStringLiteral("Вид %1").arg(c), law, P, U});
        // The selector tells which coefficient of an article is used: 1 child, 2 grown, 3 all.
        // Other values, and NULL, pick none and make the article term 0.
        exec(db, QStringLiteral("INSERT INTO dict_vd_pop VALUES (?, ?, ?, ?, ?, ?, ?, ?)"), {c, selector, selector, selector, selector, selector, selector, selector});
    }
    // An article counting for workers only, with its coefficients for type c.
    void article(int a, int c, double child, double grown, double all, double val)
    {
        // The article itself is inserted on the first call only, so the same article can be given
        // coefficients for several activity types by calling again with another c.
        if (!scalar(db, QStringLiteral("SELECT count(*) FROM dict_article_of_law WHERE id_article_of_law = ?"), {a}).toInt())
            exec(db, QStringLiteral("INSERT INTO dict_article_of_law (id_article_of_law, parent, short_name, id_type_law, cust_food, cust_product,"
                                    " cust_service, work, pop_water, pop_soil, pop_air) VALUES (?, 0, 'ст.', 1, FALSE, FALSE, FALSE, TRUE, FALSE, FALSE, FALSE)"), {a});
        // Both rows are keyed by article and type. With the selected coefficient they form the
        // article's share of R: coefficient x frequency x people x K.
        exec(db, QStringLiteral("INSERT INTO Health_demage VALUES (?, ?, ?, ?, ?)"), {a, c, child, grown, all});
        exec(db, QStringLiteral("INSERT INTO Frequencies VALUES (?, ?, ?)"), {a, c, val});
    }
    // The default class 0 stands for "no class yet". Cases pass another value to see whether a run
    // replaces, keeps or compares the stored class.
    void subject(int s, const QVariant &cls = 0)
    {
        exec(db, QStringLiteral("INSERT INTO data_subject (id_subject, name, R_class_mr, soc, R_class_806) VALUES (?, 'С', ?, FALSE, 0)"), {s, cls});
    }
    // A non-zero vd makes a pseudo-object, which carries violations or licences but is no real
    // site; soc marks high significance. boolValue() adapts both flags to the database in use.
    void object(int o, int s, int vd = 0, int soc = 0)
    {
        exec(db, QStringLiteral("INSERT INTO data_object (id_object, id_subject, name, vd, soc) VALUES (?, ?, 'О', ?, ?)"), {o, s, boolValue(db, vd != 0), boolValue(db, soc != 0)});
    }
    // Connects an object with an activity type under a fresh number and returns that number. A
    // violation has to be stored with it, so calls are usually nested as violation(link(o, c), o,
    // a, c, n). Calling link() alone gives an activity row without violated articles.
    int link(int o, int c)
    {
        const int vd = ++m_vd;
        exec(db, QStringLiteral("INSERT INTO dict_join VALUES (?, ?, 1, ?)"), {c, o, vd});
        return vd;
    }
    // The arguments o and c should be those given to link() for this vd. The number of violations
    // feeds S, not R: in objectRow() it is 4, yet R is 0.2 x 2 x 10 = 4, not 16.
    void violation(int vd, int o, int a, int c, const QVariant &number)
    {
        exec(db, QStringLiteral("INSERT INTO data_statistic_voilations VALUES (?, ?, ?, 1, ?, FALSE, ?)"), {o, a, c, number, vd});
    }
    // Workers only, or all seven counts.
    void population(int o, const QVariant &workers, const QVariant &others = 0)
    {
        exec(db, QStringLiteral("INSERT INTO Data_Object_population VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0)"), {o, workers, others, others, others, others, others, others});
    }
    // The count is the divisor of S; a stored NULL and a missing row are different inputs, and
    // both must give S 0.
    void inspection(int o, const QVariant &n) { exec(db, QStringLiteral("INSERT INTO data_last_inspection VALUES (?, NULL, ?, 0)"), {o, n}); }
    void lab(int o, const QVariant &tests, const QVariant &failed)
    {
        exec(db, QStringLiteral("INSERT INTO data_inpection_statistics VALUES (?, ?, ?, 0)"), {o, tests, failed});
    }
    // Adds N x R1 x q1 to the risk of the object, here split over two tables: N belongs to the
    // object, R1 and q1 to the activity type. With N 3, R1 0.5 and q1 2 the term is 3, and it does
    // not depend on the population.
    void workConditions(int o, int c, int N, double R1, double q1)
    {
        exec(db, QStringLiteral("INSERT INTO Data_Object_work (N, id_vd, id_object) VALUES (?, 0, ?)"), {N, o});
        exec(db, QStringLiteral("INSERT INTO dict_work VALUES (?, ?, 0, 0, 0, 0, ?, 0, 0, 0, 0)"), {c, R1, q1});
    }
    QVariant value(const QString &sql, const QVariantList &v = {}) { return scalar(db, sql, v); }
    int count(const QString &table) { return scalar(db, QStringLiteral("SELECT count(*) FROM ") + table).toInt(); }

    // Has to stay above db: members are constructed in the order of declaration, and db is
    // initialised from home. On destruction the handle goes first, then the home it came from.
    test::TestHome home;
    QSqlDatabase db;

private:
    // Last link number given out. It counts up within one Reg, so two links never share a number,
    // even for the same object and type.
    int m_vd = 0;
};

// Leaves the remaining options at their defaults. K is handed over as a callback, not as a number,
// so a case can replace it with one that throws; the lambda copies k because it outlives this
// function.
Options opts(Implementation impl, double k = 1.0)
{
    Options o;
    o.implementation = impl;
    o.kscale = [k] { return k; };
    return o;
}

// Adds the column only. Callers add their own rows afterwards, since QtTest wants the columns
// defined before the first row.
void implementations()
{
    QTest::addColumn<Implementation>("impl");
}

} // namespace

// QtTest runs a slot once for every row of the slot with the same name plus _data, and once if
// there is none. Tests that need a register create their own Reg inside the slot, so rows and
// cases don't see each other's data.
class TestRiskCases : public QObject {
    Q_OBJECT
private slots:
    void classByScale_data();
    void classByScale();
    void scaleSortsLabelsAsText();
    void progressTexts_data();
    void progressTexts();

    void objectRow_data();
    void objectRow();
    void labAndInspections_data();
    void labAndInspections();
    void rowsWithoutArticles_data();
    void rowsWithoutArticles();
    void subjectClassIsLargestRisk_data();
    void subjectClassIsLargestRisk();
    void singleSubject_data();
    void singleSubject();
    void decree806_data();
    void decree806();
    void failures_data();
    void failures();
    void runningFlag_data();
    void runningFlag();
    void abortKeepsWritesBefore_data();
    void abortKeepsWritesBefore();
};

// The class is the position, counted from 1, of the first border that R strictly exceeds; if R
// exceeds none, it is the number of borders. For 0.05 with 0.1, 0.3, 0.001 the first two fail and
// the third gives class 3. An empty scale has no position to give, hence 0.
void TestRiskCases::classByScale_data()
{
    QTest::addColumn<QList<double>>("borders");
    QTest::addColumn<double>("R");
    QTest::addColumn<int>("cls");
    const QList<double> b{0.1, 0.0001};
    QTest::newRow("above the first border") << b << 0.5 << 1;
    QTest::newRow("equal to the first border: next class") << b << 0.1 << 2;
    QTest::newRow("between") << b << 0.001 << 2;
    QTest::newRow("equal to the last border: last class") << b << 0.0001 << 2;
    QTest::newRow("below every border") << b << 0.0 << 2;
    QTest::newRow("unsorted borders: every border is examined") << QList<double>{0.001, 0.1} << 0.05 << 1;
    QTest::newRow("unsorted, below the first only") << QList<double>{0.1, 0.3, 0.001} << 0.05 << 3;
    QTest::newRow("empty scale") << QList<double>{} << 5.0 << 0;
}

void TestRiskCases::classByScale()
{
    QFETCH(QList<double>, borders);
    QFETCH(double, R);
    QFETCH(int, cls);
    QCOMPARE(ClassByScale(std::vector<double>(borders.begin(), borders.end()), R), cls);
}

// As text, "10" sorts between "1" and "2", so the border labelled 10 lands in second place and
// stands for class 2. The position after sorting counts, not the number in the label. Values equal
// their labels here, so the order can be read directly from the result.
void TestRiskCases::scaleSortsLabelsAsText()
{
    Reg r;
    for (int i = 1; i <= 10; ++i)
        exec(r.db, QStringLiteral("INSERT INTO Scale VALUES (?, ?)"), {QString::number(i), double(i)});
    const std::vector<double> b = loadScale(r.db);
    QCOMPARE(b, (std::vector<double>{1, 10, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// Halves go to the even neighbour. Ordinary rounding up would give 13 for 1 of 8 and 1 for 1 of
// 200; the thirds show that other values go to the nearest number.
void TestRiskCases::progressTexts_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");
    QTest::newRow("1 of 8: 12.5 rounds to 12") << 1 << 8 << QStringLiteral("Расчет риска: 12%");
    QTest::newRow("3 of 8: 37.5 rounds to 38") << 3 << 8 << QStringLiteral("Расчет риска: 38%");
    QTest::newRow("1 of 3") << 1 << 3 << QStringLiteral("Расчет риска: 33%");
    QTest::newRow("2 of 3") << 2 << 3 << QStringLiteral("Расчет риска: 67%");
    QTest::newRow("1 of 200: 0.5 rounds to 0") << 1 << 200 << QStringLiteral("Расчет риска: 0%");
    QTest::newRow("3 of 200: 1.5 rounds to 2") << 3 << 200 << QStringLiteral("Расчет риска: 2%");
}

void TestRiskCases::progressTexts()
{
    QFETCH(int, position);
    QFETCH(int, count);
    QFETCH(QString, text);
    QCOMPARE(progressText(position, count), text);
}

// One subject, one object, one activity type with one violated article
// counting for workers (coefficients child 0.2, grown 0.3, all 0.5,
// frequency 2); K = 1.
void TestRiskCases::objectRow_data()
{
    QTest::addColumn<Implementation>("impl");
    QTest::addColumn<QVariant>("selector");
    QTest::addColumn<QVariant>("workers");     // population (null: no row)
    QTest::addColumn<bool>("work");            // work conditions: N 3, R1 0.5, q1 2
    QTest::addColumn<int>("soc");
    QTest::addColumn<bool>("option");
    QTest::addColumn<QList<double>>("borders");
    QTest::addColumn<double>("R");
    QTest::addColumn<int>("cls");               // risk_each_obj.R_class
    QTest::addColumn<int>("subjectClass");      // r_class_mr after the run
    QTest::addColumn<int>("subjectSoc");
    // Borders 10 and 1 put an R above 10 in class 1 and anything else in class 2, including an R
    // below 1, because the last class has no lower end.
    const QList<double> b{10, 1};
    for (Implementation impl : {Implementation::Production, Implementation::Reference}) {
        const char *f = impl == Implementation::Production ? "production" : "reference";
        // Returns a pointer because a lambda with a deduced return type would drop the reference
        // and try to copy the QTestData, which can't be copied. The caller dereferences it and
        // streams the values in column order.
        auto row = [&](const char *name) { return &QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QString::fromLatin1(f), QString::fromUtf8(name)))); };
        *row("selector 1 picks child") << impl << QVariant(1) << QVariant(10) << false << 0 << true << b << 4.0 << 2 << 2 << 0;
        *row("selector 2 picks grown") << impl << QVariant(2) << QVariant(10) << false << 0 << true << b << 6.0 << 2 << 2 << 0;
        *row("selector 3 picks all, above the first border") << impl << QVariant(3) << QVariant(20) << false << 0 << true << b << 20.0 << 1 << 1 << 0;
        *row("selector 4 picks nothing") << impl << QVariant(4) << QVariant(10) << false << 0 << true << b << 0.0 << 2 << 2 << 0;
        *row("empty selector picks nothing") << impl << QVariant() << QVariant(10) << false << 0 << true << b << 0.0 << 2 << 2 << 0;
        *row("border equality gives the next class") << impl << QVariant(3) << QVariant(10) << false << 0 << true << b << 10.0 << 2 << 2 << 0;
        *row("work conditions are added") << impl << QVariant(1) << QVariant(10) << true << 0 << true << b << 7.0 << 2 << 2 << 0;
        *row("no population row: only the work term") << impl << QVariant(1) << QVariant() << true << 0 << true << b << 3.0 << 2 << 2 << 0;
        *row("no population, no work: R 0") << impl << QVariant(1) << QVariant() << false << 0 << true << b << 0.0 << 2 << 2 << 0;
        *row("high significance raises one class") << impl << QVariant(1) << QVariant(10) << false << 1 << true << b << 4.0 << 1 << 1 << 1;
        *row("high significance never below 1") << impl << QVariant(3) << QVariant(20) << false << 1 << true << b << 20.0 << 1 << 1 << 0;
        *row("option off: no raise, soc False") << impl << QVariant(1) << QVariant(10) << false << 1 << false << b << 4.0 << 2 << 2 << 0;
        *row("empty scale: class 0") << impl << QVariant(3) << QVariant(20) << false << 1 << true << QList<double>{} << 20.0 << 0 << 0 << 0;
    }
}

// Expected R is K x frequency x coefficient x workers plus the work term: selector 1 with 10
// workers gives 2 x 0.2 x 10 = 4, and 7 with the work conditions. High significance lowers the
// class number by one, but not below 1, and the subject's soc is set only if that changed the
// class. On an empty scale the class stays 0.
void TestRiskCases::objectRow()
{
    QFETCH(Implementation, impl);
    QFETCH(QVariant, selector);
    QFETCH(QVariant, workers);
    QFETCH(bool, work);
    QFETCH(int, soc);
    QFETCH(bool, option);
    QFETCH(QList<double>, borders);
    QFETCH(double, R);
    QFETCH(int, cls);
    QFETCH(int, subjectClass);
    QFETCH(int, subjectSoc);
    Reg r;
    r.scale(borders);
    r.type(1, 1, selector);
    r.article(101, 1, 0.2, 0.3, 0.5, 2);
    // The stored class 3 differs from the expected results 0, 1 and 2, so a run that fails to
    // write the subject class is noticed.
    r.subject(1, 3);
    r.object(10, 1, 0, soc);
    r.violation(r.link(10, 1), 10, 101, 1, 4);
    // A null value means no population row at all, not a row holding NULL.
    if (!workers.isNull())
        r.population(10, workers);
    if (work)
        r.workConditions(10, 1, 3, 0.5, 2);
    Options o = opts(impl);
    o.highSignificance = option;
    subjectRiskAll(r.db, o);
    QCOMPARE(r.count(QStringLiteral("risk_each_obj")), 1);
    QCOMPARE(r.value(QStringLiteral("SELECT R FROM risk_each_obj")).toDouble(), R);
    QCOMPARE(r.value(QStringLiteral("SELECT R_class FROM risk_each_obj")).toInt(), cls);
    // The article counts for workers only, so their part must equal the whole R, while the sums
    // over the other groups in the next check stay 0.
    QCOMPARE(r.value(QStringLiteral("SELECT Rw FROM risk_each_obj")).toDouble(), R);
    QCOMPARE(r.value(QStringLiteral("SELECT Rang + plan + work_h + epid_h + Rs + Rp + Rf + Rair + Rsoil + Rwater FROM risk_each_obj")).toDouble(), 0.0);
    // With a single object, the subject's risk for the type covers the same people and the same
    // article, so both tables must show the same R.
    QCOMPARE(r.value(QStringLiteral("SELECT R FROM risk_obj")).toDouble(), R);
    QCOMPARE(r.value(QStringLiteral("SELECT R_class_mr FROM data_subject WHERE id_subject = 1")).toInt(), subjectClass);
    QCOMPARE(r.value(QStringLiteral("SELECT soc FROM data_subject WHERE id_subject = 1")).toInt(), subjectSoc);
}

void TestRiskCases::labAndInspections_data()
{
    QTest::addColumn<Implementation>("impl");
    QTest::addColumn<QVariant>("inspections");  // invalid: no row
    QTest::addColumn<QVariant>("tests");
    QTest::addColumn<double>("L");
    QTest::addColumn<double>("S");
    // Two different kinds of "nothing": none is an invalid QVariant and leaves the row out, empty
    // is valid but null and stores a row with NULL. This is why the test asks isValid() and not
    // isNull().
    const QVariant none, empty(QMetaType(QMetaType::Int));
    for (Implementation impl : {Implementation::Production, Implementation::Reference}) {
        const QString f = impl == Implementation::Production ? QStringLiteral("production: ") : QStringLiteral("reference: ");
        QTest::newRow(qPrintable(f + "2 inspections, 4 tests")) << impl << QVariant(2) << QVariant(4) << 0.25 << 3.0;
        QTest::newRow(qPrintable(f + "0 inspections, 0 tests")) << impl << QVariant(0) << QVariant(0) << 0.0 << 0.0;
        QTest::newRow(qPrintable(f + "empty counts")) << impl << empty << empty << 0.0 << 0.0;
        QTest::newRow(qPrintable(f + "no rows")) << impl << none << none << 0.0 << 0.0;
    }
}

// L is failed tests over all tests, 1 / 4 = 0.25. S is the number of violations over the
// inspections, (4 + 2) / 2 = 3, so both articles add up. A zero, empty or missing divisor must
// give 0 and not end the run. The subject's row in risk_obj repeats the values of its only object.
void TestRiskCases::labAndInspections()
{
    QFETCH(Implementation, impl);
    QFETCH(QVariant, inspections);
    QFETCH(QVariant, tests);
    QFETCH(double, L);
    QFETCH(double, S);
    Reg r;
    r.scale({1});
    r.type(1);
    r.article(101, 1, 1, 1, 1, 1);
    r.article(102, 1, 1, 1, 1, 1);
    r.subject(1);
    r.object(10, 1);
    const int vd = r.link(10, 1);
    r.violation(vd, 10, 101, 1, 4);
    r.violation(vd, 10, 102, 1, 2);
    r.population(10, 1);
    if (inspections.isValid())
        r.inspection(10, inspections);
    if (tests.isValid())
        r.lab(10, tests, 1);
    subjectRiskAll(r.db, opts(impl));
    QCOMPARE(r.value(QStringLiteral("SELECT L FROM risk_each_obj")).toDouble(), L);
    QCOMPARE(r.value(QStringLiteral("SELECT S FROM risk_each_obj")).toDouble(), S);
    QCOMPARE(r.value(QStringLiteral("SELECT L FROM risk_obj")).toDouble(), L);
    QCOMPARE(r.value(QStringLiteral("SELECT S FROM risk_obj")).toDouble(), S);
}

// Subjects whose rows lack violated articles, or who have no rows at all.
void TestRiskCases::rowsWithoutArticles_data()
{
    implementations();
    QTest::newRow("production") << Implementation::Production;
    QTest::newRow("reference") << Implementation::Reference;
}

// A linked activity without violations writes no result row but still counts as the lowest risk,
// so subjects 1 and 3 get the last class, 3. Subject 2 has no activity row and gets 0. Subject 4
// keeps class 2 from its row with R 0.2, since the smaller number wins over the 3 of object 41.
void TestRiskCases::rowsWithoutArticles()
{
    QFETCH(Implementation, impl);
    Reg r;
    r.scale({0.5, 0.1, 0.01});
    r.type(1);
    r.article(101, 1, 1, 1, 1, 1);
    r.subject(1, 2);  // a link without articles
    r.object(10, 1, 0, 1);
    r.link(10, 1);
    r.population(10, 100);
    r.subject(2, 1);  // objects without activity types
    r.object(20, 2);
    r.subject(3, 0);  // stored class 0 (the hidden item): stays 0
    r.object(30, 3);
    r.link(30, 1);
    r.subject(4, 2);  // one row with articles, one without
    r.object(40, 4);
    r.violation(r.link(40, 1), 40, 101, 1, 1);
    r.object(41, 4);
    r.link(41, 1);
    r.population(40, 1);

    subjectRiskAll(r.db, opts(impl, 0.2));  // subject 4: R 0.2, class 2
    QCOMPARE(r.count(QStringLiteral("risk_obj")), 1);
    QCOMPARE(r.count(QStringLiteral("risk_each_obj")), 1);
    const auto classes = test::rows(r.db, QStringLiteral("SELECT id_subject, R_class_mr, soc FROM data_subject ORDER BY id_subject"));
    QCOMPARE(classes, (QList<QVariantList>{{1, 3, 0}, {2, 0, 0}, {3, 3, 0}, {4, 2, 0}}));

    // The hidden item "По объектам" alone: the stored classes take part.
    exec(r.db, QStringLiteral("UPDATE data_subject SET R_class_mr = CASE id_subject WHEN 1 THEN 5 WHEN 3 THEN 0 ELSE R_class_mr END"));
    objectRiskAll(r.db, opts(impl, 0.2));
    const auto after = test::rows(r.db, QStringLiteral("SELECT id_subject, R_class_mr, soc FROM data_subject ORDER BY id_subject"));
    QCOMPARE(after, (QList<QVariantList>{{1, 3, 0}, {2, 0, 0}, {3, 0, 0}, {4, 2, 0}}));
}

void TestRiskCases::subjectClassIsLargestRisk_data()
{
    implementations();
    QTest::newRow("production") << Implementation::Production;
    QTest::newRow("reference") << Implementation::Reference;
}

// Rows of R 0.5 and 0.001 with borders 0.1 and 0.0001: classes 1 and 2,
// subject class 1; the subject risk sums the population of the subject's
// objects of a type.
void TestRiskCases::subjectClassIsLargestRisk()
{
    QFETCH(Implementation, impl);
    Reg r;
    r.scale({0.1, 0.0001});
    r.type(1);
    r.type(2);
    r.article(101, 1, 1, 1, 1, 1);
    r.article(101, 2, 1, 1, 1, 1);
    r.subject(1);
    r.object(10, 1);
    r.violation(r.link(10, 1), 10, 101, 1, 1);
    r.population(10, 500);
    r.object(11, 1);
    r.violation(r.link(11, 2), 11, 101, 2, 1);
    r.population(11, 1);
    r.object(12, 1);
    r.violation(r.link(12, 2), 12, 101, 2, 1);
    r.population(12, 0);
    subjectRiskAll(r.db, opts(impl, 0.001));
    QCOMPARE(test::rows(r.db, QStringLiteral("SELECT id_ved_class, R_class FROM risk_obj ORDER BY id_ved_class")),
             (QList<QVariantList>{{1, 1}, {2, 2}}));
    QVERIFY(qAbs(r.value(QStringLiteral("SELECT R FROM risk_obj WHERE id_ved_class = 1")).toDouble() - 0.5) < 1e-15);
    QVERIFY(qAbs(r.value(QStringLiteral("SELECT R FROM risk_obj WHERE id_ved_class = 2")).toDouble() - 0.001) < 1e-15);
    QCOMPARE(r.count(QStringLiteral("risk_each_obj")), 3);
    QCOMPARE(r.value(QStringLiteral("SELECT R_class_mr FROM data_subject")).toInt(), 1);
}

void TestRiskCases::singleSubject_data()
{
    implementations();
    QTest::newRow("production") << Implementation::Production;
    QTest::newRow("reference") << Implementation::Reference;
}

// "Пересчитать риск": the subject risk of one subject also counts the
// violations on its pseudo-objects; a subject without activity rows gets
// class 0 and soc False, and the runs of other subjects stay.
void TestRiskCases::singleSubject()
{
    QFETCH(Implementation, impl);
    Reg r;
    r.scale({1, 0.1, 0.01});
    r.type(1);
    r.article(101, 1, 1, 1, 1, 1);
    r.subject(1);
    r.object(10, 1);
    r.link(10, 1);
    r.population(10, 1);
    r.object(11, 1, 1);  // the pseudo-object with the violations
    r.violation(r.link(11, 1), 11, 101, 1, 1);
    r.subject(2, 3);
    r.object(20, 2);
    r.violation(r.link(20, 1), 20, 101, 1, 1);
    r.population(20, 5);
    r.subject(3, 2);
    exec(r.db, QStringLiteral("UPDATE data_subject SET soc = TRUE WHERE id_subject = 3"));

    subjectRiskAll(r.db, opts(impl, 0.1));
    // The run over all subjects leaves the violation on the pseudo-object out of risk_obj. Class 3
    // therefore comes from the risk by objects, where a row without risk gets the last class.
    QCOMPARE(r.value(QStringLiteral("SELECT count(*) FROM risk_obj WHERE id_subject = 1")).toInt(), 0);
    QCOMPARE(r.value(QStringLiteral("SELECT R_class_mr FROM data_subject WHERE id_subject = 1")).toInt(), 3);

    // The result hands the computed class on: handed tells whether there was one, so handedClass
    // is read only when it is true.
    const Result one = subjectRiskSubject(r.db, 1, opts(impl, 0.1));
    QVERIFY(one.handed);
    QCOMPARE(one.handedClass, 3);  // R = 0.1 x 1 worker x 1 = 0.1, equal to border 2
    QCOMPARE(r.value(QStringLiteral("SELECT count(*) FROM risk_obj WHERE id_subject = 1")).toInt(), 1);
    QCOMPARE(r.value(QStringLiteral("SELECT R_class_mr FROM data_subject WHERE id_subject = 1")).toInt(), 3);
    QCOMPARE(r.value(QStringLiteral("SELECT count(*) FROM risk_obj WHERE id_subject = 2")).toInt(), 1);
    QCOMPARE(r.value(QStringLiteral("SELECT count(*) FROM risk_each_obj WHERE id_subject = 2")).toInt(), 1);

    const Result none = subjectRiskSubject(r.db, 3, opts(impl, 0.1));
    QVERIFY(!none.handed);
    QCOMPARE(test::rows(r.db, QStringLiteral("SELECT R_class_mr, soc FROM data_subject WHERE id_subject = 3")), (QList<QVariantList>{{0, 0}}));

    // The hidden item with a handed class: the smaller one wins.
    objectRiskSubject(r.db, 2, 1, opts(impl, 0.1));
    QCOMPARE(r.value(QStringLiteral("SELECT R_class_mr FROM data_subject WHERE id_subject = 2")).toInt(), 1);
}

// Decree 806: P x U x M x 10^-6, raised by repeated licences or rulings.
void TestRiskCases::decree806_data()
{
    QTest::addColumn<Implementation>("impl");
    QTest::addColumn<int>("law");
    QTest::addColumn<QVariant>("others");      // six other population counts (null: one empty)
    QTest::addColumn<int>("licences");
    QTest::addColumn<int>("rulings");
    QTest::addColumn<QList<double>>("borders");
    QTest::addColumn<int>("rows");
    QTest::addColumn<double>("R");
    QTest::addColumn<int>("cls");
    // P 2, U 3, workers 400 + 6 x 100 = 1000 people: R = 0.006.
    const QList<double> b3{0.01, 0.006, 0.001};  // R equal to border 2: class 3
    // These borders put 0.006 in class 2 before any raise, so the two rulings have a class to
    // raise to 1.
    const QList<double> b2{0.01, 0.001, 0.0001};
    for (Implementation impl : {Implementation::Production, Implementation::Reference}) {
        const QString f = impl == Implementation::Production ? QStringLiteral("production: ") : QStringLiteral("reference: ");
        QTest::newRow(qPrintable(f + "law 2 gives no row")) << impl << 2 << QVariant(100) << 0 << 0 << b3 << 0 << 0.0 << 0;
        QTest::newRow(qPrintable(f + "border equality: class 3")) << impl << 1 << QVariant(100) << 0 << 0 << b3 << 1 << 0.006 << 3;
        QTest::newRow(qPrintable(f + "one licence: no raise")) << impl << 1 << QVariant(100) << 1 << 1 << b3 << 1 << 0.006 << 3;
        QTest::newRow(qPrintable(f + "two licences: 3 to 2")) << impl << 1 << QVariant(100) << 2 << 0 << b3 << 1 << 0.006 << 2;
        QTest::newRow(qPrintable(f + "two rulings: 2 to 1")) << impl << 1 << QVariant(100) << 0 << 2 << b2 << 1 << 0.006 << 1;
        // One NULL makes the whole sum of people NULL. The row is still written, with M empty, R 0
        // and the class of the lowest risk.
        QTest::newRow(qPrintable(f + "an empty count: R 0, last class")) << impl << 1 << QVariant() << 0 << 0 << b3 << 1 << 0.0 << 3;
        QTest::newRow(qPrintable(f + "empty scale: 0")) << impl << 1 << QVariant(100) << 0 << 0 << QList<double>{} << 1 << 0.006 << 0;
        // A raise lowers the class number by one with a floor of 1, so class 0 of an empty scale
        // becomes 1. The risk by objects differs: high significance leaves its class 0 alone.
        QTest::newRow(qPrintable(f + "empty scale, two licences: 1")) << impl << 1 << QVariant(100) << 3 << 0 << QList<double>{} << 1 << 0.006 << 1;
    }
}

void TestRiskCases::decree806()
{
    QFETCH(Implementation, impl);
    QFETCH(int, law);
    QFETCH(QVariant, others);
    QFETCH(int, licences);
    QFETCH(int, rulings);
    QFETCH(QList<double>, borders);
    QFETCH(int, rows);
    QFETCH(double, R);
    QFETCH(int, cls);
    Reg r;
    r.scale(borders);
    r.type(1, law, 1, 2.0, 3.0);
    r.subject(1);
    r.object(10, 1);
    r.link(10, 1);
    // If this object took part, its 5000 people would add a second row to risk_806 and break the
    // row count.
    r.object(11, 1, 1);  // a pseudo-object takes no part
    r.link(11, 1);
    r.population(11, 5000);
    r.population(10, 400, others);
    for (int i = 0; i < licences; ++i)
        exec(r.db, QStringLiteral("INSERT INTO data_license (id_object, id_vd) VALUES (10, 0)"));
    for (int i = 0; i < rulings; ++i)
        exec(r.db, QStringLiteral("INSERT INTO data_ruling (id_object, id_vd) VALUES (10, 0)"));
    r.subject(2);  // no rows: keeps 0
    // Starting from 4 shows that the run over all subjects writes 0 where a subject has no rows,
    // instead of leaving the old class.
    exec(r.db, QStringLiteral("UPDATE data_subject SET R_class_806 = 4"));

    // The second pass recalculates subject 1 on top of the results of the first. The row count
    // must stay the same, so old rows of the subject have to be replaced, not added to.
    for (bool single : {false, true}) {
        single ? risk806Subject(r.db, 1, opts(impl)) : risk806All(r.db, opts(impl));
        QCOMPARE(r.count(QStringLiteral("risk_806")), rows);
        if (rows) {
            const auto row = test::rows(r.db, QStringLiteral("SELECT id_subject, id_object, id_ved_class, P, U, K, L, R_class FROM risk_806"));
            QCOMPARE(row, (QList<QVariantList>{{1, 10, 1, 2.0, 3.0, licences, rulings, cls}}));
            QVERIFY(qAbs(r.value(QStringLiteral("SELECT R FROM risk_806")).toDouble() - R) < 1e-15);
            QCOMPARE(r.value(QStringLiteral("SELECT M IS NULL FROM risk_806")).toBool(), others.isNull());
        }
        QCOMPARE(r.value(QStringLiteral("SELECT R_class_806 FROM data_subject WHERE id_subject = 1")).toInt(), rows ? cls : 0);
        QCOMPARE(r.value(QStringLiteral("SELECT R_class_806 FROM data_subject WHERE id_subject = 2")).toInt(), single ? 0 : 0);
    }
}

// Rejected rows: ignored by the risk by objects and decree 806, the end of
// the run for the subject risk (what was written before stays). A scale
// coefficient that is no number ends the run at its first use.
void TestRiskCases::failures_data()
{
    implementations();
    QTest::newRow("production") << Implementation::Production;
    QTest::newRow("reference") << Implementation::Reference;
}

// Subject s has objects with s and 10 x s workers. With K 0.05 the subject risks are 0.05 x 11 =
// 0.55, 0.05 x 22 = 1.1 and 0.05 x 33 = 1.65, which gives classes 2, 1 and 1. Three stages follow
// on the same register, each relying on what the one before left in the tables.
void TestRiskCases::failures()
{
    QFETCH(Implementation, impl);
    Reg r;
    r.scale({1, 0.1, 0.01});
    r.type(1);
    r.article(101, 1, 1, 1, 1, 1);
    for (int s = 1; s <= 3; ++s) {
        r.subject(s, 3);
        r.object(s * 10, s);
        r.violation(r.link(s * 10, 1), s * 10, 101, 1, 1);
        r.population(s * 10, s);
        r.object(s * 10 + 1, s);
        r.violation(r.link(s * 10 + 1, 1), s * 10 + 1, 101, 1, 1);
        r.population(s * 10 + 1, 10 * s);
    }
    // A leftover row of an unknown subject. The later count of 5 is six objects less the rejected
    // one, so it also shows that a full run clears the table first.
    exec(r.db, QStringLiteral("INSERT INTO risk_each_obj (id_subject) VALUES (99)"));
    rejectRows(r.db, QStringLiteral("no_obj_21"), QStringLiteral("risk_each_obj"), QStringLiteral("id_object = 21"));
    rejectRows(r.db, QStringLiteral("no_806_21"), QStringLiteral("risk_806"), QStringLiteral("id_object = 21"));
    // Risk by objects: the rejected row is missing, its class still counts (subject 2: 0.2 x ... class 1).
    subjectRiskAll(r.db, opts(impl, 0.05));
    QCOMPARE(r.count(QStringLiteral("risk_each_obj")), 5);
    QCOMPARE(r.value(QStringLiteral("SELECT count(*) FROM risk_each_obj WHERE id_object = 21")).toInt(), 0);
    QCOMPARE(test::rows(r.db, QStringLiteral("SELECT R_class_mr FROM data_subject ORDER BY id_subject")),
             (QList<QVariantList>{{2}, {1}, {1}}));
    risk806All(r.db, opts(impl));
    QCOMPARE(r.count(QStringLiteral("risk_806")), 5);

    // Subject risk: a rejected risk_obj row ends the run; subject 1 is done, 3 is not reset again.
    rejectRows(r.db, QStringLiteral("no_subject_2"), QStringLiteral("risk_obj"), QStringLiteral("id_subject = 2"));
    // The classes and result rows of all subjects are cleared before the first is calculated, so
    // after the error subject 1 has its new class and 2 and 3 stand at 0. The 5 rows in
    // risk_each_obj are those of the first run, because the risk by objects comes after the
    // subject risk.
    QVERIFY_THROWS_EXCEPTION(DbError, subjectRiskAll(r.db, opts(impl, 0.05)));
    QCOMPARE(test::rows(r.db, QStringLiteral("SELECT id_subject FROM risk_obj")), (QList<QVariantList>{{1}}));
    QCOMPARE(test::rows(r.db, QStringLiteral("SELECT R_class_mr, soc FROM data_subject ORDER BY id_subject")),
             (QList<QVariantList>{{2, 0}, {0, 0}, {0, 0}}));
    QCOMPARE(r.count(QStringLiteral("risk_each_obj")), 5);  // the risk by objects did not run

    // A scale coefficient that is no number: the deletes and the reset are done, nothing else.
    acceptRows(r.db, QStringLiteral("no_subject_2"), QStringLiteral("risk_obj"));
    Options bad = opts(impl);
    // The return type is spelled out because a lambda that only throws would be deduced as void
    // and would not fit a callback that returns a double.
    bad.kscale = []() -> double { throw DbError(kscaleConversionError(QString())); };
    QVERIFY_THROWS_EXCEPTION(DbError, subjectRiskAll(r.db, bad));
    QCOMPARE(r.count(QStringLiteral("risk_obj")), 0);
    QCOMPARE(r.value(QStringLiteral("SELECT sum(R_class_mr) FROM data_subject")).toInt(), 0);
    QCOMPARE(r.count(QStringLiteral("risk_each_obj")), 5);
}

void TestRiskCases::runningFlag_data()
{
    implementations();
    QTest::newRow("production") << Implementation::Production;
    QTest::newRow("reference") << Implementation::Reference;
}

// A run in a worker thread on its own connection holds IsRunning: a second
// calculation is refused and changes nothing; after the run (and after an
// error) the next one starts.
void TestRiskCases::runningFlag()
{
    QFETCH(Implementation, impl);
    Reg r;
    r.scale({1, 0.1});
    r.type(1);
    r.article(101, 1, 1, 1, 1, 1);
    for (int s = 1; s <= 4; ++s) {
        r.subject(s);
        r.object(s * 10, s);
        r.violation(r.link(s * 10, 1), s * 10, 101, 1, 1);
        r.population(s * 10, s);
    }
    RunFlag running;
    QSemaphore started, release;
    Options o = opts(impl);
    o.running = &running;
    QStringList texts;
    o.status = [&](const QString &t) {
        texts << t;
        if (texts.size() == 1) {
            started.release();
            release.acquire();
        }
    };
    const QString path = r.home.basePath();
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            // A Qt database connection may be used only in the thread that created it, so the
            // worker opens the same register under its own name. The handle goes out of scope with
            // the try block, before the connection is closed by name.
            QSqlDatabase own = openRegister(path, QStringLiteral("worker"));
            subjectRiskAll(own, o);
        } catch (...) {
            // An exception leaving a thread function would terminate the process, so it is kept
            // and checked after the join.
            failure = std::current_exception();
        }
        closeConnection(QStringLiteral("worker"));
    });
    started.acquire();
    QVERIFY(running.isRunning());
    Options second = opts(impl);
    second.running = &running;
    bool refused = false;
    try {
        risk806All(r.db, second);
    } catch (const AlreadyRunning &e) {
        refused = e.message() == QStringLiteral("Расчет уже запущен!");
    }
    QVERIFY(refused);
    QCOMPARE(r.count(QStringLiteral("risk_806")), 0);
    release.release();
    worker.join();
    QVERIFY(!failure);
    QVERIFY(!running.isRunning());
    // Four subjects are counted twice, first for the subject risk and then for the risk by
    // objects; the closing text comes once, after both.
    QCOMPARE(texts, (QStringList{"Расчет риска: 25%", "Расчет риска: 50%", "Расчет риска: 75%", "Расчет риска: 100%",
                                 "Расчет риска: 25%", "Расчет риска: 50%", "Расчет риска: 75%", "Расчет риска: 100%",
                                 "Расчет завершен"}));
    QCOMPARE(r.count(QStringLiteral("risk_obj")), 4);

    second.kscale = []() -> double { throw DbError(kscaleConversionError(QStringLiteral("x"))); };
    QVERIFY_THROWS_EXCEPTION(DbError, subjectRiskAll(r.db, second));
    QVERIFY(!running.isRunning());
    // The options still hold the throwing coefficient, and decree 806 completes all the same: it
    // does not depend on K. It also shows that the flag was released after the error.
    QCOMPARE(int(risk806All(r.db, second).status), int(Status::Completed));
}

void TestRiskCases::abortKeepsWritesBefore_data()
{
    implementations();
    QTest::newRow("production") << Implementation::Production;
    QTest::newRow("reference") << Implementation::Reference;
}

// The flag is set from within the second status call, which comes before subject 2 is written. The
// run then stops without writing it, without further texts and without the risk by objects.
// Subject 1 keeps R 1 x 1 x 1 = 1, equal to the first border and so class 2.
void TestRiskCases::abortKeepsWritesBefore()
{
    QFETCH(Implementation, impl);
    Reg r;
    r.scale({1, 0.1});
    r.type(1);
    r.article(101, 1, 1, 1, 1, 1);
    for (int s = 1; s <= 4; ++s) {
        r.subject(s);
        r.object(s * 10, s);
        r.violation(r.link(s * 10, 1), s * 10, 101, 1, 1);
        r.population(s * 10, s);
    }
    std::atomic<bool> abort{false};
    Options o = opts(impl);
    o.abort = &abort;
    QStringList texts;
    o.status = [&](const QString &t) { texts << t; if (texts.size() == 2) abort = true; };
    QCOMPARE(int(subjectRiskAll(r.db, o).status), int(Status::Aborted));
    QCOMPARE(texts.size(), 2);
    QCOMPARE(test::rows(r.db, QStringLiteral("SELECT id_subject FROM risk_obj")), (QList<QVariantList>{{1}}));
    QCOMPARE(test::rows(r.db, QStringLiteral("SELECT R_class_mr FROM data_subject ORDER BY id_subject")),
             (QList<QVariantList>{{2}, {0}, {0}, {0}}));
}

// Supplies main() with a QCoreApplication, so the tests run without a display. The moc include has
// to follow the class, because the class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestRiskCases)
#include "test_risk_cases.moc"
