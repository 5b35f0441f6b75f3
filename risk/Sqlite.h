#pragma once
// Direct statements on the SQLite handle of a Qt connection, for the bulk
// reads and writes of the production risk runs: no QVariant per value, one
// prepared statement reused for every row. Values read convert exactly as
// the Qt driver's values do (the integer(), num(), flag() of RiskCore.h on
// the QVariant the driver would have made), values written are bound with
// sqlite3_bind_* and never put into the statement text.

#include "data/Db.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kt::risk::core::sql {

// The SQLite handle of an open connection of the SQLite driver.
sqlite3 *handle(const QSqlDatabase &db);

// A value kept as the driver read it: empty, integer or real (the results
// of avg() and sum() and the real columns are never text).
struct Number {
    enum Kind : std::uint8_t { Null, Integer, Real } kind = Null;
    qint64 i = 0;
    double d = 0;
    double toDouble() const { return kind == Integer ? double(i) : kind == Real ? d : 0.0; }
};

// A second connection to the database file of a connection, for reading in
// another thread at the same time. Only for a connection outside any
// transaction (what it reads then is what the other connection would read);
// open() gives none for a database without a file or when it cannot open.
class Reader {
public:
    static std::unique_ptr<Reader> open(sqlite3 *db);
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    sqlite3 *handle() const { return m_db; }

private:
    explicit Reader(sqlite3 *db) : m_db(db) {}
    sqlite3 *m_db;
};

class Statement {
public:
    Statement(sqlite3 *db, const QString &sql);
    Statement(const QSqlDatabase &db, const QString &sql) : Statement(handle(db), sql) {}
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // Reading: next() steps to the next row (false at the end; an error
    // throws DbError with the database's text and the statement).
    bool next();

    bool isNull(int column) const;
    // As integer(), num(), flag() of the driver's QVariant.
    qint64 integer(int column) const;
    double num(int column) const;
    bool flag(int column) const;
    Number number(int column) const;
    // The driver's own value (for the rare columns not read above).
    QVariant value(int column) const;

    // Writing: bind the values from 1 (as the driver binds qint64, int and
    // double), then run() executes, resets and clears the statement; false
    // with error() set when the database rejected it.
    Statement &bind(int index, qint64 v);
    Statement &bind(int index, int v) { return bind(index, qint64(v)); }
    Statement &bind(int index, double v);
    Statement &bind(int index, const Number &v);
    Statement &bindNull(int index);
    bool run();
    void runOrThrow();
    // The text of the last failure, as the driver words it, with the statement.
    QString error() const { return m_error; }

private:
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
    QString m_sql;
    QString m_error;
    bool m_done = false;

    QString failure(int code, const char *what) const;
};

// Rows of one insert written several to a statement. A batch the database
// rejects is undone and its rows written again one by one, so that every row
// fares exactly as alone: a rejected row is left out, the others go in, in
// their order.
class BatchInsert {
public:
    // `head` is the statement up to VALUES, `row` the values of one row with
    // `columns` placeholders, e.g. "(?,?,0,?)".
    BatchInsert(sqlite3 *db, const QString &head, const QString &row, int columns, int batch = 16);
    BatchInsert(const BatchInsert &) = delete;
    BatchInsert &operator=(const BatchInsert &) = delete;

    // The values of the next row, in column order.
    BatchInsert &operator<<(qint64 v) { m_values.push_back({Number::Integer, v, 0}); return *this; }
    BatchInsert &operator<<(int v) { return *this << qint64(v); }
    BatchInsert &operator<<(double v) { m_values.push_back({Number::Real, 0, v}); return *this; }
    BatchInsert &operator<<(const Number &v) { m_values.push_back(v); return *this; }
    // Ends a row; writes a full batch.
    void endRow();
    // Writes the rows held.
    void flush();

private:
    sqlite3 *m_db;
    int m_columns, m_batch;
    Statement m_one, m_many, m_savepoint, m_release, m_rollback;
    std::vector<Number> m_values;

    void writeOne(std::size_t first);
};

// The writes of a run in the order it makes them, result rows (inserts) and
// subject updates, held and written several to a statement. When the
// database rejects a statement, everything held is undone and made again one
// by one in its order, so that the register ends as if each write had been
// made alone: a rejected insert is left out (or, with `insertErrorEnds`, ends
// the run with its error, the writes after it not made); a rejected update
// ends the run. Nothing held is ever written twice.
class HeldWrites {
public:
    // `insertHead` up to VALUES and `insertRow` as for BatchInsert; the update
    // of one row, and the update of many ("... FROM (VALUES" + rows +
    // `updateTail`), each with `updateColumns` values a row.
    HeldWrites(sqlite3 *db, const QString &insertHead, const QString &insertRow, int insertColumns, const QString &updateOne,
               const QString &updateHead, const QString &updateTail, int updateColumns, bool insertErrorEnds);
    HeldWrites(const HeldWrites &) = delete;
    HeldWrites &operator=(const HeldWrites &) = delete;

    // The values of the next insert, in column order; then endInsert().
    HeldWrites &operator<<(qint64 v) { m_ins.push_back({Number::Integer, v, 0}); return *this; }
    HeldWrites &operator<<(int v) { return *this << qint64(v); }
    HeldWrites &operator<<(double v) { m_ins.push_back({Number::Real, 0, v}); return *this; }
    void endInsert() {}
    // An update after the inserts held so far.
    void update(std::initializer_list<qint64> values);
    // Writes what is held (also when it is called to write many at once).
    void flush();

private:
    struct Update {
        std::size_t insertsBefore;
        std::size_t first;
    };
    static constexpr int kBatch = 16;
    int m_insertColumns, m_updateColumns;
    bool m_insertErrorEnds;
    Statement m_insertOne, m_insertMany, m_updateOne, m_updateMany, m_savepoint, m_release, m_rollback;
    std::vector<Number> m_ins;
    std::vector<qint64> m_upd;
    std::vector<Update> m_updates;

    bool writeAll();
};

} // namespace kt::risk::core::sql
