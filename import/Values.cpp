/*
 * Converts spreadsheet cells and foreign register values into the numbers, dates, codes and texts
 * an import stores. Cells go through valueDecimal, which gives text to decimalOf; valueWhole
 * rounds what it returns, so both accept the same input. A value that cannot convert comes back as
 * nullopt or an invalid date, while normaliseOkato falls back to 0. statementText and
 * refusalReason make the two parts of the log line that Writer::exec writes for a rejected
 * statement. Nothing here keeps state between calls.
 */
#include "import/Values.h"

#include <QDateTime>
#include <QRegularExpression>
#include <cmath>

namespace kt::imp {

QString trimmed(const QString &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 0x20)
        ++b;
    while (e > b && s.at(e - 1).unicode() <= 0x20)
        --e;
    // A text of blanks alone ends with b == e and gives an empty string. A no-break space (U+00A0)
    // lies above U+0020 and stays.
    return (b == 0 && e == s.size()) ? s : s.mid(b, e - b);
}

QString lfFree(const QString &s)
{
    if (!s.contains(u'\n'))
        return s;
    QString out = s;
    out.remove(u'\n');
    return out;
}

QString noSpaces(const QString &s)
{
    QString out = s;
    out.remove(u' ');
    return trimmed(out);
}

qint64 roundEven(double v)
{
    // 2.5 gives 2 and 3.5 gives 4. The value must fit qint64, which valueWhole checks before it
    // calls.
    return qint64(std::nearbyint(v));  // the default rounding mode: halves to even
}

std::optional<qint64> wholeOf(const QString &text)
{
    const QString t = trimmed(text);
    if (t.isEmpty())
        return std::nullopt;
    bool ok = false;
    // The whole text must be a number in the 64-bit range: "12.0" and "1 000" give nullopt.
    const qint64 v = t.toLongLong(&ok);
    if (ok)
        return v;
    return std::nullopt;
}

std::optional<double> decimalOf(const QString &text)
{
    QString t = trimmed(text);
    if (t.isEmpty())
        return std::nullopt;
    t.remove(u' ');
    t.remove(QChar(0x00A0));
    t.replace(u',', u'.');
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

namespace {
bool isNumber(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Double: case QMetaType::Float: case QMetaType::Int: case QMetaType::UInt:
    case QMetaType::LongLong: case QMetaType::ULongLong: case QMetaType::Short: case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}
// Spreadsheet serial day numbers count from 30 December 1899.
double serialOf(const QDate &d) { return double(QDate(1899, 12, 30).daysTo(d)); }
} // namespace

std::optional<double> valueDecimal(const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        return 0.0;
    if (isNumber(value)) {
        const double d = value.toDouble();
        if (!std::isfinite(d))
            return std::nullopt;
        return d;
    }
    // True counts as -1, not 1, and valueWhole passes that on.
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? -1.0 : 0.0;
    // 1 January 1900 gives 2. A QDateTime below loses its time of day, so it never gives a
    // fraction.
    if (value.typeId() == QMetaType::QDate)
        return serialOf(value.toDate());
    if (value.typeId() == QMetaType::QDateTime)
        return serialOf(value.toDateTime().date());
    const QString t = value.toString();
    // decimalOf would answer nullopt for a blank text; here it counts as an empty cell.
    if (trimmed(t).isEmpty())
        return 0.0;
    return decimalOf(t);
}

std::optional<qint64> valueWhole(const QVariant &value)
{
    const auto d = valueDecimal(value);
    // 2^63 is about 9.22e18, so this limit keeps the cast in roundEven within range.
    if (!d || std::fabs(*d) > 9.2e18)
        return std::nullopt;
    return roundEven(*d);
}

QString valueText(const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        return {};
    if (isNumber(value)) {
        const double d = value.toDouble();
        // Integer types skip the double, which could not hold all digits of numbers beyond 2^53.
        if (value.typeId() != QMetaType::Double && value.typeId() != QMetaType::Float)
            return QString::number(value.toLongLong());
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e18)
            return QString::number(qint64(d));
        // Fifteen significant digits hide binary noise: 0.1 + 0.2 is shown as "0,3".
        QString s = QString::number(d, 'g', 15);
        if (s.contains(u'e'))
            s = QString::number(d, 'f', 15).remove(QRegularExpression(QStringLiteral("0+$")));
        s.replace(u'.', u',');
        return s;
    }
    if (value.typeId() == QMetaType::QDate)
        return shortDateText(value.toDate());
    if (value.typeId() == QMetaType::QDateTime)
        return shortDateText(value.toDateTime().date());
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("ИСТИНА") : QStringLiteral("ЛОЖЬ");
    return value.toString();
}

QDate shortDate(const QString &text)
{
    const QString t = trimmed(text);
    // "dd" and "MM" want two digits, so "5.3.2020" is read by the second format. An impossible day
    // such as 31.02 fits neither.
    for (const char *f : {"dd.MM.yyyy", "d.M.yyyy"}) {
        const QDate d = QDate::fromString(t, QString::fromLatin1(f));
        if (d.isValid())
            return d;
    }
    return {};
}

QString shortDateText(const QDate &date) { return date.toString(QStringLiteral("dd.MM.yyyy")); }

qint64 normaliseOkato(const QString &cellText)
{
    QString t = cellText;
    t.remove(u' ');
    t.remove(QChar(0x00A0));
    // Ten digits are taken as they are. A shorter code such as "40100" becomes "1140100" below
    // and, times 1000, 1140100000.
    if (t.size() == 10)
        return wholeOf(t).value_or(0);
    // 0 is the register's "no district" (the export writes it so): it stays 0
    // rather than becoming the code 110000 of no district at all.
    if (wholeOf(t) == std::optional<qint64>(0))
        return 0;
    return wholeOf(QStringLiteral("11") + t.left(5)).value_or(0) * 1000;
}

QString statementText(const QString &sql, const QVariantList &values)
{
    QString out = sql.simplified();
    if (values.isEmpty())
        return out;
    QStringList shown;
    for (const QVariant &v : values) {
        if (v.isNull())
            shown << QStringLiteral("NULL");
        else if (v.typeId() == QMetaType::QString) {
            // A huge cell is shown by its beginning.
            QString t = v.toString();
            // Cut before the quotes are doubled, so the cut cannot split a doubled quote.
            if (t.size() > 120)
                t = t.left(120) + QStringLiteral("…");
            shown << u'\'' + t.replace(u'\'', QStringLiteral("''")) + u'\'';
        }
        else
            shown << v.toString();
    }
    return out + QStringLiteral(" [") + shown.join(QStringLiteral(", ")) + u']';
}

QString refusalReason(const QString &error)
{
    // The driver adds what it was doing ("Unable to fetch row") to the
    // database's words; the words are what the user can act on.
    // A server's words come as "ERROR:  text", where it was raised under
    // "CONTEXT:", DETAIL and the error's code: the text alone is kept, as a
    // file gives it.
    QString text = error;
    // These marks start with a line feed, so they must be found before simplified() turns line
    // feeds into spaces.
    for (const char *cut : {"\nCONTEXT:", "\nDETAIL:", "\nHINT:", "\nLINE "})
        if (const qsizetype at = text.indexOf(QString::fromLatin1(cut)); at >= 0)
            text.truncate(at);
    text = text.simplified();
    // "UNIQUE constraint failed: t.a Unable to fetch row" keeps just "UNIQUE constraint failed:
    // t.a"; the second simplified() below closes the gaps the removals leave.
    for (const char *tail : {"QPSQL: Unable to create query", "QPSQL: Unable to prepare statement", "Unable to fetch row",
                             "Unable to execute statement", "ERROR:"})
        text.remove(QString::fromLatin1(tail));
    text.remove(QRegularExpression(QStringLiteral("\\([0-9A-Z]{5}\\)")));
    text = text.simplified();
    if (text.isEmpty())
        return {};
    return QStringLiteral(" — причина: ") + text;
}

} // namespace kt::imp
