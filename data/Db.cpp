/*
 * Runs SQL on an SQLite or PostgreSQL connection and turns a failed statement into a DbError whose
 * text a user can act on. Statements go through exec(), which throws on failure, and
 * statementFailure() picks the wording: trouble with the file itself first, then a refused
 * privilege, then the driver's own text. The two guards tie a transaction to a C++ scope, so an
 * exception on the way out undoes the work unless commit() was reached. Both guards first ask
 * whether the connection is already inside a transaction and choose between a real one and a
 * savepoint. Their savepoint names come from separate counters with different prefixes, so nested
 * guards do not collide.
 */
#include "data/Db.h"

#include "data/Backend.h"
#include "data/RegisterRights.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QSqlDriver>
#include <QSqlError>

#include <sqlite3.h>

namespace kt {

// The text is held twice: as UTF-8 for what(), and as a QString so that message() needs no
// conversion back.
DbError::DbError(const QString &message)
    : std::runtime_error(message.toStdString()), m_message(message) {}

QString fileFailure(const QString &file, int code, const QString &detail)
{
    const QString name = QDir::toNativeSeparators(file);
    QString text;
    // The low byte of an extended SQLite code is its primary code, so one case covers the whole
    // family: 517 (SQLITE_BUSY_SNAPSHOT) & 0xff is 5, SQLITE_BUSY.
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        text = QStringLiteral("Файл картотеки %1 занят другой программой").arg(name);
        break;
    case SQLITE_READONLY:
        text = QStringLiteral("Файл картотеки %1 доступен только для чтения (файл или его папка закрыты для записи)").arg(name);
        break;
    case SQLITE_CORRUPT:
        text = QStringLiteral("Файл картотеки %1 поврежден").arg(name);
        break;
    case SQLITE_NOTADB:
        text = QStringLiteral("Файл %1 не является файлом картотеки").arg(name);
        break;
    case SQLITE_FULL:
        text = QStringLiteral("Нет места на диске для файла картотеки %1").arg(name);
        break;
    case SQLITE_IOERR: {
        // A write that found the disk full often comes back as an I/O error
        // (of the shared-memory index or the log): it is named for what it is.
        const QStorageInfo disk(QFileInfo(file).absolutePath());
        // Less than 1 MiB (1 << 20 bytes) left on the volume of the file's folder counts as a full
        // disk. An invalid QStorageInfo proves nothing, so the general read or write text is used
        // then.
        text = disk.isValid() && disk.bytesAvailable() < (1 << 20)
                   ? QStringLiteral("Нет места на диске для файла картотеки %1").arg(name)
                   : QStringLiteral("Ошибка чтения или записи файла картотеки %1").arg(name);
        break;
    }
    case SQLITE_CANTOPEN:
        text = QStringLiteral("Не удалось открыть файл картотеки %1 или его служебные файлы (-wal, -shm) в его папке").arg(name);
        break;
    default:
        // The empty result is a signal: statementFailure() reads it as "not the file's fault" and
        // goes on to its other explanations.
        return {};
    }
    return detail.isEmpty() ? text : text + QStringLiteral("\nПодробности: ") + detail;
}

QString statementFailure(const QSqlDatabase &db, const QSqlError &error, const QString &sql)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    if (ok && db.driverName() == QLatin1String("QSQLITE")) {
        // Result codes have this meaning for SQLite alone, hence the check of the driver's name; a
        // native code that is not a whole number also skips this step.
        const QString text = fileFailure(sqliteFile(db), code, error.text() + QStringLiteral("\n") + sql.trimmed());
        if (!text.isEmpty())
            return text;
    }
    if (const QString refused = privilegeRefusal(db, error, sql); !refused.isEmpty())
        return refused;
    return error.text() + QStringLiteral("\n") + sql.trimmed();
}

QSqlQuery exec(const QSqlDatabase &db, const QString &sql, const QVariantList &values)
{
    QSqlQuery q(db);
    // Has to be set before the statement runs. The result can then be read just once, with next(),
    // and the driver need not cache rows for stepping back.
    q.setForwardOnly(true);
    // A server prepares only queries and row changes (no DDL, SET, ...):
    // a statement without values goes to it as it is.
    if (values.isEmpty() && isPostgres(db)) {
        if (!q.exec(sql))
            throw DbError(statementFailure(db, q.lastError(), sql));
        return q;
    }
    if (!q.prepare(sql))
        throw DbError(statementFailure(db, q.lastError(), sql));
    // Values are matched to the placeholders by position, counted from 0, so their order in the
    // list must be the order in the SQL text.
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    if (!q.exec())
        throw DbError(statementFailure(db, q.lastError(), sql));
    return q;
}

QVariant scalar(const QSqlDatabase &db, const QString &sql, const QVariantList &values)
{
    QSqlQuery q = exec(db, sql, values);
    if (q.next())
        return q.value(0);
    // A query without rows and a NULL in the first column both give a null QVariant; a caller that
    // must tell them apart needs exec().
    return {};
}

QVariant toDbDate(const QDate &date)
{
    // A null variant that still has the string type, so that the bound parameter becomes NULL and
    // not an empty text.
    if (!date.isValid())
        return QVariant(QMetaType(QMetaType::QString));
    return date.toString(Qt::ISODate);
}

QDate fromDbDate(const QVariant &value)
{
    if (value.isNull())
        return {};
    if (value.typeId() == QMetaType::QDate)
        return value.toDate();
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime().date();
    // Ten characters are the date part of an ISO text: "2024-03-05T10:20:00" is read as
    // 2024-03-05. Text in another form gives an invalid QDate.
    return QDate::fromString(value.toString().left(10), Qt::ISODate);
}

// Savepoints nest, so a guarded step may run inside a caller's transaction.
Transaction::Transaction(QSqlDatabase db) : m_db(std::move(db))
{
    static QAtomicInt counter;
    // The number is unique within the process, so a nested guard never reuses the name of an outer
    // one, and ROLLBACK TO and RELEASE hit their own savepoint.
    m_name = QStringLiteral("kt_%1").arg(counter.fetchAndAddRelaxed(1));
    QSqlQuery q(m_db);
    // A server starts a savepoint only inside a transaction block.
    m_top = isPostgres(m_db) && !inTransaction(m_db);
    // When this throws, the constructor has not finished and the destructor does not run, so
    // nothing that was never started gets rolled back.
    if (!q.exec(m_top ? QStringLiteral("BEGIN") : QStringLiteral("SAVEPOINT ") + m_name))
        throw DbError(QStringLiteral("Не удалось начать транзакцию: ") + q.lastError().text());
}

Transaction::~Transaction()
{
    // Results are ignored here, because a destructor may run while another exception is unwinding
    // and must not throw itself.
    if (!m_done) {
        QSqlQuery q(m_db);
        if (m_top) {
            q.exec(QStringLiteral("ROLLBACK"));
            return;
        }
        // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE then removes it,
        // so the caller's transaction goes on as if the guard had not been there.
        q.exec(QStringLiteral("ROLLBACK TO ") + m_name);
        q.exec(QStringLiteral("RELEASE ") + m_name);
    }
}

void Transaction::commit()
{
    QSqlQuery q(m_db);
    // PostgreSQL answers COMMIT of a failed block with a silent rollback and reports no error.
    // Without this question the caller would take lost work for saved work.
    if (m_top && transactionFailed(m_db)) {
        q.exec(QStringLiteral("ROLLBACK"));
        m_done = true;
        throw DbError(QStringLiteral("Не удалось завершить транзакцию: одна из ее команд не выполнена, сервер отменил всю транзакцию"));
    }
    if (!q.exec(m_top ? QStringLiteral("COMMIT") : QStringLiteral("RELEASE ") + m_name)) {
        // A full disk or a damaged file is said as such, naming the file.
        const QString text = statementFailure(m_db, q.lastError(), q.lastQuery());
        // A transaction of its own is ended here and marked done. A savepoint that could not be
        // released stays not done, so the destructor still rolls it back.
        if (m_top) {
            QSqlQuery r(m_db);
            r.exec(QStringLiteral("ROLLBACK"));
            m_done = true;
        }
        throw DbError(QStringLiteral("Не удалось завершить транзакцию: ") + text);
    }
    m_done = true;
}

namespace {
// Whether the connection is outside any transaction (SQLite's autocommit);
// other drivers are taken to be outside one.
bool autocommit(const QSqlDatabase &db)
{
    return !inTransaction(db);
}
} // namespace

RunTransaction::RunTransaction(QSqlDatabase db) : m_db(std::move(db)) {}

RunTransaction::~RunTransaction()
{
    if (!m_active)
        return;
    QSqlQuery q(m_db);
    // An empty name means that the guard opened the transaction itself. The database may have
    // ended it after a serious error, so ROLLBACK is sent only while one is still open.
    if (m_savepoint.isEmpty()) {
        if (!autocommit(m_db))
            q.exec(QStringLiteral("ROLLBACK"));
    } else {
        q.exec(QStringLiteral("ROLLBACK TO ") + m_savepoint);
        q.exec(QStringLiteral("RELEASE ") + m_savepoint);
    }
}

void RunTransaction::begin()
{
    if (m_active)
        return;
    QSqlQuery q(m_db);
    if (autocommit(m_db)) {
        // The object can be begun again after a commit; a name left from an earlier run would send
        // commit() and the destructor down the savepoint branch.
        m_savepoint.clear();
        // SQLite takes its write lock at once; a server locks row by row.
        const QString begin = isPostgres(m_db) ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE");
        if (!q.exec(begin))
            throw DbError(statementFailure(m_db, q.lastError(), begin));
    } else {
        static QAtomicInt counter;
        m_savepoint = QStringLiteral("kt_run_%1").arg(counter.fetchAndAddRelaxed(1));
        if (!q.exec(QStringLiteral("SAVEPOINT ") + m_savepoint))
            throw DbError(QStringLiteral("Не удалось начать транзакцию: ") + q.lastError().text());
    }
    // Set only after the statement succeeded: if begin() throws, the guard stays inactive and its
    // destructor does nothing.
    m_active = true;
}

void RunTransaction::commit()
{
    if (!m_active)
        return;
    // From here a second commit() returns at once, and begin() may start a new transaction.
    m_active = false;
    QSqlQuery q(m_db);
    if (m_savepoint.isEmpty()) {
        // After some errors the database has already undone the transaction
        // itself: then there is nothing left to commit.
        if (autocommit(m_db))
            return;
        if (transactionFailed(m_db)) {
            q.exec(QStringLiteral("ROLLBACK"));
            throw DbError(QStringLiteral("Не удалось завершить транзакцию: одна из ее команд не выполнена, сервер отменил всю транзакцию"));
        }
        if (!q.exec(QStringLiteral("COMMIT"))) {
            const QString text = statementFailure(m_db, q.lastError(), QStringLiteral("COMMIT"));
            QSqlQuery r(m_db);
            r.exec(QStringLiteral("ROLLBACK"));
            throw DbError(QStringLiteral("Не удалось завершить транзакцию: ") + text);
        }
    } else if (!q.exec(QStringLiteral("RELEASE ") + m_savepoint)) {
        throw DbError(QStringLiteral("Не удалось завершить транзакцию: ") + statementFailure(m_db, q.lastError(), q.lastQuery()));
    }
}

} // namespace kt
