// The risk runs: "Запустить расчет" / "Пересчитать риск" (subject risk, then
// risk by objects) and "Запустить расчет 806" / "Пересчитать риск 806".
#include "cli/Cli.h"

#include "data/Db.h"
#include "data/RunLock.h"
#include "risk/RiskEngine.h"

using namespace kt;
using namespace kt::cli;

namespace {

// Reads the options shared by both commands (UsageError for a bad value).
void parseCommon(Context &ctx, QStringList &args, risk::Options &o, SubjectChoice *subject)
{
    *subject = SubjectChoice::take(args);
    if (takeFlag(args, QStringLiteral("reference")))
        o.implementation = risk::Implementation::Reference;
    o.status = [&ctx](const QString &text) {
        if (text.startsWith(risk::kProgressPrefix) && text.endsWith(u'%'))
            ctx.progress(text, text.mid(risk::kProgressPrefix.size()).chopped(1).toInt());
        else
            ctx.line(text);
    };
}

// Runs the one-subject or the all-subjects form on the register; 1 with the
// error text when the register is refused, the subject is unknown, another
// run holds the register or the run fails.
template <class One, class All>
int runScope(Context &ctx, risk::Options &o, const SubjectChoice &choice, const QString &runOne, const QString &runAll, One one,
             All all)
{
    const QSqlDatabase db = ctx.writableDb();
    // A subject named on the command line must exist.
    const int subject = choice.resolve(ctx, db);
    // The register's run lock: refused while another run of any program
    // holds it; a lock left by a process that ended is taken over.
    const RunLock lock = ctx.runLock(db, subject >= 0 ? runOne : runAll);
    o.runLock = &lock;
    risk::Result r = subject >= 0 ? one(db, subject) : all(db);
    if (r.status == risk::Status::Aborted) {
        ctx.line(QStringLiteral("Расчет прерван"));
        return 1;
    }
    return 0;
}

int riskCommand(Context &ctx, QStringList args)
{
    risk::Options o;
    SubjectChoice subject;
    parseCommon(ctx, args, o, &subject);
    QString value;
    if (takeOption(args, QStringLiteral("kscale"), &value)) {
        const double k = positiveNumber(QStringLiteral("--kscale"), value);
        o.kscale = [k] { return k; };
    }
    if (takeOption(args, QStringLiteral("high-significance"), &value)) {
        if (value == QLatin1String("on"))
            o.highSignificance = true;
        else if (value == QLatin1String("off"))
            o.highSignificance = false;
        else
            throw UsageError(QStringLiteral("Значение --high-significance: on или off, а не «%1»").arg(value));
    }
    noMoreArguments(args);
    return runScope(
        ctx, o, subject, QStringLiteral("Пересчитать риск"), QStringLiteral("Запустить расчет"),
        [&](const QSqlDatabase &db, int id) { return risk::subjectRiskSubject(db, id, o); },
        [&](const QSqlDatabase &db) { return risk::subjectRiskAll(db, o); });
}

int risk806Command(Context &ctx, QStringList args)
{
    risk::Options o;
    SubjectChoice subject;
    parseCommon(ctx, args, o, &subject);
    noMoreArguments(args);
    return runScope(
        ctx, o, subject, QStringLiteral("Пересчитать риск 806"), QStringLiteral("Запустить расчет 806"),
        [&](const QSqlDatabase &db, int id) { return risk::risk806Subject(db, id, o); },
        [&](const QSqlDatabase &db) { return risk::risk806All(db, o); });
}

const QString kCommonHelp = subjectHelp() + QStringLiteral(
    "  --reference    построчная (эталонная) форма расчета вместо рабочей\n");

} // namespace

KT_CLI_COMMAND(QStringLiteral("risk"),
               QStringLiteral("[--subject КОД | --inn ИНН] [--kscale K] [--high-significance on|off] [--reference]   "
                              "риск субъектов, затем риск по объектам («Запустить расчет» или «Пересчитать риск»)"),
               riskCommand, true,
               kCommonHelp
                   + QStringLiteral("  --kscale K     коэффициент масштаба, число больше нуля (0,000001, 0.000001 или 1e-6;\n"
                                    "                 по умолчанию 0,000001)\n"
                                    "  --high-significance on|off\n"
                                    "                 пункт «Высокая гигиеническая значимость» (по умолчанию on)\n\n"
                                    "Расчет всех субъектов выполняется одной транзакцией: прерванный (сбой, снятие\n"
                                    "процесса) он оставляет картотеку как до расчета. Пока идет расчет, другой расчет\n"
                                    "на той же картотеке из любой программы получает отказ «Расчет уже запущен!»."));
KT_CLI_COMMAND(QStringLiteral("risk806"),
               QStringLiteral("[--subject КОД | --inn ИНН] [--reference]   категория риска по постановлению 806 («Запустить расчет 806» или «Пересчитать риск 806»)"),
               risk806Command, true, kCommonHelp);
