#pragma once
// Values between QVariant and SQLite's own statements, exactly as Qt's SQLite
// driver binds and reads them, for the bulk paths that run statements
// straight on a connection's handle (no name looked up per bound position,
// no cache of each row's values).

#include <QSqlDatabase>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;

namespace kt::sqlitevalues {

// The SQLite handle of an open connection of Qt's SQLite driver, or null.
sqlite3 *handle(const QSqlDatabase &db);

// Binds `v` at position `at` (from 1) as the driver would; texts and blobs
// are bound where they are, so `v` must outlive the statement's run.
int bind(sqlite3_stmt *stmt, int at, const QVariant &v);

// Column `i` of the current row as the driver reads it.
QVariant column(sqlite3_stmt *stmt, int i);

// The type the driver gives column `i` in a record: from its declared type,
// else from the first row's value (`hasRow`), else none.
QMetaType::Type columnType(sqlite3_stmt *stmt, int i, bool hasRow);

} // namespace kt::sqlitevalues
