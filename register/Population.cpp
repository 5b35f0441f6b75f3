/*
 * Turns calculator cells into whole-number row values, row sums into population counts, and typed
 * production figures into numbers. Row formulas read every cell through num and finish in
 * roundHalfEven, so a missing factor makes the row 0.
 */
#include "register/Population.h"

#include <QString>
#include <cmath>

namespace kt::population {

double roundHalfEven(double value)
{
    // NaN and infinity leave here, since floor and the half comparisons mean nothing for them.
    if (!std::isfinite(value))
        return value;
    const double floor = std::floor(value);
    const double diff = value - floor;
    if (diff > 0.5)
        return floor + 1;
    if (diff < 0.5)
        return floor;
    // An exact half remains: 2.5 gives 2, 3.5 gives 4, and -2.5 gives -2 because its floor, -3, is
    // odd.
    return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}

double num(const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        return 0;
    bool ok = false;
    const double d = value.toDouble(&ok);
    return ok ? d : 0;
}

double workersRow(const QVariant &n, const QVariant &t1, const QVariant &t2)
{
    return roundHalfEven(num(n) * (num(t1) / 24) * (num(t2) / 365));
}

double serviceRow(const QVariant &v, const QVariant &t, const QVariant &t2)
{
    return roundHalfEven(num(v) * (num(t) / 24) * (num(t2) / 365));
}

double zoneRow(const QVariant &r, const QVariant &p)
{
    const double rr = num(r);
    return roundHalfEven(rr * rr * kThreePi * num(p));
}

qint64 countFromSum(double sum) { return qint64(sum); }

// A started million counts whole: 1,000,001 gives 2, while 0 stays 0.
qint64 zoneFromSum(double sum) { return qint64(std::ceil(sum / 1000000.0)); }

qint64 productConsumers(double production) { return qint64(std::ceil(production * 1000 / kProductBasket)); }

qint64 foodConsumers(double production) { return qint64(std::ceil(production * 1000 / kFoodMass)); }

double parseNumber(const QString &text, bool *ok)
{
    QString t = text.trimmed();
    // Ordinary and no-break spaces go first, so "1 234,5" is read as 1234.5.
    t.remove(QChar(' ')).remove(QChar(0x00A0));
    t.replace(QChar(','), QChar('.'));
    bool good = false;
    const double d = t.toDouble(&good);
    if (ok)
        *ok = good && !t.isEmpty();
    return good ? d : 0;
}

} // namespace kt::population
