#pragma once
// Reading the values of the input workbook and of foreign register files as
// the import needs them: trimming, whole and decimal numbers in the Russian
// number format (a decimal point is accepted too), dates, OKATO codes, and
// rounding halves to the even neighbour.

#include <QDate>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <optional>

namespace kt::imp {

// Every character up to U+0020 removed from both ends.
QString trimmed(const QString &s);
// Every line feed removed.
QString lfFree(const QString &s);
// Every U+0020 removed, then trimmed.
QString noSpaces(const QString &s);

// Rounds to the nearest whole number, halves to the even neighbour.
qint64 roundEven(double v);

// The whole number a text spells (after trimming); nullopt when it is none.
std::optional<qint64> wholeOf(const QString &text);
// The decimal number of a text: decimal comma or point, blanks between digit
// groups allowed; nullopt when it is no number.
std::optional<double> decimalOf(const QString &text);

// A cell value (number, text, date, Boolean or empty) as a whole number:
// empty gives 0, a number is rounded (halves to even), a text must spell a
// number. nullopt when it cannot convert.
std::optional<qint64> valueWhole(const QVariant &value);
// A cell value as a decimal number; empty gives 0; nullopt when no number.
std::optional<double> valueDecimal(const QVariant &value);
// A cell value as text: a whole number with all its digits (no exponent
// form), other numbers in the shortest exact form with a decimal comma,
// texts as they are, dates as dd.MM.yyyy.
QString valueText(const QVariant &value);

// A date in the short date format (dd.MM.yyyy, also d.M.yyyy); an invalid
// date when the text is none.
QDate shortDate(const QString &text);
QString shortDateText(const QDate &date);

// The OKATO rule of the objects sheet: spaces and no-break spaces removed;
// ten characters give the number they spell, anything else "11" + its first
// five characters, times 1000 (a text that is no number gives 0, and so does
// 0 itself, the register's "no district").
qint64 normaliseOkato(const QString &cellText);

// The text of a statement with its bound values, as the log shows a failed
// statement.
QString statementText(const QString &sql, const QVariantList &values);
// The database's own words for a refused statement, to follow its text in
// the log line: " — причина: ..." (empty when it gave none).
QString refusalReason(const QString &error);

// Texts of the system.
inline const QString kDone = QStringLiteral("Готово!");

} // namespace kt::imp
