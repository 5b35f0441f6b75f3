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

#include <iconv.h>
#endif

#include <QDir>
#include <QFileInfo>

using namespace kt;
using namespace kt::cli;

namespace {

// "--on-duplicate add|replace|skip" (skip when not given); -1 for a wrong word.
int duplicateRule(QStringList &args)
{
    // A wrong word is returned as -1, not thrown, and both imports test for it after taking their
    // own options. This relies on the three rule constants not being negative.
    QString rule;
    if (!takeOption(args, QStringLiteral("on-duplicate"), &rule))
        return imp::SkipSubject;
    // The words are compared exactly: "add" is accepted, while "Add" falls through to -1.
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
    // Each arg() fills the lowest marker still open, so the order of the calls must follow %1 to
    // %8 and not the order of the fields in Stats. The last two figures have different sources: %7
    // is the import's own count of refused rows, %8 the number of log lines that wire() recognised
    // as errors.
    ctx.line(QStringLiteral("Субъектов добавлено: %1; уже зарегистрированных: %2 (дополнено объектами: %3, объекты заменены: %4, "
                            "пропущено как дубликаты: %5); объектов загружено: %6; строк отклонено базой данных: %7; "
                            "ошибок в журнале: %8")
                 .arg(s.subjectsAdded).arg(s.duplicates).arg(s.duplicatesAdded).arg(s.replaced).arg(s.skipped).arg(s.objects)
                 .arg(s.refused).arg(errorLines));
}

// The log lines of the run (those that tell an error are counted).
void wire(Context &ctx, imp::Run &run, int rule, const QString &file, int *errorLines)
{
    // These callbacks keep a reference to ctx and the pointer errorLines, so both must outlive the
    // run. The callers hold the counter in the same function as the Run and read it after the
    // import returns.
    run.log = [&ctx, errorLines](const QString &line) {
        // A line counts as an error by its first word alone, and both spellings are matched. A log
        // text that begins otherwise is printed but not counted.
        if (line.startsWith(QStringLiteral("Ошибка")) || line.startsWith(QStringLiteral("Ощибка")))
            ++*errorLines;
        ctx.line(line);
    };
    // The run's overall progress, as the other long runs show theirs.
    run.overall = [&ctx](int percent) { ctx.progress(QStringLiteral("Импорт: %1%").arg(percent), percent); };
    // Warnings go to the error stream and leave the error count unchanged.
    run.warning = [&ctx](const QString &text) { ctx.err << text << "\n"; };
    // On a terminal the file is not in view, as it is in the window's
    // dialog: an error that does not name it is followed by its name.
    run.error = [&ctx, file](const QString &text) {
        ctx.err << text;
        // The callers pass the absolute path, so a text that mentions only "old.mdb" still gets
        // the full path appended.
        if (!text.contains(file))
            ctx.err << ": " << file;
        ctx.err << "\n";
    };
    // Answers for the user with the rule from the command line, and sets the flag that extends the
    // answer to the later duplicates. The rule is never -1 here, because both imports throw on it
    // before they call wire().
    run.askDuplicate = [rule](const QString &, bool *all) {
        *all = true;
        return rule;
    };
}

// A code page the text converter (iconv, which reads the Access files'
// texts) knows; a UsageError otherwise.
void checkCodePage(const QString &codePage)
{
    const QByteArray name = codePage.trimmed().toLatin1();
    // Characters outside Latin-1 do not survive toLatin1(), so comparing the name with its round
    // trip catches a code page typed with Cyrillic look-alike letters. An empty or blank name is
    // refused as well.
    if (!name.isEmpty() && codePage.trimmed() == QString::fromLatin1(name)) {
        // Opening a converter is the test itself: iconv_open gives (iconv_t)-1 for a name it does
        // not know. Nothing is converted, so a descriptor that did open is closed at once.
        const iconv_t cd = iconv_open("UTF-8", name.constData());
        if (cd != iconv_t(-1)) {
            iconv_close(cd);
            return;
        }
    }
    throw UsageError(QStringLiteral("Неизвестная кодировка --codepage «%1»: укажите кодовую страницу, которую знает "
                                    "преобразователь текстов (например CP1251, CP866, KOI8-R; список: iconv -l)")
                         .arg(codePage));
}

int importDb(Context &ctx, QStringList args)
{
    const int rule = duplicateRule(args);
    QString codePage;
    // Checked while the command line is being read, so an unknown code page stops the command
    // before the register is opened or locked.
    if (takeOption(args, QStringLiteral("codepage"), &codePage))
        checkCodePage(codePage);
    if (rule < 0)
        throw UsageError(QStringLiteral("Значение --on-duplicate: add, replace или skip"));
    if (args.isEmpty())
        throw UsageError(QStringLiteral("Не указан файл картотеки, из которой загружать"));
    // The first argument is the file; whatever follows it is handed to noMoreArguments() to be
    // refused.
    if (args.size() > 1)
        noMoreArguments(args.mid(1));
    fileArgument(QStringLiteral("картотеки, из которой загружать"), args.first());
    // The register is written: a damaged, read-only or foreign file is
    // refused before anything is read into it.
    const QSqlDatabase db = ctx.writableDb();
    // Held in a named variable so that the lock lasts for the rest of the function, through the
    // import and the closing counts. An unnamed temporary would be gone at the end of this
    // statement.
    const RunLock lock = ctx.runLock(db, QStringLiteral("Импорт из другой картотеки"));
    imp::Run run;
    int errorLines = 0;
    // The same absolute path goes to the import below, so an error that already names the file in
    // full is not given its name twice.
    wire(ctx, run, rule, QFileInfo(args.first()).absoluteFilePath(), &errorLines);
    try {
        imp::DbImportStats stats;
        const auto outcome = imp::importRegister(QFileInfo(args.first()).absoluteFilePath(), db, run, codePage, &stats);
        // A refused source gets no closing counts. Any other outcome prints them, but only
        // Completed returns 0, so a run may show its counts and still end with 1.
        if (outcome != imp::DbImportOutcome::Refused)
            tellCounts(ctx, stats, errorLines);
        return outcome == imp::DbImportOutcome::Completed ? 0 : 1;
    } catch (const imp::SourceError &e) {
        // Only an error of the source file is turned into a message and exit code 1 here; other
        // exceptions pass on to the caller.
        ctx.err << e.message() << "\n";
        return 1;
    }
}

#ifdef KT_HAVE_XLSX
int importXlsx(Context &ctx, QStringList args)
{
    const int rule = duplicateRule(args);
    QString staging;
    // Remembered apart from the path, because staging is filled with the default further down and
    // could then no longer show whether the option was given.
    const bool stagingGiven = takeOption(args, QStringLiteral("staging"), &staging);
    if (rule < 0)
        throw UsageError(QStringLiteral("Значение --on-duplicate: add, replace или skip"));
    if (args.isEmpty())
        throw UsageError(QStringLiteral("Не указана книга Excel"));
    if (args.size() > 1)
        noMoreArguments(args.mid(1));
    fileArgument(QStringLiteral("книги Excel"), args.first());
    if (stagingGiven)
        fileArgument(QStringLiteral("загрузки (--staging)"), staging);
    // The register's own staging file (made when it is not there yet, under
    // the register's run lock): imports into other registers never meet it.
    if (!stagingGiven)
        staging = home::stagingFileOf(ctx.dbPath);
    const QSqlDatabase db = ctx.writableDb();
    const RunLock lock = ctx.runLock(db, QStringLiteral("Импорт книги Excel"));
    // Only the default staging file is created on demand. One named with --staging has gone
    // through fileArgument() above instead.
    if (!stagingGiven)
        ensureStagingFile(staging);
    // The connection is opened and closed by this name, so both closeConnection() calls below must
    // use the same one.
    const QString name = QStringLiteral("cli-staging");
    QSqlDatabase s = openRegister(QFileInfo(staging).absoluteFilePath(), name, RegisterKind::Staging);
    imp::Run run;
    int errorLines = 0;
    wire(ctx, run, rule, QFileInfo(args.first()).absoluteFilePath(), &errorLines);
    // Stays 1 unless the workbook is imported completely.
    int rc = 1;
    try {
        imp::WorkbookStats stats;
        const auto outcome = imp::importWorkbook(QFileInfo(args.first()).absoluteFilePath(), s, db, run, &stats);
        // A workbook of the wrong layout gets no closing counts. For the others the counts are
        // those of the merge into the register, kept in stats.merge.
        if (outcome != imp::WorkbookOutcome::WrongTemplate)
            tellCounts(ctx, stats.merge, errorLines);
        rc = outcome == imp::WorkbookOutcome::Completed ? 0 : 1;
    } catch (...) {
        // The handle is emptied before the connection is closed, since Qt expects no QSqlDatabase
        // to refer to a connection that is being removed. The exception then goes on to the
        // caller, with the staging connection already closed.
        s = QSqlDatabase();
        closeConnection(name);
        throw;
    }
    // The same release as in the catch block, in the same order, for a run that returned normally.
    s = QSqlDatabase();
    closeConnection(name);
    return rc;
}
#endif

int clear(Context &ctx, QStringList args)
{
    const bool yes = takeFlag(args, QStringLiteral("yes"));
    // Comes before the test of --yes, so a mistyped option is reported as such and not as a
    // missing confirmation.
    noMoreArguments(args);
    if (!yes)
        throw UsageError(QStringLiteral("Все данные будут удалены: подтвердите параметром --yes"));
    // Reached only with --yes; until then neither the register nor its lock has been touched.
    const QSqlDatabase db = ctx.writableDb();
    const RunLock lock = ctx.runLock(db, QStringLiteral("Очистить БД"));
    imp::clearRegister(db);
    ctx.out << "Готово\n";
    return 0;
}

// The help of --on-duplicate, the same for both imports.
const QString kDuplicateHelp = QStringLiteral(
    "  --on-duplicate add|replace|skip\n"
    "                 субъект, ИНН которого уже есть в картотеке (в окне — вопрос «Субъект c ИНН ... уже существует»):\n"
    "                   add     — «Добавить все его объекты»: субъект картотеки остается как есть, объекты\n"
    "                             из файла добавляются к нему;\n"
    "                   replace — «Заменить все его объекты»: объекты субъекта картотеки удаляются со всеми\n"
    "                             их данными надзора, затем добавляются объекты из файла;\n"
    "                   skip    — «Пропустить»: субъект и все его объекты из файла не загружаются.\n"
    "                 По умолчанию skip. Новые субъекты загружаются всегда со всеми объектами.\n");

// What "clear" deletes, from the very list it runs, and what stays.
QString clearHelp()
{
    QStringList tables;
    for (const QString &sql : imp::clearStatements())
        tables << sql.trimmed().section(u' ', 2, 2);
    QString text = QStringLiteral("Удаляются все строки таблиц:\n");
    QString line = QStringLiteral(" ");
    for (const QString &t : tables) {
        // Wraps the list of names. The joining space is not in the sum, so a line can reach 101
        // characters: with 90 in the line, a name of 10 still fits (100 is not over 100), and one
        // of 11 starts a new line.
        if (line.size() + t.size() > 100) {
            text += line + u'\n';
            line = QStringLiteral(" ");
        }
        // Each name brings its own leading space, which together with the one that starts the line
        // indents the list by two.
        line += u' ' + t;
    }
    // The last line is still pending when the loop ends, so it is added here; the text joined to
    // it begins with a line break.
    text += line + QStringLiteral(
        "\nто есть субъекты, их объекты и связи с видами деятельности (dict_join), данные надзора\n"
        "(нарушения, проверки, лабораторные исследования, постановления, лицензии, население под\n"
        "воздействием, работники, потребители) и результаты расчета риска по объектам и видам деятельности.\n"
        "Остаются: справочники (dict_*, кроме dict_join), Health_demage, Frequencies, шкала (Scale), мощность\n"
        "службы (Power) и результаты расчета по постановлению 806 (risk_806). Файл загрузки (Load.db) не\n"
        "меняется. Удаление не отменить: сохраните копию (kartoteka-cli export или копия файла).\n");
    return text;
}

} // namespace

KT_CLI_COMMAND(QStringLiteral("import-db"),
               QStringLiteral("ФАЙЛ [--on-duplicate add|replace|skip] [--codepage КОДИРОВКА]   "
                              "загрузить данные из другой картотеки (SQLite или Access .mdb)"),
               importDb, true,
               QStringLiteral("  ФАЙЛ           другая картотека: файл этой программы (.db) или файл Access (.mdb, через\n"
                              "                 mdbtools); файл загрузки (Load.db) и посторонние базы не принимаются\n"
                              ) + kDuplicateHelp + QStringLiteral(
                              "  --codepage КОДИРОВКА\n"
                              "                 кодировка текстов файлов Access 97 (Jet 3), например CP1251 (по умолчанию),\n"
                              "                 CP866 или KOI8-R — любая, которую знает iconv (iconv -l); файлам Access 2000\n"
                              "                 и новее не нужна\n\n"
                              "Загрузка идет одной транзакцией под блокировкой расчета картотеки: при сбое или\n"
                              "прерывании картотека остается как до загрузки. Строка, которую картотека не принимает,\n"
                              "пропускается с записью в журнал (вывод команды)."));
#ifdef KT_HAVE_XLSX
// Registered under the same condition that compiles importXlsx(), so a build without the workbook
// reader does not offer the command.
KT_CLI_COMMAND(QStringLiteral("import-xlsx"),
               QStringLiteral("ФАЙЛ [--on-duplicate add|replace|skip] [--staging LOAD.db]   "
                              "загрузить книгу Excel входного шаблона (.xlsx, .xls)"),
               importXlsx, true,
               QStringLiteral("  ФАЙЛ           книга входного шаблона (.xlsx или .xls) с четырьмя листами, как их пишет\n"
                              "                 полная выгрузка (kartoteka-cli export)\n"
                              ) + kDuplicateHelp + QStringLiteral(
                              "  --staging LOAD.db\n"
                              "                 файл загрузки, куда книга сначала переносится и где проверяется; по умолчанию\n"
                              "                 Load.db рядом с картотекой, если он есть, иначе DB/Load.db домашней папки\n"
                              "                 (у установленной копии ~/.local/share/kartoteka/DB/Load.db). Его прежнее\n"
                              "                 содержимое заменяется, картотека при этом не меняется\n\n"
                              "Книга проверяется до того, как что-либо записано; затем данные переносятся в картотеку\n"
                              "одной транзакцией под блокировкой расчета картотеки. Строка, которую картотека не\n"
                              "принимает, пропускается с записью в журнал (вывод команды)."));
#endif
// clearHelp is handed over as a function, not as finished text like kDuplicateHelp, since its list
// is put together from clearStatements().
KT_CLI_COMMAND(QStringLiteral("clear"), QStringLiteral("--yes   удалить все субъекты, объекты, данные надзора и результаты расчета («Очистить БД»)"), clear, true,
               QStringLiteral("  --yes          подтверждение: без него команда ничего не удаляет\n\n"),
               clearHelp);
