// Workbooks of an independent writer (openpyxl) read by ours, and ours read
// by it: the template writer keeps what the template holds.

#include "XlsxTestUtil.h"
#include "xlsx/NewWorkbook.h"
#include "xlsx/TemplateWriter.h"
#include "xlsx/Workbook.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace kt::xlsx;

// Exchanges workbooks with openpyxl in both directions, so that the reader and the writers are not
// checked only against each other. Embedded Python scripts make an input workbook and a template,
// and a third prints a finished workbook as JSON, which dump turns into an object for the tests to
// query. The template test writes into the template, checks the result through that JSON, then
// reads it again with the project's own reader. The Python found in initTestCase is shared by all
// tests, and each test makes the files it needs in the common temporary directory.
static const char *kMakeInput = R"PY(
import sys, datetime, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Субъект"
wb.create_sheet("Объект")["A1"] = "x"
wb.create_sheet("Надзор")
ws["A1"] = "ИНН"
ws["A2"] = 123456789012
ws["B2"] = "ООО «Ромашка»"
ws["C2"] = 1234.5; ws["C2"].number_format = "0.00"
ws["D2"] = datetime.date(2020, 2, 1); ws["D2"].number_format = "dd.mm.yyyy"
ws["E2"] = datetime.datetime(2021, 12, 31, 13, 5, 7); ws["E2"].number_format = "dd.mm.yyyy hh:mm:ss"
ws["F2"] = True
ws["G2"] = 0.125; ws["G2"].number_format = "0.00%"
ws["H2"] = 1234567; ws["H2"].number_format = "#,##0"
ws["I2"] = 42; ws["I2"].number_format = "@"
ws["J2"] = "0012"
ws["K2"] = "строка\nвторая"
ws["L5"] = "far"
ws["A3"] = 304770000123456
ws["B3"] = 14; ws["B3"].number_format = "000000"
wb.save(sys.argv[1])
)PY";

// The cells are placed to show what filling must keep. B3 and C3 have a format but no value, E3
// shares a row with the written block but lies outside its columns, and B10 holds a formula below
// it. The second sheet refers to the first, and the template flag gives the file a content type
// that the saved report must not keep.
static const char *kMakeTemplate = R"PY(
import sys, openpyxl
from openpyxl.styles import Font, Alignment
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Отчет"
ws["A1"] = "Заголовок отчета"
ws["A1"].font = Font(bold=True, size=14)
ws.merge_cells("A1:C1")
ws["A2"] = "Имя"; ws["B2"] = "Сумма"; ws["C2"] = "Дата"
ws.column_dimensions["A"].width = 40
ws["B3"].number_format = "0.00"
ws["C3"].number_format = "dd.mm.yyyy"
ws["E3"] = "keep"
ws["B10"] = "=SUM(B3:B9)"
ws2 = wb.create_sheet("Итог")
ws2["A1"] = "=Отчет!B10"
ws2["B1"] = "не трогать"
wb.template = True
wb.save(sys.argv[1])
)PY";

// Cells without a value are left out, so a missing key means an empty cell. Dates get the prefix
// D: to tell them from plain strings, merged ranges are sorted so that their order in the file
// doesn't matter, and formulas come out as their source text because the workbook is loaded
// without data_only. Widths and bold are taken from the first sheet only.
static const char *kDump = R"PY(
import sys, json, zipfile, datetime, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
out = {"sheets": wb.sheetnames, "cells": {}, "merged": {}, "formats": {}}
for ws in wb:
    out["merged"][ws.title] = sorted(str(r) for r in ws.merged_cells.ranges)
    for row in ws.iter_rows():
        for c in row:
            if c.value is None: continue
            v = c.value
            if isinstance(v, (datetime.datetime, datetime.date)): v = "D:" + v.isoformat()
            out["cells"][ws.title + "!" + c.coordinate] = v
            out["formats"][ws.title + "!" + c.coordinate] = c.number_format
ws = wb.worksheets[0]
out["widthA"] = ws.column_dimensions["A"].width
out["boldA1"] = bool(ws["A1"].font.b)
ct = zipfile.ZipFile(sys.argv[1]).read("[Content_Types].xml").decode()
out["workbookType"] = "spreadsheetml.sheet.main+xml" in ct and "template.main+xml" not in ct
print(json.dumps(out, ensure_ascii=False))
)PY";

class TestXlsxOpenpyxl : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    // Set once in initTestCase. The tests use it unchecked, since an empty path skips them all.
    QString python;

    // Runs the dump script and parses its output. On failure it prints the error as a warning and
    // returns an empty object, so callers check isEmpty before looking at single keys.
    QJsonObject dump(const QString &file)
    {
        QString err;
        QByteArray out = xlsxtest::runPython(python, QString::fromUtf8(kDump), {file}, &err);
        if (out.isNull())
            qWarning("%s", qPrintable(err));
        return QJsonDocument::fromJson(out).object();
    }

private slots:
    void initTestCase()
    {
        python = xlsxtest::pythonWithOpenpyxl();
        if (python.isEmpty())
            QSKIP("python3-openpyxl is not installed (scripts/setup installs it)");
    }
    void readOpenpyxlWorkbook_data();
    void readOpenpyxlWorkbook();
    void openpyxlReadsTemplateOutput();
    void openpyxlReadsNewWorkbook();
};

void TestXlsxOpenpyxl::readOpenpyxlWorkbook_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    const QString nb(QChar(0x00A0));
    QTest::newRow("shared string") << 1 << 1 << int(Cell::Text) << QVariant(QStringLiteral("ИНН")) << QStringLiteral("ИНН");
    QTest::newRow("inn 12 digits") << 2 << 1 << int(Cell::Number) << QVariant(123456789012.0) << QStringLiteral("123456789012");
    QTest::newRow("ogrnip 15 digits") << 3 << 1 << int(Cell::Number) << QVariant(304770000123456.0) << QStringLiteral("304770000123456");
    QTest::newRow("quoted name") << 2 << 2 << int(Cell::Text) << QVariant(QStringLiteral("ООО «Ромашка»")) << QStringLiteral("ООО «Ромашка»");
    QTest::newRow("0.00") << 2 << 3 << int(Cell::Number) << QVariant(1234.5) << QStringLiteral("1234,50");
    // A date cell at midnight gives a QDate; the next row has a time of day and gives a QDateTime.
    QTest::newRow("date") << 2 << 4 << int(Cell::Date) << QVariant(QDate(2020, 2, 1)) << QStringLiteral("01.02.2020");
    QTest::newRow("datetime") << 2 << 5 << int(Cell::Date) << QVariant(QDateTime(QDate(2021, 12, 31), QTime(13, 5, 7)))
                              << QStringLiteral("31.12.2021 13:05:07");
    QTest::newRow("boolean") << 2 << 6 << int(Cell::Boolean) << QVariant(true) << QStringLiteral("ИСТИНА");
    QTest::newRow("percent") << 2 << 7 << int(Cell::Number) << QVariant(0.125) << QStringLiteral("12,50%");
    QTest::newRow("thousands") << 2 << 8 << int(Cell::Number) << QVariant(1234567.0) << QStringLiteral("1") + nb + QStringLiteral("234") + nb + QStringLiteral("567");
    // The @ format changes how the number is shown, not its type: the stored value is numeric, so
    // the cell stays a number.
    QTest::newRow("number under @") << 2 << 9 << int(Cell::Number) << QVariant(42.0) << QStringLiteral("42");
    QTest::newRow("leading zeros text") << 2 << 10 << int(Cell::Text) << QVariant(QStringLiteral("0012")) << QStringLiteral("0012");
    QTest::newRow("line feed") << 2 << 11 << int(Cell::Text) << QVariant(QStringLiteral("строка\nвторая")) << QStringLiteral("строка\nвторая");
    QTest::newRow("zero padded") << 3 << 2 << int(Cell::Number) << QVariant(14.0) << QStringLiteral("000014");
    QTest::newRow("far cell") << 5 << 12 << int(Cell::Text) << QVariant(QStringLiteral("far")) << QStringLiteral("far");
    // Row 4 has no cells at all in the file. Asking for one must still give an empty cell with an
    // invalid value, not an error.
    QTest::newRow("missing cell") << 4 << 4 << int(Cell::Empty) << QVariant() << QString();
}

void TestXlsxOpenpyxl::readOpenpyxlWorkbook()
{
    QFETCH(int, row);
    QFETCH(int, col);
    QFETCH(int, type);
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    const QString file = tmp.filePath(QStringLiteral("input.xlsx"));
    // The first table row creates the workbook and the others reuse it. The script prints nothing,
    // so failure is told by a null result and not by an empty one.
    if (!QFile::exists(file)) {
        QString err;
        QVERIFY2(!xlsxtest::runPython(python, QString::fromUtf8(kMakeInput), {file}, &err).isNull(), qPrintable(err));
    }
    Workbook wb;
    wb.open(file);
    QCOMPARE(wb.format(), Workbook::Xlsx);
    QCOMPARE(wb.sheetNames(), (QStringList{QStringLiteral("Субъект"), QStringLiteral("Объект"), QStringLiteral("Надзор")}));
    Sheet s = wb.sheet(0);
    const Cell &c = s.cell(row, col);
    QCOMPARE(int(c.type), type);
    QCOMPARE(c.value, value);
    QCOMPARE(c.text, text);
    QCOMPARE(s.usedRange.firstRow, 1);
    QCOMPARE(s.usedRange.lastRow, 5);
    // The far cell L5 alone stretches the range to row 5 and column 12.
    QCOMPARE(s.usedRange.lastColumn, 12);
    QCOMPARE(wb.usedRange(1).lastRow, 1);
    // The third sheet was created without cells, so its range must be empty and not a single cell
    // at A1.
    QVERIFY(wb.usedRange(2).isEmpty());
    // the streaming reader gives the same rows
    int rows = 0;
    wb.forEachRow(0, [&](const Row &r) {
        ++rows;
        // QCOMPARE leaves the enclosing function with a plain return, which a lambda returning
        // bool can't do, so it sits in an inner void lambda. A mismatch is still recorded as a
        // failure, but the scan goes on. For the missing cell in row 4 this branch is not reached.
        if (r.index == row)
            [&] { QCOMPARE(r.at(col).text, text); }();
        return true;
    });
    // The stream delivers rows 1, 2, 3 and 5. The empty row 4 is left out, so callers must rely on
    // r.index and not count rows.
    QCOMPARE(rows, 4);
}

void TestXlsxOpenpyxl::openpyxlReadsTemplateOutput()
{
    const QString tpl = tmp.filePath(QStringLiteral("report.xltx"));
    QString err;
    QVERIFY2(!xlsxtest::runPython(python, QString::fromUtf8(kMakeTemplate), {tpl}, &err).isNull(), qPrintable(err));
    // The bytes are taken before the writer opens the template; taken later, they could not reveal
    // a change made on opening.
    const QByteArray before = [&] {
        QFile f(tpl);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();

    TemplateWriter w;
    w.open(tpl);
    QCOMPARE(w.sheetNames(), (QStringList{QStringLiteral("Отчет"), QStringLiteral("Итог")}));
    // Starts at row 3, column 1 and covers A3:C5, so E3 and B10 stay outside. The empty variants
    // fall on C4 and B5.
    w.writeBlock(0, 3, 1,
                 {{QStringLiteral("Первый"), 1.25, QDate(2020, 2, 1)},
                  {QStringLiteral("Второй"), 2, QVariant()},
                  {QStringLiteral("Третий"), QVariant(), QDateTime(QDate(2020, 3, 4), QTime(5, 6, 7))}});
    w.writeBlock(1, 3, 1, {{QStringLiteral("лист 2")}});
    // The range is first row, first column, last row, last column, giving A20:C20. Heading cells
    // use spans in the last two places instead.
    w.mergeCells(0, {20, 1, 20, 3});
    const QString out = tmp.filePath(QStringLiteral("report.xlsx"));
    w.save(out);

    QFile f(tpl);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before); // the template never changes

    QJsonObject j = dump(out);
    // dump returns an empty object on failure; stopping here keeps that from showing up as a
    // string of wrong values.
    QVERIFY(!j.isEmpty());
    QCOMPARE(j[QStringLiteral("sheets")].toArray(), (QJsonArray{QStringLiteral("Отчет"), QStringLiteral("Итог")}));
    // True only if the package declares the ordinary workbook type and no template type, so the
    // writer has to change the type it took from the .xltx.
    QVERIFY(j[QStringLiteral("workbookType")].toBool());
    QCOMPARE(j[QStringLiteral("widthA")].toDouble(), 40.0);
    QVERIFY(j[QStringLiteral("boldA1")].toBool());
    QJsonObject cells = j[QStringLiteral("cells")].toObject();
    QJsonObject formats = j[QStringLiteral("formats")].toObject();
    QCOMPARE(cells[QStringLiteral("Отчет!A1")].toString(), QStringLiteral("Заголовок отчета"));
    QCOMPARE(cells[QStringLiteral("Отчет!B2")].toString(), QStringLiteral("Сумма"));
    QCOMPARE(cells[QStringLiteral("Отчет!A3")].toString(), QStringLiteral("Первый"));
    QCOMPARE(cells[QStringLiteral("Отчет!B3")].toDouble(), 1.25);
    QCOMPARE(formats[QStringLiteral("Отчет!B3")].toString(), QStringLiteral("0.00")); // the template cell's format
    // openpyxl returns a date cell as a datetime, hence the midnight part although a plain QDate
    // was written.
    QCOMPARE(cells[QStringLiteral("Отчет!C3")].toString(), QStringLiteral("D:2020-02-01T00:00:00"));
    QCOMPARE(formats[QStringLiteral("Отчет!C3")].toString(), QStringLiteral("dd.mm.yyyy"));
    QCOMPARE(cells[QStringLiteral("Отчет!E3")].toString(), QStringLiteral("keep"));
    QCOMPARE(cells[QStringLiteral("Отчет!B4")].toDouble(), 2.0);
    // An invalid QVariant must leave the cell without a value. An empty string or a zero would
    // make the key appear.
    QVERIFY(!cells.contains(QStringLiteral("Отчет!C4")));
    QVERIFY(!cells.contains(QStringLiteral("Отчет!B5")));
    // The template has no format at C5. openpyxl gives a date only for a cell with a date format,
    // so the writer must have added one itself; otherwise a bare serial number would come back.
    QCOMPARE(cells[QStringLiteral("Отчет!C5")].toString(), QStringLiteral("D:2020-03-04T05:06:07"));
    // The formula lies below the written rows and must come through with its references unshifted:
    // writing fills rows and doesn't insert them.
    QCOMPARE(cells[QStringLiteral("Отчет!B10")].toString(), QStringLiteral("=SUM(B3:B9)"));
    QCOMPARE(cells[QStringLiteral("Итог!A1")].toString(), QStringLiteral("=Отчет!B10"));
    QCOMPARE(cells[QStringLiteral("Итог!B1")].toString(), QStringLiteral("не трогать"));
    QCOMPARE(cells[QStringLiteral("Итог!A3")].toString(), QStringLiteral("лист 2"));
    // The merge from the template stands beside the added one, so mergeCells adds to the list and
    // doesn't replace it.
    QCOMPARE(j[QStringLiteral("merged")].toObject()[QStringLiteral("Отчет")].toArray(),
             (QJsonArray{QStringLiteral("A1:C1"), QStringLiteral("A20:C20")}));

    // and ours reads it back the same way
    Workbook r;
    r.open(out);
    Sheet s = r.sheet(0);
    // The template's 0.00 format with the reader's default decimal comma.
    QCOMPARE(s.text(3, 2), QStringLiteral("1,25"));
    QCOMPARE(s.text(3, 3), QStringLiteral("01.02.2020"));
    QCOMPARE(s.text(5, 3), QStringLiteral("04.03.2020 05:06:07"));
}

void TestXlsxOpenpyxl::openpyxlReadsNewWorkbook()
{
    const QString out = tmp.filePath(QStringLiteral("quick.xlsx"));
    NewWorkbook w({QStringLiteral("Таблица")});
    // The spans decide the merges: two rows from A1 give A1:A2, two columns from B1 give B1:C1.
    // Entries spanning a single cell add no merged range, as the check below shows.
    w.writeHeading(0, {{1, 1, 2, 1, QStringLiteral("№")},
                       {1, 2, 1, 2, QStringLiteral("Адрес")},
                       {2, 2, 1, 1, QStringLiteral("Улица")},
                       {2, 3, 1, 1, QStringLiteral("Дом")}});
    w.freezeRows(0, 2);
    w.setColumnWidth(0, 2, 25);
    // The two heading rows take rows 1 and 2, so data starts at row 3 and the second record's
    // number lands in A4.
    w.writeBlock(0, 3, 1, {{1, QStringLiteral("Ленина"), QStringLiteral("5а")}, {2, QStringLiteral("Мира"), QStringLiteral("7")}});
    w.save(out);
    QJsonObject j = dump(out);
    QVERIFY(!j.isEmpty());
    QCOMPARE(j[QStringLiteral("merged")].toObject()[QStringLiteral("Таблица")].toArray(),
             (QJsonArray{QStringLiteral("A1:A2"), QStringLiteral("B1:C1")}));
    QJsonObject cells = j[QStringLiteral("cells")].toObject();
    QCOMPARE(cells[QStringLiteral("Таблица!A1")].toString(), QStringLiteral("№"));
    QCOMPARE(cells[QStringLiteral("Таблица!B1")].toString(), QStringLiteral("Адрес"));
    QCOMPARE(cells[QStringLiteral("Таблица!C2")].toString(), QStringLiteral("Дом"));
    QCOMPARE(cells[QStringLiteral("Таблица!A4")].toDouble(), 2.0);
    QCOMPARE(cells[QStringLiteral("Таблица!C3")].toString(), QStringLiteral("5а"));
    // Nothing above asks for bold, so writeHeading must apply it by itself.
    QVERIFY(j[QStringLiteral("boldA1")].toBool());
    QVERIFY(j[QStringLiteral("workbookType")].toBool());
}

QTEST_GUILESS_MAIN(TestXlsxOpenpyxl)
#include "test_xlsx_openpyxl.moc"
