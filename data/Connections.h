#pragma once
// Opening register files. The main window keeps three named connections:
// ADOConnection and ADOConnection1 on the working register (the second for
// identifier allocation and the long runs), ADOConnection2 on the staging file.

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

// Closes and removes a named connection (if it exists).
void closeConnection(const QString &connectionName);

// Opens the three connections of the main window on the home folder's files.
void openMainConnections();

// A connection of the calling thread on the same file as `db` (workers use
// their own connection); the name is derived from the thread.
QSqlDatabase cloneForThread(const QSqlDatabase &db, const QString &purpose);

} // namespace kt
