// The risk runs: "Запустить расчет" / "Пересчитать риск" (subject risk, then
// risk by objects) and "Запустить расчет 806" / "Пересчитать риск 806".
#include "cli/Cli.h"

#ifdef HAVE_KT_RISK
#include "data/Db.h"
#include "risk/RiskEngine.h"

using namespace kt;
using namespace kt::cli;

namespace {

// Reads the options shared by both commands; false (with a message) on a bad value.
bool parseCommon(Context &ctx, QStringList &args, risk::Options &o, int *subject)
{
    *subject = -1;
    QString value;
    if (takeOption(args, QStringLiteral("subject"), &value)) {
        bool ok = false;
        *subject = value.toInt(&ok);
        if (!ok) {
            ctx.err << "Неверный код субъекта: " << value << "\n";
            return false;
        }
    }
    if (takeFlag(args, QStringLiteral("reference")))
        o.implementation = risk::Implementation::Reference;
    o.status = [&ctx](const QString &text) { ctx.out << text << "\n"; ctx.out.flush(); };
    return true;
}

// A subject named on the command line must exist.
bool subjectExists(Context &ctx, const QSqlDatabase &db, int subject)
{
    if (subject < 0 || scalar(db, QStringLiteral("SELECT count(*) FROM data_subject WHERE id_subject = ?"), {subject}).toInt() > 0)
        return true;
    ctx.err << "Субъект с кодом " << subject << " не найден\n";
    return false;
}

// Runs the one-subject or the all-subjects form on the register; 1 with the
// error text when the subject is unknown or the run fails.
template <class One, class All>
int runScope(Context &ctx, int subject, One one, All all)
{
    try {
        const QSqlDatabase db = ctx.db();
        if (!subjectExists(ctx, db, subject))
            return 1;
        if (subject >= 0)
            one(db, subject);
        else
            all(db);
    } catch (const DbError &e) {
        ctx.err << e.message() << "\n";
        return 1;
    }
    return 0;
}

int finish(Context &ctx, QStringList &args, const char *usage)
{
    if (!args.isEmpty()) {
        ctx.err << "Неизвестный аргумент: " << args.first() << "\nusage: kartoteka-cli " << usage << "\n";
        return 2;
    }
    return 0;
}

int riskCommand(Context &ctx, QStringList args)
{
    static const char *usage = "risk [--subject ID] [--kscale K] [--high-significance on|off] [--reference]";
    risk::Options o;
    int subject;
    if (!parseCommon(ctx, args, o, &subject))
        return 2;
    QString value;
    if (takeOption(args, QStringLiteral("kscale"), &value)) {
        bool ok = false;
        const double k = QString(value).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
        if (!ok) {
            ctx.err << risk::kscaleConversionError(value) << "\n";
            return 2;
        }
        o.kscale = [k] { return k; };
    }
    if (takeOption(args, QStringLiteral("high-significance"), &value)) {
        if (value == QLatin1String("on"))
            o.highSignificance = true;
        else if (value == QLatin1String("off"))
            o.highSignificance = false;
        else {
            ctx.err << "--high-significance: on или off, а не " << value << "\n";
            return 2;
        }
    }
    if (const int rc = finish(ctx, args, usage))
        return rc;
    return runScope(
        ctx, subject, [&](const QSqlDatabase &db, int id) { risk::subjectRiskSubject(db, id, o); },
        [&](const QSqlDatabase &db) { risk::subjectRiskAll(db, o); });
}

int risk806Command(Context &ctx, QStringList args)
{
    static const char *usage = "risk806 [--subject ID] [--reference]";
    risk::Options o;
    int subject;
    if (!parseCommon(ctx, args, o, &subject))
        return 2;
    if (const int rc = finish(ctx, args, usage))
        return rc;
    return runScope(
        ctx, subject, [&](const QSqlDatabase &db, int id) { risk::risk806Subject(db, id, o); },
        [&](const QSqlDatabase &db) { risk::risk806All(db, o); });
}

} // namespace

KT_CLI_COMMAND(QStringLiteral("risk"),
               QStringLiteral("[--subject ID] [--kscale K] [--high-significance on|off] [--reference]   subject risk, then risk by objects"
                              " (all subjects, or one)"),
               riskCommand, true);
KT_CLI_COMMAND(QStringLiteral("risk806"), QStringLiteral("[--subject ID] [--reference]   risk category by decree 806 (all subjects, or one)"),
               risk806Command, true);
#endif
