#pragma once
// The population figures of an object: the row values of the four
// calculators, their sums, and the two production formulas.

#include <QVariant>

namespace kt::population {

// 3π as the calculators use it.
inline constexpr double kThreePi = 9.42477796076938;
// Cost of the non-food consumer basket (thousand roubles) and the actual food
// consumption (kg) per year: read-only reference values of the page.
inline constexpr int kProductBasket = 246000;
inline constexpr int kFoodMass = 9125000;

// Nearest integer, halves to the even neighbour.
double roundHalfEven(double value);

// A missing value counts as 0.
double num(const QVariant &value);

// Row values (p_summ). Workers: round(N × t1/24 × t2/365); service
// consumers: round(V × T/24 × t2/365); air and soil: round(r² × 3π × p).
double workersRow(const QVariant &n, const QVariant &t1, const QVariant &t2);
double serviceRow(const QVariant &v, const QVariant &t, const QVariant &t2);
double zoneRow(const QVariant &r, const QVariant &p);

// Population value from the sum of the rows: workers and service consumers
// take the sum as an integer; air and soil divide by 1,000,000 and round up.
qint64 countFromSum(double sum);
qint64 zoneFromSum(double sum);

// Consumers from the annual production: non-food (million roubles) × 1000 /
// 246000, food (tonnes) × 1000 / 9125000, both rounded up.
qint64 productConsumers(double production);
qint64 foodConsumers(double production);

// Parses a production value as the user typed it (decimal comma or point);
// nullopt-like: ok = false for a text that is no number.
double parseNumber(const QString &text, bool *ok);

} // namespace kt::population
