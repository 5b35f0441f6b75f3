#pragma once
// The kinds of values the reports and the export write into a workbook's
// cells, and the text forms they use: dates as text (dd.MM.yyyy, with the
// time hh:mm:ss when it is not midnight), numbers as text (plain decimal form
// with a decimal comma), rounding to n decimals with halves to even, the
// apostrophe texts that keep a digit string as text, CR LF removal.
//
// A cell value is a QVariant: invalid = an empty cell, QString = a text,
// qint64/double = a number, bool = a Boolean, QDate/QDateTime = a date.

#include <QString>
#include <QVariant>

namespace kt::reports {

// A database value read as a date: QDate/QDateTime as they are, ISO texts
// ("2020-01-31", "2020-01-31 10:00:00", "2020-01-31T10:00:00"); invalid
// otherwise.
QDateTime asDateTime(const QVariant &v);

// The text form of a date: "31.01.2020", or "31.01.2020 10:05:00" when the
// value has a time that is not midnight; a null (or no date) gives "".
QString dateText(const QVariant &v);
// The text form of a number: "12", "0,5" (plain decimal form, decimal
// comma, no grouping, no exponent for usual magnitudes); a null gives "".
QString numberText(const QVariant &v);
// The text of a field value as a report writes it when it asks for text:
// dates and numbers as above, texts unchanged, Booleans "True"/"False".
QString fieldText(const QVariant &v);

// v rounded to n decimal places, halves to even (decided on the value's
// 15-digit decimal form, so 0.125 -> 0.12 and 2.675 -> 2.68 as written).
double roundHalfEven(double v, int decimals);
// A field rounded as a number; a null gives 0.
QVariant roundedNumber(const QVariant &v, int decimals);
// A whole number; a null (or no number) gives 0.
QVariant wholeNumber(const QVariant &v);
// A field value unchanged (null = empty cell); texts of a Boolean field
// (0/1 stored) become bool when `boolean`.
QVariant fieldValue(const QVariant &v, bool boolean = false);
// A Boolean as 1 or 0 (null = 0).
QVariant boolNumber(const QVariant &v);

// A value read from a server register in the form a register file gives
// it, so that both back ends fill the same cells: a Boolean as 1 or 0, a
// date as its ISO text (with " HH:mm:ss" when it has a time), every whole
// number as a 64-bit one. Anything else unchanged.
QVariant storedForm(const QVariant &v);

// Every CR LF pair removed (a lone CR or LF stays).
QString withoutCrLf(QString s);

// What a spreadsheet keeps when a text is typed into a cell, as the reports
// write their texts: an apostrophe text keeps the rest as text; a plain
// number of up to 15 characters (decimal comma) becomes a number, a date
// dd.mm.yyyy a date; anything else the text.
QVariant enteredText(const QString &text);
// The value of "apostrophe + field": the field's text kept as text.
QVariant apostropheText(const QVariant &v);

// "Нет" below 1 (null too), else "Да(" + the number + ")".
QString yesCount(const QVariant &v);

} // namespace kt::reports
