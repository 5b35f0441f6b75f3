/*
 * Holds the permitted range of numeric columns and checks values against it, and checks the INN
 * and OGRN numbers of a subject by length and check digits. A value goes to check with a Limit,
 * found by table and column name, and comes back either normalised to a whole or decimal number or
 * with a refusal text that quotes the value and the range. The identifier half recomputes the
 * check digits from the leading digits and compares the whole number. Problems with an identifier
 * are returned as text, and an empty text means none was found. The limits are constant and the
 * name index is built once, on first use.
 */
#include "data/ValueLimits.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <cmath>
#include <stdexcept>

namespace kt::limits {

namespace {
constexpr double kPeople = 150000000;   // no more people than the country has
constexpr double kHours = 24;           // hours in a day
constexpr double kDays = 365;           // days (shifts) in a year
constexpr double kZone = 100000;        // metres: a zone of 100 km around a source
constexpr double kDensity = 100000;     // people per km², above any city
constexpr double kProduction = 1e12;    // a year's production of one object
constexpr double kReference = 1000000;  // a reference mass or cost

constexpr double kIdentifier = 2147483647;  // identifiers are 32-bit

// Each row gives table, column, kind, minimum, maximum, whether 0 is accepted below the minimum,
// and a description. With 1900, 2100 and true, a year of 0 passes but 1899 doesn't. Names must
// match the schema letter for letter apart from case: the first letter of "Р_air" is Cyrillic,
// unlike the Latin P of its neighbours.
const std::vector<Limit> kLimits = {
    {"data_subject", "id_subject", Kind::Whole, 0, kIdentifier, false, "идентификатор субъекта"},
    {"data_object", "id_object", Kind::Whole, 0, kIdentifier, false, "идентификатор объекта"},
    {"data_object", "id_subject", Kind::Whole, 0, kIdentifier, false, "идентификатор субъекта объекта"},
    {"dict_join", "id_vd", Kind::Whole, 0, kIdentifier, false, "идентификатор вида деятельности объекта"},
    {"dict_join", "id_ved_class", Kind::Whole, 0, kIdentifier, false, "код вида деятельности"},
    {"data_subject", "year", Kind::Whole, 1900, 2100, true, "год категории"},
    {"data_subject", "id_form_of_activity", Kind::Whole, 0, 2, false, "форма деятельности"},
    {"data_subject", "obj_count", Kind::Whole, 0, 10000000, false, "число объектов субъекта"},
    {"data_object", "code_ter", Kind::Whole, 1, 99, true, "код региона (0 — не указан)"},
    {"data_object", "OKATO", Kind::Whole, 0, 9999999999.0, false, "код района по ОКАТО (первые 10 цифр)"},
    {"data_statistic_voilations", "number_of_voilations", Kind::Whole, 0, 100000, false, "число нарушений по статье"},
    {"data_last_inspection", "number_of_inspections", Kind::Whole, 0, 10000, false, "число проверок"},
    {"data_inpection_statistics", "number_of_labtext", Kind::Whole, 0, 10000000, false, "число лабораторных исследований"},
    {"data_inpection_statistics", "number_of_labtest_violations", Kind::Whole, 0, 10000000, false,
     "число исследований, не отвечающих нормативам"},
    {"Data_Object_population", "P_work", Kind::Whole, 0, kPeople, false, "работники (человек)"},
    {"Data_Object_population", "P_customers_service", Kind::Whole, 0, kPeople, false, "потребители услуг (человек)"},
    {"Data_Object_population", "P_customers_product", Kind::Whole, 0, kPeople, false, "потребители непродовольственных товаров (человек)"},
    {"Data_Object_population", "P_customers_food", Kind::Whole, 0, kPeople, false, "потребители продовольственных товаров (человек)"},
    {"Data_Object_population", "Р_air", Kind::Whole, 0, kPeople, false, "население под влиянием загрязнения воздуха (человек)"},
    {"Data_Object_population", "P_water", Kind::Whole, 0, kPeople, false, "население под влиянием сбросов в водоемы (человек)"},
    {"Data_Object_population", "P_soil", Kind::Whole, 0, kPeople, false, "население под влиянием загрязнения почв (человек)"},
    {"Data_Object_work", "N", Kind::Whole, 0, 1000000, false, "штатная численность работников"},
    {"Data_Object_work", "t1", Kind::Decimal, 0, kHours, false, "часов работы в сутки"},
    {"Data_Object_work", "t2", Kind::Whole, 0, kDays, false, "рабочих смен в году"},
    {"Data_customers_service", "V", Kind::Whole, 0, 100000000, false, "мест или услуг"},
    {"Data_customers_service", "T", Kind::Decimal, 0, kHours, false, "часов на смену или услугу"},
    {"Data_customers_service", "t2", Kind::Whole, 0, kDays, false, "смен в году"},
    {"Data_customers_food", "V", Kind::Whole, 0, kProduction, false, "годовой выпуск продовольственных товаров"},
    {"Data_customers_food", "M", Kind::Decimal, 0, kReference, false, "масса на человека"},
    {"Data_customers_product", "V", Kind::Decimal, 0, kProduction, false, "годовой выпуск непродовольственных товаров"},
    {"Data_customers_product", "C", Kind::Decimal, 0, kReference, false, "стоимость на человека"},
    {"Data_population_air", "r", Kind::Whole, 0, kZone, false, "размер зоны, м"},
    {"Data_population_air", "p", Kind::Decimal, 0, kDensity, false, "плотность населения, человек на км²"},
    {"Data_population_air", "klass", Kind::Whole, 1, 5, true, "класс опасности (0 — не указан)"},
    {"Data_population_soil", "r", Kind::Whole, 0, kZone, false, "размер зоны, м"},
    {"Data_population_soil", "p", Kind::Decimal, 0, kDensity, false, "плотность населения, человек на км²"},
    {"dict_vd_pop", "work", Kind::Whole, 1, 3, false, "коэффициент вреда для работников (1 дети, 2 взрослые, 3 все)"},
    {"dict_vd_pop", "service", Kind::Whole, 1, 3, false, "коэффициент вреда для потребителей услуг (1 дети, 2 взрослые, 3 все)"},
    {"dict_vd_pop", "food", Kind::Whole, 1, 3, false, "коэффициент вреда для потребителей продовольственных товаров (1 дети, 2 взрослые, 3 все)"},
    {"dict_vd_pop", "prod", Kind::Whole, 1, 3, false, "коэффициент вреда для потребителей непродовольственных товаров (1 дети, 2 взрослые, 3 все)"},
    {"dict_vd_pop", "air", Kind::Whole, 1, 3, false, "коэффициент вреда для населения, воздух (1 дети, 2 взрослые, 3 все)"},
    {"dict_vd_pop", "water", Kind::Whole, 1, 3, false, "коэффициент вреда для населения, водоемы (1 дети, 2 взрослые, 3 все)"},
    {"dict_vd_pop", "soil", Kind::Whole, 1, 3, false, "коэффициент вреда для населения, почвы (1 дети, 2 взрослые, 3 все)"},
};

// Whole values below 1e15 are printed as integers, since the 'g' format could turn large ones into
// exponents. Others get up to 15 significant digits and a decimal comma, so 0.5 gives "0,5".
QString number(double v)
{
    if (v == std::floor(v) && std::fabs(v) < 1e15)
        return QString::number(qint64(v));
    return QString::number(v, 'g', 15).replace(u'.', u',');
}

// A number with its thousands apart ("150 000 000"), as the ranges show them.
QString grouped(double v)
{
    QString s = number(v);
    // Numbers under 10000 stay ungrouped, so the years 1900 and 2100 read as years.
    if (v != std::floor(v) || std::fabs(v) < 10000)
        return s;
    // The sign is set aside first; otherwise -123456 would get a separator right after the minus.
    const bool negative = s.startsWith(u'-');
    QString digits = negative ? s.mid(1) : s;
    // Works from the right, so an insertion doesn't shift the positions still to come: 150000000
    // has 9 digits and is split at 6, then at 3. The no-break space keeps the number on one line.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QChar(0x00A0));
    return negative ? u'-' + digits : digits;
}

// Bool is left out on purpose of the callers: check refuses it and shown prints it as a word.
bool isNumberType(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Double: case QMetaType::Float: case QMetaType::Int: case QMetaType::UInt:
    case QMetaType::LongLong: case QMetaType::ULongLong: case QMetaType::Short: case QMetaType::UShort:
    case QMetaType::Long: case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

// Accepts ASCII digits alone, because weighted and remainder subtract '0' from each character. An
// empty string is not a number here.
bool allDigits(const QString &s)
{
    for (QChar c : s)
        if (c < u'0' || c > u'9')
            return false;
    return !s.isEmpty();
}

// Needs at least as many digits as there are weights; further digits are ignored. A remainder of
// 10 modulo 11 becomes 0, so the result is a single digit.
int weighted(const QString &s, std::initializer_list<int> weights)
{
    int sum = 0, i = 0;
    for (int w : weights)
        sum += w * (s[i++].unicode() - u'0');
    return sum % 11 % 10;
}

// The remainder of a decimal number (given as digits) divided by m.
int remainder(const QString &digits, int m)
{
    // Takes the number digit by digit, since 12 or 14 digits don't fit an int. r stays below m, so
    // the intermediate value stays small.
    int r = 0;
    for (QChar c : digits)
        r = (r * 10 + (c.unicode() - u'0')) % m;
    return r;
}

// For 123456789 the weighted sum is 279, 279 % 11 = 4, and the full number is 1234567894.
int innCheck10(const QString &d) { return weighted(d, {2, 4, 10, 3, 5, 9, 4, 6, 8}); }
int innCheck11(const QString &d) { return weighted(d, {7, 2, 4, 10, 3, 5, 9, 4, 6, 8}); }
// Takes eleven digits, the last being the result of innCheck11, so the two must be computed in
// that order.
int innCheck12(const QString &d) { return weighted(d, {3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8}); }
} // namespace

const std::vector<Limit> &all() { return kLimits; }

const Limit *find(QStringView table, QStringView column)
{
    // The map points into kLimits, which is const and so never moves its elements. Keys are
    // "table.column" in lower case, and the lookup folds case the same way.
    static const QHash<QString, const Limit *> byName = [] {
        QHash<QString, const Limit *> out;
        for (const Limit &l : kLimits)
            out.insert((QString::fromUtf8(l.table) + u'.' + QString::fromUtf8(l.column)).toLower(), &l);
        return out;
    }();
    return byName.value((table.toString() + u'.' + column.toString()).toLower(), nullptr);
}

// For columns that must have a limit: a missing entry is an error in the program, not in the data,
// and throws instead of letting the value through unchecked. Use find where a column may have
// none.
const Limit &get(QStringView table, QStringView column)
{
    const Limit *l = find(table, column);
    if (!l)
        throw std::logic_error("no value limit for " + table.toString().toStdString() + "." + column.toString().toStdString());
    return *l;
}

// For code_ter this gives "0 или целое число от 1 до 99".
QString rangeText(const Limit &l)
{
    const QString kind = l.kind == Kind::Whole ? QStringLiteral("целое число") : QStringLiteral("число");
    const QString range = QStringLiteral("%1 от %2 до %3").arg(kind, grouped(l.min), grouped(l.max));
    return l.zeroAllowed ? QStringLiteral("0 или ") + range : range;
}

QString shown(const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        return {};
    if (isNumberType(value)) {
        // Integers are printed by their own type, without a detour through double that could round
        // large ones.
        if (value.typeId() != QMetaType::Double && value.typeId() != QMetaType::Float)
            return value.toString();
        const double d = value.toDouble();
        if (std::isnan(d))
            return QStringLiteral("nan");
        if (std::isinf(d))
            return d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
        // The shortest text that reads back as the same double. With 15 digits, a refused
        // 24.000000000000004 would be shown as 24, which looks like a permitted value.
        return QString::number(d, 'g', QLocale::FloatingPointShortest).replace(u'.', u',');
    }
    if (value.typeId() == QMetaType::QDate)
        return value.toDate().toString(QStringLiteral("dd.MM.yyyy"));
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm"));
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("ИСТИНА") : QStringLiteral("ЛОЖЬ");
    QString t = value.toString();
    // Long texts are cut to 60 characters so that a refusal stays readable.
    if (t.size() > 60)
        t = t.left(60) + QStringLiteral("…");
    return t;
}

// An empty value passes as empty, without a refusal; whether a column may be empty is not decided
// here. Numbers and texts then meet the same range, and an accepted value comes back as qint64 for
// a whole limit and as double for a decimal one.
Checked check(const Limit &l, const QVariant &value)
{
    Checked out;
    if (value.isNull() || !value.isValid())
        return out;
    auto refuse = [&] {
        out.value = QVariant();
        out.refusal = QStringLiteral("значение «%1» не подходит (%2)").arg(shown(value), rangeText(l));
        return out;
    };
    double d = 0;
    if (isNumberType(value)) {
        // Signed integers are settled here: they have no fraction to test, and a whole result
        // keeps the original integer.
        if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int || value.typeId() == QMetaType::Long) {
            const qint64 n = value.toLongLong();
            if (double(n) < l.min && !(l.zeroAllowed && n == 0))
                return refuse();
            if (double(n) > l.max)
                return refuse();
            out.value = l.kind == Kind::Whole ? QVariant(n) : QVariant(double(n));
            return out;
        }
        // Only the upper bound is tested for unsigned values; those that pass go on through the
        // common checks below.
        if (value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::UInt || value.typeId() == QMetaType::ULong) {
            if (double(value.toULongLong()) > l.max)
                return refuse();
        }
        d = value.toDouble();
    } else if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray) {
        // Undoes the way numbers are written for people: "1 234,5" becomes 1234.5, and the
        // no-break spaces put in by grouped are removed too. Text of blanks alone counts as empty,
        // not as wrong.
        QString t = value.toString().trimmed();
        if (t.isEmpty())
            return out;
        t.remove(u' ');
        t.remove(QChar(0x00A0));
        t.replace(u',', u'.');
        bool ok = false;
        d = t.toDouble(&ok);
        if (!ok)
            return refuse();
    } else {
        return refuse();  // Boolean values, dates and times are no numbers
    }
    if (!std::isfinite(d))
        return refuse();
    // A fraction in a whole column is refused, not rounded: 2.5 shifts is an error to show.
    if (l.kind == Kind::Whole && d != std::floor(d))
        return refuse();
    if ((d < l.min && !(l.zeroAllowed && d == 0)) || d > l.max)
        return refuse();
    // The range test has already passed, so the cast to qint64 fits for the limits in the table.
    // Negative zero is stored as plain 0, or it could later be printed as "-0".
    out.value = l.kind == Kind::Whole ? QVariant(qint64(d)) : QVariant(d == 0 ? 0.0 : d);
    return out;
}

Checked check(QStringView table, QStringView column, const QVariant &value) { return check(get(table, column), value); }

// ---------------------------------------------------------------- identifiers

SubjectKind subjectKind(const QVariant &form)
{
    // Goes through text, so the number 2 and the string " 2 " give the same kind. Codes other than
    // 1 and 2, 0 included, give Unknown, which turns off the length-by-kind tests below.
    if (form.isNull())
        return SubjectKind::Unknown;
    bool ok = false;
    const int v = form.toString().trimmed().toInt(&ok);
    return !ok ? SubjectKind::Unknown : v == 1 ? SubjectKind::Company : v == 2 ? SubjectKind::Person : SubjectKind::Unknown;
}

// The length of the input selects the scheme: 9 digits become a 10-digit INN, 10 a 12-digit INN,
// 12 a 13-digit OGRN and 14 a 15-digit one. Other lengths and non-digits give an empty string,
// which equals no identifier.
QString withCheckDigits(const QString &d)
{
    if (!allDigits(d))
        return {};
    switch (d.size()) {
    case 9:
        return d + QString::number(innCheck10(d));
    case 10: {
        // For 1234567890 the first sum is 257, which gives 4; the sum over 12345678904 is 282,
        // which gives 7, so the result is 123456789047.
        const QString eleven = d + QString::number(innCheck11(d));
        return eleven + QString::number(innCheck12(eleven));
    }
    case 12:
        // A remainder of 10 is written as 0. For 123456789012 the remainder modulo 11 is 7, which
        // gives 1234567890127.
        return d + QString::number(remainder(d, 11) % 10);
    case 14:
        return d + QString::number(remainder(d, 13) % 10);
    default:
        return {};
    }
}

// Reports the first problem only, and the order matters: the check digits are compared last, once
// the text is known to be 10 or 12 digits. An empty INN is no problem.
QString innProblem(const QString &innText, SubjectKind kind)
{
    const QString inn = innText.trimmed();
    if (inn.isEmpty())
        return {};
    if (!allDigits(inn))
        return QStringLiteral("ИНН %1 содержит не только цифры").arg(inn);
    if (inn.size() != 10 && inn.size() != 12)
        return QStringLiteral("ИНН %1: %2 цифр, а нужно 10 (юридическое лицо) или 12 (физическое лицо)").arg(inn).arg(inn.size());
    if (kind == SubjectKind::Company && inn.size() == 12)
        return QStringLiteral("ИНН %1: 12 цифр у юридического лица (нужно 10)").arg(inn);
    if (kind == SubjectKind::Person && inn.size() == 10)
        return QStringLiteral("ИНН %1: 10 цифр у индивидуального предпринимателя (нужно 12)").arg(inn);
    // Cuts off one check digit from a 10-digit number but two from a 12-digit one, then rebuilds
    // and compares the whole.
    if (withCheckDigits(inn.left(inn.size() == 10 ? 9 : 10)) != inn)
        return QStringLiteral("ИНН %1: неверное контрольное число").arg(inn);
    return {};
}

QString ogrnProblem(const QString &ogrnText, SubjectKind kind)
{
    const QString ogrn = ogrnText.trimmed();
    if (ogrn.isEmpty())
        return {};
    if (!allDigits(ogrn))
        return QStringLiteral("ОГРН %1 содержит не только цифры").arg(ogrn);
    if (ogrn.size() != 13 && ogrn.size() != 15)
        return QStringLiteral("ОГРН %1: %2 цифр, а нужно 13 (ОГРН) или 15 (ОГРНИП)").arg(ogrn).arg(ogrn.size());
    if (kind == SubjectKind::Company && ogrn.size() == 15)
        return QStringLiteral("ОГРН %1: 15 цифр (ОГРНИП) у юридического лица (нужно 13)").arg(ogrn);
    if (kind == SubjectKind::Person && ogrn.size() == 13)
        return QStringLiteral("ОГРНИП %1: 13 цифр у индивидуального предпринимателя (нужно 15)").arg(ogrn);
    // Both lengths carry a single check digit, so the 12 or 14 digits left select the modulus in
    // withCheckDigits.
    if (withCheckDigits(ogrn.left(ogrn.size() - 1)) != ogrn)
        return QStringLiteral("%1 %2: неверное контрольное число").arg(ogrn.size() == 15 ? QStringLiteral("ОГРНИП") : QStringLiteral("ОГРН"), ogrn);
    return {};
}

// Both numbers are checked even if the first is wrong, so the user sees up to two problems at
// once, joined by "; ".
QString identifierProblems(const QString &inn, const QString &ogrn, SubjectKind kind)
{
    QStringList out;
    for (const QString &p : {innProblem(inn, kind), ogrnProblem(ogrn, kind)})
        if (!p.isEmpty())
            out << p;
    return out.join(QStringLiteral("; "));
}

} // namespace kt::limits
