// Round trip: the full export of a generated register, imported into an
// empty register, gives the same subjects, objects, links, violations,
// inspections, laboratory rows and population, identifiers aside. The
// generated register is first brought to what the input layout carries:
// real objects only, at most one link per law, the rows of the objects
// themselves, one population row and no calculator rows per object (the
// export puts the totals beside every calculator row).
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

// Compares two registers as sorted lists of text rows: a generated one, and the one that comes
// from exporting it to a workbook and importing that. normalise edits the generated register in
// place and has to run first, since both the expected rows and the export are read from what it
// leaves. canonical then turns source and target alike into rows without register ids. Inside
// normalise the order counts: unwanted objects go before missing rows are filled in, and empty
// counts become 0 before the marks are set from them.
void normalise(const QSqlDatabase &db)
{
    // The ids are collected and the query closed before the deletes start, so no rows vanish from
    // under an open select. Links under laws 1, 1 and 2 drop an object; links under 1 and 2 keep
    // it.
    QList<int> drop;
    {
        QSqlQuery q = exec(db, QStringLiteral(
            "select id_object from data_object where vd = TRUE or id_object in"
            " (select id_object from dict_join group by id_object, id_type_law having count(*) > 1)"
            " or id_object not in (select id_object from dict_join)"));
        while (q.next())
            drop << q.value(0).toInt();
    }
    for (int id : drop)
        cascadeObjectById(db, id);
    // Rows with id_vd 0 belong to the object itself and stay. The two excepted tables keep the id
    // of a link in id_vd, so the same delete would remove the links and counts that are compared
    // later.
    for (const QString &t : objectDetailTables())
        if (t != u"dict_join" && t != u"data_statistic_voilations")
            exec(db, QStringLiteral("delete from %1 where id_vd <> 0").arg(t));
    for (const char *t : {"Data_customers_food", "Data_customers_product", "Data_customers_service", "Data_Object_work",
                          "Data_population_air", "Data_population_soil", "data_ruling", "data_license"})
        exec(db, QStringLiteral("delete from %1").arg(QString::fromLatin1(t)));
    // This and the next two deletes keep the row with the lowest row number per object: of rows 4
    // and 9 of one object, 9 goes.
    exec(db, QStringLiteral("delete from Data_Object_population where %1 not in (select min(%1) from Data_Object_population group by Id_Object)").arg(rowNumber(db)));
    exec(db, QStringLiteral("delete from data_last_inspection where %1 not in (select min(%1) from data_last_inspection group by id_object)").arg(rowNumber(db)));
    exec(db, QStringLiteral("delete from data_inpection_statistics where %1 not in (select min(%1) from data_inpection_statistics group by id_object)").arg(rowNumber(db)));
    // Every link with a row for each article of its law; the mark follows the count.
    exec(db, QStringLiteral("insert into data_statistic_voilations select j.id_object, a.id_article_of_law, j.id_ved_class, j.id_type_law, 0, FALSE, j.id_vd"
                            " from dict_join j join dict_article_of_law a on a.id_type_law = j.id_type_law"
                            " where not exists (select 1 from data_statistic_voilations v where v.id_vd = j.id_vd and v.id_article_of_law = a.id_article_of_law)"));
    // Empty counts come back as 0 (the workbook shows an empty cell as 0).
    exec(db, QStringLiteral("update data_statistic_voilations set number_of_voilations = coalesce(number_of_voilations, 0)"));
    // canonical prints NULL as an empty text and 0 as "0", so a NULL left here would show up as a
    // difference.
    exec(db, QStringLiteral("update Data_Object_population set P_work = coalesce(P_work, 0), P_customers_service = coalesce(P_customers_service, 0),"
                            " P_customers_product = coalesce(P_customers_product, 0), P_customers_food = coalesce(P_customers_food, 0),"
                            " \"Р_air\" = coalesce(\"Р_air\", 0), P_water = coalesce(P_water, 0), P_soil = coalesce(P_soil, 0)"));
    // Has to follow the coalesce above: NULL > 0 is NULL in SQL, not FALSE, and the mark would
    // stay empty.
    exec(db, QStringLiteral("update data_statistic_voilations set chk = (number_of_voilations > 0)"));
    // Each linked object has its inspection and laboratory rows (the sheet
    // of supervision gives them to every object it lists).
    exec(db, QStringLiteral("insert into data_last_inspection select id_object, NULL, 0, 0 from data_object o"
                            " where not exists (select 1 from data_last_inspection l where l.id_object = o.id_object)"));
    exec(db, QStringLiteral("insert into data_inpection_statistics select id_object, 0, 0, 0 from data_object o"
                            " where not exists (select 1 from data_inpection_statistics l where l.id_object = o.id_object)"));
}

// The rows of a register, identifiers replaced by the subject's INN and the
// object's name and address, sorted.
QStringList canonical(const QSqlDatabase &db)
{
    // The column name stays open as %1 because Data_Object_population spells it Id_Object. Street
    // and building need coalesce, since joining a NULL with || makes the whole key NULL.
    const QString obj = QStringLiteral("(select s.INN || '/' || o.name || '/' || coalesce(o.adr_street, '') || '/' || coalesce(o.adr_building, '')"
                                       " from data_object o join data_subject s on s.id_subject = o.id_subject where o.id_object = t.%1)");
    // The leading letter keeps rows of different tables apart once they are sorted into one list.
    // The form of activity is coalesced so that NULL and 0 count as the same.
    const QStringList selects = {
        QStringLiteral("select 'S', INN, name, OKVED, adr_MO, adr_index, adr_street, adr_building, OGRN, date_registration, date_begin,"
                       " date_end, coalesce(id_form_of_activity, 0), category from data_subject t"),
        QStringLiteral("select 'O', %1, OKVED_object, OKATO, adr_MO, adr_street, adr_building, code_ter, vd, soc from data_object t").arg(obj.arg("id_object")),
        QStringLiteral("select 'J', %1, id_ved_class, id_type_law from dict_join t").arg(obj.arg("id_object")),
        QStringLiteral("select 'V', %1, id_article_of_law, id_ved_class, id_type_law, number_of_voilations, chk from data_statistic_voilations t").arg(obj.arg("id_object")),
        QStringLiteral("select 'I', %1, date_last_inspection, number_of_inspections from data_last_inspection t").arg(obj.arg("id_object")),
        QStringLiteral("select 'L', %1, number_of_labtext, number_of_labtest_violations from data_inpection_statistics t").arg(obj.arg("id_object")),
        QStringLiteral("select 'P', %1, P_work, P_customers_service, P_customers_product, P_customers_food, \"Р_air\", P_water, P_soil"
                       " from Data_Object_population t").arg(obj.arg("Id_Object")),
    };
    QStringList out;
    for (const QString &sql : selects) {
        QSqlQuery q = exec(db, sql);
        while (q.next()) {
            QStringList v;
            // toString gives an empty text for NULL, so NULL and '' compare equal here.
            for (int i = 0; i < q.record().count(); ++i)
                v << q.value(i).toString();
            out << v.join(u'|');
        }
    }
    out.sort();
    return out;
}

} // namespace

class TestRoundTrip : public QObject {
    Q_OBJECT
private slots:
    void exportThenImport()
    {
        test::TestHome source;
        QSqlDatabase src = source.db(QStringLiteral("src"));
        gen::Options o;
        o.subjects = 120;
        o.seed = 7;
        gen::generate(src, o);
        normalise(src);
        const QStringList expected = canonical(src);
        // Guards against a hollow pass: two empty lists would be equal too. With 120 subjects,
        // more than 1000 rows also means that the object tables contribute.
        QVERIFY(expected.size() > 1000);
        QTemporaryDir dir;
        const QString book = dir.filePath(QStringLiteral("export.xlsx"));
        reports::fullExport(src, reports::attachExcel())->save(book);

        test::TestHome target;
        QSqlDatabase w = target.db(QStringLiteral("dst"));
        QSqlDatabase staging = openRegister(target.loadPath(), QStringLiteral("staging"), RegisterKind::Staging);
        imp::Run run;
        QStringList log;
        run.log = [&log](const QString &l) { log << l; };
        QCOMPARE(imp::importWorkbook(book, staging, w, run), imp::WorkbookOutcome::Completed);
        // The handle is dropped first because Qt expects no QSqlDatabase copy to be in use when
        // its connection is removed.
        staging = QSqlDatabase();
        closeConnection(QStringLiteral("staging"));
        QCOMPARE(log, (QStringList{QString(), QStringLiteral("Готово!")}));
        const QStringList got = canonical(w);
        if (got != expected) {
            // These lists serve the failure message alone. contains ignores how often a row
            // occurs, so a row that came back once instead of twice appears in neither list; the
            // size check below catches that.
            QStringList missing, extra;
            for (const QString &e : expected)
                if (!got.contains(e))
                    missing << e;
            for (const QString &g : got)
                if (!expected.contains(g))
                    extra << g;
            qWarning() << "missing" << missing.mid(0, 8) << "extra" << extra.mid(0, 8) << missing.size() << extra.size();
        }
        QCOMPARE(got.size(), expected.size());
        QVERIFY(got == expected);
    }
};

QTEST_GUILESS_MAIN(TestRoundTrip)
#include "test_roundtrip.moc"
