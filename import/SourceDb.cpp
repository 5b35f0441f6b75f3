/*
 * Reads a register file, SQLite or Access, as rows of named values. openSource() tells the kind by
 * the first bytes and builds the reader for it, whose constructor opens the file and lists its
 * tables. The SQLite reader runs prepared queries on a connection of its own; the Access reader
 * loads a whole table when its rows are first asked for and answers later requests from memory.
 * Rows of one table share a map from lower-case field name to position, through which SourceRow
 * finds a value. Failures leave as SourceError.
 */
#include "import/SourceDb.h"

#include "data/Connections.h"
#include "data/Register.h"
#include "data/SchemaCheck.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QTime>

#include <cmath>

#include <sqlite3.h>

extern "C" {
#include <mdbtools.h>
}

namespace kt::imp {

// The map's keys are in lower case, so the asked name is lowered too. An unknown field, or a
// position past the end of the row, gives an invalid QVariant, for which isNull() is true.
QVariant SourceRow::value(const QString &field) const
{
    const auto it = m_names->constFind(field.toLower());
    if (it == m_names->constEnd() || *it >= m_values.size())
        return {};
    return m_values.at(*it);
}

// Looks at the names alone: a field that is there but holds NULL counts as present, which value()
// cannot tell from a missing one.
bool SourceRow::has(const QString &field) const { return m_names->contains(field.toLower()); }

bool SourceDb::hasTable(const QString &name) const
{
    for (const QString &t : tables())
        if (t.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

FileKind fileKind(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return FileKind::Other;
    const QByteArray head = f.read(32);
    // The literal's size counts its written zero byte, so 16 bytes are compared: 15 characters and
    // the zero that ends the SQLite signature.
    if (head.startsWith(QByteArrayLiteral("SQLite format 3\0")))
        return FileKind::Sqlite;
    // The name follows four other bytes and is 15 characters long, so 4 + 15 = 19 bytes are the
    // least that can match. A shorter or empty file falls through to Other.
    if (head.size() >= 19 && (head.mid(4, 15) == QByteArrayLiteral("Standard Jet DB") || head.mid(4, 15) == QByteArrayLiteral("Standard ACE DB")))
        return FileKind::Access;
    return FileKind::Other;
}

bool accessNeedsCodePage(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(32);
    // The version byte at offset 0x14: 0 for Jet 3.
    return head.size() > 0x14 && head.mid(4, 15) == QByteArrayLiteral("Standard Jet DB") && head.at(0x14) == 0;
}

namespace {

// Makes one key text for values that are equal as numbers, whatever type they came in: 5, 5.0 and
// the text "5" all give "5", while 2.5 and "abc" keep their own text. NULL has a key of its own,
// apart from the empty text.
QString integralKey(const QVariant &v)
{
    if (v.isNull())
        return QStringLiteral("\x01null");
    bool ok = false;
    const double d = v.toDouble(&ok);
    // The bound of 9e18 stays below the largest qint64 (about 9.22e18), so the cast cannot
    // overflow; larger numbers keep their text form.
    if (ok && std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e18)
        return QString::number(qint64(d));
    return v.toString();
}

// ----- SQLite -----
class SqliteSource : public SourceDb {
public:
    explicit SqliteSource(const QString &path)
    {
        static QAtomicInt counter;
        // Qt keeps connections in a registry by name, and adding a second one under a used name
        // would replace the first. The counter lets several sources be open at once.
        m_name = QStringLiteral("import-source-%1").arg(counter.fetchAndAddRelaxed(1));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        m_path = path;
        const QFileInfo fi(path);
        // SQLite may need side files next to a database even for reading (one in WAL mode does),
        // so the plain read-only open is taken only when both the file and its folder are
        // writable.
        if (fi.isWritable() && QFileInfo(fi.absolutePath()).isWritable()) {
            db.setDatabaseName(path);
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=10000"));
        } else {
            setReadOnlyFile(db, path);
        }
        if (!db.open())
            throw SourceError(QStringLiteral("Не удалось открыть файл %1: %2").arg(path, db.lastError().text()));
        QSqlQuery q(db);
        // SQLite reads little or nothing of a file on opening, so a broken one often shows up
        // first at this query. Views are listed too and can be read like tables.
        if (!q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type IN ('table','view') AND name NOT LIKE 'sqlite_%'")))
            throw SourceError(QStringLiteral("Файл %1 не читается: %2").arg(path, q.lastError().text()));
        while (q.next())
            m_tables << q.value(0).toString();
    }
    ~SqliteSource() override
    {
        // The queries belong to the connection and must go before it is closed.
        m_queries.clear();
        {
            // The inner block ends the life of this handle before removeDatabase(), which expects
            // no handle to be in use. The false keeps Qt from opening a closed connection again.
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            if (db.isOpen())
                db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    Kind kind() const override { return Sqlite; }
    QStringList tables() const override { return m_tables; }
    // Runs from the general to the particular: integrity first, because the version and the
    // columns are read from the same file and mean little in a broken one.
    void check() override
    {
        const QSqlDatabase db = QSqlDatabase::database(m_name, false);
        const QString file = QDir::toNativeSeparators(m_path);
        const QStringList problems = integrityProblems(db);
        if (!problems.isEmpty())
            throw SourceError(QStringLiteral("Файл %1 поврежден; из него ничего не загружено\nПодробности: %2")
                                  .arg(file, problems.join(QStringLiteral("; "))));
        QSqlQuery v(db);
        // A version that cannot be read counts as 0 and passes, as do older and equal versions;
        // only a greater one is refused.
        const int version = v.exec(QStringLiteral("PRAGMA user_version")) && v.next() ? v.value(0).toInt() : 0;
        if (version > kSchemaVersion)
            throw SourceError(QStringLiteral("Файл %1 создан более новой версией программы (версия схемы %2, эта программа "
                                             "знает версии до %3); из него ничего не загружено")
                                  .arg(file).arg(version).arg(kSchemaVersion));
        // A table of the register's layout that lacks a column would give
        // its rows without that column's values.
        // (The columns that older layouts of the subjects and objects lack
        // are read as their layout has them.)
        static const QStringList layoutColumns = {
            QStringLiteral("столбец data_subject.soc"), QStringLiteral("столбец data_subject.category"),
            QStringLiteral("столбец data_subject.year"), QStringLiteral("столбец data_subject.R_class_806"),
            QStringLiteral("столбец data_object.soc")};
        QStringList missing;
        // Entries that do not start with the word for a column do not stop the import, nor do the
        // columns of the list above.
        for (const QString &m : missingSchema(db))
            if (m.startsWith(QStringLiteral("столбец ")) && !layoutColumns.contains(m))
                missing << m;
        // The message names at most the first 12 columns.
        if (!missing.isEmpty())
            throw SourceError(QStringLiteral("В файле %1 нет столбцов картотеки (%2); из него ничего не загружено")
                                  .arg(file, missing.mid(0, 12).join(QStringLiteral(", "))));
    }
    int fieldCount(const QString &table) override
    {
        const QString t = realName(table);
        if (t.isEmpty())
            return -1;
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        q.prepare(QStringLiteral("SELECT count(*) FROM pragma_table_info(?)"));
        q.addBindValue(t);
        return q.exec() && q.next() ? q.value(0).toInt() : -1;
    }
    // Keeps one prepared query for each SQL text, that is for each pair of table and key field.
    // Repeated lookups with other values only bind and run it again.
    std::vector<SourceRow> rows(const QString &table, const QString &key, const QVariant &value) override
    {
        const QString t = realName(table);
        if (t.isEmpty())
            throw SourceError(QStringLiteral("таблица %1 не найдена").arg(table));
        // The names come from the file's own catalogue and our fixed lists;
        // they are quoted as identifiers, values are bound.
        auto quote = [](QString n) { return u'"' + n.replace(u'"', QStringLiteral("\"\"")) + u'"'; };
        // A quote inside a name is doubled: a"b becomes "a""b".
        QString sql = QStringLiteral("select * From ") + quote(t);
        if (!key.isEmpty())
            sql += QStringLiteral(" where ") + quote(key) + QStringLiteral(" = ?");
        auto &qp = m_queries[sql];
        if (!qp) {
            qp = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_name, false));
            // Set before the query runs, this keeps Qt from storing the rows already passed; the
            // loop below reads them once, in order.
            qp->setForwardOnly(true);
            if (!qp->prepare(sql))
                throw SourceError(QStringLiteral("таблица %1 не найдена").arg(table));
        }
        QSqlQuery &q = *qp;
        if (!key.isEmpty())
            q.bindValue(0, value);
        if (!q.exec())
            throw damagedOr(q, table);
        // Keyed by the catalogue's spelling, so requests in different letter case share one map.
        // The rows hold it by shared pointer and may outlive this source.
        auto &names = m_names[t];
        std::vector<SourceRow> out;
        const int n = q.record().count();
        if (!names) {
            auto h = std::make_shared<QHash<QString, int>>();
            const QSqlRecord r = q.record();
            for (int i = 0; i < n; ++i)
                h->insert(r.fieldName(i).toLower(), i);
            names = h;
        }
        while (q.next()) {
            QVariantList values;
            values.reserve(n);
            for (int i = 0; i < n; ++i)
                values << q.value(i);
            out.emplace_back(names, std::move(values));
        }
        // next() returns false at the end of the rows and on an error alike. Without this test a
        // table that breaks halfway would look like a shorter one.
        if (q.lastError().isValid())
            throw damagedOr(q, table);
        // Resets the kept statement, so that it holds no read lock on the file until its next use.
        q.finish();
        return out;
    }

private:
    // A read that failed because the file broke (not because the table is
    // not there).
    SourceError damagedOr(const QSqlQuery &q, const QString &table) const
    {
        bool ok = false;
        // The low byte of an extended SQLite code is the primary one: a failed read, 266, gives
        // 266 & 0xff = 10, which is SQLITE_IOERR.
        const int code = q.lastError().nativeErrorCode().toInt(&ok) & 0xff;
        if (ok && (code == SQLITE_CORRUPT || code == SQLITE_IOERR || code == SQLITE_NOTADB || code == SQLITE_FULL
                   || code == SQLITE_CANTOPEN))
            return SourceDamaged(QStringLiteral("Файл %1 не читается (таблица %2): %3; из него ничего не загружено")
                                     .arg(QDir::toNativeSeparators(m_path), table, q.lastError().text()));
        return SourceError(QStringLiteral("таблица %1 не найдена").arg(table));
    }
    // Gives the name as the file spells it, or an empty string when the table is not there;
    // callers test for that.
    QString realName(const QString &table) const
    {
        for (const QString &t : m_tables)
            if (t.compare(table, Qt::CaseInsensitive) == 0)
                return t;
        return {};
    }
    QString m_name, m_path;
    QStringList m_tables;
    std::map<QString, std::unique_ptr<QSqlQuery>> m_queries;
    QHash<QString, std::shared_ptr<const QHash<QString, int>>> m_names;
};

// ----- Access through mdbtools -----
class AccessSource : public SourceDb {
public:
    AccessSource(const QString &path, const QString &codePage)
    {
        const QByteArray file = QFile::encodeName(path);
        m_mdb = mdb_open(file.constData(), MDB_NOFLAGS);
        if (!m_mdb)
            throw SourceError(QStringLiteral("Не удалось открыть файл Access %1").arg(path));
        if (m_mdb->f->jet_version == MDB_VER_JET3) {
            // Old files keep their texts in a code page; the conversion is
            // set up again for the one asked for.
            const QByteArray cp = (codePage.isEmpty() ? QStringLiteral("CP1251") : codePage).toLatin1();
            // The library reads the variable when it sets up the conversion, so the order is
            // close, set, init. The variable belongs to the whole process and stays set; each Jet
            // 3 file opened here sets it anew.
            mdb_iconv_close(m_mdb);
            qputenv("MDB_JET3_CHARSET", cp);
            mdb_iconv_init(m_mdb);
        }
        mdb_set_date_fmt(m_mdb, "%Y-%m-%d %H:%M:%S");
        mdb_set_shortdate_fmt(m_mdb, "%Y-%m-%d");
        // Yes/no fields then arrive as the digits 1 and 0, which convert() compares with.
        mdb_set_boolean_fmt_numbers(m_mdb);
        mdb_set_bind_size(m_mdb, 1 << 20);  // memo texts are read whole
        if (!mdb_read_catalog(m_mdb, MDB_TABLE)) {
            // The destructor does not run for an object whose constructor throws, so the handle is
            // closed by hand.
            mdb_close(m_mdb);
            m_mdb = nullptr;
            throw SourceError(QStringLiteral("Файл Access %1 не читается").arg(path));
        }
        for (unsigned i = 0; i < m_mdb->num_catalog; ++i) {
            auto *entry = static_cast<MdbCatalogEntry *>(g_ptr_array_index(m_mdb->catalog, i));
            if (entry->object_type == MDB_TABLE && mdb_is_user_table(entry))
                m_tables << QString::fromUtf8(entry->object_name);
        }
    }
    ~AccessSource() override
    {
        if (m_mdb)
            mdb_close(m_mdb);
    }
    Kind kind() const override { return Access; }
    QStringList tables() const override { return m_tables; }
    int fieldCount(const QString &table) override
    {
        Table *t = load(table, false);
        return t ? t->fields : -1;
    }
    // Finds rows through an index built at the first request for a field, so many lookups by key
    // do not scan the table each time. A field the table lacks puts all its rows under the NULL
    // key, and a value other than NULL then finds nothing.
    std::vector<SourceRow> rows(const QString &table, const QString &key, const QVariant &value) override
    {
        Table *t = load(table, true);
        if (!t)
            throw SourceError(QStringLiteral("таблица %1 не найдена").arg(table));
        if (key.isEmpty())
            return t->rows;
        auto &index = t->index[key.toLower()];
        if (index.empty()) {
            for (std::size_t i = 0; i < t->rows.size(); ++i)
                index[integralKey(t->rows[i].value(key))].push_back(int(i));
            // An empty index means "not built yet". For a table without rows this placeholder
            // marks it as built.
            if (index.empty())
                index[QStringLiteral("\x02none")];
        }
        std::vector<SourceRow> out;
        // The value passes through the same function as the stored fields, so the number 12 finds
        // a text field "12". Positions were added in ascending order, so the rows keep the file's
        // order.
        const auto it = index.find(integralKey(value));
        if (it != index.end())
            for (int i : it->second)
                out.push_back(t->rows[std::size_t(i)]);
        return out;
    }

private:
    // What is known of one table: fields is above 0 once its definition was read, and read is true
    // once its rows are in memory.
    struct Table {
        int fields = 0;
        bool read = false;
        std::vector<SourceRow> rows;
        // Lower-case field name, then integralKey() of the value, then positions in rows. The
        // positions stay right because rows does not change after loading.
        QHash<QString, std::map<QString, std::vector<int>>> index;
    };

    QString realName(const QString &table) const
    {
        for (const QString &t : m_tables)
            if (t.compare(table, Qt::CaseInsensitive) == 0)
                return t;
        return {};
    }

    // Returns a pointer into m_cache, or null when the table is unknown or cannot be opened. Use
    // it before the next load(): a new entry may move the others.
    Table *load(const QString &table, bool withRows)
    {
        const QString name = realName(table);
        if (name.isEmpty())
            return nullptr;
        Table &t = m_cache[name.toLower()];
        // A known field count is enough when no rows are wanted. A table known only by its count
        // is opened again when its rows are asked for.
        if (t.read || (!withRows && t.fields > 0))
            return &t;
        QByteArray n = name.toUtf8();
        MdbTableDef *def = mdb_read_table_by_name(m_mdb, n.data(), MDB_TABLE);
        if (!def)
            return nullptr;
        mdb_read_columns(def);
        t.fields = int(def->num_cols);
        if (withRows) {
            mdb_rewind_table(def);
            const int cols = int(def->num_cols);
            // The library keeps pointers into these buffers and lengths and fills them at each
            // fetch, so both vectors get their full size before the first binding.
            std::vector<QByteArray> bufs(static_cast<std::size_t>(cols));
            std::vector<int> lens(static_cast<std::size_t>(cols));
            auto names = std::make_shared<QHash<QString, int>>();
            std::vector<int> types(static_cast<std::size_t>(cols));
            for (int c = 0; c < cols; ++c) {
                auto *col = static_cast<MdbColumn *>(g_ptr_array_index(def->columns, c));
                names->insert(QString::fromUtf8(col->name).toLower(), c);
                types[std::size_t(c)] = col->col_type;
                // One buffer takes 1 MiB and a byte, so a table of 50 columns needs about 50 MiB
                // while it loads.
                bufs[std::size_t(c)] = QByteArray(int(m_mdb->bind_size) + 1, '\0');
                // The library counts columns from 1.
                mdb_bind_column(def, c + 1, bufs[std::size_t(c)].data(), &lens[std::size_t(c)]);
            }
            while (mdb_fetch_row(def)) {
                QVariantList values;
                values.reserve(cols);
                for (int c = 0; c < cols; ++c) {
                    const int len = lens[std::size_t(c)];
                    const int type = types[std::size_t(c)];
                    if (type == MDB_DATETIME) {
                        // The stored day number itself: the text form of
                        // the library loses days outside 1900-9999.
                        auto *col = static_cast<MdbColumn *>(g_ptr_array_index(def->columns, c));
                        // A stored date is a double of 8 bytes; a field of another length, such as
                        // an empty one, gives a NULL text.
                        values << (col->cur_value_len == 8 ? dateOf(mdb_get_double(m_mdb->pg_buf, col->cur_value_start))
                                                           : QVariant(QMetaType(QMetaType::QString)));
                        continue;
                    }
                    // Copies the bytes, since the next fetch overwrites the buffer.
                    const QByteArray raw(bufs[std::size_t(c)].constData(), len);
                    values << convert(type, raw, len);
                }
                t.rows.emplace_back(names, std::move(values));
            }
            t.read = true;
        }
        mdb_free_tabledef(def);
        return &t;
    }

    // A date/time value of Access: days since 30 December 1899, the time of
    // day as the fraction (of the distance from that day, also before it).
    static QVariant dateOf(double v)
    {
        // Truncation goes towards zero, which suits dates before the base day: 2.25 gives
        // 1900-01-01 06:00:00, and -1.25 gives day -1, so 1899-12-29 06:00:00.
        const double day = std::trunc(v);
        const QDate d = QDate(1899, 12, 30).addDays(qint64(day));
        const qint64 seconds = qint64(std::llround(std::fabs(v - day) * 86400.0));
        // A fraction just below one can round up to a whole day: 0.999999 gives 86399.9, so 86400
        // seconds, which addSecs() would wrap to midnight. Such a value gives the date alone.
        if (seconds == 0 || seconds >= 86400)
            return d.toString(Qt::ISODate);
        return d.toString(Qt::ISODate) + u' ' + QTime(0, 0).addSecs(int(seconds)).toString(QStringLiteral("HH:mm:ss"));
    }

    // Turns the library's text form into a typed value. Outside yes/no fields a length of 0 means
    // NULL, and numeric and text fields keep their type in that NULL.
    static QVariant convert(int type, const QByteArray &raw, int len)
    {
        switch (type) {
        case MDB_BOOL:
            return raw == "1" ? 1 : 0;
        case MDB_BYTE: case MDB_INT: case MDB_LONGINT:
            if (len == 0)
                return QVariant(QMetaType(QMetaType::LongLong));
            return raw.toLongLong();
        case MDB_MONEY: case MDB_FLOAT: case MDB_DOUBLE: case MDB_NUMERIC:
            if (len == 0)
                return QVariant(QMetaType(QMetaType::Double));
            return raw.toDouble();
        case MDB_DATETIME:
            if (len == 0)
                return QVariant(QMetaType(QMetaType::QString));
            // ISO text; a date without a time of day as the date alone.
            if (raw.endsWith(" 00:00:00"))
                return QString::fromLatin1(raw.left(10));
            return QString::fromLatin1(raw);
        case MDB_TEXT: case MDB_MEMO:
            if (len == 0)
                return QVariant(QMetaType(QMetaType::QString));
            return QString::fromUtf8(raw);
        default:
            if (len == 0)
                return {};
            return QString::fromUtf8(raw);
        }
    }

    MdbHandle *m_mdb = nullptr;
    QStringList m_tables;
    QHash<QString, Table> m_cache;
};

} // namespace

std::unique_ptr<SourceDb> openSource(const QString &path, const QString &codePage)
{
    const QFileInfo fi(path);
    // These tests come first because fileKind() answers Other for a file it cannot open, which
    // would give the message about a wrong kind of file.
    if (!fi.exists() || !fi.isFile())
        throw SourceError(QStringLiteral("Не найден файл %1").arg(path));
    if (!fi.isReadable())
        throw SourceError(QStringLiteral("Файл %1 недоступен для чтения").arg(path));
    switch (fileKind(path)) {
    case FileKind::Sqlite:
        return std::make_unique<SqliteSource>(fi.absoluteFilePath());
    case FileKind::Access:
        return std::make_unique<AccessSource>(fi.absoluteFilePath(), codePage);
    case FileKind::Other:
        break;
    }
    throw SourceError(QStringLiteral("Файл %1 не является файлом базы данных (картотеки SQLite или Access)").arg(path));
}

} // namespace kt::imp
