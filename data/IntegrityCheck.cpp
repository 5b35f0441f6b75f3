/*
 * Runs SQLite's quick_check in a second thread over its own connection and holds the writer's
 * commits until the verdict is known. start() builds the shared State, hooks the writer's commits
 * and then launches the thread; run() stores the result and wakes the waiters. A commit goes
 * through gate(), which lets it pass or turns it into a rollback. The destructor joins the thread
 * before it unhooks the writer.
 */
#include "data/IntegrityCheck.h"

#include "data/Db.h"
#include "data/SqliteValues.h"

#include <QVariant>

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kt {

// The mutex guards problems and finished, which the condition variable waits on; passed and
// refused are atomic because they are read without it.
struct IntegrityCheck::State {
    QString connection;
    sqlite3 *writer = nullptr;
    sqlite3 *reader = nullptr;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    QStringList problems;
    std::atomic<bool> passed{false};
    std::atomic<bool> refused{false};

    void run()
    {
        QStringList found;
        sqlite3_stmt *stmt = nullptr;
        int rc = sqlite3_prepare_v2(reader, "PRAGMA quick_check", -1, &stmt, nullptr);
        if (rc == SQLITE_OK) {
            // A sound file gives the single row "ok", which is not collected, so an empty list
            // means passed; reading stops once five problems are held.
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW && found.size() < 5) {
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
                const QString row = QString::fromUtf8(text ? text : "");
                if (row != QLatin1String("ok"))
                    found << row;
            }
            // SQLITE_ROW here means the loop stopped at five problems; another code is an error,
            // reported only when no problem was found before it.
            if (rc != SQLITE_ROW && rc != SQLITE_DONE && found.isEmpty())
                found << QString::fromUtf8(sqlite3_errmsg(reader));
        } else {
            found << QString::fromUtf8(sqlite3_errmsg(reader));
        }
        sqlite3_finalize(stmt);
        sqlite3_close(reader);
        reader = nullptr;
        {
            // The list is stored under the same lock as finished, so a woken waiter never sees a
            // partial result.
            std::lock_guard lock(mutex);
            problems = found;
            finished = true;
            passed = found.isEmpty();
        }
        done.notify_all();
    }

    QStringList wait()
    {
        std::unique_lock lock(mutex);
        done.wait(lock, [this] { return finished; });
        return problems;
    }

    // SQLite's commit hook: a non-zero answer turns the commit into a
    // rollback.
    static int gate(void *self)
    {
        auto *s = static_cast<State *>(self);
        // Once the check has passed, later commits skip the mutex.
        if (s->passed)
            return 0;
        if (s->wait().isEmpty())
            return 0;
        s->refused = true;
        return 1;
    }
};

std::unique_ptr<IntegrityCheck> IntegrityCheck::start(const QSqlDatabase &db)
{
    sqlite3 *writer = sqlitevalues::handle(db);
    if (!writer)
        return nullptr;
    const char *file = sqlite3_db_filename(writer, "main");
    // An in-memory or temporary database has no file name, so there is nothing to check.
    if (!file || !*file)
        return nullptr;
    auto state = std::make_shared<State>();
    state->connection = db.connectionName();
    state->writer = writer;
    if (sqlite3_open_v2(file, &state->reader, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        const QString why = QString::fromUtf8(state->reader ? sqlite3_errmsg(state->reader) : "out of memory");
        // A failed open can still leave a handle that has to be closed.
        sqlite3_close(state->reader);
        throw DbError(QStringLiteral("Не удалось открыть файл картотеки %1 для проверки: %2").arg(QString::fromUtf8(file), why));
    }
    sqlite3_busy_timeout(state->reader, 30000);
    sqlite3_exec(state->reader, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
    // The commits wait from here on; the check reads the file as it was
    // before the command's first one.
    sqlite3_commit_hook(writer, &State::gate, state.get());
    State *s = state.get();
    state->thread = std::thread([s] { s->run(); });
    // Beside a writer a reader only reads safely in write-ahead logging;
    // any other journal is checked before the work, as its writer would
    // lock the reader out at the commit.
    sqlite3_stmt *stmt = nullptr;
    bool wal = false;
    if (sqlite3_prepare_v2(writer, "PRAGMA journal_mode", -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        wal = qstricmp(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)), "wal") == 0;
    sqlite3_finalize(stmt);
    if (!wal)
        state->wait();
    return std::unique_ptr<IntegrityCheck>(new IntegrityCheck(std::move(state)));
}

IntegrityCheck::~IntegrityCheck()
{
    m_state->thread.join();
    // The hook goes with the connection when it has been closed meanwhile.
    if (QSqlDatabase::contains(m_state->connection)) {
        // The false keeps the lookup from opening a closed connection again.
        const QSqlDatabase db = QSqlDatabase::database(m_state->connection, false);
        // A connection reopened under the same name has another handle, whose hook is not this
        // object's to clear.
        if (sqlitevalues::handle(db) == m_state->writer)
            sqlite3_commit_hook(m_state->writer, nullptr, nullptr);
    }
}

QStringList IntegrityCheck::problems() { return m_state->wait(); }

bool IntegrityCheck::done() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->finished;
}

bool IntegrityCheck::refusedCommit() const { return m_state->refused; }

} // namespace kt
