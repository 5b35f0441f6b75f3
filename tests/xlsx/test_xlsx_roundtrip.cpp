// Workbooks written by the template writer and the new-workbook writer, read
// back by the reader: values, shown texts, kept template content.

#include "XlsxTestUtil.h"
#include "xlsx/NewWorkbook.h"
#include "xlsx/TemplateWriter.h"
#include "xlsx/Workbook.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace kt::xlsx;

// Most tests here write a workbook into a temporary directory, through the writers or as hand-made
// sheet XML zipped by the helpers, then open it with the reader and compare types, values and
// shown texts; the last test checks only how a typed string is converted. Slots ending in _data
// fill a table, and Qt Test runs the slot of the same name once per table row. The directory tmp
// is shared by the whole run, so tests use different file names or simply overwrite their own file
// on each row.
class TestXlsxRoundtrip : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;

private slots:
    void newWorkbookValues_data();
    void newWorkbookValues();
    void templateKeepsCells();
    void readerCellKinds_data();
    void readerCellKinds();
    void date1904();
    void overlappingBlocksAndOrder();
    void streamingStopsEarly();
    void bigBlocksOverlapping();
    void sharedFormulaGroups_data();
    void sharedFormulaGroups();
    void progressAndCancel_data();
    void progressAndCancel();
    void excelEntries_data();
    void excelEntries();
};

void TestXlsxRoundtrip::newWorkbookValues_data()
{
    // What goes in and what comes back are separate columns because the QVariant type can change
    // on the way: the int 42 is read back as the double 42.0.
    QTest::addColumn<QVariant>("in");
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    // The characters & and < cannot stand raw in XML text, so this row passes only if they are
    // escaped on writing and restored on reading.
    QTest::newRow("text") << QVariant(QStringLiteral("Ёлка & <ООО>")) << int(Cell::Text) << QVariant(QStringLiteral("Ёлка & <ООО>"))
                          << QStringLiteral("Ёлка & <ООО>");
    // Twelve digits must be shown in full, not in exponent form. The next row holds a similar
    // number as a string, whose leading zero would vanish if it were stored as a number.
    QTest::newRow("inn as number") << QVariant(123456789012.0) << int(Cell::Number) << QVariant(123456789012.0)
                                   << QStringLiteral("123456789012");
    QTest::newRow("inn as text") << QVariant(QStringLiteral("012345678901")) << int(Cell::Text)
                                 << QVariant(QStringLiteral("012345678901")) << QStringLiteral("012345678901");
    // The shown text uses a decimal comma, while the value stays a plain double.
    QTest::newRow("fraction") << QVariant(0.1234568) << int(Cell::Number) << QVariant(0.1234568) << QStringLiteral("0,1234568");
    QTest::newRow("negative") << QVariant(-2.5) << int(Cell::Number) << QVariant(-2.5) << QStringLiteral("-2,5");
    QTest::newRow("int") << QVariant(42) << int(Cell::Number) << QVariant(42.0) << QStringLiteral("42");
    // A date without a time must return as a QDate; the row below, with a time of day, must return
    // as a QDateTime.
    QTest::newRow("date") << QVariant(QDate(2020, 2, 1)) << int(Cell::Date) << QVariant(QDate(2020, 2, 1))
                          << QStringLiteral("01.02.2020");
    QTest::newRow("datetime") << QVariant(QDateTime(QDate(2021, 12, 31), QTime(13, 5, 7))) << int(Cell::Date)
                              << QVariant(QDateTime(QDate(2021, 12, 31), QTime(13, 5, 7))) << QStringLiteral("31.12.2021 13:05:07");
    QTest::newRow("true") << QVariant(true) << int(Cell::Boolean) << QVariant(true) << QStringLiteral("ИСТИНА");
    // An XML parser turns a raw carriage return into a line feed, so both the CR LF pair and the
    // lone CR survive only if the carriage returns are written in escaped form.
    QTest::newRow("cr lf kept") << QVariant(QStringLiteral("a\r\nb\rc")) << int(Cell::Text) << QVariant(QStringLiteral("a\r\nb\rc"))
                                << QStringLiteral("a\r\nb\rc");
    // U+0001 is not allowed in XML 1.0 and needs an escape. The literal text _x0041_ looks like
    // such an escape itself and must come back unchanged, not as the letter A. In the C++ literal
    // the underscore ends the \x01 sequence.
    QTest::newRow("control char") << QVariant(QStringLiteral("a\x01_x0041_b")) << int(Cell::Text)
                                  << QVariant(QStringLiteral("a\x01_x0041_b")) << QStringLiteral("a\x01_x0041_b");
    QTest::newRow("spaces kept") << QVariant(QStringLiteral("  x  ")) << int(Cell::Text) << QVariant(QStringLiteral("  x  "))
                                 << QStringLiteral("  x  ");
    QTest::newRow("empty") << QVariant() << int(Cell::Empty) << QVariant() << QString();
}

void TestXlsxRoundtrip::newWorkbookValues()
{
    QFETCH(QVariant, in);
    QFETCH(int, type);
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    const QString path = tmp.filePath(QStringLiteral("values.xlsx"));
    NewWorkbook w({QStringLiteral("Лист1")});
    w.writeHeading(0, {{1, 1, 1, 2, QStringLiteral("Заголовок")}});
    // The block starts at row 2, column 2, so the tested value lands in B2 and "after" in C2. The
    // neighbour shows that an empty value still takes up its column.
    w.writeBlock(0, 2, 2, {{in, QStringLiteral("after")}});
    w.save(path);

    Workbook r;
    r.open(path);
    QCOMPARE(r.sheetNames(), QStringList{QStringLiteral("Лист1")});
    Sheet s = r.sheet(0);
    QCOMPARE(s.text(1, 1), QStringLiteral("Заголовок"));
    const Cell &c = s.cell(2, 2);
    QCOMPARE(int(c.type), type);
    QCOMPARE(c.value, value);
    QCOMPARE(c.text, text);
    QCOMPARE(s.text(2, 3), QStringLiteral("after"));
}

void TestXlsxRoundtrip::templateKeepsCells()
{
    // The template comes from the new-workbook writer: a heading in row 1, four texts in A2:D2 and
    // a second sheet that the later write does not touch.
    const QString tpl = tmp.filePath(QStringLiteral("tpl.xlsx"));
    {
        NewWorkbook w({QStringLiteral("Один"), QStringLiteral("Два")});
        w.writeHeading(0, {{1, 1, 1, 3, QStringLiteral("Шапка")}});
        w.writeBlock(0, 2, 1, {{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("keep")}});
        w.writeBlock(1, 1, 1, {{QStringLiteral("other sheet")}});
        w.setColumnWidth(0, 1, 30);
        w.save(tpl);
    }
    const QString out = tmp.filePath(QStringLiteral("out.xlsx"));
    TemplateWriter t;
    t.open(tpl);
    QCOMPARE(t.sheetNames(), (QStringList{QStringLiteral("Один"), QStringLiteral("Два")}));
    // The block covers A2:C3. An empty QVariant inside it clears the cell, so the old "a" in A2
    // must read back as empty, while D2 lies outside the block and keeps its text.
    t.writeBlock(0, 2, 1, {{QVariant(), 5, QStringLiteral("x")}, {1.5, QVariant(), QStringLiteral("y")}});
    t.save(out);

    Workbook r;
    r.open(out);
    Sheet s = r.sheet(0);
    QCOMPARE(s.text(1, 1), QStringLiteral("Шапка"));
    QCOMPARE(int(s.cell(2, 1).type), int(Cell::Empty));
    QCOMPARE(s.value(2, 2), QVariant(5.0));
    QCOMPARE(s.text(2, 3), QStringLiteral("x"));
    QCOMPARE(s.text(2, 4), QStringLiteral("keep"));
    QCOMPARE(s.text(3, 1), QStringLiteral("1,5"));
    QCOMPARE(s.text(3, 3), QStringLiteral("y"));
    QCOMPARE(r.sheet(1).text(1, 1), QStringLiteral("other sheet"));
    // Row 3 comes from the new block and column 4 from the kept D2, so the used range has to cover
    // both old and new cells.
    QCOMPARE(s.usedRange.lastRow, 3);
    QCOMPARE(s.usedRange.lastColumn, 4);
}

void TestXlsxRoundtrip::readerCellKinds_data()
{
    // Each row gives raw XML placed right after A1 in row 1, with the tested cell in B1. The s
    // attribute picks a format and a t="s" value picks a shared string, both from the tables built
    // in the test itself.
    QTest::addColumn<QByteArray>("cells");
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("shared string") << QByteArray("<c r=\"B1\" t=\"s\"><v>0</v></c>") << int(Cell::Text) << QVariant(QStringLiteral("plain"))
                                   << QStringLiteral("plain");
    // The text runs are joined into one string. The phonetic text in the rPh element also sits in
    // a t element but must not be added to it.
    QTest::newRow("rich shared string without phonetic runs")
        << QByteArray("<c r=\"B1\" t=\"s\"><v>1</v></c>") << int(Cell::Text) << QVariant(QStringLiteral("жирный и обычный"))
        << QStringLiteral("жирный и обычный");
    // The stored text is a_x000D_, a line feed, then b_x005F_x. The first escape gives a carriage
    // return, and _x005F_ gives an underscore, which leaves "b_x" with nothing more to decode.
    QTest::newRow("escaped carriage return") << QByteArray("<c r=\"B1\" t=\"s\"><v>2</v></c>") << int(Cell::Text)
                                             << QVariant(QStringLiteral("a\r\nb_x")) << QStringLiteral("a\r\nb_x");
    QTest::newRow("inline rich string")
        << QByteArray("<c r=\"B1\" t=\"inlineStr\"><is><r><t>один </t></r><r><rPr><b/></rPr><t>два</t></r></is></c>") << int(Cell::Text)
        << QVariant(QStringLiteral("один два")) << QStringLiteral("один два");
    QTest::newRow("formula string") << QByteArray("<c r=\"B1\" t=\"str\"><f>A1&amp;\"x\"</f><v>5x</v></c>") << int(Cell::Text)
                                    << QVariant(QStringLiteral("5x")) << QStringLiteral("5x");
    QTest::newRow("shared formula master") << QByteArray("<c r=\"B1\"><f t=\"shared\" ref=\"B1:B3\" si=\"0\">A1*2</f><v>10</v></c>")
                                           << int(Cell::Number) << QVariant(10.0) << QStringLiteral("10");
    // A dependent cell of a shared formula has an empty f element, so the number must come from
    // its stored value alone.
    QTest::newRow("shared formula dependent") << QByteArray("<c r=\"B1\"><f t=\"shared\" si=\"0\"/><v>12.5</v></c>") << int(Cell::Number)
                                              << QVariant(12.5) << QStringLiteral("12,5");
    // With no stored result the cell has type Formula, an invalid value and the formula after an
    // equals sign as its text. An empty v element, in the next row, counts as no result too.
    QTest::newRow("formula without cached value") << QByteArray("<c r=\"B1\"><f>A1*2</f></c>") << int(Cell::Formula) << QVariant()
                                                  << QStringLiteral("=A1*2");
    QTest::newRow("formula with an empty cached value") << QByteArray("<c r=\"B1\"><f>A1*2</f><v></v></c>") << int(Cell::Formula)
                                                        << QVariant() << QStringLiteral("=A1*2");
    // The dependent cell holds no formula text of its own, so only the equals sign is shown.
    QTest::newRow("shared formula dependent without value") << QByteArray("<c r=\"B1\"><f t=\"shared\" si=\"0\"/></c>")
                                                            << int(Cell::Formula) << QVariant() << QStringLiteral("=");
    // Zero is a real result and must not be taken for a missing one.
    QTest::newRow("formula with a stored zero") << QByteArray("<c r=\"B1\"><f>A1-5</f><v>0</v></c>") << int(Cell::Number)
                                                << QVariant(0.0) << QStringLiteral("0");
    // Here t="str" says that the result is text, so an empty v is an empty string and not a
    // missing result, unlike in the numeric formula above.
    QTest::newRow("string formula with an empty result") << QByteArray("<c r=\"B1\" t=\"str\"><f>\"\"</f><v></v></c>") << int(Cell::Text)
                                                         << QVariant(QString()) << QString();
    QTest::newRow("boolean false") << QByteArray("<c r=\"B1\" t=\"b\"><v>0</v></c>") << int(Cell::Boolean) << QVariant(false)
                                   << QStringLiteral("ЛОЖЬ");
    QTest::newRow("error") << QByteArray("<c r=\"B1\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c>") << int(Cell::Error)
                           << QVariant(QStringLiteral("#DIV/0!")) << QStringLiteral("#DIV/0!");
    QTest::newRow("iso date cell") << QByteArray("<c r=\"B1\" s=\"1\" t=\"d\"><v>2020-02-01T00:00:00</v></c>") << int(Cell::Date)
                                   << QVariant(QDate(2020, 2, 1)) << QStringLiteral("01.02.2020");
    // Serial 43862 is 1 February 2020 in the 1900 date system. Without a fraction the value is a
    // QDate; the next row adds 0.5, half a day, and so gives a QDateTime at 12:00.
    QTest::newRow("builtin date 14") << QByteArray("<c r=\"B1\" s=\"1\"><v>43862</v></c>") << int(Cell::Date)
                                     << QVariant(QDate(2020, 2, 1)) << QStringLiteral("01.02.2020");
    QTest::newRow("custom date format") << QByteArray("<c r=\"B1\" s=\"2\"><v>43862.5</v></c>") << int(Cell::Date)
                                        << QVariant(QDateTime(QDate(2020, 2, 1), QTime(12, 0))) << QStringLiteral("2020-02-01 12:00");
    // A serial below 1 under a time format has no day part: 0.75 of 24 hours is 18:00, returned as
    // a QTime.
    QTest::newRow("time only") << QByteArray("<c r=\"B1\" s=\"3\"><v>0.75</v></c>") << int(Cell::Date) << QVariant(QTime(18, 0))
                               << QStringLiteral("18:00");
    // The format rounds only the shown text, to 3,14; the value keeps all its digits.
    QTest::newRow("number two decimals") << QByteArray("<c r=\"B1\" s=\"4\"><v>3.14159</v></c>") << int(Cell::Number)
                                         << QVariant(3.14159) << QStringLiteral("3,14");
    QTest::newRow("text under text format") << QByteArray("<c r=\"B1\" s=\"5\" t=\"s\"><v>0</v></c>") << int(Cell::Text)
                                            << QVariant(QStringLiteral("plain")) << QStringLiteral("plain");
    // A cell without an r attribute takes the column after the previous cell. A1 comes first in
    // the row, so these two become B1 and C1.
    QTest::newRow("cells without references")
        << QByteArray("<c t=\"inlineStr\"><is><t>second</t></is></c><c><v>3</v></c>") << int(Cell::Text)
        << QVariant(QStringLiteral("second")) << QStringLiteral("second");
    QTest::newRow("exponent in stored number") << QByteArray("<c r=\"B1\"><v>1.23456789012E+11</v></c>") << int(Cell::Number)
                                               << QVariant(123456789012.0) << QStringLiteral("123456789012");
    QTest::newRow("styled empty cell") << QByteArray("<c r=\"B1\" s=\"4\"/>") << int(Cell::Empty) << QVariant() << QString();
}

void TestXlsxRoundtrip::readerCellKinds()
{
    QFETCH(QByteArray, cells);
    QFETCH(int, type);
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    // Shared strings are numbered from zero in this order: the plain text, the rich text with a
    // phonetic run, and the text with escapes. Changing the order breaks the v numbers in the data
    // rows.
    const QByteArray sst = "<si><t>plain</t></si>"
                           "<si><r><rPr><b/></rPr><t>жирный</t></r><r><t xml:space=\"preserve\"> и обычный</t></r>"
                           "<rPh sb=\"0\" eb=\"1\"><t>ФОНЕТИКА</t></rPh></si>"
                           "<si><t>a_x000D_\nb_x005F_x</t></si>";
    // The s attribute is the position in cellXfs: 0 general, 1 the built-in date 14, 2 the custom
    // date and time, 3 the custom time, 4 two decimals, 5 text. New formats belong at the end, or
    // the numbers in the data rows shift.
    const QByteArray styles = "<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd\\ hh:mm\"/>"
                              "<numFmt numFmtId=\"165\" formatCode=\"hh:mm\"/></numFmts>"
                              "<cellXfs count=\"6\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/>"
                              "<xf numFmtId=\"2\"/><xf numFmtId=\"49\"/></cellXfs>";
    const QString path = tmp.filePath(QStringLiteral("kinds_%1.xlsx").arg(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_')));
    QVERIFY(xlsxtest::writeZip(path, xlsxtest::minimalPackage("<row r=\"1\"><c r=\"A1\"><v>5</v></c>" + cells + "</row>", sst, styles)));
    Workbook wb;
    wb.open(path);
    Sheet s = wb.sheet(0);
    const Cell &c = s.cell(1, 2);
    QCOMPARE(int(c.type), type);
    QCOMPARE(c.value, value);
    QCOMPARE(c.text, text);
    QCOMPARE(s.text(1, 1), QStringLiteral("5"));
}

void TestXlsxRoundtrip::date1904()
{
    auto e = xlsxtest::minimalPackage("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>0</v></c></row>", {},
                                      "<cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs>");
    // The third entry of the package has to be the workbook part. If the helper's order changed,
    // the replace would find nothing and the date would be read in the 1900 system. With the flag
    // set, serial 0 is 1 January 1904.
    e[2].second.replace("<sheets>", "<workbookPr date1904=\"1\"/><sheets>");
    const QString path = tmp.filePath(QStringLiteral("d1904.xlsx"));
    QVERIFY(xlsxtest::writeZip(path, e));
    Workbook wb;
    wb.open(path);
    QCOMPARE(wb.sheet(0).value(1, 1), QVariant(QDate(1904, 1, 1)));
}

void TestXlsxRoundtrip::overlappingBlocksAndOrder()
{
    // Blocks written out of order and over each other: the later one wins
    NewWorkbook w;
    w.writeBlock(0, 10, 1, {{QStringLiteral("r10")}});
    w.writeBlock(0, 1, 1, {{1, 2, 3}, {4, 5, 6}});
    // "over" replaces the 5 in B2, and the empty value after it wipes the 6 in C2. An empty value
    // in a later block therefore wins over an earlier filled cell.
    w.writeBlock(0, 2, 2, {{QStringLiteral("over"), QVariant()}});
    // The three rows go to C5, C6 and C7. The empty one in the middle still counts in rowCount and
    // moves the next row down.
    BlockWriter b = w.block(0, 5, 3);
    b.addRow({QStringLiteral("a")});
    b.addRow({});
    b.addRow({QStringLiteral("c")});
    QCOMPARE(b.rowCount(), 3);
    const QString path = tmp.filePath(QStringLiteral("overlap.xlsx"));
    w.save(path);
    Workbook r;
    r.open(path);
    Sheet s = r.sheet(0);
    QCOMPARE(s.text(1, 3), QStringLiteral("3"));
    QCOMPARE(s.text(2, 1), QStringLiteral("4"));
    QCOMPARE(s.text(2, 2), QStringLiteral("over"));
    QCOMPARE(int(s.cell(2, 3).type), int(Cell::Empty));
    QCOMPARE(s.text(5, 3), QStringLiteral("a"));
    QCOMPARE(s.text(7, 3), QStringLiteral("c"));
    QCOMPARE(s.text(10, 1), QStringLiteral("r10"));
    QList<int> order;
    for (const Row &row : s.rows())
        order << row.index;
    // Rows come out in ascending order although row 10 was written first. Row 6 got no cells and
    // is not listed.
    QCOMPARE(order, (QList<int>{1, 2, 5, 7, 10}));
}

void TestXlsxRoundtrip::streamingStopsEarly()
{
    NewWorkbook w;
    BlockWriter b = w.block(0, 1, 1);
    for (int i = 0; i < 5000; ++i)
        b.addRow({i, QStringLiteral("строка %1").arg(i)});
    const QString path = tmp.filePath(QStringLiteral("stream.xlsx"));
    w.save(path);
    Workbook r;
    r.open(path);
    int seen = 0;
    r.forEachRow(0, [&](const Row &row) {
        ++seen;
        // Returning false ends the reading after the current row. Row 100 is the first to fail the
        // test and has been counted by then, so seen is exactly 100.
        return row.index < 100;
    });
    QCOMPARE(seen, 100);
    // The early stop must not shorten later reads: the range and a row far below the stop are
    // still found. Row 4321 holds the text for i = 4320, as i starts at zero.
    QCOMPARE(r.usedRange(0).lastRow, 5000);
    QCOMPARE(r.sheet(0).text(4321, 2), QStringLiteral("строка 4320"));
}

void TestXlsxRoundtrip::sharedFormulaGroups_data()
{
    // Row 0 is a marker: the new block then goes beside the group, into C1, and all four formulas
    // must stay.
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("formulasLeft");
    // The first cell holds the only formula text of the group. Once it is replaced, the other
    // three lose their formulas as well and keep just their stored results.
    QTest::newRow("first cell of the group replaced") << 1 << 0;
    QTest::newRow("a later cell replaced") << 3 << 3;
    QTest::newRow("another column") << 0 << 4;
}

void TestXlsxRoundtrip::sharedFormulaGroups()
{
    // B1:B4 = A*2 as one shared formula group; a block over its first cell
    // must not leave the other cells pointing at a formula that is gone
    QFETCH(int, row);
    QFETCH(int, formulasLeft);
    QByteArray rows;
    // Column A holds the row number and column B twice that as the stored result. Only row 1
    // carries the formula and the range of the group; the rest refer to it by si.
    for (int r = 1; r <= 4; ++r) {
        QByteArray n = QByteArray::number(r);
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n + "\">"
                + (r == 1 ? QByteArray("<f t=\"shared\" ref=\"B1:B4\" si=\"0\">A1*2</f>") : QByteArray("<f t=\"shared\" si=\"0\"/>"))
                + "<v>" + QByteArray::number(2 * r) + "</v></c></row>";
    }
    const QString tpl = tmp.filePath(QStringLiteral("shared_%1.xlsx").arg(row));
    QVERIFY(xlsxtest::writeZip(tpl, xlsxtest::minimalPackage(rows)));
    TemplateWriter w;
    w.open(tpl);
    if (row > 0)
        w.writeBlock(0, row, 2, {{QStringLiteral("новое")}});
    else
        w.writeBlock(0, 1, 3, {{QStringLiteral("рядом")}});
    const QString out = tmp.filePath(QStringLiteral("shared_out_%1.xlsx").arg(row));
    w.save(out);
    const QByteArray xml = xlsxtest::readZipEntry(out, QStringLiteral("xl/worksheets/sheet1.xml"));
    // The space in the search string limits the count to f elements with attributes, as the shared
    // ones here have. A bare f element would not be counted.
    QCOMPARE(int(xml.count("<f ")), formulasLeft);
    Workbook r;
    r.open(out);
    Sheet s = r.sheet(0);
    // Apart from the replaced cell, column B must still show its stored results, such as 8 in row
    // 4, whether or not its formulas were kept.
    for (int i = 1; i <= 4; ++i)
        QCOMPARE(s.text(i, 2), i == row ? QStringLiteral("новое") : QString::number(2 * i));
}

void TestXlsxRoundtrip::progressAndCancel_data()
{
    // The handler asks for a stop once progress reaches this share of the work. Progress ends at
    // 1.0, so 2.0 is never reached and that save runs through.
    QTest::addColumn<double>("stopAt");
    QTest::newRow("runs to the end") << 2.0;
    QTest::newRow("stopped while the sheet is merged") << 0.2;
    QTest::newRow("stopped while the file is compressed") << 0.75;
}

void TestXlsxRoundtrip::progressAndCancel()
{
    QFETCH(double, stopAt);
    // A directory of its own, not the shared tmp, because the test lists its files and must see
    // only what this save creates.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.xlsx"));
    TemplateWriter w;
    w.openBlank({QStringLiteral("Лист1")});
    BlockWriter b = w.block(0, 1, 1);
    for (int i = 0; i < 30000; ++i)
        b.addRow({i, QStringLiteral("строка номер %1 с текстом").arg(i), i * 0.5});
    QList<double> seen;
    QStringList leftIfKilled; // what a kill during the save would leave
    // The handler runs during the save, so its directory listing shows the files as they are at
    // that moment. Names starting with .kt-book- are passed over and any other name is noted once.
    // Returning false asks the writer to stop.
    w.setProgressHandler([&](double done) {
        seen << done;
        for (const QString &f : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
            if (!f.startsWith(QLatin1String(".kt-book-")) && !leftIfKilled.contains(f))
                leftIfKilled << f;
        return done < stopAt;
    });
    if (stopAt > 1) {
        w.save(path);
        QVERIFY(!w.cancelled());
        // Only the archive being written has a name while the workbook is
        // saved: the merged sheets are unnamed temporary files.
        QCOMPARE(leftIfKilled, QStringList());
        // Progress must be reported more than a few times, never go back and finish at exactly
        // 1.0.
        QVERIFY(seen.size() > 5);
        QCOMPARE(seen.last(), 1.0);
        for (int i = 1; i < seen.size(); ++i)
            QVERIFY(seen[i] >= seen[i - 1]);
        Workbook r;
        r.open(path);
        QCOMPARE(r.declaredRange(0).lastRow, 30000);
        QCOMPARE(r.declaredRange(0).lastColumn, 3);
        QCOMPARE(r.usedRange(0).lastRow, 30000);
        return;
    }
    // A stopped save ends with an Error. If save returned normally, QFAIL would record the failure
    // and leave the test.
    try {
        w.save(path);
        QFAIL("not stopped");
    } catch (const Error &e) {
        QVERIFY(w.cancelled());
        QVERIFY2(e.message().contains(QStringLiteral("прервана")), qPrintable(e.message()));
    }
    QVERIFY(seen.last() >= stopAt);
    // After a stop the folder must be empty, with neither the target file nor a temporary one
    // left, hidden files included.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    // a later save without stopping works
    w.setProgressHandler({});
    // The rows were added before the stopped save and are not added again, so this passes only if
    // the writer still holds them. Row 30000 carries the text for i = 29999.
    w.save(path);
    Workbook r;
    r.open(path);
    QCOMPARE(r.sheet(0).text(30000, 2), QStringLiteral("строка номер 29999 с текстом"));
}

void TestXlsxRoundtrip::bigBlocksOverlapping()
{
    // Two blocks of several megabytes each (kept in temporary files), the
    // second over the lower half of the first; saved twice
    NewWorkbook w;
    // The letter takes two bytes in UTF-8, so the padding adds 80 bytes to each text, over 3 MB
    // per block of 40000 rows.
    const QString pad(40, u'ю');
    BlockWriter a = w.block(0, 1, 1);
    for (int i = 0; i < 40000; ++i)
        a.addRow({i, QStringLiteral("a%1").arg(i) + pad});
    // The first block fills A1:B40000 and this one B20001:C60000, so they overlap in column B on
    // rows 20001 to 40000, where the later block must win.
    BlockWriter b = w.block(0, 20001, 2);
    for (int i = 0; i < 40000; ++i)
        b.addRow({QStringLiteral("b%1").arg(i) + pad, i * 2});
    // The second pass saves the same writer again and expects the same content, so a save must not
    // use up the stored blocks.
    for (int pass = 0; pass < 2; ++pass) {
        const QString path = tmp.filePath(QStringLiteral("big%1.xlsx").arg(pass));
        w.save(path);
        Workbook r;
        r.open(path);
        int rows = 0;
        bool ok = true;
        r.forEachRow(0, [&](const Row &row) {
            ++rows;
            // The zero-based i matches the loop counter of the first block. Column A has numbers
            // up to row 40000 and must be empty below, where only the second block has rows.
            const int i = row.index - 1;
            if (i < 40000)
                ok = ok && row.at(1).value == QVariant(double(i));
            else
                ok = ok && row.at(1).isEmpty();
            // Above the overlap the text is from the first block and the row ends at column 2.
            // From row 20001 on the second block counts from zero again, so that row holds "b0"
            // with padding in B and 0 in C.
            if (i < 20000)
                ok = ok && row.at(2).text == QStringLiteral("a%1").arg(i) + pad && row.lastColumn() == 2;
            else
                ok = ok && row.at(2).text == QStringLiteral("b%1").arg(i - 20000) + pad
                     && row.at(3).value == QVariant(double(2 * (i - 20000)));
            // Reading stops at the first wrong row. That is why ok is checked before the row
            // count, which would also be too low then.
            return ok;
        });
        QVERIFY(ok);
        // Two blocks of 40000 rows sharing 20000 give 60000 different rows.
        QCOMPARE(rows, 60000);
    }
}

void TestXlsxRoundtrip::excelEntries_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QVariant>("stored");
    // The leading apostrophe is dropped and the rest stays text, which keeps the zero in front.
    // Without it, the digits in the next row become a number.
    QTest::newRow("apostrophe keeps text") << QStringLiteral("'012345678901") << QVariant(QStringLiteral("012345678901"));
    QTest::newRow("number") << QStringLiteral("123456789012") << QVariant(123456789012.0);
    // Both the comma and the point are accepted as decimal separators.
    QTest::newRow("decimal comma") << QStringLiteral("0,1234568") << QVariant(0.1234568);
    QTest::newRow("decimal point") << QStringLiteral("-2.5") << QVariant(-2.5);
    QTest::newRow("date") << QStringLiteral("01.02.2020") << QVariant(QDate(2020, 2, 1));
    // The entry has the shape of a date but names a day that does not exist, so it stays as typed
    // text and is not moved to a day in March.
    QTest::newRow("not a date") << QStringLiteral("31.02.2020") << QVariant(QStringLiteral("31.02.2020"));
    QTest::newRow("text") << QStringLiteral("Да(3)") << QVariant(QStringLiteral("Да(3)"));
    // An empty entry gives an invalid QVariant, the value that the writers in the tests above take
    // as an empty cell, and not an empty string.
    QTest::newRow("empty") << QString() << QVariant();
}

void TestXlsxRoundtrip::excelEntries()
{
    QFETCH(QString, typed);
    QFETCH(QVariant, stored);
    QCOMPARE(excelEntry(typed), stored);
}

// The tests need no window system, so the main function is the one without a GUI. The moc output
// is included below because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestXlsxRoundtrip)
#include "test_xlsx_roundtrip.moc"
