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
// The user a server connection logged in as (a file: the system's user).
QString sessionUser(const QSqlDatabase &db);

// An identifier as the back end keeps it, quoted: SQLite keeps names as
// written; PostgreSQL folds the ASCII letters of unquoted names to lower case
// (base.pg.sql writes them unquoted), so "Short_name" is "short_name" there.
QString sqlName(const QSqlDatabase &db, const QString &name);
// A name with its ASCII letters in lower case, as a server keeps an unquoted
// one (how register names are compared across the back ends).
QString asciiFolded(const QString &name);

// The tables of a register in the order its schema creates them (the
// server register's own tables of its schema version and handed-out
// identifiers left out).
QStringList registerTables(const QSqlDatabase &db);

// The file of an SQLite connection: its database name, or the local path of
// a file: URI (a register read as it is, data/Connections.h).
QString sqliteFile(const QSqlDatabase &db);
QString sqliteFile(const QString &databaseName);

// The register's name for messages: a file's path, a server register's URI
// with its password masked.
QString registerDisplayName(const QSqlDatabase &db);

// The schema version a register records (PRAGMA user_version of a file, the
// row of register_version on a server; 0 when none).
int recordedSchemaVersion(const QSqlDatabase &db);

// The settings every connection to a register gets when it is opened: on
// SQLite no double-quoted string literals, a write-ahead log, foreign keys
// off, synchronous=NORMAL; on a server dates in ISO form, floats written
// exactly (shortest form that reads back bit for bit), standard strings and
// no notices. Throws DbError when the database refuses one.
void applyConnectionSettings(const QSqlDatabase &db);

// A Yes/No value in engine SQL: the literal (TRUE / FALSE, which both back
// ends read: 1 and 0 on SQLite) and the value to bind (an integer 0/1 on
// SQLite, a Boolean on a server).
QString sqlBool(bool value);
QVariant boolValue(const QSqlDatabase &db, bool value);
// A condition that a Yes/No column holds a value other than No, in a form
// both back ends read ("COALESCE(col, FALSE) <> FALSE" spelled per back end
// where it matters: `col IS NOT 0` is SQLite's alone).
QString sqlIsTrue(const QSqlDatabase &db, const QString &column);
// An integer bound value turned into a Yes/No in SQL ("(? <> 0)"): lets a
// writer that binds numbers only set a Yes/No column on either back end.
QString sqlBoolFromInteger(const QString &placeholder);

// Row order and row identity in engine SQL. SQLite keeps the rows of a table
// in their entry order (rowid); a server has no such column. The order of a
// table's rows for the engine: the key columns given (what the engine groups
// by), then the entry order: SQLite's rowid, on a server the row's place in
// the table (ctid: for a register copied from a file, the file's row order).
// `table` qualifies the names when given.
QString rowOrder(const QSqlDatabase &db, const QStringList &keyColumns = {}, const QString &table = {});
// An integer that identifies a row of a table while a run holds the
// register's run lock (nothing else changes rows meanwhile) and that grows
// with rowOrder's entry order: SQLite's rowid, the server's ctid as a number.
QString rowNumber(const QSqlDatabase &db, const QString &table = {});
// The condition that a row of `table` is the one numbered `number` (an SQL
// expression, a bound value or a column of a VALUES list).
QString rowNumberIs(const QSqlDatabase &db, const QString &table, const QString &number);
// The condition that two values differ, NULL being a value of its own
// (SQLite's "a IS NOT b", a server's "a IS DISTINCT FROM b").
QString sqlDiffers(const QSqlDatabase &db, const QString &a, const QString &b);
// The year of a date column as an integer (SQLite keeps dates as ISO text,
// a server as DATE).
QString sqlYearOf(const QSqlDatabase &db, const QString &column);

} // namespace kt

namespace kt {
// Records the name shown for a connection's register (Connections does so
// when it opens one; an empty text forgets it).
void setRegisterDisplayName(const QString &connectionName, const QString &display);
} // namespace kt
