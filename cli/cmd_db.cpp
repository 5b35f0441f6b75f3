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
    if (args.isEmpty())
        throw UsageError(QStringLiteral("Не указан файл новой картотеки"));
    if (args.first().startsWith(u'-'))
        throw UsageError(QStringLiteral("Неизвестный параметр: %1 (файл с таким именем: ./%1)").arg(args.first()));
    if (args.size() > 1)
        noMoreArguments(args.mid(1));
    createRegister(args.first(), staging ? RegisterKind::Staging : RegisterKind::Working);
    ctx.out << (staging ? "Создан файл загрузки " : "Создан файл картотеки ") << args.first() << "\n";
    return 0;
}

static int stats(Context &ctx, QStringList args)
{
    noMoreArguments(args);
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

KT_CLI_COMMAND(QStringLiteral("init-db"),
               QStringLiteral("[--staging] ФАЙЛ   создать новую картотеку (или файл загрузки) со справочниками; существующий файл не перезаписывается"),
               initDb, false,
               QStringLiteral("  ФАЙЛ          имя нового файла (его папка создается при необходимости)\n"
                              "  --staging     файл загрузки (DB/Load.db) вместо картотеки"));
KT_CLI_COMMAND(QStringLiteral("stats"), QStringLiteral("   число строк каждой таблицы картотеки"), stats, true);
