#pragma once
// Identifier allocation: the maximum of a key column + 1.

#include <QSqlDatabase>
#include <QString>

namespace kt {

// Runs the single-value query (the maximum of one key column) and returns its
// value + 1; an empty table (null maximum) gives 1. A failing query throws
// DbError and nothing is allocated.
//
// On a server register, where several programs add rows at once, the
// identifier is also recorded as handed out (register_ids, under a lock of
// the key for the moment of the allocation), and the next one is the
// greatest of the table's and the handed-out identifiers + 1: two programs
// never get the same one, posted or not.
int MaxId(const QSqlDatabase &db, const QString &query);

} // namespace kt
