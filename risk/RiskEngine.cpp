/*
 * Runs the risk calculations and holds the arithmetic and statement helpers they share. Each
 * public run hands a body to one frame, which takes the run lock, records the run, commits and
 * sends the closing text. The body begins the transaction and calls either the reference or the
 * production form, both of which report and check for an abort through the same reporter. Runs
 * over subjects and decree 806 also hold the caller's running flag until the frame has returned;
 * the runs by objects alone do not.
 */
#include "risk/RiskEngine.h"
#include "risk/RiskCore.h"

#include "data/Backend.h"
#include "data/Db.h"
#include "data/History.h"
#include "data/RunLock.h"

#include <QSqlError>
#include <QSqlQuery>

#include <cmath>

namespace kt::risk {

// The order of the rows matters: ClassByScale takes a border's place in this list as the class
// number, so sorting by anything but name would renumber the classes. A null border is read as 0.
std::vector<double> loadScale(const QSqlDatabase &db)
{
    std::vector<double> borders;
    QSqlQuery q = exec(db, QStringLiteral(" select * from Scale order by name"));
    while (q.next())
        borders.push_back(core::num(q.value(QStringLiteral("border"))));
    return borders;
}

// Gives the 1-based place of the first border that R strictly exceeds, so borders are expected
// from high to low. With borders 10, 5, 1, an R of 7 gives 2, an R of exactly 5 gives 3, and 0.5,
// above none of them, also gives 3, the last class. An empty scale gives 0.
int ClassByScale(const std::vector<double> &borders, double R)
{
    const int n = int(borders.size());
    for (int k = 0; k < n; ++k) {
        if (R > borders[std::size_t(k)])
            return k + 1;
    }
    return n;
}

QString progressText(qint64 position, qint64 count)
{
    // A count of zero or less gives 0% instead of a division by zero. Halves go to the even
    // number: 1 of 200 is 0.5 and shows 0%, 3 of 200 is 1.5 and shows 2%.
    const qint64 pct = count > 0 ? core::roundHalfEven(double(position) * 100.0 / double(count)) : 0;
    return kProgressPrefix + QString::number(pct) + QStringLiteral("%");
}

QString kscaleConversionError(const QString &text)
{
    return QStringLiteral("'%1' не является допустимым числом с плавающей точкой").arg(text);
}

namespace core {

QSqlQuery statement(const QSqlDatabase &db, const QString &sql, const QVariantList &values)
{
    if (!isPostgres(db))
        return exec(db, sql, values);
    // The first six letters decide between read and write, which works because all three keywords
    // are six letters long.
    const QString head = sql.trimmed().left(6).toLower();
    const bool write = head == QLatin1String("insert") || head == QLatin1String("update") || head == QLatin1String("delete");
    if (!write) {
        QSqlQuery q(db);
        // Without forward-only mode the driver holds the whole result on the client, so the caller
        // can run other statements while still stepping through this one.
        q.setForwardOnly(false);
        bool ok;
        if (values.isEmpty()) {
            ok = q.exec(sql);
        } else {
            ok = q.prepare(sql);
            // The ok test skips binding and running after a failed prepare, so lastError still
            // describes that failure.
            for (int i = 0; ok && i < values.size(); ++i)
                q.bindValue(i, values.at(i));
            ok = ok && q.exec();
        }
        if (!ok)
            throw DbError(statementFailure(db, q.lastError(), sql));
        return q;
    }
    // PostgreSQL accepts a savepoint only inside a transaction block; outside one, a failed write
    // undoes itself alone anyway.
    if (!inTransaction(db))
        return exec(db, sql, values);
    exec(db, QStringLiteral("SAVEPOINT kt_statement"));
    QSqlQuery q(db);
    q.setForwardOnly(true);
    bool ok;
    if (values.isEmpty()) {
        ok = q.exec(sql);
    } else {
        ok = q.prepare(sql);
        for (int i = 0; ok && i < values.size(); ++i)
            q.bindValue(i, values.at(i));
        ok = ok && q.exec();
    }
    if (!ok) {
        // The message is built first, before further statements run on the connection.
        const QString text = statementFailure(db, q.lastError(), sql);
        // Undone before the statement is let go (a failed block refuses
        // even the freeing of a prepared statement).
        exec(db, QStringLiteral("ROLLBACK TO kt_statement"));
        // ROLLBACK TO undoes the work but leaves the savepoint defined, so it is released as well;
        // otherwise savepoints would pile up over a run with many rejected writes.
        exec(db, QStringLiteral("RELEASE kt_statement"));
        throw DbError(text);
    }
    exec(db, QStringLiteral("RELEASE kt_statement"));
    return q;
}

// The result starts with a space so that it can be appended straight to a statement; the columns
// go into the SQL as given.
QString serverOrderBy(const QSqlDatabase &db, const QString &columns)
{
    return isPostgres(db) ? QStringLiteral(" ORDER BY ") + columns : QString();
}

qint64 roundHalfEven(double x)
{
    const double f = std::floor(x);
    const double diff = x - f;
    if (diff > 0.5)
        return qint64(f) + 1;
    if (diff < 0.5)
        return qint64(f);
    return (qint64(f) % 2 == 0) ? qint64(f) : qint64(f) + 1;
}

void addArticle(Damage &d, const std::array<qint64, GroupCount> &selectors, const Article &a)
{
    // The row and its violations count even if no group flag is set or no selector matches.
    d.any = true;
    d.V += a.violations;
    for (int g = 0; g < GroupCount; ++g) {
        if (!a.flags[std::size_t(g)])
            continue;
        double H;
        switch (selectors[std::size_t(g)]) {
        case 1: H = a.child; break;
        case 2: H = a.grown; break;
        case 3: H = a.all; break;
        // This continue moves on to the next group, leaving its sum untouched and H unread.
        default: continue;
        }
        // Must stay the same product as in DamageTable::add, or the two ways of summing could
        // differ in the last bits.
        d.D[std::size_t(g)] += H * a.val;
    }
}

Components components(const Damage &d, const std::array<double, GroupCount> &p, const WorkTerm &work,
                      const std::function<double()> &K)
{
    Components c;
    c.Rw = K() * p[Workers] * d.D[Workers];
    if (work.present) {
        const auto &w = work.Rq;
        // Rq holds R1..R5 at 0 to 4 and q1..q5 at 5 to 9, so each R is paired with the q five
        // places on. With K 1, N 10, R1 0.2, q1 0.5 and the rest zero, the term adds 1.
        c.Rw = c.Rw + K() * work.N * (w[0] * w[5] + w[1] * w[6] + w[2] * w[7] + w[3] * w[8] + w[4] * w[9]);
    }
    c.Rs = K() * p[Service] * d.D[Service];
    c.Rp = K() * p[Product] * d.D[Product];
    c.Rf = K() * p[Food] * d.D[Food];
    c.Rair = K() * p[Air] * d.D[Air];
    c.Rwater = K() * p[Water] * d.D[Water];
    c.Rsoil = K() * p[Soil] * d.D[Soil];
    // Floating-point addition depends on order, so rearranging these terms can change the last
    // bits of R.
    c.R = c.Rw + c.Rp + c.Rs + c.Rf + c.Rwater + c.Rair + c.Rsoil;
    return c;
}

} // namespace core

namespace {

// Holds IsRunning for a guarded command and clears it however the run ends.
class Guard {
public:
    explicit Guard(RunFlag *flag) : m_flag(flag)
    {
        // When the flag is already taken the constructor throws, so the destructor never runs and
        // the other run's flag stays set. A null flag means no guarding.
        if (m_flag && !m_flag->tryStart())
            throw AlreadyRunning();
    }
    ~Guard()
    {
        if (m_flag)
            m_flag->finish();
    }
    // A copy would call finish a second time and could clear the flag under a later run.
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;

private:
    RunFlag *m_flag;
};

bool reference(const Options &o) { return o.implementation == Implementation::Reference; }

// The frame of every run. It holds the register's run lock (unless the caller
// holds it already), so that no other run of any program works on the
// register meanwhile. The body begins the run's one transaction before its
// first write; the frame commits it however the run ends, so that a kill or a
// power loss leaves the register as before the run, and an error or an abort
// keeps what was written before it. The closing text is sent after the
// commit.
template <class F>
Result run(const QSqlDatabase &db, const Options &given, const QString &name, F &&body)
{
    // Declared first so that it is destroyed last: the lock outlives the record and the
    // transaction.
    RunLock lock;
    if (!given.runLock)
        lock = RunLock::acquire(db, name);
    // The run is recorded as a run: its entry and one per subject whose
    // classes it changed, written before its commit.
    history::RunRecord record(db, name);
    bool finished = false;
    Options o = given;
    // Holds back the closing text and only notes that it was sent, while other texts pass straight
    // through. The reporter keeps a reference to o, so o must be declared before it and outlive
    // it.
    o.status = [&finished, &given](const QString &text) {
        if (text == kFinished)
            finished = true;
        else if (given.status)
            given.status(text);
    };
    auto end = [&] {
        if (finished && given.status)
            given.status(kFinished);
    };
    Result r;
    core::Reporter rep(o);
    RunTransaction tx(db);
    try {
        body(r, o, rep, tx);
    } catch (const core::Aborted &) {
        // An abort is not an error to the caller: control falls through to the ordinary commit
        // below, and r keeps whatever the body had already set.
        r.status = Status::Aborted;
    } catch (...) {
        try {
            record.finish();
            tx.commit();
        } catch (const DbError &) {
            // The error that ended the run is the one to report.
        }
        end();
        throw;
    }
    // Outside the try block, so a failure here reaches the caller and the closing text is not
    // sent.
    record.finish();
    tx.commit();
    end();
    return r;
}

} // namespace

Result objectRiskAll(const QSqlDatabase &db, const Options &options)
{
    return run(db, options, QStringLiteral("По объектам"), [&](Result &, const Options &o, core::Reporter &rep, RunTransaction &tx) {
        tx.begin();
        reference(o) ? core::reference::objectsAll(db, o, rep) : core::production::objectsAll(db, o, rep);
    });
}

Result objectRiskSubject(const QSqlDatabase &db, int subject, int subjectClass, const Options &options)
{
    return run(db, options, QStringLiteral("Пересчитать риск(по объектам)"),
               [&](Result &, const Options &o, core::Reporter &rep, RunTransaction &tx) {
                   tx.begin();
                   reference(o) ? core::reference::objectsSubject(db, subject, subjectClass, o, rep)
                                : core::production::objectsSubject(db, subject, subjectClass, o, rep);
               });
}

Result subjectRiskAll(const QSqlDatabase &db, const Options &options)
{
    Guard guard(options.running);
    return run(db, options, QStringLiteral("Запустить расчет"), [&](Result &, const Options &o, core::Reporter &rep, RunTransaction &tx) {
        if (reference(o)) {
            tx.begin();
            core::reference::subjectsAll(db, o, rep);
            core::reference::objectsAll(db, o, rep);
        } else {
            // Both steps read the same inputs: read them once, before the
            // transaction (a second connection reads part of them meanwhile).
            const auto in = core::production::loadInputs(db, std::nullopt, false);
            tx.begin();
            core::production::subjectsAll(db, o, rep, in.get());
            core::production::objectsAll(db, o, rep, in.get());
        }
        rep.status(kFinished);
    });
}

Result subjectRiskSubject(const QSqlDatabase &db, int subject, const Options &options)
{
    Guard guard(options.running);
    return run(db, options, QStringLiteral("Пересчитать риск"), [&](Result &r, const Options &o, core::Reporter &rep, RunTransaction &tx) {
        int handed = 0;
        tx.begin();
        if (reference(o)) {
            // With no activity rows there is no class to hand on, so the body ends with handed
            // unset and without the closing text; the frame still commits.
            if (!core::reference::subjectsSubject(db, subject, o, rep, &handed))
                return;
            // Set before the objects step, so that an abort during that step still returns the
            // class already found.
            r.handed = true;
            r.handedClass = handed;
            core::reference::objectsSubject(db, subject, handed, o, rep);
        } else {
            const auto in = core::production::loadInputs(db, subject, true);
            if (!core::production::subjectsSubject(db, subject, o, rep, &handed, in.get()))
                return;
            r.handed = true;
            r.handedClass = handed;
            core::production::objectsSubject(db, subject, handed, o, rep, in.get());
        }
        rep.status(kFinished);
    });
}

Result risk806All(const QSqlDatabase &db, const Options &options)
{
    Guard guard(options.running);
    return run(db, options, QStringLiteral("Запустить расчет 806"), [&](Result &, const Options &o, core::Reporter &rep, RunTransaction &tx) {
        tx.begin();
        reference(o) ? core::reference::r806All(db, o, rep) : core::production::r806All(db, o, rep);
        rep.status(kFinished);
    });
}

Result risk806Subject(const QSqlDatabase &db, int subject, const Options &options)
{
    Guard guard(options.running);
    return run(db, options, QStringLiteral("Пересчитать риск 806"), [&](Result &, const Options &o, core::Reporter &rep, RunTransaction &tx) {
        tx.begin();
        reference(o) ? core::reference::r806Subject(db, subject, o, rep)
                     : core::production::r806Subject(db, subject, o, rep);
        rep.status(kFinished);
    });
}

} // namespace kt::risk
