// Commands on register files: creating one, and the row counts of its tables.
#include "cli/Cli.h"

#include "data/Backend.h"
#include "data/Db.h"
#include "data/Register.h"
#include "data/RegisterName.h"
#include "data/RegisterRights.h"

#include <QSqlQuery>

using namespace kt;
using namespace kt::cli;

static int roles(Context &ctx, QStringList args);

static int initDb(Context &ctx, QStringList args)
{
    const bool staging = takeFlag(args, QStringLiteral("staging"));
    const bool withRoles = takeFlag(args, QStringLiteral("roles"));
    if (args.isEmpty())
        throw UsageError(QStringLiteral("Не указан файл новой картотеки"));
    if (args.first().startsWith(u'-'))
        throw UsageError(QStringLiteral("Неизвестный параметр: %1 (файл с таким именем: ./%1)").arg(args.first()));
    if (args.size() > 1)
        noMoreArguments(args.mid(1));
    if (withRoles && (staging || !RegisterName::isServerName(args.first())))
        throw UsageError(QStringLiteral("Параметр --roles — только для картотеки на сервере (postgresql://...)"));
    fileArgument(QStringLiteral("новой картотеки"), args.first());
    createRegister(args.first(), staging ? RegisterKind::Staging : RegisterKind::Working);
    if (RegisterName::isServerName(args.first()))
        ctx.out << (staging ? "Создана база загрузки " : "Создана картотека ") << RegisterName::parse(args.first()).display() << "\n";
    else
        ctx.out << (staging ? "Создан файл загрузки " : "Создан файл картотеки ") << args.first() << "\n";
    if (withRoles) {
        ctx.dbPath = args.first();
        roles(ctx, {});
    }
    return 0;
}

static int stats(Context &ctx, QStringList args)
{
    noMoreArguments(args);
    QSqlDatabase db = ctx.db();
    const QStringList tables = registerTables(db);
    if (isPostgres(db))
        ctx.out << "Картотека: " << registerDisplayName(db) << "\n";
    else
        ctx.out << "Файл: " << ctx.dbPath << "\n";
    for (const QString &t : tables)
        ctx.out << t << "\t" << scalar(db, QStringLiteral("SELECT count(*) FROM %1").arg(sqlName(db, t))).toLongLong() << "\n";
    return 0;
}

KT_CLI_COMMAND(QStringLiteral("init-db"),
               QStringLiteral("[--staging] [--roles] ФАЙЛ|URI   создать новую картотеку (или файл загрузки) со справочниками; существующий файл не перезаписывается"),
               initDb, false,
               QStringLiteral("  ФАЙЛ          имя нового файла (его папка создается при необходимости)\n"
                              "  URI           пустая база на сервере PostgreSQL: postgresql://пользователь@сервер:порт/база\n"
                              "                (?host=ПАПКА для сокета сервера, ?sslmode=...); база, в которой есть таблицы,\n"
                              "                не изменяется. Пароль — из PGPASSWORD или ~/.pgpass\n"
                              "  --staging     файл загрузки (DB/Load.db) вместо картотеки\n"
                              "  --roles       затем создать роли картотеки на сервере (как команда roles)"));
KT_CLI_COMMAND(QStringLiteral("stats"), QStringLiteral("   число строк каждой таблицы картотеки"), stats, true);

// The roles of a server register (data/RegisterRights.h).
static QSqlDatabase serverRegister(Context &ctx)
{
    if (!RegisterName::isServerName(ctx.dbPath))
        throw DbError(QStringLiteral("Картотека %1 — файл: роли и права есть только у картотеки на сервере PostgreSQL, "
                                     "файл защищают права на него и на его папку").arg(ctx.dbPath));
    return ctx.db();
}

static int roles(Context &ctx, QStringList args)
{
    noMoreArguments(args);
    QSqlDatabase db = serverRegister(ctx);
    const QStringList names = createRegisterRoles(db);
    ctx.out << "Роли картотеки " << registerDisplayName(db) << " созданы и получили свои права:\n";
    const RightsLevel levels[] = {RightsLevel::Reader, RightsLevel::Inspector, RightsLevel::Planner};
    for (int i = 0; i < names.size(); ++i)
        ctx.out << "  " << levelWord(levels[i]) << "\t" << names[i] << "\n";
    return 0;
}

static int grant(Context &ctx, QStringList args)
{
    if (args.size() < 2)
        throw UsageError(QStringLiteral("Нужны пользователь сервера и уровень: reader, inspector, planner или none"));
    const QString user = args.takeFirst();
    const QString word = args.takeFirst();
    noMoreArguments(args);
    if (user.startsWith(u'-'))
        throw UsageError(QStringLiteral("Неизвестный параметр: %1").arg(user));
    const std::optional<RightsLevel> level = levelFromWord(word);
    if (word != QLatin1String("none") && (!level || *level == RightsLevel::Owner))
        throw UsageError(QStringLiteral("Уровень «%1» неизвестен: reader, inspector, planner или none").arg(word));
    QSqlDatabase db = serverRegister(ctx);
    if (word == QLatin1String("none")) {
        Transaction tx(db);
        revokeLevels(db, user);
        tx.commit();
        ctx.out << "У пользователя " << user << " больше нет ролей картотеки " << registerDisplayName(db) << "\n";
        return 0;
    }
    grantLevel(db, user, *level);
    ctx.out << "Пользователь " << user << " получил роль " << levelGenitive(*level) << " картотеки "
            << registerDisplayName(db) << " (" << levelRole(db, *level) << ")\n";
    return 0;
}

static int rights(Context &ctx, QStringList args)
{
    noMoreArguments(args);
    QSqlDatabase db = ctx.db();
    const RegisterRights r = readRights(db);
    if (!r.server) {
        ctx.out << "Картотека " << ctx.dbPath << " — файл: права дает файл и его папка\n";
        return 0;
    }
    ctx.out << "Пользователь " << r.user << " картотеки " << registerDisplayName(db) << ": "
            << (r.level == RightsLevel::Owner ? QStringLiteral("владелец") : QStringLiteral("роль ") + levelGenitive(r.level))
            << " (" << levelWord(r.level) << ")\n";
    return 0;
}

KT_CLI_COMMAND(QStringLiteral("roles"),
               QStringLiteral("   создать роли картотеки на сервере (читатель, инспектор, планировщик) и дать им права"), roles, true,
               QStringLiteral("  Роли БАЗА_reader (списки, отчеты, экспорт), БАЗА_inspector (читатель, который правит\n"
                              "  субъектов, объекты и данные надзора) и БАЗА_planner (инспектор, который запускает расчеты,\n"
                              "  ранги и планирование, импорт, очистку и правит справочники), без входа на сервер; каждая\n"
                              "  входит в предыдущую. Выполняет владелец картотеки с правом CREATEROLE; повторный вызов\n"
                              "  возвращает ролям ровно их права. Пользователю роль дает команда grant."));
KT_CLI_COMMAND(QStringLiteral("grant"),
               QStringLiteral("ПОЛЬЗОВАТЕЛЬ reader|inspector|planner|none   дать пользователю сервера роль картотеки (none — забрать все)"),
               grant, true,
               QStringLiteral("  Прежние роли картотеки у пользователя забираются. Сам пользователь создается на сервере\n"
                              "  заранее (createuser --pwprompt ИМЯ). Выполняет владелец картотеки."));
KT_CLI_COMMAND(QStringLiteral("rights"), QStringLiteral("   что может пользователь в этой картотеке (его роль)"), rights, true);
