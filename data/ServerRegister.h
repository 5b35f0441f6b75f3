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
// dialog); `reason` says why: its first line "Сервер требует пароль" (none
// given) or "Пароль не подошел" (the one tried was refused), then the
// server's words (passwords masked).
// Returns false when the user declines. Without a provider no one is asked.
using PasswordProvider = std::function<bool(const RegisterName &name, const QString &reason, QString *password)>;
void setPasswordProvider(PasswordProvider provider);

// Passwords that opened a server register in this run, kept in this
// process's memory only (never written anywhere), by the register's name
// without password (RegisterName::storable()): a name without a password
// that connectServer is given later (another connection of the window, a
// worker thread's own connection) is tried with the remembered one first.
// connectServer remembers every password that opened a connection.
void rememberServerPassword(const RegisterName &name);
// The remembered password of a register (empty when none).
QString rememberedServerPassword(const RegisterName &name);
void forgetServerPassword(const RegisterName &name);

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
