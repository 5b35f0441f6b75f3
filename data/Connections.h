#pragma once
// Opening register files. The main window keeps three named connections:
// ADOConnection and ADOConnection1 on the working register (the second for
// identifier allocation and the long runs), ADOConnection2 on the staging file
// (opened when the import first needs it: a start works without the file).

#include <QSqlDatabase>
#include <QString>

namespace kt {

inline const QString kMainConnection = QStringLiteral("ADOConnection");
inline const QString kSecondConnection = QStringLiteral("ADOConnection1");
inline const QString kStagingConnection = QStringLiteral("ADOConnection2");

enum class RegisterKind { Working, Staging };

// Opens an existing register file under the given connection name (replacing
// a connection of that name): WAL journal, busy timeout, foreign keys off.
// A postgresql:// URI (data/RegisterName.h) opens a register on a server
// instead (data/ServerRegister.h).
// Throws DbError naming the file when it is missing, unreadable or not a
// register of the given kind.
QSqlDatabase openRegister(const QString &path, const QString &connectionName,
                          RegisterKind kind = RegisterKind::Working);

// Sets `db` (an SQLite connection not yet open) to read the file `path`
// only, leaving nothing beside it: a file with no write-ahead log beside it
// is read as a file that does not change (on a read-only medium SQLite could
// not read it otherwise), one with a log (another program writes it) through
// the log, read only.
void setReadOnlyFile(QSqlDatabase &db, const QString &path);

// Closes and removes a named connection (if it exists).
void closeConnection(const QString &connectionName);

// Opens the two connections of the main window on the home's working
// register (home::registerName(): the --db option, profile.Ini's setting or
// DB/Base.db). Throws DbError naming the register (a password masked).
void openMainConnections();

// The staging connection (ADOConnection2) on the staging file of the home's
// register (home::stagingFileOf: DB/Load.db for DB/Base.db),
// opened on its first use and kept open after. Throws DbError naming the file
// when it is missing or no staging file; the next call tries again.
QSqlDatabase stagingConnection();

// A connection of the calling thread on the same register as `db` (workers
// use their own connection); the name is derived from `purpose` and the
// thread. A server register's connection logs in as `db` did (a password the
// user typed is held in this process's memory only).
QSqlDatabase cloneForThread(const QSqlDatabase &db, const QString &purpose);
// The same, by the name of the connection to copy: the form for a worker
// thread (a connection's settings are read under Qt's lock, never through a
// copy of another thread's connection).
QSqlDatabase cloneForThread(const QString &connectionName, const QString &purpose);

// The name under which any thread opens the register of `db` again with
// openRegister: a file's path, or a server register's URI without its
// password (the password that opened `db` is remembered in memory, see
// data/ServerRegister.h). Never shown: registerDisplayName() is for the user.
// A server connection that openRegister did not open gets its URI from its
// settings.
QString registerAddress(const QSqlDatabase &db);

} // namespace kt
