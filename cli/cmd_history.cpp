// The register's history of changes: listing it (all of it, a subject's, from
// a day, a user's), a workbook of the listing, and removing old entries.
#include "cli/Cli.h"

#include "data/Db.h"
#include "data/History.h"

#ifdef HAVE_KT_REPORTS
#include "reports/QuickCopy.h"
#endif

#include <QFileInfo>

using namespace kt;
using namespace kt::cli;

namespace {

// Turns an option's text into a day. The option's name is passed only so that the error can quote
// it. A text that is no date throws, so callers get a valid QDate and may test isValid() to mean
// "the option was given".
QDate dayOption(const QString &option, const QString &value)
{
    const QDate d = history::parseDay(value);
    if (!d.isValid())
        throw UsageError(QStringLiteral("%1: «%2» не является датой (ГГГГ-ММ-ДД или ДД.ММ.ГГГГ)").arg(option, value));
    return d;
}

int historyCommand(Context &ctx, QStringList args)
{
    // Options not given leave their filter field at its default (zero, empty text, invalid day),
    // and the tests below read that default as "not given".
    history::Filter filter;
    QString value, workbook;
    if (takeOption(args, QStringLiteral("subject"), &value))
        filter.subject = positiveId(QStringLiteral("--subject"), value);
    if (takeOption(args, QStringLiteral("inn"), &value)) {
        if (value.isEmpty())
            throw UsageError(QStringLiteral("--inn: не указан ИНН"));
        filter.inn = value;
    }
    if (filter.subject && !filter.inn.isEmpty())
        throw UsageError(QStringLiteral("--subject и --inn вместе не указываются"));
    if (takeOption(args, QStringLiteral("since"), &value))
        filter.since = dayOption(QStringLiteral("--since"), value);
    if (takeOption(args, QStringLiteral("user"), &value))
        filter.user = value;
    // Stays an invalid date unless --trim-before is given, which is how the code below tells a
    // removal from a listing.
    QDate trim;
    if (takeOption(args, QStringLiteral("trim-before"), &value))
        trim = dayOption(QStringLiteral("--trim-before"), value);
    const bool hasXlsx = takeOption(args, QStringLiteral("xlsx"), &workbook);
    noMoreArguments(args);
    // trimBefore() receives the day alone. If a filter were let through here, it would be ignored
    // and the removal would reach further than the command line says.
    if (trim.isValid() && (filter.subject || !filter.inn.isEmpty() || filter.since.isValid() || !filter.user.isEmpty() || hasXlsx))
        throw UsageError(QStringLiteral("--trim-before указывается без других параметров"));
#ifndef HAVE_KT_REPORTS
    // Without the reports library the workbook branch below has no body and would return 0 with
    // nothing written, so the option is refused before the register is opened.
    if (hasXlsx)
        throw UsageError(QStringLiteral("--xlsx: эта сборка не записывает книги Excel"));
#endif
    // The ending is compared without regard to case, so "LIST.XLSX" passes and "list.xls" does
    // not.
    if (hasXlsx && !workbook.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive))
        throw UsageError(QStringLiteral("--xlsx: имя книги должно оканчиваться на .xlsx: %1").arg(workbook));

    if (trim.isValid()) {
        // Only the removal asks for the writable register; the listing below takes ctx.db().
        const QSqlDatabase db = ctx.writableDb();
        const qint64 removed = history::trimBefore(db, trim);
        ctx.out << "Удалено записей истории: " << removed << " (до " << trim.toString(QStringLiteral("dd.MM.yyyy")) << ")\n";
        return 0;
    }
    const QSqlDatabase db = ctx.db();
    const QList<history::Entry> list = history::entries(db, filter);
    if (hasXlsx) {
#ifdef HAVE_KT_REPORTS
        QList<QStringList> rows;
        rows.reserve(list.size());
        for (const history::Entry &e : list)
            rows << history::entryTexts(e);
        // The captions and each row come from the same pair, entryCaptions() and entryTexts(),
        // that the printed listing uses, so both forms show the same columns. A new column has to
        // go into both functions in the same place.
        auto book = reports::quickCopyWorkbook(history::entryCaptions(), rows, {17, 12, 12, 12, 30, 18, 16, 10, 9, 80});
        book->save(QFileInfo(workbook).absoluteFilePath());
        ctx.out << "Записей истории: " << list.size() << "; книга: " << workbook << "\n";
#endif
        return 0;
    }
    // The caption line is printed even when no entry matches, so an empty result is one line of
    // captions and exit code 0.
    ctx.out << history::entryCaptions().join(u'\t') << "\n";
    for (const history::Entry &e : list)
        ctx.out << history::entryTexts(e).join(u'\t') << "\n";
    return 0;
}

} // namespace

KT_CLI_COMMAND(QStringLiteral("history"),
               QStringLiteral("[--subject ID|--inn ИНН] [--since ДАТА] [--user ИМЯ] [--xlsx КНИГА.xlsx] | --trim-before ДАТА   "
                              "история изменений картотеки (новые записи первыми)"),
               historyCommand, true,
               QStringLiteral("  --subject ID        записи субъекта, его объектов и их данных (и его классы после расчетов)\n"
                              "  --inn ИНН           то же для субъектов с этим ИНН (сейчас или прежде)\n"
                              "  --since ДАТА        записи с этого дня (ГГГГ-ММ-ДД или ДД.ММ.ГГГГ)\n"
                              "  --user ИМЯ          записи этого пользователя\n"
                              "  --xlsx КНИГА.xlsx   записать перечень в новую книгу Excel вместо вывода\n"
                              "  --trim-before ДАТА  удалить записи до этого дня (только владелец картотеки; удаление\n"
                              "                      само записывается в историю)"));
