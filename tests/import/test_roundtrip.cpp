// Round trip: the full export of a generated register (as generated, not
// brought to the layout first), imported into an empty register, gives the
// same subjects, objects, (object, law) links with the class of the last
// link of each law, violation counts per object and article, inspections,
// laboratory rows, population totals and calculator values, identifiers
// aside; what the layout has no place for is what the export's closing
// lines count.
#include "generator/Generator.h"
#include "data/Backend.h"
#include "data/Cascades.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "import/Staging.h"
#include "reports/Export.h"
#include "tests/support/TestHome.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

using namespace kt;

namespace {

// The rows of a register, identifiers replaced by the subject's INN and the
// object's name and address, sorted.
QStringList canonical(const QSqlDatabase &db)
{
    // A correlated subquery that stands for the object's identifier: %1 names the column of t that
    // holds it, so the selects below give their table or subquery the alias t. The coalesce calls
    // are needed because joining a NULL with || gives NULL, and one missing street would wipe out
    // the whole key.
    const QString obj = QStringLiteral("(select s.INN || '/' || o.name || '/' || coalesce(o.adr_street, '') || '/' || coalesce(o.adr_building, '')"
                                       " from data_object o join data_subject s on s.id_subject = o.id_subject where o.id_object = t.%1)");
    // Objects with vd = true have no place in the workbook; the export counts them in
    // activityObjects, so they are kept out of the comparison.
    const QString real = QStringLiteral("(select id_object from data_object where vd = false)");
    // Supervision rows are compared just for objects that have a link. Those of objects without
    // one stay behind and are counted in unlinkedSupervision.
    const QString linked = QStringLiteral("(select id_object from data_object where vd = false and id_object in (select id_object from dict_join))");
    // Each select starts with a tag of its own, so rows of different tables cannot be taken for
    // one another in the common list. Violations are summed by object and article and population
    // figures by object, because the import may spread or gather the same totals over other rows;
    // sums of zero are dropped, as the import adds zero rows of its own.
    const QStringList selects = {
        QStringLiteral("select 'S', INN, name, OKVED, adr_MO, adr_index, adr_street, adr_building, OGRN, date_registration, date_begin,"
                       " date_end, coalesce(id_form_of_activity, 0), category from data_subject t"),
        QStringLiteral("select 'O', %1, OKVED_object, OKATO, adr_MO, adr_street, adr_building, code_ter, vd, soc from data_object t"
                       " where vd = false").arg(obj.arg("id_object")),
        // One link per object and law: the class of the last one.
        QStringLiteral("select 'J', %1, id_type_law, (select x.id_ved_class from dict_join x where x.id_object = t.id_object"
                       " and x.id_type_law = t.id_type_law order by x.id_vd desc limit 1)"
                       " from (select distinct id_object, id_type_law from dict_join where id_object in %2) t").arg(obj.arg("id_object"), real),
        QStringLiteral("select 'V', %1, id_article_of_law, n from (select j.id_object, v.id_article_of_law, sum(v.number_of_voilations) as n"
                       " from dict_join j join data_statistic_voilations v on v.id_vd = j.id_vd where j.id_object in %2"
                       " group by j.id_object, v.id_article_of_law) t where n > 0").arg(obj.arg("id_object"), real),
        // An object listed on the supervision worksheet comes back with an
        // empty inspection and laboratory row when it had none.
        QStringLiteral("select 'I', %1, date_last_inspection, coalesce(number_of_inspections, 0) from data_last_inspection t"
                       " where id_vd = 0 and id_object in %2 and (date_last_inspection is not null or coalesce(number_of_inspections, 0) <> 0)")
            .arg(obj.arg("id_object"), linked),
        QStringLiteral("select 'L', %1, coalesce(number_of_labtext, 0), coalesce(number_of_labtest_violations, 0) from data_inpection_statistics t"
                       " where id_vd = 0 and id_object in %2 and (coalesce(number_of_labtext, 0) <> 0 or coalesce(number_of_labtest_violations, 0) <> 0)")
            .arg(obj.arg("id_object"), linked),
        QStringLiteral("select 'P', %1, w, s, pr, f, a, wa, so from (select Id_Object, sum(coalesce(P_work, 0)) as w,"
                       " sum(coalesce(P_customers_service, 0)) as s, sum(coalesce(P_customers_product, 0)) as pr,"
                       " sum(coalesce(P_customers_food, 0)) as f, sum(coalesce(\"Р_air\", 0)) as a, sum(coalesce(P_water, 0)) as wa,"
                       " sum(coalesce(P_soil, 0)) as so from Data_Object_population where id_vd = 0 and Id_Object in %2 group by Id_Object) t"
                       " where w + s + pr + f + a + wa + so <> 0").arg(obj.arg("Id_Object"), real),
        QStringLiteral("select 'CW', %1, N, t1, t2 from Data_Object_work t where id_vd = 0 and id_object in %2").arg(obj.arg("id_object"), real),
        QStringLiteral("select 'CS', %1, V, T, t2 from Data_customers_service t where id_vd = 0 and id_object in %2").arg(obj.arg("id_object"), real),
        QStringLiteral("select 'CF', %1, V from Data_customers_food t where id_vd = 0 and id_object in %2").arg(obj.arg("id_object"), real),
        QStringLiteral("select 'CP', %1, V from Data_customers_product t where id_vd = 0 and id_object in %2").arg(obj.arg("id_object"), real),
        QStringLiteral("select 'CA', %1, r, p, klass from Data_population_air t where id_vd = 0 and id_object in %2").arg(obj.arg("id_object"), real),
        QStringLiteral("select 'CO', %1, r, p from Data_population_soil t where id_vd = 0 and id_object in %2").arg(obj.arg("id_object"), real),
    };
    QStringList out;
    for (const QString &sql : selects) {
        QSqlQuery q = exec(db, sql);
        while (q.next()) {
            // Values are compared as text, so NULL and an empty string count as equal.
            QStringList v;
            for (int i = 0; i < q.record().count(); ++i)
                v << q.value(i).toString();
            out << v.join(u'|');
        }
    }
    // The two registers number and store their rows differently; sorting removes that order.
    // Repeated rows are kept, so their number still matters.
    out.sort();
    return out;
}

// Gives 0 for a query without a row as well.
qint64 count(const QSqlDatabase &db, const char *sql) { return scalar(db, QString::fromUtf8(sql)).toLongLong(); }

} // namespace

class TestRoundTrip : public QObject {
    Q_OBJECT
private slots:
    // The register is read into canonical lines, exported, imported into a second, empty home and
    // read again. The two lists must agree line for line, which also requires that the losses the
    // export reports are exactly the ones canonical leaves out.
    void exportThenImport()
    {
        test::TestHome source;
        // Both homes are open at the same time, so their connections need different names, "src"
        // here and "dst" for the target.
        QSqlDatabase src = source.db(QStringLiteral("src"));
        gen::Options o;
        o.subjects = 300;
        // A fixed seed, so that a failure can be repeated with the same register.
        o.seed = 7;
        gen::generate(src, o);
        const QStringList expected = canonical(src);
        // Guards against an empty comparison: if the queries found little or nothing, two short
        // lists could agree without proving anything.
        QVERIFY(expected.size() > 3000);
        // The register holds what the layout has no place for, and what it
        // can hold in a form of its own (two population rows of an object,
        // calculator rows).
        QVERIFY(count(src, "select count(*) from (select id_object from dict_join group by id_object, id_type_law having count(*) > 1) t") > 0);
        QVERIFY(count(src, "select count(*) from (select Id_Object from Data_Object_population where id_vd = 0 group by Id_Object having count(*) > 1) t") > 0);
        QVERIFY(count(src, "select count(*) from Data_population_air where id_vd = 0") > 0);
        QTemporaryDir dir;
        const QString book = dir.filePath(QStringLiteral("export.xlsx"));
        // Filled by fullExport through the pointer passed to it, then compared with counts taken
        // straight from the source.
        reports::ExportLeftOut left;
        reports::fullExport(src, reports::attachExcel(), {}, reports::exportRowLimit(), &left)->save(book);
        // The closing lines count what stays behind.
        const qint64 extraLinks = count(src, "select count(*) from dict_join j join data_object o on o.id_object = j.id_object where o.vd = false")
            - count(src, "select count(*) from (select distinct j.id_object, j.id_type_law from dict_join j"
                         " join data_object o on o.id_object = j.id_object where o.vd = false) t");
        // Without this the next comparison could pass as 0 = 0.
        QVERIFY(extraLinks > 0);
        QCOMPARE(left.extraLinks, extraLinks);
        QCOMPARE(left.activityObjects, count(src, "select count(*) from data_object where vd = true"));
        QCOMPARE(left.licences, count(src, "select count(*) from data_license"));
        QCOMPARE(left.rulings, count(src, "select count(*) from data_ruling"));
        QCOMPARE(left.unlinkedSupervision,
                 count(src, "select count(*) from data_last_inspection where id_object in (select id_object from data_object"
                            " where vd = false and id_object not in (select id_object from dict_join))")
                     + count(src, "select count(*) from data_inpection_statistics where id_object in (select id_object from data_object"
                                  " where vd = false and id_object not in (select id_object from dict_join))"));
        QVERIFY(left.activityObjects > 0 && left.licences > 0 && left.rulings > 0);
        // The generated register has nothing of these four kinds, so their counts must be 0. The
        // five counts above them account for the five closing lines.
        QCOMPARE(left.populationBelow, 0);
        QCOMPARE(left.otherArticles, 0);
        QCOMPARE(left.extraRows, 0);
        QCOMPARE(left.linkRows, 0);
        QCOMPARE(left.lines().size(), 5);

        test::TestHome target;
        QSqlDatabase w = target.db(QStringLiteral("dst"));
        // The staging file belongs to the target's home, next to the register it feeds.
        QSqlDatabase staging = openRegister(target.loadPath(), QStringLiteral("staging"), RegisterKind::Staging);
        // Only the log is hooked up. The target register is empty, so no subject of the workbook
        // is registered yet and no duplicate question is expected.
        imp::Run run;
        QStringList log;
        run.log = [&log](const QString &l) { log << l; };
        QCOMPARE(imp::importWorkbook(book, staging, w, run), imp::WorkbookOutcome::Completed);
        // The handle is let go first, so that no copy of the connection is in use when it is
        // closed.
        staging = QSqlDatabase();
        closeConnection(QStringLiteral("staging"));
        // No row refused or lost (the log may carry counts and warnings).
        QCOMPARE(log.last(), QStringLiteral("Готово!"));
        for (const QString &l : log)
            QVERIFY2(!l.startsWith(QStringLiteral("Ошибка")), qPrintable(l));
        const QStringList got = canonical(w);
        // The differences are printed before the comparisons, because a failing QCOMPARE leaves
        // the test at once. Eight lines of each kind are shown, with the totals. A line that
        // differs just in how often it occurs appears in neither list; then the sizes tell.
        if (got != expected) {
            QStringList missing, extra;
            for (const QString &e : expected)
                if (!got.contains(e))
                    missing << e;
            for (const QString &g : got)
                if (!expected.contains(g))
                    extra << g;
            qWarning() << "missing" << missing.mid(0, 8) << "extra" << extra.mid(0, 8) << missing.size() << extra.size();
        }
        // Comparing the sizes first shows both numbers on a failure, where the plain comparison
        // after it would say no more than false.
        QCOMPARE(got.size(), expected.size());
        QVERIFY(got == expected);
    }
};

QTEST_GUILESS_MAIN(TestRoundTrip)
#include "test_roundtrip.moc"
