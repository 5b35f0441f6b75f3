#pragma once
// Who may do what on a register. A register file is the user's own: whoever
// can open it may do everything the file's rights allow. A register on a
// PostgreSQL server gives its users one of three levels through roles of the
// server, each a member of the one below:
//
// - a reader (`DATABASE_reader`): the lists, the reports and the export;
// - an inspector (`DATABASE_inspector`): a reader who also adds, changes and
//   deletes subjects, objects and their supervision data;
// - a planner (`DATABASE_planner`): an inspector who also runs the risk
//   calculations, the ranks and the planning, imports, clears the register
//   and edits the dictionaries, the scale and the capacities;
//
// and the owner of the register's tables administers it (creates it, makes
// the roles, upgrades it, copies registers into it). The roles are named
// after the server database, since roles belong to the whole server and one
// server may hold several registers. Nothing a level does at run time needs
// more than the rights below: every table is made by init-db and the upgrade
// steps, never while a program runs.

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>

#include <optional>

namespace kt {

enum class RightsLevel { Reader = 0, Inspector = 1, Planner = 2, Owner = 3 };

// "reader", "inspector", "planner", "owner" (the command line's words).
QString levelWord(RightsLevel level);
std::optional<RightsLevel> levelFromWord(const QString &word);
// The level in messages: "читателя", "инспектора", "планировщика",
// "владельца" (as in "нужна роль инспектора").
QString levelGenitive(RightsLevel level);

// The rights of the session of an open register.
struct RegisterRights {
    RightsLevel level = RightsLevel::Owner;
    QString user;    // the server's user of the session (empty for a file)
    bool server = false;

    bool may(RightsLevel needed) const { return level >= needed; }
    // Why an action that needs `needed` is not offered (a tool tip):
    // "Нужна роль инспектора картотеки: у пользователя ivan ее нет".
    QString missing(RightsLevel needed) const;
};

// Reads the rights of the session of `db` from the server (a file: the
// owner's). Throws DbError when the server does not answer.
RegisterRights readRights(const QSqlDatabase &db);

// The server role of a level for the register of `db` ("region59_reader").
QString levelRole(const QSqlDatabase &db, RightsLevel level);

// The privileges on `table` (a table or view of the register, in any case)
// that each level adds to the one below it; the owner has everything. A
// table this program does not know gives the reader SELECT alone.
struct TableGrants {
    QStringList reader, inspector, planner;
};
TableGrants tableGrants(const QString &table);

// The least level that may do `privilege` (SELECT, INSERT, UPDATE, DELETE,
// TRUNCATE) on `table`.
RightsLevel levelFor(const QString &table, const QString &privilege);

// Whether the three roles of the register of `db` exist on its server.
bool registerRolesExist(const QSqlDatabase &db);

// Gives the three roles of the register of `db` their rights on one table
// or view (taking back any others first, so that a role has exactly its
// level's rights), and on the identity sequences of its columns. The
// session must own the table.
void grantTable(const QSqlDatabase &db, const QString &table);

// grantTable for every table and view of the register's schema (after an
// upgrade that made new ones).
void grantRegisterTables(const QSqlDatabase &db);

// Makes the three roles of the register of `db` (those missing; without
// login, each a member of the one below), and grants them their rights on
// the schema and every table and view of the register. The session must own
// the register's tables and may create roles. Returns the roles' names,
// reader first. Throws DbError with the server's words otherwise.
QStringList createRegisterRoles(const QSqlDatabase &db);

// Gives the server's user `user` the level `level` of the register of `db`
// (the level's role, the other levels' roles taken back). Throws DbError
// when the user or the roles do not exist.
void grantLevel(const QSqlDatabase &db, const QString &user, RightsLevel level);
// Takes every level of the register of `db` back from `user`.
void revokeLevels(const QSqlDatabase &db, const QString &user);

// The text of a statement the server refused for want of a right: one
// sentence naming the right and the level that has it, then the server's
// words under "Подробности:". Empty when the error is of another kind.
QString privilegeRefusal(const QSqlDatabase &db, const QSqlError &error, const QString &sql);

} // namespace kt
