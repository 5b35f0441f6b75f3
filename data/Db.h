#pragma once
// Shared helpers of the data store: the database error, statement execution
// with bound values, date conversion and a transaction guard.

#include <QDate>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <stdexcept>

namespace kt {

// An error raised by the database layer (or by the checks of the data store);
// what() and message() carry the text shown to the user.
class DbError : public std::runtime_error {
public:
    explicit DbError(const QString &message);
    QString message() const { return m_message; }

private:
    QString m_message;
};

// The text of a failure of a database file itself, naming the file: locked by
// another program, read-only, damaged, not a database, disk full, read or
// write error; the driver's text follows as a detail. Empty for a failure of
// another kind (a statement that the tables reject). `code` is the SQLite
// result code.
QString fileFailure(const QString &file, int code, const QString &detail);

// The text for a failed statement: a failure of the file as above, else the
// database's own text; the statement follows.
QString statementFailure(const QSqlDatabase &db, const QSqlError &error, const QString &sql);

// Prepares and executes a statement with positional bound values; throws
// DbError with the database's own text (and the statement) on failure.
QSqlQuery exec(const QSqlDatabase &db, const QString &sql, const QVariantList &values = {});

// The first column of the first row of a query, or a null QVariant.
QVariant scalar(const QSqlDatabase &db, const QString &sql, const QVariantList &values = {});

// Dates are stored as ISO text (YYYY-MM-DD); these are the only conversions.
QVariant toDbDate(const QDate &date);  // null date -> NULL
QDate fromDbDate(const QVariant &value);

// Booleans are stored as 0/1.
inline QVariant toDbBool(bool value) { return value ? 1 : 0; }

// Rolls back unless commit() was called.
class Transaction {
public:
    explicit Transaction(QSqlDatabase db);
    ~Transaction();
    void commit();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

private:
    QSqlDatabase m_db;
    QString m_name;
    bool m_done = false;
    bool m_top = false;  // a server's transaction block of its own (no savepoint)
};

// The one transaction of a long run, from its first write to its last: a kill
// or a power loss inside it leaves the register as it was before the run.
// begin() takes the register's write lock at once (waiting out another
// writer as long as the connection's busy timeout allows); inside a
// transaction of the caller it is a savepoint of it. commit() makes what was
// written durable. Left uncommitted, it is rolled back. A run that stops with
// an error or an abort keeps what it wrote before: it calls commit(), then
// reports.
class RunTransaction {
public:
    explicit RunTransaction(QSqlDatabase db);
    ~RunTransaction();
    void begin();
    void commit();
    bool active() const { return m_active; }
    RunTransaction(const RunTransaction &) = delete;
    RunTransaction &operator=(const RunTransaction &) = delete;

private:
    QSqlDatabase m_db;
    QString m_savepoint;  // inside a transaction of the caller
    bool m_active = false;
};

} // namespace kt
