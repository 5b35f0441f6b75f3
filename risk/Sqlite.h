#pragma once
// The SQLite implementation of the bulk reads and writes (risk/BulkIo.h):
// statements straight on the SQLite handle of a Qt connection, no QVariant
// per value, one prepared statement reused for every row, values bound with
// sqlite3_bind_* and never put into the statement text.

#include "risk/BulkIo.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kt::risk::core::sql {

// The SQLite handle of an open connection of the SQLite driver.
sqlite3 *handle(const QSqlDatabase &db);

class SqliteCursor : public Cursor {
public:
    SqliteCursor(sqlite3 *db, const QString &sql);
    ~SqliteCursor() override;
    SqliteCursor(const SqliteCursor &) = delete;
    SqliteCursor &operator=(const SqliteCursor &) = delete;

    bool next() override;
    bool isNull(int column) const override;
    qint64 integer(int column) const override;
    double num(int column) const override;
    bool flag(int column) const override;
    Number number(int column) const override;
    QVariant value(int column) const override;
    void bind(int index, qint64 v) override;
    void bind(int index, double v) override;
    void bindNull(int index) override;
    bool run() override;

private:
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
    QString m_sql;
    bool m_done = false;

    QString failure(int code, const char *what) const;
};

// A connection's SQLite handle, or a second connection of its own to the
// same file (reader()), closed with the object.
class SqliteBulk : public Bulk, public std::enable_shared_from_this<SqliteBulk> {
public:
    explicit SqliteBulk(sqlite3 *db, bool owned = false) : m_db(db), m_owned(owned) {}
    ~SqliteBulk() override;
    SqliteBulk(const SqliteBulk &) = delete;
    SqliteBulk &operator=(const SqliteBulk &) = delete;

    std::unique_ptr<Cursor> prepare(const QString &sql) override { return std::make_unique<SqliteCursor>(m_db, sql); }
    // Only for a connection outside any transaction (what the second one
    // reads is then what this one would read); none for a database without
    // a file or when it cannot open.
    std::shared_ptr<Bulk> reader() const override;
    int batchRows() const override { return 16; }
    // SQLite undoes just the failed statement.
    bool runAlone(Cursor &cursor) override { return cursor.run(); }
    void savepoint(const QString &name) override;
    void release(const QString &name) override;
    void rollbackTo(const QString &name) override;
    sqlite3 *handle() const { return m_db; }

private:
    sqlite3 *m_db;
    bool m_owned;
    void run(const QString &sql, bool mustSucceed);
};

} // namespace kt::risk::core::sql
