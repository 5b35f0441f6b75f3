#include "data/MaxId.h"

#include "data/Backend.h"
#include "data/Db.h"

#include <QAtomicInt>
#include <QSqlError>
#include <QStringList>
#include <algorithm>

namespace kt {

namespace {
// Hands out `count` identifiers in a row of the key of `query` on a server,
// the first at least `atLeast`, in a transaction of `db` (a savepoint of
// the caller's): the greatest of the table's and the handed-out identifiers
// + 1, recorded as handed out with the rest of the range.
int serverAllocate(const QSqlDatabase &db, const QString &query, qint64 count, qint64 atLeast)
{
    const QString key = query.simplified().toLower();
    Transaction tx(db);
    // One allocation of this key at a time; the lock ends with the
    // transaction, when the handed-out identifiers are recorded.
    exec(db, QStringLiteral("SELECT pg_advisory_xact_lock(hashtext('kartoteka MaxId: ' || ?))"), {key});
    const QVariant v = scalar(db, query);
    bool ok = true;
    const qlonglong inTable = v.isNull() ? 0 : v.toLongLong(&ok);
    if (!ok)
        throw DbError(QStringLiteral("Неверное значение идентификатора: %1").arg(v.toString()));
    const qlonglong handedOut = scalar(db, QStringLiteral("SELECT last_id FROM register_ids WHERE key_name = ?"), {key}).toLongLong();
    const qlonglong next = std::max({inTable, handedOut, atLeast - 1}) + 1;
    const qlonglong last = next + std::max<qint64>(count, 1) - 1;
    if (last > 2147483647)
        throw DbError(QStringLiteral("Идентификаторы исчерпаны: %1").arg(query));
    exec(db, QStringLiteral("INSERT INTO register_ids (key_name, last_id) VALUES (?, ?) "
                            "ON CONFLICT (key_name) DO UPDATE SET last_id = greatest(register_ids.last_id, excluded.last_id)"),
         {key, last});
    tx.commit();
    return int(next);
}

int serverMaxId(const QSqlDatabase &db, const QString &query) { return serverAllocate(db, query, 1, 1); }
} // namespace

int MaxId(const QSqlDatabase &db, const QString &query)
{
    if (isPostgres(db))
        return serverMaxId(db, query);
    // Nothing is recorded on this path: two calls with no insert between them return the same
    // number.
    const QVariant v = scalar(db, query);
    if (v.isNull())
        return 1;
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    if (!ok)
        throw DbError(QStringLiteral("Неверное значение идентификатора: %1").arg(v.toString()));
    return int(n + 1);
}

void releaseUnusedIds(const QSqlDatabase &db, const QString &query, qint64 first, qint64 count)
{
    if (!isPostgres(db))
        return;
    exec(db, QStringLiteral("UPDATE register_ids SET last_id = greatest(coalesce((%1), 0), ?) WHERE key_name = ? AND last_id = ?")
                 .arg(query),
         {first - 1, query.simplified().toLower(), first + std::max<qint64>(count, 1) - 1});
}

QString subjectKeyQuery() { return QStringLiteral("select max(id_subject) from data_subject"); }
QString objectKeyQuery() { return QStringLiteral("select max(id_object) from data_object"); }
QString linkKeyQuery() { return QStringLiteral("select max(id_vd) from dict_join"); }

int nextSubjectId(const QSqlDatabase &db) { return MaxId(db, subjectKeyQuery()); }
int nextObjectId(const QSqlDatabase &db) { return MaxId(db, objectKeyQuery()); }
int nextLinkId(const QSqlDatabase &db) { return MaxId(db, linkKeyQuery()); }

int reserveIds(const QSqlDatabase &db, const QString &query, qint64 count, qint64 atLeast)
{
    if (!isPostgres(db)) {
        const qint64 next = std::max<qint64>(MaxId(db, query), atLeast);
        if (next + std::max<qint64>(count, 1) - 1 > 2147483647)
            throw DbError(QStringLiteral("Идентификаторы исчерпаны: %1").arg(query));
        return int(next);
    }
    // A session of its own, so that the range is seen by every program at
    // once (the caller's transaction ends only with its run).
    static QAtomicInt counter;
    const QString name = QStringLiteral("kt-reserve-%1").arg(counter.fetchAndAddRelaxed(1));
    qint64 next = 0;
    QString error;
    {
        QSqlDatabase own = QSqlDatabase::cloneDatabase(db.connectionName(), name);
        if (!own.open()) {
            error = QStringLiteral("Не удалось выделить идентификаторы: нет соединения с сервером\nПодробности: %1")
                        .arg(own.lastError().text().trimmed());
        } else {
            try {
                next = serverAllocate(own, query, count, atLeast);
            } catch (const DbError &e) {
                error = e.message();
            }
            own.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    if (!error.isEmpty())
        throw DbError(error);
    return int(next);
}
int nextArticleId(const QSqlDatabase &db)
{
    return MaxId(db, QStringLiteral("select max(id_article_of_law) from dict_article_of_law"));
}
int nextTypeId(const QSqlDatabase &db) { return MaxId(db, QStringLiteral("select max(id_type) from dict_type")); }

int nextCalculatorRowId(const QSqlDatabase &db, const QString &table)
{
    static const QStringList tables = {QStringLiteral("Data_Object_work"), QStringLiteral("Data_customers_service"),
                                       QStringLiteral("Data_population_air"), QStringLiteral("Data_population_soil")};
    // A table name cannot be a bound value and goes into the SQL text, so only the listed names,
    // in whatever letter case, get through.
    if (!tables.contains(table, Qt::CaseInsensitive))
        throw DbError(QStringLiteral("Неизвестная таблица калькулятора: %1").arg(table));
    return MaxId(db, QStringLiteral("select max(id) from %1").arg(table));
}

} // namespace kt
