/*
 * Collects rows in one queue per level and writes them when flush() is called. add() files each
 * row under the index of its statement text; flush() carries out pending deletions, then groups
 * each level by statement and passes the groups to write(). Keys of refused rows are carried from
 * level to level, so rows beneath them are dropped. Statements run under savepoints because
 * PostgreSQL rejects further work in a transaction after an error, so the caller must have a
 * transaction open.
 */
#include "import/ServerRows.h"

#include "data/Cascades.h"
#include "data/Db.h"
#include "import/Values.h"

#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace kt::imp {

ServerRows::ServerRows(QSqlDatabase db, const Run &run, QString failurePrefix)
    : m_db(std::move(db)), m_run(run), m_prefix(std::move(failurePrefix))
{
}

ServerRows::~ServerRows() = default;

void ServerRows::add(Level level, const QString &sql, const QVariantList &values, qint64 key, qint64 owner)
{
    auto it = m_statementIndex.constFind(sql);
    // The SQL text itself is the lookup key. Statements are only ever appended, so the index
    // stored in queued rows stays valid.
    if (it == m_statementIndex.constEnd()) {
        m_statements.push_back(std::make_unique<Statement>(m_db, sql));
        it = m_statementIndex.insert(sql, int(m_statements.size()) - 1);
    }
    m_queue[level].append(Queued{*it, values, key, owner});
    // An object marks its subject, not itself. Detail rows mark nothing, though they do count
    // towards queued().
    if (level == Subjects && key >= 0)
        m_touched.insert(key);
    else if (level == Objects && owner >= 0)
        m_touched.insert(owner);
    ++m_count;
}

bool ServerRows::execSaved(const QString &sql, const QVariantList &values)
{
    exec(m_db, QStringLiteral("SAVEPOINT kt_rows"));
    QSqlQuery q(m_db);
    bool ok = q.prepare(sql);
    if (ok) {
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values.at(i));
        ok = q.exec();
    }
    q.finish();
    // Rolling back to a savepoint leaves it in place, so a failure needs the release below as
    // well; without it savepoints would pile up.
    exec(m_db, ok ? QStringLiteral("RELEASE kt_rows") : QStringLiteral("ROLLBACK TO kt_rows"));
    if (!ok)
        exec(m_db, QStringLiteral("RELEASE kt_rows"));
    return ok;
}

QList<int> ServerRows::write(Statement &s, const QList<const Queued *> &rows)
{
    QList<int> rejected;
    const int per = s.rowsPerStatement();
    // With 300 rows to a statement, 700 rows go out as 300, 300 and 100.
    for (int start = 0; start < rows.size(); start += per) {
        const int n = std::min<int>(per, int(rows.size()) - start);
        QVariantList values;
        for (int i = start; i < start + n; ++i)
            values << s.converted(rows.at(i)->values);
        exec(m_db, QStringLiteral("SAVEPOINT kt_rows"));
        if (s.insert(values, n)) {
            exec(m_db, QStringLiteral("RELEASE kt_rows"));
            continue;
        }
        exec(m_db, QStringLiteral("ROLLBACK TO kt_rows"));
        exec(m_db, QStringLiteral("RELEASE kt_rows"));
        // Row by row: the rows the server takes are written, the others
        // logged as the statement with its values.
        for (int i = start; i < start + n; ++i) {
            exec(m_db, QStringLiteral("SAVEPOINT kt_rows"));
            QString error;
            const bool ok = s.insert(s.converted(rows.at(i)->values), 1, &error);
            exec(m_db, ok ? QStringLiteral("RELEASE kt_rows") : QStringLiteral("ROLLBACK TO kt_rows"));
            if (!ok) {
                exec(m_db, QStringLiteral("RELEASE kt_rows"));
                ++m_run.refused;
                m_run.say(m_prefix + statementText(s.sql(), rows.at(i)->values) + refusalReason(error));
                // The position counts within the whole group, not the batch, because flush() uses
                // it to find the row's key.
                rejected << i;
            }
        }
    }
    return rejected;
}

void ServerRows::flush()
{
    // 2500 replaced subjects are deleted in rounds of 1000, 1000 and 500.
    for (qsizetype start = 0; start < m_replaced.size(); start += 1000) {
        const QVariantList ids(m_replaced.begin() + start, m_replaced.begin() + std::min<qsizetype>(start + 1000, m_replaced.size()));
        const QString marks = QStringList(ids.size(), QStringLiteral("?")).join(u',');
        QStringList statements;
        for (const QString &table : objectDetailTables())
            statements << QStringLiteral("delete from %1 where id_object in (select id_object from data_object where id_subject in (%2))")
                              .arg(table, marks);
        // Comes last, because the detail deletions find their objects through data_object.
        statements << QStringLiteral("delete from data_object where id_subject in (%1)").arg(marks);
        for (const QString &sql : std::as_const(statements))
            if (!execSaved(sql, ids))
                m_run.say(statementText(sql, ids));
    }
    m_replaced.clear();
    // Refused keys by level, kept for this flush only; a row is dropped with its parent only if
    // both were queued for the same flush.
    QSet<qint64> bad[3];
    for (int level = Subjects; level <= Details; ++level) {
        // The rows of each statement in their order, the statements in the
        // order of their first row.
        QList<int> order;
        QHash<int, QList<const Queued *>> groups;
        for (const Queued &r : std::as_const(m_queue[level])) {
            // If subject 12 is refused, its object 40 is skipped and marked as refused too, so the
            // details of object 40 are dropped at the next level. Rows skipped this way are
            // neither logged nor added to the refused count.
            if (level > Subjects && r.owner >= 0 && bad[level - 1].contains(r.owner)) {
                if (level < Details && r.key >= 0) {
                    bad[level].insert(r.key);
                    if (rejected)
                        rejected(Level(level), r.key);
                }
                continue;
            }
            auto it = groups.find(r.statement);
            if (it == groups.end()) {
                order << r.statement;
                it = groups.insert(r.statement, {});
            }
            // Points into the queue itself, so nothing may be added to this level until it is
            // cleared; the callbacks must not queue rows.
            it->append(&r);
        }
        for (int st : std::as_const(order)) {
            const QList<const Queued *> &rows = groups[st];
            const QList<int> rej = write(*m_statements[st], rows);
            if (level == Details)
                continue;
            const QSet<int> rejSet(rej.begin(), rej.end());
            for (int i = 0; i < rows.size(); ++i) {
                const qint64 key = rows.at(i)->key;
                if (key < 0)
                    continue;
                if (rejSet.contains(i)) {
                    bad[level].insert(key);
                    if (rejected)
                        rejected(Level(level), key);
                } else if (written) {
                    written(Level(level), key);
                }
            }
        }
        m_queue[level].clear();
    }
    m_touched.clear();
    m_count = 0;
}

} // namespace kt::imp
