// Imports and clearing: a workbook of the input layout (staged in the
// staging file, then merged), another register file, and "Очистить БД".
// The log lines are printed as they come.
#include "cli/Cli.h"

#include "data/Connections.h"
#include "data/Db.h"
#include "data/Register.h"
#include "data/Home.h"
#include "data/RegisterName.h"
#include "data/RunLock.h"
#include "import/Clear.h"
#include "import/DbImport.h"
#include "import/SourceDb.h"
#ifdef KT_HAVE_XLSX
#include "import/Staging.h"
#endif

#include <QDir>
#include <QFileInfo>

using namespace kt;
using namespace kt::cli;

namespace {

// "--on-duplicate add|replace|skip" (skip when not given); -1 for a wrong word.
int duplicateRule(QStringList &args)
{
    QString rule;
    if (!takeOption(args, QStringLiteral("on-duplicate"), &rule))
        return imp::SkipSubject;
    if (rule == u"add")
        return imp::AddObjects;
    if (rule == u"replace")
        return imp::ReplaceObjects;
    if (rule == u"skip")
        return imp::SkipSubject;
    return -1;
}

// The closing lines of an import: what it did with the subjects and
// objects, and how many rows the register refused (each logged above).
template <typename Stats>
void tellCounts(Context &ctx, const Stats &s, int errorLines)
{
    ctx.line(QStringLiteral("Субъектов добавлено: %1; уже зарегистрированных: %2 (дополнено объектами: %3, объекты заменены: %4, "
                            "пропущено как дубликаты: %5); объектов загружено: %6; строк отклонено базой данных: %7; "
                            "ошибок в журнале: %8")
                 .arg(s.subjectsAdded).arg(s.duplicates).arg(s.duplicatesAdded).arg(s.replaced).arg(s.skipped).arg(s.objects)
                 .arg(s.refused).arg(errorLines));
}

// The log lines of the run (those that tell an error are counted).
void wire(Context &ctx, imp::Run &run, int rule, const QString &file, int *errorLines)
{
    run.log = [&ctx, errorLines](const QString &line) {
        if (line.startsWith(QStringLiteral("Ошибка")) || line.startsWith(QStringLiteral("Ощибка")))
            ++*errorLines;
        ctx.line(line);
    };
    // The run's overall progress, as the other long runs show theirs.
    run.overall = [&ctx](int percent) { ctx.progress(QStringLiteral("Импорт: %1%").arg(percent), percent); };
    run.warning = [&ctx](const QString &text) { ctx.err << text << "\n"; };
    // On a terminal the file is not in view, as it is in the window's
    // dialog: an error that does not name it is followed by its name.
    run.error = [&ctx, file](const QString &text) {
        ctx.err << text;
        if (!text.contains(file))
            ctx.err << ": " << file;
        ctx.err << "\n";
    };
    run.askDuplicate = [rule](const QString &, bool *all) {
        *all = true;
        return rule;
    };
}

int importDb(Context &ctx, QStringList args)
{
    const int rule = duplicateRule(args);
    QString codePage;
    takeOption(args, QStringLiteral("codepage"), &codePage);
    if (rule < 0)
        throw UsageError(QStringLiteral("Значение --on-duplicate: add, replace или skip"));
    if (args.isEmpty())
        throw UsageError(QStringLiteral("Не указан файл картотеки, из которой загружать"));
    if (args.size() > 1)
        noMoreArguments(args.mid(1));
    // The register is written: a damaged, read-only or foreign file is
    // refused before anything is read into it.
    const QSqlDatabase db = ctx.writableDb();
    const RunLock lock = ctx.runLock(db, QStringLiteral("Импорт из другой картотеки"));
    imp::Run run;
    int errorLines = 0;
    wire(ctx, run, rule, QFileInfo(args.first()).absoluteFilePath(), &errorLines);
    try {
        imp::DbImportStats stats;
        const auto outcome = imp::importRegister(QFileInfo(args.first()).absoluteFilePath(), db, run, codePage, &stats);
        if (outcome != imp::DbImportOutcome::Refused)
            tellCounts(ctx, stats, errorLines);
        return outcome == imp::DbImportOutcome::Completed ? 0 : 1;
    } catch (const imp::SourceError &e) {
        ctx.err << e.message() << "\n";
        return 1;
    }
}

#ifdef KT_HAVE_XLSX
int importXlsx(Context &ctx, QStringList args)
{
    const int rule = duplicateRule(args);
    QString staging;
    const bool stagingGiven = takeOption(args, QStringLiteral("staging"), &staging);
    if (rule < 0)
        throw UsageError(QStringLiteral("Значение --on-duplicate: add, replace или skip"));
    if (args.isEmpty())
        throw UsageError(QStringLiteral("Не указана книга Excel"));
    if (args.size() > 1)
        noMoreArguments(args.mid(1));
    // The register's own staging file (made when it is not there yet, under
    // the register's run lock): imports into other registers never meet it.
    if (!stagingGiven)
        staging = home::stagingFileOf(ctx.dbPath);
    const QSqlDatabase db = ctx.writableDb();
    const RunLock lock = ctx.runLock(db, QStringLiteral("Импорт книги Excel"));
    if (!stagingGiven)
        ensureStagingFile(staging);
    const QString name = QStringLiteral("cli-staging");
    QSqlDatabase s = openRegister(QFileInfo(staging).absoluteFilePath(), name, RegisterKind::Staging);
    imp::Run run;
    int errorLines = 0;
    wire(ctx, run, rule, QFileInfo(args.first()).absoluteFilePath(), &errorLines);
    int rc = 1;
    try {
        imp::WorkbookStats stats;
        const auto outcome = imp::importWorkbook(QFileInfo(args.first()).absoluteFilePath(), s, db, run, &stats);
        if (outcome != imp::WorkbookOutcome::WrongTemplate)
            tellCounts(ctx, stats.merge, errorLines);
        rc = outcome == imp::WorkbookOutcome::Completed ? 0 : 1;
    } catch (...) {
        s = QSqlDatabase();
        closeConnection(name);
        throw;
    }
    s = QSqlDatabase();
    closeConnection(name);
    return rc;
}
#endif

int clear(Context &ctx, QStringList args)
{
    const bool yes = takeFlag(args, QStringLiteral("yes"));
    noMoreArguments(args);
    if (!yes)
        throw UsageError(QStringLiteral("Все данные будут удалены: подтвердите параметром --yes"));
    const QSqlDatabase db = ctx.writableDb();
    const RunLock lock = ctx.runLock(db, QStringLiteral("Очистить БД"));
    imp::clearRegister(db);
    ctx.out << "Готово\n";
    return 0;
}

} // namespace

KT_CLI_COMMAND(QStringLiteral("import-db"),
               QStringLiteral("ФАЙЛ [--on-duplicate add|replace|skip] [--codepage КОДИРОВКА]   "
                              "загрузить данные из другой картотеки (SQLite или Access .mdb)"),
               importDb, true);
#ifdef KT_HAVE_XLSX
KT_CLI_COMMAND(QStringLiteral("import-xlsx"),
               QStringLiteral("ФАЙЛ [--on-duplicate add|replace|skip] [--staging LOAD.db]   "
                              "загрузить книгу Excel входного шаблона (.xlsx, .xls)"),
               importXlsx, true);
#endif
KT_CLI_COMMAND(QStringLiteral("clear"), QStringLiteral("--yes   удалить все субъекты, объекты, данные надзора и результаты расчета («Очистить БД»)"), clear, true);
