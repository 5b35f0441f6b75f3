/*
 * Turns the current maximum of a key column into the next free identifier. The named helpers each
 * supply a query to MaxId, which reads the maximum directly on a file register and goes through
 * serverMaxId on PostgreSQL. There the number is also recorded in register_ids, so the caller's
 * later insert needs no lock.
 */
#include "data/MaxId.h"

#include "data/Backend.h"
#include "data/Db.h"

#include <QStringList>
#include <algorithm>

namespace kt {

namespace {
int serverMaxId(const QSqlDatabase &db, const QString &query)
{
    // The normalized query text names the counter, so spellings that differ only in case or
    // spacing share one lock and one register_ids row.
    const QString key = query.simplified().toLower();
    Transaction tx(db);
    // One allocation of this key at a time; the lock ends with the
    // transaction, when the handed-out identifier is recorded.
    exec(db, QStringLiteral("SELECT pg_advisory_xact_lock(hashtext('kartoteka MaxId: ' || ?))"), {key});
    const QVariant v = scalar(db, query);
    bool ok = true;
    const qlonglong inTable = v.isNull() ? 0 : v.toLongLong(&ok);
    if (!ok)
        throw DbError(QStringLiteral("Неверное значение идентификатора: %1").arg(v.toString()));
    // With 41 in the table and 44 handed out but not yet posted, the next identifier is 45; a null
    // on either side counts as 0.
    const qlonglong handedOut = scalar(db, QStringLiteral("SELECT last_id FROM register_ids WHERE key_name = ?"), {key}).toLongLong();
    const qlonglong next = std::max(inTable, handedOut) + 1;
    // The result is returned as an int, so a larger number is refused before it is recorded.
    if (next > 2147483647)
        throw DbError(QStringLiteral("Идентификаторы исчерпаны: %1").arg(query));
    exec(db, QStringLiteral("INSERT INTO register_ids (key_name, last_id) VALUES (?, ?) "
                            "ON CONFLICT (key_name) DO UPDATE SET last_id = excluded.last_id"),
         {key, next});
    tx.commit();
    return int(next);
}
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

int nextSubjectId(const QSqlDatabase &db) { return MaxId(db, QStringLiteral("select max(id_subject) from data_subject")); }
int nextObjectId(const QSqlDatabase &db) { return MaxId(db, QStringLiteral("select max(id_object) from data_object")); }
int nextLinkId(const QSqlDatabase &db) { return MaxId(db, QStringLiteral("select max(id_vd) from dict_join")); }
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
