#include "data/Backend.h"

#include "data/Db.h"
#include "data/RegisterName.h"

#include <QHash>
#include <QMutex>
#include <QSqlDriver>
#include <QSqlQuery>

#include <libpq-fe.h>
#include <sqlite3.h>

namespace kt {

namespace {
QMutex namesMutex;
QHash<QString, QString> &displayNames()
{
    static QHash<QString, QString> names;
    return names;
}
} // namespace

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
        auto *conn = *static_cast<PGconn *const *>(h.constData());
        return conn && PQtransactionStatus(conn) != PQTRANS_IDLE;
    }
    if (qstrcmp(h.typeName(), "sqlite3*") != 0)
        return false;
    auto *handle = *static_cast<sqlite3 *const *>(h.constData());
    return handle && sqlite3_get_autocommit(handle) == 0;
}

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

QString sqlName(const QSqlDatabase &db, const QString &name)
{
    QString n = name;
    if (isPostgres(db))
        for (QChar &c : n)
            if (c >= u'A' && c <= u'Z')
                c = QChar(c.unicode() + 32);
    n.replace(u'"', QStringLiteral("\"\""));
    return u'"' + n + u'"';
}

QStringList registerTables(const QSqlDatabase &db)
{
    QStringList tables;
    const QString sql = isPostgres(db)
        ? QStringLiteral("SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                         "WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p') "
                         "AND c.relname NOT IN ('register_version', 'register_ids') ORDER BY c.oid")
        : QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid");
    QSqlQuery q = exec(db, sql);
    while (q.next())
        tables << q.value(0).toString();
    return tables;
}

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
    return isPostgres(db) ? maskPasswords(db.databaseName()) : db.databaseName();
}

int recordedSchemaVersion(const QSqlDatabase &db)
{
    if (!isPostgres(db))
        return scalar(db, QStringLiteral("PRAGMA user_version")).toInt();
    const QVariant has = scalar(db, QStringLiteral("SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                                                   "WHERE n.nspname = current_schema() AND c.relname = 'register_version'"));
    if (has.toInt() == 0)
        return 0;
    return scalar(db, QStringLiteral("SELECT max(version) FROM register_version")).toInt();
}

} // namespace kt
