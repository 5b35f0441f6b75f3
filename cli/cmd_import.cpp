// Imports and clearing: a workbook of the input layout (staged in the
// staging file, then merged), another register file, and "Очистить БД".
// The log lines are printed as they come.
#include "cli/Cli.h"

#include "data/Connections.h"
#include "data/Db.h"
#include "data/Home.h"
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

void wire(Context &ctx, imp::Run &run, int rule)
{
    run.log = [&ctx](const QString &line) {
        ctx.out << line << "\n";
        ctx.out.flush();
    };
    run.warning = [&ctx](const QString &text) { ctx.err << text << "\n"; };
    run.error = [&ctx](const QString &text) { ctx.err << text << "\n"; };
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
    if (args.size() != 1 || rule < 0) {
        ctx.err << "usage: kartoteka-cli import-db FILE [--on-duplicate add|replace|skip] [--codepage CP1251]\n";
        return 2;
    }
    const RunLock lock = RunLock::acquire(ctx.db(), QStringLiteral("Импорт из другой картотеки"));
    imp::Run run;
    wire(ctx, run, rule);
    try {
        const auto outcome = imp::importRegister(QFileInfo(args.first()).absoluteFilePath(), ctx.db(), run, codePage);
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
    if (args.size() != 1 || rule < 0) {
        ctx.err << "usage: kartoteka-cli import-xlsx FILE [--on-duplicate add|replace|skip] [--staging LOAD.db]\n";
        return 2;
    }
    if (!stagingGiven) {
        // The staging file beside the register, else the home folder's.
        const QString beside = QFileInfo(ctx.dbPath).dir().filePath(QStringLiteral("Load.db"));
        staging = QFileInfo::exists(beside) ? beside : home::loadPath();
    }
    const RunLock lock = RunLock::acquire(ctx.db(), QStringLiteral("Импорт книги Excel"));
    const QString name = QStringLiteral("cli-staging");
    QSqlDatabase s = openRegister(QFileInfo(staging).absoluteFilePath(), name, RegisterKind::Staging);
    imp::Run run;
    wire(ctx, run, rule);
    int rc = 1;
    try {
        const auto outcome = imp::importWorkbook(QFileInfo(args.first()).absoluteFilePath(), s, ctx.db(), run);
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
    if (!args.isEmpty() || !yes) {
        ctx.err << "usage: kartoteka-cli clear --yes   (Все данные будут удалены)\n";
        return 2;
    }
    const RunLock lock = RunLock::acquire(ctx.db(), QStringLiteral("Очистить БД"));
    imp::clearRegister(ctx.db());
    ctx.out << "Готово\n";
    return 0;
}

} // namespace

KT_CLI_COMMAND(QStringLiteral("import-db"),
               QStringLiteral("FILE [--on-duplicate add|replace|skip] [--codepage CP]   import another register file (SQLite or Access .mdb)"),
               importDb, true);
#ifdef KT_HAVE_XLSX
KT_CLI_COMMAND(QStringLiteral("import-xlsx"),
               QStringLiteral("FILE [--on-duplicate add|replace|skip] [--staging LOAD.db]   import an input workbook (.xlsx, .xls)"),
               importXlsx, true);
#endif
KT_CLI_COMMAND(QStringLiteral("clear"), QStringLiteral("--yes   delete every subject, object, supervision row and risk result"), clear, true);
