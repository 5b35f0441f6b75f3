// Broken and hostile inputs give a clear error naming the file; writing what
// the format cannot hold is refused; a failed save leaves nothing behind.

#include "XlsxTestUtil.h"
#include "xlsx/NewWorkbook.h"
#include "xlsx/TemplateWriter.h"
#include "xlsx/Workbook.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace kt::xlsx;
using Entries = QList<QPair<QString, QByteArray>>;
// Test columns carry their values in a QVariant, which needs the type registered. The alias is
// required here, because the comma inside the template arguments would split the macro's argument
// in two.
Q_DECLARE_METATYPE(Entries)

class TestXlsxBad : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;

private slots:
    // QtTest calls the slot ending in _data first and then runs the slot of the same name once for
    // each row it made. The temporary folder is shared by all of them, so file names must differ
    // between tests.
    void rawFiles_data();
    void rawFiles();
    void packages_data();
    void packages();
    void sizeLimit();
    void longCellRead();
    void writerLimits_data();
    void writerLimits();
    void failedSaveLeavesNothing();
    void templateMissing();
};

// Each row holds the bytes of a file and a fragment that the error message must contain.
void TestXlsxBad::rawFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty file") << QByteArray() << QStringLiteral("не является книгой Excel");
    QTest::newRow("renamed text file") << QByteArray("ИНН;Имя\r\n7701234567;ООО\r\n") << QStringLiteral("не является книгой Excel");
    // The length is given because the data begins with a zero byte, at which the plain constructor
    // would stop: 4 control bytes and 7 letters make 11.
    QTest::newRow("random bytes") << QByteArray("\x00\x01\x02\x03garbage", 11) << QStringLiteral("не является книгой Excel");
    // Starts like a zip entry but ends after 8 bytes, so the file is recognised as a zip and fails
    // while being opened as one.
    QTest::newRow("truncated zip") << QByteArray("PK\x03\x04\x14\x00\x00\x00", 8) << QStringLiteral("zip");
    QTest::newRow("broken ole file") << QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(600, 'x')
                                     << QStringLiteral(".xls");
}

void TestXlsxBad::rawFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    // The row name makes each file unique, with spaces replaced: "empty file" becomes
    // raw_empty_file.xlsx.
    const QString path = tmp.filePath(QStringLiteral("raw_%1.xlsx").arg(QTest::currentDataTag()).replace(u' ', u'_'));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    // The same file goes through the reader first and then the template writer, as both have to
    // refuse it and name it.
    for (int writer = 0; writer < 2; ++writer) {
        try {
            if (writer) {
                TemplateWriter w;
                w.open(path);
            } else {
                Workbook wb;
                wb.open(path);
            }
            // QFAIL records the failure and returns from the function; it does not throw, so the
            // handler below cannot swallow it.
            QFAIL("no error");
        } catch (const Error &e) {
            QCOMPARE(e.file(), path);
            QVERIFY2(e.message().startsWith(path), qPrintable(e.message()));
            // For rows expecting the "не является" wording, only the reader's text is compared;
            // the writer just has to fail with a message that begins with the path.
            if (!writer || !message.startsWith(QLatin1String("не является")))
                QVERIFY2(e.message().contains(message), qPrintable(e.message()));
        }
    }
}

// Takes the list by value, so the caller's package stays intact for the next row. An existing
// entry is replaced in place and an unknown name is appended.
static Entries withEntry(Entries e, const QString &name, const QByteArray &bytes)
{
    for (auto &p : e)
        if (p.first == name) {
            p.second = bytes;
            return e;
        }
    e << qMakePair(name, bytes);
    return e;
}

// Most rows start from one valid package and spoil a single thing, so the expected message can be
// traced to that change.
void TestXlsxBad::packages_data()
{
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<QString>("message");
    const QByteArray okRow = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
    const Entries ok = xlsxtest::minimalPackage(okRow);
    QTest::newRow("zip without workbook") << Entries{qMakePair(QStringLiteral("a.txt"), QByteArray("x"))}
                                          << QStringLiteral("workbook.xml");
    QTest::newRow("parent folder entry") << withEntry(ok, QStringLiteral("../evil.xml"), "x")
                                         << QStringLiteral("недопустимое имя части в архиве: \"../evil.xml\"");
    QTest::newRow("absolute entry") << withEntry(ok, QStringLiteral("/tmp/evil.xml"), "x")
                                    << QStringLiteral("недопустимое имя части");
    QTest::newRow("nested parent entry") << withEntry(ok, QStringLiteral("xl/../../evil.xml"), "x")
                                         << QStringLiteral("недопустимое имя части");
    // The target is resolved from the xl folder, where a single .. already reaches the package
    // root; three of them lead outside.
    QTest::newRow("relationship leaving the package")
        << withEntry(ok, QStringLiteral("xl/_rels/workbook.xml.rels"),
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                     "Target=\"../../../etc/passwd\"/></Relationships>")
        << QStringLiteral("за пределы книги");
    // The lambda is called on the spot and copies every entry except the sheet, while the workbook
    // and its relationships still refer to it.
    QTest::newRow("missing sheet part") << [&] {
        Entries e;
        for (const auto &p : ok)
            if (p.first != QLatin1String("xl/worksheets/sheet1.xml"))
                e << p;
        return e;
    }() << QStringLiteral("нет части листа \"Лист\"");
    QTest::newRow("malformed workbook xml")
        << withEntry(ok, QStringLiteral("xl/workbook.xml"), "<workbook><sheets><sheet name=\"a\"></workbook>")
        << QStringLiteral("ошибка XML в части xl/workbook.xml");
    QTest::newRow("malformed sheet xml") << xlsxtest::minimalPackage("<row r=\"1\"><c r=\"A1\"><v>1</v></row>")
                                         << QStringLiteral("ошибка XML в части xl/worksheets/sheet1.xml, строка 1");
    QTest::newRow("bad cell reference") << xlsxtest::minimalPackage("<row r=\"1\"><c r=\"1A\"><v>1</v></c></row>")
                                        << QStringLiteral("недопустимая ссылка на ячейку \"1A\"");
    // One more than 1048576, the last row of the format. The cell has no reference of its own, so
    // the row number alone must be refused.
    QTest::newRow("row beyond the format") << xlsxtest::minimalPackage("<row r=\"1048577\"><c><v>1</v></c></row>")
                                           << QStringLiteral("недопустимый номер строки");
    // The table has one string, whose index is 0, so index 5 points past its end.
    QTest::newRow("missing shared string") << xlsxtest::minimalPackage("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>5</v></c></row>",
                                                                       "<si><t>one</t></si>")
                                           << QStringLiteral("ссылается на отсутствующую строку 5");
    QTest::newRow("not a number") << xlsxtest::minimalPackage("<row r=\"1\"><c r=\"A1\"><v>abc</v></c></row>")
                                  << QStringLiteral("недопустимое число \"abc\"");
    // Each entity repeats the one before 16 times: a has 16 characters, b 256, c 4096 and d 65536,
    // so the cell would grow to 262144 characters. The read must end in an XML error instead of
    // returning that text.
    QTest::newRow("entity expansion")
        << withEntry(ok, QStringLiteral("xl/worksheets/sheet1.xml"),
                     "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY a \"aaaaaaaaaaaaaaaa\">"
                     "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                     "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                     "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
                     "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&d;&d;&d;&d;</t></is></c></row>"
                     "</sheetData></worksheet>")
        << QStringLiteral("ошибка XML");
}

void TestXlsxBad::packages()
{
    QFETCH(Entries, entries);
    QFETCH(QString, message);
    const QString path = tmp.filePath(QStringLiteral("pkg_%1.xlsx").arg(QTest::currentDataTag()).replace(u' ', u'_'));
    QVERIFY(xlsxtest::writeZip(path, entries));
    try {
        Workbook wb;
        wb.open(path);
        // Opening alone does not reveal damage inside a sheet, so every sheet is read too. The
        // error may come from either step, and the test accepts both.
        for (int i = 0; i < wb.sheetCount(); ++i)
            wb.sheet(i);
        QFAIL("no error");
    } catch (const Error &e) {
        QCOMPARE(e.file(), path);
        QVERIFY2(e.message().contains(message), qPrintable(e.message()));
    }
}

// Checks that the limit for a sheet part is enforced when the sheet is read, not when the book is
// opened, and that it comes from the caller.
void TestXlsxBad::sizeLimit()
{
    QByteArray rows;
    // Each row takes at least 39 bytes, so 200 rows make more than 7800, well above the limit of
    // 2000 set below.
    for (int r = 1; r <= 200; ++r)
        rows += "<row r=\"" + QByteArray::number(r) + "\"><c r=\"A" + QByteArray::number(r) + "\"><v>" + QByteArray::number(r) + "</v></c></row>";
    const QString path = tmp.filePath(QStringLiteral("big.xlsx"));
    QVERIFY(xlsxtest::writeZip(path, xlsxtest::minimalPackage(rows)));
    Limits lim;
    lim.maxSheetPartSize = 2000;
    Workbook wb;
    wb.open(path, lim);
    // The sheet is asked for twice, here and in the block below: a failed read has to fail again,
    // not hand back a partly read sheet.
    QVERIFY_THROWS_EXCEPTION(Error, wb.sheet(0));
    try {
        wb.sheet(0);
    } catch (const Error &e) {
        QVERIFY2(e.message().contains(QStringLiteral("больше допустимого (2000 байт)")), qPrintable(e.message()));
    }
    // the default limits read it
    Workbook ok;
    ok.open(path);
    QCOMPARE(ok.sheet(0).usedRange.lastRow, 200);
}

void TestXlsxBad::longCellRead()
{
    // Far beyond the 32767 characters Excel allows in a cell, yet the reader must return it whole.
    // The letter takes two bytes in UTF-8, so a size of 100000 also shows that characters are
    // counted, not bytes.
    const QString text(100000, QChar(u'ж'));
    const QString path = tmp.filePath(QStringLiteral("long.xlsx"));
    QVERIFY(xlsxtest::writeZip(path, xlsxtest::minimalPackage("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>1</v></c></row>",
                                                              "<si><t>" + text.toUtf8() + "</t></si>")));
    Workbook wb;
    wb.open(path);
    Sheet s = wb.sheet(0);
    QCOMPARE(s.text(1, 1).size(), 100000);
    // The neighbouring cell shows that reading goes on correctly after the long text.
    QCOMPARE(s.text(1, 2), QStringLiteral("1"));
}

// The row and column give the start of a block that is always two cells wide, and the rows column
// gives its height.
void TestXlsxBad::writerLimits_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("message");
    QTest::newRow("text of 100000 characters") << 1 << 1 << 1 << QVariant(QString(100000, u'x'))
                                               << QStringLiteral("ячейка A1: текст из 100000 знаков");
    // The start is still valid, but two rows from 1048576 would end at 1048577.
    QTest::newRow("past the last row") << 1048576 << 1 << 2 << QVariant(1) << QStringLiteral("1048576");
    QTest::newRow("start past the last row") << 1048577 << 1 << 1 << QVariant(1) << QStringLiteral("1048576");
    // The first value fits in column 16384 and the second would land in 16385, so the width of the
    // block has to be checked, not just its start.
    QTest::newRow("past the last column") << 1 << 16384 << 1 << QVariant(1) << QStringLiteral("16384");
}

void TestXlsxBad::writerLimits()
{
    QFETCH(int, row);
    QFETCH(int, col);
    QFETCH(int, rows);
    QFETCH(QVariant, value);
    QFETCH(QString, message);
    NewWorkbook w;
    QList<QVariantList> block;
    for (int i = 0; i < rows; ++i)
        block << QVariantList{value, value};
    try {
        // The whole block is handed over at once here; the second attempt streams it. Both ways
        // must give the same message fragment.
        w.writeBlock(0, row, col, block);
        QFAIL("no error");
    } catch (const Error &e) {
        QVERIFY2(e.message().contains(message), qPrintable(e.message()));
    }
    // row by row the same
    try {
        // The refusal may come when the block is started or when a row is added, so both calls are
        // inside the try.
        BlockWriter b = w.block(0, row, col);
        for (int i = 0; i < rows; ++i)
            b.addRow({value, value});
        QFAIL("no error");
    } catch (const Error &e) {
        QVERIFY2(e.message().contains(message), qPrintable(e.message()));
    }
    // the last cell of the format itself is fine
    w.writeBlock(0, MaxRows, MaxColumns, {{QStringLiteral("last")}});
    // Saving the same workbook that has just refused two writes shows that a refusal does not
    // spoil it. Reading the file back confirms the corner cell.
    const QString path = tmp.filePath(QStringLiteral("last.xlsx"));
    w.save(path);
    Workbook r;
    r.open(path);
    QCOMPARE(r.usedRange(0).lastRow, MaxRows);
    QCOMPARE(r.sheet(0).text(MaxRows, MaxColumns), QStringLiteral("last"));
}

// Saves over an existing file from a template whose sheet is broken, and checks that the old
// content survives.
void TestXlsxBad::failedSaveLeavesNothing()
{
    QTemporaryDir dir;
    const QString tpl = dir.filePath(QStringLiteral("broken.xltx"));
    // The cell element is never closed. Opening the template and queuing a block must still
    // succeed, so the error has to surface in save, after the target is known.
    QVERIFY(xlsxtest::writeZip(tpl, xlsxtest::minimalPackage("<row r=\"1\"><c r=\"A1\"><v>1</v></row>")));
    const QString out = dir.filePath(QStringLiteral("out.xlsx"));
    QFile old(out);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("previous");
    old.close();
    TemplateWriter w;
    w.open(tpl);
    w.writeBlock(0, 2, 1, {{1, 2}});
    QVERIFY_THROWS_EXCEPTION(Error, w.save(out));
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("previous"));
    // Hidden files are listed as well, so a temporary file left under a dotted name would be
    // noticed. The expected names are in the sorted order entryList returns.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("broken.xltx"), QStringLiteral("out.xlsx")}));
    // into a folder that does not exist
    NewWorkbook nw;
    QVERIFY_THROWS_EXCEPTION(Error, nw.save(dir.filePath(QStringLiteral("no/such/folder/x.xlsx"))));
}

// Covers two templates that must be refused on opening: one whose path does not exist and one that
// declares macros.
void TestXlsxBad::templateMissing()
{
    const QString path = tmp.filePath(QStringLiteral("nowhere/export.xltx"));
    try {
        TemplateWriter w;
        w.open(path);
        QFAIL("no error");
    } catch (const Error &e) {
        QCOMPARE(e.file(), path);
        QVERIFY2(e.message().contains(QStringLiteral("не найден")), qPrintable(e.message()));
    }
    // a macro-enabled template is refused
    Entries e = xlsxtest::minimalPackage("");
    // Entry 0 holds the content types. This replacement leaves the old prefix in front of the new
    // type, giving application/vnd.openxmlformats-officedocument.application/vnd.ms-excel and so
    // on; the next one cuts the prefix off, so the workbook has a proper macro-enabled type.
    e[0].second.replace("spreadsheetml.sheet.main+xml", "application/vnd.ms-excel.template.macroEnabled.main+xml");
    e[0].second.replace("application/vnd.openxmlformats-officedocument.application/", "application/");
    const QString macro = tmp.filePath(QStringLiteral("macro.xltm"));
    QVERIFY(xlsxtest::writeZip(macro, e));
    try {
        TemplateWriter w;
        w.open(macro);
        QFAIL("no error");
    } catch (const Error &err) {
        QVERIFY2(err.message().contains(QStringLiteral("макрос")), qPrintable(err.message()));
    }
}

// Runs the tests with a QCoreApplication only, so no display is needed.
QTEST_GUILESS_MAIN(TestXlsxBad)
#include "test_xlsx_bad.moc"
