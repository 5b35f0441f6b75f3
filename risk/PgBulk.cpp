/*
 * Runs the bulk reads and writes on a PostgreSQL connection straight through libpq. postgresBulk()
 * wraps the Qt driver's own connection handle. From it prepare() makes cursors, loader() makes
 * COPY loads and reader() opens a second, read-only connection. Values travel as text both ways:
 * bound numbers are printed into a buffer, and columns are parsed by the type the server reports.
 * A cursor on the shared connection fetches its whole result at once, while one on a reader's
 * connection streams row by row and keeps that connection busy until the last row or its
 * destruction.
 */
#include "risk/PgBulk.h"

#include "data/Backend.h"
#include "risk/RiskCore.h"

#include <QAtomicInt>
#include <QDate>
#include <QSqlDriver>
#include <QStringList>

#include <libpq-fe.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kt::risk::core::sql {

namespace {

// Type identifiers of the server's built-in types (pg_type.oid).
constexpr Oid kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700, kFloat8 = 701, kNumeric = 1700,
              kDate = 1082;

// Borrows the libpq handle from the Qt driver, which keeps ownership. Throws DbError when there is
// no driver, the handle is of another type, or the pointer is null.
PGconn *connectionOf(const QSqlDatabase &db)
{
    const QVariant h = db.driver() ? db.driver()->handle() : QVariant();
    // PGconn is a typedef of struct pg_conn, so the handle's type may be registered under either
    // name. The check has to come before the cast below, which trusts the type.
    if (!h.isValid() || (qstrcmp(h.typeName(), "PGconn*") != 0 && qstrcmp(h.typeName(), "pg_conn*") != 0))
        throw DbError(QStringLiteral("Нет соединения с сервером PostgreSQL"));
    // The variant holds the pointer itself, so constData() is the address of a PGconn* and is
    // dereferenced once.
    auto *conn = *static_cast<PGconn *const *>(h.constData());
    if (!conn)
        throw DbError(QStringLiteral("Нет соединения с сервером PostgreSQL"));
    return conn;
}

// The statement with the server's numbered placeholders ($1, $2, ...) for
// the driver's positional ones (?), quoted texts and names left alone.
QByteArray numbered(const QString &sql, int *count)
{
    // Example: "a = ? AND b = '?'" becomes "a = $1 AND b = '?'" with a count of 1. Numbers follow
    // the order of appearance, so bind index 1 is the first placeholder.
    QString out;
    out.reserve(sql.size() + 64);
    int n = 0;
    QChar quote;
    for (const QChar c : sql) {
        if (!quote.isNull()) {
            // A doubled quote inside a text ('it''s') closes and at once reopens the quoted state,
            // so the text is still copied unchanged to its real end.
            if (c == quote)
                quote = QChar();
            out += c;
        } else if (c == u'\'' || c == u'"') {
            quote = c;
            out += c;
        } else if (c == u'?') {
            out += u'$' + QString::number(++n);
        } else {
            out += c;
        }
    }
    *count = n;
    return out.toUtf8();
}

// libpq ends its messages with a newline, hence the trim before the statement is added on a line
// of its own.
QString serverText(const char *message, const QString &sql)
{
    return QString::fromUtf8(message).trimmed() + QStringLiteral("\n") + sql.trimmed();
}

// A real as text that reads back to the very same double.
QByteArray realText(double v)
{
    if (std::isnan(v))
        return QByteArrayLiteral("NaN");
    if (std::isinf(v))
        return v > 0 ? QByteArrayLiteral("Infinity") : QByteArrayLiteral("-Infinity");
    char buf[64];
    // Without a precision, to_chars writes the shortest digits that read back to the same double:
    // 0.1 gives "0.1", not a long expansion. No NUL is written, so the length comes from r.ptr.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return QByteArray(buf, int(r.ptr - buf));
}

class PgCursor : public Cursor {
public:
    // `stream`: the rows are read one at a time as they come (a connection
    // that runs nothing else meanwhile); otherwise the whole result at once.
    PgCursor(PGconn *conn, const QString &sql, bool stream) : m_conn(conn), m_sql(sql), m_stream(stream)
    {
        m_text = numbered(sql, &m_params);
        // Each placeholder starts as NULL, so one that is not bound before run() is sent as NULL.
        m_offsets.assign(std::size_t(m_params), -1);
        m_pointers.resize(std::size_t(m_params));
    }
    ~PgCursor() override
    {
        // Left-over streamed rows must be read first, or libpq would not accept the DEALLOCATE
        // that follows.
        drain();
        // In a failed transaction block the server rejects everything but a rollback, so
        // DEALLOCATE is not tried there and the statement stays prepared in the session.
        if (!m_name.isEmpty() && PQtransactionStatus(m_conn) != PQTRANS_INERROR) {
            PGresult *r = PQexec(m_conn, ("DEALLOCATE " + m_name).constData());
            PQclear(r);
        }
    }
    PgCursor(const PgCursor &) = delete;
    PgCursor &operator=(const PgCursor &) = delete;

    bool next() override
    {
        // The first call executes the statement and later ones only advance. The flag is not
        // reset, so a cursor yields its rows once.
        if (!m_executed) {
            m_executed = true;
            if (m_stream) {
                // Single-row mode has to be set right after sending, before any result is fetched.
                // No parameters are passed on this path, so a streamed statement has to be one
                // without placeholders.
                if (!PQsendQueryParams(m_conn, m_text.constData(), 0, nullptr, nullptr, nullptr, nullptr, 0) || !PQsetSingleRowMode(m_conn))
                    throw DbError(serverText(PQerrorMessage(m_conn), m_sql));
                m_streaming = true;
            } else if (!execute()) {
                throw DbError(m_error);
            }
        }
        if (m_streaming) {
            PQclear(m_result);
            m_result = PQgetResult(m_conn);
            // In single-row mode each row arrives as its own one-row result, hence m_row 0 each
            // time. After the last row comes an empty PGRES_TUPLES_OK result; that, or no result
            // at all, is the end.
            const ExecStatusType st = m_result ? PQresultStatus(m_result) : PGRES_COMMAND_OK;
            if (st == PGRES_SINGLE_TUPLE) {
                m_row = 0;
                return true;
            }
            // The message is copied out before PQclear, because it lives in the result's memory.
            // An error can come after rows were already returned, so a reader may see some rows
            // and then the exception.
            const QString failure = st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK ? QString() : serverText(PQresultErrorMessage(m_result), m_sql);
            PQclear(m_result);
            m_result = nullptr;
            drain();
            if (!failure.isEmpty())
                throw DbError(failure);
            return false;
        }
        // m_row starts at -1 after execute(), so the first increment lands on row 0. The test is
        // also false when there is no result.
        return m_result && ++m_row < PQntuples(m_result);
    }

    bool isNull(int column) const override { return PQgetisnull(m_result, m_row, column); }

    qint64 integer(int column) const override
    {
        if (isNull(column))
            return 0;
        const char *s = PQgetvalue(m_result, m_row, column);
        switch (PQftype(m_result, column)) {
        case kInt2:
        case kInt4:
        case kInt8:
        case kOid:
            return std::strtoll(s, nullptr, 10);
        case kBool:
            return *s == 't' ? 1 : 0;
        default:
            // Other types, numeric and the floats included, go through the variant the Qt driver
            // would have made, so that the conversion rules stay the same as for the portable back
            // end.
            return core::integer(value(column));
        }
    }

    double num(int column) const override
    {
        if (isNull(column))
            return 0.0;
        const char *s = PQgetvalue(m_result, m_row, column);
        switch (PQftype(m_result, column)) {
        case kInt2:
        case kInt4:
        case kInt8:
        case kOid:
            return double(std::strtoll(s, nullptr, 10));
        case kFloat4:
        case kFloat8:
        case kNumeric:
            return real(s);
        case kBool:
            return *s == 't' ? 1.0 : 0.0;
        default:
            return core::num(value(column));
        }
    }

    bool flag(int column) const override
    {
        if (isNull(column))
            return false;
        if (PQftype(m_result, column) == kBool)
            return *PQgetvalue(m_result, m_row, column) == 't';
        return integer(column) != 0;
    }

    Number number(int column) const override
    {
        Number n;
        if (isNull(column))
            return n;
        // The server's type decides the kind, not the value: sum() over bigint comes back as
        // numeric and so is Real even when whole, while a bool becomes Integer 0 or 1.
        switch (PQftype(m_result, column)) {
        case kInt2:
        case kInt4:
        case kInt8:
        case kOid:
        case kBool:
            n.kind = Number::Integer;
            n.i = integer(column);
            break;
        default:
            n.kind = Number::Real;
            n.d = num(column);
            break;
        }
        return n;
    }

    // The value the Qt driver makes of a column.
    QVariant value(int column) const override
    {
        const Oid type = PQftype(m_result, column);
        const char *s = PQgetvalue(m_result, m_row, column);
        const bool null = isNull(column);
        switch (type) {
        case kBool:
            // A NULL becomes a null variant that still carries the column's type. PQgetvalue gives
            // an empty string for NULL, so isNull() must be asked before the text is parsed.
            return null ? QVariant(QMetaType(QMetaType::Bool)) : QVariant(*s == 't');
        case kInt2:
        case kInt4:
            return null ? QVariant(QMetaType(QMetaType::Int)) : QVariant(int(std::strtol(s, nullptr, 10)));
        case kInt8:
            return null ? QVariant(QMetaType(QMetaType::LongLong)) : QVariant(qlonglong(std::strtoll(s, nullptr, 10)));
        case kOid:
            return null ? QVariant(QMetaType(QMetaType::UInt)) : QVariant(uint(std::strtoul(s, nullptr, 10)));
        case kFloat4:
        case kFloat8:
        case kNumeric:
            return null ? QVariant(QMetaType(QMetaType::Double)) : QVariant(real(s));
        case kDate:
            return null ? QVariant(QMetaType(QMetaType::QDate)) : QVariant(QDate::fromString(QString::fromLatin1(s), Qt::ISODate));
        default:
            return null ? QVariant(QMetaType(QMetaType::QString)) : QVariant(QString::fromUtf8(s, PQgetlength(m_result, m_row, column)));
        }
    }

    void bind(int index, qint64 v) override
    {
        // The longest qint64, -9223372036854775808, has 20 characters, so 24 are enough.
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        set(index, buf, r.ptr);
    }
    void bind(int index, double v) override
    {
        char buf[64];
        // Not-a-number and the infinities are sent in the server's own spelling rather than as
        // to_chars writes them.
        if (std::isnan(v) || std::isinf(v)) {
            const QByteArray t = realText(v);
            set(index, t.constData(), t.constData() + t.size());
            return;
        }
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        set(index, buf, r.ptr);
    }
    void bindNull(int index) override
    {
        if (index >= 1 && index <= m_params)
            m_offsets[std::size_t(index - 1)] = -1;
    }

    bool run() override
    {
        const bool ok = execute();
        // Bindings are cleared whether or not the statement succeeded, so no value leaks into the
        // next row. The prepared name stays, so the next run() skips the parse. Any rows the
        // statement returned are dropped.
        m_offsets.assign(std::size_t(m_params), -1);
        m_buffer.clear();
        PQclear(m_result);
        m_result = nullptr;
        return ok;
    }

private:
    PGconn *m_conn;
    QString m_sql;
    // m_name is empty until the server has accepted the prepare; execute() and the destructor both
    // go by that.
    QByteArray m_text, m_name;
    bool m_stream, m_streaming = false, m_executed = false;
    int m_params = 0;
    // The values bound: texts one after another in m_buffer, each ended by
    // a NUL, at m_offsets (-1: NULL).
    std::vector<char> m_buffer;
    // Offsets, not pointers: m_buffer may move as it grows, so execute() works out the pointers
    // only once everything is bound.
    std::vector<qsizetype> m_offsets;
    std::vector<const char *> m_pointers;
    PGresult *m_result = nullptr;
    int m_row = -1;

    static double real(const char *s)
    {
        if (std::strcmp(s, "NaN") == 0)
            return std::nan("");
        return std::strtod(s, nullptr);  // also reads Infinity and -Infinity
    }

    void set(int index, const char *begin, const char *end)
    {
        if (index < 1 || index > m_params)
            return;
        // Binding 7 and then 42 leaves "7", NUL, "42", NUL in the buffer at offsets 0 and 2.
        // Binding an index again appends a new text and moves its offset; the old text stays until
        // run() clears the buffer.
        m_offsets[std::size_t(index - 1)] = qsizetype(m_buffer.size());
        m_buffer.insert(m_buffer.end(), begin, end);
        m_buffer.push_back('\0');
    }

    // Reads what is left of a streamed result, so that the connection can
    // run the next statement.
    void drain()
    {
        PQclear(m_result);
        m_result = nullptr;
        if (!m_streaming)
            return;
        while (PGresult *r = PQgetResult(m_conn))
            PQclear(r);
        m_streaming = false;
    }

    // Runs the statement and keeps the whole result in m_result. Returns false with m_error set on
    // rejection, and leaves throwing to next().
    bool execute()
    {
        PQclear(m_result);
        m_result = nullptr;
        m_row = -1;
        if (m_params == 0) {
            m_result = PQexecParams(m_conn, m_text.constData(), 0, nullptr, nullptr, nullptr, nullptr, 0);
        } else {
            // Prepared on first execution and reused for every later row. No parameter types are
            // given, so the server infers them from the statement. The counter keeps names of
            // different cursors apart on one connection.
            if (m_name.isEmpty()) {
                static QAtomicInt counter;
                const QByteArray name = "kt_bulk_" + QByteArray::number(counter.fetchAndAddRelaxed(1));
                PGresult *p = PQprepare(m_conn, name.constData(), m_text.constData(), 0, nullptr);
                const bool ok = p && PQresultStatus(p) == PGRES_COMMAND_OK;
                if (!ok)
                    m_error = serverText(p ? PQresultErrorMessage(p) : PQerrorMessage(m_conn), m_sql);
                PQclear(p);
                if (!ok)
                    return false;
                // Stored only after success, so a failed prepare is tried again on the next
                // execution and is not deallocated.
                m_name = name;
            }
            for (std::size_t i = 0; i < m_pointers.size(); ++i)
                m_pointers[i] = m_offsets[i] < 0 ? nullptr : m_buffer.data() + m_offsets[i];
            m_result = PQexecPrepared(m_conn, m_name.constData(), m_params, m_pointers.data(), nullptr, nullptr, 0);
        }
        // A null result means libpq could not even send the command or make a result, so it counts
        // as a failure and the message is taken from the connection.
        const ExecStatusType st = m_result ? PQresultStatus(m_result) : PGRES_FATAL_ERROR;
        if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
            m_error = serverText(m_result ? PQresultErrorMessage(m_result) : PQerrorMessage(m_conn), m_sql);
            PQclear(m_result);
            m_result = nullptr;
            return false;
        }
        m_error.clear();
        return true;
    }
};

// COPY ... FROM STDIN of the rows of an insert: the server's own bulk load,
// values in its text form (NULL as \N), the row template's constants as
// they are.
class PgLoader : public RowLoader {
public:
    // Turns "(?,?,0,?)", already split into fields, into null, null, "0", null. The COPY names no
    // columns, so the fields must match the table's columns in number and order.
    PgLoader(PGconn *conn, const QString &table, const QStringList &fields) : m_conn(conn), m_table(table)
    {
        for (const QString &f : fields) {
            const QString t = f.trimmed();
            m_fields.push_back(t == QLatin1String("?") ? QByteArray() : t.toUtf8());
        }
        m_copy = "COPY " + table.toUtf8() + " FROM STDIN";
    }

    bool load(const std::vector<Number> &values, std::size_t first, std::size_t rows) override
    {
        // Values per row, counting placeholders only: 3 for "(?,?,0,?)". Row 2 therefore starts at
        // values[6], and constants take nothing from the array.
        std::size_t width = 0;
        for (const QByteArray &f : m_fields)
            width += f.isNull() ? 1 : 0;
        std::string text;
        text.reserve(rows * m_fields.size() * 12);
        char buf[64];
        for (std::size_t r = 0; r < rows; ++r) {
            std::size_t v = (first + r) * width;
            for (std::size_t c = 0; c < m_fields.size(); ++c) {
                if (c)
                    text += '\t';
                if (!m_fields[c].isNull()) {
                    text.append(m_fields[c].constData(), std::size_t(m_fields[c].size()));
                    continue;
                }
                const Number &n = values[v++];
                if (n.kind == Number::Null) {
                    text += "\\N";
                } else if (n.kind == Number::Integer) {
                    text.append(buf, std::to_chars(buf, buf + sizeof buf, n.i).ptr);
                } else if (std::isnan(n.d) || std::isinf(n.d)) {
                    text += realText(n.d).toStdString();
                } else {
                    text.append(buf, std::to_chars(buf, buf + sizeof buf, n.d).ptr);
                }
            }
            text += '\n';
        }
        // The server must answer that it is ready for data; otherwise, for example when the table
        // does not exist, nothing is sent.
        PGresult *r = PQexec(m_conn, m_copy.constData());
        if (!r || PQresultStatus(r) != PGRES_COPY_IN) {
            m_error = serverText(r ? PQresultErrorMessage(r) : PQerrorMessage(m_conn), QString::fromUtf8(m_copy));
            PQclear(r);
            return false;
        }
        PQclear(r);
        const bool sent = PQputCopyData(m_conn, text.data(), int(text.size())) == 1;
        // A non-null message makes the server fail the COPY, so an incomplete send does not leave
        // part of the rows behind.
        PQputCopyEnd(m_conn, sent ? nullptr : "not sent");
        bool ok = true;
        // Rejected rows are reported only here, after the data has ended. The loop runs until null
        // because the connection takes no new command before that.
        while (PGresult *e = PQgetResult(m_conn)) {
            if (PQresultStatus(e) != PGRES_COMMAND_OK) {
                ok = false;
                m_error = serverText(PQresultErrorMessage(e), QString::fromUtf8(m_copy));
            }
            PQclear(e);
        }
        return ok && sent;
    }

private:
    PGconn *m_conn;
    QString m_table;
    std::vector<QByteArray> m_fields;  // null: a placeholder
    QByteArray m_copy;
};

class PgBulk : public Bulk {
public:
    // `owned`: a connection of its own, closed with the object, reading only.
    PgBulk(PGconn *conn, bool owned) : m_conn(conn), m_owned(owned) {}
    // Cursors and loaders hold the bare connection pointer, so they must be destroyed before an
    // owning object closes it.
    ~PgBulk() override
    {
        if (m_owned)
            PQfinish(m_conn);
    }
    PgBulk(const PgBulk &) = delete;
    PgBulk &operator=(const PgBulk &) = delete;

    // Ownership also selects streaming: on the shared connection other statements may run between
    // two next() calls, which an unfinished stream would block.
    std::unique_ptr<Cursor> prepare(const QString &sql) override { return std::make_unique<PgCursor>(m_conn, sql, m_owned); }

    std::shared_ptr<Bulk> reader() const override
    {
        // Outside a transaction this connection reads what is committed:
        // so does a second one.
        if (PQtransactionStatus(m_conn) != PQTRANS_IDLE)
            return nullptr;
        PQconninfoOption *options = PQconninfo(m_conn);
        if (!options)
            return nullptr;
        // These arrays point into options, which may be freed only after the connection attempt.
        // Unset and empty parameters are left out, and a null ends each array.
        std::vector<const char *> keys, values;
        for (PQconninfoOption *o = options; o->keyword; ++o) {
            if (o->val && *o->val) {
                keys.push_back(o->keyword);
                values.push_back(o->val);
            }
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);
        PGconn *reader = PQconnectdbParams(keys.data(), values.data(), 0);
        PQconninfoFree(options);
        if (!reader || PQstatus(reader) != CONNECTION_OK) {
            PQfinish(reader);
            return nullptr;
        }
        // The settings of every register connection (exact reals among them).
        PGresult *r = PQexec(reader, "SET extra_float_digits = 3; SET DateStyle = 'ISO, YMD'; SET client_min_messages = warning;"
                                     " SET default_transaction_read_only = on");
        const bool ok = r && PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        if (!ok) {
            PQfinish(reader);
            return nullptr;
        }
        return std::make_shared<PgBulk>(reader, true);
    }

    // Many rows to a statement: each statement is a round trip.
    int batchRows() const override { return 250; }

    bool runAlone(Cursor &cursor) override
    {
        // Outside a transaction block the statement commits or fails by itself and needs no
        // savepoint.
        if (PQtransactionStatus(m_conn) != PQTRANS_INTRANS)
            return cursor.run();
        plain("SAVEPOINT kt_alone");
        if (cursor.run()) {
            plain("RELEASE kt_alone");
            return true;
        }
        // Rolling back to a savepoint keeps the savepoint itself, hence the release after it. The
        // cursor's error text was copied earlier and survives, as does its prepared statement,
        // since prepared statements are not transactional.
        plain("ROLLBACK TO kt_alone");
        plain("RELEASE kt_alone");
        return false;
    }
    void savepoint(const QString &name) override { plain(("SAVEPOINT " + name).toUtf8()); }
    void release(const QString &name) override { plain(("RELEASE " + name).toUtf8()); }
    // Unlike savepoint() and release(), does not throw when the command fails. The savepoint still
    // exists afterwards and can be released or rolled back to again.
    void rollbackTo(const QString &name) override
    {
        PGresult *r = PQexec(m_conn, ("ROLLBACK TO " + name).toUtf8().constData());
        PQclear(r);
    }

    std::unique_ptr<RowLoader> loader(const QString &table, const QString &row) override
    {
        // Plain placeholders and number constants only.
        QString inner = row.trimmed();
        if (!inner.startsWith(u'(') || !inner.endsWith(u')'))
            return nullptr;
        // A plain split on commas is enough because any piece that is neither "?" nor a number
        // turns the load down: "(?,now())" or a CAST gives null. COPY takes literal data and could
        // not evaluate such expressions.
        const QStringList fields = inner.mid(1, inner.size() - 2).split(u',');
        for (const QString &f : fields) {
            const QString t = f.trimmed();
            bool number = false;
            t.toDouble(&number);
            if (t != QLatin1String("?") && !number)
                return nullptr;
        }
        return std::make_unique<PgLoader>(m_conn, table, fields);
    }

private:
    PGconn *m_conn;
    bool m_owned;

    // For commands that return no rows; a result of any other status throws DbError with the
    // server's text.
    void plain(const QByteArray &sql)
    {
        PGresult *r = PQexec(m_conn, sql.constData());
        const bool ok = r && PQresultStatus(r) == PGRES_COMMAND_OK;
        const QString text = ok ? QString() : serverText(r ? PQresultErrorMessage(r) : PQerrorMessage(m_conn), QString::fromUtf8(sql));
        PQclear(r);
        if (!ok)
            throw DbError(text);
    }
};

} // namespace

// The connection stays the Qt driver's and is not closed here, so the QSqlDatabase must remain
// open while the returned object or its cursors are in use.
std::shared_ptr<Bulk> postgresBulk(const QSqlDatabase &db) { return std::make_shared<PgBulk>(connectionOf(db), false); }

} // namespace kt::risk::core::sql
