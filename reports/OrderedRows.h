#pragma once
// Queries whose rows are ordered by their first column (an object's or a
// subject's identifier), walked side by side in step: the export's and the
// plan's rows beside the list that drives them, none held whole. A server's
// connection streams one result at a time: there each query is a cursor of
// the server, read a few thousand rows to a round trip.

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

namespace kt::reports {

struct Ordered {
    QSqlDatabase db;
    QSqlQuery q;
    QString cursor;  // on a server
    bool has = false;
    qint64 key = 0;

    // Runs the query and stands on its first row. Throws DbError.
    Ordered(const QSqlDatabase &database, const QString &sql);
    ~Ordered();
    Ordered(const Ordered &) = delete;
    Ordered &operator=(const Ordered &) = delete;
    void next();
    // Whether the current row belongs to `k` (rows of smaller keys, which the
    // driving walk does not list, are passed over).
    bool at(qint64 k)
    {
        while (has && key < k)
            next();
        return has && key == k;
    }
    // Passes over the rest of the key's rows; how many there were.
    qint64 passObject(qint64 k)
    {
        qint64 n = 0;
        for (next(); has && key == k; next())
            ++n;
        return n;
    }

private:
    void fetch();
};

} // namespace kt::reports
