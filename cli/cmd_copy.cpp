// Copying a register into another one, across back ends.
#include "cli/Cli.h"

#include "data/Backend.h"
#include "data/Connections.h"
#include "data/CopyRegister.h"
#include "data/Db.h"
#include "data/Register.h"
#include "data/RegisterName.h"
#include "data/RunLock.h"
#include "data/SchemaCheck.h"
#include "data/ServerRegister.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#endif

using namespace kt;
using namespace kt::cli;

namespace {

// Copies a whole register into another, where either side may be a file or a PostgreSQL database.
// Both names are settled and compared first, then the source is opened and checked, and only after
// that is the target made or opened. A new file is built under a temporary name and renamed at the
// end; an empty server database is filled and copied into within one transaction; an existing
// register is written under its run lock. A connection's handle is dropped before the connection
// is closed, on success and on failure alike.
QString absoluteName(const QString &name)
{
    // A server name is only trimmed, because QFileInfo would take it for a path below the current
    // folder.
    return RegisterName::isServerName(name) ? name.trimmed() : QFileInfo(name).absoluteFilePath();
}

// Whether a process of this computer still runs.
bool processAlive(qint64 pid)
{
#ifdef Q_OS_WIN
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!h)
        return false;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    CloseHandle(h);
    return running;
#else
    // Signal 0 delivers nothing and only tests that the process exists; EPERM means it exists but
    // belongs to another user. The pid > 0 test matters because kill() treats 0 and negative
    // numbers as process groups.
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
#endif
}

// Returns 0 or throws: a bad command line ends in UsageError before any connection is opened, and
// later failures are rethrown once the connections are closed.
int copyRegisterCommand(Context &ctx, QStringList args)
{
    for (const QString &a : std::as_const(args))
        if (a.startsWith(u'-'))
            throw UsageError(QStringLiteral("Неизвестный параметр: %1").arg(a));
    if (args.size() < 2)
        throw UsageError(args.isEmpty() ? QStringLiteral("Не указаны картотеки: откуда и куда копировать")
                                        : QStringLiteral("Не указана картотека, в которую копировать"));
    if (args.size() > 2)
        noMoreArguments(args.mid(2));
    // Called only for the UsageError on an empty name; the names themselves are taken from args
    // below.
    fileArgument(QStringLiteral("картотеки, из которой копировать"), args[0]);
    fileArgument(QStringLiteral("картотеки, в которую копировать"), args[1]);
    const QString from = absoluteName(args[0]), to = absoluteName(args[1]);
    // Names are checked before anything is opened.
    const RegisterName fromName = RegisterName::parse(from), toName = RegisterName::parse(to);
    // Gives a form in which two spellings of one register compare equal, for example a symbolic
    // link and the file it points to. canonicalFilePath() is empty for a file that does not exist,
    // so a new target falls back to its absolute path.
    const auto same = [](const RegisterName &n) {
        if (n.isServer())
            return n.storable();
        const QFileInfo fi(n.filePath());
        return fi.exists() ? fi.canonicalFilePath() : fi.absoluteFilePath();
    };
    if (same(fromName) == same(toName))
        throw UsageError(QStringLiteral("Картотека не копируется сама в себя: %1").arg(fromName.display()));

    QElapsedTimer timer;
    timer.start();
    const QString fromConn = QStringLiteral("copy-from"), toConn = QStringLiteral("copy-to");
    QSqlDatabase source = openRegister(from, fromConn);
    ctx.tellNotices();
    // The source is checked whole before anything is written: a damaged
    // file or one that lacks what a register has is refused, naming it.
    try {
        checkSource(source, ctx.command);
    } catch (...) {
        // Qt wants no QSqlDatabase handle left on a connection that is being removed, so the
        // handle is emptied first.
        source = QSqlDatabase();
        closeConnection(fromConn);
        throw;
    }

    // A file target is written under a temporary name beside it and takes
    // its name only when the copy is whole: a failure or a kill leaves no
    // file under the target's name.
    QString temporary;
    if (!toName.isServer()) {
        // (An existing register is copied into as it is: it must hold no
        // register rows.)
        const QFileInfo fi(to);
        if (!fi.exists()) {
            // What a copy killed before left beside the target goes first.
            const QString prefix = QStringLiteral(".%1.copy-").arg(fi.fileName());
            // The names begin with a dot, so QDir::Hidden is needed to list them. The trailing *
            // also catches the -wal, -shm and -lock companions.
            for (const QString &left : fi.absoluteDir().entryList({prefix + QStringLiteral("*.tmp*")}, QDir::Files | QDir::Hidden)) {
                bool ok = false;
                // The process number stands between the prefix and the next dot:
                // ".Base.db.copy-4711.tmp-wal" gives 4711. A name without a number there is left
                // alone.
                const qint64 pid = left.mid(prefix.size()).section(u'.', 0, 0).toLongLong(&ok);
                // A file whose process still runs may be another copy in progress to the same
                // target, so it stays.
                if (ok && !processAlive(pid))
                    QFile::remove(fi.absoluteDir().filePath(left));
            }
            temporary = fi.absoluteDir().filePath(prefix + QStringLiteral("%1.tmp").arg(QCoreApplication::applicationPid()));
            // The sweep above spares files bearing this process's own number, since that process
            // is alive. If the system has reused the number of a killed copy, its remains are
            // removed here.
            for (const char *suffix : {"", "-wal", "-shm", "-lock"})
                QFile::remove(temporary + QString::fromLatin1(suffix));
            try {
                createRegister(temporary, RegisterKind::Working);
            } catch (...) {
                source = QSqlDatabase();
                closeConnection(fromConn);
                throw;
            }
        }
    }
    // Does nothing while `temporary` is empty: for a server target, for an existing file, and
    // after the rename has cleared the name. It captures by reference so that it sees that change.
    const auto removeTemporary = [&temporary] {
        if (!temporary.isEmpty())
            for (const char *suffix : {"", "-wal", "-shm", "-lock"})
                QFile::remove(temporary + QString::fromLatin1(suffix));
    };
    int rc = 1;
    try {
        // These three live inside the try block, so unwinding destroys lock, transaction and
        // handle, in that order, before the catch block closes the connection.
        QSqlDatabase target;
        std::optional<Transaction> made;
        std::optional<RunLock> lock;
        if (toName.isServer()) {
            target = connectServer(toName, toConn);
            // An empty database gets the register made in it, as init-db
            // makes it, in the same transaction as the copy.
            made.emplace(target);
            // Taken before the emptiness test, so that runs using the same key decide one after
            // another whether to fill the database. PostgreSQL releases the lock when the
            // transaction ends.
            exec(target, QStringLiteral("SELECT pg_advisory_xact_lock(hashtext('kartoteka: init-db'))"));
            if (serverRelations(target).isEmpty()) {
                fillRegister(target, RegisterKind::Working);
                ctx.line(QStringLiteral("Картотека создана в пустой базе %1").arg(toName.display()));
            } else {
                // The database already has relations, so the transaction opened for the test ends
                // here and the target is reopened as an ordinary register under the same
                // connection name. With `made` empty, the commit after the copy is skipped.
                made.reset();
                target = QSqlDatabase();
                target = openRegister(to, toConn);
                lock.emplace(RunLock::acquire(target, QStringLiteral("Копирование картотеки")));
            }
        } else {
            target = openRegister(temporary.isEmpty() ? to : temporary, toConn);
            lock.emplace(RunLock::acquire(target, QStringLiteral("Копирование картотеки")));
        }
        ctx.line(QStringLiteral("Копирование картотеки %1 в %2").arg(fromName.display(), toName.display()));
        CopyProgress progress;
        progress.rows = [&ctx](const QString &table, qint64 done, qint64 total) {
            // The division rounds down, so 999 of 1000 rows shows 99. An empty table counts as 100
            // and avoids dividing by zero.
            const int percent = total > 0 ? int(done * 100 / total) : 100;
            ctx.progress(QStringLiteral("%1: %2 из %3 строк (%4%)").arg(table).arg(done).arg(total).arg(percent), percent);
        };
        progress.table = [&ctx](const QString &table, qint64 rows) {
            ctx.line(QStringLiteral("%1: %2 строк").arg(table).arg(rows));
        };
        const CopyStats stats = copyRegister(source, target, progress);
        // Set only when the register was made in an empty database: its tables and the copied rows
        // become visible together.
        if (made) {
            made->commit();
            made.reset();
        }
        // The lock was acquired through `target`, so it is released while that connection is still
        // open.
        lock.reset();
        target = QSqlDatabase();
        closeConnection(toConn);
        if (!temporary.isEmpty()) {
            // The copy's log is folded into the file when its last
            // connection closes; then the whole file takes the target's name.
            QFile::remove(temporary + QStringLiteral("-lock"));
            // A log still present may hold rows that are not in the main file, and the rename
            // moves only the main file.
            if (QFileInfo::exists(temporary + QStringLiteral("-wal")))
                throw DbError(QStringLiteral("Копия %1 не завершена: журнал копии не перенесен в файл").arg(QDir::toNativeSeparators(to)));
            // QFile::rename() does not overwrite, so a file that appeared under the target's name
            // meanwhile is kept and the copy fails.
            if (!QFile::rename(temporary, to))
                throw DbError(QStringLiteral("Не удалось дать копии имя %1 (файл с таким именем появился во время копирования "
                                             "или папка недоступна для записи); копия удалена")
                                  .arg(QDir::toNativeSeparators(to)));
            // From here the file belongs to the user; clearing the name keeps removeTemporary()
            // from acting on it.
            temporary.clear();
        }
        ctx.line(QStringLiteral("Скопировано таблиц: %1, строк: %2 за %3 с")
                     .arg(stats.tables).arg(stats.rows).arg(timer.elapsed() / 1000.0, 0, 'f', 1));
        rc = 0;
    } catch (...) {
        // The connections are closed before the files are removed, since Windows may refuse to
        // delete a file that is still open.
        source = QSqlDatabase();
        closeConnection(toConn);
        closeConnection(fromConn);
        removeTemporary();
        throw;
    }
    source = QSqlDatabase();
    closeConnection(toConn);
    closeConnection(fromConn);
    return rc;
}

} // namespace

// The `false` is needsDb: both registers come from the arguments, not from --db.
KT_CLI_COMMAND(QStringLiteral("copy-register"),
               QStringLiteral("ОТКУДА КУДА   скопировать картотеку целиком (все таблицы и строки, идентификаторы сохраняются) "
                              "из файла в базу на сервере PostgreSQL или обратно"),
               copyRegisterCommand, false,
               QStringLiteral("  ОТКУДА        картотека: файл или postgresql://пользователь@сервер:порт/база\n"
                              "  КУДА          новая картотека: файл, которого еще нет (он появляется, только когда копия\n"
                              "                готова целиком), пустая база на сервере (картотека создается в ней, как\n"
                              "                командой init-db) или картотека без строк (только справочники новой картотеки:\n"
                              "                они заменяются справочниками ОТКУДА)\n"
                              "ОТКУДА проверяется до записи (целостность файла, таблицы и столбцы, версия схемы).\n"
                              "Все строки пишутся одной транзакцией: при ошибке КУДА остается как была.\n"
                              "Пароль сервера берется из PGPASSWORD или ~/.pgpass."));
