// The risk by activity types ("Расчет риска", "Пересчитать риск(по видам
// деятельности)"), the ranks ("Расчет рангов") and the inspection planning
// ("Планирование").
#include "cli/Cli.h"

#include "data/Db.h"
#include "data/RunLock.h"
#include "risk/RiskVd.h"

#include <QDate>
#include <QRegularExpression>

#include <optional>

using namespace kt;
using namespace kt::cli;

namespace {

// Progress texts ("Расчет риска: N%", "Расчет рангов: N%") as progress,
// other texts as lines.
void progressToOut(Context &ctx, risk::Options &o)
{
    // The callback keeps a reference to ctx and is stored in o, so ctx must live as long as the
    // options are in use.
    o.status = [&ctx](const QString &text) {
        for (const QString &prefix : {risk::kProgressPrefix, risk::kRanksProgressPrefix}) {
            if (text.startsWith(prefix) && text.endsWith(u'%')) {
                // What stands between the prefix and the percent sign is the number: from a text
                // ending in "45%", mid() leaves "45%", chopped(1) leaves "45", and progress gets
                // 45. Text there that is no number would be reported as 0.
                ctx.progress(text, text.mid(prefix.size()).chopped(1).toInt());
                return;
            }
        }
        ctx.line(text);
    };
}

// Runs `body` on the writable register under its run lock; 1 when the run
// was stopped.
template <class Body>
int underLock(Context &ctx, risk::Options &o, const QString &run, Body body)
{
    const QSqlDatabase db = ctx.writableDb();
    // The body is called twice. This first call, with a null result, is for checks that need the
    // register but not the lock; an exit code returned from it ends the command before any lock is
    // taken. The real work must wait for the second call.
    std::optional<int> refused = body(db, nullptr);
    if (refused)
        return *refused;
    const RunLock lock = RunLock::acquire(db, run);
    // Tells the user when the lock was taken over from a process that had ended, and describes its
    // former holder.
    if (const auto before = lock.takenOver())
        ctx.line(QStringLiteral("Снята блокировка картотеки, оставленная завершившимся процессом. ") + before->describe());
    // Must be set before the second call: the bodies hold the same options by reference and pass
    // them to the engine. The pointer is to a local lock, so it is good only until this function
    // returns.
    o.runLock = &lock;
    risk::Result r;
    // The exit code of this call is not looked at; the body reports through r.
    body(db, &r);
    // Only Aborted gives 1; any other status returns 0.
    if (r.status == risk::Status::Aborted) {
        ctx.line(QStringLiteral("Расчет прерван"));
        return 1;
    }
    return 0;
}

int riskVdCommand(Context &ctx, QStringList args)
{
    risk::Options o;
    progressToOut(ctx, o);
    QString value;
    // The choice is taken from the arguments here but can be turned into an id only once the
    // register is open, which happens in the first call of the body.
    const SubjectChoice choice = SubjectChoice::take(args);
    // Negative means all subjects. It is declared outside the body because the first call sets it
    // and the second one reads it.
    int subject = -1;
    if (takeOption(args, QStringLiteral("kscale"), &value)) {
        const double k = positiveNumber(QStringLiteral("--kscale"), value);
        // The number is captured by value, so the callback does not depend on this block's
        // variable after it ends.
        o.kscale = [k] { return k; };
    }
    if (takeFlag(args, QStringLiteral("reference")))
        o.implementation = risk::Implementation::Reference;
    noMoreArguments(args);
    // The name of the run is chosen by whether a subject was given, not by its id, which is still
    // unknown at this point.
    return underLock(ctx, o, choice.given() ? QStringLiteral("Пересчитать риск(по видам деятельности)") : QStringLiteral("Расчет риска"),
                     [&](const QSqlDatabase &db, risk::Result *r) -> std::optional<int> {
                         if (!r) {
                             // A subject named on the command line must exist.
                             subject = choice.resolve(ctx, db);
                             return std::nullopt;
                         }
                         *r = subject >= 0 ? risk::activityRiskSubject(db, subject, o) : risk::activityRiskAll(db, o);
                         return std::nullopt;
                     });
}

int ranksCommand(Context &ctx, QStringList args)
{
    risk::Options o;
    progressToOut(ctx, o);
    if (takeFlag(args, QStringLiteral("reference")))
        o.implementation = risk::Implementation::Reference;
    noMoreArguments(args);
    return underLock(ctx, o, QStringLiteral("Расчет рангов"), [&](const QSqlDatabase &db, risk::Result *r) -> std::optional<int> {
        // There is nothing to check beforehand, so the first call, with a null result, does
        // nothing.
        if (r)
            *r = risk::ranks(db, o);
        return std::nullopt;
    });
}

int planCommand(Context &ctx, QStringList args)
{
    risk::Options o;
    progressToOut(ctx, o);
    risk::PlanOptions p;
    // The default is the year of the system clock; --current-year replaces it.
    p.currentYear = QDate::currentDate().year();
    QString value;
    if (takeOption(args, QStringLiteral("current-year"), &value)) {
        bool ok = false;
        p.currentYear = value.toInt(&ok);
        // The plan is made for the year after this one, so the limit of 9998 keeps the planned
        // year at 9999 or below, within four digits.
        if (!ok || p.currentYear < 1 || p.currentYear > 9998)
            throw UsageError(QStringLiteral("Значение --current-year: год от 1 до 9998, а не «%1»").arg(value));
    }
    // Directions named on the command line; the others from table Power.
    std::array<std::optional<double>, risk::DirectionCount> given{};
    if (takeOption(args, QStringLiteral("capacity"), &value)) {
        // The position of a name is its index in given and in p.capacity, so the order must match
        // the engine's directions. Reordering the names would give the hours to another direction
        // without any error.
        static const char *names[risk::DirectionCount] = {"work", "cust", "pop", "child", "zpp", "epid"};
        // The items part at a comma before the next name ("work=2,5,cust=3":
        // a decimal comma stays in its number).
        static const QRegularExpression nextItem(QStringLiteral(",(?=\\s*[A-Za-z_]+\\s*=)"));
        // In "work=2,5,cust=3" the first comma is followed by a digit and stays in the number, the
        // second by a name and "=", which gives "work=2,5" and "cust=3". An unknown name is split
        // off in the same way and refused below. An empty value gives no items, so the whole
        // capacity comes from Power.
        for (const QString &item : value.split(nextItem, Qt::SkipEmptyParts)) {
            const qsizetype eq = item.indexOf(QLatin1Char('='));
            int d = -1;
            // eq is -1 for an item without "=" and 0 for one without a name; both leave d at -1
            // and are refused. Names must match in case, though spaces around them are dropped.
            for (int i = 0; i < risk::DirectionCount; ++i)
                if (eq > 0 && item.left(eq).trimmed() == QLatin1String(names[i]))
                    d = i;
            if (d < 0)
                throw UsageError(QStringLiteral("Значение --capacity: work=H,cust=H,pop=H,child=H,zpp=H,epid=H, а не «%1»").arg(item));
            // A direction named twice keeps its last value.
            given[std::size_t(d)] = nonNegativeNumber(QStringLiteral("--capacity ") + QLatin1String(names[d]), item.mid(eq + 1).trimmed());
        }
    }
    if (takeFlag(args, QStringLiteral("reference")))
        o.implementation = risk::Implementation::Reference;
    noMoreArguments(args);
    return underLock(ctx, o, QStringLiteral("Планирование"), [&](const QSqlDatabase &db, risk::Result *r) -> std::optional<int> {
        if (!r)
            return std::nullopt;
        // Power is read in the second call, under the run lock, and then overridden in memory
        // only. With 1500 for work and 900 for cust in the table, "--capacity work=800" plans with
        // 800 and 900. A given 0 also replaces the table's figure, because the test is whether a
        // value is present, not whether it is nonzero.
        p.capacity = risk::loadPower(db);
        for (std::size_t d = 0; d < given.size(); ++d)
            if (given[d])
                p.capacity[d] = *given[d];
        *r = risk::plan(db, p, o);
        // The number shown is counted from the register after a completed run: rows of
        // risk_each_obj whose plan is the following year, so with a current year of 2025 those
        // marked 2026.
        if (r->status == risk::Status::Completed) {
            const qint64 rows = scalar(db, QStringLiteral("SELECT count(*) FROM risk_each_obj WHERE plan = ?"), {p.currentYear + 1}).toLongLong();
            ctx.line(QStringLiteral("Запланировано на %1 год: %2").arg(p.currentYear + 1).arg(rows));
        }
        return std::nullopt;
    });
}

} // namespace

KT_CLI_COMMAND(QStringLiteral("risk-vd"),
               QStringLiteral("[--subject КОД | --inn ИНН] [--kscale K] [--reference]   риск по видам деятельности («Расчет риска» или"
                              " «Пересчитать риск(по видам деятельности)»)"),
               riskVdCommand, true,
               subjectHelp() +
               QStringLiteral("  --kscale K     коэффициент масштаба, число больше нуля (0,000001, 0.000001 или 1e-6;\n"
                              "                 по умолчанию 0,000001)\n"
                              "  --reference    построчная (эталонная) форма расчета вместо рабочей\n\n"
                              "Расчет всех субъектов сначала обнуляет класс и признак высокой значимости каждого субъекта."));
KT_CLI_COMMAND(QStringLiteral("ranks"), QStringLiteral("[--reference]   ранги внутри классов («Расчет рангов»)"), ranksCommand, true,
               QStringLiteral("  --reference    построчная (эталонная) форма расчета вместо рабочей\n\n"
                              "Каждый расчет добавляет ранги к сохраненным; обнуляет их только новый расчет риска."));
// The six direction names in these texts repeat the names array in planCommand() and its error
// message; a change to one has to be made in all of them.
KT_CLI_COMMAND(QStringLiteral("plan"),
               QStringLiteral("[--current-year Y] [--capacity work=H,cust=H,pop=H,child=H,zpp=H,epid=H] [--reference]   "
                              "планирование проверок на следующий год («Планирование»)"),
               planCommand, true,
               QStringLiteral("  --current-year Y  планировать так, как если бы текущим был год Y (по умолчанию текущий год)\n"
                              "  --capacity ...    мощность службы, часов в год, по направлениям: work (гигиена труда), cust (гигиена\n"
                              "                    питания), pop (коммунальная гигиена), child (гигиена детей и подростков), zpp (защита\n"
                              "                    прав потребителей), epid (эпидемиология): часы — число не меньше нуля, дробная\n"
                              "                    часть через запятую или точку (work=1500,5,cust=800 или work=1500.5);\n"
                              "                    не названные направления берутся из таблицы Power\n"
                              "  --reference       построчная (эталонная) форма расчета вместо рабочей\n\n"
                              "Таблица Power планированием не меняется."));
