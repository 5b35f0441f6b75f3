// Commands on register files: creating one, and the row counts of its tables.
#include "cli/Cli.h"

#include "data/Db.h"
#include "data/Register.h"

#include <QSqlQuery>

using namespace kt;
using namespace kt::cli;

static int initDb(Context &ctx, QStringList args)
{
    const bool staging = takeFlag(args, QStringLiteral("staging"));
    if (args.size() != 1) {
        ctx.err << "usage: kartoteka-cli init-db [--staging] FILE\n";
        return 2;
    }
    createRegister(args.first(), staging ? RegisterKind::Staging : RegisterKind::Working);
    ctx.out << (staging ? "Создан файл загрузки " : "Создан файл картотеки ") << args.first() << "\n";
    return 0;
}

static int stats(Context &ctx, QStringList args)
{
    if (!args.isEmpty()) {
        ctx.err << "usage: kartoteka-cli stats\n";
        return 2;
    }
    QSqlDatabase db = ctx.db();
    QStringList tables;
    {
        QSqlQuery q = exec(db, QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid"));
        while (q.next())
            tables << q.value(0).toString();
    }
    ctx.out << "Файл: " << ctx.dbPath << "\n";
    for (const QString &t : tables)
        ctx.out << t << "\t" << scalar(db, QStringLiteral("SELECT count(*) FROM \"%1\"").arg(t)).toLongLong() << "\n";
    return 0;
}

KT_CLI_COMMAND(QStringLiteral("init-db"), QStringLiteral("[--staging] FILE   create a new working register (or staging file); never overwrites"), initDb, false);
KT_CLI_COMMAND(QStringLiteral("stats"), QStringLiteral("   row count of every table of the register"), stats, true);
