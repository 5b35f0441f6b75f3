#pragma once
// The rows an import writes into a register on a server, queued and written
// many to a statement (one round trip for hundreds of rows instead of one a
// row), each value bound in the type of its column (Yes/No as BOOLEAN, ISO
// texts as DATE). The rows keep the order they were queued in per statement,
// and the levels keep theirs: subjects, then objects, then the rows of the
// objects. A batch the server rejects is undone to its savepoint and written
// again row by row: each rejected row is logged as the import's own writer
// logs it and skipped, and so is everything queued under it (the objects of a
// rejected subject, the rows of a rejected object); the rest goes on. The
// queue is written by flush(); the caller flushes before it reads what the
// queue would change.

#include "data/BatchInsert.h"
#include "import/ImportRun.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>

namespace kt::imp {

class ServerRows {
public:
    enum Level { Subjects = 0, Objects = 1, Details = 2 };

    ServerRows(QSqlDatabase db, const Run &run, QString failurePrefix);
    ~ServerRows();
    ServerRows(const ServerRows &) = delete;
    ServerRows &operator=(const ServerRows &) = delete;

    // Queues the row of a one-row insert ("insert into T [(columns)] values
    // (?, ..., literal, ...)"). key: the row's own identifier (a subject's,
    // an object's); owner: the identifier of the row it belongs to (the
    // subject of an object, the object of a detail row), -1 for none.
    void add(Level level, const QString &sql, const QVariantList &values, qint64 key = -1, qint64 owner = -1);
    // The registered objects of a subject, with their rows, deleted at the
    // next flush before the queued rows are written (the duplicate rule
    // "replace"): many subjects to a statement. The caller flushes first
    // when the subject has queued rows (touches()).
    void replaceObjectsOf(qint64 subject) { m_replaced.append(subject); }

    // Whether a subject has a queued row (as the subject or as the owner of
    // a queued object).
    bool touches(qint64 subject) const { return m_touched.contains(subject); }
    int queued() const { return m_count; }
    // Writes everything queued.
    void flush();

    // Told at flush for every keyed row (subjects, objects) written, and for
    // every one rejected or skipped under a rejected row.
    std::function<void(Level, qint64 key)> written;
    std::function<void(Level, qint64 key)> rejected;

private:
    using Statement = BatchInsert;
    struct Queued {
        int statement;
        QVariantList values;
        qint64 key, owner;
    };
    // Writes rows of one statement; returns the positions rejected.
    QList<int> write(Statement &s, const QList<const Queued *> &rows);
    bool execSaved(const QString &sql, const QVariantList &values);

    QSqlDatabase m_db;
    const Run &m_run;
    QString m_prefix;
    QHash<QString, int> m_statementIndex;
    std::vector<std::unique_ptr<Statement>> m_statements;
    QList<Queued> m_queue[3];
    QList<qint64> m_replaced;
    QSet<qint64> m_touched;
    int m_count = 0;
};

} // namespace kt::imp
