// Excel 97-2003 workbooks: a small fixture (written by LibreOffice) read
// through FreeXL and the BIFF8 records, and the same file damaged in many
// places giving an error or values, never a crash.

#include "xlsx/Workbook.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace kt::xlsx;

// Checks how Workbook reads the .xls format with two data-driven tests over one fixture.
// initTestCase runs first and fills the shared path and bytes; a failure there keeps the tests
// from running. cells opens the fixture itself and compares one cell for each data row, while
// damaged alters a fresh copy of the bytes at each step, writes it to a temporary file and opens
// that. There, values and an Error are both accepted answers.
class TestXlsxXls : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    QString fixture;
    QByteArray bytes;

private slots:
    void initTestCase()
    {
        // Without the environment variable the path would start at /tests, so a wrong setup shows
        // as a failed open whose message prints the path.
        fixture = qEnvironmentVariable("KARTOTEKA_SOURCE_DIR") + QStringLiteral("/tests/xlsx/fixtures/small.xls");
        QFile f(fixture);
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(fixture));
        bytes = f.readAll();
    }
    void cells_data();
    void cells();
    void damaged_data();
    void damaged();
};

void TestXlsxXls::cells_data()
{
    QTest::addColumn<int>("sheet");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    // Sheets count from 0, rows and columns from 1: row 4 and column 4 are the last used ones of
    // sheet 0, as cells() checks.
    QTest::newRow("formula result") << 0 << 3 << 1 << int(Cell::Number) << QVariant(3.0) << QStringLiteral("3");
    QTest::newRow("boolean") << 0 << 1 << 2 << int(Cell::Boolean) << QVariant(true) << QStringLiteral("ИСТИНА");
    QTest::newRow("error") << 0 << 3 << 2 << int(Cell::Error) << QVariant(QStringLiteral("#DIV/0!")) << QStringLiteral("#DIV/0!");
    QTest::newRow("text formula") << 0 << 4 << 2 << int(Cell::Text) << QVariant(QStringLiteral("x1")) << QStringLiteral("x1");
    QTest::newRow("two decimals") << 0 << 1 << 3 << int(Cell::Number) << QVariant(1234.5) << QStringLiteral("1234,50");
    QTest::newRow("percent") << 0 << 2 << 3 << int(Cell::Number) << QVariant(0.5) << QStringLiteral("50%");
    // The format shapes only the text: the value stays the double 12.0 while 000012 is shown.
    QTest::newRow("zero padded") << 0 << 3 << 3 << int(Cell::Number) << QVariant(12.0) << QStringLiteral("000012");
    QTest::newRow("date") << 0 << 4 << 3 << int(Cell::Date) << QVariant(QDate(2020, 2, 1)) << QStringLiteral("01.02.2020");
    QTest::newRow("cyrillic text") << 0 << 1 << 4 << int(Cell::Text) << QVariant(QStringLiteral("ООО «Ромашка»"))
                                   << QStringLiteral("ООО «Ромашка»");
    QTest::newRow("inn as text") << 0 << 2 << 4 << int(Cell::Text) << QVariant(QStringLiteral("123456789012"))
                                 << QStringLiteral("123456789012");
    QTest::newRow("inn as number") << 0 << 3 << 4 << int(Cell::Number) << QVariant(123456789012.0) << QStringLiteral("123456789012");
    QTest::newRow("second sheet") << 1 << 2 << 2 << int(Cell::Number) << QVariant(2.5) << QStringLiteral("2,5");
    QTest::newRow("empty") << 1 << 2 << 1 << int(Cell::Empty) << QVariant() << QString();
}

void TestXlsxXls::cells()
{
    QFETCH(int, sheet);
    QFETCH(int, row);
    QFETCH(int, col);
    QFETCH(int, type);
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    Workbook wb;
    wb.open(fixture);
    QCOMPARE(wb.format(), Workbook::Xls);
    QCOMPARE(wb.sheetNames(), (QStringList{QStringLiteral("Формулы"), QStringLiteral("Второй")}));
    Sheet s = wb.sheet(sheet);
    const Cell &c = s.cell(row, col);
    QCOMPARE(int(c.type), type);
    QCOMPARE(c.value, value);
    QCOMPARE(c.text, text);
    // The range is that of sheet 0 even for the data rows that read a cell of sheet 1.
    QCOMPARE(wb.usedRange(0).lastRow, 4);
    QCOMPARE(wb.usedRange(0).lastColumn, 4);
}

void TestXlsxXls::damaged_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("bytes overwritten") << 0;
    QTest::newRow("huge lengths written in") << 1;
    QTest::newRow("truncated") << 2;
    // The header's FAT sector count far beyond the file, its DIFAT chain
    // going round (once a hang eating gigabytes).
    QTest::newRow("FAT counts beyond the file") << 3;
}

void TestXlsxXls::damaged()
{
    QFETCH(int, kind);
    const QString path = tmp.filePath(QStringLiteral("damaged.xls"));
    int errors = 0, read = 0;
    // A step as long as the file makes kind 3 run once: off is 8, and 8 + size ends the loop.
    const int step = kind == 2 ? 97 : kind == 3 ? int(bytes.size()) : 13;
    // Starting at 8 leaves the eight signature bytes whole, so an overwritten copy still begins
    // like a compound file and the later checks are reached.
    for (int off = 8; off < bytes.size(); off += step) {
        QByteArray b = bytes;
        if (kind == 3) {
            // The input the fuzzer found (kept with its regressions).
            QFile found(qEnvironmentVariable("KARTOTEKA_SOURCE_DIR") + QStringLiteral("/fuzz/regressions/fuzz_xls/fat-count-beyond-the-file"));
            QVERIFY(found.open(QIODevice::ReadOnly));
            b = found.readAll();
        } else if (kind == 0)
            b[off] = char(0xA5);
        else if (kind == 1)
            b.replace(off, std::min<qsizetype>(4, b.size() - off), QByteArray("\xFF\xFF\xFF\x7F", 4).left(b.size() - off));
        else
            b.truncate(off);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(b);
        // Closed before the workbook opens it, so that the buffered bytes are in the file.
        f.close();
        try {
            Workbook wb;
            wb.open(path);
            // Each sheet is asked for as well, since damage may come to light only when a sheet is
            // read.
            for (int i = 0; i < wb.sheetCount(); ++i)
                wb.sheet(i);
            ++read;
        } catch (const Error &e) {
            // Only Error is caught; an exception of another type escapes and fails the test.
            QVERIFY(e.message().startsWith(path));
            ++errors;
        }
    }
    // An overwritten byte may hit something that does not matter, so kinds 0 and 1 need just one
    // refusal among all their copies.
    QVERIFY(errors > 0);
    if (kind >= 2)
        QCOMPARE(read, 0); // a cut file, or one whose counts do not fit it, is always refused
}

QTEST_GUILESS_MAIN(TestXlsxXls)
#include "test_xlsx_xls.moc"
