// Copying a register into another one, across back ends.
#include "cli/Cli.h"

#include "data/Backend.h"
#include "data/Connections.h"
#include "data/CopyRegister.h"
#include "data/Db.h"
#include "data/Register.h"
#include "data/RegisterName.h"
#include "data/RunLock.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

using namespace kt;
using namespace kt::cli;

namespace {

QString absoluteName(const QString &name)
{
    return RegisterName::isServerName(name) ? name.trimmed() : QFileInfo(name).absoluteFilePath();
}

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
    fileArgument(QStringLiteral("картотеки, из которой копировать"), args[0]);
    fileArgument(QStringLiteral("картотеки, в которую копировать"), args[1]);
    const QString from = absoluteName(args[0]), to = absoluteName(args[1]);
    // Names are checked before anything is opened.
    const RegisterName fromName = RegisterName::parse(from), toName = RegisterName::parse(to);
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
    // A file that is not there yet is made as a new register; it is removed
    // again when the copy fails.
    bool made = false;
    if (!toName.isServer() && !QFileInfo::exists(to)) {
        createRegister(to, RegisterKind::Working);
        made = true;
    }
    int rc = 1;
    try {
        QSqlDatabase target = openRegister(to, toConn);
        std::optional<RunLock> lock;
        lock.emplace(RunLock::acquire(target, QStringLiteral("Копирование картотеки")));
        ctx.line(QStringLiteral("Копирование картотеки %1 в %2").arg(fromName.display(), toName.display()));
        CopyProgress progress;
        progress.rows = [&ctx](const QString &table, qint64 done, qint64 total) {
            const int percent = total > 0 ? int(done * 100 / total) : 100;
            ctx.progress(QStringLiteral("%1: %2 из %3 строк (%4%)").arg(table).arg(done).arg(total).arg(percent), percent);
        };
        progress.table = [&ctx](const QString &table, qint64 rows) {
            ctx.line(QStringLiteral("%1: %2 строк").arg(table).arg(rows));
        };
        const CopyStats stats = copyRegister(source, target, progress);
        ctx.line(QStringLiteral("Скопировано таблиц: %1, строк: %2 за %3 с")
                     .arg(stats.tables).arg(stats.rows).arg(timer.elapsed() / 1000.0, 0, 'f', 1));
        rc = 0;
        lock.reset();
        target = QSqlDatabase();
    } catch (...) {
        source = QSqlDatabase();
        closeConnection(toConn);
        closeConnection(fromConn);
        if (made) {
            for (const char *suffix : {"", "-wal", "-shm", "-lock"})
                QFile::remove(to + QString::fromLatin1(suffix));
        }
        throw;
    }
    source = QSqlDatabase();
    closeConnection(toConn);
    closeConnection(fromConn);
    return rc;
}

} // namespace

KT_CLI_COMMAND(QStringLiteral("copy-register"),
               QStringLiteral("ОТКУДА КУДА   скопировать картотеку целиком (все таблицы и строки, идентификаторы сохраняются) "
                              "из файла в базу на сервере PostgreSQL или обратно"),
               copyRegisterCommand, false,
               QStringLiteral("  ОТКУДА        картотека: файл или postgresql://пользователь@сервер:порт/база\n"
                              "  КУДА          новая картотека: база на сервере, созданная командой init-db, или файл\n"
                              "                (файла еще нет — он создается); в ней не должно быть строк картотеки\n"
                              "                (только справочники новой картотеки: они заменяются справочниками ОТКУДА)\n"
                              "Все строки пишутся одной транзакцией: при ошибке КУДА остается как была.\n"
                              "Пароль сервера берется из PGPASSWORD или ~/.pgpass."));
