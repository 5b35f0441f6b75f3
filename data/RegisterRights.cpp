/*
 * Maps the access levels of a register on a PostgreSQL server to database roles and table
 * privileges, and explains refusals in those terms. tableGrants() is the single table of rules:
 * grantTable() turns it into GRANT statements, and levelFor() reads it backwards to tell which
 * level a refused statement needed. The roles form a chain in which each higher level inherits the
 * lower one, so the rules list just what a level adds. createRegisterRoles() has to run before
 * grantLevel() can give a user a level. readRights() asks the server what the session may actually
 * do instead of looking at role names.
 */
#include "data/RegisterRights.h"

#include "data/Backend.h"
#include "data/Cascades.h"
#include "data/Db.h"

#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>

namespace kt {

namespace {

QString quoted(const QString &identifier)
{
    // A quote inside the name is doubled, so a"b becomes "a""b". Quoting also keeps upper-case
    // letters, which the server would otherwise fold to lower case.
    QString s = identifier;
    s.replace(u'"', QStringLiteral("\"\""));
    return u'"' + s + u'"';
}

const QSet<QString> &inspectorTables()
{
    // Built once on first use. Names are stored in lower case because tableGrants() looks them up
    // that way.
    static const QSet<QString> tables = [] {
        QSet<QString> out{QStringLiteral("data_subject"), QStringLiteral("data_object")};
        for (const QString &t : objectDetailTables())
            out.insert(t.toLower());
        return out;
    }();
    return tables;
}

// The register's relations of the session's schema: tables first (in the
// order they were made), then views.
QStringList schemaRelations(const QSqlDatabase &db)
{
    QStringList out;
    // The kinds are ordinary and partitioned tables, views and materialized views. In the sort,
    // false comes before true, so ordinary tables lead.
    QSqlQuery q = exec(db, QStringLiteral("SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                                          "WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p', 'v', 'm') "
                                          "ORDER BY c.relkind <> 'r', c.oid"));
    while (q.next())
        out << q.value(0).toString();
    return out;
}

QString schemaName(const QSqlDatabase &db)
{
    // current_schema() is null when the search path names no existing schema. Stopping here gives
    // a clear message instead of a failure in a later GRANT.
    const QVariant s = scalar(db, QStringLiteral("SELECT current_schema()"));
    if (s.isNull())
        throw DbError(QStringLiteral("Картотека %1: нет схемы для таблиц (search_path пуст)").arg(registerDisplayName(db)));
    return s.toString();
}

bool roleExists(const QSqlDatabase &db, const QString &role)
{
    // The comparison is exact, including case, and so matches roles created with a quoted name.
    return scalar(db, QStringLiteral("SELECT count(*) FROM pg_roles WHERE rolname = ?"), {role}).toInt() > 0;
}

// The levels that have a role, lowest first. createRegisterRoles() relies on this order when it
// links the roles into a chain; Owner is absent because it comes from owning the tables.
const RightsLevel kLevels[] = {RightsLevel::Reader, RightsLevel::Inspector, RightsLevel::Planner};

} // namespace

QString levelWord(RightsLevel level)
{
    // These words are part of the role names on the server, so changing one would make levelRole()
    // miss the roles that already exist.
    switch (level) {
    case RightsLevel::Reader: return QStringLiteral("reader");
    case RightsLevel::Inspector: return QStringLiteral("inspector");
    case RightsLevel::Planner: return QStringLiteral("planner");
    case RightsLevel::Owner: break;
    }
    return QStringLiteral("owner");
}

std::optional<RightsLevel> levelFromWord(const QString &word)
{
    // The reverse of levelWord(), using it for the comparison so that the two cannot drift apart.
    // The match is exact: "Reader" gives no level.
    for (RightsLevel l : {RightsLevel::Reader, RightsLevel::Inspector, RightsLevel::Planner, RightsLevel::Owner})
        if (word == levelWord(l))
            return l;
    return std::nullopt;
}

QString levelGenitive(RightsLevel level)
{
    // The form that fits after the word for "role" in the messages of missing() and
    // privilegeRefusal().
    switch (level) {
    case RightsLevel::Reader: return QStringLiteral("читателя");
    case RightsLevel::Inspector: return QStringLiteral("инспектора");
    case RightsLevel::Planner: return QStringLiteral("планировщика");
    case RightsLevel::Owner: break;
    }
    return QStringLiteral("владельца");
}

QString RegisterRights::missing(RightsLevel needed) const
{
    // Ownership is worded apart, since no role can give it and naming one would send the user to
    // the wrong request.
    if (needed == RightsLevel::Owner)
        return QStringLiteral("Нужны права владельца картотеки: у пользователя %1 их нет").arg(user);
    return QStringLiteral("Нужна роль %1 картотеки: у пользователя %2 ее нет").arg(levelGenitive(needed), user);
}

RegisterRights readRights(const QSqlDatabase &db)
{
    RegisterRights r;
    // A file register has no server roles, so the default values are returned without a query.
    if (!isPostgres(db))
        return r;
    // to_regclass() gives null for a table that does not exist, and COALESCE turns the null into
    // false, so a database lacking these tables yields the lowest level instead of an error.
    r.server = true;
    // By what the session may do, whichever way it was given (the roles,
    // grants of its own, the owner's membership).
    QSqlQuery q = exec(db, QStringLiteral(
        "SELECT current_user,"
        " COALESCE((SELECT pg_has_role(current_user, c.relowner, 'USAGE') FROM pg_class c WHERE c.oid = to_regclass('data_subject')), false),"
        " COALESCE(has_table_privilege(to_regclass('risk_obj'), 'INSERT') AND has_table_privilege(to_regclass('risk_obj'), 'DELETE')"
        "   AND has_table_privilege(to_regclass('register_run_lock'), 'INSERT'), false),"
        " COALESCE(has_table_privilege(to_regclass('data_subject'), 'UPDATE') AND has_table_privilege(to_regclass('data_object'), 'INSERT')"
        "   AND has_table_privilege(to_regclass('data_object'), 'DELETE'), false)"));
    q.next();
    r.user = q.value(0).toString();
    // Tested from the top down, because higher levels pass the lower tests too: a planner inherits
    // the inspector's rights and has both columns true. The tables and privileges probed must
    // agree with tableGrants(), or a role would be reported as another level.
    r.level = q.value(1).toBool()   ? RightsLevel::Owner
              : q.value(2).toBool() ? RightsLevel::Planner
              : q.value(3).toBool() ? RightsLevel::Inspector
                                    : RightsLevel::Reader;
    return r;
}

QString levelRole(const QSqlDatabase &db, RightsLevel level)
{
    // Roles belong to the whole server and not to one database, so the database name in front
    // keeps registers apart: the database kadry has kadry_reader, kadry_inspector and
    // kadry_planner.
    return scalar(db, QStringLiteral("SELECT current_database()")).toString() + u'_' + levelWord(level);
}

TableGrants tableGrants(const QString &table)
{
    // Each list holds what its level adds to the one below. A privilege in none of the lists is
    // left to the owner.
    const QString t = table.toLower();
    const QStringList change{QStringLiteral("INSERT"), QStringLiteral("UPDATE"), QStringLiteral("DELETE")};
    TableGrants g;
    g.reader = {QStringLiteral("SELECT")};
    // The version row is read by all levels, but changing it stays with the owner.
    if (t == QLatin1String("register_version"))
        return g;
    if (t == QLatin1String("register_ids")) {
        // Every program that adds rows hands out their keys.
        g.inspector = {QStringLiteral("INSERT"), QStringLiteral("UPDATE")};
        return g;
    }
    // Taking the run lock inserts a row and releasing it deletes one, so UPDATE is not granted.
    if (t == QLatin1String("register_run_lock")) {
        g.planner = {QStringLiteral("INSERT"), QStringLiteral("DELETE")};
        return g;
    }
    if (t == QLatin1String("register_history")) {
        // Entries are added, never changed; only the owner trims them.
        g.inspector = {QStringLiteral("INSERT")};
        return g;
    }
    if (inspectorTables().contains(t)) {
        g.inspector = change;
        return g;
    }
    // Result and dictionary tables are recognised by prefix, so a new risk_ or dict_ table is
    // covered without an entry here. A table that fits no rule stays readable and is changed by
    // the owner alone.
    if (t.startsWith(QLatin1String("risk_")) || t.startsWith(QLatin1String("dict_"))
        || QSet<QString>{QStringLiteral("scale"), QStringLiteral("power"), QStringLiteral("health_demage"),
                         QStringLiteral("frequencies")}.contains(t))
        g.planner = change;
    return g;
}

RightsLevel levelFor(const QString &table, const QString &privilege)
{
    // Tested from the lowest level up, so the answer is the least level that suffices. INSERT on
    // risk_obj gives Planner, UPDATE on data_subject gives Inspector, and DELETE on
    // register_history is in no list and gives Owner.
    const TableGrants g = tableGrants(table);
    const QString p = privilege.toUpper();
    if (g.reader.contains(p))
        return RightsLevel::Reader;
    if (g.inspector.contains(p))
        return RightsLevel::Inspector;
    if (g.planner.contains(p))
        return RightsLevel::Planner;
    return RightsLevel::Owner;
}

bool registerRolesExist(const QSqlDatabase &db)
{
    // An incomplete set counts as missing, because granting and revoking levels name all three
    // roles.
    for (RightsLevel l : kLevels)
        if (!roleExists(db, levelRole(db, l)))
            return false;
    return true;
}

void grantTable(const QSqlDatabase &db, const QString &table)
{
    const QString t = sqlName(db, table);
    const TableGrants g = tableGrants(table);
    const QStringList roles{quoted(levelRole(db, RightsLevel::Reader)), quoted(levelRole(db, RightsLevel::Inspector)),
                            quoted(levelRole(db, RightsLevel::Planner))};
    // Everything is revoked first, so that after a change in tableGrants() a repeated run also
    // removes privileges no longer listed. The roles must already exist.
    exec(db, QStringLiteral("REVOKE ALL ON TABLE %1 FROM %2").arg(t, roles.join(QStringLiteral(", "))));
    const QStringList *lists[] = {&g.reader, &g.inspector, &g.planner};
    for (int i = 0; i < 3; ++i)
        if (!lists[i]->isEmpty())
            exec(db, QStringLiteral("GRANT %1 ON TABLE %2 TO %3").arg(lists[i]->join(QStringLiteral(", ")), t, roles[i]));
    // The numbers of the rows a level adds come from the table's sequences
    // (identity and serial columns).
    const RightsLevel adds = levelFor(table, QStringLiteral("INSERT"));
    // Columns without a sequence yield null and are skipped. quote_ident() is needed because the
    // function parses its first argument as an identifier but takes the column name literally.
    QSqlQuery q = exec(db, QStringLiteral("SELECT pg_get_serial_sequence(quote_ident(c.relname), a.attname) FROM pg_attribute a"
                                          " JOIN pg_class c ON c.oid = a.attrelid WHERE c.oid = to_regclass(?)"
                                          " AND a.attnum > 0 AND NOT a.attisdropped"),
                       {table.toLower()});
    QStringList sequences;
    while (q.next())
        if (!q.value(0).isNull())
            sequences << q.value(0).toString();
    // The server returns each sequence name already qualified and quoted, so it goes into the
    // statement unchanged; quoting it again would break it.
    for (const QString &s : sequences) {
        exec(db, QStringLiteral("REVOKE ALL ON SEQUENCE %1 FROM %2").arg(s, roles.join(QStringLiteral(", "))));
        exec(db, QStringLiteral("GRANT SELECT ON SEQUENCE %1 TO %2").arg(s, roles[0]));
        // adds is used as an index into roles, so the enumerators must keep the values 0, 1 and 2
        // in the order reader, inspector, planner. Owner has no entry and is excluded first.
        if (adds != RightsLevel::Owner)
            exec(db, QStringLiteral("GRANT USAGE ON SEQUENCE %1 TO %2").arg(s, roles[int(adds)]));
    }
}

QStringList createRegisterRoles(const QSqlDatabase &db)
{
    const QString schema = schemaName(db);
    const QString database = scalar(db, QStringLiteral("SELECT current_database()")).toString();
    QStringList names;
    // PostgreSQL treats roles and grants as transactional, so they take effect together at the
    // commit.
    Transaction tx(db);
    for (RightsLevel l : kLevels) {
        const QString role = levelRole(db, l);
        // The limit is in bytes, and a Cyrillic letter takes two. "_inspector" adds 10, so 26
        // Cyrillic letters give 62 bytes and fit, while 27 give 64 and are refused. Beyond the
        // limit the server would shorten the name, and later lookups would miss it.
        if (role.toUtf8().size() > 63)
            throw DbError(QStringLiteral("Имя роли %1 длиннее 63 байт: сервер его не примет (выберите базе имя короче)").arg(role));
        // An existing role is kept, so the call can be repeated to complete a partial set.
        if (!roleExists(db, role))
            exec(db, QStringLiteral("CREATE ROLE %1 NOLOGIN").arg(quoted(role)));
        names << role;
    }
    // Inspector becomes a member of reader, and planner of inspector. One role per user is then
    // enough, and the database and schema grants below need to name only the reader.
    exec(db, QStringLiteral("GRANT %1 TO %2").arg(quoted(names[0]), quoted(names[1])));
    exec(db, QStringLiteral("GRANT %1 TO %2").arg(quoted(names[1]), quoted(names[2])));
    exec(db, QStringLiteral("GRANT CONNECT ON DATABASE %1 TO %2").arg(quoted(database), quoted(names[0])));
    exec(db, QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2").arg(quoted(schema), quoted(names[0])));
    grantRegisterTables(db);
    tx.commit();
    return names;
}

void grantRegisterTables(const QSqlDatabase &db)
{
    // Covers views as well as tables. Run it again when relations are added, since a GRANT on a
    // table does not extend to ones made later.
    for (const QString &t : schemaRelations(db))
        grantTable(db, t);
}

void revokeLevels(const QSqlDatabase &db, const QString &user)
{
    // Checks the user only. The three level roles must exist as well, because REVOKE fails on an
    // unknown role; grantLevel() makes sure of that beforehand.
    if (!roleExists(db, user))
        throw DbError(QStringLiteral("На сервере нет пользователя %1").arg(user));
    QStringList roles;
    for (RightsLevel l : kLevels)
        roles << quoted(levelRole(db, l));
    // Revoking a role the user does not hold raises a warning, which this hides. SET LOCAL lasts
    // until the end of the transaction and has no effect outside one, so the caller should have
    // one open.
    exec(db, QStringLiteral("SET LOCAL client_min_messages = error"));
    exec(db, QStringLiteral("REVOKE %1 FROM %2").arg(roles.join(QStringLiteral(", ")), quoted(user)));
}

void grantLevel(const QSqlDatabase &db, const QString &user, RightsLevel level)
{
    if (level == RightsLevel::Owner)
        throw DbError(QStringLiteral("Права владельца не даются ролью: владелец картотеки — владелец ее таблиц"));
    if (!registerRolesExist(db))
        throw DbError(QStringLiteral("У картотеки %1 еще нет ролей: их создает команда roles").arg(registerDisplayName(db)));
    Transaction tx(db);
    // Old levels go first, otherwise a planner made a reader would keep the planner role. Within
    // one transaction, other sessions never see the user without a level.
    revokeLevels(db, user);
    exec(db, QStringLiteral("GRANT %1 TO %2").arg(quoted(levelRole(db, level)), quoted(user)));
    tx.commit();
}

QString privilegeRefusal(const QSqlDatabase &db, const QSqlError &error, const QString &sql)
{
    // 42501 is the SQLSTATE for insufficient privilege. For any other error the empty result tells
    // the caller that this is not a refusal of rights.
    if (error.nativeErrorCode() != QLatin1String("42501"))
        return {};
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    static const QRegularExpression objectRe(QStringLiteral("permission denied for (table|relation|view|sequence|schema) \"?([^\\s\"]+)"));
    static const QRegularExpression sqlTableRe(QStringLiteral("\\b(?:into|update|from|table)\\s+\"?([A-Za-z_][A-Za-z_0-9]*)"),
                                               QRegularExpression::CaseInsensitiveOption);
    const QString verb = sql.trimmed().section(QRegularExpression(QStringLiteral("\\s+")), 0, 0).toUpper();
    QString kind, object;
    // The server's message names the object most precisely, but its wording depends on the
    // server's language. When the English pattern does not match, the first table named in the
    // statement is used instead.
    if (const auto m = objectRe.match(text); m.hasMatch()) {
        kind = m.captured(1);
        object = m.captured(2);
    } else if (const auto s = sqlTableRe.match(sql); s.hasMatch()) {
        kind = QStringLiteral("table");
        object = s.captured(1);
    }
    const QString user = sessionUser(db);
    QString what;
    RightsLevel needed = RightsLevel::Owner;
    // The branches go from the widest cause to the narrowest. Changing roles or the structure
    // keeps needed at Owner, whatever table the statement mentions.
    if (verb == QLatin1String("GRANT") || verb == QLatin1String("REVOKE")) {
        what = QStringLiteral("давать и забирать роли картотеки");
    } else if (kind == QLatin1String("schema") || verb == QLatin1String("CREATE") || verb == QLatin1String("ALTER")
        || verb == QLatin1String("DROP")) {
        what = QStringLiteral("менять устройство картотеки (создавать и изменять таблицы)");
    } else if (kind == QLatin1String("sequence")) {
        what = QStringLiteral("добавлять строки (последовательность номеров %1)").arg(object);
        needed = RightsLevel::Inspector;
    } else {
        // A row read to be changed (SELECT ... FOR UPDATE) needs the right
        // to change it; a COPY into a table the right to add rows.
        const QString privilege = verb == QLatin1String("COPY") ? QStringLiteral("INSERT")
                                  : verb == QLatin1String("SELECT") && sql.contains(QLatin1String("FOR UPDATE"), Qt::CaseInsensitive)
                                      ? QStringLiteral("UPDATE")
                                      : verb;
        // For SELECT ... FOR UPDATE on data_subject the privilege is UPDATE and the level
        // Inspector; plain SELECT would name the reader role, which the user may already have.
        // With no object known, the answer falls back to the owner.
        needed = object.isEmpty() ? RightsLevel::Owner : levelFor(object, privilege);
        const QString t = object.isEmpty() ? QStringLiteral("картотеки") : QStringLiteral("таблицы %1").arg(object);
        if (privilege == QLatin1String("SELECT"))
            what = QStringLiteral("читать строки %1").arg(t);
        else if (privilege == QLatin1String("INSERT"))
            what = QStringLiteral("добавлять строки %1").arg(t);
        else if (privilege == QLatin1String("UPDATE"))
            what = QStringLiteral("изменять строки %1").arg(t);
        else if (privilege == QLatin1String("DELETE"))
            what = QStringLiteral("удалять строки %1").arg(t);
        else
            what = QStringLiteral("изменять %1").arg(t);
    }
    const QString who = needed == RightsLevel::Owner ? QStringLiteral("это может только владелец картотеки")
                                                     : QStringLiteral("нужна роль %1 картотеки, ее дает администратор картотеки")
                                                           .arg(levelGenitive(needed));
    // All texts are filled in by a single arg() call, so a %1 or %2 occurring in the statement,
    // for example in a LIKE pattern, is not taken for a placeholder.
    return QStringLiteral("Сервер отказал: у пользователя %1 нет права %2 — %3.\nПодробности: %4\n%5")
        .arg(user, what, who, text.trimmed(), sql.trimmed());
}

} // namespace kt
