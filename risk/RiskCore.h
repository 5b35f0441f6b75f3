#pragma once
// Internals of the risk engine shared by its two forms: the arithmetic of one
// row (so that both forms compute bit for bit the same values), the progress
// reporter and the abort check.

#include "risk/RiskEngine.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <QVariantList>

#include <array>
#include <memory>
#include <optional>

namespace kt::risk::core {

// The seven population groups, in this order everywhere below.
enum Group { Workers, Service, Product, Food, Air, Water, Soil, GroupCount };

// Rounds to the nearest integer, halves to even.
qint64 roundHalfEven(double x);

inline double num(const QVariant &v) { return v.isNull() ? 0.0 : v.toDouble(); }
inline qint64 integer(const QVariant &v) { return v.isNull() ? 0 : v.toLongLong(); }
inline bool flag(const QVariant &v) { return !v.isNull() && v.toLongLong() != 0; }

// One row of the violated-articles query.
struct Article {
    double child = 0, grown = 0, all = 0;   // health-damage coefficients
    std::array<bool, GroupCount> flags{};   // group flags of the article
    qint64 violations = 0;                  // number of violations (as integer)
    double val = 0;                         // frequency
};

// Damage sums and violation count of a row.
struct Damage {
    std::array<double, GroupCount> D{};
    qint64 V = 0;
    bool any = false;  // at least one violated-article row
};

// Adds one violated-article row; selectors 1, 2, 3 pick child, grown, all;
// any other selector value picks no coefficient (the group gets nothing).
void addArticle(Damage &d, const std::array<qint64, GroupCount> &selectors, const Article &a);

// The damage sums of a row for every choice of selector (1, 2, 3) at once,
// added in the same order as addArticle adds them, so that picking the
// row's selectors gives the very same sums.
struct DamageTable {
    std::array<std::array<double, 3>, GroupCount> D{};
    qint64 V = 0;
    bool any = false;
    void add(const Article &a)
    {
        any = true;
        V += a.violations;
        for (std::size_t g = 0; g < GroupCount; ++g) {
            if (!a.flags[g])
                continue;
            D[g][0] += a.child * a.val;
            D[g][1] += a.grown * a.val;
            D[g][2] += a.all * a.val;
        }
    }
    Damage pick(const std::array<qint64, GroupCount> &selectors) const
    {
        Damage d;
        d.any = any;
        d.V = V;
        for (std::size_t g = 0; g < GroupCount; ++g)
            d.D[g] = selectors[g] >= 1 && selectors[g] <= 3 ? D[g][std::size_t(selectors[g] - 1)] : 0.0;
        return d;
    }
};

// The work-conditions term: the summed N and the dict_work row (R1..R5, q1..q5).
struct WorkTerm {
    bool present = false;
    double N = 0;
    std::array<double, 10> Rq{};
};

struct Components {
    double Rw = 0, Rs = 0, Rp = 0, Rf = 0, Rair = 0, Rwater = 0, Rsoil = 0, R = 0;
};

// The seven components (each multiplied by the coefficient, read afresh for
// every multiplication) and their sum.
Components components(const Damage &d, const std::array<double, GroupCount> &population, const WorkTerm &work,
                      const std::function<double()> &kscale);

// S: violations per inspection.
inline double violationsPerInspection(qint64 V, double I) { return I != 0 ? double(V) / I : 0.0; }
// L: share of failed laboratory tests.
inline double labShare(double labtext, double failed) { return labtext >= 1 ? failed / labtext : 0.0; }

// The repeated-sanctions step of decree 806.
inline int raiseFor806(int cls, qint64 K, qint64 L)
{
    if (K >= 2 || L >= 2)
        return cls <= 2 ? 1 : cls - 1;
    return cls;
}

struct Aborted {};

// A statement of a run, on either back end. SQLite: kt::exec. A server
// runs one query at a time on a connection, so a query is fetched whole
// before the next statement runs (the runs read a list and write while they
// go through it), and a write runs under a savepoint of its own, so that a
// rejected write undoes itself alone, as on SQLite, instead of spoiling the
// run's whole transaction. Throws DbError as kt::exec does.
QSqlQuery statement(const QSqlDatabase &db, const QString &sql, const QVariantList &values = {});
// " ORDER BY columns" on a server, whose groupings and joins keep no order
// of their own; nothing on SQLite, whose plans give the order the runs are
// defined by.
QString serverOrderBy(const QSqlDatabase &db, const QString &columns);

// Sends the progress texts (without repeating the last one) and checks the
// abort flag where the window would process pending messages.
class Reporter {
public:
    explicit Reporter(const Options &o) : m_options(o) {}
    void status(const QString &text)
    {
        if (text == m_last)
            return;
        m_last = text;
        if (m_options.status)
            m_options.status(text);
    }
    void progress(qint64 position, qint64 count) { status(progressText(position, count)); }
    void checkAbort() const
    {
        if (m_options.abort && m_options.abort->load())
            throw Aborted{};
    }

private:
    const Options &m_options;
    QString m_last;
};

// The two forms of the runs (without guard and end text).
namespace reference {
void objectsAll(const QSqlDatabase &db, const Options &o, Reporter &rep);
void objectsSubject(const QSqlDatabase &db, int subject, int cs, const Options &o, Reporter &rep);
void subjectsAll(const QSqlDatabase &db, const Options &o, Reporter &rep);
// Returns false when the subject has no activity rows (and stops there);
// otherwise the handed class.
bool subjectsSubject(const QSqlDatabase &db, int subject, const Options &o, Reporter &rep, int *handed);
void r806All(const QSqlDatabase &db, const Options &o, Reporter &rep);
void r806Subject(const QSqlDatabase &db, int subject, const Options &o, Reporter &rep);
} // namespace reference

namespace production {
// The inputs of the subject risk and the risk by objects (all subjects, or
// one; the one-subject subject risk also counts pseudo-objects' violations).
struct Inputs;
std::shared_ptr<Inputs> loadInputs(const QSqlDatabase &db, std::optional<qint64> subject, bool pseudoViolations);
void objectsAll(const QSqlDatabase &db, const Options &o, Reporter &rep, const Inputs *in = nullptr);
void objectsSubject(const QSqlDatabase &db, int subject, int cs, const Options &o, Reporter &rep, const Inputs *in = nullptr);
void subjectsAll(const QSqlDatabase &db, const Options &o, Reporter &rep, const Inputs *in = nullptr);
bool subjectsSubject(const QSqlDatabase &db, int subject, const Options &o, Reporter &rep, int *handed, const Inputs *in = nullptr);
void r806All(const QSqlDatabase &db, const Options &o, Reporter &rep);
void r806Subject(const QSqlDatabase &db, int subject, const Options &o, Reporter &rep);
} // namespace production

} // namespace kt::risk::core
