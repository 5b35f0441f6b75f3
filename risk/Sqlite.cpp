/*
 * Drives SQLite through its C interface on the handle behind a Qt connection, shaping values and
 * error texts like those of Qt's driver. A cursor owns one prepared statement, which is either
 * read with next() and the typed getters or bound and executed repeatedly with run(). The bulk
 * object issues its savepoint statements through such cursors and can open a second connection for
 * reading. Cursor failures surface as DbError, except that run() returns false and keeps the text
 * for its caller.
 */
#include "risk/Sqlite.h"

#include "risk/RiskCore.h"

#include <QSqlDriver>
#include <QStringList>

#include "data/SqliteValues.h"

#include <sqlite3.h>

namespace kt::risk::core::sql {

sqlite3 *handle(const QSqlDatabase &db)
{
    if (sqlite3 *h = sqlitevalues::handle(db))
        return h;
    throw DbError(QStringLiteral("Нет соединения с базой данных SQLite"));
}

// Closes only a connection opened by reader(), not one borrowed from Qt. SQLite refuses to close a
// connection with unfinalized statements, so its cursors must be destroyed first.
SqliteBulk::~SqliteBulk()
{
    if (m_owned)
        sqlite3_close(m_db);
}

std::shared_ptr<Bulk> SqliteBulk::reader() const
{
    sqlite3 *db = m_db;
    // Inside a transaction a second connection wouldn't see the uncommitted writes, so no reader
    // is given.
    if (!sqlite3_get_autocommit(db))
        return nullptr;
    const char *file = sqlite3_db_filename(db, "main");
    // An in-memory or temporary database has no file name, and a second connection couldn't reach
    // its data.
    if (!file || !*file)
        return nullptr;
    sqlite3 *reader = nullptr;
    // Without the create flag, a missing file is an error rather than a new empty database.
    // NOMUTEX means that two threads must not use this connection at the same time.
    if (sqlite3_open_v2(file, &reader, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails, and it must still be closed;
        // closing null does nothing.
        sqlite3_close(reader);
        return nullptr;
    }
    sqlite3_busy_timeout(reader, 5000);
    sqlite3_exec(reader, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
    return std::make_shared<SqliteBulk>(reader, true);
}

void SqliteBulk::run(const QString &sql, bool mustSucceed)
{
    SqliteCursor c(m_db, sql);
    if (!c.run() && mustSucceed)
        throw DbError(c.error());
}

// The name is joined into the statement unquoted, so it must be a plain identifier.
void SqliteBulk::savepoint(const QString &name) { run(QStringLiteral("SAVEPOINT ") + name, true); }
void SqliteBulk::release(const QString &name) { run(QStringLiteral("RELEASE ") + name, true); }
// A failed execution is ignored here, though a failed prepare still throws from the cursor's
// constructor. After a successful rollback the savepoint remains open and still has to be
// released.
void SqliteBulk::rollbackTo(const QString &name)
{
    run(QStringLiteral("ROLLBACK TO ") + name, false);
}

SqliteCursor::SqliteCursor(sqlite3 *db, const QString &sql) : m_db(db), m_sql(sql.trimmed())
{
    const QByteArray text = sql.toUtf8();
    const int rc = sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &m_stmt, nullptr);
    if (rc != SQLITE_OK || !m_stmt) {
        // The text is built before finalizing, while the connection still holds the message of the
        // failed prepare.
        const QString message = failure(rc, "Unable to execute statement");
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        throw DbError(message);
    }
}

SqliteCursor::~SqliteCursor() { sqlite3_finalize(m_stmt); }

QString SqliteCursor::failure(int code, const char *what) const
{
    // Worded as the Qt driver words it: the database's text, then the
    // driver's; a failure of the file itself names the file first.
    const QString text = QString::fromUtf8(sqlite3_errmsg(m_db)) + QLatin1Char(' ') + QLatin1String(what) + QLatin1Char('\n') + m_sql;
    const char *file = sqlite3_db_filename(m_db, "main");
    if (file && *file) {
        const QString named = fileFailure(QString::fromUtf8(file), code, text);
        if (!named.isEmpty())
            return named;
    }
    return text;
}

// The getters are valid only after this returns true, and only until the next step or reset.
bool SqliteCursor::next()
{
    // Stepping a finished statement again would run the query from its start, so the end is
    // remembered.
    if (m_done)
        return false;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    m_done = true;
    if (rc == SQLITE_DONE) {
        sqlite3_reset(m_stmt);
        return false;
    }
    // Resetting ends the failed execution before the throw, so the statement doesn't stay active
    // while the error is handled.
    sqlite3_reset(m_stmt);
    throw DbError(failure(rc, "Unable to fetch row"));
}

bool SqliteCursor::isNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }

QVariant SqliteCursor::value(int column) const
{
    // The value the Qt driver makes of a column (its default precision policy).
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(m_stmt, column)), sqlite3_column_bytes(m_stmt, column));
    case SQLITE_INTEGER:
        return qint64(sqlite3_column_int64(m_stmt, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(m_stmt, column);
    case SQLITE_NULL:
        // A null still carries the string type, so the variant is null but not invalid.
        return QVariant(QMetaType::fromType<QString>());
    default:
        // The length comes in bytes and is divided by the size of a UTF-16 unit: 6 bytes make 3
        // characters.
        return QString(reinterpret_cast<const QChar *>(sqlite3_column_text16(m_stmt, column)),
                       sqlite3_column_bytes16(m_stmt, column) / qsizetype(sizeof(QChar)));
    }
}

// Integers and nulls are answered without building a QVariant; other storage classes go through
// value() and the shared conversion. num() and flag() follow the same pattern.
qint64 SqliteCursor::integer(int column) const
{
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
        return sqlite3_column_int64(m_stmt, column);
    case SQLITE_NULL:
        return 0;
    default:
        return core::integer(value(column));
    }
}

double SqliteCursor::num(int column) const
{
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
        return double(sqlite3_column_int64(m_stmt, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(m_stmt, column);
    case SQLITE_NULL:
        return 0.0;
    default:
        return core::num(value(column));
    }
}

bool SqliteCursor::flag(int column) const
{
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
        return sqlite3_column_int64(m_stmt, column) != 0;
    case SQLITE_NULL:
        return false;
    default:
        return core::flag(value(column));
    }
}

// Integers keep their own kind instead of becoming doubles, which would lose exactness above 2^53.
// A null leaves the number as constructed.
Number SqliteCursor::number(int column) const
{
    Number n;
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_NULL:
        break;
    case SQLITE_INTEGER:
        n.kind = Number::Integer;
        n.i = sqlite3_column_int64(m_stmt, column);
        break;
    case SQLITE_FLOAT:
        n.kind = Number::Real;
        n.d = sqlite3_column_double(m_stmt, column);
        break;
    default:
        // Text or bytes: kept as the number the driver's value converts to.
        n.kind = Number::Real;
        n.d = core::num(value(column));
        break;
    }
    return n;
}

// Parameter indexes start at 1, unlike the column indexes of the getters, which start at 0.
void SqliteCursor::bind(int index, qint64 v) { sqlite3_bind_int64(m_stmt, index, v); }
void SqliteCursor::bind(int index, double v) { sqlite3_bind_double(m_stmt, index, v); }
void SqliteCursor::bindNull(int index) { sqlite3_bind_null(m_stmt, index); }

bool SqliteCursor::run()
{
    int rc = sqlite3_step(m_stmt);
    // Rows are discarded, but the statement must be stepped to its end for all its work to be
    // done.
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(m_stmt);
    if (rc != SQLITE_DONE) {
        // The specific code and text come with the reset.
        sqlite3_reset(m_stmt);
        m_error = failure(rc, "Unable to fetch row");
    } else {
        sqlite3_reset(m_stmt);
        m_error.clear();
    }
    // Bindings survive a reset, so without this a parameter left unbound next time would reuse the
    // previous row's value; now it is null.
    sqlite3_clear_bindings(m_stmt);
    return rc == SQLITE_DONE;
}

} // namespace kt::risk::core::sql
