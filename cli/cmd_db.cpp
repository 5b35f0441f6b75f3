// Commands on register files: creating one, and the row counts of its tables.
#include "cli/Cli.h"

#include "data/Backend.h"
#include "data/Db.h"
#include "data/Register.h"
#include "data/RegisterName.h"

#include <QSqlQuery>

using namespace kt;
using namespace kt::cli;

// Creates registers and counts their rows. init-db works on the name given as its argument and
// never opens the context's register, while stats opens that register for reading and prints one
// line per table.
static int initDb(Context &ctx, QStringList args)
{
    // Taken out first, wherever it stands, so that the first argument left is the name of the new
    // register.
    const bool staging = takeFlag(args, QStringLiteral("staging"));
    if (args.isEmpty())
        throw UsageError(QStringLiteral("Не указан файл новой картотеки"));
    // arg() replaces both %1 marks, so for "-x.db" the hint reads "./-x.db", a spelling that
    // passes this test.
    if (args.first().startsWith(u'-'))
        throw UsageError(QStringLiteral("Неизвестный параметр: %1 (файл с таким именем: ./%1)").arg(args.first()));
    if (args.size() > 1)
        noMoreArguments(args.mid(1));
    fileArgument(QStringLiteral("новой картотеки"), args.first());
    createRegister(args.first(), staging ? RegisterKind::Staging : RegisterKind::Working);
    if (RegisterName::isServerName(args.first()))
        ctx.out << (staging ? "Создана база загрузки " : "Создана картотека ") << RegisterName::parse(args.first()).display() << "\n";
    else
        ctx.out << (staging ? "Создан файл загрузки " : "Создан файл картотеки ") << args.first() << "\n";
    return 0;
}

// Arguments are refused before the register is opened, so a mistyped command line ends with status
// 2 even when the file is missing.
static int stats(Context &ctx, QStringList args)
{
    noMoreArguments(args);
    QSqlDatabase db = ctx.db();
    const QStringList tables = registerTables(db);
    if (isPostgres(db))
        ctx.out << "Картотека: " << registerDisplayName(db) << "\n";
    else
        ctx.out << "Файл: " << ctx.dbPath << "\n";
    // Each table gets its own count query, and its name goes through sqlName() before it is put
    // into the SQL text. The output is name, tab, number.
    for (const QString &t : tables)
        ctx.out << t << "\t" << scalar(db, QStringLiteral("SELECT count(*) FROM %1").arg(sqlName(db, t))).toLongLong() << "\n";
    return 0;
}

// needsDb is false because the register does not exist yet and is named by the argument.
KT_CLI_COMMAND(QStringLiteral("init-db"),
               QStringLiteral("[--staging] ФАЙЛ|URI   создать новую картотеку (или файл загрузки) со справочниками; существующий файл не перезаписывается"),
               initDb, false,
               QStringLiteral("  ФАЙЛ          имя нового файла (его папка создается при необходимости)\n"
                              "  URI           пустая база на сервере PostgreSQL: postgresql://пользователь@сервер:порт/база\n"
                              "                (?host=ПАПКА для сокета сервера, ?sslmode=...); база, в которой есть таблицы,\n"
                              "                не изменяется. Пароль — из PGPASSWORD или ~/.pgpass\n"
                              "  --staging     файл загрузки (DB/Load.db) вместо картотеки"));
// The usage text starts with the three separating spaces because the command takes no arguments.
KT_CLI_COMMAND(QStringLiteral("stats"), QStringLiteral("   число строк каждой таблицы картотеки"), stats, true);
