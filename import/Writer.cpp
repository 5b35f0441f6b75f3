/*
 * Runs the SQL of an import through a cache of prepared statements keyed by their exact text. exec
 * goes through tryExec and turns a rejection into a count and a log line, so the caller can go on
 * with the next row. Failures of the database file itself leave as DbError instead, and so do all
 * failures of select.
 */
#include "import/Writer.h"

#include "data/Backend.h"
#include "data/Db.h"
#include "import/Values.h"

#include <QSqlError>

namespace kt::imp {

int percent(qint64 part, qint64 whole)
{
    // Nothing to do counts as finished, which also avoids dividing by zero. 1 of 8 is 12.5 and
    // gives 12.
    if (whole <= 0)
        return 100;
    const qint64 p = roundEven(double(part) * 100.0 / double(whole));
    return int(qBound(qint64(0), p, qint64(100)));
}

QSqlQuery &Writer::prepared(const QString &sql)
{
    auto it = m_queries.find(sql);
    if (it == m_queries.end()) {
        auto q = std::make_shared<QSqlQuery>(m_db);
        q->setForwardOnly(true);
        if (!q->prepare(sql))
            throw DbError(q->lastError().text() + QStringLiteral("\n") + sql.trimmed());
        it = m_queries.insert(sql, q);
    }
    // The hash holds shared pointers, so this reference stays valid when later inserts move the
    // entries.
    return *it.value();
}

bool Writer::tryExec(const QString &sql, const QVariantList &values, QString *error)
{
    // A statement the database cannot even prepare (a positional insert
    // with the wrong number of values) fails like any other.
    QSqlQuery *qp = nullptr;
    try {
        qp = &prepared(sql);
    } catch (const DbError &e) {
        if (error)
            *error = e.message();
        return false;
    }
    QSqlQuery &q = *qp;
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    const bool ok = q.exec();
    if (!ok) {
        bool numeric = false;
        const int code = q.lastError().nativeErrorCode().toInt(&numeric);
        if (numeric && m_db.driverName() == QLatin1String("QSQLITE")) {
            const QString failure = fileFailure(sqliteFile(m_db), code, q.lastError().text());
            if (!failure.isEmpty()) {
                q.finish();
                throw DbError(failure);
            }
        }
    }
    if (!ok && error)
        *error = q.lastError().text();
    // Resets the cached statement, so that it holds no lock or result until its next use.
    q.finish();
    return ok;
}

bool Writer::exec(const QString &sql, const QVariantList &values)
{
    QString error;
    if (tryExec(sql, values, &error))
        return true;
    ++m_run.refused;
    m_run.say(m_prefix + statementText(sql, values) + refusalReason(error));
    return false;
}

QSqlQuery &Writer::select(const QString &sql, const QVariantList &values)
{
    QSqlQuery &q = prepared(sql);
    // The cached query is shared: a second select with the same text ends the rows a caller is
    // still reading from the first.
    q.finish();
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    if (!q.exec())
        throw DbError(q.lastError().text() + QStringLiteral("\n") + sql.trimmed());
    return q;
}

} // namespace kt::imp
