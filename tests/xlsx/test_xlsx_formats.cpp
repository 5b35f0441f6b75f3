// Shown texts of numbers under number format codes, built-in format ids,
// date serials.

#include "xlsx/NumberFormat.h"

#include <QtTest>

#include <limits>

using namespace kt::xlsx;

class TestXlsxFormats : public QObject {
    Q_OBJECT
private slots:
    void russian_data();
    void russian();
    void english_data();
    void english();
    void builtin_data();
    void builtin();
    void dateKinds();
    void serials();
    void textSection();
};

void TestXlsxFormats::russian_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("text");
    // Russian digit groups are parted by a no-break space, which looks like a plain space in a
    // failure message but does not compare equal to one.
    const QString nb = QString(QChar(0x00A0));
    QTest::newRow("general inn 12 digits") << 123456789012.0 << "General" << "123456789012";
    QTest::newRow("general ogrnip 15 digits") << 304770000123456.0 << "General" << "304770000123456";
    // General writes the 15-digit number above in full, but this one has 16 digits and turns to
    // exponent form.
    QTest::newRow("general 1e15") << 1e15 << "General" << "1E+15";
    QTest::newRow("general fraction") << 0.1234568 << "General" << "0,1234568";
    // The sum is 0.30000000000000004 as a double; General has to round the tail away.
    QTest::newRow("general 0.1+0.2") << (0.1 + 0.2) << "General" << "0,3";
    QTest::newRow("general small") << 0.00001234 << "General" << "0,00001234";
    QTest::newRow("general tiny") << 1.5e-12 << "General" << "1,5E-12";
    QTest::newRow("general negative") << -7.25 << "General" << "-7,25";
    QTest::newRow("general zero") << 0.0 << "General" << "0";
    // Values no spreadsheet shows (found by fuzzing: they overflowed a conversion).
    QTest::newRow("date after 9999") << 1e300 << "dd.mm.yyyy" << "########";
    QTest::newRow("date just after 9999-12-31") << 2958466.0 << "dd.mm.yyyy" << "########";
    // The last serial that still shows a date; one more, in the row above, fills the cell with #
    // signs.
    QTest::newRow("date 9999-12-31") << 2958465.0 << "dd.mm.yyyy" << "31.12.9999";
    // The percent sign multiplies by 100, and 1e309 is beyond the largest double (about 1.8e308).
    QTest::newRow("percent past the largest double") << 1e307 << "0%" << "#NUM!";
    // Halves round away from zero, so 2.5 gives 3 and, in the next row, -2.5 gives -3; rounding to
    // even would give 2 and -2.
    QTest::newRow("0") << 2.5 << "0" << "3";
    QTest::newRow("0 negative") << -2.5 << "0" << "-3";
    // The nearest double lies just below 1.005, so rounding the binary value would give 1,00. The
    // expected 1,01 needs rounding on the decimal digits.
    QTest::newRow("0.00") << 1.005 << "0.00" << "1,01";
    QTest::newRow("0.00 small") << 0.004 << "0.00" << "0,00";
    // A negative value that rounds to zero loses its minus sign.
    QTest::newRow("0.00 negative to zero") << -0.001 << "0.00" << "0,00";
    QTest::newRow("#,##0") << 1234567.0 << "#,##0" << QStringLiteral("1") + nb + QStringLiteral("234") + nb + QStringLiteral("567");
    QTest::newRow("#,##0.00") << 1234.5 << "#,##0.00" << QStringLiteral("1") + nb + QStringLiteral("234,50");
    QTest::newRow("#,##0 small") << 12.0 << "#,##0" << "12";
    QTest::newRow("# zero") << 0.0 << "#" << "";
    // The decimal comma belongs to the code, not to the digits, so it stays even when no decimals
    // follow.
    QTest::newRow("#.## whole") << 3.0 << "#.##" << "3,";
    QTest::newRow("0.0#") << 2.5 << "0.0#" << "2,5";
    QTest::newRow("0.0# two") << 2.567 << "0.0#" << "2,57";
    QTest::newRow("percent") << 0.125 << "0%" << "13%";
    QTest::newRow("percent 2") << 0.125 << "0.00%" << "12,50%";
    QTest::newRow("scientific") << 12345.0 << "0.00E+00" << "1,23E+04";
    QTest::newRow("scientific small") << 0.00012 << "0.00E+00" << "1,20E-04";
    QTest::newRow("leading zeros") << 42.0 << "000000" << "000042";
    QTest::newRow("literal suffix") << 5.0 << "0\" шт.\"" << "5 шт.";
    QTest::newRow("escaped literal") << 5.0 << "0\\ \\р" << "5 р";
    // A section for negatives gets the value without its sign and must write any minus itself, so
    // -5 gives (5) here and the colour row below shows one minus, not two.
    QTest::newRow("two sections negative") << -5.0 << "0;(0)" << "(5)";
    QTest::newRow("three sections zero") << 0.0 << "0;-0;\"нет\"" << "нет";
    QTest::newRow("empty zero section") << 0.0 << "0;-0;" << "";
    QTest::newRow("colour") << -3.0 << "[Red]0;[Blue]-0" << "-3";
    // A comma after the last digit place divides by 1000 instead of grouping: 1500000 becomes
    // 1500,0.
    QTest::newRow("thousands scaling") << 1500000.0 << "0.0," << "1500,0";
    QTest::newRow("phone digits with literals") << 4951234567.0 << "000-000-00-00" << "495-123-45-67";
    QTest::newRow("text format number") << 12.5 << "@" << "12,5";
    QTest::newRow("date dd.mm.yyyy") << 43862.0 << "dd.mm.yyyy" << "01.02.2020";
    QTest::newRow("date escaped dots") << 43862.0 << "dd\\.mm\\.yyyy" << "01.02.2020";
    QTest::newRow("date d.m.yy") << 43862.0 << "d.m.yy" << "1.2.20";
    QTest::newRow("date with time") << 43862.75 << "dd.mm.yyyy hh:mm" << "01.02.2020 18:00";
    // 0.99999999 of a day is about 86399.999 seconds, which rounds up to midnight; the result must
    // be 00:00:00, never 23:59:60 or 24:00:00.
    QTest::newRow("time seconds rounding") << (43862.0 + 0.99999999) << "hh:mm:ss" << "00:00:00";
    // Beside an hour code mm means minutes, not the month: 5/1440 of a day is five minutes after
    // noon.
    QTest::newRow("minutes mm after hh") << (0.5 + 5.0 / 1440) << "h:mm" << "12:05";
    QTest::newRow("month mmm") << 43862.0 << "d mmm yyyy" << "1 февр. 2020";
    // Brackets count hours past a full day: 1.5 days are 36 hours, where a plain h would start
    // again at 24.
    QTest::newRow("elapsed hours") << 1.5 << "[h]:mm" << "36:00";
    QTest::newRow("am pm") << 0.75 << "h:mm AM/PM" << "6:00 PM";
    QTest::newRow("locale prefix") << 43862.0 << "[$-419]dd.mm.yyyy" << "01.02.2020";
    QTest::newRow("currency") << 10.0 << "#,##0.00\\ [$₽-419]" << "10,00 ₽";
    QTest::newRow("condition") << 150.0 << "[>100]\"много\";0" << "много";
    // Spreadsheets count a 29 February 1900 that never existed as serial 60, so 28 February is 59
    // and 1 March is 61.
    QTest::newRow("1900 leap day edge") << 59.0 << "dd.mm.yyyy" << "28.02.1900";
    QTest::newRow("1 march 1900") << 61.0 << "dd.mm.yyyy" << "01.03.1900";
}

void TestXlsxFormats::russian()
{
    QFETCH(double, value);
    QFETCH(QString, code);
    QFETCH(QString, text);
    // Without a locale argument the Russian forms are expected: decimal comma and Russian month
    // names.
    QCOMPARE(formatNumber(value, code), text);
}

void TestXlsxFormats::english_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("group") << 1234567.891 << "#,##0.00" << "1,234,567.89";
    QTest::newRow("general") << 2.5 << "General" << "2.5";
    QTest::newRow("short date") << 43862.0 << "m/d/yyyy" << "2/1/2020";
    QTest::newRow("month name") << 43862.0 << "mmmm d, yyyy" << "February 1, 2020";
    QTest::newRow("weekday") << 43862.0 << "dddd" << "Saturday";
}

void TestXlsxFormats::english()
{
    QFETCH(double, value);
    QFETCH(QString, code);
    QFETCH(QString, text);
    QCOMPARE(formatNumber(value, code, TextLocale::english()), text);
}

void TestXlsxFormats::builtin_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("0 general") << 0 << 123456789012.0 << "123456789012";
    QTest::newRow("1 integer") << 1 << 2.4 << "2";
    QTest::newRow("2 two decimals") << 2 << 2.4 << "2,40";
    QTest::newRow("3 thousands") << 3 << 12345.0 << QStringLiteral("12") + QChar(0x00A0) + QStringLiteral("345");
    QTest::newRow("9 percent") << 9 << 0.5 << "50%";
    QTest::newRow("10 percent") << 10 << 0.5 << "50,00%";
    QTest::newRow("11 scientific") << 11 << 1500.0 << "1,50E+03";
    // The built-in short date is expected in Russian order, day first, with a four-digit year.
    QTest::newRow("14 short date") << 14 << 43862.0 << "01.02.2020";
    QTest::newRow("20 h:mm") << 20 << 0.25 << "6:00";
    QTest::newRow("22 date time") << 22 << 43862.5 << "01.02.2020 12:00";
    QTest::newRow("49 text") << 49 << 7.0 << "7";
}

void TestXlsxFormats::builtin()
{
    QFETCH(int, id);
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(formatNumber(value, builtinFormatCode(id)), text);
}

void TestXlsxFormats::dateKinds()
{
    QVERIFY(isDateFormat(QStringLiteral("dd.mm.yyyy")));
    QVERIFY(isDateFormat(QStringLiteral("[$-F800]dddd\\,\\ mmmm\\ dd\\,\\ yyyy")));
    QVERIFY(isDateFormat(QStringLiteral("h:mm")));
    QVERIFY(!isDateFormat(QStringLiteral("0.00")));
    QVERIFY(!isDateFormat(QStringLiteral("#,##0\\ \"руб.\"")));
    // The d in a colour name must not be taken for a day code.
    QVERIFY(!isDateFormat(QStringLiteral("[Red]0.00")));
    QVERIFY(!isDateFormat(QStringLiteral("0.00E+00")));
    QVERIFY(!isDateFormat(QStringLiteral("General")));
    QVERIFY(!isDateFormat(QStringLiteral("@")));
    QVERIFY(isTimeOnlyFormat(QStringLiteral("[h]:mm:ss")));
    QVERIFY(isTimeOnlyFormat(QStringLiteral("hh:mm")));
    QVERIFY(!isTimeOnlyFormat(QStringLiteral("dd.mm.yyyy hh:mm")));
    // A lone mmm is a month; m means minutes only next to hours or seconds.
    QVERIFY(!isTimeOnlyFormat(QStringLiteral("mmm")));
}

void TestXlsxFormats::serials()
{
    QCOMPARE(dateToSerial(QDate(1900, 1, 1)), 1.0);
    QCOMPARE(dateToSerial(QDate(1900, 3, 1)), 61.0);
    QCOMPARE(dateToSerial(QDate(2020, 2, 1)), 43862.0);
    // The second argument selects the 1904 date system, whose serials are 1462 lower: 42400 for
    // this day.
    QCOMPARE(dateToSerial(QDate(2020, 2, 1), true), 43862.0 - 1462);
    QCOMPARE(serialToDateTime(43862.5).time(), QTime(12, 0));
    QCOMPARE(serialToDateTime(1.0).date(), QDate(1900, 1, 1));
    QCOMPARE(serialToDateTime(61.0).date(), QDate(1900, 3, 1));
    QCOMPARE(serialToDateTime(0.0, true).date(), QDate(1904, 1, 1));
    // Beyond any calendar day: no date (rather than a conversion overflow).
    for (const double bad : {1e300, -1e300, 1e9, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        QVERIFY(!serialToDateTime(bad).isValid());
}

void TestXlsxFormats::textSection()
{
    QCOMPARE(formatText(QStringLiteral("abc"), QStringLiteral("@")), QStringLiteral("abc"));
    // The fourth section is the one for text, and @ stands for the text itself, so abc comes out
    // as [abc]. A code with number sections only, as in the next check, leaves text unchanged.
    QCOMPARE(formatText(QStringLiteral("abc"), QStringLiteral("0;-0;0;\"[\"@\"]\"")), QStringLiteral("[abc]"));
    QCOMPARE(formatText(QStringLiteral("abc"), QStringLiteral("0.00")), QStringLiteral("abc"));
}

// The guiless main makes a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestXlsxFormats)
#include "test_xlsx_formats.moc"
