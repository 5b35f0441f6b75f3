#pragma once
// Identifier allocation: the maximum of a key column + 1.

#include <QSqlDatabase>
#include <QString>

namespace kt {

// Runs the single-value query (the maximum of one key column) and returns its
// value + 1; an empty table (null maximum) gives 1. A failing query throws
// DbError and nothing is allocated.
int MaxId(const QSqlDatabase &db, const QString &query);

} // namespace kt
