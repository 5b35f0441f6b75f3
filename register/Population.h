#pragma once
// The population figures of an object: the row values of the four
// calculators, their sums, and the two production formulas.

#include <QVariant>
#include <cmath>

namespace kt::population {

// 3π as the calculators use it.
inline constexpr double kThreePi = 9.42477796076938;
// Cost of the non-food consumer basket (thousand roubles) and the actual food
// consumption (kg) per year: read-only reference values of the page.
inline constexpr int kProductBasket = 246000;
inline constexpr int kFoodMass = 9125000;

// (The formulas are inline: the generator computes its registers' totals by
// them without the windows' library.)

// Nearest integer, halves to the even neighbour.
inline double roundHalfEven(double value)
{
    if (!std::isfinite(value))
        return value;
    const double floor = std::floor(value);
    const double diff = value - floor;
    if (diff > 0.5)
        return floor + 1;
    if (diff < 0.5)
        return floor;
    return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}

// A missing value counts as 0.
inline double num(const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        return 0;
    bool ok = false;
    const double d = value.toDouble(&ok);
    return ok ? d : 0;
}

// Row values (p_summ). Workers: round(N × t1/24 × t2/365); service
// consumers: round(V × T/24 × t2/365); air and soil: round(r² × 3π × p).
inline double workersRow(const QVariant &n, const QVariant &t1, const QVariant &t2)
{
    return roundHalfEven(num(n) * (num(t1) / 24) * (num(t2) / 365));
}
inline double serviceRow(const QVariant &v, const QVariant &t, const QVariant &t2)
{
    return roundHalfEven(num(v) * (num(t) / 24) * (num(t2) / 365));
}
inline double zoneRow(const QVariant &r, const QVariant &p)
{
    const double rr = num(r);
    return roundHalfEven(rr * rr * kThreePi * num(p));
}

// Population value from the sum of the rows: workers and service consumers
// take the sum as an integer; air and soil divide by 1,000,000 and round up.
inline qint64 countFromSum(double sum) { return qint64(sum); }
inline qint64 zoneFromSum(double sum) { return qint64(std::ceil(sum / 1000000.0)); }

// Consumers from the annual production: non-food (million roubles) × 1000 /
// 246000, food (tonnes) × 1000 / 9125000, both rounded up.
inline qint64 productConsumers(double production) { return qint64(std::ceil(production * 1000 / kProductBasket)); }
inline qint64 foodConsumers(double production) { return qint64(std::ceil(production * 1000 / kFoodMass)); }

// Parses a production value as the user typed it (decimal comma or point);
// nullopt-like: ok = false for a text that is no number.
double parseNumber(const QString &text, bool *ok);

} // namespace kt::population
