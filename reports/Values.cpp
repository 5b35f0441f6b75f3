/*
 * Turns database values into the cell values and texts that a workbook receives. fieldText picks
 * the text form by the type of the value and hands dates to dateText, which reads them through
 * asDateTime, and the remaining types to numberText. The rounding and whole-number functions put 0
 * in place of a null, while fieldValue keeps a null as an empty cell. enteredText goes the other
 * way, from a text to the number, date or text it stands for, and apostropheText joins both
 * directions. The functions share no changing state, so they can be called in any order.
 */
#include "reports/Values.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <cmath>
#include <cstdio>

namespace kt::reports {

QDateTime asDateTime(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return {};
    switch (v.typeId()) {
    case QMetaType::QDate:
        return QDateTime(v.toDate(), QTime(0, 0));
    case QMetaType::QDateTime:
        return v.toDateTime();
    case QMetaType::QString: {
        const QString s = v.toString().trimmed();
        if (s.size() >= 10) {
            // The date has to fill the first ten characters. The character after it is skipped
            // unread, which is why a space and a T before the time work alike.
            const QDate d = QDate::fromString(s.left(10), Qt::ISODate);
            if (d.isValid()) {
                QTime t(0, 0);
                if (s.size() > 10) {
                    t = QTime::fromString(s.mid(11, 8), QStringLiteral("HH:mm:ss"));
                    // A time without seconds gets a second try: "2020-01-31 10:05" fails as
                    // HH:mm:ss and passes as HH:mm. A time that fits neither form counts as
                    // midnight, so the date itself is kept.
                    if (!t.isValid())
                        t = QTime::fromString(s.mid(11, 5), QStringLiteral("HH:mm"));
                    if (!t.isValid())
                        t = QTime(0, 0);
                }
                return QDateTime(d, t);
            }
        }
        return {};
    }
    default:
        return {};
    }
}

QString dateText(const QVariant &v)
{
    const QDateTime dt = asDateTime(v);
    // A value that is present but does not read as a date keeps its own text instead of vanishing
    // from the cell.
    if (!dt.isValid())
        return (v.isNull() || !v.isValid()) ? QString() : v.toString();
    QString s = dt.date().toString(QStringLiteral("dd.MM.yyyy"));
    if (dt.time() != QTime(0, 0))
        s += u' ' + dt.time().toString(QStringLiteral("HH:mm:ss"));
    return s;
}

QString numberText(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return {};
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return QString::number(v.toLongLong());
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        // A whole double such as 3.0 is printed through qint64, giving "3" with no exponent; the
        // bound keeps the cast well inside the range of qint64.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15)
            return QString::number(qint64(d));
        QString s = QString::number(d, 'g', 15);
        // 0.00001 comes out of the 'g' form as "1e-05", so it is printed again as
        // "0.000010000000000" and its trailing zeros are cut, leaving "0,00001" once the comma is
        // in.
        if (s.contains(u'e')) {
            // plain decimal form for the magnitudes a register holds
            s = QString::number(d, 'f', 15);
            while (s.endsWith(u'0'))
                s.chop(1);
            if (s.endsWith(u'.'))
                s.chop(1);
        }
        return s.replace(u'.', u',');
    }
    default:
        return v.toString();
    }
}

QString fieldText(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return {};
    switch (v.typeId()) {
    case QMetaType::QDate:
    case QMetaType::QDateTime:
        return dateText(v);
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::QString:
        return v.toString();
    default:
        return numberText(v);
    }
}

double roundHalfEven(double v, int decimals)
{
    if (!std::isfinite(v))
        return v;
    const double scale = std::pow(10.0, decimals);
    const double x = v * scale;
    // The scaled value as its 15 significant digits say, so that a half
    // written in decimal (0.1234567500) is a half.
    char buf[64];
    // 2.675 * 100 is held as slightly less than 267.5. Printed with 15 digits and read back it is
    // exactly 267.5, so the comparison with 0.5 below is reliable.
    std::snprintf(buf, sizeof buf, "%.15g", x);
    const double x15 = std::strtod(buf, nullptr);
    const double f = std::floor(x15);
    const double frac = x15 - f;
    double r;
    // Because f comes from floor, the rule holds below zero too: -2.5 to 0 decimals has f = -3 and
    // frac = 0.5, -3 is odd, and the result is f + 1 = -2.
    if (frac == 0.5)
        r = std::fmod(f, 2.0) == 0.0 ? f : f + 1.0;
    else
        r = std::round(x15);
    return r / scale;
}

QVariant roundedNumber(const QVariant &v, int decimals)
{
    if (!v.isValid() || v.isNull())
        return 0.0;
    bool ok = false;
    const double d = v.toDouble(&ok);
    // A text that is no number gives 0.0 just as a null does, so the result is a double in each
    // case.
    return ok ? roundHalfEven(d, decimals) : 0.0;
}

QVariant wholeNumber(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return qint64(0);
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    if (ok)
        return n;
    // The second try serves texts with a decimal part: "12.7" is refused as a whole number, read
    // as a double and rounded to 13.
    const double d = v.toDouble(&ok);
    return ok ? qint64(std::llround(d)) : qint64(0);
}

QVariant fieldValue(const QVariant &v, bool boolean)
{
    if (!v.isValid() || v.isNull())
        return {};
    if (boolean && v.typeId() != QMetaType::Bool) {
        if (v.typeId() == QMetaType::QString) {
            const QString s = v.toString().trimmed().toLower();
            // Any text other than these two, an empty one included, counts as false.
            return s == u"1" || s == u"true";
        }
        return v.toLongLong() != 0;
    }
    return v;
}

QVariant boolNumber(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return qint64(0);
    return qint64(fieldValue(v, true).toBool() ? 1 : 0);
}

QVariant storedForm(const QVariant &v)
{
    // A null keeps a type, changed the way a present value would be: a null Boolean becomes a null
    // 64-bit number and a null date a null text.
    if (v.isNull() || !v.isValid()) {
        switch (v.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return QVariant(QMetaType(QMetaType::LongLong));
        case QMetaType::QDate:
        case QMetaType::QDateTime:
            return QVariant(QMetaType(QMetaType::QString));
        default:
            return v;
        }
    }
    switch (v.typeId()) {
    case QMetaType::Bool:
        return qint64(v.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
        return v.toLongLong();
    case QMetaType::QDate:
        return v.toDate().toString(Qt::ISODate);
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        return dt.time() == QTime(0, 0) ? dt.date().toString(Qt::ISODate)
                                        : dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    default:
        return v;
    }
}

QString withoutCrLf(QString s)
{
    s.remove(QStringLiteral("\r\n"));
    return s;
}

QVariant enteredText(const QString &text)
{
    if (text.isEmpty())
        return {};
    // The apostrophe is tested before the number and date rules: '007 stays the text 007, while
    // 007 alone becomes the number 7. An apostrophe with nothing after it gives an empty cell.
    if (text.startsWith(u'\''))
        return text.mid(1).isEmpty() ? QVariant() : QVariant(text.mid(1));
    // The system's number format: a decimal comma (a text with a point is
    // no number here, as in a spreadsheet of that locale).
    // A number shown with its thousands grouped by a space (a no-break or a
    // narrow no-break space too: "1 000,0") is the same number.
    static const QRegularExpression number(QStringLiteral("^-?[0-9]+(,[0-9]+)?$"));
    static const QRegularExpression grouped(
        QStringLiteral("^-?[1-9][0-9]{0,2}([ \\x{00A0}\\x{202F}][0-9]{3})+(,[0-9]+)?$"));
    QString t = text;
    // Spaces are removed only when each group is complete: "1 000,5" goes on as "1000,5", but "1
    // 00" stays a text.
    if (grouped.match(text).hasMatch())
        t.remove(QRegularExpression(QStringLiteral("[ \\x{00A0}\\x{202F}]")));
    // The length is measured after the grouping is gone and includes the sign and the comma. A
    // 16-digit string therefore stays a text with all its digits.
    if (number.match(t).hasMatch() && t.size() <= 15) {
        t.replace(u',', u'.');
        if (!t.contains(u'.'))
            return t.toLongLong();
        return t.toDouble();
    }
    static const QRegularExpression date(QStringLiteral("^([0-9]{2})\\.([0-9]{2})\\.([0-9]{4})$"));
    const auto m = date.match(text);
    if (m.hasMatch()) {
        // The pattern checks only the shape; 31.02.2020 matches it, is no valid date and so falls
        // through to the plain text.
        const QDate d(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
        if (d.isValid())
            return d;
    }
    return text;
}

QVariant apostropheText(const QVariant &v)
{
    // A null field leaves only the apostrophe, which enteredText turns into an empty cell.
    return enteredText(u'\'' + fieldText(v));
}

QString yesCount(const QVariant &v)
{
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!v.isValid() || v.isNull() || !ok || d < 1)
        return QStringLiteral("Нет");
    return QStringLiteral("Да(") + numberText(v) + u')';
}

} // namespace kt::reports
