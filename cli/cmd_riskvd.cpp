// The risk by activity types ("Расчет риска", "Пересчитать риск(по видам
// деятельности)"), the ranks ("Расчет рангов") and the inspection planning
// ("Планирование").
#include "cli/Cli.h"

#ifdef HAVE_KT_RISK
#include "data/Db.h"
#include "risk/RiskVd.h"

#include <QDate>

using namespace kt;
using namespace kt::cli;

namespace {

void progressToOut(Context &ctx, risk::Options &o)
{
    o.status = [&ctx](const QString &text) {
        ctx.out << text << "\n";
        ctx.out.flush();
    };
}

// Nothing may be left over; 2 with the usage otherwise.
int leftOver(Context &ctx, const QStringList &args, const char *usage)
{
    if (args.isEmpty())
        return 0;
    ctx.err << "Неизвестный аргумент: " << args.first() << "\nusage: kartoteka-cli " << usage << "\n";
    return 2;
}

// A number with a decimal point or comma.
bool number(const QString &text, double *v)
{
    bool ok = false;
    *v = QString(text).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    return ok;
}

int riskVdCommand(Context &ctx, QStringList args)
{
    static const char *usage = "risk-vd [--subject ID] [--kscale K] [--reference]";
    risk::Options o;
    progressToOut(ctx, o);
    QString value;
    int subject = -1;
    if (takeOption(args, QStringLiteral("subject"), &value)) {
        bool ok = false;
        subject = value.toInt(&ok);
        if (!ok || subject < 0) {
            ctx.err << "Неверный код субъекта: " << value << "\n";
            return 2;
        }
    }
    if (takeOption(args, QStringLiteral("kscale"), &value)) {
        double k = 0;
        if (!number(value, &k)) {
            ctx.err << risk::kscaleConversionError(value) << "\n";
            return 2;
        }
        o.kscale = [k] { return k; };
    }
    if (takeFlag(args, QStringLiteral("reference")))
        o.implementation = risk::Implementation::Reference;
    if (const int rc = leftOver(ctx, args, usage))
        return rc;
    try {
        const QSqlDatabase db = ctx.db();
        if (subject >= 0) {
            if (scalar(db, QStringLiteral("SELECT count(*) FROM data_subject WHERE id_subject = ?"), {subject}).toInt() == 0) {
                ctx.err << "Субъект с кодом " << subject << " не найден\n";
                return 1;
            }
            risk::activityRiskSubject(db, subject, o);
        } else {
            risk::activityRiskAll(db, o);
        }
    } catch (const DbError &e) {
        ctx.err << e.message() << "\n";
        return 1;
    }
    return 0;
}

int ranksCommand(Context &ctx, QStringList args)
{
    static const char *usage = "ranks [--reference]";
    risk::Options o;
    progressToOut(ctx, o);
    if (takeFlag(args, QStringLiteral("reference")))
        o.implementation = risk::Implementation::Reference;
    if (const int rc = leftOver(ctx, args, usage))
        return rc;
    try {
        risk::ranks(ctx.db(), o);
    } catch (const DbError &e) {
        ctx.err << e.message() << "\n";
        return 1;
    }
    return 0;
}

int planCommand(Context &ctx, QStringList args)
{
    static const char *usage = "plan [--current-year Y] [--capacity work=H,cust=H,pop=H,child=H,zpp=H,epid=H] [--reference]";
    risk::Options o;
    progressToOut(ctx, o);
    risk::PlanOptions p;
    p.currentYear = QDate::currentDate().year();
    QString value;
    if (takeOption(args, QStringLiteral("current-year"), &value)) {
        bool ok = false;
        p.currentYear = value.toInt(&ok);
        if (!ok || p.currentYear < 1 || p.currentYear > 9998) {
            ctx.err << "Неверный год: " << value << "\n";
            return 2;
        }
    }
    // Directions named on the command line, the others from table Power.
    std::array<std::optional<double>, risk::DirectionCount> given{};
    if (takeOption(args, QStringLiteral("capacity"), &value)) {
        static const char *names[risk::DirectionCount] = {"work", "cust", "pop", "child", "zpp", "epid"};
        for (const QString &item : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const qsizetype eq = item.indexOf(QLatin1Char('='));
            int d = -1;
            for (int i = 0; i < risk::DirectionCount; ++i)
                if (eq > 0 && item.left(eq).trimmed() == QLatin1String(names[i]))
                    d = i;
            double h = 0;
            if (d < 0 || !number(item.mid(eq + 1).trimmed(), &h)) {
                ctx.err << "Неверная мощность: " << item << " (ожидается work=H,cust=H,pop=H,child=H,zpp=H,epid=H)\n";
                return 2;
            }
            given[std::size_t(d)] = h;
        }
    }
    if (takeFlag(args, QStringLiteral("reference")))
        o.implementation = risk::Implementation::Reference;
    if (const int rc = leftOver(ctx, args, usage))
        return rc;
    try {
        const QSqlDatabase db = ctx.db();
        p.capacity = risk::loadPower(db);
        for (std::size_t d = 0; d < given.size(); ++d)
            if (given[d])
                p.capacity[d] = *given[d];
        risk::plan(db, p, o);
        const qint64 rows = scalar(db, QStringLiteral("SELECT count(*) FROM risk_each_obj WHERE plan = ?"), {p.currentYear + 1}).toLongLong();
        ctx.out << "Запланировано на " << (p.currentYear + 1) << " год: " << rows << "\n";
    } catch (const DbError &e) {
        ctx.err << e.message() << "\n";
        return 1;
    }
    return 0;
}

} // namespace

KT_CLI_COMMAND(QStringLiteral("risk-vd"),
               QStringLiteral("[--subject ID] [--kscale K] [--reference]   risk by activity types (all subjects, or one)"),
               riskVdCommand, true);
KT_CLI_COMMAND(QStringLiteral("ranks"), QStringLiteral("[--reference]   ranks within the classes"), ranksCommand, true);
KT_CLI_COMMAND(QStringLiteral("plan"),
               QStringLiteral("[--current-year Y] [--capacity work=H,cust=H,pop=H,child=H,zpp=H,epid=H] [--reference]"
                              "   inspection plan for next year (capacities not given come from table Power)"),
               planCommand, true);
#endif
