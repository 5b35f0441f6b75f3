#pragma once
// The bulk reads and writes of the production risk runs, whatever the back
// end: rows read into numbers (no QVariant per value where the back end can
// avoid it), rows written with bound values through one prepared statement
// reused for every row, several rows to a statement. Values read convert
// exactly as the Qt driver's values do (the integer(), num(), flag() of
// RiskCore.h on the QVariant the driver would have made); values written are
// always bound, never put into the statement text.
//
// Two implementations: SQLite's own (risk/Sqlite.h: straight on the
// connection's SQLite handle, the fast path) and a portable one over
// QSqlQuery for every other driver (a PostgreSQL server among them), chosen
// by Bulk::of() from the connection's driver.

#include "data/Db.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace kt::risk::core::sql {

// A value kept as the driver read it: empty, integer or real (the results
// of avg() and sum() and the real columns are never text).
struct Number {
    enum Kind : std::uint8_t { Null, Integer, Real } kind = Null;
    qint64 i = 0;
    double d = 0;
    double toDouble() const { return kind == Integer ? double(i) : kind == Real ? d : 0.0; }
};

// One prepared statement of a back end: rows read (next() and the column
// getters), or written (bind from 1, then run()).
class Cursor {
public:
    virtual ~Cursor() = default;
    // The next row; false at the end. An error throws DbError with the
    // database's text and the statement.
    virtual bool next() = 0;
    virtual bool isNull(int column) const = 0;
    virtual qint64 integer(int column) const = 0;
    virtual double num(int column) const = 0;
    virtual bool flag(int column) const = 0;
    virtual Number number(int column) const = 0;
    virtual QVariant value(int column) const = 0;
    virtual void bind(int index, qint64 v) = 0;
    virtual void bind(int index, double v) = 0;
    virtual void bindNull(int index) = 0;
    // Executes with the values bound, then clears them; false with error()
    // set when the database rejected it.
    virtual bool run() = 0;
    QString error() const { return m_error; }

protected:
    QString m_error;
};

// Rows of an insert written at once by a back end's own bulk load (a
// server's COPY): all rows or none.
class RowLoader {
public:
    virtual ~RowLoader() = default;
    // Writes `rows` rows of values (columns of the row template's
    // placeholders) from row `first`; false with error() set when the
    // database rejected them (then none is written).
    virtual bool load(const std::vector<Number> &values, std::size_t first, std::size_t rows) = 0;
    QString error() const { return m_error; }

protected:
    QString m_error;
};

// The bulk side of a connection.
class Bulk {
public:
    // The implementation for the connection's driver.
    static std::shared_ptr<Bulk> of(const QSqlDatabase &db);
    // The portable implementation over QSqlQuery, whatever the driver.
    static std::shared_ptr<Bulk> portable(const QSqlDatabase &db);
    virtual ~Bulk() = default;
    virtual std::unique_ptr<Cursor> prepare(const QString &sql) = 0;
    // A connection of its own on the same data for reading in another thread
    // at the same time, when the back end can give one that reads exactly
    // what this one would (outside any transaction); null otherwise.
    virtual std::shared_ptr<Bulk> reader() const { return nullptr; }
    // Rows written by one multi-row statement (fewer round trips on a server).
    virtual int batchRows() const = 0;
    // Runs a write that may be rejected so that a rejection undoes that
    // write alone: on a server a failed statement spoils its whole
    // transaction block, so it runs there under a savepoint of its own.
    virtual bool runAlone(Cursor &cursor) = 0;
    // Opens / releases / rolls back the savepoint of a group of writes.
    virtual void savepoint(const QString &name) = 0;
    virtual void release(const QString &name) = 0;
    virtual void rollbackTo(const QString &name) = 0;
    // A bulk load of the rows of "INSERT INTO table VALUES" + `row` (the
    // row's placeholders and constants, e.g. "(?,?,0,?)"), when the back end
    // has one that is faster than multi-row inserts; null otherwise.
    virtual std::unique_ptr<RowLoader> loader(const QString &, const QString &) { return nullptr; }
};

// A statement as a value: the cursor of the connection's back end.
class Statement {
public:
    Statement(const QSqlDatabase &db, const QString &sql) : Statement(Bulk::of(db), sql) {}
    Statement(std::shared_ptr<Bulk> bulk, const QString &sql) : m_bulk(std::move(bulk)), m_cursor(m_bulk->prepare(sql)) {}
    Statement(Statement &&) noexcept = default;

    bool next() { return m_cursor->next(); }
    bool isNull(int column) const { return m_cursor->isNull(column); }
    qint64 integer(int column) const { return m_cursor->integer(column); }
    double num(int column) const { return m_cursor->num(column); }
    bool flag(int column) const { return m_cursor->flag(column); }
    Number number(int column) const { return m_cursor->number(column); }
    QVariant value(int column) const { return m_cursor->value(column); }

    Statement &bind(int index, qint64 v) { m_cursor->bind(index, v); return *this; }
    Statement &bind(int index, int v) { return bind(index, qint64(v)); }
    Statement &bind(int index, double v) { m_cursor->bind(index, v); return *this; }
    Statement &bind(int index, const Number &v);
    Statement &bindNull(int index) { m_cursor->bindNull(index); return *this; }
    // A write on its own: a rejection undoes it alone (the transaction it
    // is in goes on); false with error() set.
    bool run() { return m_bulk->runAlone(*m_cursor); }
    void runOrThrow();
    // A write inside a group of writes under a savepoint of the caller.
    bool runInGroup() { return m_cursor->run(); }
    QString error() const { return m_cursor->error(); }
    Bulk &bulk() const { return *m_bulk; }

private:
    std::shared_ptr<Bulk> m_bulk;
    std::unique_ptr<Cursor> m_cursor;
};

// The rows of one statement several to a statement: head + rows + tail.
// Rows are written in statements of a full batch, the rest in statements of
// 2^k rows (a few statements, each prepared once), all inside the caller's
// group of writes.
class MultiRow {
public:
    MultiRow(std::shared_ptr<Bulk> bulk, const QString &head, const QString &row, const QString &tail, int columns, int batch);
    // Writes `rows` rows of `values` from row `first`; false with error()
    // set when the database rejected a statement.
    bool write(const std::vector<Number> &values, std::size_t first, std::size_t rows);
    QString error() const { return m_error; }

private:
    std::shared_ptr<Bulk> m_bulk;
    QString m_head, m_row, m_tail;
    int m_columns, m_batch;
    std::vector<std::unique_ptr<Statement>> m_bySize;  // index: rows of the statement
    std::unique_ptr<RowLoader> m_loader;
    QString m_error;
    Statement &statement(int rows);
};

// Rows of one statement written several to a statement: an insert
// ("INSERT INTO t VALUES" + rows) or a change of many rows ("UPDATE t SET
// ... FROM (VALUES" + rows + ") AS v WHERE ..."). A batch the database
// rejects is undone and its rows written again one by one, so that every row
// fares exactly as alone: a rejected row is left out, the others go in, in
// their order.
class BatchInsert {
public:
    // `head` is the statement up to the rows, `row` the values of one row
    // with `columns` placeholders, e.g. "(?,?,0,?)", `tail` what follows the
    // rows; `one` the statement of a single row (by default head + row +
    // tail). `batch` 0: the back end's own batch size.
    BatchInsert(const QSqlDatabase &db, const QString &head, const QString &row, int columns, int batch = 0,
                const QString &tail = {}, const QString &one = {})
        : BatchInsert(Bulk::of(db), head, row, columns, batch, tail, one)
    {
    }
    BatchInsert(std::shared_ptr<Bulk> bulk, const QString &head, const QString &row, int columns, int batch = 0,
                const QString &tail = {}, const QString &one = {});
    BatchInsert(const BatchInsert &) = delete;
    BatchInsert &operator=(const BatchInsert &) = delete;
    BatchInsert(BatchInsert &&) noexcept = default;

    // The values of the next row, in column order.
    BatchInsert &operator<<(qint64 v) { m_values.push_back({Number::Integer, v, 0}); return *this; }
    BatchInsert &operator<<(int v) { return *this << qint64(v); }
    BatchInsert &operator<<(double v) { m_values.push_back({Number::Real, 0, v}); return *this; }
    BatchInsert &operator<<(const Number &v) { m_values.push_back(v); return *this; }
    // Ends a row; writes a full batch.
    void endRow();
    // Writes the rows held.
    void flush();
    // A rejected row ends the run with its error (the rows before it
    // written, none after it) instead of being left out.
    void setRowErrorEnds(bool ends) { m_rowErrorEnds = ends; }

private:
    std::shared_ptr<Bulk> m_bulk;
    int m_columns, m_batch;
    bool m_rowErrorEnds = false;
    Statement m_one;
    MultiRow m_many;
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
    // of one row (its values bound in the order given to update()), and the
    // update of many ("... FROM (VALUES" + rows + `updateTail`, the columns
    // of the rows column1, column2, ... in the same order), each with
    // `updateColumns` values a row.
    HeldWrites(const QSqlDatabase &db, const QString &insertHead, const QString &insertRow, int insertColumns, const QString &updateOne,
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
    std::shared_ptr<Bulk> m_bulk;
    int m_batch;
    int m_insertColumns, m_updateColumns;
    bool m_insertErrorEnds;
    Statement m_insertOne, m_updateOne;
    MultiRow m_insertMany, m_updateMany;
    std::vector<Number> m_ins;
    std::vector<qint64> m_upd;
    std::vector<Update> m_updates;

    bool writeAll();
};

// One row of placeholders whose values a server must know the types of (a
// VALUES list outside an INSERT): "(CAST(? AS BIGINT),CAST(? AS DOUBLE
// PRECISION),...)" for the types given.
QString castRow(const QStringList &types);

} // namespace kt::risk::core::sql
