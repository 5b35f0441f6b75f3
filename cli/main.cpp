// kartoteka-cli: the register's engine without windows.
#include "cli/Cli.h"

#include "data/Connections.h"
#include "data/Db.h"
#include "data/Home.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace kt::cli {

namespace {
QList<Command> &registry()
{
    static QList<Command> list;
    return list;
}
} // namespace

bool registerCommand(Command cmd)
{
    registry().append(std::move(cmd));
    return true;
}

const QList<Command> &commands() { return registry(); }

QSqlDatabase Context::db()
{
    const QString name = QStringLiteral("ADOConnection");
    if (QSqlDatabase::contains(name)) {
        QSqlDatabase existing = QSqlDatabase::database(name, false);
        if (existing.isOpen())
            return existing;
    }
    return openRegister(dbPath, name, RegisterKind::Working);
}

bool takeOption(QStringList &args, const QString &name, QString *value)
{
    const QString flag = QStringLiteral("--") + name;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == flag && i + 1 < args.size()) {
            *value = args[i + 1];
            args.remove(i, 2);
            return true;
        }
        if (args[i].startsWith(flag + u'=')) {
            *value = args[i].mid(flag.size() + 1);
            args.remove(i);
            return true;
        }
    }
    return false;
}

bool takeFlag(QStringList &args, const QString &name)
{
    const QString flag = QStringLiteral("--") + name;
    const qsizetype i = args.indexOf(flag);
    if (i < 0)
        return false;
    args.remove(i);
    return true;
}

} // namespace kt::cli

using namespace kt::cli;

static void usage(QTextStream &out)
{
    out << "usage: kartoteka-cli [--home DIR] [--db FILE] COMMAND [ARGS]\n"
           "  --db FILE   the register to work on (default: DB/Base.db beside the program)\n"
           "  --home DIR  the program's home folder (DB/, templates/, profile.Ini)\n\n"
           "commands:\n";
    QList<Command> list = commands();
    std::sort(list.begin(), list.end(), [](const Command &a, const Command &b) { return a.name < b.name; });
    for (const Command &c : list)
        out << "  " << c.name << " " << c.usage << "\n";
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout), err(stderr);
    QStringList args = app.arguments();
    kt::home::takeOption(args);
    args.removeFirst();
    // An installed copy makes the user's register from the delivered one on
    // the first start of either program.
    if (const QString prepared = kt::home::prepareUserFiles(); !prepared.isEmpty()) {
        err << prepared << "\n";
        return 1;
    }

    QString db;
    const bool dbGiven = takeOption(args, QStringLiteral("db"), &db);
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("help")) {
        usage(args.isEmpty() ? err : out);
        return args.isEmpty() ? 2 : 0;
    }
    const QString name = args.takeFirst();
    const Command *cmd = nullptr;
    for (const Command &c : commands())
        if (c.name == name)
            cmd = &c;
    if (!cmd) {
        err << "Неизвестная команда: " << name << "\n";
        usage(err);
        return 2;
    }
    Context ctx{dbGiven ? QFileInfo(db).absoluteFilePath() : kt::home::basePath(), out, err};
    int rc = 1;
    try {
        if (cmd->needsDb)
            ctx.db();
        rc = cmd->run(ctx, args);
    } catch (const kt::DbError &e) {
        out.flush();
        err << e.message() << "\n";
        rc = 1;
    } catch (const std::exception &e) {
        out.flush();
        err << e.what() << "\n";
        rc = 1;
    }
    out.flush();
    err.flush();
    kt::closeConnection(QStringLiteral("ADOConnection"));
    return rc;
}
