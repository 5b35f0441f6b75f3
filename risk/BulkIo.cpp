/*
 * Writes and reads many rows through one interface over different database drivers. Bulk::of()
 * picks the backend, and Statement and MultiRow run on its cursors. BatchInsert and HeldWrites
 * collect rows in memory and send them as multi-row statements under a savepoint. If a group
 * fails, it is rolled back and repeated row by row, so that one bad row does not cost the others.
 * Rows still held reach the database only through flush(), so it must run before anything relies
 * on them.
 */
#include "risk/BulkIo.h"

#include "data/Backend.h"
#include "risk/PgBulk.h"
#include "risk/RiskCore.h"
#include "risk/Sqlite.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace kt::risk::core::sql {

namespace {

// The portable implementation: a QSqlQuery of the connection. Reading
// fetches the whole result at once (a server connection runs one query at
// a time: a result read row by row would be cut off by the next statement),
// writing prepares the statement once and executes it for every row.
class QtCursor : public Cursor {
public:
    QtCursor(const QSqlDatabase &db, const QString &sql) : m_db(db), m_sql(sql.trimmed()), m_query(db)
    {
        // Has the driver give numeric columns as doubles where it would otherwise return text to
        // keep their precision.
        m_query.setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
    }

    // The query runs on the first call, so values must be bound before it. m_executed is not
    // reset, so a cursor reads its result once.
    bool next() override
    {
        if (!m_executed) {
            m_executed = true;
            if (!execute())
                throw DbError(m_error);
        }
        return m_query.next();
    }
    bool isNull(int column) const override { return m_query.isNull(column); }
    qint64 integer(int column) const override { return core::integer(m_query.value(column)); }
    double num(int column) const override { return core::num(m_query.value(column)); }
    bool flag(int column) const override { return core::flag(m_query.value(column)); }
    // Keeps integers apart from reals: a 64-bit id passed through a double would lose digits above
    // 2^53. Types not listed, text included, are converted to a real.
    Number number(int column) const override
    {
        const QVariant v = m_query.value(column);
        Number n;
        if (v.isNull())
            return n;
        switch (v.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
            n.kind = Number::Integer;
            n.i = v.toLongLong();
            break;
        default:
            n.kind = Number::Real;
            n.d = core::num(v);
            break;
        }
        return n;
    }
    QVariant value(int column) const override { return m_query.value(column); }

    void bind(int index, qint64 v) override { at(index) = QVariant(v); }
    void bind(int index, double v) override { at(index) = QVariant(v); }
    // A null with an integer type, so the driver still has a type to send for the parameter.
    void bindNull(int index) override { at(index) = QVariant(QMetaType(QMetaType::LongLong)); }

    // The values are dropped after success and failure alike, so bind the whole row again before
    // the next run.
    bool run() override
    {
        const bool ok = execute();
        m_values.clear();
        return ok;
    }

private:
    QSqlDatabase m_db;
    QString m_sql;
    QSqlQuery m_query;
    QVariantList m_values;
    bool m_prepared = false, m_executed = false;

    // Parameter indexes start at 1. The list grows to the highest index used: binding 3 first
    // makes three entries, with 1 and 2 still empty.
    QVariant &at(int index)
    {
        if (m_values.size() < index)
            m_values.resize(index);
        return m_values[index - 1];
    }

    bool execute()
    {
        bool ok;
        // Once prepared, the statement stays on the prepared path even if no values are bound.
        if (m_values.isEmpty() && !m_prepared) {
            // A statement without values goes to the server as it is.
            ok = m_query.exec(m_sql);
        } else {
            if (!m_prepared) {
                if (!m_query.prepare(m_sql)) {
                    m_error = statementFailure(m_db, m_query.lastError(), m_sql);
                    return false;
                }
                m_prepared = true;
            }
            // Qt counts positions from 0, while bind() counts from 1.
            for (qsizetype i = 0; i < m_values.size(); ++i)
                m_query.bindValue(int(i), m_values[i]);
            ok = m_query.exec();
        }
        if (!ok)
            m_error = statementFailure(m_db, m_query.lastError(), m_sql);
        else
            m_error.clear();
        return ok;
    }
};

class QtBulk : public Bulk {
public:
    explicit QtBulk(const QSqlDatabase &db) : m_db(db), m_server(isPostgres(db)) {}

    std::unique_ptr<Cursor> prepare(const QString &sql) override { return std::make_unique<QtCursor>(m_db, sql); }
    // A server answers a statement per round trip: many rows to one.
    int batchRows() const override { return m_server ? 200 : 16; }

    // Runs a statement whose failure must not end the surrounding transaction. PostgreSQL refuses
    // further statements in a transaction after an error until a rollback, so the statement gets
    // its own savepoint. Outside a transaction, or on another driver, it runs directly.
    bool runAlone(Cursor &cursor) override
    {
        if (!m_server || !inTransaction(m_db))
            return cursor.run();
        plain(QStringLiteral("SAVEPOINT kt_alone"));
        if (cursor.run()) {
            plain(QStringLiteral("RELEASE kt_alone"));
            return true;
        }
        plain(QStringLiteral("ROLLBACK TO kt_alone"));
        // Rolling back to a savepoint leaves it in place, so it is released as well; otherwise one
        // would pile up for every failure.
        plain(QStringLiteral("RELEASE kt_alone"));
        return false;
    }
    void savepoint(const QString &name) override { plain(QStringLiteral("SAVEPOINT ") + name); }
    void release(const QString &name) override { plain(QStringLiteral("RELEASE ") + name); }
    void rollbackTo(const QString &name) override
    {
        QSqlQuery q(m_db);
        q.exec(QStringLiteral("ROLLBACK TO ") + name);
    }

private:
    QSqlDatabase m_db;
    bool m_server;

    void plain(const QString &sql)
    {
        QSqlQuery q(m_db);
        if (!q.exec(sql))
            throw DbError(statementFailure(m_db, q.lastError(), sql));
    }
};

// Repeats the row group with commas and adds no space around head or tail: "insert into t values",
// "(?,?)" and 3 give "insert into t values(?,?),(?,?),(?,?)".
QString rows(const QString &head, const QString &row, int n, const QString &tail = {})
{
    QString sql = head;
    for (int i = 0; i < n; ++i)
        sql += (i ? QStringLiteral(",") : QString()) + row;
    return sql + tail;
}

} // namespace

// Chosen by Qt driver name; a driver without its own implementation gets the portable one.
std::shared_ptr<Bulk> Bulk::of(const QSqlDatabase &db)
{
    if (db.driverName() == QLatin1String("QSQLITE"))
        return std::make_shared<SqliteBulk>(handle(db));
    if (db.driverName() == QLatin1String("QPSQL"))
        return postgresBulk(db);
    return portable(db);
}

std::shared_ptr<Bulk> Bulk::portable(const QSqlDatabase &db) { return std::make_shared<QtBulk>(db); }

// Statements are indexed by their row count, hence batch + 1 slots; slot 0 stays unused.
MultiRow::MultiRow(std::shared_ptr<Bulk> bulk, const QString &head, const QString &row, const QString &tail, int columns, int batch)
    : m_bulk(std::move(bulk)), m_head(head), m_row(row), m_tail(tail), m_columns(columns), m_batch(batch),
      m_bySize(std::size_t(batch) + 1)
{
    // An insert of whole rows may be loaded in bulk.
    static const QRegularExpression insert(QStringLiteral("^\\s*insert\\s+into\\s+([A-Za-z_][A-Za-z_0-9]*)\\s+values\\s*$"),
                                           QRegularExpression::CaseInsensitiveOption);
    // A tail or a column list in the head rules the loader out, since it is given only the table
    // name and the row pattern.
    if (m_tail.isEmpty())
        if (const QRegularExpressionMatch m = insert.match(m_head); m.hasMatch())
            m_loader = m_bulk->loader(m.captured(1), m_row);
}

// Builds the statement for n rows on first use and keeps it, so each size is put together once. n
// must lie between 1 and the batch size.
Statement &MultiRow::statement(int n)
{
    auto &s = m_bySize[std::size_t(n)];
    if (!s)
        s = std::make_unique<Statement>(m_bulk, rows(m_head, m_row, n, m_tail));
    return *s;
}

// Takes rows from a flat array; first and count are in rows, not values. Stops at the first
// failure with earlier parts already executed, so the caller needs a savepoint to undo them. A
// count of zero succeeds without a statement.
bool MultiRow::write(const std::vector<Number> &values, std::size_t first, std::size_t count)
{
    if (m_loader && count > 1) {
        if (m_loader->load(values, first, count))
            return true;
        m_error = m_loader->error();
        return false;
    }
    const std::size_t width = std::size_t(m_columns);
    std::size_t row = first;
    const std::size_t end = first + count;
    while (row < end) {
        std::size_t n = end - row;
        if (n >= std::size_t(m_batch)) {
            n = std::size_t(m_batch);
        } else {
            // The rest is split into powers of two, which keeps the number of different statements
            // small. With a batch of 16, 45 rows go as 16, 16, 8, 4 and 1.
            std::size_t p = 1;
            while (p * 2 <= n)
                p *= 2;
            n = p;
        }
        Statement &q = statement(int(n));
        for (std::size_t k = 0; k < n * width; ++k)
            q.bind(int(k) + 1, values[row * width + k]);
        if (!q.runInGroup()) {
            m_error = q.error();
            return false;
        }
        row += n;
    }
    return true;
}

// Two BIGINT types give "(CAST(? AS BIGINT),CAST(? AS BIGINT))". In a bare VALUES list PostgreSQL
// would take untyped parameters as text.
QString castRow(const QStringList &types)
{
    QStringList values;
    for (const QString &t : types)
        values << QStringLiteral("CAST(? AS %1)").arg(t);
    return u'(' + values.join(u',') + u')';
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

void Statement::runOrThrow()
{
    if (!run())
        throw DbError(error());
}

// A batch of zero or less means the backend's own size. The statement for single rows may be given
// separately; when empty, it is the group statement with one row.
BatchInsert::BatchInsert(std::shared_ptr<Bulk> bulk, const QString &head, const QString &row, int columns, int batch,
                         const QString &tail, const QString &one)
    : m_bulk(std::move(bulk)), m_columns(columns), m_batch(batch > 0 ? batch : m_bulk->batchRows()),
      m_one(m_bulk, one.isEmpty() ? rows(head, row, 1, tail) : one), m_many(m_bulk, head, row, tail, columns, m_batch)
{
    m_values.reserve(std::size_t(columns * m_batch));
}

// Counts values, not rows, so every row must add exactly m_columns of them. With 5 columns and a
// batch of 16, the flush comes at 80 values.
void BatchInsert::endRow()
{
    if (m_values.size() >= std::size_t(m_columns * m_batch))
        flush();
}

// first is an offset into the values, not a row number. A failing row is skipped unless
// m_rowErrorEnds is set; then the held values are dropped before the throw, so a later flush does
// not send them again.
void BatchInsert::writeOne(std::size_t first)
{
    for (int c = 0; c < m_columns; ++c)
        m_one.bind(c + 1, m_values[first + std::size_t(c)]);
    if (!m_one.run() && m_rowErrorEnds) {
        m_values.clear();
        throw DbError(m_one.error());
    }
}

void BatchInsert::flush()
{
    const std::size_t width = std::size_t(m_columns);
    const std::size_t count = m_values.size() / width;
    if (count == 0)
        return;
    // Marks the state before the group, because a failed write may leave some of its statements
    // done.
    m_bulk->savepoint(QStringLiteral("kt_batch"));
    if (m_many.write(m_values, 0, count)) {
        m_bulk->release(QStringLiteral("kt_batch"));
        m_values.clear();
        return;
    }
    // Undo what the statements may have left, then row by row.
    m_bulk->rollbackTo(QStringLiteral("kt_batch"));
    // The rollback keeps the savepoint, so it is removed before the single rows are written.
    m_bulk->release(QStringLiteral("kt_batch"));
    for (std::size_t row = 0; row < count; ++row)
        writeOne(row * width);
    m_values.clear();
}

// Update values are 64-bit integers, so their rows are cast to BIGINT. The insert has no tail,
// which leaves it open to the bulk loader.
HeldWrites::HeldWrites(const QSqlDatabase &db, const QString &insertHead, const QString &insertRow, int insertColumns,
                       const QString &updateOne, const QString &updateHead, const QString &updateTail, int updateColumns,
                       bool insertErrorEnds)
    : m_bulk(Bulk::of(db)), m_batch(m_bulk->batchRows()), m_insertColumns(insertColumns), m_updateColumns(updateColumns),
      m_insertErrorEnds(insertErrorEnds), m_insertOne(m_bulk, rows(insertHead, insertRow, 1)),
      m_updateOne(m_bulk, updateOne), m_insertMany(m_bulk, insertHead, insertRow, QString(), insertColumns, m_batch),
      m_updateMany(m_bulk, updateHead, castRow(QStringList(updateColumns, QStringLiteral("BIGINT"))), updateTail, updateColumns, m_batch)
{
}

// Remembers how many inserts were held before this update and where its values start. With 3
// insert columns, 6 insert values and 4 update values held, it records 2 and 4. The list must have
// m_updateColumns values.
void HeldWrites::update(std::initializer_list<qint64> values)
{
    m_updates.push_back({m_ins.size() / std::size_t(m_insertColumns), m_upd.size()});
    m_upd.insert(m_upd.end(), values.begin(), values.end());
    // With a batch of 200 the held writes go out at 800 updates.
    if (m_updates.size() >= std::size_t(4 * m_batch))
        flush();
}

// All held inserts go first, so an update finds rows inserted ahead of it. This does not keep the
// order in which inserts and updates were mixed; only the repeat in flush() does.
bool HeldWrites::writeAll()
{
    const std::size_t iw = std::size_t(m_insertColumns), uw = std::size_t(m_updateColumns);
    if (!m_insertMany.write(m_ins, 0, m_ins.size() / iw))
        return false;
    std::vector<Number> updates;
    updates.reserve(m_updates.size() * uw);
    for (const Update &u : m_updates)
        for (std::size_t k = 0; k < uw; ++k)
            updates.push_back({Number::Integer, m_upd[u.first + k], 0});
    return m_updateMany.write(updates, 0, m_updates.size());
}

// Tries everything as a group, then falls back to single statements in the order the calls were
// made.
void HeldWrites::flush()
{
    if (m_ins.empty() && m_updates.empty())
        return;
    m_bulk->savepoint(QStringLiteral("kt_held"));
    if (writeAll()) {
        m_bulk->release(QStringLiteral("kt_held"));
        m_ins.clear();
        m_upd.clear();
        m_updates.clear();
        return;
    }
    // Undone, then made again one by one, in their order.
    m_bulk->rollbackTo(QStringLiteral("kt_held"));
    m_bulk->release(QStringLiteral("kt_held"));
    // Moved out before the repeat, so an exception below leaves nothing held and a later flush
    // does not write these rows twice.
    const std::vector<Number> ins = std::move(m_ins);
    const std::vector<qint64> upd = std::move(m_upd);
    const std::vector<Update> updates = std::move(m_updates);
    m_ins.clear();
    m_upd.clear();
    m_updates.clear();
    const std::size_t iw = std::size_t(m_insertColumns), uw = std::size_t(m_updateColumns);
    const std::size_t inserts = ins.size() / iw;
    std::size_t next = 0;
    // Continues where the last call stopped. If three updates recorded 2, 2 and 5, inserts 0 and 1
    // run, then two updates, then inserts 2 to 4 and the third update.
    auto insertUpTo = [&](std::size_t end) {
        for (; next < end; ++next) {
            for (std::size_t k = 0; k < iw; ++k)
                m_insertOne.bind(int(k) + 1, ins[next * iw + k]);
            // A failed insert is passed over unless m_insertErrorEnds is set.
            if (!m_insertOne.run() && m_insertErrorEnds)
                throw DbError(m_insertOne.error());
        }
    };
    for (const Update &u : updates) {
        insertUpTo(u.insertsBefore);
        for (std::size_t k = 0; k < uw; ++k)
            m_updateOne.bind(int(k) + 1, upd[u.first + k]);
        // Unlike an insert, a failed update ends the flush whatever the flag says.
        m_updateOne.runOrThrow();
    }
    // Inserts held after the last update, or all of them when there were no updates.
    insertUpTo(inserts);
}

} // namespace kt::risk::core::sql
