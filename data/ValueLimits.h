#pragma once
// What a number stored in the register may be, column by column, decided
// from what the column means (a headcount is a whole number of people no
// larger than the country's population, a number of hours per day lies
// between 0 and 24, a region code between 1 and 99...). The workbook import,
// the register-file import and the editors ask here before they store a
// number, and a value that does not fit is refused, never turned into
// another one. Also: the check digits of INN, OGRN and OGRNIP, whose
// failures are warnings (registers hold such numbers).

#include <QString>
#include <QStringView>
#include <QVariant>
#include <vector>

namespace kt::limits {

enum class Kind { Whole, Decimal };

struct Limit {
    const char *table;
    const char *column;
    Kind kind;
    double min;
    double max;
    bool zeroAllowed;     // 0 also fits (a "none" below min)
    const char *meaning;  // what the column holds, in the program's words
};

// Every limit, in the order the README lists them.
const std::vector<Limit> &all();
// The limit of a column (names compared without regard to case); null when
// the column has none.
const Limit *find(QStringView table, QStringView column);
// The same, for a column that must have one (throws std::logic_error).
const Limit &get(QStringView table, QStringView column);

// "целое число от 0 до 150 000 000", "число от 0 до 24",
// "0 или целое число от 1900 до 2100".
QString rangeText(const Limit &limit);
// A value as the messages show it: a number in its shortest form ("1e+20",
// "2,5", "nan"), a text as it is.
QString shown(const QVariant &value);

// A value checked against a column's limit. An empty value (null, or a text
// of blanks only) fits and gives a null value; what the caller stores for it
// is the caller's rule.
struct Checked {
    QVariant value;   // the number to store (qint64 or double), null for empty
    QString refusal;  // empty when the value fits
    bool fits() const { return refusal.isEmpty(); }
    bool empty() const { return fits() && value.isNull(); }
};
// Numbers, texts spelling a number (decimal comma or point, blanks between
// digit groups) are read; Boolean values, dates, "nan", infinities,
// fractions where a whole number is meant and anything outside the range
// are refused. The refusal reads "значение «2,5» не подходит (целое число
// от 0 до 365)".
Checked check(const Limit &limit, const QVariant &value);
Checked check(QStringView table, QStringView column, const QVariant &value);

// ---------------------------------------------------------------- identifiers

// Kinds of subject, as data_subject.id_form_of_activity holds them.
enum class SubjectKind { Unknown = 0, Company = 1, Person = 2 };
SubjectKind subjectKind(const QVariant &formOfActivity);

// What is wrong with a subject's INN (10 digits with one check digit for a
// legal entity, 12 with two for a person): empty when nothing, or when the
// INN is empty.
QString innProblem(const QString &inn, SubjectKind kind = SubjectKind::Unknown);
// The same for its OGRN (13 digits, legal entities) or OGRNIP (15 digits,
// individual entrepreneurs).
QString ogrnProblem(const QString &ogrn, SubjectKind kind = SubjectKind::Unknown);
// Both, joined by "; " (empty when both are sound).
QString identifierProblems(const QString &inn, const QString &ogrn, SubjectKind kind);

// Completes a number by its check digit(s): 9 digits give a 10-digit INN,
// 10 digits a 12-digit INN, 12 digits an OGRN, 14 digits an OGRNIP; any
// other input gives an empty text.
QString withCheckDigits(const QString &digits);

} // namespace kt::limits
