#pragma once
// What differs between the two back ends of a register: SQLite (a file, the
// embedded default) and PostgreSQL (a shared register on a server). Code
// above this keeps to portable SQL and asks here for the rest.

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace kt {

enum class Backend { Sqlite, Postgres };

Backend backendOf(const QSqlDatabase &db);
inline bool isPostgres(const QSqlDatabase &db) { return backendOf(db) == Backend::Postgres; }

// The Qt driver of a back end.
QString driverName(Backend backend);

// Whether the connection is inside a transaction block now.
bool inTransaction(const QSqlDatabase &db);
// Whether the connection's transaction block has failed: a server then
// undoes the whole block, and a COMMIT would only say ROLLBACK (SQLite undoes
// just the failed statement: never true there).
bool transactionFailed(const QSqlDatabase &db);

// An identifier as the back end keeps it, quoted: SQLite keeps names as
// written; PostgreSQL folds the ASCII letters of unquoted names to lower case
// (base.pg.sql writes them unquoted), so "Short_name" is "short_name" there.
QString sqlName(const QSqlDatabase &db, const QString &name);

// The tables of a register in the order its schema creates them (the
// server register's own tables of its schema version and handed-out
// identifiers left out).
QStringList registerTables(const QSqlDatabase &db);

// The register's name for messages: a file's path, a server register's URI
// with its password masked.
QString registerDisplayName(const QSqlDatabase &db);

// The schema version a register records (PRAGMA user_version of a file, the
// row of register_version on a server; 0 when none).
int recordedSchemaVersion(const QSqlDatabase &db);

} // namespace kt

namespace kt {
// Records the name shown for a connection's register (Connections does so
// when it opens one; an empty text forgets it).
void setRegisterDisplayName(const QString &connectionName, const QString &display);
} // namespace kt
