#pragma once
// Registers on a PostgreSQL server: connecting (the password from the URI,
// PGPASSWORD, ~/.pgpass or the program's prompt), checking that a database is
// a register, and the schema of a new one (data/schema/base.pg.sql).

#include "data/Connections.h"
#include "data/RegisterName.h"

#include <QSqlDatabase>
#include <QString>
#include <functional>

namespace kt {

// Asks the user for the password of a server register (the window shows a
// dialog); `reason` says why (none given, or the one given was refused).
// Returns false when the user declines. Without a provider no one is asked.
using PasswordProvider = std::function<bool(const RegisterName &name, const QString &reason, QString *password)>;
void setPasswordProvider(PasswordProvider provider);

// Connects to the server's database under `connectionName` (replacing a
// connection of that name). Throws DbError naming the register (its password
// masked) when the driver is missing or the server refuses.
QSqlDatabase connectServer(const RegisterName &name, const QString &connectionName);

// connectServer, then checks that the database holds a register of `kind` of
// this program's schema version; throws DbError otherwise (the connection is
// then closed).
QSqlDatabase openServerRegister(const RegisterName &name, const QString &connectionName, RegisterKind kind);

// The user tables and views of a server database (schema.name), at most
// `limit` of them: empty for an empty database.
QStringList serverRelations(const QSqlDatabase &db, int limit = 5);

} // namespace kt
