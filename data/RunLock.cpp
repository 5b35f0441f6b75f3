/*
 * Lets one run at a time work on a register and tells the others who is running. tryAcquire()
 * picks one of three locks by the register: an advisory lock on a PostgreSQL server, a locked file
 * beside an SQLite file, or an entry in a table of this process for a register without a file.
 * Whoever gets the lock then writes a description of itself, which refused runs read and acquire()
 * puts into a RunLocked error. Impl owns the lock and frees it when the RunLock is released or
 * destroyed. A description found by a run that has just got the lock was left by a holder that
 * ended without freeing it, and is kept as takenOver.
 */
#include "data/RunLock.h"

#include "data/RegisterRights.h"

#include "data/Backend.h"
#include "data/RegisterName.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QThread>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kt {

namespace {

QString programName()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationName();
    return QStringLiteral("kartoteka");
}

// Static in Qt, so it needs no application object, unlike the name in programName().
qint64 currentPid()
{
    return QCoreApplication::applicationPid();
}

// Writes one key=value line per field, the form parse() reads back. The time goes out in UTC, so a
// reader in another time zone gets the same moment.
QByteArray serialize(const RunLockHolder &h)
{
    QByteArray out;
    auto line = [&out](const char *key, const QString &value) {
        QString v = value;
        // A line break inside a value would start a new line that parse() takes for another field.
        v.replace(u'\n', u' ');
        out += key;
        out += '=';
        out += v.toUtf8();
        out += '\n';
    };
    line("program", h.program);
    line("host", h.host);
    line("pid", QString::number(h.pid));
    line("since", h.since.toUTC().toString(Qt::ISODateWithMs));
    line("run", h.run);
    return out;
}

// Unknown keys and lines without a key are skipped, so an empty or half-written text gives a
// holder with its default fields, which callers recognize by isEmpty(). A pid that is no number
// becomes 0, which describe() leaves out.
RunLockHolder parse(const QByteArray &text)
{
    RunLockHolder h;
    for (const QByteArray &raw : text.split('\n')) {
        // The line is cut at its first '=', so a value may contain more of them: "run=a=b" gives
        // the key "run" and the value "a=b".
        const qsizetype eq = raw.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray key = raw.left(eq);
        const QString value = QString::fromUtf8(raw.mid(eq + 1));
        if (key == "program")
            h.program = value;
        else if (key == "host")
            h.host = value;
        else if (key == "pid")
            h.pid = value.toLongLong();
        else if (key == "since")
            h.since = QDateTime::fromString(value, Qt::ISODateWithMs);
        else if (key == "run")
            h.run = value;
    }
    return h;
}

// The time is that of the call, so a holder is built anew for each attempt to lock.
RunLockHolder me(const QString &run)
{
    RunLockHolder h;
    h.program = programName();
    h.host = QSysInfo::machineHostName();
    h.pid = currentPid();
    h.since = QDateTime::currentDateTimeUtc();
    h.run = run;
    return h;
}

// Databases without a file (in memory) are locked within the process.
QMutex &localMutex()
{
    static QMutex m;
    return m;
}
// Read and changed under localMutex(), since runs may start in several threads.
QHash<QString, RunLockHolder> &localLocks()
{
    static QHash<QString, RunLockHolder> locks;
    return locks;
}

// True for the names under which SQLite keeps a database in memory or, for the empty name, in a
// temporary place; there is no path beside which a lock file could lie.
bool fileless(const QString &path)
{
    return path.isEmpty() || path == QLatin1String(":memory:") || path.startsWith(QLatin1String("file::memory:"))
           || path.contains(QLatin1String("mode=memory"));
}

// Takes a saved errno value: calls made in between, even a check that a file exists, may change
// errno itself.
QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

// Leaves out what is unknown, except the program, which gets a placeholder. Program P, run R, host
// H and pid 12 without a time give "программа P (R) на компьютере H, процесс 12".
QString RunLockHolder::describe() const
{
    QString text = QStringLiteral("программа %1").arg(program.isEmpty() ? QStringLiteral("(неизвестна)") : program);
    if (!run.isEmpty())
        text += QStringLiteral(" (%1)").arg(run);
    if (!host.isEmpty())
        text += QStringLiteral(" на компьютере %1").arg(host);
    if (pid > 0)
        text += QStringLiteral(", процесс %1").arg(pid);
    if (since.isValid())
        text += QStringLiteral(", с %1").arg(since.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
    return text;
}

// The message is built from the parameters because the base class is initialized before m_file and
// m_holder. Passing both texts to one arg() call fills the places in one pass, so a "%2" inside a
// file name stays as it is.
RunLocked::RunLocked(const QString &file, const RunLockHolder &holder)
    : DbError(RegisterName::isServerName(file)
                  ? QStringLiteral("Расчет уже запущен!\nКартотека: %1\nЕго выполняет %2").arg(file, holder.describe())
                  : QStringLiteral("Расчет уже запущен!\nФайл картотеки: %1\nЕго выполняет %2").arg(QDir::toNativeSeparators(file), holder.describe())),
      m_file(file), m_holder(holder)
{
}

// The owner of one lock of one kind. The field that marks the lock as held (handle, fd, localKey
// or session) is set once there is something to free, so destroying the Impl of a refused attempt
// leaves another holder's lock alone.
struct RunLock::Impl {
    QString lockFile;      // the lock file (file registers)
    QString localKey;      // the key of a register without a file
    QString session;       // the lock's own connection (server registers)
    std::optional<RunLockHolder> takenOver;
#ifdef Q_OS_WIN
    HANDLE handle = INVALID_HANDLE_VALUE;
#else
    int fd = -1;
#endif

    ~Impl() { release(); }

    bool held() const
    {
#ifdef Q_OS_WIN
        return handle != INVALID_HANDLE_VALUE || !localKey.isEmpty() || !session.isEmpty();
#else
        return fd >= 0 || !localKey.isEmpty() || !session.isEmpty();
#endif
    }

    // Each part clears its own mark, so a second call does nothing. For a server register it has
    // to run in the thread that opened the session, as Qt ties a connection to its thread.
    void release()
    {
        if (!session.isEmpty()) {
            // The lock's session ends: the server frees the lock with it.
            {
                // The inner block ends the database and query objects before removeDatabase(),
                // which must not run while any of them still uses the connection. The false keeps
                // Qt from reopening a session that is already closed.
                QSqlDatabase db = QSqlDatabase::database(session, false);
                if (db.isOpen()) {
                    QSqlQuery q(db);
                    // The row goes before the lock: if the lock were freed first, the next run
                    // could find the row and report this finished holder as one that died.
                    q.exec(QStringLiteral("DELETE FROM register_run_lock WHERE session = pg_backend_pid()"));
                    q.exec(QStringLiteral("SELECT pg_advisory_unlock_all()"));
                    q = QSqlQuery();
                    db.close();
                }
            }
            QSqlDatabase::removeDatabase(session);
            session.clear();
        }
        if (!localKey.isEmpty()) {
            QMutexLocker locker(&localMutex());
            localLocks().remove(localKey);
            localKey.clear();
        }
#ifdef Q_OS_WIN
        if (handle != INVALID_HANDLE_VALUE) {
            // The file stays in place but is emptied, so the next run finds no text and takes
            // nothing over. This is done before the handle is closed, because closing it frees the
            // lock.
            SetFilePointer(handle, 0, nullptr, FILE_BEGIN);
            SetEndOfFile(handle);
            CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
        }
#else
        if (fd >= 0) {
            // Removed while still locked: a run waiting on the old file finds
            // that it is no longer the lock file and tries again.
            ::unlink(QFile::encodeName(lockFile).constData());
            ::close(fd);
            fd = -1;
        }
#endif
    }
};

namespace {

#ifdef Q_OS_WIN
// The lock is one byte far beyond the text, so that the text stays readable.
constexpr DWORD kLockOffset = 0x7ffffff0;

// Reads from the start whatever the handle's position, and leaves the position moved: a caller
// that writes afterwards must set it again. The size limit stops the reading of a file that is no
// holder's text.
QByteArray readAll(HANDLE h)
{
    QByteArray out;
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    char buf[1024];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0 && out.size() < 65536)
        out.append(buf, qsizetype(n));
    return out;
}

QByteArray readHolderText(const QString &file)
{
    // The sharing flags must allow writing, because the holder keeps the file open for writing;
    // without them the open would be refused just when there is a holder to read.
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t *>(file.utf16()), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    const QByteArray text = readAll(h);
    CloseHandle(h);
    return text;
}
#else
// pread() takes its own offset, so the descriptor's position is neither used nor moved. A read
// error ends the loop like the end of the file, and the text read so far is returned.
QByteArray readFd(int fd)
{
    QByteArray out;
    char buf[1024];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n <= 0 || out.size() > 65536)
            break;
        out.append(buf, qsizetype(n));
        at += n;
    }
    return out;
}

QByteArray readHolderText(const QString &file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const QByteArray text = readFd(fd);
    ::close(fd);
    return text;
}
#endif

// The holder's text of a lock held by another run (written right after it
// took the lock: wait a moment for it).
RunLockHolder readHolder(const QString &file)
{
    RunLockHolder h;
    for (int i = 0; i < 50; ++i) {
        h = parse(readHolderText(file));
        if (!h.isEmpty())
            break;
        QThread::msleep(10);
    }
    return h;
}

} // namespace

// The special members are defined here and not in the header because unique_ptr needs the complete
// Impl to destroy it. Assigning over a held lock frees the old one, and a moved-from RunLock holds
// nothing.
RunLock::RunLock() = default;
RunLock::RunLock(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
RunLock::RunLock(RunLock &&other) noexcept = default;
RunLock &RunLock::operator=(RunLock &&other) noexcept = default;
RunLock::~RunLock() = default;

// The path is made absolute first, so a relative and an absolute spelling of the same path lead to
// the same lock file: "a.db" opened in /data gives "/data/a.db-lock".
QString RunLock::lockFileOf(const QString &path)
{
    return QFileInfo(path).absoluteFilePath() + QStringLiteral("-lock");
}

bool RunLock::held() const { return d && d->held(); }

void RunLock::release()
{
    if (d)
        d->release();
    d.reset();
}

std::optional<RunLockHolder> RunLock::takenOver() const
{
    return d ? d->takenOver : std::nullopt;
}

namespace {

// The run lock of a server register: an advisory lock of the server, taken
// by a session of its own that lives as long as the lock (the server frees
// it when the session ends, however it ends), keyed by the register (the
// database and its schema). Its holder's description is a row of
// register_run_lock kept by that session; a row whose session no longer
// holds the lock was left by a holder that died and is taken over.
const QString kServerLockKey = QStringLiteral("%1, hashtext('kartoteka: ' || current_schema())").arg(0x6b74726c);

// Joins a row to the lock its session holds. pg_locks shows the two-number form with the first
// number in classid, the second in objid and objsubid 2. objid is unsigned while hashtext() may be
// negative, hence the cast to oid. The number must stay the same as in kServerLockKey and
// holderOf(), or holders are no longer found.
const QString kLiveHolder = QStringLiteral(
    "SELECT program, host, process, since, run FROM register_run_lock r WHERE EXISTS (SELECT 1 FROM pg_locks l"
    " WHERE l.locktype = 'advisory' AND l.granted AND l.pid = r.session AND l.database = (SELECT oid FROM pg_database"
    " WHERE datname = current_database()) AND l.classid = %1 AND l.objid = hashtext('kartoteka: ' || current_schema())::oid"
    " AND l.objsubid = 2)").arg(0x6b74726c);

// Reads by position: the query must stand on a row and select program, host, process, since, run
// in this order, as both selects that use it do.
RunLockHolder holderFrom(const QSqlQuery &q)
{
    RunLockHolder h;
    h.program = q.value(0).toString();
    h.host = q.value(1).toString();
    h.pid = q.value(2).toLongLong();
    h.since = q.value(3).toDateTime();
    h.run = q.value(4).toString();
    return h;
}

// Who holds a server register's lock (the holder writes its row right after
// it took the lock: wait a moment for it).
RunLockHolder serverHolder(const QSqlDatabase &db)
{
    for (int i = 0; i < 50; ++i) {
        QSqlQuery q(db);
        // to_regclass() gives NULL for a missing table where a plain select would fail; a failed
        // statement would also spoil a transaction open on the caller's connection.
        if (q.exec(QStringLiteral("SELECT to_regclass('register_run_lock') IS NOT NULL")) && q.next() && q.value(0).toBool()) {
            q = QSqlQuery(db);
            if (q.exec(kLiveHolder) && q.next())
                return holderFrom(q);
        }
        QThread::msleep(10);
    }
    return {};
}

} // namespace

// Returns an empty RunLock when another run holds the register and throws DbError when the lock
// cannot be tried at all, so callers can tell the two apart. `holder` may be null; then the wait
// for the other run's description is skipped.
RunLock RunLock::tryAcquire(const QSqlDatabase &db, const QString &run, RunLockHolder *holder)
{
    if (!isPostgres(db))
        return tryAcquire(sqliteFile(db), run, holder);
    static QAtomicInt counter;
    // Qt knows connections by name, and the counter gives each attempt its own, so several locks
    // can exist in one process.
    const QString name = QStringLiteral("kt-run-lock-%1-%2").arg(currentPid()).arg(counter.fetchAndAddRelaxed(1));
    const QString display = registerDisplayName(db);
    auto impl = std::make_unique<Impl>();
    {
        // An advisory lock belongs to its session. With a connection of its own it does not depend
        // on what the caller does with `db`, even if that is closed during the run.
        QSqlDatabase lock = QSqlDatabase::cloneDatabase(db.connectionName(), name);
        if (!lock.open()) {
            const QString text = lock.lastError().text();
            lock = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
            throw DbError(QStringLiteral("Не удалось заблокировать картотеку %1: нет соединения с сервером\nПодробности: %2").arg(display, text.trimmed()));
        }
        // From here on every way out, by return or by exception, closes the session through the
        // destructor of impl. impl is declared outside this block, so `lock` and `q` are gone
        // before it removes the connection.
        impl->session = name;
        // Throws in both branches, so the code after a call to it may rely on the statement having
        // worked.
        auto fail = [&](const QSqlQuery &q, const QString &what) {
            // Only the level that runs may hold the lock.
            if (!privilegeRefusal(lock, q.lastError(), q.lastQuery()).isEmpty())
                throw DbError(QStringLiteral("Сервер отказал: у пользователя %1 нет права запускать расчеты, импорт и очистку "
                                             "картотеки %2 — нужна роль %3 картотеки, ее дает администратор картотеки.\n"
                                             "Подробности: %4\n%5")
                                  .arg(sessionUser(lock), display, levelGenitive(RightsLevel::Planner),
                                       q.lastError().text().trimmed(), q.lastQuery()));
            const QString text = q.lastError().text();
            throw DbError(QStringLiteral("Не удалось заблокировать картотеку %1: %2\nПодробности: %3").arg(display, what, text.trimmed()));
        };
        QSqlQuery q(lock);
        q.exec(QStringLiteral("SET client_min_messages = warning"));
        // Answers true or false at once instead of waiting for the holder. A missing result row
        // counts as a failure, not as "held by another".
        if (!q.exec(QStringLiteral("SELECT pg_try_advisory_lock(%1)").arg(kServerLockKey)) || !q.next())
            fail(q, QStringLiteral("сервер не дал блокировку"));
        if (!q.value(0).toBool()) {
            q = QSqlQuery();
            if (holder)
                *holder = serverHolder(lock);
            return RunLock();  // impl closes the session
        }
        // Held: the holder's row, and the rows of holders that died (the
        // table is made with the register and by its upgrade: a run needs
        // no right to create tables).
        const RunLockHolder mine = me(run);
        // Of several rows left behind, the oldest is reported. A failed read is passed over, as it
        // costs no more than the notice about the earlier holder.
        if (q.exec(QStringLiteral("SELECT program, host, process, since, run FROM register_run_lock ORDER BY since")) && q.next())
            impl->takenOver = holderFrom(q);
        // All rows may go, since with the lock in hand no other session can be a live holder of
        // this register.
        if (!q.exec(QStringLiteral("DELETE FROM register_run_lock")))
            fail(q, QStringLiteral("не удалось записать владельца блокировки"));
        // `session` is the server's process for this connection, which kLiveHolder compares with
        // pg_locks; `process` is the program's own pid on its computer. The values are bound in
        // the order of the columns.
        if (!q.prepare(QStringLiteral("INSERT INTO register_run_lock (session, program, host, process, since, run)"
                                      " VALUES (pg_backend_pid(), ?, ?, ?, ?, ?)")))
            fail(q, QStringLiteral("не удалось записать владельца блокировки"));
        q.addBindValue(mine.program);
        q.addBindValue(mine.host);
        q.addBindValue(mine.pid);
        q.addBindValue(mine.since);
        q.addBindValue(mine.run);
        if (!q.exec())
            fail(q, QStringLiteral("не удалось записать владельца блокировки"));
    }
    // The local database object is gone, but Qt keeps the named connection open, and with it the
    // lock, until Impl::release() removes it.
    return RunLock(std::move(impl));
}

RunLock RunLock::acquire(const QSqlDatabase &db, const QString &run)
{
    if (!isPostgres(db))
        return acquire(sqliteFile(db), run);
    RunLockHolder holder;
    RunLock lock = tryAcquire(db, run, &holder);
    if (!lock.held())
        throw RunLocked(registerDisplayName(db), holder);
    return lock;
}

// Turns a refusal into RunLocked, which names the absolute path; the name of a register in memory
// is no path and stays as given.
RunLock RunLock::acquire(const QString &path, const QString &run)
{
    RunLockHolder holder;
    RunLock lock = tryAcquire(path, run, &holder);
    if (!lock.held())
        throw RunLocked(fileless(path) ? path : QFileInfo(path).absoluteFilePath(), holder);
    return lock;
}

RunLock RunLock::tryAcquire(const QString &path, const QString &run, RunLockHolder *holder)
{
    auto impl = std::make_unique<Impl>();
    const RunLockHolder mine = me(run);
    if (fileless(path)) {
        // Held over both the search and the insertion, so that two threads cannot both find the
        // key free.
        QMutexLocker locker(&localMutex());
        // The empty path and ":memory:" share one key.
        const QString key = path.isEmpty() ? QStringLiteral(":memory:") : path;
        if (auto it = localLocks().constFind(key); it != localLocks().constEnd()) {
            if (holder)
                *holder = *it;
            return RunLock();
        }
        localLocks().insert(key, mine);
        // Set after the insertion: a refused attempt above leaves it empty, so its Impl neither
        // removes the holder's entry nor waits for the mutex locked here.
        impl->localKey = key;
        return RunLock(std::move(impl));
    }

    const QString file = lockFileOf(path);
    impl->lockFile = file;
    const QString folder = QDir::toNativeSeparators(QFileInfo(file).absolutePath());
    const QByteArray text = serialize(mine);
#ifdef Q_OS_WIN
    // OPEN_ALWAYS creates the file or opens it with its content kept; that text is needed below to
    // learn of a holder that died.
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t *>(file.utf16()), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw DbError(QStringLiteral("Не удалось создать файл блокировки %1: папка %2 недоступна для записи")
                          .arg(QDir::toNativeSeparators(file), folder));
    OVERLAPPED ov{};
    ov.Offset = kLockOffset;
    // The locked byte may lie past the end of the file, which does not grow by it. The call
    // returns at once when another handle has the lock.
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
        CloseHandle(h);
        if (holder)
            *holder = readHolder(file);
        return RunLock();
    }
    // Read before the file is emptied. release() empties it, so a text found under our own lock
    // comes from a run that ended without release().
    const RunLockHolder before = parse(readAll(h));
    if (!before.isEmpty())
        impl->takenOver = before;
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(h);
    DWORD written = 0;
    WriteFile(h, text.constData(), DWORD(text.size()), &written, nullptr);
    FlushFileBuffers(h);
    impl->handle = h;
    return RunLock(std::move(impl));
#else
    const QByteArray name = QFile::encodeName(file);
    // A new round starts when the lock file was removed or replaced under us, so a round is
    // normally repeated because another run has just ended. The limit keeps this from going on
    // forever.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Without O_TRUNC, since the file may hold a live holder's text and we do not have the
        // lock yet. O_CLOEXEC keeps programs started during the run from inheriting the
        // descriptor, which would keep the lock alive after this process ends.
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EACCES && QFileInfo::exists(file)) {
            // A lock file of another user that this one may not write: held,
            // it names its holder; left behind, it is replaced by a new one.
            const int ro = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
            if (ro >= 0) {
                if (::flock(ro, LOCK_EX | LOCK_NB) != 0) {
                    ::close(ro);
                    if (holder)
                        *holder = readHolder(file);
                    return RunLock();
                }
                const RunLockHolder before = parse(readFd(ro));
                // Removing a file takes write permission on its folder, not on the file, so this
                // can work where opening for writing did not. The next round then creates a file
                // of our own.
                const bool removed = ::unlink(name.constData()) == 0;
                ::close(ro);
                if (removed) {
                    if (!before.isEmpty())
                        impl->takenOver = before;
                    continue;
                }
            }
            // The calls above may have changed errno; the error report below needs the reason of
            // the first open.
            errno = EACCES;
        }
        if (fd < 0) {
            const int e = errno;
            if (QFileInfo::exists(file))
                throw DbError(QStringLiteral("Файл блокировки %1 недоступен для записи (%2)").arg(QDir::toNativeSeparators(file), systemError(e)));
            throw DbError(QStringLiteral("Не удалось создать файл блокировки %1: папка %2 недоступна для записи (%3)")
                              .arg(QDir::toNativeSeparators(file), folder, systemError(e)));
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            ::close(fd);
            // Other errors do not mean that a run is going on, so they are thrown and not reported
            // as a holder.
            if (e != EWOULDBLOCK && e != EINTR)
                throw DbError(QStringLiteral("Не удалось заблокировать файл %1 (%2)").arg(QDir::toNativeSeparators(file), systemError(e)));
            if (holder)
                *holder = readHolder(file);
            return RunLock();
        }
        // The file may have been removed by the holder that freed it between
        // our open and our lock: then it is no longer the lock file.
        struct stat mineStat {}, pathStat {};
        // Say A holds inode 10 and B has opened it too. A removes the file and closes it, and C
        // creates inode 11 under the same name. B's lock on inode 10 succeeds, but the name leads
        // to 11, so B starts again; otherwise B and C would both run.
        if (::fstat(fd, &mineStat) != 0 || ::stat(name.constData(), &pathStat) != 0 || mineStat.st_ino != pathStat.st_ino
            || mineStat.st_dev != pathStat.st_dev) {
            ::close(fd);
            continue;
        }
        // A text left here is that of a process that ended holding the lock.
        if (const RunLockHolder before = parse(readFd(fd)); !before.isEmpty())
            impl->takenOver = before;
        // Emptied first, because a new text shorter than the old one would leave old lines behind
        // it. On failure the file is removed, as a lock without a description could not name its
        // holder.
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.constData(), size_t(text.size()), 0) != ssize_t(text.size())) {
            const int e = errno;
            ::unlink(name.constData());
            ::close(fd);
            throw DbError(QStringLiteral("Не удалось записать файл блокировки %1 (%2)").arg(QDir::toNativeSeparators(file), systemError(e)));
        }
        // Set last: once fd is set, Impl removes the file on release, while the failures above
        // clean up by themselves.
        impl->fd = fd;
        return RunLock(std::move(impl));
    }
    throw DbError(QStringLiteral("Не удалось заблокировать файл %1").arg(QDir::toNativeSeparators(file)));
#endif
}

// Finds out by trying to take the lock; if that works nobody held it, and the probe frees it again
// on return. A result may be an empty holder when its description could not be read in time.
std::optional<RunLockHolder> RunLock::holderOf(const QString &path)
{
    // A run makes the lock file before it locks it: without one nobody holds
    // the lock, and asking leaves no file beside the register.
    if (!fileless(path) && !QFileInfo::exists(lockFileOf(path)))
        return std::nullopt;
    RunLockHolder h;
    RunLock probe = tryAcquire(path, QString(), &h);
    if (probe.held())
        return std::nullopt;
    return h;
}

// Asks the server's lock table instead of trying the lock, so a run that starts at this moment is
// not turned away by the question.
std::optional<RunLockHolder> RunLock::holderOf(const QSqlDatabase &db)
{
    if (!isPostgres(db))
        return holderOf(sqliteFile(db));
    // Whether any session holds the register's advisory lock now.
    QSqlQuery q(db);
    // Looks at the lock alone and not at the holder's row, so a run that has the lock but has not
    // yet written its row counts too; serverHolder() then waits for the row.
    const QString held = QStringLiteral(
        "SELECT 1 FROM pg_locks WHERE locktype = 'advisory' AND granted AND database = (SELECT oid FROM pg_database"
        " WHERE datname = current_database()) AND classid = %1 AND objid = hashtext('kartoteka: ' || current_schema())::oid"
        " AND objsubid = 2").arg(0x6b74726c);
    if (!q.exec(held))
        throw DbError(QStringLiteral("Не удалось узнать, занята ли картотека %1\nПодробности: %2")
                          .arg(registerDisplayName(db), q.lastError().text().trimmed()));
    if (!q.next())
        return std::nullopt;
    q = QSqlQuery();
    return serverHolder(db);
}

} // namespace kt
