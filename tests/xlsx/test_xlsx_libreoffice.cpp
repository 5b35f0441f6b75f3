// A spreadsheet program opens what the writer writes: LibreOffice converts a
// written workbook to CSV (compared cell by cell with our reader's shown
// texts) and to .xls (read back through FreeXL).

#include "XlsxTestUtil.h"
#include "xlsx/NewWorkbook.h"
#include "xlsx/TemplateWriter.h"
#include "xlsx/Workbook.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace kt::xlsx;

// Writes one workbook through the template writer, has LibreOffice convert it, and compares the
// results with what the project's own reader gives. initTestCase must run first, as Qt Test
// ensures, because it sets the locale for the child processes and saves the workbook that the CSV
// test and the first .xls test convert. The formula test instead builds its own source with
// openpyxl, on its first row, and later rows reuse the converted file. All files lie in one
// temporary directory that goes away with the test object.
class TestXlsxLibreOffice : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    // Path of the filled workbook; empty until initTestCase has saved it.
    QString written;

private slots:
    void initTestCase();
    void csvMatchesShownTexts();
    void xlsThroughFreeXL();
    void xlsFormulasFormatsBooleans_data();
    void xlsFormulasFormatsBooleans();
};

void TestXlsxLibreOffice::initTestCase()
{
    // A skip in initTestCase skips the whole class, so the tests below need no check of their own.
    if (xlsxtest::libreOffice().isEmpty())
        QSKIP("libreoffice is not installed (scripts/setup installs libreoffice-calc-nogui)");
    // Child processes inherit these variables, so they must be set before the first conversion.
    // The CSV then has decimal points, which the English reader locale in the CSV test matches.
    qputenv("LC_ALL", "en_US.UTF-8");
    qputenv("LANG", "en_US.UTF-8");
    // A template with its own heading, widths and a date format, filled by
    // the writer: values of every kind
    const QString tpl = tmp.filePath(QStringLiteral("tpl.xlsx"));
    {
        NewWorkbook t({QStringLiteral("Субъект"), QStringLiteral("Объект")});
        // Each heading cell is row, column, rows spanned, columns spanned, then text: the first
        // covers A1:C1 and the second is D1 alone.
        t.writeHeading(0, {{1, 1, 1, 3, QStringLiteral("Сведения, \"кавычки\"")}, {1, 4, 1, 1, QStringLiteral("Дата")}});
        t.setColumnWidth(0, 2, 40);
        t.writeBlock(1, 1, 1, {{QStringLiteral("второй лист"), 7}});
        // The file must be on disk before the template writer opens it below.
        t.save(tpl);
    }
    TemplateWriter w;
    w.open(tpl);
    // Sheets count from 0, rows and columns from 1, so this block fills A2:E5 under the heading.
    // It mixes long identifiers, a digit string with leading zeros, a line feed, edge spaces, XML
    // special characters and empty variants, each of which a careless writer or reader could
    // change.
    w.writeBlock(0, 2, 1,
                 {{123456789012.0, QStringLiteral("ООО «Ромашка», филиал"), 0.1234568, QDate(2020, 2, 1), true},
                  {QStringLiteral("0012"), QStringLiteral("строка\nвторая"), -2.5, QDateTime(QDate(2021, 12, 31), QTime(13, 5, 7)), false},
                  {304770000123456.0, QVariant(), 1e-3, QVariant(), 42},
                  {QStringLiteral("  пробелы  "), QStringLiteral("&<>"), 1234567.891, QDate(1999, 1, 9), QStringLiteral("Да(3)")}});
    written = tmp.filePath(QStringLiteral("written.xlsx"));
    w.save(written);
}

void TestXlsxLibreOffice::csvMatchesShownTexts()
{
    QString err;
    const QString csv = xlsxtest::convertWithLibreOffice(written, QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1"),
                                                         QStringLiteral("csv"), tmp.filePath(QStringLiteral("csv")), &err);
    // An empty path means that the conversion failed; err then holds the reason.
    QVERIFY2(!csv.isEmpty(), qPrintable(err));
    QFile f(csv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QStringList> rows = xlsxtest::parseCsv(QString::fromUtf8(f.readAll()));
    Workbook wb;
    // The default locale would show 0,1234568 where the CSV has 0.1234568.
    wb.setTextLocale(TextLocale::english());
    wb.open(written);
    Sheet s = wb.sheet(0);
    // The line feed inside B3 is quoted in the CSV and must not start a new record, or the counts
    // would differ.
    QCOMPARE(rows.size(), s.usedRange.lastRow);
    int compared = 0;
    for (int r = 0; r < rows.size(); ++r) {
        // Runs to the wider of the two sides, so a surplus column on either side is compared with
        // an empty text and not passed over.
        for (int c = 0; c < std::max<int>(int(rows[r].size()), s.usedRange.lastColumn); ++c) {
            QString lo = c < rows[r].size() ? rows[r][c] : QString();
            QString ours = s.text(r + 1, c + 1);
            // Both sides are cut at their last colon, so a text ending in 13:05:07 is compared as
            // 13:05. Dates without a time have no colon and are compared whole.
            if (s.cell(r + 1, c + 1).type == Cell::Date && ours.contains(u':'))
                ours = ours.left(ours.lastIndexOf(u':')); // LibreOffice's own time format when not stated
            if (s.cell(r + 1, c + 1).type == Cell::Date && lo.contains(u':'))
                lo = lo.left(lo.lastIndexOf(u':'));
            QVERIFY2(lo == ours, qPrintable(QStringLiteral("%1: LibreOffice \"%2\", ours \"%3\"").arg(cellName(r + 1, c + 1), lo, ours)));
            ++compared;
        }
    }
    // Five rows of at least five columns make 25 comparisons; fewer would mean that the loop
    // skipped part of the table.
    QVERIFY(compared >= 25);
    // Fixed values anchor the comparison: the loop alone would also pass if both sides were wrong
    // in the same way.
    QCOMPARE(rows[1][0], QStringLiteral("123456789012"));
    QCOMPARE(rows[1][3], QStringLiteral("01.02.2020"));
    QCOMPARE(rows[0][0], QStringLiteral("Сведения, \"кавычки\""));
}

void TestXlsxLibreOffice::xlsThroughFreeXL()
{
    QString err;
    const QString xls = xlsxtest::convertWithLibreOffice(written, QStringLiteral("xls:MS Excel 97"), QStringLiteral("xls"),
                                                         tmp.filePath(QStringLiteral("xls")), &err);
    QVERIFY2(!xls.isEmpty(), qPrintable(err));
    // told apart by content, whatever the name says
    const QString renamed = tmp.filePath(QStringLiteral("xls/renamed.xlsx"));
    // QFile::copy refuses to overwrite, so the target name must be new; the temporary directory is
    // fresh for each run.
    QVERIFY(QFile::copy(xls, renamed));
    for (const QString &path : {xls, renamed}) {
        Workbook wb;
        wb.open(path);
        QCOMPARE(wb.format(), Workbook::Xls);
        QCOMPARE(wb.sheetNames(), (QStringList{QStringLiteral("Субъект"), QStringLiteral("Объект")}));
        Sheet s = wb.sheet(0);
        // One heading row and four data rows.
        QCOMPARE(s.usedRange.lastRow, 5);
        QCOMPARE(s.usedRange.lastColumn, 5);
        QCOMPARE(s.text(1, 1), QStringLiteral("Сведения, \"кавычки\""));
        QCOMPARE(int(s.cell(2, 1).type), int(Cell::Number));
        QCOMPARE(s.value(2, 1), QVariant(123456789012.0));
        QCOMPARE(s.text(2, 1), QStringLiteral("123456789012"));
        // The identifier doesn't fit in 32 bits but is below 2^53, so a double holds it exactly.
        QCOMPARE(s.text(4, 1), QStringLiteral("304770000123456"));
        QCOMPARE(s.text(2, 2), QStringLiteral("ООО «Ромашка», филиал"));
        // Would read 12 if the text had been turned into a number on the way.
        QCOMPARE(s.text(3, 1), QStringLiteral("0012"));
        QCOMPARE(s.text(3, 2), QStringLiteral("строка\nвторая"));
        QCOMPARE(s.value(2, 3), QVariant(0.1234568));
        QCOMPARE(s.text(2, 3), QStringLiteral("0,1234568"));
        QCOMPARE(s.text(3, 3), QStringLiteral("-2,5"));
        QCOMPARE(int(s.cell(2, 4).type), int(Cell::Date));
        QCOMPARE(s.value(2, 4), QVariant(QDate(2020, 2, 1)));
        QCOMPARE(s.text(2, 4), QStringLiteral("01.02.2020"));
        // The time is stored as a fraction of a day, so the reader has to come back to the exact
        // second.
        QCOMPARE(s.value(3, 4), QVariant(QDateTime(QDate(2021, 12, 31), QTime(13, 5, 7))));
        QCOMPARE(s.text(5, 4), QStringLiteral("09.01.1999"));
        QCOMPARE(int(s.cell(4, 2).type), int(Cell::Empty));
        QCOMPARE(s.text(5, 5), QStringLiteral("Да(3)"));
        QCOMPARE(wb.sheet(1).text(1, 1), QStringLiteral("второй лист"));
        QCOMPARE(wb.sheet(1).value(1, 2), QVariant(7.0));
        // streaming gives the same
        int n = 0;
        wb.forEachRow(0, [&](const Row &r) {
            ++n;
            // Returning false stops the scan. The row that returns it has already been counted, so
            // n ends at 3 although the sheet has five rows.
            return r.index < 3;
        });
        QCOMPARE(n, 3);
    }
}

// openpyxl stores formulas without results. LibreOffice calculates them during the conversion, and
// the .xls then carries the values that the table below expects.
static const char *kFormulas = R"PY(
import sys, openpyxl
wb = openpyxl.Workbook(); ws = wb.active; ws.title = "Формулы"
ws["A1"] = 1; ws["A2"] = 2; ws["A3"] = "=A1+A2"; ws["A4"] = "=A3*2"
ws["B1"] = True; ws["B2"] = False; ws["B3"] = "=1/0"; ws["B4"] = '="x"&A1'
ws["C1"] = 1234.5; ws["C1"].number_format = "0.00"
ws["C2"] = 0.5; ws["C2"].number_format = "0%"
ws["C3"] = 12; ws["C3"].number_format = "000000"
ws["C4"] = 43862; ws["C4"].number_format = "d mmm yyyy"
ws["D1"] = 1234567; ws["D1"].number_format = "#,##0"
ws["D2"] = "=A1=1"
wb.save(sys.argv[1])
)PY";

void TestXlsxLibreOffice::xlsFormulasFormatsBooleans_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    // Row and column count from 1: A3 is 1 + 2 = 3, and A4 doubles it to 6.
    QTest::newRow("formula sum") << 3 << 1 << int(Cell::Number) << QVariant(3.0) << QStringLiteral("3");
    QTest::newRow("formula of formula") << 4 << 1 << int(Cell::Number) << QVariant(6.0) << QStringLiteral("6");
    QTest::newRow("true") << 1 << 2 << int(Cell::Boolean) << QVariant(true) << QStringLiteral("ИСТИНА");
    QTest::newRow("false") << 2 << 2 << int(Cell::Boolean) << QVariant(false) << QStringLiteral("ЛОЖЬ");
    // An error cell gives its code as a string, both as value and as text.
    QTest::newRow("error result") << 3 << 2 << int(Cell::Error) << QVariant(QStringLiteral("#DIV/0!")) << QStringLiteral("#DIV/0!");
    QTest::newRow("text result") << 4 << 2 << int(Cell::Text) << QVariant(QStringLiteral("x1")) << QStringLiteral("x1");
    QTest::newRow("boolean result") << 2 << 4 << int(Cell::Boolean) << QVariant(true) << QStringLiteral("ИСТИНА");
    QTest::newRow("0.00") << 1 << 3 << int(Cell::Number) << QVariant(1234.5) << QStringLiteral("1234,50");
    QTest::newRow("percent") << 2 << 3 << int(Cell::Number) << QVariant(0.5) << QStringLiteral("50%");
    QTest::newRow("zero padded") << 3 << 3 << int(Cell::Number) << QVariant(12.0) << QStringLiteral("000012");
    // The script writes the plain number 43862, so only the number format makes this cell a date.
    QTest::newRow("custom date") << 4 << 3 << int(Cell::Date) << QVariant(QDate(2020, 2, 1)) << QStringLiteral("1 февр. 2020");
    QTest::newRow("thousands") << 1 << 4 << int(Cell::Number) << QVariant(1234567.0)
                               << QStringLiteral("1") + QChar(0x00A0) + QStringLiteral("234") + QChar(0x00A0) + QStringLiteral("567");
}

void TestXlsxLibreOffice::xlsFormulasFormatsBooleans()
{
    QFETCH(int, row);
    QFETCH(int, col);
    QFETCH(int, type);
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    // The conversion keeps the base name, so this path must match formulas.xlsx below. With
    // different names the file would never be found here.
    const QString xls = tmp.filePath(QStringLiteral("f/formulas.xls"));
    // Only the first row pays for Python and LibreOffice; the rows after it find the file and go
    // straight to reading.
    if (!QFile::exists(xls)) {
        const QString python = xlsxtest::pythonWithOpenpyxl();
        if (python.isEmpty())
            QSKIP("python3-openpyxl is not installed (scripts/setup installs it)");
        QDir().mkpath(tmp.filePath(QStringLiteral("f")));
        const QString src = tmp.filePath(QStringLiteral("formulas.xlsx"));
        QString err;
        // The script prints nothing, so success is an empty but non-null result. Testing isEmpty
        // here would report success as failure.
        QVERIFY2(!xlsxtest::runPython(python, QString::fromUtf8(kFormulas), {src}, &err).isNull(), qPrintable(err));
        QVERIFY2(!xlsxtest::convertWithLibreOffice(src, QStringLiteral("xls:MS Excel 97"), QStringLiteral("xls"),
                                                   tmp.filePath(QStringLiteral("f")), &err).isEmpty(),
                 qPrintable(err));
    }
    Workbook wb;
    wb.open(xls);
    QCOMPARE(wb.format(), Workbook::Xls);
    QCOMPARE(wb.sheetNames(), QStringList{QStringLiteral("Формулы")});
    Sheet s = wb.sheet(0);
    const Cell &c = s.cell(row, col);
    QCOMPARE(int(c.type), type);
    QCOMPARE(c.value, value);
    QCOMPARE(c.text, text);
}

QTEST_GUILESS_MAIN(TestXlsxLibreOffice)
#include "test_xlsx_libreoffice.moc"
