// The activity-type risk list (tab 3) read set-wise gives the rows of the
// plain join of subjects, objects, links, risk rows, Query2 and population
// grouped by subject and type (kept here as the reference text): on a
// generated register after a risk run, with ties at the largest risk, an
// object linked twice to one type, objects with two population rows and a
// subject with two risk rows of one type added. On the server back end every
// result list also gives the rows, in their order, of the same register
// copied into a file.
#include "data/Backend.h"
#include "data/Connections.h"
#include "data/CopyRegister.h"
#include "data/Db.h"
#include "data/ResultQueries.h"
#include "risk/RiskEngine.h"
#include "risk/RiskVd.h"
#include "tests/support/TestHome.h"
#include "generator/Generator.h"

#include <QSqlRecord>
#include <QtTest>

#include <algorithm>
#include <cmath>

using namespace kt;

namespace {

// Checks the result lists by running two sources of the same rows and comparing them cell by cell.
// One test sets this reference join against the production list on a single register, sorting both
// sides first. The other runs each list on a server register and on its file copy and compares the
// rows by position, so there the order counts too. Both start from makeFixture(), whose added rows
// make the joins multiply. The second test builds its pair of registers once and keeps them in the
// class's members for the rows that follow.
const char *const kReference =
    "SELECT data_object.id_subject, data_subject.name AS name, data_subject.INN AS inn,"
    " dict_ved_class.name AS vd_name, dict_ved_class.id_ved_class,"
    " avg(risk_obj.R) AS R, avg(risk_obj.L) AS L, avg(risk_obj.S) AS S, avg(risk_obj.Rang) AS Rang,"
    " avg(risk_obj.R_class) AS R_class, avg(risk_obj.Rw) AS Rw, avg(risk_obj.Rs) AS Rs,"
    " avg(risk_obj.Rp) AS Rp, avg(risk_obj.Rf) AS Rf, avg(risk_obj.Rair) AS Rair,"
    " avg(risk_obj.Rwater) AS Rwater, avg(risk_obj.Rsoil) AS Rsoil,"
    " sum(Data_Object_population.P_work) AS P_work,"
    " sum(Data_Object_population.P_customers_service) AS P_customers_service,"
    " sum(Data_Object_population.P_customers_product) AS P_customers_product,"
    " sum(Data_Object_population.P_customers_food) AS P_customers_food,"
    " sum(Data_Object_population.\"Р_air\") AS \"Р_air\","
    " sum(Data_Object_population.P_water) AS P_water, sum(Data_Object_population.P_soil) AS P_soil,"
    " data_subject.id_type"
    " FROM data_subject"
    " INNER JOIN data_object ON data_subject.id_subject = data_object.id_subject"
    " INNER JOIN dict_join ON dict_join.id_object = data_object.id_object"
    " INNER JOIN risk_obj ON risk_obj.id_ved_class = dict_join.id_ved_class"
    " AND risk_obj.id_subject = data_subject.id_subject"
    " INNER JOIN dict_ved_class ON dict_join.id_ved_class = dict_ved_class.id_ved_class"
    " INNER JOIN Query2 ON Query2.id_subject = data_subject.id_subject AND Query2.mr = risk_obj.R"
    " LEFT JOIN Data_Object_population ON data_object.id_object = Data_Object_population.Id_Object"
    " WHERE data_object.vd = false"
    " GROUP BY data_object.id_subject, data_subject.name, data_subject.INN, dict_ved_class.name,"
    " dict_ved_class.id_ved_class, data_subject.id_type";

// A result held in memory, with column names in lower case so that back ends that fold names
// differently still compare equal.
struct Rows {
    QStringList columns;
    QList<QVariantList> rows;  // sorted by subject, then activity type
};

// Reads a whole result and sorts it, since the reference text has no ORDER BY. The query must
// return id_subject and id_ved_class: their positions are used as indexes without a check.
Rows read(const QSqlDatabase &db, const QString &sql)
{
    Rows r;
    QSqlQuery q = exec(db, sql);
    for (int i = 0; i < q.record().count(); ++i)
        r.columns << q.record().fieldName(i).toLower();
    const int s = int(r.columns.indexOf(QStringLiteral("id_subject")));
    const int c = int(r.columns.indexOf(QStringLiteral("id_ved_class")));
    while (q.next()) {
        QVariantList v;
        for (int i = 0; i < r.columns.size(); ++i)
            v << q.value(i);
        r.rows << v;
    }
    // Pairs compare by subject first and by type within it: (3, 9) comes before (4, 1). Rows with
    // equal pairs keep the order the query gave them.
    std::stable_sort(r.rows.begin(), r.rows.end(), [s, c](const QVariantList &a, const QVariantList &b) {
        return std::pair(a[s].toLongLong(), a[c].toLongLong()) < std::pair(b[s].toLongLong(), b[c].toLongLong());
    });
    return r;
}

// Compares two cells: NULL equals only NULL, and values that are not doubles compare as text, so
// the integer width a driver picks does not matter.
bool same(const QVariant &a, const QVariant &b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() == b.isNull();
    if (a.typeId() == QMetaType::Double || b.typeId() == QMetaType::Double) {
        const double x = a.toDouble(), y = b.toDouble();
        // Averages and sums may be added up in a different order, so the last digits can differ.
        // The margin is 1e-12 up to a magnitude of 1 and relative above it: for 250 it is 2.5e-10.
        return std::fabs(x - y) <= 1e-12 * std::max(1.0, std::fabs(x));
    }
    return a.toString() == b.toString();
}

// A generated register after the runs, with the ties and doubled rows
// described above.
void makeFixture(const QSqlDatabase &db)
{
    // The fixed seed and count ask for the same register each time, so a failing row can be
    // reproduced.
    gen::Options g;
    g.subjects = 150;
    g.seed = 5;
    // A failed check in this helper leaves only the helper, not the test that called it. Callers
    // therefore have to ask QTest::currentTestFailed() before going on.
    QVERIFY(gen::generate(db, g).objects > 300);
    risk::Options o;
    QCOMPARE(risk::subjectRiskAll(db, o).status, risk::Status::Completed);
    QCOMPARE(risk::objectRiskAll(db, o).status, risk::Status::Completed);
    QCOMPARE(risk::risk806All(db, o).status, risk::Status::Completed);
    QCOMPARE(risk::activityRiskAll(db, o).status, risk::Status::Completed);
    risk::PlanOptions plan;
    plan.currentYear = 2026;
    plan.capacity = {60, 80, 50.5, 40, 30, 70};
    QCOMPARE(risk::plan(db, plan, o).status, risk::Status::Completed);

    // A tie at the largest risk, a second link of one type on an object,
    // a second population row and a doubled risk row of one type.
    QSqlQuery q = exec(db, QStringLiteral(
        "SELECT r.id_subject, r.id_ved_class, o.id_object FROM risk_obj r"
        " JOIN Query2 m ON m.id_subject = r.id_subject AND m.mr = r.R"
        " JOIN data_object o ON o.id_subject = r.id_subject AND o.vd = false"
        " JOIN dict_join j ON j.id_object = o.id_object AND j.id_ved_class = r.id_ved_class"
        " WHERE EXISTS (SELECT 1 FROM Data_Object_population p WHERE p.Id_Object = o.id_object)"
        " ORDER BY r.id_subject LIMIT 3"));
    // Each pick is subject, activity type, object, in that order; the inserts below address them
    // by these positions. The object has a population row and a link to the type at its subject's
    // largest risk.
    QList<QVariantList> picks;
    while (q.next())
        picks << QVariantList{q.value(0), q.value(1), q.value(2)};
    // The inserts index picks 0 to 2, so fewer than three must stop the fixture here.
    QCOMPARE(picks.size(), 3);
    // Drops the finished SELECT before the same connection starts writing to the tables it read.
    q = QSqlQuery();
    // Doubles the object's rows in the join. With the population row added next, an object that
    // had one link and one row with P_work 10 now contributes 2 * (10 + 17) = 54 to the sum, and
    // the set-wise list has to multiply the same way.
    exec(db, QStringLiteral("INSERT INTO dict_join (id_ved_class, id_object, id_type_law, id_vd)"
                            " SELECT ?, ?, 1, max(id_vd) + 1 FROM dict_join"), {picks[0][1], picks[0][2]});
    // No column list is given, so the SELECT must follow the table's own column order. The same
    // holds for the copy into risk_obj below.
    exec(db, QStringLiteral("INSERT INTO Data_Object_population SELECT Id_Object, P_work + 7, P_customers_service,"
                            " P_customers_product, P_customers_food, \"Р_air\", P_water, P_soil, id_vd"
                            " FROM Data_Object_population WHERE Id_Object = ? LIMIT 1"), {picks[0][2]});
    // R is copied unchanged, so both rows match the subject's largest risk and join. Only L
    // differs: 0.2 and 0.4 average to 0.3, which shows whether both rows were taken. The
    // population sums double as well.
    exec(db, QStringLiteral("INSERT INTO risk_obj SELECT id_subject, id_ved_class, R, R_class, L * 2, S, Rang, Rw, Rs,"
                            " Rp, Rf, Rair, Rsoil, Rwater FROM risk_obj WHERE id_subject = ? AND id_ved_class = ?"),
         {picks[1][0], picks[1][1]});
    // Gives a second activity type the same R as the largest, so the subject appears once for each
    // type. The type must already be linked to one of the subject's objects, or the SELECT finds
    // nothing and no row is added.
    exec(db, QStringLiteral("INSERT INTO risk_obj (id_subject, id_ved_class, R, R_class, L, S)"
                            " SELECT r.id_subject, j.id_ved_class, r.R, 1, 0.5, 0.5 FROM risk_obj r"
                            " JOIN data_object o ON o.id_subject = r.id_subject AND o.vd = false"
                            " JOIN dict_join j ON j.id_object = o.id_object AND j.id_ved_class <> r.id_ved_class"
                            " WHERE r.id_subject = ? AND r.id_ved_class = ? LIMIT 1"),
         {picks[2][0], picks[2][1]});
}

// The rows of a list in the order it gives them.
QList<QVariantList> listRows(const QSqlDatabase &db, const QString &sql)
{
    // Unlike read(), this keeps the query's own order, because the order is part of what is
    // compared.
    QList<QVariantList> rows;
    QSqlQuery q = exec(db, sql);
    // The column count comes from the record, so it is known before the first row is fetched.
    const int n = q.record().count();
    while (q.next()) {
        QVariantList v;
        for (int i = 0; i < n; ++i)
            v << q.value(i);
        rows << v;
    }
    return rows;
}

// A value of a server list equal to the file's: Yes/No columns are 0/1 on a
// file, dates ISO text.
bool sameAcross(const QVariant &server, const QVariant &file)
{
    // Needs both sides non-null: a NULL would convert to false and pass for 0. With a NULL on
    // either side the comparison falls through to same().
    if (!server.isNull() && !file.isNull() && server.typeId() == QMetaType::Bool)
        return server.toBool() == (file.toLongLong() != 0);
    // The server's date is written as ISO text, such as 2026-03-01, and must match the file's text
    // exactly.
    if (!server.isNull() && server.typeId() == QMetaType::QDate)
        return !file.isNull() && server.toDate().toString(Qt::ISODate) == file.toString();
    return same(server, file);
}

} // namespace

// The first test runs on either back end. The second needs a server and leaves its registers in
// the members until cleanupTestCase().
class TestResultQueries : public QObject {
    Q_OBJECT
private slots:
    void maxRiskListAgreesWithThePlainJoin()
    {
        test::TestHome home;
        QSqlDatabase db = home.db();
        makeFixture(db);
        if (QTest::currentTestFailed())
            return;

        // The text is decoded as UTF-8 because the quoted air column's name begins with a Cyrillic
        // letter that looks like a Latin P.
        const Rows ref = read(db, QString::fromUtf8(kReference));
        const Rows set = read(db, queries::queryRiskMaxVariant(db));
        // Equal names in equal order let the loop below compare the cells by index.
        QCOMPARE(set.columns, ref.columns);
        // More rows than the 150 subjects asked of the generator, so two short or empty results
        // cannot pass as equal.
        QVERIFY(ref.rows.size() > 150);
        QCOMPARE(set.rows.size(), ref.rows.size());
        for (int i = 0; i < ref.rows.size(); ++i)
            for (int c = 0; c < ref.columns.size(); ++c)
                if (!same(set.rows[i][c], ref.rows[i][c]))
                    QFAIL(qPrintable(QStringLiteral("row %1 column %2: %3, expected %4")
                                         .arg(i).arg(ref.columns[c], set.rows[i][c].toString(), ref.rows[i][c].toString())));
        // The set-wise list comes ordered by subject, then type.
        QSqlQuery order = exec(db, queries::queryRiskMaxVariant(db));
        // Starts below any positive key, so the first row passes.
        qlonglong last[2] = {-1, -1};
        while (order.next()) {
            const qlonglong k[2] = {order.value(0).toLongLong(), order.value(4).toLongLong()};
            // The comparison is strict, so a subject and type listed twice fails as well as a
            // wrong order. Columns 0 and 4 are id_subject and id_ved_class, as in the reference.
            QVERIFY(std::pair(k[0], k[1]) > std::pair(last[0], last[1]));
            last[0] = k[0];
            last[1] = k[1];
        }
    }

    void listsOnServerEqualTheFile_data()
    {
        QTest::addColumn<int>("list");
        const char *names[] = {"QueryRisk (max)", "QueryRisk2", "QueryRisk806", "All_Objects", "All_Objects duplicates",
                               "all types", "max types", "QueryRisk1", "PlanQuery", "chart types", "chart structure",
                               "chart risk", "chart subjects"};
        // The position in names is the number switched on in the test, so a new list needs its
        // name and its case at the same index.
        for (int i = 0; i < int(std::size(names)); ++i)
            QTest::newRow(names[i]) << i;
    }
    void listsOnServerEqualTheFile()
    {
        if (!test::onServer())
            QSKIP("compares a server register with its copy in a file: runs on the server back end");
        QFETCH(int, list);
        // The registers are built on the first row that gets here and reused by the others. The
        // flag is set before the work, so a build that fails is not tried again for each remaining
        // list.
        if (!m_ready) {
            m_ready = true;
            m_home = std::make_unique<test::TestHome>();
            m_server = m_home->db();
            makeFixture(m_server);
            if (QTest::currentTestFailed())
                return;
            // Duplicated objects for the duplicates list.
            exec(m_server, QStringLiteral("INSERT INTO data_object (id_object, id_subject, OKVED_object, name, OKATO, adr_index,"
                                          " adr_MO, adr_street, adr_building, code_ter, vd, soc)"
                                          " SELECT id_object + 1000000, id_subject, OKVED_object, name, OKATO, adr_index, adr_MO,"
                                          " adr_street, adr_building, code_ter, vd, soc FROM data_object"
                                          " WHERE vd = false AND adr_street IS NOT NULL AND adr_building IS NOT NULL"
                                          " AND adr_index IS NOT NULL AND adr_MO IS NOT NULL AND code_ter IS NOT NULL"
                                          " AND OKVED_object IS NOT NULL ORDER BY id_object LIMIT 5"));
            // The connection is opened under a fixed name, the one cleanupTestCase() closes it by.
            m_file = openRegister(m_home->baseFile(), QStringLiteral("file copy"));
            // Copied only after the last write to the server; any later change there would make
            // the two registers differ.
            copyRegister(m_server, m_file);
        }
        // Guards against comparing two registers of the same kind, which would prove nothing about
        // the back ends.
        QVERIFY(isPostgres(m_server) && !isPostgres(m_file));
        // The earliest planned year surely has rows for the plan list. With no plan at all, min()
        // gives NULL, toInt() turns it into 0 and the next check fails.
        const int year = scalar(m_server, QStringLiteral("SELECT min(plan) FROM risk_each_obj WHERE plan > 0")).toInt();
        QVERIFY(year > 2000);
        // Takes the connection because the text of the first list is chosen for its back end; the
        // other lists use one text for both.
        auto text = [&](const QSqlDatabase &db) {
            switch (list) {
            case 0: return queries::queryRiskMaxVariant(db);
            case 1: return queries::queryRisk2();
            case 2: return queries::queryRisk806();
            case 3: return queries::allObjects();
            case 4: return queries::allObjectsDuplicates();
            case 5: return queries::queryRiskAllTypes();
            case 6: return queries::queryRiskMaxTypes();
            case 7: return queries::queryRisk1();
            case 8: return queries::planQuery(year);
            case 9: return queries::chartActivityTypes();
            // Rows are compared by position, so these chart texts get an order on their first
            // column here. Lists 0 to 9 run exactly as returned.
            case 10: return queries::chartStructure(false) + QStringLiteral(" ORDER BY 1");
            case 11: return queries::chartRisk(false) + QStringLiteral(" ORDER BY 1");
            default: return queries::chartSubjects(false) + QStringLiteral(" ORDER BY 1");
            }
        };
        const QList<QVariantList> server = listRows(m_server, text(m_server));
        const QList<QVariantList> file = listRows(m_file, text(m_file));
        // At least two rows are required, since empty lists would agree without testing anything;
        // the size found is printed on failure.
        QVERIFY2(file.size() > 1, qPrintable(QString::number(file.size())));
        QCOMPARE(server.size(), file.size());
        for (int i = 0; i < file.size(); ++i) {
            // Checked for each row before its cells are indexed.
            QCOMPARE(server[i].size(), file[i].size());
            for (int c = 0; c < file[i].size(); ++c)
                if (!sameAcross(server[i][c], file[i][c]))
                    QFAIL(qPrintable(QStringLiteral("row %1 column %2: %3 on the server, %4 in the file")
                                         .arg(i).arg(c).arg(server[i][c].toString(), file[i][c].toString())));
        }
    }

    // Qt Test calls this after the last test. The handles are cleared first because Qt expects no
    // QSqlDatabase copy to remain when a connection is removed, and the home that supplied the
    // server connection and the file's path goes last.
    void cleanupTestCase()
    {
        m_server = m_file = QSqlDatabase();
        closeConnection(QStringLiteral("file copy"));
        m_home.reset();
    }

private:
    // Keeps the register alive between the data rows; it stays empty when the server test is
    // skipped.
    std::unique_ptr<test::TestHome> m_home;
    // Handles to the two registers under comparison, valid only once the build under m_ready has
    // finished.
    QSqlDatabase m_server, m_file;
    bool m_ready = false;
};

// Needs no GUI application, since only databases are used.
QTEST_GUILESS_MAIN(TestResultQueries)
#include "test_result_queries.moc"
