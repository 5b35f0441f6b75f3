// Workbooks written by the template writer and the new-workbook writer, read
// back by the reader: values, shown texts, kept template content.

#include "xlsx/NewWorkbook.h"
#include "xlsx/TemplateWriter.h"
#include "xlsx/Workbook.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace kt::xlsx;

class TestXlsxRoundtrip : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;

private slots:
    void newWorkbookValues_data();
    void newWorkbookValues();
    void templateKeepsCells();
};

void TestXlsxRoundtrip::newWorkbookValues_data()
{
    QTest::addColumn<QVariant>("in");
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("text") << QVariant(QStringLiteral("Ёлка & <ООО>")) << int(Cell::Text) << QVariant(QStringLiteral("Ёлка & <ООО>"))
                          << QStringLiteral("Ёлка & <ООО>");
    QTest::newRow("inn as number") << QVariant(123456789012.0) << int(Cell::Number) << QVariant(123456789012.0)
                                   << QStringLiteral("123456789012");
    QTest::newRow("inn as text") << QVariant(QStringLiteral("012345678901")) << int(Cell::Text)
                                 << QVariant(QStringLiteral("012345678901")) << QStringLiteral("012345678901");
    QTest::newRow("fraction") << QVariant(0.1234568) << int(Cell::Number) << QVariant(0.1234568) << QStringLiteral("0,1234568");
    QTest::newRow("negative") << QVariant(-2.5) << int(Cell::Number) << QVariant(-2.5) << QStringLiteral("-2,5");
    QTest::newRow("int") << QVariant(42) << int(Cell::Number) << QVariant(42.0) << QStringLiteral("42");
    QTest::newRow("date") << QVariant(QDate(2020, 2, 1)) << int(Cell::Date) << QVariant(QDate(2020, 2, 1))
                          << QStringLiteral("01.02.2020");
    QTest::newRow("datetime") << QVariant(QDateTime(QDate(2021, 12, 31), QTime(13, 5, 7))) << int(Cell::Date)
                              << QVariant(QDateTime(QDate(2021, 12, 31), QTime(13, 5, 7))) << QStringLiteral("31.12.2021 13:05:07");
    QTest::newRow("true") << QVariant(true) << int(Cell::Boolean) << QVariant(true) << QStringLiteral("ИСТИНА");
    QTest::newRow("cr lf kept") << QVariant(QStringLiteral("a\r\nb\rc")) << int(Cell::Text) << QVariant(QStringLiteral("a\r\nb\rc"))
                                << QStringLiteral("a\r\nb\rc");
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
    QCOMPARE(s.usedRange.lastRow, 3);
    QCOMPARE(s.usedRange.lastColumn, 4);
}

QTEST_GUILESS_MAIN(TestXlsxRoundtrip)
#include "test_xlsx_roundtrip.moc"
