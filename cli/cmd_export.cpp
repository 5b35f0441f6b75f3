// The full export and the reports into a given workbook: "export OUT.xlsx",
// "report NAME OUT.xlsx [--filter TEXT]" and "report --list".
#include "cli/Cli.h"

#if defined(HAVE_KT_REPORTS) && defined(HAVE_KT_REGISTER)
#include "data/Db.h"
#include "data/SchemaCheck.h"
#include "data/Filter.h"
#include "data/ResultQueries.h"
#include "grid/GridColumn.h"
#ifdef HAVE_KT_APP
#include "app/ResultTabs.h"
#endif
#include "register/AllObjects.h"
#include "register/SubjectsColumns.h"
#include "register/SubjectsTable.h"
#include "reports/Export.h"
#include "reports/Reports.h"
#include "reports/Values.h"

#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <csignal>

using namespace kt;
using namespace kt::cli;

namespace {

// Ctrl+C stops a long export or report between rows; the workbook is not
// written then (no half-written file).
std::atomic<bool> g_abort{false};
// Does nothing but set the flag: output or memory allocation is not allowed in a signal handler.
// The work itself notices the flag later.
extern "C" void onInterrupt(int) { g_abort = true; }

// Prepares the interrupt flag and ties the report code's callbacks to the console. The result
// keeps a reference to ctx, so it must not outlive it.
reports::Progress progress(Context &ctx, const QString &title)
{
    // Cleared before the handlers are installed; the other way round, an interrupt arriving in
    // between would be lost.
    g_abort = false;
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    reports::Progress p;
    p.title = title;
    p.abort = &g_abort;
    // Percentages as the risk runs show them: one line rewritten in place on
    // a terminal, else a line per tenth of each pass.
    p.status = [&ctx](const QString &text) { ctx.line(text); };
    p.percent = [&ctx](const QString &text, int percent) { ctx.progress(text, percent); };
    return p;
}

// The columns of the grid a report's rows are shown in (their titles name
// the fields in a filter, beside the column names).
QList<GridColumn> reportColumns(reports::ReportId id)
{
    switch (id) {
    case reports::ReportId::Subjects:
    case reports::ReportId::Plan:
        return subjects::listColumns();
#ifdef HAVE_KT_APP
    case reports::ReportId::ObjectRisk:
        return app::objectRiskColumns();
    case reports::ReportId::Risk806:
        return app::risk806Columns();
#endif
    case reports::ReportId::AllObjects:
        return reg::allObjectsColumns();
    default:
        return {};
    }
}

// A column's title as the heading shows it ("Группа|Заголовок" as
// "Группа|Заголовок"), and its last line alone where no other column has it.
QHash<QString, QStringList> captionsOf(const QList<GridColumn> &columns)
{
    QHash<QString, int> leaves;
    for (const GridColumn &c : columns)
        ++leaves[c.caption.section(u'|', -1).trimmed().toCaseFolded()];
    QHash<QString, QStringList> out;
    for (const GridColumn &c : columns) {
        if (c.field.isEmpty() || c.caption.trimmed().isEmpty())
            continue;
        QStringList &names = out[c.field.toLower()];
        names << c.caption.trimmed();
        const QString leaf = c.caption.section(u'|', -1).trimmed();
        if (leaf != c.caption.trimmed() && leaves.value(leaf.toCaseFolded()) == 1)
            names << leaf;
    }
    return out;
}

const QStringList kSubjectDates = {QStringLiteral("date_registration"), QStringLiteral("date_begin"),
                                   QStringLiteral("date_end")};

// The text the subjects grid shows for a field (pick lists by name).
std::function<QString(int, const QVariant &)> subjectShown(const QStringList &fields)
{
    QList<GridColumn> columns;
    for (int f = 0; f < fields.size(); ++f) {
        const int c = subjects::listColumnOf(fields.at(f));
        GridColumn g;
        if (c >= 0) {
            g = subjects::listColumns().at(c);
        }
        columns << g;
    }
    return [columns](int f, const QVariant &v) {
        const GridColumn &c = columns.at(f);
        if (c.field.isEmpty())
            return reports::fieldText(v);
        if (c.checkBox)
            return v.isNull() ? QString() : Filter::displayText(v, Field::Boolean);
        return c.displayText(v);
    };
}

// The rows of a list report read as they are written.
reports::RowSource listStream(const QSqlDatabase &db, reports::ReportId id, const QString &filter)
{
    switch (id) {
    case reports::ReportId::Subjects: {
        reports::RowSource s = reports::queryStream(db, subjects::selectSql(), filter, {QStringLiteral("soc")}, kSubjectDates,
                                                    captionsOf(reportColumns(id)));
        s.shown = subjectShown(s.fields);
        return s;
    }
    case reports::ReportId::ObjectRisk:
        return reports::queryStream(db, queries::queryRisk2(), filter, {QStringLiteral("soc")}, {QStringLiteral("date_last_inspection")},
                                    captionsOf(reportColumns(id)));
    case reports::ReportId::Risk806:
        return reports::queryStream(db, queries::queryRisk806(), filter, {QStringLiteral("soc")}, {QStringLiteral("date_last_inspection")},
                                    captionsOf(reportColumns(id)));
    default:
        return reports::queryStream(db, queries::allObjects(), filter, {QStringLiteral("soc")}, {QStringLiteral("date_last_inspection")},
                                    captionsOf(reportColumns(reports::ReportId::AllObjects)));
    }
}

// "help report": the reports, the filter language and the fields each
// report's filter may name.
QString reportHelp()
{
    QString text = QStringLiteral(
        "  ОТЧЕТ          название отчета (список: kartoteka-cli report --list):\n");
    for (const reports::ReportInfo &r : reports::reportCatalog())
        text += QStringLiteral("                   %1 — %2 (шаблон %3)\n").arg(r.command.leftJustified(10), r.title, r.templateFile);
    text += QStringLiteral(
        "  ФАЙЛ.xlsx      новая книга; ее папка должна существовать\n"
        "  --filter ТЕКСТ только строки, которые проходят фильтр (как фильтр списка в окне; к отчету\n"
        "                 categories не применяется). Поле пишется в квадратных скобках: именем столбца\n"
        "                 или заголовком столбца таблицы окна. Сравнения: = <> > < >= <=, LIKE и NOT LIKE\n"
        "                 (% или * — любые знаки), IN (...) и NOT IN (...), IS NULL и IS NOT NULL;\n"
        "                 связки AND, OR, NOT и скобки. Текст — в одинарных кавычках, числа — с запятой\n"
        "                 или точкой (2,5 или 2.5; внутри IN (...) запятая разделяет значения, поэтому\n"
        "                 2.5 или '2,5'), даты — '01.02.2024' или #2024-02-01#. Регистр букв не важен.\n"
        "                 Примеры: [INN] LIKE '59%'\n"
        "                          [Кол-во объектов] >= 2,5 AND [Класс МР] IN (1, 2)\n"
        "                          [Юридический адрес|Индекс] = '614000' (заголовок под общим заголовком\n"
        "                          пишется целиком или одной последней строкой, если она не повторяется)\n"
        "  --list         список отчетов\n\n"
        "Поля фильтра по отчетам (имя столбца — заголовок в окне):\n");
    for (const reports::ReportInfo &r : reports::reportCatalog()) {
        const QList<GridColumn> columns = reportColumns(r.id);
        if (columns.isEmpty())
            continue;
        if (r.id == reports::ReportId::Plan) {
            text += QStringLiteral("  %1: поля отчета subjects\n").arg(r.command);
            continue;
        }
        text += QStringLiteral("  %1:\n").arg(r.command);
        for (const GridColumn &c : columns)
            if (!c.field.isEmpty())
                text += QStringLiteral("    [%1] — %2\n").arg(c.field, c.caption.isEmpty() ? QStringLiteral("(не показывается)") : c.caption);
    }
    return text;
}

bool outPath(Context &ctx, QStringList &args, QString *out)
{
    if (args.isEmpty())
        throw UsageError(QStringLiteral("Не указан файл книги (ФАЙЛ.xlsx)"));
    noMoreArguments(args.mid(1));
    if (args.first().startsWith(QLatin1String("--")))
        noMoreArguments(args);
    const QFileInfo fi(fileArgument(QStringLiteral("книги Excel"), args.first()));
    *out = fi.absoluteFilePath();
    if (!out->endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive)) {
        ctx.err << "Имя файла должно оканчиваться на .xlsx: " << args.first() << "\n";
        return false;
    }
    // The book goes into a folder that is there: a mistyped one is not made.
    const QFileInfo folder(fi.absolutePath());
    if (!folder.isDir())
        throw UsageError(QStringLiteral("Папка %1 %2: книга %3 не записана")
                             .arg(QDir::toNativeSeparators(folder.absoluteFilePath()),
                                  folder.exists() ? QStringLiteral("не является папкой") : QStringLiteral("не существует"), args.first()));
    return true;
}

// Runs a step that writes a workbook; messages and exit codes.
template <class F>
int guarded(Context &ctx, F f)
{
    // A message after a progress line rewritten in place starts a line.
    const auto endLine = [&ctx] {
        if (ctx.inPlace) {
            ctx.out << "\n";
            // The message goes to another stream, so without the flush it could appear before this
            // line break.
            ctx.out.flush();
            ctx.inPlace = false;
        }
    };
    try {
        return f();
    } catch (const reports::Cancelled &) {
        endLine();
        ctx.err << "Прервано: файл не записан\n";
        // Differs from 1, so a script can tell an interrupted run from a failed one. SIGTERM ends
        // here too, as it sets the same flag.
        return 130;
    } catch (const reports::ReportError &e) {
        endLine();
        ctx.err << e.message() << "\n";
        return 1;
    } catch (const DbError &e) {
        endLine();
        ctx.err << e.message() << "\n";
        return 1;
    }
}

int exportCommand(Context &ctx, QStringList args)
{
    QString out;
    if (!outPath(ctx, args, &out))
        return 2;
    return guarded(ctx, [&] {
        const QSqlDatabase db = ctx.db();
        // A register that lacks what the workbook is filled from is refused
        // before anything is read (columns would come out empty).
        checkSchema(db, ctx.command, RegisterKind::Working, QStringLiteral("файл не записан"));
        ctx.refuseWhileRunning();
        // One snapshot of the register from the first read to the last.
        const Transaction snapshot(db);
        const reports::Progress p = progress(ctx, QStringLiteral("Экспорт"));
        reports::ExportLeftOut left;
        std::unique_ptr<reports::Workbook> book =
            reports::fullExport(db, reports::attachExcel(), p, reports::exportRowLimit(), &left);
        p.check();
        book->save(out, p);
        ctx.line(QStringLiteral("Записан файл ") + out);
        // What the workbook's layout has no place for.
        for (const QString &l : left.lines())
            ctx.line(l);
        return 0;
    });
}

int reportCommand(Context &ctx, QStringList args)
{
    if (takeFlag(args, QStringLiteral("list"))) {
        noMoreArguments(args);
        for (const reports::ReportInfo &r : reports::reportCatalog())
            ctx.out << r.command << " " << r.title << "\n";
        return 0;
    }
    QString filter;
    const bool filtered = takeOption(args, QStringLiteral("filter"), &filter);
    if (args.isEmpty())
        throw UsageError(QStringLiteral("Не указан отчет (kartoteka-cli report --list)"));
    const QString name = args.takeFirst();
    const reports::ReportInfo *info = reports::findReport(name);
    if (!info) {
        ctx.err << "Неизвестный отчет: " << name << " (kartoteka-cli report --list)\n";
        return 2;
    }
    QString out;
    if (!outPath(ctx, args, &out))
        return 2;
    if (filtered && info->id == reports::ReportId::Categories) {
        ctx.err << "Отчет categories строится по своим запросам: --filter к нему не применяется\n";
        return 2;
    }
    return guarded(ctx, [&]() -> int {
        const QSqlDatabase db = ctx.db();
        // A register that lacks what the workbook is filled from is refused
        // before anything is read (columns would come out empty).
        checkSchema(db, ctx.command, RegisterKind::Working, QStringLiteral("файл не записан"));
        ctx.refuseWhileRunning();
        const Transaction snapshot(db);
        const reports::Excel excel = reports::attachExcel();
        reports::Progress p = progress(ctx, QStringLiteral("Отчет"));
        std::unique_ptr<reports::Workbook> book;
        switch (info->id) {
        case reports::ReportId::Plan:
            // The subjects in the order of id_subject, their data read beside them.
            book = reports::openTemplate(excel, info->templateFile);
            reports::writePlanInOrder(db, listStream(db, reports::ReportId::Subjects, filter), *book, p);
            break;
        case reports::ReportId::Subjects:
        case reports::ReportId::ObjectRisk:
        case reports::ReportId::Risk806:
        case reports::ReportId::AllObjects: {
            // The template first (a missing one refuses before the list is read).
            book = reports::openTemplate(excel, info->templateFile);
            const reports::RowSource rows = listStream(db, info->id, filter);
            reports::writeListReport(info->id, rows, *book, p);
            break;
        }
        case reports::ReportId::Categories:
            book = reports::openTemplate(excel, info->templateFile);
            if (!reports::writeCategories(db, *book, p)) {
                ctx.line(QStringLiteral("Нет результатов расчета по 806: файл не записан"));
                return 0;
            }
            break;
        }
        p.check();
        book->save(out, p);
        ctx.line(QStringLiteral("Записан файл ") + out);
        return 0;
    });
}

} // namespace

KT_CLI_COMMAND(QStringLiteral("export"), QStringLiteral("ФАЙЛ.xlsx   полная выгрузка картотеки в книгу Excel (шаблон export.xltx)"),
               exportCommand, true,
               QStringLiteral("  ФАЙЛ.xlsx      новая книга; ее папка должна существовать (она не создается)\n\n"
                              "Книга заполняется по шаблону export.xltx из папки templates домашней папки (у установленной\n"
                              "копии PREFIX/share/kartoteka/templates, например /usr/share/kartoteka/templates) и\n"
                              "читается командой import-xlsx. Пока другая программа ведет расчет, выгрузка не\n"
                              "выполняется: результаты в это время переписываются."));
KT_CLI_COMMAND(QStringLiteral("report"),
               QStringLiteral("ОТЧЕТ ФАЙЛ.xlsx [--filter ТЕКСТ] | --list   отчет в книгу Excel (--list: список отчетов)"),
               reportCommand, false, {}, reportHelp);
#endif
