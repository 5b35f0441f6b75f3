// The value kinds and text forms of the reports, and the quick copy's heading
// layouts, as pure functions.
#include "reports/QuickCopy.h"
#include "reports/Values.h"

#include <QtTest>

using namespace kt::reports;

// Each function ending in _data supplies the table for the test of the same name, which Qt Test
// runs once per row.
class TestReportValues : public QObject {
    Q_OBJECT
private slots:
    void rounding_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<double>("expected");
        QTest::newRow("R of the object risk report") << 0.123456789 << 7 << 0.1234568;
        // 12.5 hundredths lie midway between 12 and 13, and the even 12 wins; in the next row 13.5
        // goes up to the even 14.
        QTest::newRow("half down to even") << 0.125 << 2 << 0.12;
        QTest::newRow("half up to even") << 0.135 << 2 << 0.14;
        QTest::newRow("whole half to even 2") << 2.5 << 0 << 2.0;
        QTest::newRow("whole half to even 4") << 3.5 << 0 << 4.0;
        // The double nearest to 2.675 lies slightly below it, yet 2.68 is expected, the even side
        // of 267.5 hundredths.
        QTest::newRow("not a half") << 2.675 << 2 << 2.68;
        // Scaled by 10^9 this is -12.5, which goes to the even -12: the sign does not change the
        // rule.
        QTest::newRow("negative half") << -0.0000000125 << 9 << -0.000000012;
        QTest::newRow("nine decimals") << 0.000495135 << 9 << 0.000495135;
    }
    void rounding()
    {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(double, expected);
        // QCOMPARE on doubles tolerates a relative difference of about 1e-12, so the last binary
        // digits of the result do not matter.
        QCOMPARE(roundHalfEven(value, decimals), expected);
    }

    void nullsAndKinds()
    {
        // A null R is written 0; the other kinds keep a null empty.
        QCOMPARE(roundedNumber(QVariant(), 7), QVariant(0.0));
        QCOMPARE(wholeNumber(QVariant()), QVariant(qint64(0)));
        QCOMPARE(boolNumber(QVariant()), QVariant(qint64(0)));
        QCOMPARE(boolNumber(qint64(1)), QVariant(qint64(1)));
        // Either form of an empty value will do, an invalid variant or a null one.
        QVERIFY(!fieldValue(QVariant()).isValid() || fieldValue(QVariant()).isNull());
        // With the second argument true, a stored 1 or 0 comes back as a boolean, whereas
        // boolNumber() above gives a number.
        QCOMPARE(fieldValue(qint64(1), true), QVariant(true));
        QCOMPARE(fieldValue(qint64(0), true), QVariant(false));
    }

    void textForms_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("number");
        QTest::newRow("null") << QVariant() << QString() << QString();
        QTest::newRow("iso date") << QVariant(QStringLiteral("2020-01-31")) << "31.01.2020" << "2020-01-31";
        // A time of exactly midnight is dropped from the text. The empty number column means that
        // numberText() is not checked for this row.
        QTest::newRow("date at midnight") << QVariant(QDateTime(QDate(2021, 3, 4), QTime(0, 0))) << "04.03.2021" << "";
        QTest::newRow("date with a time") << QVariant(QStringLiteral("2021-03-04 10:05:07")) << "04.03.2021 10:05:07" << "2021-03-04 10:05:07";
        QTest::newRow("whole number") << QVariant(qint64(12)) << "12" << "12";
        // The two forms differ here: dateText() writes a decimal point, numberText() a decimal
        // comma.
        QTest::newRow("fraction") << QVariant(0.5) << "0.5" << "0,5";
        QTest::newRow("whole double") << QVariant(3.0) << "3" << "3";
    }
    void textForms()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, date);
        QFETCH(QString, number);
        QCOMPARE(dateText(value), date);
        // An empty expectation counts as "not checked" unless the value is null, where the empty
        // text is itself the expected result.
        if (!number.isEmpty() || value.isNull())
            QCOMPARE(numberText(value), number);
    }

    void crLf()
    {
        QCOMPARE(withoutCrLf(QStringLiteral("ООО\r\n«Ромашка»")), QStringLiteral("ООО«Ромашка»"));
        // Only the pair CR LF is removed; a lone CR or LF inside the text stays.
        QCOMPARE(withoutCrLf(QStringLiteral("a\rb\nc\r\n")), QStringLiteral("a\rb\nc"));
    }

    void yesCounts_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << QVariant(qint64(0)) << "Нет";
        // A null count reads the same as zero.
        QTest::newRow("null") << QVariant() << "Нет";
        QTest::newRow("3") << QVariant(qint64(3)) << "Да(3)";
        QTest::newRow("1") << QVariant(qint64(1)) << "Да(1)";
    }
    void yesCounts()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        QCOMPARE(yesCount(value), text);
    }

    void enteredTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariant>("value");
        // The apostrophe forces text and is itself dropped, so the leading zeros survive.
        QTest::newRow("apostrophe keeps digits") << "'001234567890" << QVariant(QStringLiteral("001234567890"));
        QTest::newRow("number") << "42" << QVariant(qint64(42));
        QTest::newRow("decimal comma") << "1,5" << QVariant(1.5);
        // The comma is the decimal sign, so digits with a point stay text unless they form a date,
        // as in the next row.
        QTest::newRow("point is no number") << "10.71" << QVariant(QStringLiteral("10.71"));
        QTest::newRow("date") << "03.02.2009" << QVariant(QDate(2009, 2, 3));
        QTest::newRow("text") << "Нет" << QVariant(QStringLiteral("Нет"));
        QTest::newRow("empty") << "" << QVariant();
        QTest::newRow("thousands by a space") << "1 000,0" << QVariant(1000.0);
        QTest::newRow("thousands by a no-break space") << QString::fromUtf8("18\u00a0000,0") << QVariant(18000.0);
        // Both kinds of no-break space separate thousands just as a plain space does, also after a
        // minus sign and before decimals.
        QTest::newRow("narrow no-break space, negative")
            << QString::fromUtf8("-1\u202f234\u202f567,25") << QVariant(-1234567.25);
        QTest::newRow("grouped whole number") << "12 345" << QVariant(qint64(12345));
        // Every group after the first needs exactly three digits; "34" has two, so the whole entry
        // stays text.
        QTest::newRow("groups not of three stay text") << "12 34" << QVariant(QStringLiteral("12 34"));
        QTest::newRow("leading zero stays text") << "012 345" << QVariant(QStringLiteral("012 345"));
        QTest::newRow("two spaces stay text") << "1  000" << QVariant(QStringLiteral("1  000"));
    }
    void enteredTexts()
    {
        QFETCH(QString, text);
        QFETCH(QVariant, value);
        QCOMPARE(enteredText(text), value);
        // The quick copy keeps identifiers as texts.
        QCOMPARE(pastedValue(QStringLiteral("0123")), QVariant(QStringLiteral("0123")));
        // pastedValue() keeps text even when it is all digits, where enteredText() turns "42" into
        // a number.
        QCOMPARE(pastedValue(QStringLiteral("770708389312")), QVariant(QStringLiteral("770708389312")));
    }

    // The bar separates the levels of a caption, and the deepest caption sets the number of
    // heading rows. The HTML is compared character by character, including the space left in a
    // group cell that covers a single column.
    void heading_data()
    {
        QTest::addColumn<QStringList>("captions");
        QTest::addColumn<QString>("html");
        QTest::addColumn<int>("rows");
        QTest::newRow("no levels: one row of leaves")
            << QStringList{"A", "B"} << "<table border=1><tr><td align=center>A</td><td align=center>B</td></tr></table>" << 1;
        QTest::newRow("A|x, A|y, B")
            << QStringList{"A|x", "A|y", "B"}
            << "<table border=1><tr><td align=center colspan=2>A</td><td align=center rowspan=2>B</td></tr>"
               "<tr><td align=center>x</td><td align=center>y</td></tr></table>"
            << 2;
        // Equal group names merge only when they are neighbours; B stands between the two A
        // columns, so A appears twice.
        QTest::newRow("A|x, B, A|y: two separate groups")
            << QStringList{"A|x", "B", "A|y"}
            << "<table border=1><tr><td align=center >A</td><td align=center rowspan=2>B</td><td align=center >A</td></tr>"
               "<tr><td align=center>x</td><td align=center>y</td></tr></table>"
            << 2;
        QTest::newRow("three levels beside one")
            << QStringList{"A|B|c", "D"}
            << "<table border=1><tr><td align=center >A</td><td align=center rowspan=3>D</td></tr>"
               "<tr><td align=center >B</td></tr><tr><td align=center>c</td></tr></table>"
            << 3;
        // The caption "G|a" ends at level 2 of 3, so its cell spans the two remaining rows beside
        // S and its leaves.
        QTest::newRow("mixed depths under one group")
            << QStringList{"G|a", "G|S|b", "G|S|c"}
            << "<table border=1><tr><td align=center colspan=3>G</td></tr>"
               "<tr><td align=center rowspan=2>a</td><td align=center colspan=2>S</td></tr>"
               "<tr><td align=center>b</td><td align=center>c</td></tr></table>"
            << 3;
    }
    void heading()
    {
        QFETCH(QStringList, captions);
        QFETCH(QString, html);
        QFETCH(int, rows);
        QCOMPARE(headingText(captions), html);
        int m = 0;
        // Also stores the number of heading rows in m.
        const QList<HeadingSpan> cells = headingLayout(captions, &m);
        QCOMPARE(m, rows);
        // Every copied column is covered exactly once in every heading row.
        for (int j = 0; j < rows; ++j) {
            // A gap would leave a 0 and an overlap a 2. For "A|x, A|y, B", row 0 is covered by A
            // (columns 0 and 1) and B (column 2), and row 1 by x, y and the same B, which spans
            // both rows.
            QList<int> covered(captions.size(), 0);
            for (const HeadingSpan &c : cells)
                if (c.row <= j && j < c.row + c.rowSpan)
                    for (int k = c.column; k < c.column + c.columnSpan; ++k)
                        ++covered[k];
            QCOMPARE(covered, QList<int>(captions.size(), 1));
        }
    }

    void rows()
    {
        // Tabs separate the cells and CR LF ends every row, the last one too; an empty last cell
        // still keeps the tab before it.
        QCOMPARE(rowText({{"a", "b"}, {"c", ""}}), QStringLiteral("a\tb\r\nc\t\r\n"));
    }
};

// Runs without a GUI application object, so the functions tested here must not come to need
// widgets.
QTEST_GUILESS_MAIN(TestReportValues)
#include "test_report_values.moc"
