// The workbook import: template check, staging of the four worksheets with
// their messages, the merge into the register, "Прервать", bad files.
#include "data/Backend.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "data/ValueLimits.h"
#include "import/Merge.h"
#include "import/Staging.h"
#include "tests/import/RegisterFixture.h"
#include "tests/import/WorkbookFixture.h"
#include "tests/support/TestHome.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace kt;
using namespace kt::imp;
using test::InputBook;

namespace {

constexpr int kSeb = 1;   // an activity type under the law "СЭБ"
constexpr int kZpp = 12;  // an activity type under the law "ЗПП"

// What a test can see of one import. The outcome starts as WrongTemplate and keeps that value when
// a DbError is thrown, so a test that expects WrongTemplate should look at the errors too.
struct Result {
    WorkbookOutcome outcome = WorkbookOutcome::WrongTemplate;
    QStringList log, errors;
    QString thrown;
};

// Runs the import of a workbook into the home's register.
Result runImport(test::TestHome &home, const InputBook &book, std::function<void(Run &)> setup = {})
{
    // Deleted with its contents when runImport returns, so the workbook exists just for the time
    // of the import.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("book.xlsx"));
    book.save(path);
    Result r;
    Run run;
    run.log = [&r](const QString &l) { r.log << l; };
    // The log can be emptied by the import itself, so r.log holds the lines written since the last
    // clearing, as a window's log would.
    run.clearLog = [&r] { r.log.clear(); };
    run.error = [&r](const QString &e) { r.errors << e; };
    // The default answer skips the subject and sets "all", so that a test which does not care
    // about duplicates is not asked again.
    run.askDuplicate = [](const QString &, bool *all) { *all = true; return int(SkipSubject); };
    // Called after the defaults, so a test can replace whichever of them it needs. It gets the Run
    // by reference, and functions it installs may keep that reference to set abort during the
    // import, since the Run lives until this function returns.
    if (setup)
        setup(run);
    // Only a DbError is turned into a result, so that a test can print its message. Other
    // exceptions pass on and fail the test.
    try {
        r.outcome = test::importInto(home, path, run);
    } catch (const DbError &e) {
        r.thrown = e.message();
    }
    return r;
}

// The values in v are bound to the question marks of the statement in their order. No row reads as
// 0.
qint64 count(const QSqlDatabase &db, const QString &sql, const QVariantList &v = {}) { return scalar(db, sql, v).toLongLong(); }
QVariant one(const QSqlDatabase &db, const QString &sql, const QVariantList &v = {}) { return scalar(db, sql, v); }

// A subject row and an object row of it with a law-1 activity type.
void subjectWithObject(InputBook &b, int row, const QString &inn, const QString &number, int code = kSeb)
{
    // Worksheets are numbered from 0, rows and columns from 1, and the list fills the row from
    // column 1. The same row number is used on both worksheets, but what ties the object to its
    // subject is the INN in column 3 of the second one.
    b.row(0, row, {inn, QString(), QStringLiteral("1"), QStringLiteral("Субъект ") + inn});
    // The code is the sixth value and so lands in column 6. Tests that need a second code write
    // column 7 themselves.
    b.row(1, row, {QStringLiteral("29"), number, inn, QStringLiteral("Объект ") + number, QStringLiteral("56.10"), code});
}

} // namespace

// Each test works in a TestHome of its own, so the order of the tests does not matter. Data starts
// at row 3 because rows 1 and 2 of a worksheet hold the headings.
class TestWorkbook : public QObject {
    Q_OBJECT
private slots:
    // Worksheet 1: numbers n = row - 2, duplicates, rows without INN, dates,
    // values read as digits, and the new ids after the register's maximum.
    void subjects()
    {
        test::TestHome home;
        QSqlDatabase w = home.db();
        // Gives the register a highest id of 100. A new subject gets its number in the workbook
        // plus that maximum plus 1, so number 1 becomes 1 + 100 + 1 = 102.
        test::addSourceSubject(w, 100, QStringLiteral("7700000009"));
        InputBook b;
        // INN and OGRN as number cells must come out as plain digits without a fraction or an
        // exponent. The line break in the name disappears, while the blanks around the category "
        // 2 " are kept.
        b.row(0, 3, {7701000001.0, 1027700132195.0, QStringLiteral("1"), QStringLiteral("ООО «Альфа»\nплюс"), QStringLiteral("56.10"),
                     QStringLiteral("620000"), QStringLiteral("Екатеринбург"), QStringLiteral("ул. Мира"), QStringLiteral("5"),
                     QDate(2001, 2, 3), QVariant(), QVariant(), QStringLiteral(" 2 ")});
        // The INN is given with blanks around it and must be stored without them. The registration
        // date is text in day, month, year order: "05.06.2007" is stored as 2007-06-05.
        b.row(0, 4, {QStringLiteral(" 770100000216 "), QStringLiteral("304770000000019"), QStringLiteral("2"), QStringLiteral("ИП Петров"),
                     QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QStringLiteral("05.06.2007")});
        // The INN of row 3 again, there as here from a number cell: the first row wins and this
        // one leaves a message.
        b.row(0, 5, {7701000001.0, QVariant(), QVariant(), QStringLiteral("Повтор")});
        // Row 6 is left empty, so this is number 5 and id 106: numbers follow the row, not the
        // count of subjects read. The "3" in column 3 ends up as 0 in id_form_of_activity, where
        // "1" and "2" are kept.
        b.row(0, 7, {QStringLiteral("7710000054"), QVariant(), QStringLiteral("3"), QStringLiteral("Пятый")});
        // An empty INN is accepted once. The second row without one counts as a duplicate of the
        // first, and its message has nothing between the two blanks where the INN would be.
        b.row(0, 8, {QVariant(), QVariant(), QVariant(), QStringLiteral("Без ИНН")});
        b.row(0, 9, {QVariant(), QVariant(), QVariant(), QStringLiteral("Второй без ИНН")});
        // 31 February has the right form but is no date. The message names the field, and the
        // subject is left out of the register altogether.
        b.row(0, 10, {QStringLiteral("7710000103"), QVariant(), QVariant(), QStringLiteral("д"), QVariant(), QVariant(), QVariant(),
                      QVariant(), QVariant(), QStringLiteral("31.02.2001")});
        // Column 11 holds a good date and column 12 a bad one, so the message must name the
        // liquidation date.
        b.row(0, 11, {QStringLiteral("7710000110"), QVariant(), QVariant(), QStringLiteral("д"), QVariant(), QVariant(), QVariant(),
                      QVariant(), QVariant(), QVariant(), QStringLiteral("01.01.2001"), QStringLiteral("abc")});
        const Result r = runImport(home, b);
        QVERIFY2(r.thrown.isEmpty(), qPrintable(r.thrown));
        QCOMPARE(r.outcome, WorkbookOutcome::Completed);
        // The messages come in the order of the rows, followed by the blank line and "Готово!"
        // that close an import.
        QCOMPARE(r.log, (QStringList{QStringLiteral("Субъект c ИНН 7701000001 уже существует"),
                                     QStringLiteral("Субъект c ИНН  уже существует"),
                                     QStringLiteral("Ошибка: Субъект ИНН 7710000103 неверная дата государственной регистрации"),
                                     QStringLiteral("Ошибка: Субъект ИНН 7710000110 неверная дата ликвидации"), QString(),
                                     QStringLiteral("Готово!")}));
        // Rows 3, 4, 7, 8 -> numbers 1, 2, 5, 6 -> ids 102, 103, 106, 107.
        QSqlQuery q = exec(w, QStringLiteral("select id_subject, INN, OGRN, id_form_of_activity, name, date_registration, category,"
                                             " adr_index, adr_MO from data_subject where id_subject > 100 order by 1"));
        QStringList got;
        while (q.next()) {
            QStringList v;
            for (int i = 0; i < 9; ++i)
                v << q.value(i).toString();
            got << v.join(u'|');
        }
        // Rows 5, 9, 10 and 11 are missing here, two as duplicates and two for their dates, and
        // the ids they would have had are not given to others.
        QCOMPARE(got, (QStringList{QStringLiteral("102|7701000001|1027700132195|1|ООО «Альфа»плюс|2001-02-03| 2 |620000|Екатеринбург"),
                                   QStringLiteral("103|770100000216|304770000000019|2|ИП Петров|2007-06-05|||"),
                                   QStringLiteral("106|7710000054||0|Пятый||||"),
                                   QStringLiteral("107|||0|Без ИНН||||")}));
    }

    // Both cases write the same cells. Without the settlement column each address field is read
    // one column earlier, so the town becomes the street, the street becomes the building and the
    // settlement stays empty.
    void objects_data()
    {
        QTest::addColumn<bool>("settlement");
        QTest::addColumn<QString>("adrMO");
        QTest::addColumn<QString>("street");
        QTest::addColumn<QString>("building");
        QTest::addColumn<int>("soc");
        QTest::newRow("with the settlement column") << true << "Екатеринбург" << "ул. Ленина" << "7" << 1;
        QTest::newRow("without it") << false << "" << "Екатеринбург" << "ул. Ленина" << 0;
    }
    void objects()
    {
        QFETCH(bool, settlement);
        QFETCH(QString, adrMO);
        QFETCH(QString, street);
        QFETCH(QString, building);
        QFETCH(int, soc);
        test::TestHome home;
        QSqlDatabase w = home.db();
        InputBook b(settlement);
        b.row(0, 3, {QStringLiteral("6600000010"), QVariant(), QStringLiteral("1"), QStringLiteral("Субъект")});
        // The territory is a number cell, the object's number has blanks inside and the name has a
        // line break; none of these may stop the row from being imported.
        b.row(1, 3, {29.0, QStringLiteral(" 1 2 "), QStringLiteral("6600000010"), QStringLiteral("Кафе\n«Ромашка»"), QStringLiteral("56.10"),
                     kSeb, QVariant(), QStringLiteral("6540100000"), QStringLiteral("Екатеринбург"), QStringLiteral("ул. Ленина"),
                     QStringLiteral("7"), QStringLiteral("1")});
        const Result r = runImport(home, b);
        QCOMPARE(r.outcome, WorkbookOutcome::Completed);
        QSqlQuery q = exec(w, QStringLiteral("select name, OKVED_object, OKATO, adr_MO, adr_street, adr_building, code_ter, vd, soc, id_subject"
                                             " from data_object"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("Кафе«Ромашка»"));
        QCOMPARE(q.value(1).toString(), QStringLiteral("56.10"));
        // Read as 64 bits: 6540100000 is greater than 4294967295, the largest 32-bit value.
        QCOMPARE(q.value(2).toLongLong(), 6540100000LL);
        QCOMPARE(q.value(3).toString(), adrMO);
        QCOMPARE(q.value(4).toString(), street);
        QCOMPARE(q.value(5).toString(), building);
        QCOMPARE(q.value(6).toInt(), 29);
        QCOMPARE(q.value(7).toInt(), 0);
        QCOMPARE(q.value(8).toInt(), soc);
        QCOMPARE(q.value(9).toInt(), 2);  // staged subject 1 + the base 1 of an empty register
        // One worksheet row gives one object and no more.
        QVERIFY(!q.next());
        QCOMPARE(count(w, "select count(*) from dict_join where id_ved_class = ? and id_type_law = 1", {kSeb}), 1);
    }

    // Text that starts with the digits 12345 gives the same district 1112345000, whether it has
    // five digits, eleven, or eleven with spaces between them; a value of ten digits is kept as it
    // is. An empty cell gives NULL, whereas a 0 stays 0.
    void okato_data()
    {
        QTest::addColumn<QVariant>("cell");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("ten digits") << QVariant(QStringLiteral("1112345000")) << QVariant(1112345000LL);
        QTest::newRow("eleven digits") << QVariant(QStringLiteral("12345678901")) << QVariant(1112345000LL);
        QTest::newRow("five digits") << QVariant(QStringLiteral("12345")) << QVariant(1112345000LL);
        QTest::newRow("with spaces") << QVariant(QStringLiteral("12 345 678 901")) << QVariant(1112345000LL);
        QTest::newRow("a number cell") << QVariant(6540100000.0) << QVariant(6540100000LL);
        QTest::newRow("empty: no district") << QVariant() << QVariant();
        QTest::newRow("0: no district") << QVariant(0.0) << QVariant(0LL);
    }
    void okato()
    {
        QFETCH(QVariant, cell);
        QFETCH(QVariant, expected);
        test::TestHome home;
        InputBook b;
        subjectWithObject(b, 3, QStringLiteral("6600000010"), QStringLiteral("1"));
        subjectWithObject(b, 4, QStringLiteral("6600000028"), QStringLiteral("2"));
        // The value under test stands one row below. If the import carried a district over from
        // the previous row, the empty case would show 6540100000 instead of NULL.
        b.cell(1, 3, 8, QStringLiteral("6540100000"));  // a district on the row before
        b.cell(1, 4, 8, cell);
        QCOMPARE(runImport(home, b).outcome, WorkbookOutcome::Completed);
        const QVariant got = one(home.db(), QStringLiteral("select OKATO from data_object o join data_subject s on s.id_subject = o.id_subject"
                                                           " where s.INN = '6600000028'"));
        // NULL is compared apart from the number, because toLongLong turns NULL into 0 and the
        // cases "empty" and "0" would then look the same.
        QCOMPARE(got.isNull(), expected.isNull());
        if (!expected.isNull())
            QCOMPARE(got.toLongLong(), expected.toLongLong());
    }

    // Activity codes: the law comes from the classification; the same code
    // under both laws gives two links, each with its violation rows once.
    void activityCodes()
    {
        test::TestHome home;
        QSqlDatabase w = home.db();
        InputBook b;
        subjectWithObject(b, 3, QStringLiteral("6600000010"), QStringLiteral("1"), kZpp);     // a ЗПП code in column 6
        subjectWithObject(b, 4, QStringLiteral("6600000028"), QStringLiteral("2"), kSeb);
        // With the same code in both columns the object has two links that differ in their law but
        // not in their activity type, the case in which a join by type alone would mix up their
        // rows.
        b.cell(1, 4, 7, kSeb);                                                               // and again in column 7
        subjectWithObject(b, 5, QStringLiteral("6600000003"), QStringLiteral("3"), 99999);   // unknown: no link, no message
        subjectWithObject(b, 6, QStringLiteral("6600000042"), QStringLiteral("4"));
        b.cell(1, 6, 6, QStringLiteral("абв"));                                              // no code at all
        // A supervision row for object 2 only. Object 1 has none and gets its rows from the
        // closing statement checked at the end.
        b.row(2, 3, {QVariant(), QStringLiteral("2")});
        const Result r = runImport(home, b);
        // The unreadable code of object 4 is the one thing reported; the unknown code 99999 of
        // object 3 passes in silence.
        QCOMPARE(r.log, (QStringList{QStringLiteral("Ошибка: Код вида деятельности по СЭБ->объект № 4"), QString(),
                                     QStringLiteral("Готово!")}));
        // Looks the object up by its subject's INN, since the ids are given out during the merge.
        // Each subject here has one object, so the answer is unique.
        auto obj = [&](const char *inn) {
            return one(w, QStringLiteral("select o.id_object from data_object o join data_subject s on s.id_subject = o.id_subject"
                                         " where s.INN = ?"), {QString::fromLatin1(inn)}).toInt();
        };
        // The code came from column 6, yet the link is under law 2: the classification decides,
        // not the column.
        QCOMPARE(count(w, "select id_type_law from dict_join where id_object = ?", {obj("6600000010")}), 2);
        QCOMPARE(count(w, "select count(*) from dict_join where id_object = ? and id_ved_class = ?", {obj("6600000028"), kSeb}), 2);
        QCOMPARE(count(w, "select count(*) from dict_join where id_object = ?", {obj("6600000003")}), 0);
        // Each of the two links: one row per article of its law, no more.
        QSqlQuery q = exec(w, QStringLiteral("select j.id_vd, count(v.id_vd), count(distinct v.id_article_of_law) from dict_join j"
                                             " left join data_statistic_voilations v on v.id_vd = j.id_vd where j.id_object = ? group by j.id_vd"),
                           {obj("6600000028")});
        int links = 0;
        while (q.next()) {
            ++links;
            QCOMPARE(q.value(1).toInt(), 15);
            QCOMPARE(q.value(2).toInt(), 15);
        }
        QCOMPARE(links, 2);
        // The closing statement: a link without a supervision row has a zero
        // row for each article of its law.
        QCOMPARE(count(w, "select count(*) from data_statistic_voilations where id_object = ? and number_of_voilations = 0 and chk = FALSE",
                       {obj("6600000010")}), 2);
        QCOMPARE(count(w, "select count(*) from dict_join j where not exists (select 1 from data_statistic_voilations v where v.id_vd = j.id_vd)"), 0);
    }

    // A staging file of an older build (its saved query of the violations
    // joined links by activity type alone, no indexes of the merge): brought
    // up to this build's before it is used.
    void olderStagingFile()
    {
        test::TestHome home;
        {
            // Opening the file creates it in the present layout; the statements that follow turn
            // it back into the older form.
            QSqlDatabase s = openRegister(home.loadPath(), QStringLiteral("old"), RegisterKind::Staging);
            exec(s, QStringLiteral("DROP VIEW q_data_statistic_voilations"));
            // This view joins on the object and the activity type but not on the law. With one
            // code under both laws each link finds the rows of both, 15 + 15 = 30, and the
            // register would receive 60 instead of 30.
            exec(s, QStringLiteral("CREATE VIEW q_data_statistic_voilations AS SELECT j.id_object, v.id_article_of_law, v.id_ved_class,"
                                   " v.id_type_law, v.number_of_voilations, v.chk, j.id_vd FROM data_statistic_voilations v"
                                   " INNER JOIN dict_join j ON j.id = v.id AND j.id_ved_class = v.id_ved_class"));
            exec(s, QStringLiteral("DROP INDEX s_dict_join_object"));
            // The handle and the connection are gone before the import opens the same file, so the
            // import meets it as a file left by an earlier program run.
            s = QSqlDatabase();
            closeConnection(QStringLiteral("old"));
        }
        InputBook b;
        subjectWithObject(b, 3, QStringLiteral("6600000028"), QStringLiteral("2"), kSeb);
        b.cell(1, 3, 7, kSeb);
        b.row(2, 3, {QVariant(), QStringLiteral("2")});
        QCOMPARE(runImport(home, b).outcome, WorkbookOutcome::Completed);
        QCOMPARE(count(home.db(), "select count(*) from data_statistic_voilations"), 30);  // 15 per link, not 30 per link
    }

    void supervision_data()
    {
        QTest::addColumn<bool>("otherArticles");
        QTest::newRow("with the column of the other articles") << true;
        QTest::newRow("without it") << false;
    }
    void supervision()
    {
        QFETCH(bool, otherArticles);
        // Shifts the columns that follow the violations of the first law. The wide form has one
        // more article under each law, so article 16 moves by one column and the laboratory
        // figures by two.
        const int t = otherArticles ? 1 : 0;
        test::TestHome home;
        QSqlDatabase w = home.db();
        InputBook b(true, otherArticles);
        subjectWithObject(b, 3, QStringLiteral("6600000010"), QStringLiteral("7"));
        b.cell(1, 3, 7, kZpp);
        // Column 2 is the object's number, 3 the date and 4 the number of inspections; the
        // articles of the first law start at column 5. So the 0 belongs to article 1, the empty
        // cell to article 2 and the 3 in column 7 to article 3.
        QVariantList row{QVariant(), QStringLiteral("7"), QDate(2024, 5, 6), 3.0, 0.0, QVariant(), 3.0};
        // The list is filled up to the wide form's 23 columns first, because the lines below set
        // values by position. The "- 1" turns a column number into an index of the list.
        while (row.size() < 23)
            row << QVariant();
        row[19 + t - 1] = 4.0;       // article 16 of ЗПП
        if (t)
            row[21 - 1] = 5.0;       // article 17 of ЗПП
        // Column 20 in the narrow form and 22 in the wide one; the number that did not meet the
        // standard follows in 21 or 23.
        row[20 + 2 * t - 1] = 12.0;  // laboratory tests
        row[21 + 2 * t - 1] = 2.0;   // of them not meeting the standard
        b.row(2, 3, row);
        const Result r = runImport(home, b);
        QCOMPARE(r.log, (QStringList{QString(), QStringLiteral("Готово!")}));
        // Gives the number and the chk flag as "number/flag", or "none" if there is no row, so
        // that a missing row and a row with 0 can be told apart.
        auto v = [&](int law, int article) {
            QSqlQuery q = exec(w, QStringLiteral("select number_of_voilations, chk from data_statistic_voilations where id_type_law = ? and id_article_of_law = ?"),
                               {law, article});
            return q.next() ? QStringLiteral("%1/%2").arg(q.value(0).toInt()).arg(q.value(1).toInt()) : QStringLiteral("none");
        };
        // A row is written for a cell showing 0 and for an empty cell as well; chk is set just
        // where a violation was entered.
        QCOMPARE(v(1, 1), QStringLiteral("0/0"));   // a cell showing 0
        QCOMPARE(v(1, 2), QStringLiteral("0/0"));   // an empty cell
        QCOMPARE(v(1, 3), QStringLiteral("3/1"));   // a cell showing 3
        QCOMPARE(v(2, 16), QStringLiteral("4/1"));
        QCOMPARE(v(2, 17), t ? QStringLiteral("5/1") : QStringLiteral("none"));  // the link has rows: no zero rows added
        // Articles 1 to 14 have a column in both forms, and the wide form adds one more.
        QCOMPARE(count(w, "select count(*) from data_statistic_voilations where id_type_law = 1"), 14 + t);
        QCOMPARE(one(w, "select date_last_inspection || '/' || number_of_inspections from data_last_inspection").toString(),
                 QStringLiteral("2024-05-06/3"));
        QCOMPARE(one(w, "select number_of_labtext || '/' || number_of_labtest_violations from data_inpection_statistics").toString(),
                 QStringLiteral("12/2"));
    }

    // Worksheet 4: the group formulas with their caps and fallbacks.
    void population_data()
    {
        // The map's keys are strings, so column numbers are stored as text and turned back into
        // numbers when the cells are written.
        QTest::addColumn<QVariantMap>("cells");  // column -> value
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("expected");
        auto m = [](std::initializer_list<std::pair<int, QVariant>> l) {
            QVariantMap out;
            for (const auto &p : l)
                out.insert(QString::number(p.first), p.second);
            return out;
        };
        // The persons' hours are spread over the 8760 hours of a year: 100 x 8 x 250 / 8760 =
        // 22.8, rounded to 23.
        QTest::newRow("service 100 x 8 h x 250") << m({{7, 100.0}, {8, 8.0}, {9, 250.0}}) << "P_customers_service" << 23;
        // With the cap 100 x 24 x 250 / 8760 = 68.5 gives 68; with 30 hours it would be 85.6.
        QTest::newRow("30 hours count as 24") << m({{7, 100.0}, {8, 30.0}, {9, 250.0}}) << "P_customers_service" << 68;
        // With the cap 100 x 8 x 365 / 8760 = 33.3 gives 33; with 400 shifts it would be 36.5.
        QTest::newRow("400 shifts count as 365") << m({{7, 100.0}, {8, 8.0}, {9, 400.0}}) << "P_customers_service" << 33;
        QTest::newRow("service typed") << m({{10, 17.0}}) << "P_customers_service" << 17;
        // The same calculation with the workers' columns: 10 x 12 x 365 / 8760 = 5.
        QTest::newRow("workers") << m({{3, 10.0}, {4, 12.0}, {5, 365.0}}) << "P_work" << 5;
        // The typed figure in column 16 counts because the calculated one comes to 0. In "service
        // typed" there is nothing to calculate from, with the same effect.
        QTest::newRow("non-food 24.6 gives 0, then the typed figure") << m({{14, 24.6}, {16, 7.0}}) << "P_customers_product" << 7;
        QTest::newRow("food 9125") << m({{11, 9125.0}}) << "P_customers_food" << 1;
        QTest::newRow("air r 100, p 1000") << m({{17, 1.0}, {18, 100.0}, {19, 1000.0}}) << "Р_air" << 94;
        QTest::newRow("soil r 100, p 1000") << m({{22, 100.0}, {23, 1000.0}}) << "P_soil" << 94;
        QTest::newRow("water typed") << m({{21, 12.0}}) << "P_water" << 12;
    }
    void population()
    {
        QFETCH(QVariantMap, cells);
        QFETCH(QString, field);
        QFETCH(int, expected);
        test::TestHome home;
        QSqlDatabase w = home.db();
        InputBook b;
        subjectWithObject(b, 3, QStringLiteral("6600000010"), QStringLiteral("1"));
        // Column 2 holds the object's number, which ties this row to the object staged from the
        // second worksheet.
        b.cell(3, 3, 2, QStringLiteral("1"));
        for (auto it = cells.begin(); it != cells.end(); ++it)
            b.cell(3, 3, it.key().toInt(), it.value());
        const Result r = runImport(home, b);
        QCOMPARE(r.log, (QStringList{QString(), QStringLiteral("Готово!")}));
        // The column's name is put into the statement as text and not as a bound value, so it goes
        // through sqlName; the name of the air column starts with a Cyrillic letter.
        QCOMPARE(one(w, QStringLiteral("select %1 from Data_Object_population").arg(sqlName(w, field))).toInt(), expected);
        // Applies to the cases that give hours in column 8. The calculator row must keep the
        // capped values, 24 hours for an entry of 30 and 365 shifts for 400, so that it agrees
        // with the figure calculated from it.
        if (cells.contains(QStringLiteral("8"))) {
            QSqlQuery q = exec(w, QStringLiteral("select Type_name, V, T, T2 from Data_customers_service"));
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toString(), QStringLiteral("потребители услуг"));
            QCOMPARE(q.value(1).toInt(), 100);
            QCOMPARE(q.value(2).toDouble(), qMin(cells.value(QStringLiteral("8")).toDouble(), 24.0));
            QCOMPARE(q.value(3).toInt(), qMin(cells.value(QStringLiteral("9")).toInt(), 365));
        }
    }

    // Two rows of worksheet 4 for one object: two sets of calculator rows,
    // one population row with the sums.
    void twoPopulationRowsAreSummed()
    {
        test::TestHome home;
        QSqlDatabase w = home.db();
        InputBook b;
        subjectWithObject(b, 3, QStringLiteral("6600000010"), QStringLiteral("1"));
        // The two rows differ just in their workers: 10 give 5 and 20 give 10, together 15. The
        // service figure is 23 in both, together 46.
        b.row(3, 3, {QVariant(), QStringLiteral("1"), 10.0, 12.0, 365.0, QVariant(), 100.0, 8.0, 250.0});
        b.row(3, 4, {QVariant(), QStringLiteral("1"), 20.0, 12.0, 365.0, QVariant(), 100.0, 8.0, 250.0});
        QCOMPARE(runImport(home, b).outcome, WorkbookOutcome::Completed);
        QCOMPARE(count(w, "select count(*) from Data_Object_population"), 1);
        QCOMPARE(one(w, "select P_work || '/' || P_customers_service from Data_Object_population").toString(), QStringLiteral("15/46"));
        QCOMPARE(count(w, "select count(*) from Data_Object_work where Population_name = 'работники'"), 2);
        QCOMPARE(count(w, "select count(*) from Data_customers_service"), 2);
        QCOMPARE(count(w, "select count(*) from Data_customers_food"), 0);  // no food figure typed
    }

    // "Заменить все его объекты ": the registered subject's objects go with
    // all their rows before the staged ones come; its own row stays.
    void replaceRemovesEveryObjectFirst()
    {
        test::TestHome home;
        QSqlDatabase w = home.db();
        // Registered under a name the workbook does not use, so the last check can tell whether
        // the subject's own row was kept or overwritten.
        test::addSourceSubject(w, 1, QStringLiteral("6600000010"), QStringLiteral("зарегистрированный"));
        test::addSourceObject(w, 1, 1, {1});
        test::addSourceObject(w, 1, 2, {2});
        InputBook b;
        subjectWithObject(b, 3, QStringLiteral("6600000010"), QStringLiteral("1"));
        QStringList asked;
        const Result r = runImport(home, b, [&asked](Run &run) {
            // The answer is given without setting "all", and the list shows that the question came
            // exactly once, for this INN.
            run.askDuplicate = [&asked](const QString &inn, bool *) {
                asked << inn;
                return int(ReplaceObjects);
            };
        });
        QCOMPARE(r.outcome, WorkbookOutcome::Completed);
        QCOMPARE(asked, QStringList{QStringLiteral("6600000010")});
        // No row of the old objects 1 and 2 may be left in the tables checked. The list's first
        // table is passed over. The check relies on the new object getting an id other than 1 and
        // 2.
        for (const QString &t : test::registerTables().mid(1))
            QCOMPARE(count(w, QStringLiteral("select count(*) from %1 where id_object in (1, 2)").arg(t)), 0);
        // The registered subject ends with the one object of the workbook in place of its two.
        QCOMPARE(count(w, "select count(*) from data_object where id_subject = 1"), 1);
        QCOMPARE(one(w, "select name from data_subject").toString(), QStringLiteral("зарегистрированный"));
    }

    // "Прервать" during worksheet 2: the later worksheets are not read and
    // nothing reaches the register.
    void abortDuringObjectsLeavesRegister()
    {
        test::TestHome home;
        QSqlDatabase w = home.db();
        test::addSourceSubject(w, 1, QStringLiteral("7700000009"));
        const QString before = test::dump(w);
        InputBook b;
        for (int i = 0; i < 5; ++i)
            subjectWithObject(b, 3 + i, limits::withCheckDigits(QStringLiteral("66%1").arg(i, 7, 10, QChar(u'0'))), QString::number(i + 1));
        bool objectsSheet = false;
        const Result r = runImport(home, b, [&objectsSheet](Run &run) {
            // The overall progress tells which worksheet is being read: the value 50 comes with
            // the objects. The flag then lets the next progress report of a worksheet set abort,
            // so the stop falls inside worksheet 2 and not in the subjects before it.
            run.overall = [&objectsSheet](int v) { objectsSheet = v == 50; };
            run.sheet = [&objectsSheet, &run](int) {
                if (objectsSheet)
                    run.abort = true;
            };
        });
        QCOMPARE(r.outcome, WorkbookOutcome::Aborted);
        QCOMPARE(test::dump(w), before);
        // A stopped import closes its log with the same two lines as a finished one; the
        // difference is in the outcome.
        QCOMPARE(r.log.mid(r.log.size() - 2), (QStringList{QString(), QStringLiteral("Готово!")}));
    }

    // "Прервать" inside the merge: what was merged stays, the rest and the
    // closing statement are not run.
    void abortDuringMergeKeepsWhatWasDone()
    {
        test::TestHome home;
        QSqlDatabase w = home.db();
        // This is the INN the loop makes for i = 2: "66", then 2 padded to seven digits, then the
        // check digit 8. The first subject is therefore merged without a question and the stop is
        // set at the second.
        test::addSourceSubject(w, 1, QStringLiteral("6600000028"));
        InputBook b;
        for (int i = 1; i <= 3; ++i)
            subjectWithObject(b, 2 + i, limits::withCheckDigits(QStringLiteral("66%1").arg(i, 7, 10, QChar(u'0'))), QString::number(i));
        const Result r = runImport(home, b, [](Run &run) {
            // The stop is set while the question is being answered. The object of subject 2 is
            // then not added in spite of AddObjects, and subject 3 is not reached.
            run.askDuplicate = [&run](const QString &, bool *) {
                run.abort = true;
                return int(AddObjects);
            };
        });
        QCOMPARE(r.outcome, WorkbookOutcome::Aborted);
        // Subject 2, which was registered before, and the newly merged subject 1, whose object and
        // link make the next two counts 1.
        QCOMPARE(count(w, "select count(*) from data_subject"), 2);
        QCOMPARE(count(w, "select count(*) from data_object"), 1);
        QCOMPARE(count(w, "select count(*) from dict_join"), 1);
        QCOMPARE(count(w, "select count(*) from data_statistic_voilations"), 0);  // no closing statement
        QCOMPARE(r.log.mid(r.log.size() - 2), (QStringList{QString(), QStringLiteral("Готово!")}));
    }

    void wrongTemplate_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<int>>("widths");
        // Each case changes one thing in a good template: a name, the number of worksheets, their
        // order or one width. Names must match exactly, as the case with the trailing blank shows.
        const QStringList good = templateSheetNames();
        QTest::newRow("trailing blank after Надзор") << QStringList{good[0], good[1], QStringLiteral("Надзор "), good[3]}
                                                     << QList<int>{15, 12, 22, 24};
        QTest::newRow("three sheets") << good.mid(0, 3) << QList<int>{15, 12, 22};
        QTest::newRow("sheets in another order") << QStringList{good[1], good[0], good[2], good[3]} << QList<int>{15, 12, 22, 24};
        QTest::newRow("subjects sheet too narrow") << good << QList<int>{11, 12, 22, 24};
        QTest::newRow("population sheet too narrow") << good << QList<int>{15, 12, 22, 23};
    }
    void wrongTemplate()
    {
        QFETCH(QStringList, names);
        QFETCH(QList<int>, widths);
        test::TestHome home;
        QSqlDatabase w = home.db();
        test::addSourceSubject(w, 1, QStringLiteral("7700000009"));
        const QString before = test::dump(w);
        {
            // The staged rows of an earlier run stay too.
            QSqlDatabase s = openRegister(home.loadPath(), QStringLiteral("mark"), RegisterKind::Staging);
            // A mark in the staging file. It would be gone if the import cleared the file before
            // it had checked the template.
            exec(s, QStringLiteral("insert into data_subject (id_subject, INN) values (1, 'earlier')"));
            s = QSqlDatabase();
            closeConnection(QStringLiteral("mark"));
        }
        InputBook b;
        b.names = names;
        b.widths = widths;
        // The worksheets hold good rows, so a refusal can come from the template alone.
        subjectWithObject(b, 3, QStringLiteral("6600000010"), QStringLiteral("1"));
        const Result r = runImport(home, b);
        QCOMPARE(r.outcome, WorkbookOutcome::WrongTemplate);
        // The refusal goes to the error hook and not to the log, which stays empty and does not
        // even get its closing "Готово!".
        QCOMPARE(r.errors, QStringList{QStringLiteral("Шаблон неверен")});
        QVERIFY(r.log.isEmpty());
        QCOMPARE(test::dump(w), before);
        QSqlDatabase s = openRegister(home.loadPath(), QStringLiteral("mark"), RegisterKind::Staging);
        QCOMPARE(count(s, "select count(*) from data_subject where INN = 'earlier'"), 1);
        s = QSqlDatabase();
        closeConnection(QStringLiteral("mark"));
    }

    // Files that are no workbook: a clear message naming the file, nothing changed.
    void badFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a text file renamed .xlsx") << "text";
        QTest::newRow("a truncated workbook") << "truncated";
        QTest::newRow("an empty file") << "empty";
    }
    void badFiles()
    {
        QFETCH(QString, kind);
        test::TestHome home;
        QSqlDatabase w = home.db();
        test::addSourceSubject(w, 1, QStringLiteral("7700000009"));
        const QString before = test::dump(w);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("broken.xlsx"));
        // A real workbook cut in half. An .xlsx file is a ZIP archive with its directory at the
        // end, so the file starts correctly but its directory is lost.
        if (kind == u"truncated") {
            InputBook b;
            subjectWithObject(b, 3, QStringLiteral("6600000010"), QStringLiteral("1"));
            b.save(path);
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.resize(f.size() / 2);
        } else {
            // Opening for writing creates the file; in the "empty" case nothing is written to it.
            // The file is closed at the end of the block, before the import reads it.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            if (kind == u"text")
                f.write("ИНН;Наименование\n6600000010;Субъект\n");
        }
        QSqlDatabase staging = openRegister(home.loadPath(), QStringLiteral("staging"), RegisterKind::Staging);
        Run run;
        QString message;
        // Calls the import directly, because runImport would write a workbook of its own. If
        // nothing is thrown, the message stays empty and the check for the file's name fails.
        try {
            importWorkbook(path, staging, w, run);
        } catch (const DbError &e) {
            message = e.message();
        }
        staging = QSqlDatabase();
        closeConnection(QStringLiteral("staging"));
        QVERIFY2(message.contains(QStringLiteral("broken.xlsx")), qPrintable(message));
        QCOMPARE(test::dump(w), before);
    }

    // A staged row the register rejects: logged with its statement, the
    // object's other rows copied all the same.
    void rejectedMergeRowIsLogged()
    {
        test::TestHome home;
        QSqlDatabase w = home.db();
        QSqlDatabase s = openRegister(home.loadPath(), QStringLiteral("stg"), RegisterKind::Staging);
        // The rows go straight into the staging tables, past the reader of the workbook, so that
        // values can reach the merge which the reader might have refused.
        exec(s, QStringLiteral("insert into data_subject values (1, '6600000010', 'Субъект', '', '', '', '', '', '', NULL, NULL, NULL, 1, '', 0, 0, 0, '')"));
        exec(s, QStringLiteral("insert into data_object values (1, 0, '', 'Объект', NULL, '', '', '', '', 29, '7', '6600000010', 0, 0)"));
        // Three inspection rows for object number "7": a good one, one whose date is no date, and
        // one without a date whose number is an empty string.
        exec(s, QStringLiteral("insert into data_last_inspection values ('7', '2024-01-02', 1, 0), ('7', 'не дата', 2, 0), ('7', NULL, '', 0)"));
        Run run;
        QStringList log;
        run.log = [&log](const QString &l) { log << l; };
        mergeStaged(s, w, run);
        s = QSqlDatabase();
        closeConnection(QStringLiteral("stg"));
        // One line for the one rejected row: the blank line and "Готово!" do not come from the
        // merge itself.
        QCOMPARE(log.size(), 1);
        // The line shows the bound values too. The 2 in front is the object's id in the register,
        // the staged 1 plus the base 1 of an empty register.
        QVERIFY2(log.first().startsWith(QStringLiteral("Ощибка: insert into data_last_inspection values (?, ?, ?, 0) [2, 'не дата', 2]")),
                 qPrintable(log.first()));
        QStringList rows;
        {
            QSqlQuery q = exec(w, QStringLiteral("select date_last_inspection, number_of_inspections from data_last_inspection"
                                                 " order by number_of_inspections desc"));
            while (q.next())
                rows << (q.value(0).isNull() ? QStringLiteral("-") : fromDbDate(q.value(0)).toString(Qt::ISODate)) + u'/'
                            + q.value(1).toString();
        }
        // The row after the rejected one was still copied, with no date and its empty number as 0.
        // The rejected row, which had the number 2, is absent.
        QCOMPARE(rows.join(u','), QStringLiteral("2024-01-02/1,-/0"));
        QCOMPARE(count(w, "select count(*) from data_object"), 1);
    }

    // The same workbook saved as .xls by a spreadsheet program gives the
    // same register.
    void legacyXls()
    {
        // The conversion needs an installed program, so without it the test is skipped and not
        // failed.
        const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
        if (soffice.isEmpty())
            QSKIP("no spreadsheet program to write an .xls");
        InputBook b;
        // The numbers are given as number cells on purpose: the 13 digits of the OGRN must survive
        // the conversion and the second reader without an exponent.
        b.row(0, 3, {7701000001.0, 1027700132195.0, QStringLiteral("1"), QStringLiteral("ООО «Альфа»"), QStringLiteral("56.10"),
                     QVariant(), QVariant(), QVariant(), QVariant(), QDate(2001, 2, 3)});
        b.row(1, 3, {29.0, QStringLiteral("1"), 7701000001.0, QStringLiteral("Кафе"), QString(), kSeb, QVariant(), 6540100000.0});
        b.row(2, 3, {QVariant(), QStringLiteral("1"), QDate(2024, 5, 6), 3.0, 0.0, QVariant(), 3.0});
        b.row(3, 3, {QVariant(), QStringLiteral("1"), QVariant(), QVariant(), QVariant(), QVariant(), 100.0, 8.0, 250.0});
        QTemporaryDir dir;
        const QString xlsxPath = dir.filePath(QStringLiteral("book.xlsx"));
        b.save(xlsxPath);
        QProcess p;
        // The program gets a profile of its own in the temporary folder, so it neither uses nor
        // changes the profile of the person running the tests.
        p.start(soffice, {QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("profile")),
                          QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("xls"),
                          QStringLiteral("--outdir"), dir.path(), xlsxPath});
        QVERIFY(p.waitForFinished(120000));
        const QString xlsPath = dir.filePath(QStringLiteral("book.xls"));
        if (!QFile::exists(xlsPath))
            QSKIP("the spreadsheet program wrote no .xls");
        QStringList registers;
        // Each file goes into a fresh home, so the ids start from the same base and the two dumps
        // can be compared as whole texts.
        for (const QString &path : {xlsxPath, xlsPath}) {
            test::TestHome home;
            QSqlDatabase staging = openRegister(home.loadPath(), QStringLiteral("staging"), RegisterKind::Staging);
            Run run;
            QStringList log;
            run.log = [&log](const QString &l) { log << l; };
            QCOMPARE(importWorkbook(path, staging, home.db(), run), WorkbookOutcome::Completed);
            staging = QSqlDatabase();
            closeConnection(QStringLiteral("staging"));
            QCOMPARE(log, (QStringList{QString(), QStringLiteral("Готово!")}));
            registers << test::dump(home.db());
        }
        // Two equal dumps could both lack the data; these two values show that the first and the
        // third worksheet really arrived.
        QVERIFY(registers[0].contains(QStringLiteral("1027700132195")));
        QVERIFY(registers[0].contains(QStringLiteral("2024-05-06")));
        QCOMPARE(registers[1], registers[0]);
    }

    // Cells of 100,000 characters (more than the format allows, as another
    // writer may put them): cut to their columns.
    void hundredThousandCharacterCells()
    {
        const QString python = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                               : QStandardPaths::findExecutable(QStringLiteral("python3"));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("long.xlsx"));
        QProcess p;
        // The script makes the four worksheets with two heading rows as wide as the template asks,
        // then one subject and one object with overlong names. The path is passed as an argument
        // and so is not part of the script's text.
        p.start(python, {QStringLiteral("-c"), QStringLiteral(
            "import sys, openpyxl\n"
            "wb = openpyxl.Workbook(); names = ['Субъект', 'Объект', 'Надзор', 'Население под воздействием']\n"
            "wb.active.title = names[0]\n"
            "[wb.create_sheet(n) for n in names[1:]]\n"
            "for n, w in zip(names, [15, 12, 22, 24]):\n"
            "    [wb[n].cell(r, c, 'h') for r in (1, 2) for c in range(1, w + 1)]\n"
            "s = wb[names[0]]; s.cell(3, 1, '6600000010'); s.cell(3, 4, 'ж' * 100000)\n"
            "o = wb[names[1]]; o.cell(3, 1, '29'); o.cell(3, 2, '1'); o.cell(3, 3, '6600000010'); o.cell(3, 4, 'я' * 100000)\n"
            "wb.save(sys.argv[1])\n"), path});
        // Covers a missing Python, a script that takes over a minute and a missing openpyxl, which
        // ends the script with an exit code other than 0.
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            QSKIP("python3-openpyxl is not there to write the workbook");
        test::TestHome home;
        QSqlDatabase staging = openRegister(home.loadPath(), QStringLiteral("staging"), RegisterKind::Staging);
        Run run;
        QStringList log;
        run.log = [&log](const QString &l) { log << l; };
        QCOMPARE(importWorkbook(path, staging, home.db(), run), WorkbookOutcome::Completed);
        staging = QSqlDatabase();
        closeConnection(QStringLiteral("staging"));
        // Cutting a text to its column leaves no message in the log.
        QCOMPARE(log, (QStringList{QString(), QStringLiteral("Готово!")}));
        QCOMPARE(one(home.db(), "select length(s.name) || '/' || length(o.name) from data_subject s join data_object o"
                                " on o.id_subject = s.id_subject").toString(), QStringLiteral("255/255"));
    }

    // A workbook of 200,000 rows: read as a stream, every row imported.
    void twoHundredThousandRows()
    {
        test::TestHome home;
        QSqlDatabase w = home.db();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big.xlsx"));
        {
            // The workbook is written here without InputBook, row by row through a BlockWriter.
            // The block around it ends its life before the import opens the file.
            xlsx::NewWorkbook book(templateSheetNames());
            const QList<int> widths{15, 12, 22, 24};
            for (int i = 0; i < 4; ++i) {
                QVariantList head;
                for (int c = 1; c <= widths[i]; ++c)
                    head << QStringLiteral("Графа %1").arg(c);
                // Writes the same headings to rows 1 and 2 of worksheet i; the template check
                // needs them in their full width.
                book.writeBlock(i, 1, 1, {head, head});
            }
            xlsx::BlockWriter rows = book.block(0, 3, 1);
            // Padding r to seven digits makes each INN different, so no row is dropped as a
            // duplicate. With the two leading digits and the check digit it has ten digits.
            for (int r = 0; r < 200000; ++r)
                rows.addRow({limits::withCheckDigits(QStringLiteral("77%1").arg(r, 7, 10, QChar(u'0'))), QVariant(), QStringLiteral("1"),
                             QStringLiteral("Субъект %1").arg(r)});
            book.save(path);
        }
        QSqlDatabase staging = openRegister(home.loadPath(), QStringLiteral("staging"), RegisterKind::Staging);
        Run run;
        QStringList log;
        run.log = [&log](const QString &l) { log << l; };
        QCOMPARE(importWorkbook(path, staging, w, run), WorkbookOutcome::Completed);
        staging = QSqlDatabase();
        closeConnection(QStringLiteral("staging"));
        QCOMPARE(log, (QStringList{QString(), QStringLiteral("Готово!")}));
        QCOMPARE(count(w, "select count(*) from data_subject"), 200000);
        // The last row, r = 199999, has the number 200000, and with the base 1 of an empty
        // register its id is 200001.
        QCOMPARE(one(w, "select name from data_subject where id_subject = 200001").toString(), QStringLiteral("Субъект 199999"));
    }

    // Cells as long as a cell holds: texts cut to their columns, an object
    // number too long for the staging file logged, the rest imported.
    void longCells()
    {
        test::TestHome home;
        QSqlDatabase w = home.db();
        // 32767 characters is the most an Excel cell can hold.
        const QString huge(32767, QChar(u'ж'));
        InputBook b;
        b.row(0, 3, {QStringLiteral("6600000010"), QVariant(), QStringLiteral("1"), huge, huge, huge, huge, huge, huge});
        b.row(1, 3, {QStringLiteral("29"), QStringLiteral("1"), QStringLiteral("6600000010"), huge, huge});
        // The long text stands in the object's number. A number cannot be cut like a name, as it
        // is what the other worksheets refer to, so the row is reported and left out.
        b.row(1, 4, {QStringLiteral("29"), huge, QStringLiteral("6600000010"), QStringLiteral("второй")});
        const Result r = runImport(home, b);
        QCOMPARE(r.outcome, WorkbookOutcome::Completed);
        // The message about the object, the blank line and "Готово!"; the cut texts add nothing.
        QCOMPARE(r.log.size(), 3);
        QVERIFY(r.log.first().startsWith(QStringLiteral("Ошибка: объект № жжж")));
        QCOMPARE(one(w, "select length(name) || '/' || length(OKVED) || '/' || length(adr_building) from data_subject").toString(),
                 QStringLiteral("255/50/150"));
        // Reads the one object that was imported, number "1"; its name and OKVED are cut to 255
        // and 50 characters.
        QCOMPARE(one(w, "select length(name) || '/' || length(OKVED_object) from data_object").toString(), QStringLiteral("255/50"));
    }
};

// The import is tested without a window here, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(TestWorkbook)
#include "test_workbook.moc"
