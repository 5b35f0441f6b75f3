#pragma once
// Spreadsheet number formats: the code of a built-in format id, whether a
// code shows dates, and the text a value shows under a code.

#include <QDate>
#include <QLocale>
#include <QString>

namespace kt::xlsx {

// The conventions the shown texts follow. The default is the system's
// Russian one: decimal comma, a no-break space between thousands, short date
// dd.mm.yyyy, Russian month names.
struct TextLocale {
    QChar decimal = QLatin1Char(',');
    QChar group = QChar(0x00A0);
    // Code of built-in format 14 (the short date of the locale).
    QString shortDate = QStringLiteral("dd.mm.yyyy");
    QLocale names = QLocale(QLocale::Russian, QLocale::Russia);
    // What a Boolean cell shows.
    QString trueText = QStringLiteral("ИСТИНА");
    QString falseText = QStringLiteral("ЛОЖЬ");

    // Decimal point, comma between thousands, m/d/yyyy, English names.
    static TextLocale english();
};

// The code of a built-in format id (0 General, 1 "0", 2 "0.00", 3 "#,##0",
// 9 "0%", 14 the short date, 49 "@" ...); an empty string for an id that
// has no built-in code.
QString builtinFormatCode(int id, const TextLocale &loc = TextLocale());

// Whether a code shows a date or a time (d, m, y, h, s outside quotes).
bool isDateFormat(const QString &code);
// Whether the date part of a date code is absent (h:mm, [h]:mm:ss ...).
bool isTimeOnlyFormat(const QString &code);

// The text a number shows under a format code ("General", "0.00",
// "#,##0", "0%", "0.00E+00", "dd.mm.yyyy", "@", "0;-0;;@" ...).
// date1904: the workbook counts days from 1904-01-01.
QString formatNumber(double value, const QString &code, const TextLocale &loc = TextLocale(),
                     bool date1904 = false);
// The text a text value shows under a code (its fourth section or '@').
QString formatText(const QString &value, const QString &code);

// Serial day numbers of the 1900 (or 1904) date system.
double dateToSerial(const QDateTime &dt, bool date1904 = false);
double dateToSerial(const QDate &d, bool date1904 = false);
QDateTime serialToDateTime(double serial, bool date1904 = false);

// The shortest plain decimal form of a number as General shows it: whole
// numbers below 1e15 in full (a 12-digit INN stays 12 digits), others with
// up to 15 significant digits; an exponent only beyond that.
QString generalNumber(double value, QChar decimal = QLatin1Char(','));

} // namespace kt::xlsx
