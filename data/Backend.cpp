/*
 * Hides the differences between a register in an SQLite file and one on a PostgreSQL server. The
 * choice hangs on the connection's Qt driver name; from it the functions either build the SQL
 * fragment that suits the database or reach through Qt to the native handle for what Qt does not
 * tell, such as the state of a transaction. applyConnectionSettings() prepares a connection that
 * is already open. The only state kept here is the table of display names, shared between threads
 * under a mutex.
 */
#include "data/Backend.h"

#include "data/Db.h"
#include "data/History.h"
#include "data/RegisterName.h"

#include <QHash>
#include <QMutex>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QUrl>

#include <libpq-fe.h>
#include <sqlite3.h>

namespace kt {

namespace {
QMutex namesMutex;
// The caller has to hold namesMutex for as long as it uses the returned reference or an iterator
// from it.
QHash<QString, QString> &displayNames()
{
    static QHash<QString, QString> names;
    return names;
}
} // namespace

// Whatever is not QPSQL counts as SQLite, an invalid connection with no driver name included.
Backend backendOf(const QSqlDatabase &db)
{
    return db.driverName() == QLatin1String("QPSQL") ? Backend::Postgres : Backend::Sqlite;
}

QString driverName(Backend backend)
{
    return backend == Backend::Postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
}

bool inTransaction(const QSqlDatabase &db)
{
    if (!db.driver())
        return false;
    const QVariant h = db.driver()->handle();
    if (!h.isValid())
        return false;
    if (isPostgres(db)) {
        // Qt names the handle by the struct behind libpq's typedef.
        if (qstrcmp(h.typeName(), "PGconn*") != 0 && qstrcmp(h.typeName(), "pg_conn*") != 0)
            return false;
        // The variant holds the pointer itself, so its data is read as a pointer to a pointer. The
        // type name has to be checked first, since the cast would accept anything.
        auto *conn = *static_cast<PGconn *const *>(h.constData());
        // Everything but idle counts as inside a transaction, a failed one and a lost connection
        // included.
        return conn && PQtransactionStatus(conn) != PQTRANS_IDLE;
    }
    if (qstrcmp(h.typeName(), "sqlite3*") != 0)
        return false;
    auto *handle = *static_cast<sqlite3 *const *>(h.constData());
    // SQLite leaves autocommit mode at BEGIN and returns to it at COMMIT or ROLLBACK, so 0 means a
    // transaction is open.
    return handle && sqlite3_get_autocommit(handle) == 0;
}

// True when PostgreSQL has met an error inside a transaction and refuses further statements until
// a rollback. For SQLite the answer is always false.
bool transactionFailed(const QSqlDatabase &db)
{
    if (!isPostgres(db) || !db.driver())
        return false;
    const QVariant h = db.driver()->handle();
    if (!h.isValid() || (qstrcmp(h.typeName(), "PGconn*") != 0 && qstrcmp(h.typeName(), "pg_conn*") != 0))
        return false;
    auto *conn = *static_cast<PGconn *const *>(h.constData());
    return conn && PQtransactionStatus(conn) == PQTRANS_INERROR;
}

// On a server the name comes from the live connection, as libpq may have found it outside Qt's
// settings; Qt's user name is the fallback. For a file it is the system user from USER, else
// USERNAME.
QString sessionUser(const QSqlDatabase &db)
{
    if (isPostgres(db) && db.driver()) {
        const QVariant h = db.driver()->handle();
        if (h.isValid() && (qstrcmp(h.typeName(), "PGconn*") == 0 || qstrcmp(h.typeName(), "pg_conn*") == 0))
            if (auto *conn = *static_cast<PGconn *const *>(h.constData()); conn && PQuser(conn))
                return QString::fromUtf8(PQuser(conn));
        return db.userName();
    }
    const QString user = qEnvironmentVariable("USER");
    return user.isEmpty() ? qEnvironmentVariable("USERNAME") : user;
}

// Only A to Z are lowered, by adding 32 (65 becomes 97); Cyrillic letters keep their case.
QString asciiFolded(const QString &name)
{
    QString n = name;
    for (QChar &c : n)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    return n;
}

QString sqlName(const QSqlDatabase &db, const QString &name)
{
    // PostgreSQL lowers unquoted names but takes quoted ones literally, so the name is folded
    // before it is quoted: INN becomes "inn". A quote inside the name is doubled so that it cannot
    // end the name early.
    QString n = isPostgres(db) ? asciiFolded(name) : name;
    n.replace(u'"', QStringLiteral("\"\""));
    return u'"' + n + u'"';
}

QStringList registerTables(const QSqlDatabase &db)
{
    QStringList tables;
    const QString sql = isPostgres(db)
        ? QStringLiteral("SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                         "WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p') "
                         "AND c.relname NOT IN ('register_version', 'register_ids', 'register_run_lock') ORDER BY c.oid")
        : QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid");
    QSqlQuery q = exec(db, sql);
    while (q.next())
        tables << q.value(0).toString();
    return tables;
}

QString sqliteFile(const QString &databaseName)
{
    if (!databaseName.startsWith(QLatin1String("file:")))
        return databaseName;
    return QUrl(databaseName).toLocalFile();
}

QString sqliteFile(const QSqlDatabase &db) { return sqliteFile(db.databaseName()); }

// An empty display name removes the entry, after which registerDisplayName() falls back to the
// database name.
void setRegisterDisplayName(const QString &connectionName, const QString &display)
{
    QMutexLocker lock(&namesMutex);
    if (display.isEmpty())
        displayNames().remove(connectionName);
    else
        displayNames().insert(connectionName, display);
}

QString registerDisplayName(const QSqlDatabase &db)
{
    {
        QMutexLocker lock(&namesMutex);
        const auto it = displayNames().constFind(db.connectionName());
        if (it != displayNames().constEnd())
            return *it;
    }
    return isPostgres(db) ? maskPasswords(db.databaseName()) : sqliteFile(db);
}

void applyConnectionSettings(const QSqlDatabase &db)
{
    if (isPostgres(db)) {
        // extra_float_digits above 0: floats come as the shortest text that
        // reads back to the same double (exact round trips of every real).
        exec(db, QStringLiteral("SET extra_float_digits = 3"));
        // Dates then arrive as year-month-day text whatever the server's own default is.
        exec(db, QStringLiteral("SET DateStyle = 'ISO, YMD'"));
        exec(db, QStringLiteral("SET standard_conforming_strings = on"));
        exec(db, QStringLiteral("SET client_min_messages = warning"));
        history::attach(db);
        return;
    }
    // A double-quoted name that matches no column is an error, never a string
    // literal (the air column "Р_air" must be spelled with its Cyrillic letter).
    bool readOnly = false;
    if (db.driver()) {
        const QVariant h = db.driver()->handle();
        if (h.isValid() && qstrcmp(h.typeName(), "sqlite3*") == 0) {
            if (auto *handle = *static_cast<sqlite3 *const *>(h.constData())) {
                sqlite3_db_config(handle, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
                sqlite3_db_config(handle, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
                // The call gives 1 for read-only, 0 for writable and -1 for an unknown database
                // name, hence the comparison with 1.
                readOnly = sqlite3_db_readonly(handle, "main") == 1;
            }
        }
    }
    // A register opened to be read as it is keeps its journal.
    if (readOnly) {
        exec(db, QStringLiteral("PRAGMA foreign_keys=OFF"));
        return;
    }
    // A register already kept with a write-ahead log (as every register this
    // system makes) is left as it is, so that a read-only file can be read.
    if (scalar(db, QStringLiteral("PRAGMA journal_mode")).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        exec(db, QStringLiteral("PRAGMA journal_mode=WAL"));
    // Unlike the journal mode, which is stored in the file, this and the next setting belong to
    // the connection and have to be made at each opening.
    exec(db, QStringLiteral("PRAGMA foreign_keys=OFF"));
    exec(db, QStringLiteral("PRAGMA synchronous=NORMAL"));
}

QString sqlBool(bool value) { return value ? QStringLiteral("TRUE") : QStringLiteral("FALSE"); }

// For binding to a placeholder: PostgreSQL does not take an integer for a boolean column, while
// the SQLite side stores 1 or 0.
QVariant boolValue(const QSqlDatabase &db, bool value)
{
    if (isPostgres(db))
        return value;
    return value ? 1 : 0;
}

// NULL counts as false on both sides.
QString sqlIsTrue(const QSqlDatabase &db, const QString &column)
{
    if (isPostgres(db))
        return QStringLiteral("COALESCE(%1, FALSE)").arg(column);
    return QStringLiteral("COALESCE(%1, 0) <> 0").arg(column);
}

QString sqlBoolFromInteger(const QString &placeholder) { return QStringLiteral("(%1 <> 0)").arg(placeholder); }

namespace {
QString qualified(const QString &table, const QString &column)
{
    return table.isEmpty() ? column : table + u'.' + column;
}
} // namespace

// The row's physical place comes last, so that rows with equal keys still have a definite order.
// Keys a and b with table t give "t.a, t.b, t.rowid" on SQLite.
QString rowOrder(const QSqlDatabase &db, const QStringList &keyColumns, const QString &table)
{
    QStringList order;
    for (const QString &c : keyColumns)
        order << qualified(table, c);
    order << qualified(table, isPostgres(db) ? QStringLiteral("ctid") : QStringLiteral("rowid"));
    return order.join(QStringLiteral(", "));
}

QString rowNumber(const QSqlDatabase &db, const QString &table)
{
    if (!isPostgres(db))
        return qualified(table, QStringLiteral("rowid"));
    // A tid is (block, item): items of a block stay well under 2^16.
    const QString tid = qualified(table, QStringLiteral("ctid"));
    // The tid's text is read as a point to get at its two parts: (3,7) gives 3 * 65536 + 7 =
    // 196615.
    return QStringLiteral("((%1::text::point)[0]::bigint * 65536 + (%1::text::point)[1]::bigint)").arg(tid);
}

QString rowNumberIs(const QSqlDatabase &db, const QString &table, const QString &number)
{
    if (!isPostgres(db))
        return QStringLiteral("%1 = %2").arg(qualified(table, QStringLiteral("rowid")), number);
    // The reverse of rowNumber(): 196615 / 65536 is 3 and the remainder is 7, giving (3,7). The
    // number's text is inserted twice here but once for SQLite, so a positional placeholder would
    // need a different count of bound values.
    return QStringLiteral("%1 = ('(' || ((%2) / 65536) || ',' || ((%2) % 65536) || ')')::tid")
        .arg(qualified(table, QStringLiteral("ctid")), number);
}

// Compares with NULL as an ordinary value: two NULLs do not differ, NULL and 5 do. A plain <>
// would give NULL in both cases.
QString sqlDiffers(const QSqlDatabase &db, const QString &a, const QString &b)
{
    return (isPostgres(db) ? QStringLiteral("(%1) IS DISTINCT FROM (%2)") : QStringLiteral("(%1) IS NOT (%2)")).arg(a, b);
}

QString sqlYearOf(const QSqlDatabase &db, const QString &column)
{
    if (isPostgres(db))
        return QStringLiteral("CAST(EXTRACT(YEAR FROM %1) AS INTEGER)").arg(column);
    // Relies on dates kept as text with the year first: "2023-05-17" gives 2023.
    return QStringLiteral("CAST(substr(%1, 1, 4) AS INTEGER)").arg(column);
}

int recordedSchemaVersion(const QSqlDatabase &db)
{
    if (!isPostgres(db))
        return scalar(db, QStringLiteral("PRAGMA user_version")).toInt();
    const QVariant has = scalar(db, QStringLiteral("SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                                                   "WHERE n.nspname = current_schema() AND c.relname = 'register_version'"));
    // The table is looked up in the catalogue first, because selecting from a missing one would
    // fail and spoil a transaction in progress. A missing table and an empty one both give 0.
    if (has.toInt() == 0)
        return 0;
    return scalar(db, QStringLiteral("SELECT max(version) FROM register_version")).toInt();
}

} // namespace kt
