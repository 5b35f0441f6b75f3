/*
 * Holds the class, year and capacity rules of the activity-type risk and the plan, and starts the
 * runs. Each entry point passes a lambda to one shared frame, which takes the lock and opens the
 * transaction; the lambda then picks the reference or production form from the options. An abort
 * reaches the frame as an exception, so the frame alone decides how a run is committed and
 * reported.
 */
#include "risk/RiskVd.h"
#include "risk/RiskVdCore.h"

#include "data/Db.h"
#include "data/History.h"
#include "data/RunLock.h"

#include <QSqlQuery>

#include <algorithm>

namespace kt::risk {

// The tests run from the highest limit down, so the limits must fall from E1 to E3. Equality drops
// to the next class: with the defaults, R = 0.1 gives 2 and R = 0.01 gives 3.
int ClassByLimits(const Limits &l, double R)
{
    if (R > l.E1)
        return 1;
    if (R > l.E2)
        return 2;
    if (R > l.E3)
        return 3;
    return 4;
}

Hours loadPower(const QSqlDatabase &db)
{
    Hours h{};
    // The column order must match the enum Direction, because the loop below uses the column
    // position as the direction index.
    QSqlQuery q = exec(db, QStringLiteral("SELECT work, cust, pop, child, zpp, epid FROM Power"));
    if (q.next())
        for (int d = 0; d < DirectionCount; ++d)
            h[std::size_t(d)] = core::num(q.value(d));
    return h;
}

int PlannedYear(int Y, qint64 cls, std::optional<int> lastYear)
{
    int year = Y + 1;
    if (lastYear) {
        if (cls == 1)
            year = Y + 1;
        else if (cls == 2)
            year = *lastYear + 1;
        else if (cls == 3)
            year = *lastYear + 3;
        else if (cls >= 4)
            year = *lastYear + 5;
        // No class (0 or below): next year.
    }
    // A date long past would give a year already gone: with Y = 2024, class 3 and a last
    // inspection in 2015, 2018 is raised to 2025, while 2023 gives 2026.
    return std::max(year, Y + 1);
}

// Ties show the rule: 0.25 becomes 0.2 and 0.75 becomes 0.8.
double roundTenth(double x) { return double(core::roundHalfEven(x * 10.0)) / 10.0; }

// Changes `cap` in place, so the order in which rows are charged decides which of them still find
// hours. With n = 3, a lead direction holding 10 and a taking-part one holding 2, the first falls
// to 7 and the second stays at 2 with 0 reported; the row isn't short, since only lead directions
// set that mark.
Charge ChargeRow(Hours &cap, double n, const std::array<qint64, DirectionCount> &codes)
{
    Charge c;
    for (std::size_t d = 0; d < DirectionCount; ++d) {
        c.left[d] = 0;
        if (codes[d] != 2)
            continue;
        // A short lead direction doesn't stop the loop: other lead directions are still charged,
        // and what was already taken isn't given back. Hours equal to n suffice and leave 0.
        if (n > cap[d]) {
            c.shortOfCapacity = true;
        } else {
            // Rounding after each subtraction keeps binary residue from building up over many
            // rows, which could make a later comparison with n fail by a hair.
            cap[d] = roundTenth(cap[d] - n);
            c.left[d] = cap[d];
        }
    }
    // Needs a second pass, because a lead direction later in the array may still make the row
    // short.
    for (std::size_t d = 0; d < DirectionCount; ++d) {
        if (codes[d] != 1)
            continue;
        if (c.shortOfCapacity || n > cap[d]) {
            c.left[d] = 0;
        } else {
            cap[d] = roundTenth(cap[d] - n);
            c.left[d] = cap[d];
        }
    }
    return c;
}

namespace core {

QString ranksProgressText(qint64 klass, qint64 count)
{
    const qint64 pct = count > 0 ? roundHalfEven(double(klass) * 100.0 / double(count)) : 0;
    return kRanksProgressPrefix + QString::number(pct) + QStringLiteral("%");
}

// Starts from Rw rather than 0, so the result is always one of the components, even if all are
// negative.
double largestComponent(const Components &c)
{
    double R = c.Rw;
    for (const double v : {c.Rp, c.Rs, c.Rf, c.Rwater, c.Rair, c.Rsoil})
        if (v > R)
            R = v;
    return R;
}

Article activityArticle(double child, double grown, double all, bool work, bool cust, bool pop, double val)
{
    Article a;
    a.child = child;
    a.grown = grown;
    a.all = all;
    a.val = val;
    a.flags[Workers] = work;
    a.flags[Service] = a.flags[Product] = a.flags[Food] = cust;
    a.flags[Air] = a.flags[Water] = a.flags[Soil] = pop;
    return a;
}

} // namespace core

namespace {

bool reference(const Options &o) { return o.implementation == Implementation::Reference; }

class Guard {
public:
    // When this throws, the destructor doesn't run, so the flag held by the other run stays set.
    Guard(RunFlag *flag, const QString &text) : m_flag(flag)
    {
        if (m_flag && !m_flag->tryStart())
            throw AlreadyRunning(text);
    }
    ~Guard()
    {
        if (m_flag)
            m_flag->finish();
    }
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;

private:
    RunFlag *m_flag;
};

// The frame of every run, as for the other runs: the register's run lock
// (unless the caller holds it already) and one transaction from the start
// to the end, committed however the run ends (an error or an abort keeps
// what was written before it; a kill leaves the register as before the run).
template <class F>
Result run(const QSqlDatabase &db, const Options &o, const QString &name, F &&body)
{
    // Declared before the record and the transaction, so it is destroyed last and the register
    // stays locked until both are gone.
    RunLock lock;
    if (!o.runLock)
        lock = RunLock::acquire(db, name);
    // The run is recorded as a run: its entry and one per subject whose
    // classes it changed, written before its commit.
    history::RunRecord record(db, name);
    Result r;
    core::Reporter rep(o);
    RunTransaction tx(db);
    try {
        tx.begin();
        body(r, rep);
    } catch (const core::Aborted &) {
        // An abort isn't rethrown: it falls through to the same finish and commit as a completed
        // run, and only the status differs.
        r.status = Status::Aborted;
    } catch (...) {
        try {
            record.finish();
            tx.commit();
        } catch (const DbError &) {
            // The error that ended the run is the one to report.
        }
        throw;
    }
    record.finish();
    tx.commit();
    return r;
}

} // namespace

Result activityRiskAll(const QSqlDatabase &db, const Options &o, const Limits &limits)
{
    return run(db, o, QStringLiteral("Расчет риска"), [&](Result &, core::Reporter &rep) {
        reference(o) ? core::reference::vdAll(db, o, limits, rep) : core::production::vdAll(db, o, limits, rep);
    });
}

Result activityRiskSubject(const QSqlDatabase &db, int subject, const Options &o, const Limits &limits)
{
    return run(db, o, QStringLiteral("Пересчитать риск(по видам деятельности)"), [&](Result &r, core::Reporter &rep) {
        // Assigned only when the form returns, so an aborted run leaves `handed` false.
        r.handed = reference(o) ? core::reference::vdSubject(db, subject, o, limits, rep)
                                : core::production::vdSubject(db, subject, o, limits, rep);
    });
}

Result ranks(const QSqlDatabase &db, const Options &o)
{
    // Taken before the frame is entered, so a refused start touches neither lock nor transaction,
    // and the flag is cleared only after the commit.
    Guard guard(o.running, kRanksAlreadyRunning);
    return run(db, o, QStringLiteral("Расчет рангов"), [&](Result &, core::Reporter &rep) {
        reference(o) ? core::reference::ranks(db, o, rep) : core::production::ranks(db, o, rep);
    });
}

Result plan(const QSqlDatabase &db, const PlanOptions &p, const Options &o)
{
    return run(db, o, QStringLiteral("Планирование"), [&](Result &, core::Reporter &rep) {
        reference(o) ? core::reference::plan(db, p, o, rep) : core::production::plan(db, p, o, rep);
    });
}

} // namespace kt::risk
