/*
 * Keeps a query's rows in memory as a dataset with a current row, filters, master-detail links and
 * edits that a DataDriver writes to the register. Three layers carry the data: m_rows holds the
 * stored values, m_visible lists the indexes in m_rows that pass the master link and the filter,
 * and m_current is a position in m_visible. An edit or a new row lives in m_buffer until post()
 * hands it to the driver and then copies it into m_rows. Large reads can run on a pool thread with
 * a connection of its own, and finishLoad() takes their result over on the application's thread.
 */
#include "data/MemTable.h"

#include <cmath>

#include "data/Backend.h"
#include "data/Db.h"
#include "data/Filter.h"
#include "data/RegisterName.h"
#include "data/SqliteValues.h"

#include <QCoreApplication>
#include <QDate>
#include <QFileInfo>
#include <QPointer>
#include <QSqlError>
#include <QThreadPool>
#include <QSqlField>
#include <QSqlRecord>

#include <optional>

#include <sqlite3.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace kt {

namespace {
// One guard serves the tables of the whole program. Keeping it as a static inside the function
// means it is built on first use, whatever the order in which other static objects start.
std::function<void()> &writeGuard()
{
    static std::function<void()> guard;
    return guard;
}
} // namespace

void MemTable::setWriteGuard(std::function<void()> guard) { writeGuard() = std::move(guard); }
bool MemTable::hasWriteGuard() { return bool(writeGuard()); }

// Called before an edit, an append, a post and a delete. The guard refuses a write by throwing,
// which leaves the calling method before it has changed the table's state.
void MemTable::guardWrite()
{
    if (writeGuard())
        writeGuard()();
}

// Puts values straight into the current stored row: no driver call, no write guard, no limit check
// and no post hooks. It does nothing during an edit, because the buffer was copied from the row
// earlier and would then differ from it. Field names that are not found are skipped, and a field
// without a matching value becomes null.
void MemTable::assignStored(const QStringList &fields, const QVariantList &values)
{
    requireOpen("assign");
    if (isEditing() || m_current < 0 || m_current >= m_visible.size())
        return;
    // m_current has to be translated through m_visible: with visible rows 1, 3 and 4, position 1
    // is the stored row 3.
    QVariantList &row = m_rows[m_visible.at(m_current)].values;
    for (int i = 0; i < fields.size(); ++i) {
        const int f = fieldIndex(fields.at(i));
        if (f >= 0)
            row[f] = convert(values.value(i), m_fields.at(f));
    }
    emit rowChanged(m_current);
    emit currentChanged();
}

MemTable::MemTable(QString name, QObject *parent) : QObject(parent)
{
    setObjectName(name);
}

MemTable::~MemTable()
{
    // The worker holds copies of what it needs and a guarded pointer to the table, so there is no
    // need to wait for it; the flag makes it stop at its next check.
    if (m_loadCancel)
        m_loadCancel->store(true);
    QObject::disconnect(m_masterConn);
    QObject::disconnect(m_masterResetConn);
    if (m_master)
        m_master->m_details.removeAll(this);
    // Details may outlive their master. Without this, rowVisible() would read a destroyed table.
    for (MemTable *d : std::as_const(m_details))
        d->m_master = nullptr;
}

// Goes depth first: the details of a detail are posted before the detail itself. A failing post
// throws and stops the walk, leaving that edit open.
void MemTable::postDetails()
{
    for (MemTable *d : std::as_const(m_details)) {
        d->postDetails();
        d->postIfEditing();
    }
}

// A second declaration of the same name, in any letter case, replaces type and size in place.
// Declarations are used when rows are read, so a change takes effect at the next open.
void MemTable::declareField(const QString &name, Field::Type type, int size)
{
    for (Field &f : m_declared) {
        if (f.name.compare(name, Qt::CaseInsensitive) == 0) {
            f.type = type;
            f.size = size;
            return;
        }
    }
    m_declared.append(Field{name, type, size});
}

// The map keeps pointers to the elements of limits::all(), so that container must outlive the
// table and keep its elements where they are. Keys are lower-cased here and again in
// checkLimits().
void MemTable::applyLimits(const QString &registerTable)
{
    for (const limits::Limit &l : limits::all())
        if (registerTable.compare(QString::fromLatin1(l.table), Qt::CaseInsensitive) == 0)
            m_limits.insert(QString::fromUtf8(l.column).toLower(), &l);
}

// Checks m_buffer, so it has to run while the edit is still open. A null list means the whole row
// (an insert); otherwise just the named fields are checked, and an old value outside its limit
// does not block an edit of another field. The first refusal throws.
void MemTable::checkLimits(const QStringList *changed) const
{
    if (m_limits.isEmpty())
        return;
    for (int i = 0; i < m_fields.size(); ++i) {
        const QString &name = m_fields.at(i).name;
        const limits::Limit *l = m_limits.value(name.toLower(), nullptr);
        if (!l || (changed && !changed->contains(name)))
            continue;
        const limits::Checked c = limits::check(*l, m_buffer.value(i));
        if (!c.fits())
            throw DbError(QStringLiteral("Поле %1 (%2): %3").arg(QString::fromUtf8(l->column), QString::fromUtf8(l->meaning), c.refusal));
    }
}

int MemTable::fieldIndex(const QString &name) const
{
    for (int i = 0; i < m_fields.size(); ++i)
        if (m_fields.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void MemTable::requireOpen(const char *what) const
{
    if (m_state == State::Inactive)
        throw DbError(QStringLiteral("Набор данных %1 закрыт (%2)").arg(name(), QString::fromLatin1(what)));
}

// Brings a value to its field's type, or throws DbError. Rows read from the database and values
// set by the program both pass through here, so stored rows and the edit buffer hold the same
// types, which editedFields() depends on when it compares them.
QVariant MemTable::convert(const QVariant &v, const Field &f)
{
    if (v.isNull() || !v.isValid())
        return QVariant();
    switch (f.type) {
    case Field::Integer: {
        if (v.typeId() == QMetaType::Bool)
            return qlonglong(v.toBool() ? 1 : 0);
        bool ok = false;
        if (v.typeId() == QMetaType::QString && v.toString().trimmed().isEmpty())
            return QVariant();
        // A floating value skips toLongLong(), which would round 2.5 to a whole number instead of
        // letting it be refused below.
        const bool real = v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float;
        if (!real) {
            const qlonglong n = v.toLongLong(&ok);
            if (ok)
                return n;
        }
        // A whole number within 64 bits, never one brought into them (1e20
        // is no 9223372036854775807).
        const double d = real ? v.toDouble() : v.toString().trimmed().replace(u',', u'.').toDouble(&ok);
        // The bound lies just under 2^63 (about 9.223e18), so the cast stays defined. The text
        // "3,0" becomes 3, while "3,5" has a fraction and is refused.
        if ((real || ok) && std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18)
            return qlonglong(d);
        throw DbError(QStringLiteral("«%1» не является целым числом (поле %2)").arg(v.toString(), f.name));
    }
    case Field::Float: {
        bool ok = false;
        if (v.typeId() == QMetaType::QString) {
            const QString s = v.toString().trimmed();
            if (s.isEmpty())
                return QVariant();
            // Both decimal separators are accepted: "0,5" and "0.5" give 0.5.
            const double d = QString(s).replace(u',', u'.').toDouble(&ok);
            if (!ok)
                throw DbError(QStringLiteral("«%1» не является числом (поле %2)").arg(s, f.name));
            return d;
        }
        const double d = v.toDouble(&ok);
        if (!ok)
            throw DbError(QStringLiteral("«%1» не является числом (поле %2)").arg(v.toString(), f.name));
        return d;
    }
    // Blank text, "0" and "false" in any letter case are false; other text is true. Unlike in the
    // numeric types, blank text gives false here and not null.
    case Field::Boolean:
        if (v.typeId() == QMetaType::QString) {
            const QString s = v.toString().trimmed().toLower();
            return !(s.isEmpty() || s == u"0" || s == u"false");
        }
        return v.toBool();
    // A value that fromDbDate() does not take is tried as day.month.year, so "05.03.2024" is 5
    // March 2024. Blank text is tested last and gives null; what remains is an error.
    case Field::Date: {
        if (v.typeId() == QMetaType::QDate)
            return v;
        const QDate d = fromDbDate(v);
        if (!d.isValid()) {
            const QDate ru = QDate::fromString(v.toString().trimmed(), QStringLiteral("dd.MM.yyyy"));
            if (ru.isValid())
                return ru;
            if (v.toString().trimmed().isEmpty())
                return QVariant();
            throw DbError(QStringLiteral("«%1» не является датой (поле %2)").arg(v.toString(), f.name));
        }
        return d;
    }
    // A size of 0 means no limit. Text that is too long is refused, not cut. The same check runs
    // on rows being read, so a declared size must cover what the register already holds.
    case Field::Text: {
        const QString s = v.toString();
        if (f.size > 0 && s.size() > f.size)
            throw DbError(QStringLiteral("Значение поля %1 длиннее %2 символов").arg(f.name).arg(f.size));
        return s;
    }
    }
    return v;
}

namespace {
// The fields of a select's columns (name and the driver's type of each):
// a declared field's type and size, else one from the column's type;
// declared fields the select does not deliver are calculated columns the
// program fills itself, added at the end.
QList<Field> selectFields(const QList<QPair<QString, int>> &columns, const QList<Field> &declared)
{
    QList<Field> fields;
    for (const auto &[name, type] : columns) {
        Field f{name, Field::Text, 0};
        bool isDeclared = false;
        for (const Field &d : declared) {
            if (d.name.compare(name, Qt::CaseInsensitive) == 0) {
                f.type = d.type;
                f.size = d.size;
                isDeclared = true;
            }
        }
        if (!isDeclared) {
            switch (type) {
            case QMetaType::Int: case QMetaType::LongLong: case QMetaType::UInt: case QMetaType::ULongLong:
                f.type = Field::Integer;
                break;
            case QMetaType::Double:
                f.type = Field::Float;
                break;
            // Undeclared dates and booleans land here too and are kept as text; a column that
            // needs its real type has to be declared.
            default:
                f.type = Field::Text;
            }
        }
        fields.append(f);
    }
    // Added after the select's columns, these leave field index and column index equal, which both
    // readers rely on. With columns a, b and declared fields b, c the fields are a, b, c, and c is
    // null in the rows read.
    for (const Field &d : declared) {
        bool found = false;
        for (const Field &f : fields)
            found = found || f.name.compare(d.name, Qt::CaseInsensitive) == 0;
        if (!found)
            fields.append(d);
    }
    return fields;
}
} // namespace

// Static and free of table state, so the worker can call it for a server register. A value that
// does not convert throws and ends the whole read.
MemTable::Rows MemTable::readRows(QSqlQuery &q, const QList<Field> &declared, const std::function<bool()> &cancelled)
{
    const QSqlRecord rec = q.record();
    Rows out;
    QList<QPair<QString, int>> columns;
    for (int i = 0; i < rec.count(); ++i)
        columns.append({rec.field(i).name(), rec.field(i).metaType().id()});
    QList<Field> &fields = out.fields;
    fields = selectFields(columns, declared);
    while (q.next()) {
        // The flag is looked at before rows 0, 1024, 2048 and so on, which keeps the check cheap.
        // A cancelled result has no rows and is marked, so it cannot be taken for an empty table.
        if (cancelled && (out.rows.size() & 1023) == 0 && cancelled()) {
            out.rows.clear();
            out.cancelled = true;
            return out;
        }
        QVariantList values;
        values.reserve(fields.size());
        for (int i = 0; i < fields.size(); ++i)
            values.append(i < rec.count() ? convert(q.value(i), fields.at(i)) : QVariant());
        out.rows.append(std::move(values));
    }
    return out;
}

// Reads through the SQLite handle beneath the Qt connection, without a QSqlQuery in between. The
// caller must have made sure that the connection has such a handle and must keep it open during
// the call.
MemTable::Rows MemTable::readRowsFile(const QSqlDatabase &db, const QString &sql, const QVariantList &values,
                                      const QList<Field> &declared, const std::function<bool()> &cancelled)
{
    sqlite3 *h = sqlitevalues::handle(db);
    sqlite3_stmt *stmt = nullptr;
    // sqlite3_errmsg() describes the latest call on the connection, so this has to be called right
    // after the failing one.
    const auto failure = [&](int code, const char *what) {
        return DbError(statementFailure(db, QSqlError(QString::fromLatin1(what), QString::fromUtf8(sqlite3_errmsg(h)),
                                                      QSqlError::StatementError, QString::number(code)), sql));
    };
    const QString text = sql.trimmed();
    // The length is given in bytes, two for each UTF-16 unit: 50 characters are passed as 100.
    int rc = sqlite3_prepare16_v2(h, text.utf16(), int(text.size() * sizeof(QChar)), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        throw failure(rc, "Unable to execute statement");
    }
    // From here on the statement is finalized on each way out, including a conversion that throws
    // in the middle of the rows.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> guard(stmt, sqlite3_finalize);
    // SQLite treats an unbound parameter as null, so a missing value would silently give a wrong
    // result instead of an error.
    if (sqlite3_bind_parameter_count(stmt) != values.size())
        throw DbError(QStringLiteral("Parameter count mismatch\n") + text);
    // SQLite numbers parameters from 1, the list from 0.
    for (int i = 0; i < values.size(); ++i)
        if ((rc = sqlitevalues::bind(stmt, i + 1, values.at(i))) != SQLITE_OK)
            throw failure(rc, "Unable to bind parameters");
    // The first step comes before the fields are built, because columnType() is told whether a row
    // is there. The loop below therefore starts with a row already fetched and steps at its end.
    rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw failure(rc, "Unable to execute statement");
    const int count = sqlite3_column_count(stmt);
    QList<QPair<QString, int>> columns;
    // Quotes around a column name are removed so that fieldIndex() and the declared names match
    // it.
    for (int i = 0; i < count; ++i)
        columns.append({QString(static_cast<const QChar *>(sqlite3_column_name16(stmt, i))).remove(u'"'),
                        sqlitevalues::columnType(stmt, i, rc == SQLITE_ROW)});
    Rows out;
    out.fields = selectFields(columns, declared);
    const QList<Field> &fields = out.fields;
    for (; rc == SQLITE_ROW; rc = sqlite3_step(stmt)) {
        if (cancelled && (out.rows.size() & 1023) == 0 && cancelled()) {
            out.rows.clear();
            out.cancelled = true;
            return out;
        }
        QVariantList row;
        row.reserve(fields.size());
        for (int i = 0; i < fields.size(); ++i)
            row.append(i < count ? convert(sqlitevalues::column(stmt, i), fields.at(i)) : QVariant());
        out.rows.append(std::move(row));
    }
    // The loop also ends on an error such as a lock or a damaged page. Only SQLITE_DONE proves
    // that the list is complete, so a partial one is not returned.
    if (rc != SQLITE_DONE)
        throw failure(rc, "Unable to fetch row");
    return out;
}

// Reads on the calling thread. A connection with an SQLite handle is read through it, another one
// through QSqlQuery; both ways give the same Rows.
MemTable::Rows MemTable::read(DataDriver &driver, const std::function<bool()> &cancelled) const
{
    const QSqlDatabase db = driver.database();
    if (sqlitevalues::handle(db)) {
        const DataDriver::Statement st = driver.prepare(DataDriver::Command::Select);
        return readRowsFile(db, st.sql, st.values, m_declared, cancelled);
    }
    QSqlQuery q = driver.select();
    return readRows(q, m_declared, cancelled);
}

// Takes over rows already read, whether by read(), by the worker or by takeRows() of another
// table. The values are moved, not copied.
void MemTable::open(Rows data)
{
    if (m_state != State::Inactive || m_loading)
        close();
    QList<Row> rows;
    rows.reserve(data.rows.size());
    for (QVariantList &values : data.rows)
        rows.append(Row{std::move(values)});
    m_fields = std::move(data.fields);
    // The filter is compiled against the new fields, because a compiled filter refers to field
    // indexes. A filter that does not fit them throws here, before the state is set, and the table
    // stays closed.
    m_compiled = compile(m_filterText);
    m_rows = std::move(rows);
    // The state has to be Browse before rebuildVisible() sends currentChanged: detail tables
    // answer that signal by asking whether this table is open and reading its values.
    m_state = State::Browse;
    m_buffer.clear();
    rebuildVisible(-1);
    emit stateChanged();
    if (afterOpen)
        afterOpen(*this);
    if (afterScroll)
        afterScroll(*this);
}

// Moves the rows out and closes the table; an open edit is dropped. The result fits open(Rows), so
// a list can change tables without being read again. A closed table gives an empty result.
MemTable::Rows MemTable::takeRows()
{
    Rows out;
    if (m_state == State::Inactive)
        return out;
    out.fields = m_fields;
    out.rows.reserve(m_rows.size());
    for (Row &r : m_rows)
        out.rows.append(std::move(r.values));
    close();
    return out;
}

// Tells whether a second connection can read the same data. An in-memory or temporary SQLite
// database exists for its own connection alone, so such a table is read on the calling thread.
bool MemTable::canLoadAside() const
{
    if (!m_asyncOpen || !QCoreApplication::instance() || !m_driver)
        return false;
    const QSqlDatabase db = m_driver->database();
    if (!db.isValid())
        return false;
    // A server register: the worker connects to the same database.
    if (isPostgres(db))
        return db.isOpen();
    const QString file = sqliteFile(db);
    return db.driverName() == QLatin1String("QSQLITE") && !file.isEmpty()
        && !file.startsWith(u':') && !file.contains(QStringLiteral("mode=memory")) && QFileInfo::exists(file);
}

// What the worker hands back. An empty error means that the rows are valid. It is held by a shared
// pointer because the worker's function and the delivery queued after it both need it.
struct MemTable::Loaded {
    Rows rows;
    QString error;
};

// With a background load this returns before the rows are there, and the table stays closed until
// finishLoad(); code that needs the rows goes through whenLoaded(). The worker's own connection
// does not see changes that this connection has not yet committed.
void MemTable::open()
{
    if (m_state != State::Inactive || m_loading)
        close();
    if (!m_driver)
        throw DbError(QStringLiteral("У набора данных %1 нет драйвера").arg(name()));
    if (!canLoadAside()) {
        open(read(*m_driver));
        return;
    }
    // The hook runs here; the statement with its values goes to the worker.
    if (!m_driver->database().isOpen())
        throw DbError(QStringLiteral("Нет соединения с базой данных (%1)").arg(m_driver->name()));
    const DataDriver::Statement st = m_driver->prepare(DataDriver::Command::Select);
    const QString file = sqliteFile(m_driver->database());
    const bool server = isPostgres(m_driver->database());
    // The worker gets the connection's name and not the QSqlDatabase object, which may be used
    // only in the thread that owns it.
    const QString connection = m_driver->database().connectionName();
    const QString display = server ? registerDisplayName(m_driver->database()) : file;
    // Marks this load. A load started as 5 and closed (6) before a reopen (7) delivers a result
    // numbered 5, and finishLoad() drops it.
    const quint64 generation = ++m_loadGeneration;
    // Shared, since either the table or the worker may be gone first.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    m_loadCancel = cancel;
    m_loading = true;
    emit loadingChanged(true);
    const QPointer<MemTable> self(this);
    const QList<Field> declared = m_declared;
    // The captures are copies, and the worker does not touch the table's members. The guarded
    // pointer is merely carried along here and tested on the application's thread.
    QThreadPool::globalInstance()->start([self, st, file, server, connection, display, generation, cancel, declared] {
        auto loaded = std::make_shared<Loaded>();
        // Connection names are global to the process and several loads can run at once, so each
        // load takes a number of its own.
        static std::atomic<quint64> serial{0};
        const QString name = QStringLiteral("memtable-load-%1").arg(++serial);
        {
            // This block ends before removeDatabase() below: the connection object and its queries
            // must be destroyed by then, or Qt reports the connection as still in use.
            QSqlDatabase db;
            if (server) {
                // The same server, database, login and options as the
                // table's own connection (a typed password included).
                db = QSqlDatabase::cloneDatabase(connection, name);
            } else {
                db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                db.setDatabaseName(file);
                // Read-only also means that a file that has vanished is not created anew as an
                // empty one. The reader waits up to 30 seconds for a writer's lock before it
                // fails.
                db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=30000"));
            }
            try {
                if (!db.open())
                    throw DbError(server ? QStringLiteral("Не удалось подключиться к картотеке %1 на сервере PostgreSQL\nПодробности: %2")
                                               .arg(display, maskPasswords(db.lastError().text()))
                                         : QStringLiteral("Не удалось открыть файл %1: %2").arg(file, db.lastError().text()));
                if (server)  // read-only, as a file's reader is
                    exec(db, QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"));
                if (server) {
                    QSqlQuery q = exec(db, st.sql, st.values);
                    loaded->rows = readRows(q, declared, [cancel] { return cancel->load(); });
                } else {
                    loaded->rows = readRowsFile(db, st.sql, st.values, declared, [cancel] { return cancel->load(); });
                }
            } catch (const DbError &e) {
                // An exception leaving a pool task would end the program, so its text travels back
                // in the result and reaches loadFailed.
                loaded->error = e.message();
            } catch (const std::exception &e) {
                loaded->error = QString::fromUtf8(e.what());
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        // A cancelled load delivers nothing: either close() has already arranged the call of those
        // waiting, or the table is being destroyed.
        if (cancel->load())
            return;
        // Delivered on the application's thread; the table may be gone.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, generation, loaded] {
            if (self)
                self->finishLoad(generation, loaded);
        }, Qt::QueuedConnection);
    });
}

void MemTable::finishLoad(quint64 generation, const std::shared_ptr<Loaded> &loaded)
{
    if (!m_loading || generation != m_loadGeneration)
        return;  // dropped by a later open or close
    // Cleared before open(Rows), which would otherwise take this very load for a running one and
    // close it.
    m_loading = false;
    m_loadCancel.reset();
    if (!loaded->error.isEmpty()) {
        emit loadingChanged(false);
        emit loadFailed(loaded->error);
        endLoading(false);
        return;
    }
    open(std::move(loaded->rows));
    // Sent after the rows are in place, so listeners and the callbacks after it find an open
    // table.
    emit loadingChanged(false);
    endLoading(true);
}

void MemTable::endLoading(bool ok)
{
    // The list is taken out first: a callback may start another load and call whenLoaded() again,
    // and its new entry then waits for that load instead of running in this loop.
    const QList<std::function<void(bool)>> waiting = std::exchange(m_whenLoaded, {});
    for (const auto &f : waiting)
        f(ok);
}

// Calls back at once when no load is running, with the present open state, so callers need not
// tell a direct open from a background one.
void MemTable::whenLoaded(std::function<void(bool ok)> then)
{
    if (!m_loading) {
        then(isOpen());
        return;
    }
    m_whenLoaded.append(std::move(then));
}

// An edit still open is dropped, not posted; a caller who wants it kept posts first.
void MemTable::close()
{
    if (m_loading) {
        // A load still running is dropped; a new open() follows at once in
        // a reopen, so those waiting for the rows wait for that one.
        m_loading = false;
        // Makes the running load's number outdated, so a result already queued for delivery is
        // ignored as well.
        ++m_loadGeneration;
        if (m_loadCancel)
            m_loadCancel->store(true);
        m_loadCancel.reset();
        emit loadingChanged(false);
        // Queued, so a reopen in the same call chain comes first. If that reopen is again a
        // background load, its finishLoad() calls those waiting; otherwise they learn here whether
        // the table is open.
        QMetaObject::invokeMethod(this, [this] {
            if (!m_loading)
                endLoading(isOpen());
        }, Qt::QueuedConnection);
    }
    if (m_state == State::Inactive)
        return;
    if (m_rows.size() > 20000 && QCoreApplication::instance()) {
        // Freeing a big list's values takes a while: a worker does it.
        auto rows = std::make_shared<QList<Row>>(std::move(m_rows));
        QThreadPool::globalInstance()->start([rows]() mutable {
            rows.reset();
#ifdef __GLIBC__
            // The freed values go back to the system instead of staying in
            // the allocator's free lists (a refresh reads the list again
            // meanwhile and would otherwise add its size to the process).
            malloc_trim(0);
#endif
        });
    }
    m_rows.clear();
    m_visible.clear();
    m_buffer.clear();
    m_current = -1;
    m_bof = m_eof = true;
    // Set before the signals: details answering currentChanged find their master closed and show
    // no rows.
    m_state = State::Inactive;
    emit rowsReset();
    emit stateChanged();
    emit currentChanged();
}

// Null equals null and nothing else, not even blank text. Numbers and booleans are compared by
// value whatever their type, so 5 and 5.0 are equal. A number against text is compared as text: 5
// matches "5" but not "5,0".
bool MemTable::sameValue(const QVariant &a, const QVariant &b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    auto numeric = [](const QVariant &v) {
        switch (v.typeId()) {
        case QMetaType::Int: case QMetaType::LongLong: case QMetaType::UInt: case QMetaType::ULongLong:
        case QMetaType::Bool: case QMetaType::Double:
            return true;
        default:
            return false;
        }
    };
    if (numeric(a) && numeric(b))
        return a.toDouble() == b.toDouble();
    return a.toString() == b.toString();
}

// Decides whether a stored row is shown: first the master link, which applies even with filtering
// off, then the filter. A detail has no rows while its master is closed or empty.
bool MemTable::rowVisible(int storageIndex) const
{
    const Row &r = m_rows.at(storageIndex);
    if (m_master) {
        if (!m_master->isOpen() || m_master->isEmpty())
            return false;
        for (int i = 0; i < m_detailFields.size(); ++i) {
            const int di = fieldIndex(m_detailFields.at(i));
            // A linked field that this table does not have hides its rows and raises no error; a
            // master field that is not found throws.
            if (di < 0)
                return false;
            if (!sameValue(r.values.at(di), m_master->value(m_masterFields.at(i))))
                return false;
        }
    }
    if (!m_filtered)
        return true;
    // An expression wins over the predicate, which is asked only when there is no compiled
    // expression.
    if (m_compiled)
        return m_compiled->matches(r.values);
    if (m_filter)
        return m_filter(*this, Record(this, r.values));
    return true;
}

// The argument is an index in m_rows, not a visible position; -1 asks for the first row. With
// visible rows 1, 3, 4 and a row to keep of 3, the current position becomes 1. If the row to keep
// is hidden, the first visible one becomes current.
void MemTable::rebuildVisible(int keepStorageIndex)
{
    m_visible.clear();
    for (int i = 0; i < m_rows.size(); ++i)
        if (rowVisible(i))
            m_visible.append(i);
    int cur = m_visible.isEmpty() ? -1 : 0;
    if (keepStorageIndex >= 0) {
        const int at = int(m_visible.indexOf(keepStorageIndex));
        if (at >= 0)
            cur = at;
    }
    m_current = cur;
    m_bof = true;
    m_eof = m_visible.isEmpty();
    emit rowsReset();
    emit currentChanged();
}

void MemTable::refilter()
{
    if (m_state == State::Inactive)
        return;
    // Done first because the rebuild sends currentChanged, on which a detail cancels an edit it
    // still has open.
    postDetails();
    const int keep = (m_current >= 0 && m_current < m_visible.size()) ? m_visible.at(m_current) : -1;
    rebuildVisible(keep);
    if (afterScroll)
        afterScroll(*this);
}

// Blank text gives a null pointer, meaning no expression. The result holds positions in m_fields
// and is useless once the fields change, so open(Rows) compiles the text again.
std::shared_ptr<Filter> MemTable::compile(const QString &text) const
{
    if (text.trimmed().isEmpty())
        return nullptr;
    QList<FilterField> fields;
    for (int i = 0; i < m_fields.size(); ++i)
        fields.append(FilterField{m_fields.at(i).name, m_fields.at(i).type, i});
    Filter f = Filter::parse(text, fields);
    if (!f.ok())
        throw DbError(QStringLiteral("Неверное условие фильтра «%1»: %2").arg(text, f.error()));
    return std::make_shared<Filter>(f);
}

void MemTable::setFilter(const QString &expression)
{
    // Compiled before the text is stored, so a wrong expression throws while the former filter
    // stays in force. A closed table has no fields to check against: the text is kept and compiled
    // at the next open.
    if (m_state != State::Inactive)
        m_compiled = compile(expression);
    m_filterText = expression;
    if (m_filtered)
        refilter();
}

void MemTable::setFilterPredicate(RowPredicate predicate)
{
    m_filter = std::move(predicate);
    if (m_filtered)
        refilter();
}

void MemTable::setFiltered(bool on)
{
    if (m_filtered == on)
        return;
    m_filtered = on;
    refilter();
}

int MemTable::recordCount() const { return int(m_visible.size()); }

// Counts from 1. A new row gives 0 because it is not among the visible rows until it is posted.
int MemTable::recNo() const
{
    if (m_state == State::Insert)
        return 0;
    return m_current >= 0 ? m_current + 1 : 0;
}

// The common path of the moves. If the post of an open edit fails, it throws and the position
// stays.
void MemTable::setCurrent(int visibleIndex, bool notify)
{
    if (m_state == State::Inactive)
        return;
    postIfEditing();
    postDetails();
    const int old = m_current;
    // Clamped after the posts, since a post can change the visible list. With 5 rows, 9 becomes 4
    // and -3 becomes 0. The empty list is handled apart because its upper bound would lie below
    // the lower one.
    m_current = m_visible.isEmpty() ? -1 : std::clamp(visibleIndex, 0, int(m_visible.size()) - 1);
    if (notify && (old != m_current)) {
        emit currentChanged();
        if (afterScroll)
            afterScroll(*this);
    }
}

void MemTable::first()
{
    setCurrent(0);
    // Set after the move, because a post inside setCurrent() can rebuild the list and reset both
    // flags.
    m_bof = true;
    m_eof = m_visible.isEmpty();
}

void MemTable::last()
{
    setCurrent(int(m_visible.size()) - 1);
    m_eof = true;
    m_bof = m_visible.isEmpty();
}

// The end flag is raised by the step past the last row, not on reaching it: from the first of 3
// rows two calls reach the third, and another one sets m_eof. A loop that runs until the flag is
// set thus handles the last row too. An open edit is posted even when there is no row to go to.
void MemTable::next()
{
    if (m_current + 1 >= m_visible.size()) {
        postIfEditing();
        m_eof = true;
        return;
    }
    setCurrent(m_current + 1);
    m_bof = false;
    m_eof = false;
}

void MemTable::prior()
{
    if (m_current <= 0) {
        postIfEditing();
        m_bof = true;
        return;
    }
    setCurrent(m_current - 1);
    m_bof = false;
    m_eof = false;
}

// Takes a number counted from 1. Here the flags follow from the position itself, so going to
// record 3 of 3 sets m_eof at once, unlike next().
void MemTable::setRecNo(int recNo)
{
    setCurrent(recNo - 1);
    m_bof = m_current <= 0;
    m_eof = m_current < 0 || m_current >= m_visible.size() - 1;
}

// Looks for the first match among the visible rows, so a row hidden by the filter or the master is
// not found. Stored values are compared, not those of an open edit. The position changes only on a
// match.
bool MemTable::locate(const QStringList &fields, const QVariantList &values)
{
    requireOpen("locate");
    QList<int> idx;
    for (const QString &f : fields) {
        const int i = fieldIndex(f);
        if (i < 0)
            throw DbError(QStringLiteral("Поле %1 не найдено в наборе данных %2").arg(f, name()));
        idx << i;
    }
    for (int v = 0; v < m_visible.size(); ++v) {
        const Row &r = m_rows.at(m_visible.at(v));
        bool match = true;
        for (int k = 0; k < idx.size() && match; ++k)
            match = sameValue(r.values.at(idx.at(k)), values.value(k));
        if (match) {
            setRecNo(v + 1);
            return true;
        }
    }
    return false;
}

// During an edit or insert the buffer answers, so hooks and details see the unposted values. A
// wrong index or a missing row gives an invalid value, while an unknown name throws in the
// overload below.
QVariant MemTable::value(int field) const
{
    if (field < 0 || field >= m_fields.size())
        return {};
    if (isEditing())
        return m_buffer.value(field);
    if (m_current < 0 || m_current >= m_visible.size())
        return {};
    return m_rows.at(m_visible.at(m_current)).values.value(field);
}

QVariant MemTable::value(const QString &field) const
{
    const int i = fieldIndex(field);
    if (i < 0)
        throw DbError(QStringLiteral("Поле %1 не найдено в наборе данных %2").arg(field, name()));
    return value(i);
}

QVariant MemTable::valueAt(int row, int field) const
{
    if (row < 0 || row >= m_visible.size() || field < 0 || field >= m_fields.size())
        return {};
    // Only an edited row has a place in the list; the buffer of a new row belongs to none of the
    // visible rows.
    if (isEditing() && m_state == State::Edit && row == m_current)
        return m_buffer.value(field);
    return m_rows.at(m_visible.at(row)).values.value(field);
}

// Gives the stored values even for a row being edited, unlike valueAt().
QVariantList MemTable::rowValues(int row) const
{
    if (row < 0 || row >= m_visible.size())
        return {};
    return m_rows.at(m_visible.at(row)).values;
}

Record MemTable::currentRecord() const
{
    if (isEditing())
        return Record(this, m_buffer);
    if (m_current < 0 || m_current >= m_visible.size())
        return Record(this, {});
    return Record(this, m_rows.at(m_visible.at(m_current)).values);
}

// Setting a value in Browse starts an edit, so the write guard and the need for a current row
// apply here too. A value that does not convert throws and leaves the buffer as it was, with the
// edit still open.
void MemTable::setValue(int field, const QVariant &value)
{
    requireOpen("setValue");
    if (field < 0 || field >= m_fields.size())
        throw DbError(QStringLiteral("Неверный номер поля %1 в наборе данных %2").arg(field).arg(name()));
    if (!isEditing())
        edit();
    m_buffer[field] = convert(value, m_fields.at(field));
    // A new row is not in the visible list, so there is no position to report for it.
    if (m_state == State::Edit)
        emit rowChanged(m_current);
}

void MemTable::setValue(const QString &field, const QVariant &value)
{
    const int i = fieldIndex(field);
    if (i < 0)
        throw DbError(QStringLiteral("Поле %1 не найдено в наборе данных %2").arg(field, name()));
    setValue(i, value);
}

void MemTable::edit()
{
    requireOpen("edit");
    if (isEditing())
        return;
    guardWrite();
    if (m_current < 0 || m_current >= m_visible.size())
        throw DbError(QStringLiteral("В наборе данных %1 нет текущей записи").arg(name()));
    // The edit works on a copy. The stored row stays as it was read, which lets cancel() simply
    // drop the buffer and post() find out what changed.
    m_buffer = m_rows.at(m_visible.at(m_current)).values;
    m_state = State::Edit;
    emit stateChanged();
}

void MemTable::append()
{
    requireOpen("append");
    guardWrite();
    postIfEditing();
    // One null for each field, so the buffer can be indexed like a stored row.
    m_buffer = QVariantList(m_fields.size());
    // The master-detail link fills the detail fields.
    if (m_master) {
        if (!m_master->isOpen() || m_master->isEmpty())
            throw DbError(QStringLiteral("Нет основной записи для набора данных %1").arg(name()));
        for (int i = 0; i < m_detailFields.size(); ++i) {
            const int di = fieldIndex(m_detailFields.at(i));
            if (di >= 0)
                m_buffer[di] = convert(m_master->value(m_masterFields.at(i)), m_fields.at(di));
        }
    }
    // Set before onNewRecord, so that default values set by that hook go into this buffer and do
    // not start an edit of the current row.
    m_state = State::Insert;
    emit stateChanged();
    if (onNewRecord)
        onNewRecord(*this);
}

// Checks, then writes to the register, then changes the memory. Whatever throws before the buffer
// is cleared leaves the edit open, so it can be corrected and posted again or cancelled.
void MemTable::post()
{
    requireOpen("post");
    if (!isEditing())
        return;
    guardWrite();
    if (beforePost)
        beforePost(*this);
    // Built after beforePost, so values the hook has set are part of what is written.
    const Record rec(this, m_buffer);
    if (m_state == State::Insert) {
        checkLimits(nullptr);
        // Without a driver the row exists in memory alone.
        if (m_driver)
            m_driver->execute(DataDriver::Command::Insert, rec);
        m_rows.append(Row{m_buffer});
        const int storage = int(m_rows.size()) - 1;
        m_buffer.clear();
        m_state = State::Browse;
        // The new row is at the end of m_rows and becomes the current one, unless the filter or
        // the master link hides it.
        rebuildVisible(storage);
        emit stateChanged();
    } else {
        const int storage = m_visible.at(m_current);
        // Only the fields the edit changed are written: columns the program
        // computes elsewhere (risk classes, counts) keep what the register
        // holds.
        const QStringList changed = editedFields();
        const QVariantList &stored = m_rows.at(storage).values;
        checkLimits(&changed);
        // The row as it was read: a row another writer changed meanwhile is
        // refused, and the edit stays.
        const Record loaded(this, stored);
        if (m_driver)
            m_driver->execute(DataDriver::Command::Update, rec, &changed, &loaded);
        m_rows[storage].values = m_buffer;
        m_buffer.clear();
        m_state = State::Browse;
        // An edited row may leave the filter or the master's rows.
        if (!rowVisible(storage))
            rebuildVisible(storage);
        else {
            emit rowChanged(m_current);
            emit currentChanged();
        }
        emit stateChanged();
    }
    if (afterPost)
        afterPost(*this);
    if (afterScroll)
        afterScroll(*this);
}

// Names the fields whose buffer differs from the stored row; outside an edit the list is empty. A
// change of type alone counts, since sameValue() takes 5 and "5" for equal. Two nulls are no
// change, even if their variants carry different types.
QStringList MemTable::editedFields() const
{
    QStringList changed;
    if (m_state != State::Edit || m_current < 0 || m_current >= m_visible.size())
        return changed;
    const QVariantList &stored = m_rows.at(m_visible.at(m_current)).values;
    for (int i = 0; i < m_fields.size(); ++i)
        if (!sameValue(m_buffer.value(i), stored.value(i)) || m_buffer.value(i).typeId() != stored.value(i).typeId())
            if (!(m_buffer.value(i).isNull() && stored.value(i).isNull()))
                changed << m_fields.at(i).name;
    return changed;
}

// Puts newer register values under an open edit, keeping what was changed in it. With stored a=1,
// b=2, a buffer of a=5, b=2 and incoming a=3, b=4, the stored row becomes 3, 4 and the buffer 5,
// 4. The next post then writes a alone and compares it with 3 as the loaded value.
void MemTable::rebaseEdit(const QStringList &fields, const QVariantList &values)
{
    if (m_state != State::Edit || m_current < 0 || m_current >= m_visible.size())
        return;
    // Taken before the stored values change; afterwards untouched fields would look edited.
    const QStringList edited = editedFields();
    const int storage = m_visible.at(m_current);
    for (int i = 0; i < fields.size() && i < values.size(); ++i) {
        const int f = fieldIndex(fields.at(i));
        if (f < 0)
            continue;
        const QVariant v = convert(values.at(i), m_fields.at(f));
        m_rows[storage].values[f] = v;
        if (!edited.contains(m_fields.at(f).name))
            m_buffer[f] = v;
    }
    emit rowChanged(m_current);
}

void MemTable::postIfEditing()
{
    if (isEditing())
        post();
}

// An abandoned new row needs no move, because append() left the position where it was.
void MemTable::cancel()
{
    if (!isEditing())
        return;
    const bool wasEdit = m_state == State::Edit;
    m_buffer.clear();
    m_state = State::Browse;
    if (wasEdit)
        emit rowChanged(m_current);
    emit stateChanged();
    emit currentChanged();
}

// On a new row this is just a cancel, as nothing has been stored yet. An open edit is dropped
// first, and the row is then deleted with its values as read.
void MemTable::remove()
{
    requireOpen("delete");
    if (m_state == State::Insert) {
        cancel();
        return;
    }
    if (m_state == State::Edit)
        cancel();
    if (m_current < 0 || m_current >= m_visible.size())
        throw DbError(QStringLiteral("В наборе данных %1 нет записи для удаления").arg(name()));
    guardWrite();
    // The cascade of the before-delete handler and the delete are one
    // transaction; a row another writer changed since it was read is
    // refused before anything is deleted.
    std::optional<RunTransaction> tx;
    if (m_driver && m_driver->supports(DataDriver::Command::Delete) && m_driver->database().isValid()
        && m_driver->database().isOpen()) {
        tx.emplace(m_driver->database());
        tx->begin();
        const Record loaded(this, m_rows.at(m_visible.at(m_current)).values);
        m_driver->verifyLoaded(DataDriver::Command::Delete, loaded, loaded);
    }
    // Declared outside the try block because the row leaves m_rows only after the commit; a failed
    // delete leaves the list unchanged.
    int storage = -1;
    try {
        if (beforeDelete)
            beforeDelete(*this);
        // The before-delete handler may have scrolled this table (cascades
        // work on its details): the row to delete is still the current one.
        if (m_current < 0 || m_current >= m_visible.size())
            throw DbError(QStringLiteral("В наборе данных %1 нет записи для удаления").arg(name()));
        storage = m_visible.at(m_current);
        const Record rec(this, m_rows.at(storage).values);
        if (m_driver)
            m_driver->execute(DataDriver::Command::Delete, rec);
        if (tx)
            tx->commit();
    } catch (const DbError &) {
        tx.reset();  // undone in the register first
        if (deleteFailed)
            deleteFailed(*this);
        throw;
    }
    const int pos = m_current;
    m_rows.removeAt(storage);
    // Stored rows after the deleted one move down by one (without row 2, row 3 becomes 2), so the
    // old indexes are useless and the list is built anew.
    m_visible.clear();
    for (int i = 0; i < m_rows.size(); ++i)
        if (rowVisible(i))
            m_visible.append(i);
    // Keeping the position makes the following row current: of 5 rows, deleting at 2 stays at 2,
    // and deleting the last at 4 goes to 3.
    m_current = m_visible.isEmpty() ? -1 : std::min(pos, int(m_visible.size()) - 1);
    m_bof = m_current <= 0;
    m_eof = m_visible.isEmpty() || m_current >= m_visible.size() - 1;
    emit rowsReset();
    emit currentChanged();
    if (afterDelete)
        afterDelete(*this);
    if (afterScroll)
        afterScroll(*this);
}

// Deletes the visible rows one by one through remove(), so the hooks run for each. Rows hidden by
// the filter or the master stay, and a failure in the middle does not bring back those already
// removed.
void MemTable::deleteAll()
{
    requireOpen("delete");
    if (isEditing())
        cancel();
    while (!m_visible.isEmpty()) {
        first();
        const int before = int(m_visible.size());
        remove();
        // If the list did not get shorter, for instance because a hook added a row, the loop might
        // not end; it stops with an error instead.
        if (int(m_visible.size()) >= before)
            throw DbError(QStringLiteral("Не удалось удалить записи набора данных %1").arg(name()));
    }
}

// The two field lists are paired by position. A null master removes the link. An open table adapts
// its rows at once; a closed one applies the link when it opens.
void MemTable::setMaster(MemTable *master, const QStringList &masterFields, const QStringList &detailFields)
{
    QObject::disconnect(m_masterConn);
    QObject::disconnect(m_masterResetConn);
    if (m_master)
        m_master->m_details.removeAll(this);
    m_master = master;
    if (m_master)
        m_master->m_details.append(this);
    m_masterFields = master ? masterFields : QStringList();
    m_detailFields = master ? detailFields : QStringList();
    if (m_master) {
        // currentChanged is also sent when the master opens, closes or is filtered, so this one
        // connection covers those cases too.
        m_masterConn = connect(m_master, &MemTable::currentChanged, this, &MemTable::masterScrolled);
    }
    if (m_state != State::Inactive)
        masterScrolled();
}

void MemTable::masterScrolled()
{
    if (m_state == State::Inactive)
        return;
    // Pending edits were posted before the master moved (postDetails); an
    // edit still open here belongs to a master row that is gone.
    if (isEditing())
        cancel();
    const int keep = (m_current >= 0 && m_current < m_visible.size()) ? m_visible.at(m_current) : -1;
    QList<int> old = m_visible;
    m_visible.clear();
    for (int i = 0; i < m_rows.size(); ++i)
        if (rowVisible(i))
            m_visible.append(i);
    // The master sends currentChanged after a post as well, when the detail rows are often the
    // same; returning without signals keeps views from jumping to the first row.
    if (old == m_visible && keep >= 0)
        return;  // the same rows: keep the position
    m_current = m_visible.isEmpty() ? -1 : 0;
    m_bof = true;
    m_eof = m_visible.isEmpty();
    emit rowsReset();
    // Tables that have this one as their master follow in turn through the same signal.
    emit currentChanged();
    if (afterScroll)
        afterScroll(*this);
}

} // namespace kt
