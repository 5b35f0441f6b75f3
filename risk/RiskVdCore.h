#pragma once
// Internals of the activity-type risk, ranks and planning shared by their
// two forms (as RiskCore.h for the other runs).

#include "risk/RiskCore.h"
#include "risk/RiskVd.h"

namespace kt::risk::core {

// The progress text of the rank run for class `klass` of `count`.
QString ranksProgressText(qint64 klass, qint64 count);

// The largest of the seven components (taken in this order: Rw, Rp, Rs, Rf,
// Rwater, Rair, Rsoil).
double largestComponent(const Components &c);

// An article row of the activity-type calculation: the three group flags
// work, cust, pop feed workers; services, products, food; air, water, soil.
Article activityArticle(double child, double grown, double all, bool work, bool cust, bool pop, double val);

// The dense rank increments of one pass (values in descending order, empty
// values last as 0): the counter starts at 0 with the previous value 10000
// and grows when a value falls below the previous one.
class DenseRank {
public:
    qint64 next(double value)
    {
        if (value < m_previous) {
            ++m_k;
            m_previous = value;
        }
        return m_k;
    }

private:
    double m_previous = 10000;
    qint64 m_k = 0;
};

namespace reference {
void vdAll(const QSqlDatabase &db, const Options &o, const Limits &limits, Reporter &rep);
bool vdSubject(const QSqlDatabase &db, int subject, const Options &o, const Limits &limits, Reporter &rep);
void ranks(const QSqlDatabase &db, const Options &o, Reporter &rep);
void plan(const QSqlDatabase &db, const PlanOptions &p, const Options &o, Reporter &rep);
} // namespace reference

namespace production {
void vdAll(const QSqlDatabase &db, const Options &o, const Limits &limits, Reporter &rep);
bool vdSubject(const QSqlDatabase &db, int subject, const Options &o, const Limits &limits, Reporter &rep);
void ranks(const QSqlDatabase &db, const Options &o, Reporter &rep);
void plan(const QSqlDatabase &db, const PlanOptions &p, const Options &o, Reporter &rep);
} // namespace production

} // namespace kt::risk::core
