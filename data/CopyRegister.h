#pragma once
// Copying a whole register into another one, across back ends (an SQLite file
// to a PostgreSQL server and back): every table and row, identifiers kept.

#include <QSqlDatabase>
#include <QString>
#include <functional>

namespace kt {

struct CopyProgress {
    // Rows of `table` copied so far out of `total` (called now and then).
    std::function<void(const QString &table, qint64 done, qint64 total)> rows;
    // A table done, with its number of rows.
    std::function<void(const QString &table, qint64 rows)> table;
};

struct CopyStats {
    int tables = 0;
    qint64 rows = 0;
};

// Copies every table of register `from` into register `to`, which must be a
// register of the same schema without register rows (only the reference data
// a new register is made with: those tables are replaced by the source's).
// The target is written in one transaction and locked against other writers
// meanwhile; the source is read as one consistent snapshot. Values are
// converted between the back ends' types (Yes/No 0/1 and BOOLEAN, ISO text
// and DATE); the numbering of the calculator tables goes on after the
// copied identifiers. Throws DbError (the target then unchanged). A server
// target's tables are then analyzed (ANALYZE, after the commit: a failure
// there is told as such, the copy kept).
CopyStats copyRegister(const QSqlDatabase &from, const QSqlDatabase &to, const CopyProgress &progress = {});

} // namespace kt
