/*
 * Records who changed what in a register, kept in an SQLite file or on a PostgreSQL server, as
 * rows of register_history, and reads them back as Russian text. Triggers write the row entries:
 * on a file, attach() makes temporary ones per connection, fed by the one-row table
 * kt_history_context; on a server, install() makes lasting ones that read session settings. Action
 * and Pause change that shared context for a scope. InsertLog and RunRecord put bulk entries in
 * place of the per-row ones, and write() adds entries directly. entries() lists the table newest
 * first. A file connection records row edits only after attach().
 */
#include "data/History.h"

#include "data/Backend.h"
#include "data/Db.h"
#include "data/SubjectsTable.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSysInfo>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

#include <cstdio>
#include <cstring>

#include <QSqlDriver>
#include <sqlite3.h>

#include <pwd.h>
#include <unistd.h>

namespace kt::history {

namespace {

// An SQL expression to be spliced into statements, not a value to bind. SQLite's 'now' is UTC and
// the text has a fixed width down to milliseconds, so comparing texts compares times; utcText()
// and the server functions use the same layout. Its percent marks are followed by letters, so
// QString::arg() leaves them alone.
const QString kMoment = QStringLiteral("strftime('%Y-%m-%d %H:%M:%f', 'now')");
// The order here is the order of the SELECT and VALUES lists joined to it in this file's SQL; a
// column added or moved must be changed there and in the server functions too. The id is left out,
// so the table has to supply it.
const QString kColumns = QStringLiteral("at, user_name, computer, program, action, kind, table_name, row_key, id_subject, id_object, fields");

// Gives a name in any case: the account's entry in the password database, then USER, then the bare
// number, so that uid 1000 with neither of the others is recorded as "1000".
QString osUser()
{
    if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_name && *pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    const QString env = qEnvironmentVariable("USER");
    return env.isEmpty() ? QString::number(getuid()) : env;
}

// Stored with the entries as their program, so an empty application name is replaced here rather
// than left blank in the history.
QString programName()
{
    const QString app = QCoreApplication::applicationName();
    return app.isEmpty() ? QStringLiteral("kartoteka") : app;
}

// Whether a statement runs; no exception (the guards restore quietly).
bool tryExec(const QSqlDatabase &db, const QString &sql, const QVariantList &values = {})
{
    // A failed prepare and a failed run both give false. The destructors of Action, Pause and
    // InsertLog rely on this, as an exception leaving a destructor would end the program.
    QSqlQuery q(db);
    if (!q.prepare(sql))
        return false;
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    return q.exec();
}

// No value means that the statement failed or gave no row; a NULL in the row comes back as a null
// QVariant inside the optional. currentAction() turns both into an empty text.
std::optional<QVariant> tryScalar(const QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql) || !q.next())
        return std::nullopt;
    return q.value(0);
}

// Quoting lets a column be named like an SQL keyword. The name must not hold a double quote
// itself, since none is doubled here.
QString quotedName(const QString &column)
{
    return u'"' + column + u'"';
}

// kt_history_fields(kind, ...): the JSON object of an entry's fields, for the
// file's triggers. "update": groups of (name, before, after), the changed
// ones listed, NULL when none changed; "insert" and "delete": groups of
// (name, value), the values that are not NULL. Done here rather than in SQL,
// so that a statement on a followed table compiles its trigger quickly.
void appendJson(QByteArray &out, sqlite3_value *v)
{
    // The storage class of the value decides, not the declared type of its column: SQLite may keep
    // a text in an INTEGER column, and it is then written as a JSON string.
    switch (sqlite3_value_type(v)) {
    case SQLITE_NULL:
        out += "null";
        return;
    case SQLITE_INTEGER:
        out += QByteArray::number(sqlite3_value_int64(v));
        return;
    case SQLITE_FLOAT: {
        // Seventeen significant digits bring back the same double when read (0.1 is written as
        // 0.10000000000000001). JSON has no infinity or NaN, so these become null.
        const double d = sqlite3_value_double(v);
        out += std::isfinite(d) ? QByteArray::number(d, 'g', 17) : QByteArray("null");
        return;
    }
    default: {
        // Text and blobs both end here. The text is fetched before its length, because fetching
        // may convert the value and so change the number of bytes.
        const auto *t = reinterpret_cast<const char *>(sqlite3_value_text(v));
        const int n = sqlite3_value_bytes(v);
        out += '"';
        for (int i = 0; i < n; ++i) {
            const char c = t[i];
            // JSON requires a backslash before these two characters. Bytes of a multi-byte UTF-8
            // character are 0x80 or more and pass through unchanged, so Cyrillic stays readable in
            // the stored text.
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(static_cast<unsigned char>(c)));
                out += buf;
            } else {
                out += c;
            }
        }
        out += '"';
    }
    }
}

// Decides whether an update touched a field. NULL equals NULL and nothing else, and values of
// different storage classes differ, so a change from 1 to '1' or to 1.0 counts as a change.
bool sameValue(sqlite3_value *a, sqlite3_value *b)
{
    const int ta = sqlite3_value_type(a), tb = sqlite3_value_type(b);
    if (ta == SQLITE_NULL || tb == SQLITE_NULL)
        return ta == tb;
    if (ta != tb)
        return false;
    switch (ta) {
    case SQLITE_INTEGER:
        return sqlite3_value_int64(a) == sqlite3_value_int64(b);
    case SQLITE_FLOAT:
        return sqlite3_value_double(a) == sqlite3_value_double(b);
    default:
        // Texts and blobs are compared byte by byte, so a change of letter case alone is recorded.
        // The lengths are compared first, which keeps memcmp within both values.
        return sqlite3_value_bytes(a) == sqlite3_value_bytes(b)
               && std::memcmp(sqlite3_value_blob(a), sqlite3_value_blob(b), size_t(sqlite3_value_bytes(a))) == 0;
    }
}

// For example, ('update', 'soc', 0, 1, 'year', 2020, 2020) gives {"soc":[0,1]}, and ('insert',
// 'name', 'A', 'inn', NULL) gives {"name":[null,"A"]}. The pairs are [before, after] for all
// kinds, which is what entries() expects when it reads them.
void historyFields(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (argc < 1) {
        sqlite3_result_null(ctx);
        return;
    }
    const bool update = std::strcmp(reinterpret_cast<const char *>(sqlite3_value_text(argv[0])), "update") == 0;
    // An update passes name, before and after for a field; the other kinds pass name and value.
    const int group = update ? 3 : 2;
    QByteArray out("{");
    bool any = false;
    // The condition asks for a whole group, so an incomplete one at the end is not read. With 7
    // arguments of an update, i takes 1 and 4, and argument 6 is the last one used.
    for (int i = 1; i + group - 1 < argc; i += group) {
        if (update ? sameValue(argv[i + 1], argv[i + 2]) : sqlite3_value_type(argv[i + 1]) == SQLITE_NULL)
            continue;
        if (any)
            out += ',';
        any = true;
        // The name goes out unescaped: it is a column name that fileTriggers() or finish() wrote
        // into the SQL, and must need no JSON escaping.
        out += '"';
        out += reinterpret_cast<const char *>(sqlite3_value_text(argv[i]));
        out += "\":[";
        if (update) {
            appendJson(out, argv[i + 1]);
            out += ',';
            appendJson(out, argv[i + 2]);
        } else if (std::strcmp(reinterpret_cast<const char *>(sqlite3_value_text(argv[0])), "insert") == 0) {
            // An inserted row has no state before it, so null takes the first place; a deleted row
            // below has the null in the second.
            out += "null,";
            appendJson(out, argv[i + 1]);
        } else {
            appendJson(out, argv[i + 1]);
            out += ",null";
        }
        out += ']';
    }
    // NULL tells the trigger's WHERE to write no entry. An inserted or deleted row whose fields
    // are all NULL still gives "{}", which is not NULL, so the entry is kept.
    if (update && !any) {
        sqlite3_result_null(ctx);
        return;
    }
    out += '}';
    // SQLITE_TRANSIENT makes SQLite take its own copy, needed because the buffer dies when this
    // function returns.
    sqlite3_result_text(ctx, out.constData(), int(out.size()), SQLITE_TRANSIENT);
}

// Gives the raw connection inside Qt's driver, or nullptr when the driver is missing or is not an
// SQLite one. The type name is checked before the cast, as the handle's type depends on the
// driver. Qt keeps the ownership, so the result must not be closed here or kept longer than the
// connection.
sqlite3 *sqliteHandle(const QSqlDatabase &db)
{
    if (!db.driver())
        return nullptr;
    const QVariant h = db.driver()->handle();
    if (h.isValid() && qstrcmp(h.typeName(), "sqlite3*") == 0)
        return *static_cast<sqlite3 *const *>(h.constData());
    return nullptr;
}

// The SQL of the file's triggers of one table with the given columns; and
// in *bulk the statement that writes the insert entries of the rows after a
// given rowid at once (row alias r, the context c).
QStringList fileTriggers(const TrackedTable &t, const QStringList &columns, QString *bulk = nullptr)
{
    // The folded name goes into the trigger names and the table_name column, so that
    // "Data_Object_work" and "data_object_work" are one table to a reader; the triggers themselves
    // are set on the name as listed.
    const QString table = asciiFolded(t.name);
    // Builds the SQL for row_key. A single key column is taken as it is; several are joined by
    // slashes, so id_object 15 and id_vd 3 give '15/3'. In SQL one NULL operand makes the whole
    // concatenation NULL, hence the coalesce in the joined form.
    auto key = [&](const QString &row) {
        QStringList parts;
        for (const QString &k : t.key)
            parts << (t.key.size() == 1 ? QStringLiteral("%1.%2").arg(row, quotedName(k))
                                        : QStringLiteral("coalesce(%1.%2, '')").arg(row, quotedName(k)));
        return parts.join(QStringLiteral(" || '/' || "));
    };
    // The columns are looked for by folded name but kept in the file's own spelling, as one table
    // has Id_Object where another has id_object.
    QString subjectColumn, objectColumn;
    for (const QString &c : columns) {
        if (asciiFolded(c) == QLatin1String("id_subject"))
            subjectColumn = c;
        if (asciiFolded(c) == QLatin1String("id_object"))
            objectColumn = c;
    }
    // A table without id_subject finds its subject through data_object. If the object's row is
    // already gone when the trigger runs, the lookup gives NULL; entries() still finds such an
    // entry by its id_object.
    auto subject = [&](const QString &row) {
        if (!subjectColumn.isEmpty())
            return QStringLiteral("%1.%2").arg(row, quotedName(subjectColumn));
        if (!objectColumn.isEmpty())
            return QStringLiteral("(SELECT id_subject FROM data_object WHERE id_object = %1.%2)").arg(row, quotedName(objectColumn));
        return QStringLiteral("NULL");
    };
    auto object = [&](const QString &row) {
        return objectColumn.isEmpty() ? QStringLiteral("NULL") : QStringLiteral("%1.%2").arg(row, quotedName(objectColumn));
    };
    // A JSON object of the fields: {"name": [before, after], ...}.
    auto fields = [&](const QString &kind, const QString &row) {
        // Makes the argument list of kt_history_fields: for an update of soc it adds 'soc',
        // OLD."soc", NEW."soc". The row alias is used by the other kinds alone, since an update
        // reads both states.
        QStringList args{u'\'' + kind + u'\''};
        for (const QString &c : columns) {
            const QString n = quotedName(c);
            if (kind == QLatin1String("update"))
                args << QStringLiteral("'%1', OLD.%2, NEW.%2").arg(c, n);
            else
                args << QStringLiteral("'%1', %2.%3").arg(c, row, n);
        }
        return QStringLiteral("kt_history_fields(%1)").arg(args.join(QStringLiteral(", ")));
    };
    // Holds a DROP and then a CREATE for insert, then for update, then for delete. InsertLog takes
    // the first two by position, so this order must stay.
    QStringList out;
    for (const QString &kind : {QStringLiteral("insert"), QStringLiteral("update"), QStringLiteral("delete")}) {
        // A delete trigger has no NEW row and an insert trigger no OLD one. An update takes its
        // key and owner from NEW, so a changed key is recorded with its new value.
        const QString row = kind == QLatin1String("delete") ? QStringLiteral("OLD") : QStringLiteral("NEW");
        // The WHEN condition is tested before the trigger body, so a paused connection builds no
        // JSON. Inserts have a second switch of their own beside the general one.
        const QString when = kind == QLatin1String("insert") ? QStringLiteral("(SELECT recording AND inserts FROM kt_history_context)")
                                                             : QStringLiteral("(SELECT recording FROM kt_history_context)");
        // Gives names such as kt_history_data_object_insert. detach() finds the triggers by the
        // kt_history_ beginning, so the two must change together.
        const QString name = QStringLiteral("kt_history_%1_%2").arg(table, kind);
        // Dropping first lets attach() run again on the same connection and rebuild the triggers
        // from the columns the table has by then.
        out << QStringLiteral("DROP TRIGGER IF EXISTS temp.%1").arg(name);
        // An update that changed nothing leaves no entry (the fields NULL).
        out << QStringLiteral("CREATE TEMP TRIGGER %1 AFTER %2 ON main.%3 WHEN %4 BEGIN "
                              "INSERT INTO register_history (%5) SELECT %6, c.user_name, c.computer, c.program, c.action, '%7', '%8', "
                              "%9, %10, %11, f.fields FROM kt_history_context AS c, (SELECT %12 AS fields) AS f "
                              "WHERE f.fields IS NOT NULL; END")
                   .arg(name, kind.toUpper(), quotedName(t.name), when, kColumns, kMoment, kind, table)
                   .arg(key(row), subject(row), object(row), fields(kind, row));
    }
    // Gives the same entries as the insert trigger, with r in place of NEW. It does not look at
    // the recording and inserts switches, so it also works while the triggers are paused. The
    // single placeholder is the highest rowid known before the inserts, and ordering by rowid
    // makes the entries follow the order of the rows.
    if (bulk)
        *bulk = QStringLiteral("INSERT INTO register_history (%1) SELECT %2, c.user_name, c.computer, c.program, c.action, 'insert', "
                               "'%3', %4, %5, %6, %7 FROM main.%8 AS r, kt_history_context AS c WHERE r.rowid > ? ORDER BY r.rowid")
                    .arg(kColumns, kMoment, table, key(QStringLiteral("r")), subject(QStringLiteral("r")), object(QStringLiteral("r")),
                         fields(QStringLiteral("insert"), QStringLiteral("r")), quotedName(t.name));
    return out;
}

// One function serves all followed tables, because it reads rows as JSON and gets the key columns
// as trigger arguments. It runs with its owner's rights, so writers need no INSERT right on
// register_history; session_user is used because current_user would be that owner. The search path
// is fixed at creation, so install() must run with the register's schema on it. Updates come row
// by row, inserts and deletes as whole statements through new_rows and old_rows. The alias
// kt_history_row must not match a column, or to_jsonb would take that column instead of the row.
const QString kServerRowsFunction = QStringLiteral(R"SQL(
CREATE OR REPLACE FUNCTION register_history_rows() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $f$
DECLARE
  moment text;
  who text := session_user;
  host text := current_setting('kartoteka.computer', true);
  prog text := current_setting('kartoteka.program', true);
  what text := coalesce(nullif(current_setting('kartoteka.action', true), ''), 'Правка');
  keys text[] := TG_ARGV;
BEGIN
  IF coalesce(current_setting('kartoteka.history', true), '') = 'off' THEN
    RETURN NULL;
  END IF;
  moment := to_char(clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS.MS');
  IF TG_OP = 'UPDATE' THEN
    INSERT INTO register_history (at, user_name, computer, program, action, kind, table_name, row_key, id_subject, id_object, fields)
    SELECT moment, who, host, prog, what, 'update', TG_TABLE_NAME,
      (SELECT string_agg(r.n ->> u.k, '/' ORDER BY u.i) FROM unnest(keys) WITH ORDINALITY u(k, i)),
      coalesce((r.n ->> 'id_subject')::integer,
               (SELECT d.id_subject FROM data_object d WHERE d.id_object = (r.n ->> 'id_object')::integer)),
      (r.n ->> 'id_object')::integer,
      (SELECT jsonb_object_agg(e.key, jsonb_build_array(b.value, e.value))::text
         FROM jsonb_each(r.n) e JOIN jsonb_each(r.o) b ON b.key = e.key WHERE e.value IS DISTINCT FROM b.value)
    FROM (SELECT to_jsonb(NEW) AS n, to_jsonb(OLD) AS o) r;
  ELSIF TG_OP = 'INSERT' THEN
    INSERT INTO register_history (at, user_name, computer, program, action, kind, table_name, row_key, id_subject, id_object, fields)
    SELECT moment, who, host, prog, what, 'insert', TG_TABLE_NAME,
      (SELECT string_agg(coalesce(r.n ->> u.k, ''), '/' ORDER BY u.i) FROM unnest(keys) WITH ORDINALITY u(k, i)),
      coalesce((r.n ->> 'id_subject')::integer,
               (SELECT d.id_subject FROM data_object d WHERE d.id_object = (r.n ->> 'id_object')::integer)),
      (r.n ->> 'id_object')::integer,
      coalesce((SELECT jsonb_object_agg(e.key, jsonb_build_array(NULL, e.value))::text
                  FROM jsonb_each(r.n) e WHERE e.value <> 'null'::jsonb), '{}')
    FROM (SELECT to_jsonb(kt_history_row) AS n FROM new_rows kt_history_row) r;
  ELSE
    INSERT INTO register_history (at, user_name, computer, program, action, kind, table_name, row_key, id_subject, id_object, fields)
    SELECT moment, who, host, prog, what, 'delete', TG_TABLE_NAME,
      (SELECT string_agg(coalesce(r.n ->> u.k, ''), '/' ORDER BY u.i) FROM unnest(keys) WITH ORDINALITY u(k, i)),
      coalesce((r.n ->> 'id_subject')::integer,
               (SELECT d.id_subject FROM data_object d WHERE d.id_object = (r.n ->> 'id_object')::integer)),
      (r.n ->> 'id_object')::integer,
      coalesce((SELECT jsonb_object_agg(e.key, jsonb_build_array(e.value, NULL))::text
                  FROM jsonb_each(r.n) e WHERE e.value <> 'null'::jsonb), '{}')
    FROM (SELECT to_jsonb(kt_history_row) AS n FROM old_rows kt_history_row) r;
  END IF;
  RETURN NULL;
END
$f$)SQL");

// The way write() adds entries on a server. Time and user are set here, and computer, program and
// action come from the session, so the caller passes just the remaining six values. The returned 1
// gives write() something to count. The parameter order must match the v(k, t, r, s, o, f) list
// there.
const QString kServerNoteFunction = QStringLiteral(R"SQL(
CREATE OR REPLACE FUNCTION register_history_note(p_kind text, p_table text, p_key text, p_subject integer,
                                                 p_object integer, p_fields text) RETURNS integer
LANGUAGE sql SECURITY DEFINER SET search_path FROM CURRENT AS $f$
  INSERT INTO register_history (at, user_name, computer, program, action, kind, table_name, row_key, id_subject, id_object, fields)
  VALUES (to_char(clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS.MS'), session_user,
          current_setting('kartoteka.computer', true), current_setting('kartoteka.program', true),
          coalesce(nullif(current_setting('kartoteka.action', true), ''), 'Правка'),
          p_kind, p_table, p_key, p_subject, p_object, p_fields)
  RETURNING 1
$f$)SQL");

// Raising an exception makes the whole UPDATE fail. The trigger that calls it covers updates
// alone: inserts add entries, and trimBefore() deletes old ones.
const QString kServerKeptFunction = QStringLiteral(R"SQL(
CREATE OR REPLACE FUNCTION register_history_kept() RETURNS trigger LANGUAGE plpgsql AS $f$
BEGIN
  RAISE EXCEPTION 'История изменений картотеки не изменяется';
END
$f$)SQL");

// The context's action of a connection (empty when it has none).
QString currentAction(const QSqlDatabase &db)
{
    // A setting that was not set gives NULL here instead of an error, thanks to the second
    // argument. On a file, a connection without kt_history_context makes the query fail quietly,
    // and the result is empty as well.
    if (isPostgres(db))
        return tryScalar(db, QStringLiteral("SELECT current_setting('kartoteka.action', true)")).value_or(QVariant()).toString();
    return tryScalar(db, QStringLiteral("SELECT action FROM kt_history_context")).value_or(QVariant()).toString();
}

// Turns the start of a local day into the stored form of time: at UTC+3, 10 March 2024 becomes
// "2024-03-09 21:00:00.000". Both callers check that the day is valid first.
QString utcText(const QDate &day)
{
    return QDateTime(day, QTime(0, 0)).toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// Turns a stored JSON value into the form Entry holds. Null, and an element missing from an array,
// become an empty QVariant, which changes() shows as a dash.
QVariant jsonValue(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return {};
    case QJsonValue::Bool:
        return v.toBool();
    case QJsonValue::Double: {
        // Whole numbers below 9e15, which a double holds exactly, become integers, so a code stays
        // a code: 15 comes back as qint64 15, while 2.5 remains a double.
        const double d = v.toDouble();
        if (d == double(qint64(d)) && std::abs(d) < 9e15)
            return qint64(d);
        return d;
    }
    default:
        return v.toVariant();
    }
}

} // namespace

// The tables whose rows are followed, with the columns that make up row_key. The order of the key
// columns is the order of the parts in the stored key, so changing it makes new keys unlike those
// already recorded. attach() skips a table the file lacks, but install() names each of them in its
// SQL, so a server must have them all.
const std::vector<TrackedTable> &trackedTables()
{
    static const std::vector<TrackedTable> tables = {
        {QStringLiteral("data_subject"), {QStringLiteral("id_subject")}},
        {QStringLiteral("data_object"), {QStringLiteral("id_object")}},
        {QStringLiteral("dict_join"), {QStringLiteral("id_vd")}},
        {QStringLiteral("data_statistic_voilations"),
         {QStringLiteral("id_object"), QStringLiteral("id_vd"), QStringLiteral("id_article_of_law")}},
        {QStringLiteral("Data_Object_population"), {QStringLiteral("Id_Object"), QStringLiteral("id_vd")}},
        {QStringLiteral("data_last_inspection"), {QStringLiteral("id_object"), QStringLiteral("id_vd")}},
        {QStringLiteral("data_inpection_statistics"), {QStringLiteral("id_object"), QStringLiteral("id_vd")}},
        {QStringLiteral("data_license"), {QStringLiteral("id_object"), QStringLiteral("id_vd")}},
        {QStringLiteral("data_ruling"), {QStringLiteral("id_object"), QStringLiteral("id_vd")}},
        {QStringLiteral("Data_Object_work"), {QStringLiteral("id")}},
        {QStringLiteral("Data_customers_service"), {QStringLiteral("id")}},
        {QStringLiteral("Data_population_air"), {QStringLiteral("id")}},
        {QStringLiteral("Data_population_soil"), {QStringLiteral("id")}},
        {QStringLiteral("Data_customers_product"), {QStringLiteral("id")}},
        {QStringLiteral("Data_customers_food"), {QStringLiteral("id")}},
    };
    return tables;
}

// The class fields a calculation run may change. Their order gives the positions in the lists that
// classes() builds, and RunRecord's temporary table kt_run_before spells out the same names, so a
// new field must be added there as well.
const QStringList &runFields()
{
    static const QStringList fields = {QStringLiteral("R_class_mr"), QStringLiteral("soc"), QStringLiteral("R_class_806")};
    return fields;
}

// to_regclass gives NULL for an unknown table where a plain cast would fail. On a file the search
// is limited to the main database, so a temporary table of that name does not count.
bool present(const QSqlDatabase &db)
{
    if (isPostgres(db))
        return !scalar(db, QStringLiteral("SELECT to_regclass('register_history')")).isNull();
    return scalar(db, QStringLiteral("SELECT count(*) FROM main.sqlite_master WHERE type = 'table' AND name = 'register_history'"))
               .toInt() == 1;
}

// Prepares one connection. A server needs just the program and computer names, its triggers being
// part of the database. On a file the SQL function, the context table and the triggers belong to
// the connection and vanish with it, so this must run after each opening. It may be repeated: the
// function is replaced, the context rewritten and the triggers rebuilt.
void attach(const QSqlDatabase &db)
{
    if (isPostgres(db)) {
        // The false makes the settings last for the session rather than the current transaction.
        exec(db, QStringLiteral("SELECT set_config('kartoteka.program', ?, false), set_config('kartoteka.computer', ?, false)"),
             {programName(), QSysInfo::machineHostName()});
        return;
    }
    // Without the history table the triggers would have nowhere to write, and edits of the
    // followed tables would fail.
    if (!present(db))
        return;
    // The -1 accepts any number of arguments, as the count depends on the table: an update of n
    // columns passes 3n + 1. That number has to stay within SQLite's limit on function arguments.
    sqlite3 *handle = sqliteHandle(db);
    if (!handle || sqlite3_create_function_v2(handle, "kt_history_fields", -1, SQLITE_UTF8, nullptr, historyFields, nullptr,
                                              nullptr, nullptr) != SQLITE_OK)
        throw DbError(QStringLiteral("Картотека %1: не удалось подготовить запись истории изменений").arg(registerDisplayName(db)));
    exec(db, QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS kt_history_context (recording INTEGER, inserts INTEGER, "
                            "user_name TEXT, computer TEXT, program TEXT, action TEXT)"));
    // The table must hold exactly one row. The triggers join it to the changed row, so two rows
    // would double the entries and none would suppress them.
    exec(db, QStringLiteral("DELETE FROM kt_history_context"));
    exec(db, QStringLiteral("INSERT INTO kt_history_context VALUES (1, 1, ?, ?, ?, ?)"),
         {osUser(), QSysInfo::machineHostName(), programName(), kEdit});
    for (const TrackedTable &t : trackedTables()) {
        QStringList columns;
        // The columns come from the file itself, so the triggers fit the table as it is, whatever
        // columns it has.
        QSqlQuery q = exec(db, QStringLiteral("SELECT name FROM pragma_table_info(?, 'main') ORDER BY cid"), {t.name});
        while (q.next())
            columns << q.value(0).toString();
        // No columns means that the file has no such table, and a trigger on it could not be
        // created.
        if (columns.isEmpty())
            continue;
        for (const QString &sql : fileTriggers(t, columns))
            exec(db, sql);
    }
}

// Stops the recording of row changes on a file connection until the next attach(). The context
// table and the SQL function stay, and RunRecord::finish() needs both. On a server nothing is
// done, since the triggers there serve all connections.
void detach(const QSqlDatabase &db)
{
    if (isPostgres(db))
        return;
    QStringList names;
    // In LIKE an underscore stands for any character, so it is escaped to be matched literally.
    // The names are read to the end before the first drop, so the list does not change while it is
    // being read.
    QSqlQuery q = exec(db, QStringLiteral("SELECT name FROM temp.sqlite_master WHERE type = 'trigger' AND name LIKE 'kt\\_history\\_%' ESCAPE '\\'"));
    while (q.next())
        names << q.value(0).toString();
    for (const QString &n : names)
        exec(db, QStringLiteral("DROP TRIGGER temp.%1").arg(n));
}

// Sets up the lasting part of the history; register_history must already exist. A file gets just
// the guard against updates, because its row triggers are made per connection by attach(). Running
// it again is harmless to what is there: the file's trigger is kept and the server's objects are
// replaced.
void install(const QSqlDatabase &db)
{
    if (!isPostgres(db)) {
        // RAISE(ABORT) undoes the failed UPDATE alone; an open transaction goes on.
        exec(db, QStringLiteral("CREATE TRIGGER IF NOT EXISTS register_history_kept BEFORE UPDATE ON register_history "
                                "BEGIN SELECT RAISE(ABORT, 'История изменений картотеки не изменяется'); END"));
        return;
    }
    // The functions come first, because PostgreSQL refuses a trigger whose function does not
    // exist.
    exec(db, kServerRowsFunction.trimmed());
    exec(db, kServerNoteFunction.trimmed());
    exec(db, kServerKeptFunction.trimmed());
    exec(db, QStringLiteral("CREATE OR REPLACE TRIGGER register_history_kept BEFORE UPDATE ON register_history "
                            "FOR EACH ROW EXECUTE FUNCTION register_history_kept()"));
    // The key columns become quoted trigger arguments in lower case. PostgreSQL folds unquoted
    // names that way, and the trigger function looks them up as JSON keys, where letter case
    // matters: 'Id_Object' would find nothing.
    for (const TrackedTable &t : trackedTables()) {
        QStringList keys;
        for (const QString &k : t.key)
            keys << u'\'' + asciiFolded(k) + u'\'';
        const QString table = asciiFolded(t.name), args = keys.join(u',');
        // Fires once per statement, however many rows it adds, and the function turns new_rows
        // into entries with one INSERT. The name new_rows must match the function's text.
        exec(db, QStringLiteral("CREATE OR REPLACE TRIGGER register_history_insert AFTER INSERT ON %1 REFERENCING NEW TABLE AS new_rows "
                                "FOR EACH STATEMENT EXECUTE FUNCTION register_history_rows(%2)").arg(table, args));
        exec(db, QStringLiteral("CREATE OR REPLACE TRIGGER register_history_delete AFTER DELETE ON %1 REFERENCING OLD TABLE AS old_rows "
                                "FOR EACH STATEMENT EXECUTE FUNCTION register_history_rows(%2)").arg(table, args));
        // Works per row, where OLD and NEW are paired without joining two sets by key. The WHEN
        // condition keeps unchanged rows from calling the function at all; IS DISTINCT FROM treats
        // two NULLs as equal.
        exec(db, QStringLiteral("CREATE OR REPLACE TRIGGER register_history_update AFTER UPDATE ON %1 FOR EACH ROW "
                                "WHEN (OLD.* IS DISTINCT FROM NEW.*) EXECUTE FUNCTION register_history_rows(%2)").arg(table, args));
    }
}

// Readers and writers may both read the history, and writers may also call
// register_history_note(). A role named in both lists gets a writer's rights.
void grantServerRights(const QSqlDatabase &db, const QStringList &readers, const QStringList &writers)
{
    QStringList all = readers + writers;
    all.removeDuplicates();
    for (const QString &role : all) {
        // A quote inside a role name is doubled, so the role a"b is written "a""b".
        const QString r = QStringLiteral("\"%1\"").arg(QString(role).replace(u'"', QStringLiteral("\"\"")));
        // Rights given earlier are taken back first, so the role ends with SELECT alone on the
        // table.
        exec(db, QStringLiteral("REVOKE ALL ON register_history FROM %1").arg(r));
        exec(db, QStringLiteral("GRANT SELECT ON register_history TO %1").arg(r));
        // The entries come through the owner's functions, never directly.
        exec(db, QStringLiteral("REVOKE ALL ON FUNCTION register_history_note(text, text, text, integer, integer, text) FROM %1").arg(r));
        if (writers.contains(role))
            exec(db, QStringLiteral("GRANT EXECUTE ON FUNCTION register_history_note(text, text, text, integer, integer, text) TO %1").arg(r));
    }
    // PostgreSQL lets everyone execute a new function by default, and roles share that right
    // through PUBLIC. Without this line, taking the right from a single reader would have no
    // effect.
    exec(db, QStringLiteral("REVOKE ALL ON FUNCTION register_history_note(text, text, text, integer, integer, text) FROM PUBLIC"));
    for (const QString &role : writers) {
        const QString r = QStringLiteral("\"%1\"").arg(QString(role).replace(u'"', QStringLiteral("\"\"")));
        exec(db, QStringLiteral("GRANT EXECUTE ON FUNCTION register_history_note(text, text, text, integer, integer, text) TO %1").arg(r));
    }
}

// Names the action for the entries made while the object lives. The former name is read before it
// is overwritten and put back at the end, so nested actions unwind in turn. Where the context
// cannot be set, m_set stays false and the destructor leaves things alone.
Action::Action(const QSqlDatabase &db, const QString &action) : m_db(db)
{
    m_previous = currentAction(db);
    if (isPostgres(db))
        m_set = tryExec(db, QStringLiteral("SELECT set_config('kartoteka.action', ?, false)"), {action});
    else
        m_set = tryExec(db, QStringLiteral("UPDATE kt_history_context SET action = ?"), {action});
}

Action::~Action()
{
    if (!m_set)
        return;
    // An empty former action may go back to a server as it is, since the functions there replace
    // an empty setting by their default. The file's triggers copy the context's action unchanged,
    // so an empty one is replaced here.
    if (isPostgres(m_db))
        tryExec(m_db, QStringLiteral("SELECT set_config('kartoteka.action', ?, false)"), {m_previous});
    else
        tryExec(m_db, QStringLiteral("UPDATE kt_history_context SET action = ?"), {m_previous.isEmpty() ? kEdit : m_previous});
}

// Silences the row triggers while the object lives. Entries made through write() are not held
// back, as neither its INSERT nor register_history_note() looks at this switch; RunRecord depends
// on that.
Pause::Pause(const QSqlDatabase &db) : m_db(db)
{
    if (isPostgres(db))
        m_set = tryExec(db, QStringLiteral("SELECT set_config('kartoteka.history', 'off', false)"));
    else
        m_set = tryExec(db, QStringLiteral("UPDATE kt_history_context SET recording = 0"));
}

Pause::~Pause()
{
    // Recording is switched on outright rather than set back to an earlier state, so a connection
    // should have one Pause at a time: the end of an inner one would also end the outer.
    if (!m_set)
        return;
    if (isPostgres(m_db))
        tryExec(m_db, QStringLiteral("SELECT set_config('kartoteka.history', 'on', false)"));
    else
        tryExec(m_db, QStringLiteral("UPDATE kt_history_context SET recording = 1"));
}

// Adds the notes in their order under the current action. It does nothing on a register without
// the history table and throws DbError at the first batch that fails. It opens no transaction, so
// a caller that wants all notes or none must hold one, as trimBefore() does.
void write(const QSqlDatabase &db, const QList<Note> &notes)
{
    if (notes.isEmpty() || !present(db))
        return;
    const bool server = isPostgres(db);
    QString action = currentAction(db);
    if (action.isEmpty())
        action = kEdit;
    const QString user = osUser(), host = QSysInfo::machineHostName(), program = programName();
    // Rows many to a statement: a round trip each on a server; on a file a
    // few, the statement prepared once (a statement's bound values are
    // looked up one by one, so very many to a statement cost more).
    const int perStatement = server ? 200 : 16;
    // On a file a row is the inlined time and ten bound values, so 16 rows bind 160. On a server
    // it is six values, as the function finds the rest itself, so 200 rows bind 1200.
    const QString oneRow = server ? QStringLiteral("(?, ?, ?, ?, ?, ?)") : QStringLiteral("(%1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(kMoment);
    // On a server the function is called from a SELECT, and count() over its result makes it run
    // for every row while returning a single number.
    auto statement = [&](qsizetype rows) {
        const QString tuples = QStringList(rows, oneRow).join(u',');
        return server ? QStringLiteral("SELECT count(register_history_note(v.k, v.t, v.r, v.s::integer, v.o::integer, v.f)) "
                                       "FROM (VALUES %1) AS v(k, t, r, s, o, f)").arg(tuples)
                      : QStringLiteral("INSERT INTO register_history (%1) VALUES %2").arg(kColumns, tuples);
    };
    // Kept across the loop so that batches of full size share one prepared statement; a shorter
    // last batch has other SQL and gets a query of its own.
    QSqlQuery full(db);
    bool fullPrepared = false;
    for (qsizetype first = 0; first < notes.size(); first += perStatement) {
        // On a file, 40 notes go as 16, 16 and 8: the first batch prepares the full statement, the
        // second reuses it and the third prepares a shorter one.
        const qsizetype count = std::min<qsizetype>(perStatement, notes.size() - first);
        QVariantList values;
        for (qsizetype i = first; i < first + count; ++i) {
            const Note &n = notes.at(i);
            // An empty text is stored as NULL. The nulls carry a type, so the driver binds a
            // missing text as text and a missing number as a number.
            auto text = [](const QString &s) { return s.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(s); };
            auto number = [](const QVariant &v) { return v.isNull() ? QVariant(QMetaType(QMetaType::LongLong)) : QVariant(v.toLongLong()); };
            // These must come before the note's own values, to follow the column order after the
            // time.
            if (!server)
                values << user << host << program << action;
            values << n.kind << text(n.table) << text(n.key) << number(n.subject) << number(n.object) << text(n.fields);
        }
        QSqlQuery partial(db);
        QSqlQuery &q = count == perStatement ? full : partial;
        // Prepares for the first full batch and for a partial one; otherwise the statement is
        // ready and needs just new values.
        if (count != perStatement || !fullPrepared) {
            if (!q.prepare(statement(count)))
                throw DbError(statementFailure(db, q.lastError(), statement(count)));
            fullPrepared = fullPrepared || count == perStatement;
        }
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values.at(i));
        if (!q.exec())
            throw DbError(statementFailure(db, q.lastError(), statement(count)));
    }
}

// Speeds up mass inserts into a file. It notes the highest rowid of each followed table and drops
// the insert triggers; write() then makes the entries of all newer rows at once, and the
// destructor puts the triggers back. The connection must be attached already, as the bulk
// statements use the context and the SQL function. On a server this does nothing, and the triggers
// there go on recording.
InsertLog::InsertLog(const QSqlDatabase &db) : m_db(db)
{
    if (isPostgres(db) || !present(db))
        return;
    for (const TrackedTable &t : trackedTables()) {
        QStringList columns;
        QSqlQuery q = exec(db, QStringLiteral("SELECT name FROM pragma_table_info(?, 'main') ORDER BY cid"), {t.name});
        while (q.next())
            columns << q.value(0).toString();
        if (columns.isEmpty())
            continue;
        QString bulk;
        const QStringList triggers = fileTriggers(t, columns, &bulk);
        // An empty table gives 0. Only rows with a greater rowid are taken up later, so rows must
        // be added at the end: with 120 noted, the new rows 121 and 122 get entries.
        m_tables.append({bulk, scalar(db, QStringLiteral("SELECT coalesce(max(rowid), 0) FROM main.%1").arg(quotedName(t.name)))});
        // The insert trigger goes meanwhile: its mere presence makes every
        // insert keep a statement journal.
        m_restore << triggers.at(1);
        // Position 0 is the DROP of the insert trigger and position 1, saved above, its CREATE, as
        // fileTriggers() orders them. Updates and deletes are still recorded row by row.
        exec(db, triggers.at(0));
    }
    m_set = true;
}

// Runs whether or not write() was called; rows inserted without that call get no insert entries.
// Failures are passed over quietly, as a destructor must not throw.
InsertLog::~InsertLog()
{
    for (const QString &sql : std::as_const(m_restore))
        tryExec(m_db, sql);
}

// To be called after the inserts and before the object ends. The entries describe the rows as they
// are now, so a row changed since its insertion is recorded with its present values.
void InsertLog::write()
{
    if (!m_set)
        return;
    for (const auto &[sql, after] : std::as_const(m_tables))
        exec(m_db, sql, {after});
    // A second call finds nothing left and so cannot write the same rows twice.
    m_tables.clear();
}

// Surrounds a calculation run: it keeps the classes from before, silences the row entries and
// leaves it to finish() to record the difference. The classes must be read before the run changes
// them, so the object is made first. Without the history table it does nothing at all.
RunRecord::RunRecord(const QSqlDatabase &db, const QString &run) : m_db(db), m_run(run)
{
    m_present = present(db);
    if (!m_present)
        return;
    if (isPostgres(db)) {
        m_before = classes();
    } else {
        // On a file the classes before stay in a table of the connection,
        // and the entries are written from it in one statement.
        exec(db, QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS kt_run_before (id_subject INTEGER PRIMARY KEY, "
                                "R_class_mr, soc, R_class_806)"));
        // The temporary table outlives this object, so rows of an earlier run on the connection
        // may still be in it.
        exec(db, QStringLiteral("DELETE FROM kt_run_before"));
        // Rows without a code are left out because SQLite gives a NULL in an INTEGER PRIMARY KEY a
        // number of its own, which might match another subject. If a code occurs twice, OR IGNORE
        // keeps the first row instead of failing.
        exec(db, QStringLiteral("INSERT OR IGNORE INTO kt_run_before SELECT id_subject, R_class_mr, soc, R_class_806 "
                                "FROM main.data_subject WHERE id_subject IS NOT NULL"));
    }
    // From here to the end of the object the run's own updates leave no row entries, while
    // finish() still writes under the run's name.
    m_pause.emplace(db);
    m_action.emplace(db, run);
    // On a file the connection's triggers go meanwhile: their mere presence
    // makes each of the run's statements keep a statement journal.
    if (!isPostgres(db)) {
        detach(db);
        m_detached = true;
    }
}

// This body runs before the members are destroyed. attach() writes a fresh context row with the
// default action, and the ends of m_action and m_pause then restore the earlier action and the
// recording.
RunRecord::~RunRecord()
{
    if (m_detached) {
        try {
            attach(m_db);
        } catch (const DbError &) {
            // The connection then writes no entries; its next opening has them.
        }
    }
}

// Maps a subject's code to its class values in the order of runFields(). It is called before and
// after the run on a server, and the two maps are compared by finish().
QMap<qint64, QVariantList> RunRecord::classes() const
{
    QMap<qint64, QVariantList> out;
    QStringList cols;
    for (const QString &f : runFields())
        cols << sqlName(m_db, f);
    QSqlQuery q(m_db);
    // The rows are read once from first to last, so the query need not keep them for going back.
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT id_subject, %1 FROM data_subject WHERE id_subject IS NOT NULL").arg(cols.join(u','))))
        throw DbError(statementFailure(m_db, q.lastError(), q.lastQuery()));
    while (q.next()) {
        QVariantList row;
        for (int i = 1; i <= cols.size(); ++i) {
            const QVariant v = q.value(i);
            // All values become either a 64-bit integer or an empty QVariant, so the comparison in
            // finish() does not depend on the type the driver gives.
            row << (v.isNull() ? QVariant() : QVariant(v.toLongLong()));
        }
        out.insert(q.value(0).toLongLong(), row);
    }
    return out;
}

// Writes an entry for each subject whose classes changed, then a summary with their number, and
// returns that number. It belongs after the run's updates. A second call, or one without the
// history table, returns 0 and writes nothing.
int RunRecord::finish()
{
    if (!m_present)
        return 0;
    if (!isPostgres(m_db)) {
        QStringList args, differs;
        for (const QString &f : runFields()) {
            // Builds both the JSON arguments ('soc', b.soc, s.soc) and the row condition. IS NOT
            // handles NULL as a value, so a class set for the first time, NULL to 3, counts; with
            // <> the result would be NULL and the row lost.
            args << QStringLiteral("'%1', b.%1, s.%1").arg(f);
            differs << QStringLiteral("b.%1 IS NOT s.%1").arg(f);
        }
        QString action = currentAction(m_db);
        // Rows are paired by code, so a subject added during the run, which has no earlier
        // classes, is not counted. The server branch skips those too.
        QSqlQuery q = exec(m_db, QStringLiteral("INSERT INTO register_history (%1) SELECT %2, ?, ?, ?, ?, 'run', 'data_subject', "
                                                "s.id_subject, s.id_subject, NULL, kt_history_fields('update', %3) "
                                                "FROM main.data_subject AS s JOIN kt_run_before AS b ON b.id_subject = s.id_subject "
                                                "WHERE %4 ORDER BY s.id_subject")
                                     .arg(kColumns, kMoment, args.join(QStringLiteral(", ")), differs.join(QStringLiteral(" OR "))),
                             {osUser(), QSysInfo::machineHostName(), programName(), action.isEmpty() ? kEdit : action});
        // One entry is one changed subject, so the row count of this INSERT is the result. It has
        // to be read before another statement runs.
        const int changed = q.numRowsAffected();
        exec(m_db, QStringLiteral("DELETE FROM kt_run_before"));
        // The summary has no table, and kindText() tells it from the subjects' entries by that. It
        // goes in last.
        write(m_db, {{QStringLiteral("run"), QString(), QString(), QVariant(), QVariant(),
                      QStringLiteral("{\"subjects\":%1}").arg(changed)}});
        m_present = false;
        return changed;
    }
    const QMap<qint64, QVariantList> after = classes();
    QList<Note> notes;
    for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
        // A subject unknown before the run is passed over, and so is one whose classes are all the
        // same.
        const auto before = m_before.constFind(it.key());
        if (before == m_before.constEnd() || *before == it.value())
            continue;
        // Just the fields that differ are stored: classes 4, 0, 5 before and 3, 0, 5 after give
        // {"R_class_mr":[4,3]}.
        QJsonObject fields;
        for (int i = 0; i < runFields().size(); ++i) {
            const QVariant b = before->at(i), a = it.value().at(i);
            if (b == a)
                continue;
            fields.insert(runFields().at(i), QJsonArray{b.isNull() ? QJsonValue() : QJsonValue(b.toLongLong()),
                                                        a.isNull() ? QJsonValue() : QJsonValue(a.toLongLong())});
        }
        notes.append({QStringLiteral("run"), QStringLiteral("data_subject"), QString::number(it.key()), it.key(), QVariant(),
                      QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact))});
    }
    // Taken before the summary is appended, which would otherwise count as a subject.
    const int changed = int(notes.size());
    QJsonObject head;
    head.insert(QStringLiteral("subjects"), changed);
    notes.append({QStringLiteral("run"), QString(), QString(), QVariant(), QVariant(),
                  QString::fromUtf8(QJsonDocument(head).toJson(QJsonDocument::Compact))});
    write(m_db, notes);
    m_present = false;  // written once
    return changed;
}

// Turns the stored kind into a caption. A "run" entry has two meanings, the summary when it has no
// table and a subject's new classes otherwise. An unknown kind is shown as stored.
QString Entry::kindText() const
{
    if (kind == QLatin1String("insert"))
        return QStringLiteral("Добавлена запись");
    if (kind == QLatin1String("update"))
        return QStringLiteral("Изменена запись");
    if (kind == QLatin1String("delete"))
        return QStringLiteral("Удалена запись");
    if (kind == QLatin1String("run"))
        return table.isEmpty() ? QStringLiteral("Расчет") : QStringLiteral("Классы после расчета");
    if (kind == QLatin1String("trim"))
        return QStringLiteral("Удалены записи истории");
    if (kind == QLatin1String("copy"))
        return QStringLiteral("Копия картотеки");
    if (kind == QLatin1String("gen"))
        return QStringLiteral("Синтетическая картотека");
    return kind;
}

// The keys are in lower case, so the name is folded before the lookup; a table not listed is shown
// under its own name.
QString Entry::tableText() const
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("data_subject"), QStringLiteral("Субъект")},
        {QStringLiteral("data_object"), QStringLiteral("Объект")},
        {QStringLiteral("dict_join"), QStringLiteral("Вид деятельности объекта")},
        {QStringLiteral("data_statistic_voilations"), QStringLiteral("Нарушения")},
        {QStringLiteral("data_object_population"), QStringLiteral("Численность населения")},
        {QStringLiteral("data_last_inspection"), QStringLiteral("Проверки")},
        {QStringLiteral("data_inpection_statistics"), QStringLiteral("Лабораторные исследования")},
        {QStringLiteral("data_license"), QStringLiteral("Лицензии")},
        {QStringLiteral("data_ruling"), QStringLiteral("Постановления")},
        {QStringLiteral("data_object_work"), QStringLiteral("Работающие (расчет)")},
        {QStringLiteral("data_customers_service"), QStringLiteral("Потребители услуг (расчет)")},
        {QStringLiteral("data_population_air"), QStringLiteral("Население, воздух (расчет)")},
        {QStringLiteral("data_population_soil"), QStringLiteral("Население, почва (расчет)")},
        {QStringLiteral("data_customers_product"), QStringLiteral("Потребители продукции (расчет)")},
        {QStringLiteral("data_customers_food"), QStringLiteral("Потребители питания (расчет)")},
        {QStringLiteral("register_history"), QStringLiteral("История изменений")},
    };
    return names.value(asciiFolded(table), table);
}

// Looks a field up among those of its own table first, then the shared ones, then the rest, and
// falls back on the field's name. The order matters because soc exists for both subjects and
// objects with different captions.
QString fieldCaption(const QString &table, const QString &field)
{
    // The fields subjects and objects share, then each one's own.
    static const QHash<QString, QString> common = {
        {QStringLiteral("id_subject"), QStringLiteral("Код субъекта")},
        {QStringLiteral("name"), QStringLiteral("Наименование")},
        {QStringLiteral("adr_index"), QStringLiteral("Индекс")},
        {QStringLiteral("adr_mo"), QStringLiteral("Населенный пункт")},
        {QStringLiteral("adr_street"), QStringLiteral("Улица")},
        {QStringLiteral("adr_building"), QStringLiteral("№ дома")},
    };
    static const QHash<QString, QString> subject = {
        {QStringLiteral("inn"), QStringLiteral("ИНН")},
        {QStringLiteral("okved"), QStringLiteral("ОКВЭД")},
        {QStringLiteral("ogrn"), QStringLiteral("ОГРН")},
        {QStringLiteral("date_registration"), QStringLiteral("Дата регистрации")},
        {QStringLiteral("date_begin"), QStringLiteral("Дата начала")},
        {QStringLiteral("date_end"), QStringLiteral("Дата прекращения")},
        {QStringLiteral("id_form_of_activity"), QStringLiteral("Юр. лицо/ИП")},
        {QStringLiteral("id_type"), QStringLiteral("Тип")},
        {QStringLiteral("r_class_mr"), QStringLiteral("Класс МР")},
        {QStringLiteral("obj_count"), QStringLiteral("Кол-во объектов")},
        {QStringLiteral("soc"), QStringLiteral("Высокая гигиеническая значимость")},
        {QStringLiteral("category"), QStringLiteral("Категория субъекта")},
        {QStringLiteral("year"), QStringLiteral("Плановый год проверки")},
        {QStringLiteral("r_class_806"), QStringLiteral("Класс 806")},
    };
    static const QHash<QString, QString> object = {
        {QStringLiteral("id_object"), QStringLiteral("Код объекта")},
        {QStringLiteral("okved_object"), QStringLiteral("ОКВЭД")},
        {QStringLiteral("okato"), QStringLiteral("ОКАТО")},
        {QStringLiteral("code_ter"), QStringLiteral("Территория")},
        {QStringLiteral("vd"), QStringLiteral("Вид деятельности")},
        {QStringLiteral("soc"), QStringLiteral("Социальный")},
    };
    static const QHash<QString, QString> other = {
        {QStringLiteral("subjects"), QStringLiteral("Изменены классы субъектов")},
        {QStringLiteral("entries"), QStringLiteral("Удалено записей")},
        {QStringLiteral("before"), QStringLiteral("Записи до")},
        {QStringLiteral("rows"), QStringLiteral("Скопировано строк")},
        {QStringLiteral("id_vd"), QStringLiteral("Код вида деятельности")},
        {QStringLiteral("id_ved_class"), QStringLiteral("Вид деятельности")},
        {QStringLiteral("id_type_law"), QStringLiteral("Вид закона")},
        {QStringLiteral("id_article_of_law"), QStringLiteral("Статья закона")},
        {QStringLiteral("number_of_voilations"), QStringLiteral("Число нарушений")},
        {QStringLiteral("date_last_inspection"), QStringLiteral("Дата последней проверки")},
        {QStringLiteral("number_of_inspections"), QStringLiteral("Число проверок")},
        {QStringLiteral("number_of_labtext"), QStringLiteral("Число исследований")},
        {QStringLiteral("number_of_labtest_violations"), QStringLiteral("Число исследований с нарушениями")},
    };
    const QString t = asciiFolded(table), f = asciiFolded(field);
    // An entry without a table is treated like one of a subject. A summary's field such as
    // "subjects" is in neither of these lists and is found in the last one.
    if (t == QLatin1String("data_subject") || t == QLatin1String("data_object") || t.isEmpty()) {
        const QHash<QString, QString> &own = t == QLatin1String("data_object") ? object : subject;
        if (const auto it = own.constFind(f); it != own.constEnd())
            return *it;
        if (const auto it = common.constFind(f); it != common.constEnd())
            return *it;
    }
    if (const auto it = other.constFind(f); it != other.constEnd())
        return *it;
    return field;
}

// For example, a subject's soc going from 0 to 1 reads "Высокая гигиеническая значимость: «0» →
// «1»". An insert or a summary shows the second value alone and a deletion the first.
QString Entry::changes() const
{
    // A dash without quotes marks a missing value and so differs from an empty text, which is
    // shown as «».
    auto shown = [](const QVariant &v) {
        if (v.isNull())
            return QStringLiteral("—");
        if (v.typeId() == QMetaType::Bool)
            return v.toBool() ? QStringLiteral("Да") : QStringLiteral("Нет");
        return QStringLiteral("«%1»").arg(v.toString());
    };
    QStringList parts;
    for (const auto &[name, values] : fields) {
        const QString caption = fieldCaption(table, name);
        if (kind == QLatin1String("insert") || (kind == QLatin1String("run") && table.isEmpty()) || kind == QLatin1String("trim")
            || kind == QLatin1String("copy") || kind == QLatin1String("gen"))
            parts << QStringLiteral("%1: %2").arg(caption, shown(values.second));
        else if (kind == QLatin1String("delete"))
            parts << QStringLiteral("%1: %2").arg(caption, shown(values.first));
        else
            parts << QStringLiteral("%1: %2 → %3").arg(caption, shown(values.first), shown(values.second));
    }
    return parts.join(QStringLiteral("; "));
}

// The headings for the texts of entryTexts(), position by position; a column added to one must be
// added to the other.
const QStringList &entryCaptions()
{
    static const QStringList captions = {
        QStringLiteral("Время"),     QStringLiteral("Пользователь"), QStringLiteral("Компьютер"),
        QStringLiteral("Программа"), QStringLiteral("Действие"),     QStringLiteral("Изменение"),
        QStringLiteral("Таблица"),   QStringLiteral("Ключ"),         QStringLiteral("Субъект"),
        QStringLiteral("Поля"),
    };
    return captions;
}

QStringList entryTexts(const Entry &e)
{
    return {e.at.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")),
            e.user,
            e.computer,
            e.program,
            e.action,
            e.kindText(),
            e.table.isEmpty() ? QString() : e.tableText(),
            e.key,
            e.subject.isNull() ? QString() : e.subject.toString(),
            e.changes()};
}

// Tries the ISO form first and then the Russian one. A text that fits neither, or a day that does
// not exist such as 30.02.2024, gives an invalid date for the caller to check.
QDate parseDay(const QString &text)
{
    QDate d = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (!d.isValid())
        d = QDate::fromString(text, QStringLiteral("dd.MM.yyyy"));
    return d;
}

// Builds a condition from the parts of the filter that are set, all joined by AND, and returns the
// entries from the highest id down. The placeholders are filled by position, so values must grow
// in the same order as where.
QList<Entry> entries(const QSqlDatabase &db, const Filter &filter)
{
    QStringList where;
    QVariantList values;
    QList<qint64> subjects;
    // A subject given by code and those found by INN are put in one list, so asking for both
    // widens the search rather than narrowing it.
    if (filter.subject)
        subjects << *filter.subject;
    if (!filter.inn.isEmpty()) {
        QSqlQuery q = exec(db, QStringLiteral("SELECT id_subject FROM data_subject WHERE %1 = ? AND id_subject IS NOT NULL")
                                   .arg(sqlName(db, QStringLiteral("INN"))),
                           {filter.inn});
        while (q.next())
            subjects << q.value(0).toLongLong();
        // Subjects that had the INN once (deleted, or changed since).
        const QString json = QJsonDocument(QJsonArray{filter.inn}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
        QSqlQuery h = exec(db, QStringLiteral("SELECT DISTINCT id_subject FROM register_history WHERE table_name = 'data_subject' "
                                              "AND id_subject IS NOT NULL AND (lower(fields) LIKE ? OR lower(fields) LIKE ?)"),
                           {QStringLiteral("%\"inn\":[%1,%").arg(json), QStringLiteral("%\"inn\":[%,%1]%").arg(json)});
        while (h.next())
            if (!subjects.contains(h.value(0).toLongLong()))
                subjects << h.value(0).toLongLong();
        // An INN that nobody has must give an empty result. Going on would leave out the subject
        // condition and list everyone's entries.
        if (subjects.isEmpty())
            return {};
    }
    if (!subjects.isEmpty()) {
        // One placeholder per subject; the list is used three times in the condition below.
        QStringList marks(subjects.size(), QStringLiteral("?"));
        const QString in = marks.join(u',');
        // The subject's own entries, and those of every object that was
        // ever its (an object's rows deleted after the object itself).
        where << QStringLiteral("(id_subject IN (%1) OR id_object IN (SELECT id_object FROM register_history "
                                "WHERE table_name = 'data_object' AND id_subject IN (%1) AND id_object IS NOT NULL) "
                                "OR id_object IN (SELECT id_object FROM data_object WHERE id_subject IN (%1)))")
                     .arg(in);
        // The whole list is repeated for each use: for subjects 5 and 8 the values are 5, 8, 5, 8,
        // 5, 8.
        for (int pass = 0; pass < 3; ++pass)
            for (qint64 s : subjects)
                values << s;
    }
    // Entries from the start of that local day on are taken, its first moment included.
    if (filter.since.isValid()) {
        where << QStringLiteral("at >= ?");
        values << utcText(filter.since);
    }
    if (!filter.user.isEmpty()) {
        where << QStringLiteral("user_name = ?");
        values << filter.user;
    }
    QString sql = QStringLiteral("SELECT id, at, user_name, computer, program, action, kind, table_name, row_key, id_subject, "
                                 "id_object, fields FROM register_history");
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    sql += QStringLiteral(" ORDER BY id DESC");
    // Zero or a negative limit lists everything.
    if (filter.limit > 0)
        sql += QStringLiteral(" LIMIT %1").arg(filter.limit);
    QList<Entry> out;
    QSqlQuery q = exec(db, sql, values);
    while (q.next()) {
        Entry e;
        e.id = q.value(0).toLongLong();
        QDateTime at = QDateTime::fromString(q.value(1).toString(), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        // The stored text carries no zone, so this labels it as UTC without moving the clock; the
        // conversion on the next line then shifts it. At UTC+3 an entry stored at 21:00 is shown
        // at midnight.
        at.setTimeZone(QTimeZone::utc());
        e.at = at.toLocalTime();
        e.user = q.value(2).toString();
        e.computer = q.value(3).toString();
        e.program = q.value(4).toString();
        e.action = q.value(5).toString();
        e.kind = q.value(6).toString();
        e.table = q.value(7).toString();
        e.key = q.value(8).toString();
        // Subject and object stay variants, so that an entry without one can be told from one with
        // code 0.
        e.subject = q.value(9);
        e.object = q.value(10);
        // A NULL or unreadable text gives an empty object, and the entry is then listed without
        // fields.
        const QJsonObject fields = QJsonDocument::fromJson(q.value(11).toString().toUtf8()).object();
        // In the order of the table's columns where known (a server's JSON
        // is ordered by name).
        QStringList names = fields.keys();
        // Fields of a subject are put in the order of its columns. A name not among them gets the
        // place after the last, and the stable sort leaves such names in their alphabetical order.
        if (asciiFolded(e.table) == QLatin1String("data_subject")) {
            const QStringList &order = subjects::subjectColumns();
            auto place = [&](const QString &n) {
                for (int i = 0; i < order.size(); ++i)
                    if (order.at(i).compare(n, Qt::CaseInsensitive) == 0)
                        return i;
                return int(order.size());
            };
            std::stable_sort(names.begin(), names.end(), [&](const QString &a, const QString &b) { return place(a) < place(b); });
        }
        for (const QString &name : names) {
            const QJsonValue v = fields.value(name);
            // Row entries hold [before, after] pairs. A summary holds a plain value, as in
            // {"subjects":12}, which goes in the second place, where changes() looks for it.
            if (v.isArray())
                e.fields.append({name, {jsonValue(v.toArray().at(0)), jsonValue(v.toArray().at(1))}});
            else
                e.fields.append({name, {QVariant(), jsonValue(v)}});
        }
        out.append(std::move(e));
    }
    return out;
}

// Deletes the entries made before the given local day and returns how many there were. Just the
// owner of the register may do this, and the deletion leaves an entry of its own.
qint64 trimBefore(const QSqlDatabase &db, const QDate &before)
{
    if (!before.isValid())
        throw DbError(QStringLiteral("Не указана дата, до которой удаляются записи истории"));
    const QString refusal = QStringLiteral("Удалять записи истории изменений может только владелец картотеки %1");
    if (isPostgres(db)) {
        // Membership in the role that owns register_history is enough, so an owner role shared by
        // several people works. The login role is tested, not one taken on later with SET ROLE.
        const bool owner = scalar(db, QStringLiteral("SELECT pg_has_role(session_user, c.relowner, 'MEMBER') FROM pg_class c "
                                                     "WHERE c.oid = 'register_history'::regclass")).toBool();
        if (!owner)
            throw DbError(refusal.arg(registerDisplayName(db)));
    } else {
        // On a file the owner is the user whose number the file carries; being able to write to it
        // is not enough.
        const QFileInfo fi(db.databaseName());
        if (fi.ownerId() != uint(getuid()))
            throw DbError(refusal.arg(registerDisplayName(db)) + QStringLiteral(" (владелец файла: %1)").arg(fi.owner()));
    }
    // Counting, deleting and noting belong to one transaction, so the history cannot be shortened
    // without the entry that says so.
    Transaction tx(db);
    const QString cut = utcText(before);
    // Counted first, as the rows are gone afterwards. The comparison is strict, so an entry made
    // exactly at midnight of the given day stays.
    const qint64 count = scalar(db, QStringLiteral("SELECT count(*) FROM register_history WHERE at < ?"), {cut}).toLongLong();
    exec(db, QStringLiteral("DELETE FROM register_history WHERE at < ?"), {cut});
    {
        // The note is written after the deletion, so it survives even when the given day lies
        // ahead. The block ends the action, and so restores the former one, before the commit.
        Action action(db, QStringLiteral("Удаление истории до %1").arg(before.toString(QStringLiteral("dd.MM.yyyy"))));
        QJsonObject fields;
        fields.insert(QStringLiteral("entries"), count);
        fields.insert(QStringLiteral("before"), before.toString(Qt::ISODate));
        write(db, {{QStringLiteral("trim"), QStringLiteral("register_history"), QString(), QVariant(), QVariant(),
                    QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact))}});
    }
    tx.commit();
    return count;
}

} // namespace kt::history
