#pragma once
// The risk runs' settings as the windows read and change them: the class
// scale (table Scale: class label and lower border) and the service's yearly
// capacities of the six supervision directions (table Power, its first row).
// Widget-free; every value is a bound parameter and every change is one
// transaction. A failing statement throws DbError.

#include <QList>
#include <QSqlDatabase>
#include <QVariant>

#include <array>
#include <optional>

namespace kt::risksettings {

// One row of Scale: the class label (a text or NULL) and its lower border (a
// number or NULL).
struct ScaleRow {
    QVariant name;
    QVariant border;
    bool operator==(const ScaleRow &o) const;
};

// The scale's rows in the table's order.
QList<ScaleRow> scaleRows(const QSqlDatabase &db);

// Replaces the stored row `before` by `after`: without `before` the row is
// added, without `after` it is deleted. Scale has no key, so a row is found
// by its values (NULL matching NULL); of several identical rows only one is
// changed. A `before` no longer stored (changed or deleted elsewhere) is
// refused with a DbError and nothing is written.
void replaceScaleRow(const QSqlDatabase &db, const std::optional<ScaleRow> &before, const std::optional<ScaleRow> &after);

constexpr int kDirections = 6;
// The columns of Power in the order of the directions: work, cust, pop,
// child, zpp, epid.
const std::array<const char *, kDirections> &powerColumns();

// The first row of Power (each value a number or NULL); none when the table
// is empty.
std::optional<std::array<QVariant, kDirections>> powerRow(const QSqlDatabase &db);

// Writes the capacities: the directions marked in `changed` when Power has a
// row, all six (a new row) when it has none. Nothing marked writes nothing.
void writePower(const QSqlDatabase &db, const std::array<double, kDirections> &values,
                const std::array<bool, kDirections> &changed);

} // namespace kt::risksettings
