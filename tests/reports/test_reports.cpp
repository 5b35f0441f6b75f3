// The full export's walks and the reports' value rows on small registers,
// and the written workbooks read back through the project's reader and
// through python3-openpyxl.
#include "data/ResultQueries.h"
#include "reports/Export.h"
#include "reports/QuickCopy.h"
#include "reports/Reports.h"
#include "reports/Values.h"
#include "data/Home.h"
#include "tests/reports/ReportFixture.h"
#include "tests/support/TestHome.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSqlRecord>
#include <QtTest>

using namespace kt;
using namespace kt::reports;

namespace {
// Runs a walk with a sink that appends each row to a list, in the order the walk hands them over.
// The function type returns void, so a walk's own result is lost here: a test that wants it must
// store it from inside the lambda, as exportObjectsWalk does with queryRows.
QList<QVariantList> collect(const std::function<void(const RowSink &)> &walk)
{
    QList<QVariantList> rows;
    walk([&](const QVariantList &r) { rows << r; });
    return rows;
}
// SHA-256 over the whole file, so that two calls around an action show whether a single byte of
// the file has changed in between.
QByteArray fileHash(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}
} // namespace

// Tests of the export and the reports on two levels: the walks and row builders are called
// directly and their value lists compared, and whole workbooks are saved and read back from disk.
// Each test makes its own TestHome, so the tests share no register and may run in any order; a
// slot ending in _data supplies the cases of the slot it is named after. In the value lists an
// index is one less than the worksheet column, so at(6) is column 7.
class TestReports : public QObject {
    Q_OBJECT
private slots:
    // One row per object, with its two laws' classes side by side. Object 10 has two links and
    // still gives one row, object 11 has no link and is kept, object 12 is a carrier and is
    // dropped.
    void exportObjectsWalk()
    {
        test::TestHome home;
        test::RegisterFixture f{home.db()};
        f.subject(1, QStringLiteral("7701000001"), QStringLiteral("ООО «Альфа»"));
        // both laws' classes; a name with CR LF and a lone CR; a null soc
        f.object(10, 1, QStringLiteral("Столовая\r\nцех\r1"), 0, QVariant(), {1140100000, 29});
        // The arguments are the link's id, the object, the activity type and the law. The law
        // picks the column: type 1 under law 1 goes to column 6, type 1201 under law 2 to column
        // 7.
        f.link(100, 10, 1, 1);
        f.link(101, 10, 1201, 2);
        // no activity types: a row with empty columns 6 and 7
        f.object(11, 1, QStringLiteral("Склад"), 0, 1, {QVariant(), QVariant()});
        // an activity-type carrier: no row
        f.object(12, 1, QStringLiteral("Вид деятельности"), 1, 0);
        f.link(102, 12, 2, 1);
        int queryRows = 0;
        const QList<QVariantList> rows =
            collect([&](const RowSink &s) { queryRows = exportObjects(f.db, s); });
        QCOMPARE(rows.size(), 2);
        // The walk's result is a count of its own and differs from the number of rows it passes
        // on: 3 against 2 here. Neither can stand in for the other.
        QCOMPARE(queryRows, 3);
        const QVariantList &a = rows.at(0);
        QCOMPARE(a.size(), 12);
        QCOMPARE(a.at(0), QVariant(qint64(29)));
        QCOMPARE(a.at(1), QVariant(qint64(10)));
        QCOMPARE(a.at(2), QVariant(QStringLiteral("7701000001")));
        // Only the pair CR LF is taken out of a name, and nothing is put in its place; the lone CR
        // before the 1 stays.
        QCOMPARE(a.at(3).toString(), QStringLiteral("Столоваяцех\r1"));
        QCOMPARE(a.at(5).toLongLong(), 1);     // СЭБ class in column 6
        QCOMPARE(a.at(6).toLongLong(), 1201);  // ЗПП class in column 7
        QCOMPARE(a.at(7), QVariant(qint64(1140100000)));
        QCOMPARE(a.at(11), QVariant(qint64(0)));  // null soc
        const QVariantList &b = rows.at(1);
        // Missing classes stay null, so their cells are empty, while a missing number in the
        // columns checked below becomes 0. The two must not be mixed up.
        QVERIFY(b.at(5).isNull() && b.at(6).isNull());
        QCOMPARE(b.at(0), QVariant(qint64(0)));  // null code_ter gives 0
        QCOMPARE(b.at(7), QVariant(qint64(0)));  // null OKATO gives 0
        QCOMPARE(b.at(11), QVariant(qint64(1)));
    }

    // One row per object, with the violations spread over columns by article. For the articles
    // checked here the index is the article plus 3: article 3 at index 6, article 5 at index 8,
    // article 16 at index 19.
    void exportSupervisionWalk()
    {
        test::TestHome home;
        test::RegisterFixture f{home.db()};
        f.subject(1, QStringLiteral("7701000001"), QStringLiteral("ООО «Альфа»"));
        f.object(10, 1, QStringLiteral("Столовая"), 0, 0, {QVariant(), 29});
        f.link(100, 10, 1, 1);
        f.link(101, 10, 1201, 2);
        // The arguments are the object, the link, the article and the number of violations. Links
        // of both laws feed the same row: the last call below goes through link 101 of law 2.
        f.violation(10, 100, 3, 4);
        f.violation(10, 100, 5, 7);
        f.violation(10, 100, 18, 9);  // no column for article 18
        f.violation(10, 101, 16, 2);
        f.inspection(10, QStringLiteral("2023-07-18"), 2);
        exec(f.db, QStringLiteral("INSERT INTO data_inpection_statistics VALUES (10, 22, 3, 0)"));
        f.object(11, 1, QStringLiteral("Склад"));  // no types: no row on worksheet 3
        const QList<QVariantList> rows = collect([&](const RowSink &s) { exportSupervision(f.db, s); });
        QCOMPARE(rows.size(), 1);
        const QVariantList &r = rows.first();
        QCOMPARE(r.size(), 23);
        QCOMPARE(r.at(1), QVariant(qint64(10)));
        // The register holds the date as ISO text, 2023-07-18; the walk turns it round to day,
        // month and year with dots.
        QCOMPARE(r.at(2), QVariant(QStringLiteral("18.07.2023")));
        QCOMPARE(r.at(3).toLongLong(), 2);
        QCOMPARE(r.at(6).toLongLong(), 4);   // article 3 in column 7
        QCOMPARE(r.at(8).toLongLong(), 7);   // article 5 in column 9
        QCOMPARE(r.at(19).toLongLong(), 2);  // article 16 in column 20
        // By the offset of 3, article 18 would land exactly here, at index 21, and its 9 would
        // spoil the 22 from the statistics table. The check proves that the article is dropped and
        // not written past the article columns.
        QCOMPARE(r.at(21).toLongLong(), 22); // laboratory columns untouched by article 18
        QCOMPARE(r.at(22).toLongLong(), 3);
        // Where the register has nothing for a column, the value is null and not 0, unlike the
        // number columns of the objects' walk.
        QVERIFY(r.at(4).isNull());
    }

    // Two links of one law add up per article; what has no place in the
    // layout is counted, each kind once.
    void exportLeftOutCounted()
    {
        test::TestHome home;
        test::RegisterFixture f{home.db()};
        f.subject(1, QStringLiteral("7701000001"), QStringLiteral("ООО «Альфа»"));
        f.object(10, 1, QStringLiteral("Столовая"), 0, 0, {QVariant(), 29});
        f.link(100, 10, 1, 1);
        f.link(101, 10, 2, 1);        // a second link of law 1
        f.violation(10, 100, 3, 4);
        f.violation(10, 101, 3, 5);   // adds to article 3
        f.violation(10, 101, 18, 2);  // no column
        f.object(11, 1, QStringLiteral("Склад"));  // no activity types
        f.inspection(11, QStringLiteral("2023-07-18"), 2);
        // Object 11 has no link, so it gets no supervision row. Its inspection above and this
        // statistics row are the two things that unlinkedSupervision counts below.
        exec(f.db, QStringLiteral("INSERT INTO data_inpection_statistics VALUES (11, 22, 3, 0)"));
        f.object(12, 1, QStringLiteral("Вид деятельности"), 1);
        exec(f.db, QStringLiteral("INSERT INTO data_license VALUES (10, '2023-01-01', 'ЛО-1', 'Приостановление', 0)"));
        exec(f.db, QStringLiteral("INSERT INTO data_ruling VALUES (10, '2023-01-01', '1/1', 'штраф', 0)"));
        exec(f.db, QStringLiteral("INSERT INTO data_ruling VALUES (10, '2023-02-01', '1/2', 'штраф', 0)"));
        // The last value is the link's id, 100. Rows of the object itself have 0 there, as in
        // exportPopulationFigures, and only the row with a link is counted in linkRows.
        exec(f.db, QStringLiteral("INSERT INTO Data_Object_population VALUES (10, 1, 2, 3, 4, 5, 6, 7, 100)"));  // a link's row
        // One record goes through both walks and then countLeftOut, each adding what it finds. The
        // single count of extraLinks shows that the second link of law 1 is not counted again when
        // the second walk meets the same object.
        ExportLeftOut left;
        QList<QVariantList> sup;
        collect([&](const RowSink &s) { exportObjects(f.db, s, {}, &left); });
        sup = collect([&](const RowSink &s) { exportSupervision(f.db, s, {}, &left); });
        countLeftOut(f.db, left);
        QCOMPARE(sup.size(), 1);
        // Article 3 has 4 violations on link 100 and 5 on link 101; both links belong to law 1, so
        // column 7 holds 4 + 5 = 9.
        QCOMPARE(sup.first().at(6).toLongLong(), 9);
        QCOMPARE(left.extraLinks, 1);
        QCOMPARE(left.otherArticles, 1);
        QCOMPARE(left.unlinkedSupervision, 2);
        QCOMPARE(left.activityObjects, 1);
        QCOMPARE(left.licences, 1);
        // Counted by row, not by object: both rulings belong to object 10.
        QCOMPARE(left.rulings, 2);
        QCOMPARE(left.linkRows, 1);
        // Seven counters are set above, and the text has eight lines. A counter's line ends with a
        // colon and its figure, as the line at index 1 shows.
        QCOMPARE(left.lines().size(), 8);
        QVERIFY(left.lines().at(1).endsWith(QStringLiteral(": 1")));
        // With nothing left out the list is not empty: it holds one sentence saying that
        // everything went into the workbook.
        QCOMPARE(ExportLeftOut().lines(), QStringList{QStringLiteral("Все сведения картотеки вошли в книгу")});
    }

    // The figure columns of an object's population rows add up to its
    // totals as the import reads them: a row's calculators give their
    // figure, the rest goes on a row without one (or a row of its own).
    void exportPopulationFigures_data()
    {
        // Here work is the object's stored total of workers, rows the number of rows expected,
        // extraWork the workers on the second row, and below the expected count of totals smaller
        // than what the calculators give.
        QTest::addColumn<int>("work");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QVariant>("extraWork");
        QTest::addColumn<int>("below");
        QTest::newRow("calculators give the total") << 9 << 1 << QVariant() << 0;
        // The calculator gives 9 and the stored total is 10, so 10 - 9 = 1 worker is left over and
        // needs a second row.
        QTest::newRow("the rest on a row of its own") << 10 << 2 << QVariant(qint64(1)) << 0;
        // A rest of 5 - 9 would be negative, so no second row is written. The first row keeps the
        // calculator's 9, and the object is counted in populationBelow instead.
        QTest::newRow("total below the calculators") << 5 << 1 << QVariant() << 1;
    }
    void exportPopulationFigures()
    {
        QFETCH(int, work);
        QFETCH(int, rows);
        QFETCH(QVariant, extraWork);
        QFETCH(int, below);
        test::TestHome home;
        test::RegisterFixture f{home.db()};
        f.subject(1, QStringLiteral("7701000001"), QStringLiteral("ООО «Альфа»"));
        f.object(10, 1, QStringLiteral("Столовая"), 0, 0, {QVariant(), 29});
        // The fields after the object's id are the total under test, three zeros, 9 for air, 10
        // for water, 0 for soil and 0 for no link. The zero for soil comes out as null, not as 0.
        exec(f.db, QStringLiteral("INSERT INTO Data_Object_population VALUES (10, %1, 0, 0, 0, 9, 10, 0, 0)").arg(work));
        // round(26 × 12/24 × 244/365) = 9 people
        exec(f.db, QStringLiteral("INSERT INTO Data_Object_work (N, Population_name, t1, t2, id_vd, id_object)"
                                  " VALUES (26, '', 12, 244, 0, 10)"));
        ExportLeftOut left;
        const QList<QVariantList> r = collect([&](const RowSink &s) { exportPopulation(f.db, s, {}, &left); });
        QCOMPARE(r.size(), rows);
        QCOMPARE(r.at(0).at(5).toLongLong(), 9);    // the row's own workers
        QCOMPARE(r.at(0).at(19).toLongLong(), 9);   // Р_air, typed: on the first row
        QCOMPARE(r.at(0).at(20).toLongLong(), 10);  // P_water
        QVERIFY(r.at(0).at(23).isNull());           // nothing of soil
        // The row for the rest carries the object's id and the missing workers only. The
        // calculator's inputs and the typed air figure are left null, so reading the book back
        // does not count them twice.
        if (rows == 2) {
            QCOMPARE(r.at(1).at(1).toLongLong(), 10);
            QCOMPARE(r.at(1).at(5), extraWork);
            QVERIFY(r.at(1).at(2).isNull() && r.at(1).at(19).isNull());
        }
        QCOMPARE(left.populationBelow, below);
    }

    // One subject with gaps in its fields. Every value checked here comes out as text, the kind 2
    // and the date included, and a missing text or date becomes the empty text where the objects'
    // walk gives null for a missing class.
    void exportSubjectsWalk()
    {
        test::TestHome home;
        test::RegisterFixture f{home.db()};
        f.subject(1, QStringLiteral("0701000001"), QStringLiteral("ООО\r\n«Альфа»\r"), 2,
                  {QStringLiteral("г. Пермь"), QVariant(), QVariant(), QStringLiteral("1025900000001"),
                   QStringLiteral("2009-02-03")});
        const QList<QVariantList> rows = collect([&](const RowSink &s) { exportSubjects(f.db, s); });
        QCOMPARE(rows.size(), 1);
        const QVariantList &r = rows.first();
        QCOMPARE(r.size(), 15);
        QCOMPARE(r.at(0), QVariant(QStringLiteral("0701000001")));  // the leading zero stays
        QCOMPARE(r.at(2), QVariant(QStringLiteral("2")));
        // The same rule as for object names: CR LF is removed without a space in its place, and
        // the lone CR at the end stays.
        QCOMPARE(r.at(3), QVariant(QStringLiteral("ООО«Альфа»\r")));
        QCOMPARE(r.at(7), QVariant(QString()));  // a null text is the empty text
        QCOMPARE(r.at(9), QVariant(QStringLiteral("03.02.2009")));
        QCOMPARE(r.at(10), QVariant(QString()));
    }

    // The whole export written and read back: worksheet names, the import's
    // heading cells, data from row 3; the template stays as it was.
    void fullExportReadBack()
    {
        test::TestHome home;
        test::RegisterFixture f{home.db()};
        f.subject(1, QStringLiteral("0701000001"), QStringLiteral("ООО «Альфа»"));
        f.object(10, 1, QStringLiteral("Столовая"), 0, 1, {1140100000, 29});
        f.link(100, 10, 1, 1);
        f.violation(10, 100, 3, 4);
        exec(f.db, QStringLiteral("INSERT INTO Data_Object_population VALUES (10, 5, 6, 7, 8, 9, 10, 11, 0)"));
        exec(f.db, QStringLiteral("INSERT INTO Data_Object_work (N, Population_name, t1, t2, id_vd, id_object)"
                                  " VALUES (26, '', 12, 244, 0, 10)"));
        // Taken before the export, because the book is made from this template and then saved
        // under another name. The equal hash after save shows that the writing goes to the new
        // file only.
        const QByteArray before = fileHash(templatePath(kExportTemplate));
        std::unique_ptr<Workbook> book = fullExport(f.db, attachExcel());
        const QString out = home.dir() + QStringLiteral("/export.xlsx");
        book->save(out);
        QCOMPARE(fileHash(templatePath(kExportTemplate)), before);

        xlsx::Workbook wb;
        wb.open(out);
        QCOMPARE(wb.sheetNames(), (QStringList{QStringLiteral("Субъект"), QStringLiteral("Объект"),
                                               QStringLiteral("Надзор"), QStringLiteral("Население под воздействием")}));
        // This reader counts worksheets from 0 but rows and columns from 1: sheet(1).text(2, 9) is
        // worksheet 2, row 2, column 9. Row 2 holds the headings that the import looks for.
        QCOMPARE(wb.sheet(1).text(2, 9), QStringLiteral("Населенный пункт"));
        QCOMPARE(wb.sheet(2).text(2, 21), QStringLiteral("другие статьи Закона"));
        QCOMPARE(wb.sheet(0).text(3, 1), QStringLiteral("0701000001"));
        // One subject gives one data row, so the used range must end at row 3. A larger number
        // would mean that rows left in the template or stray cells were saved too.
        QCOMPARE(wb.sheet(0).usedRange.lastRow, 3);
        QCOMPARE(wb.sheet(1).value(3, 6).toDouble(), 1.0);
        QCOMPARE(wb.sheet(2).value(3, 7).toDouble(), 4.0);
        // Worksheet 4 joins both sources on one row: N = 26 comes from the calculator, air 9 and
        // soil 11 from the population row. The stored 5 workers are below the calculator's 9, so
        // there is no rest to add.
        const xlsx::Sheet pop = wb.sheet(3);
        QCOMPARE(pop.value(3, 2).toDouble(), 10.0);
        QCOMPARE(pop.value(3, 3).toDouble(), 26.0);   // N
        QCOMPARE(pop.value(3, 20).toDouble(), 9.0);   // Р_air
        QCOMPARE(pop.value(3, 24).toDouble(), 11.0);  // P_soil

        // The second reader takes the worksheet from 0 and the first and last row from 1, so
        // rows.at(0) is the heading row 2 and rows.at(1) the data row 3. Its cells arrive as text,
        // hence "29" and "10".
        const test::PyCells py = test::openpyxlCells(out, 1, 2, 3);
        QVERIFY2(py.ok, qPrintable(py.error));
        QCOMPARE(py.sheets.size(), 4);
        QCOMPARE(py.rows.at(0).at(8), QStringLiteral("Населенный пункт"));
        QCOMPARE(py.rows.at(1).mid(0, 4), (QStringList{"29", "10", "0701000001", "Столовая"}));
        QCOMPARE(py.rows.at(1).at(11), QStringLiteral("1"));
    }

    // The limit counts subjects and every object (carriers included), and
    // warns before any template is opened.
    void exportLimit()
    {
        test::TestHome home;
        test::RegisterFixture f{home.db()};
        f.subject(1, QStringLiteral("1"), QStringLiteral("А"));
        f.subject(2, QStringLiteral("2"), QStringLiteral("Б"));
        f.object(10, 1, QStringLiteral("Объект"));
        // Two subjects and one object pass a limit of 2, so the two counts are compared with the
        // limit one by one and not as a sum, which would be 3.
        QVERIFY(fullExport(f.db, attachExcel(), {}, 2));
        f.object(11, 1, QStringLiteral("Вид деятельности"), 1);
        f.object(12, 1, QStringLiteral("Вид деятельности"), 1);
        // With the template gone, opening it would raise a different message. Getting the limit's
        // warning below proves that the counting comes first.
        QFile::remove(templatePath(kExportTemplate));
        try {
            // Now there are three objects, two of them carriers. Without the carriers the count
            // would be 1 and the limit of 2 would hold, so the warning shows that they are
            // counted.
            fullExport(f.db, attachExcel(), {}, 2);
            QFAIL("no warning");
        } catch (const ReportError &e) {
            QCOMPARE(e.kind(), ReportError::Warning);
            QCOMPARE(e.message(), QStringLiteral("Шаблон не может содержать более 2 строк"));
        }
        // An xlsx worksheet has 1048576 rows; the first two are headings, which leaves 1048574 for
        // data.
        QCOMPARE(exportLimitMessage(), QStringLiteral("Шаблон не может содержать более 1048574 строк"));
        // within the limit, the missing template is the error
        try {
            // Three objects are not more than 3: the limit itself is still allowed, so the call
            // gets as far as the template.
            fullExport(f.db, attachExcel(), {}, 3);
            QFAIL("no error");
        } catch (const ReportError &e) {
            QCOMPARE(e.message(), QStringLiteral("Не найден файл export.xltx (шаблоны ищутся в папке %1)")
                                      .arg(QDir::toNativeSeparators(QDir(home::templatesDir()).absolutePath())));
        }
    }

    // 65531 rows: 65530 on worksheet 1 from row 4, the last at row 4 of
    // worksheet 2; the kinds of the object-risk report's values.
    void objectRiskContinuation()
    {
        test::TestHome home;
        // The report finds its values by these field names, not by position. The list has 7 fields
        // and the report's row has 26 columns; those without a field simply have no source here.
        QStringList fields = {"subj_name", "INN", "ogrn", "R", "soc", "number_of_inspections", "date_last_inspection"};
        QList<QVariantList> rows;
        const int n = 65531;
        rows.reserve(n);
        // Only the first row has an R, so row 0 tests the rounding and row 1 the null.
        for (int i = 1; i <= n; ++i)
            rows << QVariantList{QStringLiteral("S%1").arg(i), QStringLiteral("0770000000"),
                                 QVariant(), i == 1 ? QVariant(0.123456789) : QVariant(), true, qint64(3),
                                 QDate(2023, 7, 18)};
        const ListRows list(fields, rows);
        const ListReport report(ReportId::ObjectRisk, list);
        const QVariantList first = report.row(0);
        QCOMPARE(first.size(), 26);
        // Rounded to seven decimal places: 0.123456789 becomes 0.1234568.
        QCOMPARE(first.at(13), QVariant(0.1234568));
        QCOMPARE(report.row(1).at(13), QVariant(0.0));      // null R is 0
        QCOMPARE(first.at(12), QVariant(true));             // soc: a Boolean field value
        QCOMPARE(first.at(17), QVariant(qint64(3)));        // inspections as text, kept as the number a cell makes of it
        QCOMPARE(first.at(18), QVariant(QDate(2023, 7, 18)));
        QCOMPARE(first.at(1), QVariant(QStringLiteral("0770000000")));

        std::unique_ptr<Workbook> book = openTemplate(attachExcel(), reportInfo(ReportId::ObjectRisk).templateFile);
        QCOMPARE(writeListReport(ReportId::ObjectRisk, list, *book), n);
        const QString out = home.dir() + QStringLiteral("/risk.xlsx");
        book->save(out);
        // The result maps worksheet row numbers to values: worksheet 0, from row 4, two columns.
        // With 65530 rows from row 4 the last key is 4 + 65530 - 1 = 65533.
        const QMap<int, QVariantList> s1 = test::readSheet(out, 0, 4, 2);
        const QMap<int, QVariantList> s2 = test::readSheet(out, 1, 4, 2);
        QCOMPARE(s1.size(), 65530);
        QCOMPARE(s1.firstKey(), 4);
        QCOMPARE(s1.lastKey(), 65533);
        QCOMPARE(s1.last().at(0).toString(), QStringLiteral("S65530"));
        QCOMPARE(s2.size(), 1);
        QCOMPARE(s2.firstKey(), 4);
        QCOMPARE(s2.first().at(0).toString(), QStringLiteral("S65531"));
        // the headings of the continuation worksheet stay
        xlsx::Workbook wb;
        wb.open(out);
        QCOMPARE(wb.sheet(1).text(3, 2), QStringLiteral("ИНН"));
    }

    // A list that needs more worksheets than the template has (8 of 3 rows
    // here) is written whole: worksheets made like the last one, headings
    // included, continue its numbering; the streamed rows of a query give
    // the same workbook as the held list.
    void moreWorksheetsThanTheTemplate_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("sheets");
        // At 3 rows a worksheet, 24 rows fill the template's 8 exactly and must not add an empty
        // ninth; 25 rows need 9, and 31 rows need 11, the last holding one row.
        QTest::newRow("exactly the template's") << 24 << 8;
        QTest::newRow("one row more") << 25 << 9;
        QTest::newRow("three more worksheets") << 31 << 11;
    }
    void moreWorksheetsThanTheTemplate()
    {
        QFETCH(int, rows);
        QFETCH(int, sheets);
        test::TestHome home;
        QList<QVariantList> held;
        for (int i = 1; i <= rows; ++i)
            held << QVariantList{QStringLiteral("S%1").arg(i), QStringLiteral("07700000%1").arg(i, 2, 10, QLatin1Char('0'))};
        const ListRows list({"subj_name", "INN"}, held);
        std::unique_ptr<Workbook> book = openTemplate(attachExcel(), reportInfo(ReportId::ObjectRisk).templateFile);
        QCOMPARE(book->sheetCount(), 8);
        // The last argument lowers the rows per worksheet to 3, so that the template's 8
        // worksheets run out after 24 rows and not after half a million.
        QCOMPARE(writeListReport(ReportId::ObjectRisk, list, *book, {}, 3), rows);
        QCOMPARE(book->sheetCount(), sheets);
        const QString out = home.dir() + QStringLiteral("/risk.xlsx");
        book->save(out);
        xlsx::Workbook wb;
        wb.open(out);
        QStringList names;
        for (int k = 1; k <= sheets; ++k)
            names << QStringLiteral("Лист%1").arg(k);
        QCOMPARE(wb.sheetNames(), names);
        // Runs on across the worksheets, so a row that is lost, doubled or out of order breaks the
        // comparison at once. The last worksheet may be short: for 25 rows and k = 8, min(3, 25 -
        // 24) = 1.
        int seen = 0;
        for (int k = 0; k < sheets; ++k) {
            const QMap<int, QVariantList> got = test::readSheet(out, k, 4, 2);
            QCOMPARE(wb.sheet(k).text(3, 2), QStringLiteral("ИНН"));  // the heading
            QCOMPARE(got.size(), std::min(3, rows - 3 * k));
            for (auto it = got.cbegin(); it != got.cend(); ++it)
                QCOMPARE(it->at(0).toString(), QStringLiteral("S%1").arg(++seen));
        }
        QCOMPARE(seen, rows);
        // An independent reader opens the workbook, the added worksheets too.
        if (sheets > 9) {
            const test::PyCells py = test::openpyxlCells(out, sheets - 1, 3, 4);
            QVERIFY2(py.ok, qPrintable(py.error));
            QCOMPARE(py.sheets, names);
            QCOMPARE(py.rows.at(0).at(1), QStringLiteral("ИНН"));
            // For 31 rows the last of 11 worksheets starts with row 3 × 10 + 1 = 31.
            QCOMPARE(py.rows.at(1).at(0), QStringLiteral("S%1").arg(3 * (sheets - 1) + 1));
        }

        // The same rows read from a query as they are written.
        QSqlDatabase db = home.db();
        // The column n keeps the order of the list. Sorting by name would put S10 before S2, and
        // the streamed workbook could not match the held one.
        exec(db, QStringLiteral("CREATE TABLE t (subj_name TEXT, INN TEXT, n INTEGER)"));
        for (int i = 0; i < rows; ++i)
            exec(db, QStringLiteral("INSERT INTO t VALUES (?, ?, ?)"), {held.at(i).at(0), held.at(i).at(1), i});
        std::unique_ptr<Workbook> streamed = openTemplate(attachExcel(), reportInfo(ReportId::ObjectRisk).templateFile);
        QCOMPARE(writeListReport(ReportId::ObjectRisk, queryStream(db, QStringLiteral("SELECT subj_name, INN FROM t ORDER BY n")),
                                 *streamed, {}, 3), rows);
        const QString out2 = home.dir() + QStringLiteral("/risk2.xlsx");
        streamed->save(out2);
        for (int k = 0; k < sheets; ++k)
            QCOMPARE(test::readSheet(out2, k, 4, 2), test::readSheet(out, k, 4, 2));
        // with a filter: the numbers of the filter's column compare as numbers
        std::unique_ptr<Workbook> filtered = openTemplate(attachExcel(), reportInfo(ReportId::ObjectRisk).templateFile);
        // n runs from 0, so the filter drops the 9 rows 0 to 8. Compared as text, "10" would come
        // before "9", and of 24 rows only the one with n = 9 would pass.
        QCOMPARE(writeListReport(ReportId::ObjectRisk,
                                 queryStream(db, QStringLiteral("SELECT subj_name, INN, n FROM t ORDER BY n"), QStringLiteral("[n] >= 9")),
                                 *filtered, {}, 3), rows - 9);
    }

    // Stopped while the workbook is being written: no file is left.
    void cancelWhileWriting()
    {
        test::TestHome home;
        QList<QVariantList> rows;
        for (int i = 0; i < 30000; ++i)
            rows << QVariantList{QStringLiteral("Субъект %1").arg(i), QStringLiteral("0770000000"), 0.5};
        const ListRows list({"subj_name", "INN", "R"}, rows);
        std::unique_ptr<Workbook> book = openTemplate(attachExcel(), reportInfo(ReportId::ObjectRisk).templateFile);
        // The rows are put into the book without a progress object, so the flag below can only
        // stop the save.
        writeListReport(ReportId::ObjectRisk, list, *book);
        std::atomic<bool> abort{false};
        Progress p;
        p.abort = &abort;
        QStringList seen;
        // The flag is raised from inside the save, at the first status text about writing the
        // file. Setting it beforehand would test a save that had not begun to write.
        p.status = [&](const QString &t) {
            seen << t;
            if (t.contains(QStringLiteral("запись файла")))
                abort = true;
        };
        const QString out = home.dir() + QStringLiteral("/stopped.xlsx");
        QVERIFY_THROWS_EXCEPTION(Cancelled, book->save(out, p));
        QVERIFY(!seen.isEmpty());
        QVERIFY(!QFileInfo::exists(out));
        // The pattern also catches a partly written file under a name that begins like the target,
        // which the check on the exact name would miss.
        QCOMPARE(QDir(home.dir()).entryList({QStringLiteral("stopped*")}), QStringList());
        // the same workbook written without the flag
        abort = false;
        // The callback has to go, or it would raise the flag again at the same status text. The
        // same book is saved a second time, so a stopped save must leave its contents whole.
        p.status = nullptr;
        book->save(out, p);
        QCOMPARE(test::readSheet(out, 0, 4, 1).size(), 30000);
    }

    void categories()
    {
        test::TestHome home;
        test::RegisterFixture f{home.db()};
        f.subject(1, QStringLiteral("0701000001"), QStringLiteral("ООО «Альфа»"), 1,
                  {QStringLiteral("г. Пермь"), QStringLiteral("ул. Ленина"), QStringLiteral("1"),
                   QStringLiteral("1025900000001")});
        // classes 3 and 5 of one object: one row on worksheet 2, one on 3
        f.object(10, 1, QStringLiteral("Столовая"), 0, 0, {QVariant(), 29, QStringLiteral("Пермь"),
                                                          QStringLiteral("ул. Мира"), QStringLiteral("5")});
        f.link(100, 10, 1, 1);
        f.link(101, 10, 2, 1);
        // After the activity type come the class, K, L and R. The two results of object 10 mirror
        // each other, K 0 with L 3 here and K 3 with L 0 below, so swapped columns would show.
        f.risk806(1, 10, 1, 3, 0, 3, 0.123456789012);
        f.risk806(1, 10, 2, 5, 3, 0, QVariant());
        // classes 2 and 3 of another: two rows on worksheet 2
        f.object(11, 1, QStringLiteral("Пекарня"));
        f.link(102, 11, 1, 1);
        f.link(103, 11, 2, 1);
        f.risk806(1, 11, 1, 2);
        f.risk806(1, 11, 2, 3);

        // The rows of object 10 (found by class: the query orders by subject
        // and activity-type name only).
        QSqlQuery q = exec(f.db, categoriesQuery(1));
        QVariantList r3, r5;
        // Counts every row of the query, those of object 11 too, because categoriesRow takes the
        // row's position in the whole list and not among the rows kept here.
        int pos = 0;
        while (q.next()) {
            ++pos;
            if (q.value(QStringLiteral("id_object")).toInt() != 10)
                continue;
            (q.value(QStringLiteral("R_class")).toInt() == 3 ? r3 : r5) = categoriesRow(1, pos, q.record());
        }
        // One row per object and activity type with a result: two objects with two each. An object
        // is not reduced to one class.
        QCOMPARE(pos, 4);
        QCOMPARE(r3.size(), 15);
        QVERIFY(r3.at(0).toLongLong() >= 1);
        QCOMPARE(r3.at(2), QVariant(QStringLiteral("1025900000001")));
        QCOMPARE(r3.at(3), QVariant(QStringLiteral("0701000001")));
        QCOMPARE(r3.at(4), QVariant(QStringLiteral("Пермь, ул. Мира, 5")));
        // Rounded to nine decimal places, two more than R gets in the object-risk report.
        QCOMPARE(r3.at(9), QVariant(0.123456789));
        QCOMPARE(r3.at(10), QVariant(QStringLiteral("Да(3)")));  // L 3 in column 11
        QCOMPARE(r3.at(11), QVariant(QStringLiteral("Нет")));    // K 0 in column 12
        QCOMPARE(r3.at(12).toLongLong(), 3);
        QCOMPARE(r3.at(14), QVariant(QStringLiteral("10.71")));
        QCOMPARE(r5.at(10), QVariant(QStringLiteral("Нет")));
        QCOMPARE(r5.at(11), QVariant(QStringLiteral("Да(3)")));  // K 3
        QCOMPARE(r5.at(9), QVariant(0.0));                      // a null R is 0

        std::unique_ptr<Workbook> book = openTemplate(attachExcel(), reportInfo(ReportId::Categories).templateFile);
        QVERIFY(writeCategories(f.db, *book));
        const QString out = home.dir() + QStringLiteral("/cat.xlsx");
        book->save(out);
        // The third argument is the first data row: worksheets 1 and 2 start at row 8, worksheet 3
        // at row 7, because the headings differ in height.
        QCOMPARE(test::readSheet(out, 0, 8).size(), 4);
        const QMap<int, QVariantList> s2 = test::readSheet(out, 1, 8);
        const QMap<int, QVariantList> s3 = test::readSheet(out, 2, 7);
        // Worksheet 2 takes classes 2 and 3: one row of object 10 and two of object 11. The class
        // 5 row goes to worksheet 3, so 3 + 1 makes up the 4 rows of worksheet 1.
        QCOMPARE(s2.keys(), (QList<int>{8, 9, 10}));
        QCOMPARE(s3.keys(), (QList<int>{7}));
        QCOMPARE(s3.value(7).at(8).toString(), QStringLiteral("Столовая"));
        QCOMPARE(s3.value(7).at(7).toDouble(), 5.0);
        // This is the subject's own address. In the row built for worksheet 1 the same index holds
        // the object's address, so the two layouts cannot share a column map.
        QCOMPARE(s2.value(8).at(4).toString(), QStringLiteral("г. Пермь, ул. Ленина, 1"));
        QVERIFY(s2.value(8).at(6).isNull());
        int on2 = 0;
        for (const QVariantList &r : s2)
            on2 += r.at(8).toString() == QStringLiteral("Пекарня");
        QCOMPARE(on2, 2);

        // At 2 rows a worksheet the rest of each goes on worksheets added
        // like it: worksheet 1's rows 3-4 and worksheet 2's row 3, numbered on.
        std::unique_ptr<Workbook> small = openTemplate(attachExcel(), reportInfo(ReportId::Categories).templateFile);
        // Read before the writing, as the added worksheets take their names from these.
        const QStringList templateSheets = small->writer().sheetNames();
        QVERIFY(writeCategories(f.db, *small, {}, 2));
        // Worksheet 1 has 4 rows and needs one more worksheet, worksheet 2 has 3 and needs one
        // too, worksheet 3 has a single row: 3 + 2 = 5. The added ones stand after the template's
        // three, not beside their models.
        QCOMPARE(small->sheetCount(), 5);
        QCOMPARE(small->writer().sheetNames().mid(3),
                 (QStringList{templateSheets.at(0) + QStringLiteral(" (2)"), templateSheets.at(1) + QStringLiteral(" (2)")}));
        const QString split = home.dir() + QStringLiteral("/cat2.xlsx");
        small->save(split);
        QCOMPARE(test::readSheet(split, 0, 8).keys(), (QList<int>{8, 9}));
        const QMap<int, QVariantList> more1 = test::readSheet(split, 3, 8);
        QCOMPARE(more1.keys(), (QList<int>{8, 9}));
        QCOMPARE(more1.value(8).at(0).toLongLong(), 3);  // positions go on
        QCOMPARE(test::readSheet(split, 4, 8).keys(), (QList<int>{8}));
        QCOMPARE(test::readSheet(split, 2, 7).keys(), (QList<int>{7}));
        xlsx::Workbook splitBook;
        splitBook.open(split);
        QCOMPARE(splitBook.sheet(3).text(1, 1), splitBook.sheet(0).text(1, 1));  // the heading of its model

        // no decree-806 results: nothing is written
        exec(f.db, QStringLiteral("DELETE FROM risk_806"));
        std::unique_ptr<Workbook> empty = openTemplate(attachExcel(), reportInfo(ReportId::Categories).templateFile);
        // The false result tells the caller that there is nothing to save; it is not an exception,
        // as a missing template is.
        QVERIFY(!writeCategories(f.db, *empty));
    }

    void plan()
    {
        test::TestHome home;
        test::RegisterFixture f{home.db()};
        // no objects: empty column 6; an individual entrepreneur: column 4
        f.subject(1, QStringLiteral("590000000001"), QStringLiteral("ИП Иванов"), 2,
                  {QStringLiteral("Пермь"), QStringLiteral("ул. Мира"), QStringLiteral("1"),
                   QStringLiteral("304590000000001"), QStringLiteral("2004-01-02"), QStringLiteral("2004-01-03")});
        // the only object lacks a district and a street
        f.subject(2, QStringLiteral("5900000002"), QStringLiteral("ООО «Бета»"), 1, {QStringLiteral("Кунгур")});
        f.object(20, 2, QStringLiteral("Магазин"), 0, 0, {QVariant(), QVariant(), QStringLiteral("с. Ильинское"),
                                                          QVariant(), QStringLiteral("7")});
        f.link(200, 20, 1201, 2);
        f.object(21, 2, QStringLiteral("Вид деятельности"), 1, 0);  // a carrier: its laws and inspections count
        f.link(201, 21, 1, 1);
        f.inspection(20, QStringLiteral("2021-05-01"), 1);
        f.inspection(21, QStringLiteral("2022-06-30"), 1);

        // The row index passed to planRow is a place in this list, while the data is looked up by
        // the subject's id, so the query needs the id among its columns.
        const ListRows subjects = queryRows(f.db, QStringLiteral("SELECT * FROM data_subject ORDER BY id_subject"));
        const QHash<qint64, PlanSubjectData> data = planData(f.db);
        const QVariantList ip = planRow(subjects, 0, data);
        QCOMPARE(ip.size(), 12);
        QVERIFY(ip.at(0).isNull() && ip.at(4).isNull());
        // The subject's kind chooses the address column: an entrepreneur, kind 2, has it at index
        // 3, a legal entity at index 2, and the other one stays null.
        QVERIFY(ip.at(2).isNull());
        QCOMPARE(ip.at(3), QVariant(QStringLiteral("Пермь ул. Мира 1")));
        QVERIFY(ip.at(5).isNull());
        QCOMPARE(ip.at(6), QVariant(QStringLiteral("304590000000001")));
        // Of the subject's two dates this is the first, and it is passed on as a date and not as
        // text.
        QCOMPARE(ip.at(9), QVariant(QDate(2004, 1, 2)));
        QVERIFY(ip.at(10).isNull());
        const QVariantList legal = planRow(subjects, 1, data);
        // Town, street and house are joined with spaces even where a part is missing, so a town
        // alone ends in two spaces.
        QCOMPARE(legal.at(2), QVariant(QStringLiteral("Кунгур  ")));
        // Object 21 is a carrier and is not listed, although its law and its inspection count
        // below. A missing street leaves no comma, and the line break after each object is added
        // by planRow: planObjectLine itself ends at the semicolon.
        QCOMPARE(legal.at(5), QVariant(QStringLiteral("с. Ильинское. д.7;\n")));
        QCOMPARE(legal.at(8), QVariant(QStringLiteral("ЗПП;СЭБ")));
        // The latest of the subject's inspections, 2022-06-30 against 2021-05-01, and it comes
        // from the carrier.
        QCOMPARE(legal.at(10), QVariant(QDate(2022, 6, 30)));
        // District and town are joined with nothing between them.
        QCOMPARE(planObjectLine(QStringLiteral("Пермский"), QStringLiteral("Пермь"), QStringLiteral("ул. Мира"),
                                QStringLiteral("3")),
                 QStringLiteral("ПермскийПермь, ул. Мира. д.3;"));
        // A district of blanks only counts as missing, and an object without any address part
        // still gives its semicolon.
        QCOMPARE(planObjectLine(QStringLiteral("  "), QVariant(), QVariant(), QVariant()), QStringLiteral(";"));

        // Subjects read in order with their data beside them give the same
        // workbook as the held list (a subject with two objects, one with none).
        f.subject(3, QStringLiteral("5900000003"), QStringLiteral("ООО «Гамма»"), 1);
        f.object(30, 3, QStringLiteral("Склад"), 0, 0, {QVariant(), QVariant(), QStringLiteral("Оса")});
        f.object(31, 3, QStringLiteral("Цех"), 0, 0, {QVariant(), QVariant(), QStringLiteral("Чайковский")});
        f.subject(4, QStringLiteral("5900000004"), QStringLiteral("ООО «Дельта»"), 1);
        // The order by id matters for the streamed form, which reads the subjects' data alongside.
        // Subjects 1 and 4 have no objects, so the reading must cope with a gap at the start and
        // at the end.
        const QString select = QStringLiteral("SELECT * FROM data_subject ORDER BY id_subject");
        std::unique_ptr<Workbook> held = openTemplate(attachExcel(), reportInfo(ReportId::Plan).templateFile);
        QCOMPARE(writePlan(f.db, queryRows(f.db, select), *held), 4);
        std::unique_ptr<Workbook> streamed = openTemplate(attachExcel(), reportInfo(ReportId::Plan).templateFile);
        QCOMPARE(writePlanInOrder(f.db, queryStream(f.db, select), *streamed), 4);
        const QString a = home.dir() + QStringLiteral("/plan-held.xlsx"), b = home.dir() + QStringLiteral("/plan-streamed.xlsx");
        held->save(a);
        streamed->save(b);
        const QMap<int, QVariantList> rowsHeld = test::readSheet(a, 0, 38, 12);
        QCOMPARE(rowsHeld.size(), 4);
        // Data starts at row 38, so the third subject is at row 40. Both its objects share one
        // cell, a line each.
        QCOMPARE(rowsHeld.value(40).at(5).toString(), QStringLiteral("Оса;\nЧайковский;\n"));
        QCOMPARE(test::readSheet(b, 0, 38, 12), rowsHeld);
    }

    void quickCopyWorkbookMerges()
    {
        test::TestHome home;
        // A bar splits a heading into a group and a name. Neighbours of one group share a merged
        // cell in row 1 with their names in row 2, and a heading without a bar is merged down over
        // both rows, so the data starts at row 3.
        std::unique_ptr<Workbook> book = quickCopyWorkbook(
            {QStringLiteral("A|x"), QStringLiteral("A|y"), QStringLiteral("B")},
            {{QStringLiteral("1"), QStringLiteral("0123"), QStringLiteral("текст")}});
        const QString out = home.dir() + QStringLiteral("/copy.xlsx");
        book->save(out);
        const test::PyCells py = test::openpyxlCells(out, 0, 1, 3);
        QVERIFY2(py.ok, qPrintable(py.error));
        QVERIFY(py.merged.contains(QStringLiteral("A1:B1")));
        QVERIFY(py.merged.contains(QStringLiteral("C1:C2")));
        QCOMPARE(py.rows.at(1).mid(0, 2), (QStringList{"x", "y"}));
        // The value 0123 keeps its leading zero, which a cell holding a number would lose.
        QCOMPARE(py.rows.at(2), (QStringList{"1", "0123", "текст"}));
    }

    void missingTemplate()
    {
        test::TestHome home;
        // The file goes after TestHome has set up its folder. The expected message names the
        // templates folder as an absolute path with the platform's separators, so it is built in
        // the same way below.
        QFile::remove(templatePath(QStringLiteral("plan.xltx")));
        try {
            openTemplate(attachExcel(), QStringLiteral("plan.xltx"));
            QFAIL("opened a missing template");
        } catch (const ReportError &e) {
            QCOMPARE(e.message(), QStringLiteral("Не найден файл plan.xltx (шаблоны ищутся в папке %1)")
                                      .arg(QDir::toNativeSeparators(QDir(home::templatesDir()).absolutePath())));
        }
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc file is
// included after it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestReports)
#include "test_reports.moc"
