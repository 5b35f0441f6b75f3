/*
 * Turns a one-row insert into statements that write many rows, by the route the back end takes
 * best. The constructor splits the statement into a prefix and a value tuple, and on a server
 * looks up the column type behind each "?" and whether COPY can carry the rows. Rows queued by
 * add() are converted, kept in one flat list and written by flush(), which hands them to insert();
 * that picks COPY, SQLite's own handle or a prepared QSqlQuery. The caller must end with flush(),
 * since the destructor writes nothing that is still queued.
 */
#include "data/BatchInsert.h"

#include "data/Backend.h"
#include "data/Db.h"
#include "data/SqliteValues.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlField>
#include <QSqlDriver>
#include <QSqlRecord>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>

namespace kt {

namespace {

// A table or column name as the server keeps it.
QString serverName(const QString &name)
{
    const QString n = name.trimmed();
    if (n.size() >= 2 && n.startsWith(u'"') && n.endsWith(u'"'))
        return n.mid(1, n.size() - 2);
    // Only A to Z are folded, 32 code points up ("Short_name" becomes "short_name").
    // QString::toLower would change other alphabets too, and the name would no longer match the
    // one the server keeps. A quoted name has already returned above with its case intact.
    QString out = n;
    for (QChar &c : out)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    return out;
}

// Converts one value to the type of its column, given as a QMetaType id. A value with no clear
// form in that type is returned unchanged, so that the server rejects it instead of this code
// storing a guess.
QVariant inColumnType(const QVariant &v, int type)
{
    // A null still needs a type to be bound: it takes the column's, or text when the column is
    // unknown.
    if (v.isNull() || !v.isValid())
        return QVariant(QMetaType(type == QMetaType::UnknownType ? QMetaType::QString : type));
    switch (type) {
    case QMetaType::Bool: {
        if (v.typeId() == QMetaType::Bool)
            return v;
        if (v.typeId() == QMetaType::QString) {
            const QString t = v.toString().trimmed().toLower();
            if (t == u"1" || t == u"-1" || t == u"true" || t == u"t")
                return true;
            if (t == u"0" || t == u"false" || t == u"f")
                return false;
            return v;
        }
        // Numbers count as true unless zero, so 1, -1 and 2 all become TRUE, while 0 becomes
        // FALSE.
        bool ok = false;
        const double d = v.toDouble(&ok);
        return ok ? QVariant(d != 0) : v;
    }
    case QMetaType::QDate: {
        if (v.typeId() == QMetaType::QDate)
            return v;
        if (v.typeId() == QMetaType::QDateTime)
            return v.toDateTime().date();
        const QString t = v.toString().trimmed();
        // Accepts a bare date or a date followed by a time: "2024-05-01 12:30" gives 2024-05-01
        // and loses its time, while "2024-05-01x" stays text. A valid date needs ten characters,
        // and the size test runs first, so at(10) is read only when an eleventh exists.
        const QDate d = QDate::fromString(t.left(10), Qt::ISODate);
        if (d.isValid() && (t.size() == 10 || t.at(10) == u' ' || t.at(10) == u'T'))
            return d;
        return v;
    }
    case QMetaType::QString:
        switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return QString::number(v.toLongLong());
        case QMetaType::Double: {
            // The text a file keeps for a float put into a text column.
            QString s = QString::number(v.toDouble(), 'g', 15);
            // A whole number gets a fraction so that it still reads as a float: 3 becomes "3.0".
            // Text with a point, an exponent, or the letters of nan and inf is left alone.
            if (!s.contains(u'.') && !s.contains(u'e') && !s.contains(u'n') && !s.contains(u'i'))
                s += QStringLiteral(".0");
            return s;
        }
        case QMetaType::Bool:
            return QString::number(v.toBool() ? 1 : 0);
        case QMetaType::QDate:
            return v.toDate().toString(Qt::ISODate);
        default:
            return v;
        }
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
        if (v.typeId() == QMetaType::Bool)
            return qint64(v.toBool() ? 1 : 0);
        return v;
    default:
        return v;
    }
}

// The COPY text form of a value of the statement ('text', a number, TRUE,
// FALSE, NULL); false for anything else.
bool literalText(const QString &item, QByteArray *out)
{
    const QString t = item.trimmed();
    if (t.size() >= 2 && t.startsWith(u'\'') && t.endsWith(u'\'')) {
        QString inner = t.mid(1, t.size() - 2);
        if (inner.count(u'\'') % 2)
            return false;
        inner.replace(QStringLiteral("''"), QStringLiteral("'"));
        out->clear();
        // COPY reads tab as the end of a field, newline as the end of a row and backslash as an
        // escape, so these are escaped inside the data. A quoted literal holding \N therefore goes
        // out with its backslash doubled and is not taken for NULL.
        for (const char c : inner.toUtf8()) {
            switch (c) {
            case '\\': *out += "\\\\"; break;
            case '\t': *out += "\\t"; break;
            case '\n': *out += "\\n"; break;
            case '\r': *out += "\\r"; break;
            default: *out += c;
            }
        }
        return true;
    }
    const QString l = t.toLower();
    if (l == u"null") {
        *out = "\\N";
        return true;
    }
    if (l == u"true" || l == u"false") {
        *out = l == u"true" ? "t" : "f";
        return true;
    }
    // A number keeps the spelling it has in the statement, so 1.50 is sent as 1.50 and the server
    // reads it in the column's type.
    bool ok = false;
    t.toDouble(&ok);
    if (ok) {
        *out = t.toLatin1();
        return true;
    }
    // A function call, for example, ends here; the constructor then gives up COPY and keeps the
    // multi-row insert, where the server can evaluate it.
    return false;
}

// Appends one value as a COPY text field, without the separator, which copy() adds. The type has
// to be tested before the text is made: NULL is an unquoted \N, and doubles use the shortest
// digits that read back to the same value.
void copyText(const QVariant &v, QByteArray &buffer)
{
    if (v.isNull() || !v.isValid()) {
        buffer += "\\N";
        return;
    }
    switch (v.typeId()) {
    case QMetaType::Bool:
        buffer += v.toBool() ? 't' : 'f';
        return;
    case QMetaType::QDate:
        buffer += v.toDate().toString(Qt::ISODate).toLatin1();
        return;
    case QMetaType::Double:
        buffer += QByteArray::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
        return;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        buffer += QByteArray::number(v.toLongLong());
        return;
    default:
        for (const char c : v.toString().toUtf8()) {
            switch (c) {
            case '\\': buffer += "\\\\"; break;
            case '\t': buffer += "\\t"; break;
            case '\n': buffer += "\\n"; break;
            case '\r': buffer += "\\r"; break;
            default: buffer += c;
            }
        }
    }
}

// The libpq connection under Qt's driver, or nullptr when the driver has no such handle. The
// variant holds the pointer itself, hence the double indirection, and its type can be registered
// under either name. The driver keeps ownership: the result must not be passed to PQfinish.
PGconn *serverConnection(const QSqlDatabase &db)
{
    const QVariant h = db.driver() ? db.driver()->handle() : QVariant();
    if (h.isValid() && (qstrcmp(h.typeName(), "PGconn*") == 0 || qstrcmp(h.typeName(), "pg_conn*") == 0))
        return *static_cast<PGconn *const *>(h.constData());
    return nullptr;
}

} // namespace

// Parses the statement once, so that later calls only repeat m_tuple after m_prefix. Throws when
// the text is no one-row insert or, on a server, when the table has no columns to be found.
BatchInsert::BatchInsert(const QSqlDatabase &db, const QString &oneRowInsert)
    : m_db(db), m_sql(oneRowInsert), m_server(isPostgres(db))
{
    // Captures the prefix up to "values" (1), the table (2), the optional column list (3) and the
    // inside of the tuple (4). The last group is greedy up to the final parenthesis, so
    // parentheses within the tuple stay part of it.
    static const QRegularExpression re(
        QStringLiteral("^\\s*(insert\\s+into\\s+(\\S+?)\\s*(?:\\(([^)]*)\\))?\\s*values\\s*)\\((.*)\\)\\s*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = re.match(oneRowInsert);
    if (!m.hasMatch())
        throw DbError(QStringLiteral("Не оператор вставки одной строки: ") + oneRowInsert);
    m_prefix = m.captured(1);
    m_tuple = u'(' + m.captured(4) + u')';
    const QStringList items = m.captured(4).split(u',');
    int params = 0;
    for (const QString &i : items)
        params += i.trimmed() == u"?" ? 1 : 0;
    if (m_server) {
        const QSqlRecord rec = db.record(serverName(m.captured(2)));
        if (rec.isEmpty())
            throw DbError(QStringLiteral("Нет таблицы %1 в картотеке %2").arg(m.captured(2), registerDisplayName(db)));
        QList<int> columnTypes;
        if (m.captured(3).trimmed().isEmpty()) {
            // A server fills the columns a positional insert leaves out; a
            // file refuses it, and so is it refused here, row by row.
            if (items.size() != rec.count())
                m_refusal = QStringLiteral("table %1 has %2 columns but %3 values were supplied\n%4")
                                .arg(m.captured(2)).arg(rec.count()).arg(items.size()).arg(oneRowInsert);
            for (int i = 0; i < rec.count(); ++i)
                columnTypes << rec.field(i).metaType().id();
        } else {
            for (const QString &c : m.captured(3).split(u',')) {
                // A column the table lacks gets the unknown type, which leaves its values
                // unconverted.
                const int i = rec.indexOf(serverName(c));
                columnTypes << (i < 0 ? int(QMetaType::UnknownType) : rec.field(i).metaType().id());
            }
        }
        for (int i = 0; i < items.size(); ++i)
            if (items.at(i).trimmed() == u"?")
                m_paramTypes << columnTypes.value(i, QMetaType::UnknownType);
        // The columns of the COPY, when every value of the statement is a
        // bound one or a plain literal.
        QStringList columns;
        // COPY gets explicit columns in either case. For a positional insert they come from the
        // table in its own order, quoted with inner quotes doubled; otherwise the statement's own
        // list is used as written.
        if (m.captured(3).trimmed().isEmpty()) {
            for (int i = 0; i < rec.count(); ++i)
                columns << u'"' + QString(rec.fieldName(i)).replace(u'"', QStringLiteral("\"\"")) + u'"';
        } else {
            columns = m.captured(3).split(u',');
        }
        bool copyable = columns.size() == items.size();
        int param = 0;
        for (int i = 0; copyable && i < items.size(); ++i) {
            // m_copyFrom has one entry per column: zero or more is a position among the row's
            // values, below zero an index into m_literals. The tuple (?, 'x', ?, 0) gives 0, -1,
            // 1, -2, and copy() turns -2 back into literal 1 by -1 - from.
            if (items.at(i).trimmed() == u"?") {
                m_copyFrom << param++;
                continue;
            }
            QByteArray literal;
            copyable = literalText(items.at(i), &literal);
            m_copyFrom << -1 - int(m_literals.size());
            m_literals << literal;
        }
        if (copyable) {
            // A filled m_copySql is what sends insert() to copy(). COPY binds no parameters, so
            // the limit below does not apply and the batch can be larger.
            m_copySql = QStringLiteral("COPY %1 (%2) FROM STDIN").arg(m.captured(2), columns.join(u','));
            m_perStatement = 5000;
            return;
        }
    }
    // A server takes up to 65535 values a statement, SQLite 32766.
    m_perStatement = std::clamp(20000 / std::max(1, params), 1, 1000);
    if (!m_server)
        m_file = sqlitevalues::handle(db);
}

// Owns a prepared SQLite statement for a fixed number of rows. Finalizing a null statement does
// nothing, so a failed prepare needs no special case.
struct BatchInsert::FileStatement {
    sqlite3_stmt *stmt = nullptr;
    int rows = 0;
    ~FileStatement() { sqlite3_finalize(stmt); }
};

// Defined here because the unique_ptr members need the complete FileStatement to delete it, and
// the header only declares it.
BatchInsert::~BatchInsert() = default;

// Takes the values of a single row: types are looked up from the first "?" on, so a second row in
// the same list would find none.
QVariantList BatchInsert::converted(const QVariantList &values) const
{
    if (!m_server)
        return values;
    QVariantList out;
    out.reserve(values.size());
    for (int i = 0; i < values.size(); ++i)
        out << inColumnType(values.at(i), m_paramTypes.value(i, QMetaType::UnknownType));
    return out;
}

// Returns the statement for this many rows, prepared at most once for full batches and for single
// rows. Other sizes share one slot, prepared again when the size changes: 2300 rows at 1000 a
// statement use the full one twice and then one of 300.
QSqlQuery &BatchInsert::prepared(int rows)
{
    std::unique_ptr<QSqlQuery> &q = rows == m_perStatement ? m_full : rows == 1 ? m_single : m_partial;
    if (q && &q == &m_partial && m_partialRows != rows)
        q.reset();
    if (!q) {
        q = std::make_unique<QSqlQuery>(m_db);
        q->setForwardOnly(true);
        if (!q->prepare(m_prefix + QStringList(rows, m_tuple).join(u',')))
            throw DbError(statementFailure(m_db, q->lastError(), m_sql));
        if (&q == &m_partial)
            m_partialRows = rows;
    }
    return *q;
}

// Builds the whole batch as COPY text in memory, then sends it in one go. The values must already
// be converted, since copyText() writes each by its own type and knows nothing of the column.
bool BatchInsert::copy(const QVariantList &values, int rows, QString *error)
{
    PGconn *conn = serverConnection(m_db);
    if (!conn)
        throw DbError(QStringLiteral("Нет соединения с сервером картотеки %1").arg(registerDisplayName(m_db)));
    const int perRow = int(m_paramTypes.size());
    QByteArray buffer;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < m_copyFrom.size(); ++c) {
            if (c)
                buffer += '\t';
            // Values of all rows lie end to end: with 3 parameters a row, parameter 1 of row 2 is
            // at 2 * 3 + 1 = 7.
            const int from = m_copyFrom.at(c);
            if (from >= 0)
                copyText(values.value(r * perRow + from), buffer);
            else
                buffer += m_literals.at(-1 - from);
        }
        buffer += '\n';
    }
    QString failure;
    PGresult *res = PQexec(conn, m_copySql.toUtf8().constData());
    const bool started = PQresultStatus(res) == PGRES_COPY_IN;
    if (!started)
        failure = QString::fromUtf8(PQresultErrorMessage(res)).trimmed();
    PQclear(res);
    if (started) {
        if (PQputCopyData(conn, buffer.constData(), int(buffer.size())) != 1 || PQputCopyEnd(conn, nullptr) != 1)
            failure = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
        // Results must be read until libpq returns null, even after a failure, or the connection
        // would not accept its next command. The first error text is kept, as later ones tend to
        // follow from it.
        while (PGresult *r = PQgetResult(conn)) {
            if (PQresultStatus(r) != PGRES_COMMAND_OK && failure.isEmpty())
                failure = QString::fromUtf8(PQresultErrorMessage(r)).trimmed();
            PQclear(r);
        }
    }
    if (!failure.isEmpty() && error)
        *error = failure + QStringLiteral("\n") + m_sql;
    return failure.isEmpty();
}

// Picks the route for one batch. A refused statement fails before the database is asked; a single
// row on a server goes as a bound insert even when COPY is possible.
bool BatchInsert::insert(const QVariantList &values, int rows, QString *error)
{
    if (!m_refusal.isEmpty()) {
        if (error)
            *error = m_refusal;
        return false;
    }
    if (m_server && rows > 1 && !m_copySql.isEmpty())
        return copy(values, rows, error);
    if (m_file)
        return insertFile(values, rows, error);
    QSqlQuery &q = prepared(rows);
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    const bool ok = q.exec();
    if (!ok && error)
        *error = statementFailure(m_db, q.lastError(), m_sql);
    // Releases the result but keeps the statement prepared for the next batch of this size.
    q.finish();
    return ok;
}

// The file route: finds or prepares the statement, binds, steps once and leaves it ready for
// reuse. Rejected rows are reported by a false result, but a statement that cannot be prepared
// throws.
bool BatchInsert::insertFile(const QVariantList &values, int rows, QString *error)
{
    // Full batches keep their own statement, so a smaller batch in between does not discard it.
    std::unique_ptr<FileStatement> &st = rows == m_perStatement ? m_fileFull : m_fileOther;
    if (st && st->rows != rows)
        st.reset();
    // The words of Qt's driver for a statement that fails, so the messages
    // stay those of a statement run through Qt.
    auto fail = [&](int code, const char *what) {
        if (error) {
            const QString text = QString::fromUtf8(sqlite3_errmsg(m_file));
            *error = statementFailure(m_db, QSqlError(QString::fromLatin1(what), text, QSqlError::StatementError, QString::number(code)), m_sql);
        }
        return false;
    };
    if (!st) {
        auto made = std::make_unique<FileStatement>();
        made->rows = rows;
        const QByteArray sql = (m_prefix + QStringList(rows, m_tuple).join(u',')).toUtf8();
        const int rc = sqlite3_prepare_v2(m_file, sql.constData(), int(sql.size()), &made->stmt, nullptr);
        if (rc != SQLITE_OK)
            throw DbError(statementFailure(m_db, QSqlError(QStringLiteral("Unable to execute statement"), QString::fromUtf8(sqlite3_errmsg(m_file)), QSqlError::StatementError, QString::number(rc)), m_sql));
        // Stored only once prepared: if the prepare throws, the slot stays empty and the next call
        // starts afresh.
        st = std::move(made);
    }
    sqlite3_stmt *stmt = st->stmt;
    // SQLite treats unbound parameters as NULL, so a short list would be inserted without
    // complaint; the count is checked first. Two rows of three parameters need exactly six values.
    if (sqlite3_bind_parameter_count(stmt) != values.size()) {
        sqlite3_clear_bindings(stmt);
        if (error)
            *error = QStringLiteral("Parameter count mismatch\n") + m_sql.trimmed();
        return false;
    }
    // SQLite numbers parameters from 1, hence i + 1.
    for (int i = 0; i < values.size(); ++i)
        if (const int rc = sqlitevalues::bind(stmt, i + 1, values.at(i)); rc != SQLITE_OK) {
            sqlite3_clear_bindings(stmt);
            return fail(rc, "Unable to bind parameters");
        }
    const int rc = sqlite3_step(stmt);
    // The error text is fetched inside fail(), before the reset below, because sqlite3_errmsg
    // speaks of the latest call on the handle.
    const bool ok = rc == SQLITE_DONE || fail(rc, "Unable to fetch row");
    // The reset ends the statement's run but keeps its bindings, so these are cleared separately.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return ok;
}

void BatchInsert::add(const QVariantList &values)
{
    // Appends the values one by one to the flat list, not as a nested list. The row is counted
    // before it is written, so count() includes rows that the database later rejects.
    m_pending << converted(values);
    ++m_count;
    if (++m_pendingRows == m_perStatement)
        flush();
}

void BatchInsert::flush()
{
    if (m_pendingRows == 0)
        return;
    QString error;
    const bool ok = insert(m_pending, m_pendingRows, &error);
    // The queue is emptied before the throw, so a rejected batch is not sent again by the next
    // flush(). Batches written earlier stay as they are; undoing them is up to the caller's
    // transaction.
    m_pending.clear();
    m_pendingRows = 0;
    if (!ok)
        throw DbError(error);
}

} // namespace kt
