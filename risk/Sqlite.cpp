#include "risk/Sqlite.h"

#include "risk/RiskCore.h"

#include <QSqlDriver>
#include <QStringList>

#include <sqlite3.h>

namespace kt::risk::core::sql {

sqlite3 *handle(const QSqlDatabase &db)
{
    const QVariant h = db.driver() ? db.driver()->handle() : QVariant();
    auto *p = h.isValid() && qstrcmp(h.typeName(), "sqlite3*") == 0 ? static_cast<sqlite3 *const *>(h.constData()) : nullptr;
    if (!p || !*p)
        throw DbError(QStringLiteral("Нет соединения с базой данных SQLite"));
    return *p;
}

std::unique_ptr<Reader> Reader::open(sqlite3 *db)
{
    if (!sqlite3_get_autocommit(db))
        return nullptr;
    const char *file = sqlite3_db_filename(db, "main");
    if (!file || !*file)
        return nullptr;
    sqlite3 *reader = nullptr;
    if (sqlite3_open_v2(file, &reader, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(reader);
        return nullptr;
    }
    sqlite3_busy_timeout(reader, 5000);
    sqlite3_exec(reader, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
    return std::unique_ptr<Reader>(new Reader(reader));
}

Reader::~Reader() { sqlite3_close(m_db); }

Statement::Statement(sqlite3 *db, const QString &sql) : m_db(db), m_sql(sql.trimmed())
{
    const QByteArray text = sql.toUtf8();
    const int rc = sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &m_stmt, nullptr);
    if (rc != SQLITE_OK || !m_stmt) {
        const QString message = failure(rc, "Unable to execute statement");
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        throw DbError(message);
    }
}

Statement::~Statement() { sqlite3_finalize(m_stmt); }

QString Statement::failure(int code, const char *what) const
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

bool Statement::next()
{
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
    sqlite3_reset(m_stmt);
    throw DbError(failure(rc, "Unable to fetch row"));
}

bool Statement::isNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }

QVariant Statement::value(int column) const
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
        return QVariant(QMetaType::fromType<QString>());
    default:
        return QString(reinterpret_cast<const QChar *>(sqlite3_column_text16(m_stmt, column)),
                       sqlite3_column_bytes16(m_stmt, column) / qsizetype(sizeof(QChar)));
    }
}

qint64 Statement::integer(int column) const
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

double Statement::num(int column) const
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

bool Statement::flag(int column) const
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

Number Statement::number(int column) const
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

Statement &Statement::bind(int index, qint64 v)
{
    sqlite3_bind_int64(m_stmt, index, v);
    return *this;
}

Statement &Statement::bind(int index, double v)
{
    sqlite3_bind_double(m_stmt, index, v);
    return *this;
}

Statement &Statement::bind(int index, const Number &v)
{
    switch (v.kind) {
    case Number::Null: return bindNull(index);
    case Number::Integer: return bind(index, v.i);
    case Number::Real: return bind(index, v.d);
    }
    return *this;
}

Statement &Statement::bindNull(int index)
{
    sqlite3_bind_null(m_stmt, index);
    return *this;
}

bool Statement::run()
{
    int rc = sqlite3_step(m_stmt);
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
    sqlite3_clear_bindings(m_stmt);
    return rc == SQLITE_DONE;
}

void Statement::runOrThrow()
{
    if (!run())
        throw DbError(m_error);
}

namespace {
QString rows(const QString &head, const QString &row, int n)
{
    QString sql = head;
    for (int i = 0; i < n; ++i)
        sql += (i ? QStringLiteral(",") : QString()) + row;
    return sql;
}
} // namespace

BatchInsert::BatchInsert(sqlite3 *db, const QString &head, const QString &row, int columns, int batch)
    : m_db(db), m_columns(columns), m_batch(batch), m_one(db, rows(head, row, 1)), m_many(db, rows(head, row, batch)),
      m_savepoint(db, QStringLiteral("SAVEPOINT kt_batch")), m_release(db, QStringLiteral("RELEASE kt_batch")),
      m_rollback(db, QStringLiteral("ROLLBACK TO kt_batch"))
{
    m_values.reserve(std::size_t(columns * batch));
}

void BatchInsert::endRow()
{
    if (m_values.size() >= std::size_t(m_columns * m_batch))
        flush();
}

void BatchInsert::writeOne(std::size_t first)
{
    for (int c = 0; c < m_columns; ++c)
        m_one.bind(c + 1, m_values[first + std::size_t(c)]);
    m_one.run();
}

void BatchInsert::flush()
{
    const std::size_t width = std::size_t(m_columns);
    const std::size_t count = m_values.size() / width;
    std::size_t row = 0;
    if (count == std::size_t(m_batch)) {
        for (std::size_t i = 0; i < m_values.size(); ++i)
            m_many.bind(int(i) + 1, m_values[i]);
        m_savepoint.runOrThrow();
        if (m_many.run()) {
            m_release.runOrThrow();
            row = count;
        } else {
            // Undo what the statement may have left, then row by row.
            m_rollback.run();
            m_release.run();
        }
    }
    for (; row < count; ++row)
        writeOne(row * width);
    m_values.clear();
}

HeldWrites::HeldWrites(sqlite3 *db, const QString &insertHead, const QString &insertRow, int insertColumns,
                       const QString &updateOne, const QString &updateHead, const QString &updateTail, int updateColumns,
                       bool insertErrorEnds)
    : m_insertColumns(insertColumns), m_updateColumns(updateColumns), m_insertErrorEnds(insertErrorEnds),
      m_insertOne(db, rows(insertHead, insertRow, 1)), m_insertMany(db, rows(insertHead, insertRow, kBatch)),
      m_updateOne(db, updateOne),
      m_updateMany(db, rows(updateHead, QLatin1Char('(') + QStringList(updateColumns, QStringLiteral("?")).join(QLatin1Char(','))
                                            + QLatin1Char(')'), kBatch) + updateTail),
      m_savepoint(db, QStringLiteral("SAVEPOINT kt_held")), m_release(db, QStringLiteral("RELEASE kt_held")),
      m_rollback(db, QStringLiteral("ROLLBACK TO kt_held"))
{
}

void HeldWrites::update(std::initializer_list<qint64> values)
{
    m_updates.push_back({m_ins.size() / std::size_t(m_insertColumns), m_upd.size()});
    m_upd.insert(m_upd.end(), values.begin(), values.end());
    if (m_updates.size() >= 64)
        flush();
}

bool HeldWrites::writeAll()
{
    const std::size_t iw = std::size_t(m_insertColumns), uw = std::size_t(m_updateColumns);
    const std::size_t inserts = m_ins.size() / iw, updates = m_updates.size();
    std::size_t i = 0;
    for (; i + kBatch <= inserts; i += kBatch) {
        for (std::size_t k = 0; k < kBatch * iw; ++k)
            m_insertMany.bind(int(k) + 1, m_ins[i * iw + k]);
        if (!m_insertMany.run())
            return false;
    }
    for (; i < inserts; ++i) {
        for (std::size_t k = 0; k < iw; ++k)
            m_insertOne.bind(int(k) + 1, m_ins[i * iw + k]);
        if (!m_insertOne.run())
            return false;
    }
    std::size_t u = 0;
    for (; u + kBatch <= updates; u += kBatch) {
        for (std::size_t k = 0; k < kBatch * uw; ++k)
            m_updateMany.bind(int(k) + 1, m_upd[u * uw + k]);
        if (!m_updateMany.run())
            return false;
    }
    for (; u < updates; ++u) {
        for (std::size_t k = 0; k < uw; ++k)
            m_updateOne.bind(int(k) + 1, m_upd[m_updates[u].first + k]);
        if (!m_updateOne.run())
            return false;
    }
    return true;
}

void HeldWrites::flush()
{
    if (m_ins.empty() && m_updates.empty())
        return;
    m_savepoint.runOrThrow();
    if (writeAll()) {
        m_release.runOrThrow();
        m_ins.clear();
        m_upd.clear();
        m_updates.clear();
        return;
    }
    // Undone, then made again one by one, in their order.
    m_rollback.run();
    m_release.run();
    const std::vector<Number> ins = std::move(m_ins);
    const std::vector<qint64> upd = std::move(m_upd);
    const std::vector<Update> updates = std::move(m_updates);
    m_ins.clear();
    m_upd.clear();
    m_updates.clear();
    const std::size_t iw = std::size_t(m_insertColumns), uw = std::size_t(m_updateColumns);
    const std::size_t inserts = ins.size() / iw;
    std::size_t next = 0;
    auto insertUpTo = [&](std::size_t end) {
        for (; next < end; ++next) {
            for (std::size_t k = 0; k < iw; ++k)
                m_insertOne.bind(int(k) + 1, ins[next * iw + k]);
            if (!m_insertOne.run() && m_insertErrorEnds)
                throw DbError(m_insertOne.error());
        }
    };
    for (const Update &u : updates) {
        insertUpTo(u.insertsBefore);
        for (std::size_t k = 0; k < uw; ++k)
            m_updateOne.bind(int(k) + 1, upd[u.first + k]);
        m_updateOne.runOrThrow();
    }
    insertUpTo(inserts);
}

} // namespace kt::risk::core::sql
