/*
 * Walks a select row by row, through a held cursor on PostgreSQL and a forward-only query
 * elsewhere. The constructor stands on the first row, next() moves on and refills the batch, and
 * the destructor closes the cursor.
 */
#include "reports/OrderedRows.h"

#include "data/Backend.h"
#include "data/Db.h"
#include "reports/Values.h"

#include <QSqlError>
#include <atomic>

namespace kt::reports {

Ordered::Ordered(const QSqlDatabase &database, const QString &sql) : db(database), q(database)
{
    if (isPostgres(db)) {
        static std::atomic<int> serial{0};
        cursor = QStringLiteral("kt_rows_%1").arg(++serial);
        // WITH HOLD: valid outside a transaction as well.
        exec(db, QStringLiteral("DECLARE %1 NO SCROLL CURSOR WITH HOLD FOR ").arg(cursor) + sql);
        fetch();
    } else {
        q.setForwardOnly(true);
        if (!q.exec(sql))
            throw DbError(q.lastError().text() + QStringLiteral("\n") + sql);
    }
    next();
}

Ordered::~Ordered()
{
    if (!cursor.isEmpty()) {
        QSqlQuery close(db);
        close.exec(QStringLiteral("CLOSE ") + cursor);
    }
}

void Ordered::fetch()
{
    q = QSqlQuery(db);
    if (!q.exec(QStringLiteral("FETCH FORWARD 5000 FROM ") + cursor))
        throw DbError(q.lastError().text());
}

void Ordered::next()
{
    has = q.next();
    // A used-up batch of any size leads to another fetch; an empty one has size 0 and ends the
    // walk, so further calls fetch nothing.
    if (!has && !cursor.isEmpty() && q.size() > 0) {
        fetch();
        has = q.next();
    }
    if (has)
        key = storedForm(q.value(0)).toLongLong();  // (0 for a list whose first column is no number)
}

} // namespace kt::reports
