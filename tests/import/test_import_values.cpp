// What the imports refuse and say: values that do not fit their columns
// (each with its line, not stored, the rest imported), rows that would reach
// nothing, formula cells with and without a stored result, a row number
// given twice, numbers whose check digits fail, and a workbook of blank
// cells that unpacks too far.
#include "data/Backend.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "data/Register.h"
#include "data/ValueLimits.h"
#include "import/DbImport.h"
#include "import/Staging.h"
#include "tests/import/RegisterFixture.h"
#include "tests/import/WorkbookFixture.h"
#include "tests/support/TestHome.h"
#include "tests/xlsx/XlsxTestUtil.h"
#include "xlsx/Workbook.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace kt;
using namespace kt::imp;
using test::InputBook;

namespace {

// Goes into the sixth cell (F) of the object rows the tests write.
constexpr int kSeb = 1;
// These equal innOf(1) and innOf(2), so tests over objects() can look subjects up by either. For 1
// the nine digits are 660000001: the weighted sum 6*2 + 6*4 + 1*8 = 44 leaves 0 modulo 11, giving
// the last digit 0. For 2 the sum is 52, which leaves 8.
const QString kInn1 = QStringLiteral("6600000010"), kInn2 = QStringLiteral("6600000028");
// Expected texts must be built with this character: a plain space in «150 000 000» looks the same
// in a failure report but does not compare equal.
const QChar kNb(0x00A0);  // the ranges group thousands with no-break spaces

// What one workbook import left behind. An empty `thrown` means no DbError came out. When one did,
// `outcome` keeps its starting value WrongTemplate, so tests that expect success check `thrown` or
// compare `outcome` with Completed.
struct Result {
    WorkbookOutcome outcome = WorkbookOutcome::WrongTemplate;
    QStringList log;
    QString thrown;
};

// Runs the workbook import with callbacks that write into the result in place of a user interface.
// The lambdas hold references to the local `r`, so `run` must not outlive this call. An exception
// other than DbError is not caught and ends the calling test.
Result importFile(test::TestHome &home, const QString &path)
{
    Result r;
    Run run;
    run.log = [&r](const QString &l) { r.log << l; };
    // Lines logged before a clear are gone, so the tests compare what was logged after the last
    // one.
    run.clearLog = [&r] { r.log.clear(); };
    // The prefix keeps messages of the error callback apart from ordinary log lines; one arriving
    // unexpectedly breaks the exact log comparisons.
    run.error = [&r](const QString &e) { r.log << QStringLiteral("ERROR ") + e; };
    // Answers for all later duplicates at once. The second pass of subjectWithoutInn relies on
    // this answer: the registered subject is skipped and the counts stay the same.
    run.askDuplicate = [](const QString &, bool *all) { *all = true; return int(SkipSubject); };
    try {
        r.outcome = test::importInto(home, path, run);
    } catch (const DbError &e) {
        r.thrown = e.message();
    }
    return r;
}

// The log without its closing lines.
QStringList body(const Result &r)
{
    QStringList l = r.log;
    // The two closing lines are cut together, and only in this exact form: an empty line, then the
    // final word. A log that ends otherwise is returned whole, so the comparison in the test fails
    // and shows it.
    if (l.size() >= 2 && l.last() == QStringLiteral("Готово!") && l.at(l.size() - 2).isEmpty())
        l = l.mid(0, l.size() - 2);
    return l;
}

// Reads any single number, not just counts: ids, P_work and OKATO come through here too. A NULL
// turns into 0, so where NULL and 0 must be told apart the tests use scalar() with a coalesce to
// text.
qint64 count(const QSqlDatabase &db, const QString &sql, const QVariantList &v = {}) { return scalar(db, sql, v).toLongLong(); }

// A row of a table of cases: its name and values in order.
struct Case {
    QString name;
    // By position: sheet counted from 1, column counted from 1, the hostile cell value, the list
    // of expected log lines, a query with one bound object id, and the expected result of that
    // query as text.
    QVariantList v;
    // Taking a QVariant keeps a whole QStringList as one entry, so the positions in `v` stay fixed
    // however many lines a case expects. Returning the case itself allows the values to be
    // chained.
    Case &operator<<(const QVariant &x)
    {
        v << x;
        return *this;
    }
};

// The INN of subject i of the workbooks below.
QString innOf(int i) { return limits::withCheckDigits(QStringLiteral("66%1").arg(i, 7, 10, QChar(u'0'))); }

// Subjects 1..n with an object each (numbers 1..n, at row 2 + i of every
// sheet), with an activity type, supervision and population rows of plain
// values; a case then puts its hostile value into a cell of one object.
InputBook objects(int n)
{
    // Sheets are counted from 0 here and rows from 1, and a list fills its row from column A on.
    // Object 1 sits at row 3, which is why the cases name cells such as C3.
    InputBook b;
    for (int i = 1; i <= n; ++i) {
        const QString inn = innOf(i);
        b.row(0, 2 + i, {inn, QVariant(), QStringLiteral("1"), QStringLiteral("Субъект ") + inn});
        // The INN in the third cell ties the object to its subject row, while the number in the
        // second cell is what the supervision and population rows refer to. The code in the last
        // cell is given as text and read back as a number by hostileCells.
        b.row(1, 2 + i, {29.0, QString::number(i), inn, QStringLiteral("Объект %1").arg(i), QStringLiteral("56.10"), kSeb, QVariant(),
                         QStringLiteral("6540100000")});
        // The 2 in the fourth cell (D) is the number of inspections that hostileCells looks for in
        // the clean object.
        QVariantList sup{QVariant(), QString::number(i), QDate(2024, 5, 6), 2.0, 1.0};
        // The list is filled up to 23 entries so that the two assignments below, to the 22nd and
        // 23rd cells (V and W), stay within it.
        while (sup.size() < 23)
            sup << QVariant();
        sup[22 - 1] = 12.0;  // laboratory tests (t = 1)
        sup[23 - 1] = 2.0;
        b.row(2, 2 + i, sup);
        // C = 10, D = 12 and E = 365 with F left empty go with the P_work of 5 that several tests
        // expect. Changing one of these cells means working those expectations out again.
        b.row(3, 2 + i, {QVariant(), QString::number(i), 10.0, 12.0, 365.0, QVariant(), 100.0, 8.0, 250.0, QVariant(), 9125.0});
    }
    return b;
}
// Takes rows 3 and 4 of each of the four sheets, so row 5 is the first free one; vanishingRows
// puts its extra row there.
InputBook twoObjects() { return objects(2); }

// The workbook saved into a folder of the test.
QString saved(const InputBook &b, const QTemporaryDir &dir)
{
    // The file name is fixed, so a directory holds one such workbook at a time. The directory is
    // removed with its QTemporaryDir, which therefore has to live as long as the path is used.
    const QString path = dir.filePath(QStringLiteral("book.xlsx"));
    b.save(path);
    return path;
}

// The object of a workbook number (its subject's INN) in the register.
qint64 objectOf(const QSqlDatabase &w, const QString &inn)
{
    // Gives 0 when the subject has no object, which the refused district case depends on. The
    // query has no order, so use it for subjects with a single object.
    return count(w, "select o.id_object from data_object o join data_subject s on s.id_subject = o.id_subject where s.INN = ?", {inn});
}

// Replaces the cell element `ref` of worksheet `sheet` (1-4) of a saved
// workbook by `xml` (or appends `xml` to the sheet's rows when ref is
// empty), keeping the rest of the package.
void patchSheet(const QString &path, int sheet, const QString &ref, const QByteArray &xml)
{
    // Sheets count from 1 here, as in the part names, but from 0 in InputBook::row and
    // Workbook::sheet: patching sheet 4 changes what row(3, ...) wrote.
    const QString part = QStringLiteral("xl/worksheets/sheet%1.xml").arg(sheet);
    QList<QPair<QString, QByteArray>> entries;
    // The package is written anew from this list, so a part that is not named here would be lost
    // from the workbook. Names that the workbook does not have are skipped below.
    const QStringList names = {QStringLiteral("[Content_Types].xml"), QStringLiteral("_rels/.rels"), QStringLiteral("xl/workbook.xml"),
                               QStringLiteral("xl/_rels/workbook.xml.rels"), QStringLiteral("xl/styles.xml"),
                               QStringLiteral("xl/sharedStrings.xml"), QStringLiteral("xl/theme/theme1.xml"),
                               QStringLiteral("docProps/app.xml"), QStringLiteral("docProps/core.xml"),
                               QStringLiteral("xl/worksheets/sheet1.xml"), QStringLiteral("xl/worksheets/sheet2.xml"),
                               QStringLiteral("xl/worksheets/sheet3.xml"), QStringLiteral("xl/worksheets/sheet4.xml")};
    for (const QString &n : names) {
        // Each part is read before writeZip replaces the file at the same path; the loop therefore
        // collects all entries first and writes once at the end.
        QByteArray bytes = xlsxtest::readZipEntry(path, n);
        if (bytes.isNull())
            continue;
        if (n == part) {
            if (ref.isEmpty()) {
                // The new XML lands after the existing rows, whatever row number it carries. That
                // is how repeatedRowNumber gets a second row 3 behind row 4.
                bytes.replace("</sheetData>", xml + "</sheetData>");
            } else {
                // Matches a cell in either form, <c .../> or <c ...>...</c>. The attribute part is
                // lazy so that the slash of a self-closed cell is seen as its end. A greedy match
                // would take the slash as an attribute character and run on to the </c> of a later
                // cell.
                const QRegularExpression cell(QStringLiteral("<c r=\"%1\"[^>]*?(/>|>.*?</c>)").arg(ref));
                QString text = QString::fromUtf8(bytes);
                const auto m = cell.match(text);
                // A check that fails in this helper marks the test as failed and returns from the
                // helper only. The file then keeps its unpatched content.
                QVERIFY2(m.hasMatch(), qPrintable(ref));
                // The match offsets count UTF-16 units of `text`, not bytes. With Cyrillic text in
                // the part the two differ, hence the conversion to QString and back.
                text.replace(m.capturedStart(), m.capturedLength(), QString::fromUtf8(xml));
                bytes = text.toUtf8();
            }
        }
        entries.append({n, bytes});
    }
    QVERIFY(xlsxtest::writeZip(path, entries));
}

} // namespace

// Each test makes its own TestHome, and with it a fresh register, so the tests do not depend on
// their order. Slots ending in _data supply the rows for the slot of the same name. hostileCases
// sits among the slots too but is not run as a test, because Qt Test calls just those that return
// nothing.
class TestImportValues : public QObject {
    Q_OBJECT
private slots:
    // Cases are written as if each were object 1 at row 3; hostileCells moves them to their own
    // rows. A new case is appended with `add` and needs its six values in the order of Case::v.
    static QList<Case> hostileCases()
    {
        QList<Case> rows;
        // The reference points into `rows` and is good until the next append, so each case has to
        // be completed in the statement that adds it.
        auto add = [&rows](const char *name) -> Case & {
            rows.append(Case{QString::fromLatin1(name), {}});
            return rows.last();
        };
        // The upper limit of 150 000 000 is shared by the workbook's people columns tested here;
        // the refusal text must repeat it to the character.
        const QString people = QStringLiteral("целое число от 0 до 150") + kNb + QStringLiteral("000") + kNb + QStringLiteral("000");
        const QString popSheet = QStringLiteral("лист «Население под воздействием», ячейка ");
        const QString work = QStringLiteral("select P_work from Data_Object_population where Id_Object = ?");
        add("headcount 1e20") << 4 << 16 << QVariant(1e20)
            << QStringList{QStringLiteral("Ошибка: объект № 1 Потребителей непродовольственных товаров: ") + popSheet
                           + QStringLiteral("P3: значение «1e+20» не подходит (") + people + u')'}
            << QStringLiteral("select P_customers_product from Data_Object_population where Id_Object = ?") << "0";
        // The refused staff number leaves a population row with P_work 0, whereas the next case
        // looks at Data_Object_work, where no row may appear at all.
        add("staff 1e308") << 4 << 3 << QVariant(1e308)
            << QStringList{QStringLiteral("Ошибка: объект № 1 Численность работников: ") + popSheet
                           + QStringLiteral("C3: значение «1e+308» не подходит (целое число от 0 до 1") + kNb + QStringLiteral("000") + kNb + QStringLiteral("000)")}
            << work << "0";
        add("negative staff") << 4 << 3 << QVariant(-10.0)
            << QStringList{QStringLiteral("Ошибка: объект № 1 Численность работников: ") + popSheet
                           + QStringLiteral("C3: значение «-10» не подходит (целое число от 0 до 1") + kNb + QStringLiteral("000") + kNb + QStringLiteral("000)")}
            << QStringLiteral("select count(*) from Data_Object_work where id_object = ?") << "0";
        // Lies within 0 to 365 and is refused for its fraction alone. The log shows the value with
        // a decimal comma, 2,5, though the cell holds a number.
        add("fraction of shifts") << 4 << 5 << QVariant(2.5)
            << QStringList{QStringLiteral("Ошибка: объект № 1 Численность работников: ") + popSheet + QStringLiteral("E3: значение «2,5» не подходит (целое число от 0 до 365)")}
            << QStringLiteral("select count(*) from Data_Object_work where id_object = ?") << "0";
        // A text cell, not a number: it checks that a word which number parsers may accept as a
        // value does not pass the range 0 to 24.
        add("nan hours") << 4 << 8 << QVariant(QStringLiteral("nan"))
            << QStringList{QStringLiteral("Ошибка: объект № 1 Численность потребителей услуг: ") + popSheet + QStringLiteral("H3: значение «nan» не подходит (число от 0 до 24)")}
            << QStringLiteral("select count(*) from Data_customers_service where id_object = ?") << "0";
        add("water 1e20") << 4 << 21 << QVariant(1e20)
            << QStringList{QStringLiteral("Ошибка: объект № 1 Населения под влиянием сбросов в открытые водоемы: ") + popSheet
                   + QStringLiteral("U3: значение «1e+20» не подходит (") + people + u')'}
            << QStringLiteral("select P_water from Data_Object_population where Id_Object = ?") << "0";
        // The limits allow 0 as well as 1 to 5, so 7 is refused as out of range although it is a
        // whole, positive number.
        add("hazard class 7") << 4 << 17 << QVariant(7.0)
            << QStringList{QStringLiteral("Ошибка: объект № 1 Населения под влиянием загрязнения атмосферного воздуха: ") + popSheet
                   + QStringLiteral("Q3: значение «7» не подходит (0 или целое число от 1 до 5)")}
            << QStringLiteral("select count(*) from Data_population_air where id_object = ?") << "0";
        add("food as a word") << 4 << 11 << QVariant(QStringLiteral("много"))
            << QStringList{QStringLiteral("Ошибка: объект № 1 Потребители продовольственных товаров: ") + popSheet
                   + QStringLiteral("K3: значение «много» не подходит (целое число от 0 до 1") + kNb + QStringLiteral("000") + kNb + QStringLiteral("000")
                   + kNb + QStringLiteral("000") + kNb + QStringLiteral("000)")}
            << QStringLiteral("select P_customers_food from Data_Object_population where Id_Object = ?") << "0";
        // The query leaves out rows holding 0, so the case passes whether the refused violations
        // leave no row or a row with 0.
        add("a fraction of violations") << 3 << 5 << QVariant(2.5)
            << QStringList{QStringLiteral("Ошибка: Количество выявленных нарушений по статьям закона о СЭБ->объект № 1: лист «Надзор», ячейка E3: "
                              "значение «2,5» не подходит (целое число от 0 до 100") + kNb + QStringLiteral("000)")}
            << QStringLiteral("select count(*) from data_statistic_voilations where id_object = ? and id_article_of_law = 1 and number_of_voilations <> 0")
            << "0";
        add("inspections nan") << 3 << 4 << QVariant(QStringLiteral("nan"))
            << QStringList{QStringLiteral("Ошибка: объект № 1 Количество проверок: лист «Надзор», ячейка D3: значение «nan» не подходит (целое число от 0 до 10") + kNb
                   + QStringLiteral("000)")}
            << QStringLiteral("select count(*) from data_last_inspection where id_object = ?") << "0";
        // Replaces the 12 that objects() puts in V. The neighbouring W cell keeps its 2, and the
        // expected count of 0 means that this alone brings no row into the table.
        add("negative laboratory tests") << 3 << 22 << QVariant(-1.0)
            << QStringList{QStringLiteral("Ошибка: Количество обследований с применением  лабораторно-инструментальных методов исследования->объект № 1: "
                              "лист «Надзор», ячейка V3: значение «-1» не подходит (целое число от 0 до 10") + kNb + QStringLiteral("000") + kNb
                   + QStringLiteral("000)")}
            << QStringLiteral("select count(*) from data_inpection_statistics where id_object = ?") << "0";
        // The one case that loses the whole object. Its supervision and population rows then have
        // nothing to belong to, and each adds its own line, so three lines are expected for one
        // cell.
        add("a district of -1") << 2 << 1 << QVariant(-1.0)
            << QStringList{QStringLiteral("Ошибка: объект № 1: лист «Объект», ячейка A3: значение «-1» не подходит (0 или целое число от 1 до 99)"),
                           QStringLiteral("Ошибка: объект № 1 не загружен с листа «Объект»: строка 3 листа «Надзор» не загружена"),
                           QStringLiteral("Ошибка: объект № 1 не загружен с листа «Объект»: строка 3 листа «Население под воздействием» не загружена")}
            << QStringLiteral("select cast(? as bigint)") << "0";  // no object of the subject
        // The object itself stays and just the code is left out. The coalesce makes a NULL
        // readable as text, so a stored 0 or empty value would not pass for it.
        add("an OKATO code of -1") << 2 << 8 << QVariant(QStringLiteral("-1"))
            << QStringList{QStringLiteral("Ошибка: объект № 1 код ОКАТО не сохранен: лист «Объект», ячейка H3: значение «-1» не подходит (целое число от 0 до 9")
                   + kNb + QStringLiteral("999") + kNb + QStringLiteral("999") + kNb + QStringLiteral("999)")}
            << QStringLiteral("select coalesce(cast(OKATO as text), 'NULL') from data_object where id_object = ?") << "NULL";
        return rows;
    }

    // Hostile cells, each case in the cells of an object of its own (the
    // cases are written for object 1 at row 3): each refused with its line
    // naming the sheet, the cell, the value and what fits; not stored; the
    // objects of the other cases, and a clean one, imported.
    void hostileCells()
    {
        // All cases go through a single import, which also shows that one refusal does not disturb
        // the rows around it. Case k gets object k at row 2 + k, and one further object without a
        // hostile cell serves as the control.
        const QList<Case> cases = hostileCases();
        const int n = int(cases.size());
        test::TestHome home;
        QSqlDatabase w = home.db();
        InputBook b = objects(n + 1);
        for (int k = 1; k <= n; ++k)
            b.cell(cases[k - 1].v[0].toInt() - 1, 2 + k, cases[k - 1].v[1].toInt(), cases[k - 1].v[2]);
        QTemporaryDir dir;
        const QString path = saved(b, dir);
        const Result r = importFile(home, path);
        QVERIFY2(r.thrown.isEmpty(), qPrintable(r.thrown));
        QCOMPARE(r.outcome, WorkbookOutcome::Completed);
        // Built by rewriting each case's lines from object 1 and row 3 to its own place. Case 2,
        // for example, turns «объект № 1» into «объект № 2» and «ячейка C3:» into «ячейка C4:».
        QStringList expectedLog;
        for (int k = 1; k <= n; ++k) {
            const Case &c = cases[k - 1];
            for (QString line : c.v[3].toStringList()) {
                // The lookahead demands a character that is not a digit after the 1 and leaves it
                // in place, so «№ 1:» becomes «№ 12:» for case 12 and a longer number beginning
                // with 1 would not be touched.
                line.replace(QRegularExpression(QStringLiteral("№ 1(?=\\D)")), QStringLiteral("№ %1").arg(k));
                // The column letters are captured and put back; only the row changes. Lines
                // without a cell, such as those about rows of an object not loaded, pass through
                // unmatched.
                const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("ячейка ([A-Z]+)3:")).match(line);
                if (m.hasMatch())
                    line.replace(m.capturedStart(), m.capturedLength(), QStringLiteral("ячейка %1%2:").arg(m.captured(1)).arg(2 + k));
                // Rows of the follow-up lines are moved the same way: for the district case, the
                // twelfth, row 3 becomes row 14.
                line.replace(QRegularExpression(QStringLiteral("строка 3 ")), QStringLiteral("строка %1 ").arg(2 + k));
                expectedLog << line;
            }
            // The object of the case holds no trace of the value.
            QVERIFY2(scalar(w, c.v[4].toString(), {objectOf(w, innOf(k))}).toString() == c.v[5].toString(), qPrintable(c.name));
        }
        // The log has the lines in sheet order: compare as sets, then counts.
        QStringList got = body(r), want = expectedLog;
        // Sorting both sides drops the order but keeps repeats, so a line logged twice still fails
        // the comparison.
        got.sort();
        want.sort();
        QCOMPARE(got, want);
        // The rest of the workbook is in: every subject, the clean object whole.
        QCOMPARE(count(w, "select count(*) from data_subject"), n + 1);
        // The control object has the last number, n + 1. The check that its id is above 0 comes
        // first, since 0 would mean that the object is not there.
        const qint64 clean = objectOf(w, innOf(n + 1));
        QVERIFY(clean > 0);
        QCOMPARE(count(w, "select P_work from Data_Object_population where Id_Object = ?", {clean}), 5);
        QCOMPARE(count(w, "select count(*) from data_last_inspection where id_object = ? and number_of_inspections = 2", {clean}), 1);
        QCOMPARE(count(w, "select count(*) from Data_Object_work where id_object = ?", {clean}), 1);
        // The code is larger than a 32-bit integer can hold, hence the LL and the 64-bit result of
        // count().
        QCOMPARE(count(w, "select OKATO from data_object where id_object = ?", {clean}), 6540100000LL);
        // There are n + 1 subjects but n objects: the subject of the refused district stays
        // registered without its object.
        QCOMPARE(count(w, "select count(*) from data_object"), n);  // all but the one whose district is refused
    }

    // Rows that would reach nothing: each gets one line, and the rows of
    // the sound objects are imported.
    void vanishingRows_data()
    {
        QTest::addColumn<int>("sheet");
        QTest::addColumn<QVariantList>("row");  // put at row 5 of the sheet
        QTest::addColumn<QString>("line");
        // The sheet has the object's own data in order; it is the INN that leads nowhere, because
        // the subjects sheet holds the two made by twoObjects().
        QTest::newRow("an object of an INN not on the subjects sheet")
            << 2 << QVariantList{29.0, QStringLiteral("9"), QStringLiteral("7700000009"), QStringLiteral("Чужой"), QVariant(), kSeb}
            << QStringLiteral("Ошибка: объект № 9: субъект с ИНН «7700000009» не загружен с листа «Субъект» (лист «Объект», строка 5), объект не загружен");
        // Here the object exists: vanishingRows adds object 3 without activity types to the
        // workbook in each case, and this row is the one that refers to it.
        QTest::newRow("supervision of an object without activity types")
            << 3 << QVariantList{QVariant(), QStringLiteral("3"), QVariant(), 1.0}
            << QStringLiteral("Ошибка: объект № 3 без видов деятельности: строка 5 листа «Надзор» не загружена");
        QTest::newRow("supervision of an unknown object")
            << 3 << QVariantList{QVariant(), QStringLiteral("77"), QVariant(), 1.0}
            << QStringLiteral("Ошибка: объект № 77 не загружен с листа «Объект»: строка 5 листа «Надзор» не загружена");
        QTest::newRow("population of an unknown object")
            << 4 << QVariantList{QVariant(), QStringLiteral("77"), 10.0}
            << QStringLiteral("Ошибка: объект № 77 не загружен с листа «Объект»: строка 5 листа «Население под воздействием» не загружена");
    }
    void vanishingRows()
    {
        QFETCH(int, sheet);
        QFETCH(QVariantList, row);
        QFETCH(QString, line);
        test::TestHome home;
        QSqlDatabase w = home.db();
        // Two sound objects surround the case, and the counts at the end show that they are
        // imported completely.
        InputBook b = twoObjects();
        // Object 3 of subject 2, without activity types.
        b.row(1, 6, {29.0, QStringLiteral("3"), kInn2, QStringLiteral("Объект 3")});
        // Row 5 is free on each sheet, since twoObjects() ends at row 4 and object 3 was put at
        // row 6. The `sheet` column counts from 1, hence the subtraction.
        b.row(sheet - 1, 5, row);
        QTemporaryDir dir;
        const QString path = saved(b, dir);
        const Result r = importFile(home, path);
        QCOMPARE(r.outcome, WorkbookOutcome::Completed);
        // The log must hold this line and no other. Object 3 therefore brings no line merely for
        // having no activity types; one appears when a supervision row refers to it.
        QCOMPARE(body(r), QStringList{line});
        // Objects 1, 2 and 3. The figure is the same in all four cases because the stray row does
        // not add an object.
        QCOMPARE(count(w, "select count(*) from data_object"), 3);
        QCOMPARE(count(w, "select count(*) from Data_Object_population"), 2);
        QCOMPARE(count(w, "select count(*) from data_last_inspection"), 2);
    }

    // A subject without INN is staged with an empty one: its objects (INN
    // cell empty) stay with it, and a second import finds it registered.
    void subjectWithoutInn()
    {
        test::TestHome home;
        QSqlDatabase w = home.db();
        InputBook b;
        // The INN cell is left blank here and in the object row below, so the two can meet only
        // through their empty INN.
        b.row(0, 3, {QVariant(), QVariant(), QStringLiteral("1"), QStringLiteral("Без ИНН")});
        b.row(1, 3, {29.0, QStringLiteral("1"), QVariant(), QStringLiteral("Его объект"), QVariant(), kSeb});
        QTemporaryDir dir;
        const QString path = saved(b, dir);
        // The same file goes twice into the same register. The second pass has to find the subject
        // from the first one, otherwise the counts would become 2.
        for (int pass = 0; pass < 2; ++pass) {
            const Result r = importFile(home, path);
            QCOMPARE(body(r), QStringList{});
            QCOMPARE(count(w, "select count(*) from data_subject where INN = ''"), 1);
            // An SQL comparison with '' does not find NULL, so both queries are needed to show
            // that the INN is stored as empty text and not as NULL.
            QCOMPARE(count(w, "select count(*) from data_subject where INN is null"), 0);
            QCOMPARE(count(w, "select count(*) from data_object o join data_subject s on s.id_subject = o.id_subject where s.INN = ''"), 1);
        }
    }

    // Formula cells: without a stored result the row is not read and the
    // cell is named with the hint; with one, the result is read.
    void formulaCells_data()
    {
        QTest::addColumn<QByteArray>("cell");  // replaces F3 of the population sheet (the typed workers)
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<int>("workers");      // P_work of object 1
        // A workers value of -1 is a marker for no population row at all, as opposed to a row
        // holding 0.
        QTest::newRow("no result")
            << QByteArray("<c r=\"F3\"><f>C3*2</f></c>")
            << QStringList{QStringLiteral("Ошибка: лист «Население под воздействием», ячейка F3: формула =C3*2 без сохраненного значения, строка не загружена. "
                                          "Откройте книгу в программе электронных таблиц и сохраните ее: значения формул будут вычислены и записаны в файл")}
            << -1;
        // An empty <v> element counts as no result: the expected line is the same as when the
        // element is absent.
        QTest::newRow("an empty result") << QByteArray("<c r=\"F3\"><f>C3*2</f><v></v></c>")
            << QStringList{QStringLiteral("Ошибка: лист «Население под воздействием», ячейка F3: формула =C3*2 без сохраненного значения, строка не загружена. "
                                          "Откройте книгу в программе электронных таблиц и сохраните ее: значения формул будут вычислены и записаны в файл")}
            << -1;
        QTest::newRow("a stored result") << QByteArray("<c r=\"F3\"><f>C3*2</f><v>20</v></c>") << QStringList{} << 20;
        // The stored result is text, marked by t="str", and is still taken as the number 21. The
        // quotes and ampersands of the formula are escaped as XML requires in the part.
        QTest::newRow("a stored text result") << QByteArray("<c r=\"F3\" t=\"str\"><f>\"2\"&amp;\"1\"</f><v>21</v></c>") << QStringList{} << 21;
    }
    void formulaCells()
    {
        QFETCH(QByteArray, cell);
        QFETCH(QStringList, log);
        QFETCH(int, workers);
        test::TestHome home;
        QSqlDatabase w = home.db();
        InputBook b = twoObjects();
        // The 1 in F3 is a placeholder. patchSheet replaces an existing cell and fails its check
        // when there is none at the reference.
        b.row(3, 3, {QVariant(), QStringLiteral("1"), QVariant(), QVariant(), QVariant(), 1.0});
        QTemporaryDir dir;
        const QString path = saved(b, dir);
        patchSheet(path, 4, QStringLiteral("F3"), cell);
        const Result r = importFile(home, path);
        QVERIFY2(r.thrown.isEmpty(), qPrintable(r.thrown));
        QCOMPARE(body(r), log);
        const qint64 one = objectOf(w, kInn1);
        // Separate queries because count() returns 0 both for a NULL and for a stored 0; counting
        // rows shows that the row was not loaded.
        if (workers < 0)
            QCOMPARE(count(w, "select count(*) from Data_Object_population where Id_Object = ?", {one}), 0);
        else
            QCOMPARE(count(w, "select P_work from Data_Object_population where Id_Object = ?", {one}), workers);
        // Object 2, one row below, keeps its ordinary figures, so the refusal stays with the row
        // of the formula.
        QCOMPARE(count(w, "select P_work from Data_Object_population where Id_Object = ?", {objectOf(w, kInn2)}), 5);
    }

    // A row number given twice: the first row counts, the repeat is named in
    // the log, and the whole-sheet reader keeps the same row.
    void repeatedRowNumber()
    {
        test::TestHome home;
        QSqlDatabase w = home.db();
        InputBook b = twoObjects();
        QTemporaryDir dir;
        const QString path = saved(b, dir);
        // The empty reference appends the row. Its 999 in F3 is easy to recognise: it would show
        // up as P_work of object 1 if the repeat replaced or completed the first row.
        patchSheet(path, 4, QString(),
                   "<row r=\"3\"><c r=\"B3\" t=\"inlineStr\"><is><t>1</t></is></c><c r=\"F3\"><v>999</v></c></row>");
        {
            // The inner block ends the workbook object's life before importFile reads the same
            // path.
            xlsx::Workbook book;
            book.open(path);
            // Counted from 0, so this is the sheet that patchSheet calls 4.
            const xlsx::Sheet s = book.sheet(3);
            QCOMPARE(s.repeatedRows(), std::vector<int>{3});
            QCOMPARE(s.value(3, 3), QVariant(10.0));  // the first row 3
            // F3 is empty in the first row 3 and filled in the repeat. A null here shows that the
            // cells of the two rows were not merged.
            QVERIFY(s.value(3, 6).isNull());
            std::vector<int> streamed;
            // Reading row by row does not hide the repeat: the callback receives it marked as
            // `repeated`, and it is up to the caller to pass over it.
            book.forEachRow(3, [&](const xlsx::Row &row) {
                if (row.repeated)
                    streamed.push_back(row.index);
                return true;
            });
            QCOMPARE(streamed, std::vector<int>{3});
        }
        const Result r = importFile(home, path);
        QCOMPARE(body(r), QStringList{QStringLiteral("Ошибка: лист «Население под воздействием», строка 3 повторяется в файле: "
                                                     "загружена первая строка с этим номером, повтор пропущен")});
        // 5 goes with the 10, 12 and 365 of the first row.
        QCOMPARE(count(w, "select P_work from Data_Object_population where Id_Object = ?", {objectOf(w, kInn1)}), 5);
        QCOMPARE(count(w, "select count(*) from Data_Object_population"), 2);
    }

    // A number whose check digits fail is stored, with a warning.
    void checkDigitsWarned()
    {
        test::TestHome home;
        QSqlDatabase w = home.db();
        InputBook b;
        // Both numbers are off by one in the last digit. For the INN the weighted sum of 770708389
        // is 267, which leaves 3 modulo 11, not 4. For the other, 102770013219 leaves 5 modulo 11,
        // not 6. The single warning lists both.
        b.row(0, 3, {QStringLiteral("7707083894"), QStringLiteral("1027700132196"), QStringLiteral("1"), QStringLiteral("Неверный ИНН")});
        // A sound pair of 12 and 15 digits with «2» in the third cell: no line may appear for this
        // row.
        b.row(0, 4, {QStringLiteral("500100732259"), QStringLiteral("304500116000157"), QStringLiteral("2"), QStringLiteral("ИП, верные номера")});
        // The INN is right and the 15-digit number is the one accepted in the row above. With «1»
        // in the third cell 13 digits are expected, so the warning is about the length and not the
        // check digit.
        b.row(0, 5, {QStringLiteral("7707083893"), QStringLiteral("304500116000157"), QStringLiteral("1"), QStringLiteral("ОГРНИП у юрлица")});
        QTemporaryDir dir;
        const QString path = saved(b, dir);
        const Result r = importFile(home, path);
        // The extra parentheses keep the commas inside the braces from being read as further
        // arguments of the macro.
        QCOMPARE(body(r), (QStringList{
            QStringLiteral("Предупреждение: Субъект ИНН 7707083894 (лист «Субъект», строка 3): ИНН 7707083894: неверное контрольное число; "
                           "ОГРН 1027700132196: неверное контрольное число — сохранено как есть"),
            QStringLiteral("Предупреждение: Субъект ИНН 7707083893 (лист «Субъект», строка 5): ОГРН 304500116000157: 15 цифр (ОГРНИП) у юридического "
                           "лица (нужно 13) — сохранено как есть")}));
        QCOMPARE(count(w, "select count(*) from data_subject where INN in ('7707083894', '500100732259', '7707083893')"), 3);
    }

    // A workbook of a few megabytes whose sheet unpacks to far more (blank
    // cells out to the last column) is refused before anything is written.
    void blankCellWorkbookRefused()
    {
        test::TestHome home;
        QSqlDatabase w = home.db();
        InputBook b = twoObjects();
        QTemporaryDir dir;
        const QString path = saved(b, dir);
        // Rows of blank cells without references, as some programs write
        // formats applied to whole rows: 430 rows of 16,384 cells.
        QByteArray row = "<row>";
        // One cell is 10 bytes, so a row is 16,384 * 10 + 11 = 163,851 bytes and 430 rows are
        // about 70.5 million. That is above the 67,108,864 bytes (64 MiB) checked below; 410 rows
        // would be the least that is.
        for (int c = 1; c <= 16384; ++c)
            row += "<c s=\"0\"/>";
        row += "</row>";
        QByteArray blank;
        blank.reserve(row.size() * 430);
        for (int r = 0; r < 430; ++r)
            blank += row;
        // Added behind the ordinary rows of the subjects sheet, so the workbook is otherwise a
        // valid one with two objects.
        patchSheet(path, 1, QString(), blank);
        // Checks the fixture itself: if the sheet came out smaller, the refusal expected below
        // would be tested with the wrong input.
        QVERIFY(xlsxtest::readZipEntry(path, QStringLiteral("xl/worksheets/sheet1.xml")).size() > (qint64(64) << 20));
        // Taken after the workbook is made and before the import, so that equal counts afterwards
        // show that the refused import left no rows.
        const auto before = test::counts(w);
        const Result r = importFile(home, path);
        // The refusal arrives as a DbError, not as a log line. The log is added to the failure
        // message just to help find out what happened instead.
        QVERIFY2(r.thrown.contains(QStringLiteral("распаковывается более чем в 150 раз")), qPrintable(r.thrown + r.log.join(u'\n')));
        QVERIFY2(r.thrown.contains(QStringLiteral("удалите пустые строки и столбцы")), qPrintable(r.thrown));
        // The message has to name the file as well as the cause and the remedy.
        QVERIFY2(r.thrown.contains(path), qPrintable(r.thrown));
        QCOMPARE(test::counts(w), before);
    }

    // The register-file import: values of the source that do not fit are
    // refused with their lines (detail rows left out, attributes of
    // subjects and objects left empty); the rest is copied.
    void registerFileValues_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("stored");  // a query over the copy of source object 1 (bound ?)
        // Compared as text, so counts are written as "0" or "1" and a missing attribute as "NULL".
        QTest::addColumn<QString>("expected");
        const QString people = QStringLiteral("целое число от 0 до 150") + kNb + QStringLiteral("000") + kNb + QStringLiteral("000");
        const QString pop = QStringLiteral("select count(*) from Data_Object_population where Id_Object = ?");
        // For detail tables one bad field drops the row: the count of population rows is 0, not a
        // row with P_work empty.
        QTest::newRow("headcount 1e20") << "Data_Object_population" << "P_work" << QVariant(1e20)
            << QStringLiteral("Ошибка: таблица Data_Object_population, объект 1 источника, поле P_work: значение «1e+20» не подходит (") + people
                   + QStringLiteral(") — строка не загружена") << pop << "0";
        QTest::newRow("headcount 1e308") << "Data_Object_population" << "P_work" << QVariant(1e308)
            << QStringLiteral("Ошибка: таблица Data_Object_population, объект 1 источника, поле P_work: значение «1e+308» не подходит (") + people
                   + QStringLiteral(") — строка не загружена") << pop << "0";
        QTest::newRow("negative headcount") << "Data_Object_population" << "P_soil" << QVariant(-7)
            << QStringLiteral("Ошибка: таблица Data_Object_population, объект 1 источника, поле P_soil: значение «-7» не подходит (") + people
                   + QStringLiteral(") — строка не загружена") << pop << "0";
        QTest::newRow("a fraction of people") << "Data_Object_population" << "P_water" << QVariant(2.5)
            << QStringLiteral("Ошибка: таблица Data_Object_population, объект 1 источника, поле P_water: значение «2,5» не подходит (") + people
                   + QStringLiteral(") — строка не загружена") << pop << "0";
        // Source object 1 has two rows in this table and registerFileValues spoils the one with
        // the lowest rowid. The other is copied, hence the 1.
        QTest::newRow("violations nan") << "data_statistic_voilations" << "number_of_voilations" << QVariant(QStringLiteral("nan"))
            << QStringLiteral("Ошибка: таблица data_statistic_voilations, объект 1 источника, поле number_of_voilations: значение «nan» не подходит "
                              "(целое число от 0 до 100") + kNb + QStringLiteral("000) — строка не загружена")
            << QStringLiteral("select count(*) from data_statistic_voilations where id_object = ?") << "1";  // the other of its two rows
        QTest::newRow("30 hours a day") << "Data_Object_work" << "t1" << QVariant(30.0)
            << QStringLiteral("Ошибка: таблица Data_Object_work, объект 1 источника, поле t1: значение «30» не подходит (число от 0 до 24) — строка не загружена")
            << QStringLiteral("select count(*) from Data_Object_work where id_object = ?") << "0";
        // An infinite value, logged as «inf». The subject is still copied, with the year empty, so
        // the query goes from the object to its subject to find it.
        QTest::newRow("a year of 1e999") << "data_subject" << "year" << QVariant(qInf())
            << QStringLiteral("Ошибка: таблица data_subject, субъект ИНН 6600000010, поле year: значение «inf» не подходит "
                              "(0 или целое число от 1900 до 2100) — значение не сохранено")
            << QStringLiteral("select coalesce(cast(s.year as text), 'NULL') from data_subject s join data_object o on o.id_subject = s.id_subject where o.id_object = ?")
            << "NULL";
        // Unlike a workbook, where a district of -1 costs the whole object, the register import
        // keeps the object and leaves the field NULL.
        QTest::newRow("a district of -1") << "data_object" << "code_ter" << QVariant(-1)
            << QStringLiteral("Ошибка: таблица data_object, объект 1 источника, поле code_ter: значение «-1» не подходит "
                              "(0 или целое число от 1 до 99) — значение не сохранено")
            << QStringLiteral("select coalesce(cast(code_ter as text), 'NULL') from data_object where id_object = ?") << "NULL";
    }
    void registerFileValues()
    {
        QFETCH(QString, table);
        QFETCH(QString, field);
        QFETCH(QVariant, value);
        QFETCH(QString, line);
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        test::TestHome home;
        QSqlDatabase w = home.db();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("source.db"));
        // Starts from a properly made register, so everything except the one altered table has its
        // regular form.
        createRegister(path, RegisterKind::Working);
        {
            // The block limits the life of the handle `s`: Qt wants no QSqlDatabase copies left in
            // use when a connection is removed, and the connection is closed by name right after.
            QSqlDatabase s = openRegister(path, QStringLiteral("source"));
            test::addSourceSubject(s, 1, kInn1);
            test::addSourceSubject(s, 2, kInn2);
            test::addSourceObject(s, 1, 1, {1});
            test::addSourceObject(s, 2, 2, {2});
            // A register written by another program: the table without the
            // column types, holding what that program let through.
            exec(s, QStringLiteral("ALTER TABLE %1 RENAME TO loose_old").arg(table));
            // CREATE TABLE ... AS SELECT copies columns and rows but no constraints, so the UPDATE
            // below can store values such as -7 that a constraint on the original might refuse.
            exec(s, QStringLiteral("CREATE TABLE %1 AS SELECT * FROM loose_old").arg(table));
            exec(s, QStringLiteral("DROP TABLE loose_old"));
            // The column that holds the id 1 differs by table. For data_subject it is the
            // subject's own id; for the others it is the object's.
            const QString key = table == u"data_subject" ? QStringLiteral("id_subject") : table == u"Data_Object_population" ? QStringLiteral("Id_Object")
                                                                                                                           : QStringLiteral("id_object");
            // Only the first row of id 1 is altered, even where there are several. The value is
            // bound, not written into the SQL text, so that infinity and 1e308 arrive as the
            // doubles they are.
            exec(s, QStringLiteral("UPDATE %1 SET %2 = ? WHERE rowid = (SELECT min(rowid) FROM %1 WHERE %3 = 1)").arg(table, sqlName(s, field), key),
                 {value});
        }
        closeConnection(QStringLiteral("source"));
        Run run;
        QStringList log;
        run.log = [&log](const QString &l) { log << l; };
        run.askDuplicate = [](const QString &, bool *all) { *all = true; return int(SkipSubject); };
        QCOMPARE(importRegister(path, w, run), DbImportOutcome::Completed);
        // Compared whole, closing lines included: one refusal gives exactly one line.
        QCOMPARE(log, (QStringList{line, QString(), QStringLiteral("Готово!")}));
        // The copies are found by INN because their ids in the working register need not be those
        // of the source.
        const qint64 one = objectOf(w, kInn1), two = objectOf(w, kInn2);
        QCOMPARE(scalar(w, stored, {one}).toString(), expected);
        // Everything of object 2 is there.
        QCOMPARE(count(w, "select count(*) from Data_Object_population where Id_Object = ?", {two}), 1);
        // Both violation rows of object 2 are present, which is also why object 1 has one left
        // after losing one.
        QCOMPARE(count(w, "select count(*) from data_statistic_voilations where id_object = ?", {two}), 2);
        QCOMPARE(count(w, "select count(*) from Data_Object_work where id_object = ?", {two}), 1);
        QCOMPARE(count(w, "select count(*) from data_subject"), 2);
    }
};

// Runs with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestImportValues)
#include "test_import_values.moc"
