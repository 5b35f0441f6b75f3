/*
 * Fills one register from another, table by table, inside a single transaction on the target,
 * while the source is read through one snapshot. The refusals for schema version, table names and
 * a target already in use come before the first delete. In the table loop each value passes
 * through convert() and then takes one of two ways: a COPY stream for a server target, or many-row
 * INSERT statements for a file. The history entry is written before the commit and the statistics
 * are gathered after it, so a failure there no longer touches the copied rows.
 */
#include "data/CopyRegister.h"

#include "data/Backend.h"
#include "data/Db.h"
#include "data/History.h"
#include "data/Register.h"

#include <QSet>
#include <QSqlDriver>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

#include <libpq-fe.h>

#include <algorithm>
#include <optional>

namespace kt {

namespace {


// Ends the source's read snapshot whatever happens.
class ReadSnapshot {
public:
    explicit ReadSnapshot(const QSqlDatabase &db) : m_db(db)
    {
        // On a server the default isolation gives each statement its own view of the data;
        // REPEATABLE READ holds one view for all the tables, so rows that refer to each other
        // still match. In SQLite a plain BEGIN does the same from the first read on.
        const QString begin = isPostgres(db) ? QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")
                                             : QStringLiteral("BEGIN");
        exec(m_db, begin);
    }
    ~ReadSnapshot()
    {
        // The result is not looked at: the snapshot only read, so there is nothing to lose, and a
        // destructor must not throw.
        QSqlQuery q(m_db);
        q.exec(QStringLiteral("ROLLBACK"));
    }

private:
    // A copy of the handle, not a new connection: the ROLLBACK reaches the same session that ran
    // the BEGIN.
    QSqlDatabase m_db;
};

struct Column {
    QString name;       // as the target keeps it
    int targetType;     // QMetaType id of the target column
};

// A source value in the target's type.
QVariant convert(const QVariant &v, const Column &c, bool toServer, const QString &table, qint64 row)
{
    // Nulls leave before any conversion, so a missing Yes/No does not become "no" and a missing
    // date is not refused as a bad one.
    if (v.isNull())
        return QVariant(QMetaType(c.targetType == QMetaType::UnknownType ? QMetaType::QString : c.targetType));
    if (toServer) {
        switch (c.targetType) {
        case QMetaType::Bool:
            if (v.typeId() == QMetaType::Bool)
                return v;
            // A file's number becomes a Boolean: 0 is false, any other number, 1 or -1 alike, is
            // true.
            return QVariant(v.toLongLong() != 0);
        case QMetaType::QDate: {
            if (v.typeId() == QMetaType::QDate)
                return v;
            const QDate d = QDate::fromString(v.toString(), Qt::ISODate);
            // The date is written back and compared because parsing alone can accept text with
            // more behind the date: "2024-05-01 10:00" would give 2024-05-01 and lose the time
            // silently. Here the two texts differ and the copy stops, naming the row and column.
            if (!d.isValid() || d.toString(Qt::ISODate) != v.toString())
                throw DbError(QStringLiteral("Таблица %1, строка %2: «%3» в столбце %4 не является датой")
                                  .arg(table).arg(row).arg(v.toString(), c.name));
            return QVariant(d);
        }
        default:
            // Other types go on as they were read; a value the server column cannot take makes the
            // COPY fail.
            return v;
        }
    }
    // Into a file: Yes/No as 0/1, dates as ISO text.
    if (v.typeId() == QMetaType::Bool)
        return QVariant(v.toBool() ? 1 : 0);
    if (v.typeId() == QMetaType::QDate)
        return QVariant(v.toDate().toString(Qt::ISODate));
    // Only the date is kept; a time of day is dropped.
    if (v.typeId() == QMetaType::QDateTime)
        return QVariant(v.toDateTime().date().toString(Qt::ISODate));
    return v;
}

// Rows into a server table through COPY ... FROM STDIN (text format): one
// stream instead of a statement per batch of rows.
class ServerCopy {
public:
    // Works on the libpq connection beneath Qt's driver, so the COPY belongs to the transaction
    // already open on `db`. From here until finish() that connection can run no other statement.
    // `columns` must come already quoted; `table` is quoted here.
    ServerCopy(const QSqlDatabase &db, const QString &table, const QStringList &columns) : m_table(table)
    {
        const QVariant h = db.driver()->handle();
        // The driver's handle holds a pointer whose type name can be spelled either way. With
        // another driver neither name matches, m_conn stays null and the next check refuses.
        if (h.isValid() && (qstrcmp(h.typeName(), "PGconn*") == 0 || qstrcmp(h.typeName(), "pg_conn*") == 0))
            m_conn = *static_cast<PGconn *const *>(h.constData());
        if (!m_conn)
            throw DbError(QStringLiteral("Таблица %1: нет соединения с сервером").arg(table));
        const QByteArray sql = QStringLiteral("COPY %1 (%2) FROM STDIN").arg(sqlName(db, table), columns.join(u',')).toUtf8();
        PGresult *res = PQexec(m_conn, sql.constData());
        const bool ok = PQresultStatus(res) == PGRES_COPY_IN;
        // The message belongs to the result, so it is copied out before PQclear frees it.
        const QString error = QString::fromUtf8(PQresultErrorMessage(res));
        PQclear(res);
        if (!ok)
            throw DbError(QStringLiteral("Таблица %1: %2").arg(table, error.trimmed()));
        m_open = true;
    }
    ~ServerCopy()
    {
        // Still open means that an exception came before finish() was through. The COPY is ended
        // with an error text, so the server discards its rows, and the results are read off;
        // otherwise the connection would stay in copy mode and could not take the rollback.
        if (m_open) {
            PQputCopyEnd(m_conn, "copy abandoned");
            drain();
        }
    }

    // Appends one line of COPY text; the values must stand in the order of the constructor's
    // columns. The row 7, null, "x" becomes 7, tab, \N, tab, x, newline.
    void add(const QVariantList &row)
    {
        for (int i = 0; i < row.size(); ++i) {
            if (i)
                m_buffer += '\t';
            const QVariant &v = row.at(i);
            if (v.isNull()) {
                // A text that happens to be \N cannot be mistaken for this mark, since its
                // backslash is doubled below.
                m_buffer += "\\N";
                continue;
            }
            switch (v.typeId()) {
            case QMetaType::Bool:
                m_buffer += v.toBool() ? 't' : 'f';
                break;
            case QMetaType::QDate:
                m_buffer += v.toDate().toString(Qt::ISODate).toLatin1();
                break;
            case QMetaType::Double:
                // The shortest digits that read back as the same double: 0.1 goes out as 0.1, and
                // no precision is lost.
                m_buffer += QByteArray::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
                break;
            case QMetaType::Int:
            case QMetaType::LongLong:
            case QMetaType::UInt:
            case QMetaType::ULongLong:
                m_buffer += QByteArray::number(v.toLongLong());
                break;
            default:
                // Escaping byte by byte is sound in UTF-8: these four characters are ASCII and do
                // not occur inside a multi-byte character. An unescaped tab or newline would split
                // the field or the row.
                for (const char c : v.toString().toUtf8()) {
                    switch (c) {
                    case '\\': m_buffer += "\\\\"; break;
                    case '\t': m_buffer += "\\t"; break;
                    case '\n': m_buffer += "\\n"; break;
                    case '\r': m_buffer += "\\r"; break;
                    default: m_buffer += c;
                    }
                }
            }
        }
        m_buffer += '\n';
        // Sent in pieces of about 1 MiB, so memory does not grow with the table.
        if (m_buffer.size() >= 1 << 20)
            send();
    }

    void finish()
    {
        send();
        // Cleared after send() but before the end is told: if send() throws, the destructor still
        // has to end the COPY; from here on it must not end it a second time.
        m_open = false;
        if (PQputCopyEnd(m_conn, nullptr) != 1)
            throw DbError(QStringLiteral("Таблица %1: %2").arg(m_table, QString::fromUtf8(PQerrorMessage(m_conn)).trimmed()));
        // The server's verdict on the rows arrives here, so a bad value may be reported long after
        // its add(). One bad row fails the whole COPY.
        const QString error = drain();
        if (!error.isEmpty())
            throw DbError(QStringLiteral("Таблица %1: %2").arg(m_table, error));
    }

private:
    void send()
    {
        if (m_buffer.isEmpty())
            return;
        if (PQputCopyData(m_conn, m_buffer.constData(), int(m_buffer.size())) != 1)
            throw DbError(QStringLiteral("Таблица %1: %2").arg(m_table, QString::fromUtf8(PQerrorMessage(m_conn)).trimmed()));
        m_buffer.clear();
    }
    // The results of the COPY: the first error's text, or empty.
    QString drain()
    {
        QString error;
        // libpq accepts the next command only after PQgetResult has returned null, so the loop
        // runs on after an error and keeps the first text.
        while (PGresult *res = PQgetResult(m_conn)) {
            if (PQresultStatus(res) != PGRES_COMMAND_OK && error.isEmpty())
                error = QString::fromUtf8(PQresultErrorMessage(res)).trimmed();
            PQclear(res);
        }
        return error;
    }

    // Owned by Qt's driver; not closed here.
    PGconn *m_conn = nullptr;
    QString m_table;
    QByteArray m_buffer;
    bool m_open = false;
};

} // namespace

// `from` gets a BEGIN of its own and `to` holds the write transaction, so the two must be
// different connections.
CopyStats copyRegister(const QSqlDatabase &from, const QSqlDatabase &to, const CopyProgress &progress)
{
    const QString fromName = registerDisplayName(from), toName = registerDisplayName(to);
    if (recordedSchemaVersion(from) != recordedSchemaVersion(to))
        throw DbError(QStringLiteral("Картотеки %1 и %2 разных версий схемы (%3 и %4)")
                          .arg(fromName, toName).arg(recordedSchemaVersion(from)).arg(recordedSchemaVersion(to)));
    const QStringList tables = registerTables(from);
    {
        QStringList a, b;
        for (const QString &t : tables)
            a << asciiFolded(t);
        for (const QString &t : registerTables(to))
            b << asciiFolded(t);
        // Names are compared folded, so letter case does not matter, but by position, so the order
        // does.
        if (a != b)
            throw DbError(QStringLiteral("Таблицы картотек %1 и %2 различаются; копирование не выполнено").arg(fromName, toName));
    }
    QSet<QString> reference;
    for (const QString &t : referenceTables())
        reference.insert(asciiFolded(t));

    const bool toServer = isPostgres(to);
    CopyStats stats;
    // Declared before the stream, and so destroyed after it: on an exception the COPY is ended
    // first, and only then is the transaction left.
    RunTransaction tx(to);
    tx.begin();
    // The rows come with the source's history (copied as a table); the copy
    // adds one entry of its own.
    history::Pause quiet(to);
    if (toServer) {
        // No other program writes into the target until the copy is done.
        QStringList names;
        for (const QString &t : tables)
            names << sqlName(to, t);
        // EXCLUSIVE lets others read but not write; NOWAIT fails at once if another session is in
        // the way. The lock comes before the check for rows, so none can slip in between.
        exec(to, QStringLiteral("LOCK TABLE %1 IN EXCLUSIVE MODE NOWAIT").arg(names.join(QStringLiteral(", "))));
    }
    // The target holds no register rows: a new register (init-db).
    for (const QString &t : tables) {
        if (reference.contains(asciiFolded(t)))
            continue;
        if (!scalar(to, QStringLiteral("SELECT 1 FROM %1 LIMIT 1").arg(sqlName(to, t))).isNull())
            throw DbError(QStringLiteral("Картотека %1 не пуста (в таблице %2 есть строки); копировать можно только в новую "
                                         "картотеку (kartoteka-cli init-db); картотека оставлена как есть")
                              .arg(toName, t));
    }

    ReadSnapshot snapshot(from);
    for (const QString &t : tables) {
        const QSqlRecord src = from.record(isPostgres(from) ? asciiFolded(t) : t);
        const QSqlRecord dst = to.record(toServer ? asciiFolded(t) : t);
        // A table that is not found gives an empty record and is refused too; this also keeps the
        // division by the number of columns below from being one by zero.
        if (src.count() != dst.count() || src.isEmpty())
            throw DbError(QStringLiteral("Таблица %1 картотек %2 и %3 различается по столбцам").arg(t, fromName, toName));
        QList<Column> cols;
        QStringList srcNames, dstNames;
        for (int i = 0; i < src.count(); ++i) {
            // Columns pair by position and must agree in name as well, as value i of the SELECT is
            // written to column i.
            if (asciiFolded(src.fieldName(i)) != asciiFolded(dst.fieldName(i)))
                throw DbError(QStringLiteral("Таблица %1 картотек %2 и %3 различается по столбцам (%4 и %5)")
                                  .arg(t, fromName, toName, src.fieldName(i), dst.fieldName(i)));
            cols.append({dst.fieldName(i), dst.field(i).metaType().id()});
            srcNames << sqlName(from, src.fieldName(i));
            dstNames << sqlName(to, dst.fieldName(i));
        }
        // Matters for the reference tables, whose initial rows would otherwise collide with or add
        // to the source's; the others were found empty above.
        exec(to, QStringLiteral("DELETE FROM %1").arg(sqlName(to, t)));
        const qint64 total = scalar(from, QStringLiteral("SELECT count(*) FROM %1").arg(sqlName(from, t))).toLongLong();
        // In the order the rows were written (a file's rowid; a server's
        // numbered tables by their key).
        QString order;
        if (!isPostgres(from))
            order = QStringLiteral(" ORDER BY rowid");
        else if (src.indexOf(QStringLiteral("id")) == 0)
            order = QStringLiteral(" ORDER BY id");
        QSqlQuery read(from);
        // Rows are not cached as they are read, so a large table does not fill memory.
        read.setForwardOnly(true);
        if (!read.exec(QStringLiteral("SELECT %1 FROM %2%3").arg(srcNames.join(u','), sqlName(from, t), order)))
            throw DbError(statementFailure(from, read.lastError(), read.lastQuery()));

        // Rows written many to a statement (a round trip each on a server).
        const int perStatement = std::max(1, 2000 / int(cols.size()));
        const QString rowMarks = u'(' + QStringList(cols.size(), QStringLiteral("?")).join(u',') + u')';
        const QString insert = QStringLiteral("INSERT INTO %1 (%2) VALUES ").arg(sqlName(to, t), dstNames.join(u','));
        QSqlQuery full(to);
        bool fullPrepared = false;
        QVariantList values;
        int pending = 0;
        qint64 done = 0;
        // Writes the rows collected so far. `full` is prepared once and run again for each whole
        // batch; a shorter remainder gets a statement of its own. With 166 rows per statement, 400
        // rows take two runs of `full` and one of 68 rows.
        auto flush = [&](bool last) {
            if (pending == 0)
                return;
            QSqlQuery partial(to);
            QSqlQuery &q = pending == perStatement ? full : partial;
            if (pending != perStatement || !fullPrepared) {
                const QString sql = insert + QStringList(pending, rowMarks).join(u',');
                if (!q.prepare(sql))
                    throw DbError(QStringLiteral("Таблица %1: %2").arg(t, statementFailure(to, q.lastError(), insert)));
                if (pending == perStatement)
                    fullPrepared = true;
            }
            // The values lie row after row, in the order of the question marks.
            for (int i = 0; i < values.size(); ++i)
                q.bindValue(i, values.at(i));
            if (!q.exec())
                throw DbError(QStringLiteral("Таблица %1, строки %2-%3: %4")
                                  .arg(t).arg(done - pending + 1).arg(done)
                                  .arg(statementFailure(to, q.lastError(), insert).section(u'\n', 0, 1)));
            values.clear();
            pending = 0;
            // The end of a table is told by progress.table.
            if (progress.rows && !last && done < total)
                progress.rows(t, done, total);
        };
        // A server takes the rows as one COPY stream.
        std::optional<ServerCopy> stream;
        // Starts the COPY, so until finish() nothing else, a progress callback included, may use
        // `to`.
        if (toServer)
            stream.emplace(to, t, dstNames);
        QVariantList row;
        while (read.next()) {
            // Counted before the conversion, so that an error names the row counting from 1.
            ++done;
            if (stream) {
                row.clear();
                for (int i = 0; i < cols.size(); ++i)
                    row << convert(read.value(i), cols[i], toServer, t, done);
                stream->add(row);
                // A table of 45000 rows reports at 20000 and 40000; one of exactly 40000 only at
                // 20000, its end being told by progress.table.
                if (progress.rows && done % 20000 == 0 && done < total)
                    progress.rows(t, done, total);
                continue;
            }
            for (int i = 0; i < cols.size(); ++i)
                values << convert(read.value(i), cols[i], toServer, t, done);
            if (++pending == perStatement)
                flush(false);
        }
        // next() returns false at the end and on a failure alike; without this check a table cut
        // short would be committed as complete.
        if (read.lastError().isValid())
            throw DbError(statementFailure(from, read.lastError(), read.lastQuery()));
        if (stream) {
            // Must come before the numbering queries below, which need the connection out of copy
            // mode.
            stream->finish();
            stream.reset();
        } else {
            flush(true);
        }
        if (toServer && dst.indexOf(QStringLiteral("id")) >= 0) {
            // The server's numbering goes on after the copied identifiers.
            const QVariant sequence = scalar(to, QStringLiteral("SELECT pg_get_serial_sequence(?, 'id')"), {asciiFolded(t)});
            // Null means that no sequence belongs to the column, and there is nothing to set. With
            // false as the last argument the next number is the given one itself: after a highest
            // id of 57 it is 58, in an empty table 1.
            if (!sequence.isNull())
                exec(to, QStringLiteral("SELECT setval(?::regclass, coalesce((SELECT max(id) FROM %1), 0) + 1, false)").arg(sqlName(to, t)),
                     {sequence});
        }
        ++stats.tables;
        stats.rows += done;
        if (progress.table)
            progress.table(t, done);
    }
    // Written inside the transaction, so the entry and the copied rows stand or fall together. The
    // row count covers all tables, the copied history among them.
    if (tables.contains(QStringLiteral("register_history"), Qt::CaseInsensitive)) {
        history::Action action(to, QStringLiteral("Копирование картотеки из %1").arg(fromName));
        history::write(to, {{QStringLiteral("copy"), QString(), QString(), QVariant(), QVariant(),
                             QStringLiteral("{\"rows\":[null,%1]}").arg(stats.rows)}});
    }
    tx.commit();
    if (toServer) {
        // The planner's statistics of the copied tables (a server gathers
        // them only later by itself; the lists' plans depend on them).
        QStringList names;
        for (const QString &t : tables)
            names << sqlName(to, t);
        try {
            exec(to, QStringLiteral("ANALYZE %1").arg(names.join(QStringLiteral(", "))));
        } catch (const DbError &e) {
            // The caller gets this error instead of the counts, although the rows are committed;
            // repeating the copy would then meet a target that is no longer empty.
            throw DbError(QStringLiteral("Картотека скопирована в %1, но статистика ее таблиц не собрана (ANALYZE): %2")
                              .arg(toName, e.message()));
        }
    }
    return stats;
}

} // namespace kt
