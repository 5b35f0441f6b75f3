// The production form of the risk runs: the inputs of the whole scope read by
// a few set-wise queries, the rows computed in memory with the same
// arithmetic as the reference form, and the results written through prepared
// statements inside transactions. Subjects are processed in the order of the
// subject list, so that after an error or an abort the register holds what
// the row-by-row form would have left: the transaction holding the writes made
// so far is committed before the error is passed on.
#include "risk/RiskCore.h"

#include "data/Backend.h"
#include "data/Db.h"
#include "risk/BulkIo.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_map>

namespace kt::risk::core::production {

namespace {

QString n(qint64 v) { return QString::number(v); }

struct PairHash {
    std::size_t operator()(const std::pair<qint64, qint64> &p) const noexcept
    {
        return std::hash<qint64>()(p.first * 1000003 ^ p.second);
    }
};
template <class T>
using PairMap = std::unordered_map<std::pair<qint64, qint64>, T, PairHash>;

// Writes grouped into savepoints of a bounded number of subjects, inside the
// run's one transaction; what has been written is kept also when the run
// stops with an error.
// Rows held by a batched insert are written before every commit (a run that
// stops also writes them: they were computed before it stopped).
class Writer {
public:
    explicit Writer(const QSqlDatabase &db, std::function<void()> beforeCommit = {})
        : m_db(db), m_beforeCommit(std::move(beforeCommit))
    {
        m_tx.emplace(m_db);
    }
    ~Writer()
    {
        if (m_tx) {
            try {
                if (m_beforeCommit)
                    m_beforeCommit();
                m_tx->commit();
            } catch (...) {
            }
        }
    }
    void subjectDone()
    {
        if (++m_count % 2000 == 0) {
            if (m_beforeCommit)
                m_beforeCommit();
            m_tx->commit();
            m_tx.reset();
            m_tx.emplace(m_db);
        }
    }
    void finish()
    {
        if (m_beforeCommit)
            m_beforeCommit();
        m_tx->commit();
        m_tx.reset();
    }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

private:
    QSqlDatabase m_db;
    std::function<void()> m_beforeCommit;
    std::optional<Transaction> m_tx;
    qint64 m_count = 0;
};

using sql::Statement;

// Binds R, the class, L, S and the seven components of a result row, the
// first of them at `index`.
void bindResult(Statement &q, int index, const Components &c, int cls, double L, double S)
{
    q.bind(index, c.R).bind(index + 1, cls).bind(index + 2, L).bind(index + 3, S);
    q.bind(index + 4, c.Rw).bind(index + 5, c.Rs).bind(index + 6, c.Rp).bind(index + 7, c.Rf);
    q.bind(index + 8, c.Rair).bind(index + 9, c.Rsoil).bind(index + 10, c.Rwater);
}

const QString kPopulationJoin = QStringLiteral(
    " FROM (((data_object INNER JOIN dict_join ON data_object.id_object = dict_join.id_object)"
    " INNER JOIN dict_ved_class ON dict_ved_class.id_ved_class = dict_join.id_ved_class)"
    " INNER JOIN dict_vd_pop ON dict_ved_class.id_ved_class = dict_vd_pop.id_ved_class)"
    " LEFT JOIN Data_Object_population ON Data_Object_population.id_object = dict_join.id_object ");

// " and data_object.id_subject = s" for a one-subject scope.
QString scope(std::optional<qint64> subject)
{
    return subject ? QStringLiteral(" and data_object.id_subject = ") + n(*subject) : QString();
}

// " ORDER BY" the key columns and the entry order on a server, whose scans
// keep no order of their own; nothing on SQLite, whose scans read in the
// order the runs are defined by.
QString serverOrder(const QSqlDatabase &db, const QStringList &keys = {}, const QString &table = {})
{
    return isPostgres(db) ? QStringLiteral(" ORDER BY ") + rowOrder(db, keys, table) : QString();
}

// ------------------------------------------------- inputs of the two risks

// A value of a real column that may be empty.
struct Opt {
    double v = 0;
    bool null = true;
};
Opt opt(const Statement &q, int column) { return q.isNull(column) ? Opt{} : Opt{q.num(column), false}; }

// The order in which the database lists groups of real values: empty first.
bool less(const std::array<Opt, 10> &a, const std::array<Opt, 10> &b)
{
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].null != b[i].null)
            return a[i].null;
        if (!a[i].null && a[i].v != b[i].v)
            return a[i].v < b[i].v;
    }
    return false;
}
bool same(const std::array<Opt, 10> &a, const std::array<Opt, 10> &b) { return !less(a, b) && !less(b, a); }

struct ObjectRow {
    qint64 o = 0, c = 0;
    std::array<qint64, GroupCount> selectors{};
    std::array<double, GroupCount> population{};
    bool soc = false;
};

struct ActivityRow {
    qint64 c = 0;
    std::array<qint64, GroupCount> selectors{};
    std::array<double, GroupCount> population{};
};

} // namespace

// Everything both risks read, for all subjects or one: read once by a few
// queries over whole tables, then joined and summed in memory exactly as the
// statements of the row-by-row form join and sum them.
struct Inputs {
    std::unordered_map<qint64, std::vector<ObjectRow>> objectRows;      // by subject
    std::unordered_map<qint64, std::vector<ActivityRow>> activityRows;  // by subject, in type order
    PairMap<WorkTerm> objectWork;                                       // by (object, type)
    PairMap<WorkTerm> subjectWork;                                      // by (subject, type)
    std::unordered_map<qint64, double> firstInspection;                 // by object
    std::unordered_map<qint64, std::pair<double, double>> firstLab;     // by object: tests, failed
    PairMap<std::array<double, 3>> subjectInspection;                   // by (subject, type): I, tests, failed
    PairMap<DamageTable> objectDamage;                                  // by (object, type)
    PairMap<DamageTable> subjectDamage;                                 // by (subject, type)
    // All subjects: the subjects of the links of real objects, in order
    // (kNull: no subject), as the subject lists of the runs group them.
    std::optional<std::vector<qint64>> linkedSubjects;
};

namespace {

// The links of the whole register and what the risks join to them, read
// table by table (each a plain scan) to be joined here: for all subjects this
// is much cheaper than letting the database join them row by row. Keys keep
// NULL apart (kNull) where the database's grouping does.
constexpr qint64 kNull = std::numeric_limits<qint64>::min();
qint64 key(const Statement &q, int column) { return q.isNull(column) ? kNull : q.integer(column); }
qint64 value(qint64 key) { return key == kNull ? 0 : key; }

struct Tables {
    struct Object {
        qint64 s = kNull;
        bool real = false;    // vd = 0
        bool pseudo = false;  // vd set
        bool soc = false;
    };
    struct Link {
        qint64 row, vd, o, c;
    };
    struct Selectors {
        std::array<qint64, GroupCount> v{};
        std::array<bool, GroupCount> null{};
    };
    std::unordered_map<qint64, Object> objects;                         // by id_object
    std::unordered_map<qint64, int> types;                              // dict_ved_class rows by id
    std::unordered_map<qint64, std::vector<Selectors>> selectors;       // dict_vd_pop rows by type
    std::unordered_map<qint64, std::vector<std::array<qint64, GroupCount>>> population;  // by object
    std::vector<Link> links;                                            // dict_join in table order
};

Tables readTables(const QSqlDatabase &db)
{
    Tables t;
    {
        Statement q(db, QStringLiteral("SELECT id_object, id_subject, vd, soc FROM data_object WHERE id_object IS NOT NULL") + serverOrder(db));
        while (q.next()) {
            Tables::Object o;
            o.s = key(q, 1);
            o.real = !q.isNull(2) && q.integer(2) == 0;
            o.pseudo = q.flag(2);
            o.soc = q.flag(3);
            t.objects.try_emplace(q.integer(0), o);
        }
    }
    {
        Statement q(db, QStringLiteral("SELECT id_ved_class FROM dict_ved_class WHERE id_ved_class IS NOT NULL"));
        while (q.next())
            ++t.types[q.integer(0)];
    }
    {
        Statement q(db, QStringLiteral("SELECT id_ved_class, work, service, food, prod, air, water, soil FROM dict_vd_pop"
                                       " WHERE id_ved_class IS NOT NULL") + serverOrder(db));
        while (q.next()) {
            Tables::Selectors sel;
            for (int i = 0; i < GroupCount; ++i) {
                sel.v[std::size_t(i)] = q.integer(1 + i);
                sel.null[std::size_t(i)] = q.isNull(1 + i);
            }
            t.selectors[q.integer(0)].push_back(sel);
        }
    }
    {
        Statement q(db, QStringLiteral(
            "SELECT Id_Object, p_work, \"Р_air\", P_water, P_soil, P_customers_service, P_customers_product, P_customers_food"
            " FROM Data_Object_population WHERE Id_Object IS NOT NULL") + serverOrder(db));
        while (q.next()) {
            std::array<qint64, GroupCount> p{};
            for (int i = 0; i < GroupCount; ++i)
                p[std::size_t(i)] = q.integer(1 + i);
            t.population[q.integer(0)].push_back(p);
        }
    }
    {
        Statement q(db, QStringLiteral("SELECT %1, id_vd, id_object, id_ved_class FROM dict_join WHERE id_object IS NOT NULL").arg(rowNumber(db))
                            + serverOrder(db));
        while (q.next())
            t.links.push_back({q.integer(0), key(q, 1), q.integer(2), key(q, 3)});
    }
    return t;
}

// The rows of the violations table (of a subject's links), in table order.
struct ViolationRow {
    qint64 vd, number;
    qint32 article, type;
    bool numberNull;
};
// `server`: read from a server, which sorts a big table slowly: its rows
// come with their place in the table and are put in that order here.
std::vector<ViolationRow> readViolations(const std::shared_ptr<sql::Bulk> &bulk, bool server, const QString &rowNumberSql,
                                         const QString &rowOrderSql, std::optional<qint64> subject)
{
    const QString vds = subject ? QStringLiteral(" WHERE id_vd IN (SELECT dict_join.id_vd FROM dict_join INNER JOIN data_object"
                                                 " ON data_object.id_object = dict_join.id_object WHERE data_object.id_subject = %1)").arg(*subject)
                                : QString();
    const QString columns = QStringLiteral("id_vd, id_article_of_law, id_ved_class, number_of_voilations");
    std::vector<ViolationRow> rows;
    if (!server) {
        // The biggest table: its rows counted first (cheap on SQLite), so that
        // the list is allocated once instead of growing to twice its size.
        {
            Statement count(bulk, QStringLiteral("SELECT count(*) FROM data_statistic_voilations") + vds);
            if (count.next())
                rows.reserve(std::size_t(std::max<qint64>(0, count.integer(0))));
        }
        Statement q(bulk, QStringLiteral("SELECT ") + columns + QStringLiteral(" FROM data_statistic_voilations") + vds
                              + QStringLiteral(" ORDER BY ") + rowOrderSql);
        while (q.next())
            rows.push_back({key(q, 0), q.integer(3), qint32(q.integer(1)), qint32(q.integer(2)), q.isNull(3)});
        return rows;
    }
    Statement q(bulk, QStringLiteral("SELECT ") + columns + QStringLiteral(", ") + rowNumberSql + QStringLiteral(" FROM data_statistic_voilations") + vds);
    std::vector<std::pair<qint64, ViolationRow>> numbered;
    while (q.next())
        numbered.push_back({q.integer(4), {key(q, 0), q.integer(3), qint32(q.integer(1)), qint32(q.integer(2)), q.isNull(3)}});
    std::sort(numbered.begin(), numbered.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    rows.reserve(numbered.size());
    for (const auto &r : numbered)
        rows.push_back(r.second);
    return rows;
}

QString objectScope(std::optional<qint64> subject)
{
    return subject ? QStringLiteral(" WHERE id_object IN (SELECT id_object FROM data_object WHERE id_subject = %1)").arg(*subject)
                   : QString();
}

} // namespace

namespace {

// Selector columns (work, service, food, prod, air, water, soil) and
// population columns (p_work, air, water, soil, service, product, food).
constexpr int kSelGroup[GroupCount] = {Workers, Service, Food, Product, Air, Water, Soil};
constexpr int kPopGroup[GroupCount] = {Workers, Air, Water, Soil, Service, Product, Food};

// The object-activity rows (one per link, type selectors and population
// row) of dict_join, dict_vd_pop and Data_Object_population; the
// subject-activity rows are their sums and averages by type.
void readActivityRows(const QSqlDatabase &db, std::optional<qint64> subject, const Tables *tables, Inputs &in)
{
    struct Acc {
        std::array<qint64, GroupCount> selSum{}, selCount{}, pop{};
    };
    std::unordered_map<qint64, std::map<qint64, Acc>> acc;
    auto add = [&](qint64 s, qint64 o, qint64 c, const Tables::Selectors &sel, const std::array<qint64, GroupCount> &pop, bool soc) {
        ObjectRow r;
        r.o = o;
        r.c = c;
        Acc &a = acc[s][r.c];
        for (std::size_t i = 0; i < GroupCount; ++i) {
            r.selectors[std::size_t(kSelGroup[i])] = sel.v[i];
            r.population[std::size_t(kPopGroup[i])] = double(pop[i]);
            if (!sel.null[i]) {
                a.selSum[std::size_t(kSelGroup[i])] += sel.v[i];
                ++a.selCount[std::size_t(kSelGroup[i])];
            }
            a.pop[std::size_t(kPopGroup[i])] += pop[i];
        }
        r.soc = soc;
        in.objectRows[s].push_back(r);
    };
    if (tables) {
        // Links of real objects to a classified type, times its dict_vd_pop
        // rows, times the object's population rows (or one empty row).
        static const std::vector<std::array<qint64, GroupCount>> noPopulation(1);
        for (const Tables::Link &l : tables->links) {
            const auto obj = tables->objects.find(l.o);
            if (obj == tables->objects.end() || !obj->second.real || l.c == kNull)
                continue;
            const auto type = tables->types.find(l.c);
            const auto sel = tables->selectors.find(l.c);
            if (type == tables->types.end() || sel == tables->selectors.end())
                continue;
            const auto pop = tables->population.find(l.o);
            const auto &pops = pop == tables->population.end() ? noPopulation : pop->second;
            for (int k = 0; k < type->second; ++k)
                for (const Tables::Selectors &v : sel->second)
                    for (const auto &p : pops)
                        add(value(obj->second.s), l.o, l.c, v, p, obj->second.soc);
        }
    } else {
        Statement q(db, QStringLiteral(
        "SELECT data_object.id_subject, dict_join.id_object, dict_join.id_ved_class,"
        " dict_vd_pop.work, dict_vd_pop.service, dict_vd_pop.food, dict_vd_pop.prod, dict_vd_pop.air, dict_vd_pop.water, dict_vd_pop.soil,"
        " Data_Object_population.p_work, Data_Object_population.\"Р_air\", Data_Object_population.P_water, Data_Object_population.P_soil,"
        " Data_Object_population.P_customers_service, Data_Object_population.P_customers_product,"
        " Data_Object_population.P_customers_food, data_object.soc")
        + kPopulationJoin + QStringLiteral(" WHERE data_object.vd=false") + scope(subject)
        + (isPostgres(db) ? QStringLiteral(" ORDER BY data_object.id_object, dict_join.id_ved_class, dict_join.ctid, dict_vd_pop.ctid,"
                                           " Data_Object_population.ctid")
                          : QString()));
        while (q.next()) {
            Tables::Selectors sel;
            std::array<qint64, GroupCount> pop{};
            for (int i = 0; i < GroupCount; ++i) {
                sel.v[std::size_t(i)] = q.integer(3 + i);
                sel.null[std::size_t(i)] = q.isNull(3 + i);
                pop[std::size_t(i)] = q.integer(10 + i);
            }
            add(q.integer(0), q.integer(1), q.integer(2), sel, pop, q.flag(17));
        }
    }
    for (auto &[s, types] : acc) {
        std::vector<ActivityRow> &rows = in.activityRows[s];
        for (auto &[c, a] : types) {
            ActivityRow r;
            r.c = c;
            for (std::size_t g = 0; g < GroupCount; ++g) {
                r.selectors[g] = a.selCount[g] ? roundHalfEven(double(a.selSum[g]) / double(a.selCount[g])) : 0;
                r.population[g] = double(a.pop[g]);
            }
            rows.push_back(r);
        }
    }
}

// Links of real objects (dict_join): how many of each (object, type).
struct LinkCount {
    qint64 s, o, c, count;
};
std::vector<LinkCount> readLinkCounts(const QSqlDatabase &db, std::optional<qint64> subject, const Tables *tables, Inputs &in)
{
    std::vector<LinkCount> links;
    if (tables) {
        // Grouped as the database groups them: by subject, object, type, in
        // that order, an empty subject or type apart and first.
        std::vector<std::tuple<qint64, qint64, qint64>> keys;
        keys.reserve(tables->links.size());
        for (const Tables::Link &l : tables->links)
            if (const auto obj = tables->objects.find(l.o); obj != tables->objects.end() && obj->second.real)
                keys.emplace_back(obj->second.s, l.o, l.c);
        std::sort(keys.begin(), keys.end());
        in.linkedSubjects.emplace();
        for (const auto &k : keys)
            if (in.linkedSubjects->empty() || in.linkedSubjects->back() != std::get<0>(k))
                in.linkedSubjects->push_back(std::get<0>(k));
        for (std::size_t i = 0; i < keys.size();) {
            std::size_t j = i + 1;
            while (j < keys.size() && keys[j] == keys[i])
                ++j;
            links.push_back({value(std::get<0>(keys[i])), std::get<1>(keys[i]), value(std::get<2>(keys[i])), qint64(j - i)});
            i = j;
        }
        return links;
    }
    Statement q(db, QStringLiteral(
        "SELECT data_object.id_subject, dict_join.id_object, dict_join.id_ved_class, count(*)"
        " FROM data_object INNER JOIN dict_join ON data_object.id_object = dict_join.id_object"
        " WHERE data_object.vd = FALSE") + scope(subject)
        + QStringLiteral(" GROUP BY data_object.id_subject, dict_join.id_object, dict_join.id_ved_class"));
    while (q.next())
        links.push_back({q.integer(0), q.integer(1), q.integer(2), q.integer(3)});
    return links;
}

// Work conditions (dict_work): the first group of equal rows of a type (in
// the order of their values) and how many rows it has.
struct TypeWork {
    std::array<Opt, 10> values{};
    qint64 rows = 0;
};
std::unordered_map<qint64, TypeWork> readTypeWork(const QSqlDatabase &db)
{
    std::unordered_map<qint64, TypeWork> typeWork;
    Statement q(db, QStringLiteral("SELECT id_ved_class, R1, R2, R3, R4, R5, q1, q2, q3, q4, q5 FROM dict_work"));
    while (q.next()) {
        std::array<Opt, 10> v;
        for (int i = 0; i < 10; ++i)
            v[std::size_t(i)] = opt(q, 1 + i);
        auto [it, fresh] = typeWork.try_emplace(q.integer(0));
        TypeWork &t = it->second;
        if (fresh || less(v, t.values)) {
            t.values = v;
            t.rows = 1;
        } else if (same(v, t.values)) {
            ++t.rows;
        }
    }
    return typeWork;
}

// Workers (Data_Object_work): object -> summed N (objects with work rows).
std::unordered_map<qint64, qint64> readWorkers(const QSqlDatabase &db, std::optional<qint64> subject)
{
    std::unordered_map<qint64, qint64> workers;
    Statement q(db, QStringLiteral("SELECT id_object, sum(N) FROM Data_Object_work") + objectScope(subject)
                        + QStringLiteral(" GROUP BY id_object"));
    while (q.next())
        workers[q.integer(0)] = q.integer(1);
    return workers;
}

// Inspections and laboratory tests: the first row of an object (in the
// order of its index: id_vd, then entry), and sums and counts.
struct Detail {
    double first = 0, firstFailed = 0;
    qint64 sum = 0, sumFailed = 0, rows = 0;
};
using Details = std::unordered_map<qint64, Detail>;

Details readInspections(const QSqlDatabase &db, std::optional<qint64> subject)
{
    Details inspections;
    Statement q(db, QStringLiteral("SELECT id_object, number_of_inspections FROM data_last_inspection") + objectScope(subject)
                        + QStringLiteral(" ORDER BY ") + rowOrder(db, {QStringLiteral("id_object"), QStringLiteral("id_vd")}));
    while (q.next()) {
        Detail &d = inspections[q.integer(0)];
        if (d.rows++ == 0)
            d.first = double(q.integer(1));
        d.sum += q.integer(1);
    }
    return inspections;
}

Details readLabs(const QSqlDatabase &db, std::optional<qint64> subject)
{
    Details labs;
    Statement l(db, QStringLiteral("SELECT id_object, number_of_labtext, number_of_labtest_violations FROM data_inpection_statistics")
                        + objectScope(subject) + QStringLiteral(" ORDER BY ") + rowOrder(db, {QStringLiteral("id_object"), QStringLiteral("id_vd")}));
    while (l.next()) {
        Detail &d = labs[l.integer(0)];
        if (d.rows++ == 0) {
            d.first = double(l.integer(1));
            d.firstFailed = double(l.integer(2));
        }
        d.sum += l.integer(1);
        d.sumFailed += l.integer(2);
    }
    return labs;
}

// The inspection and work terms of objects and subjects from the links and
// what was read for them.
void sumTerms(const std::vector<LinkCount> &links, const Details &inspections, const Details &labs,
              const std::unordered_map<qint64, TypeWork> &typeWork, const std::unordered_map<qint64, qint64> &workers, Inputs &in)
{
    for (const auto &[o, d] : inspections)
        in.firstInspection[o] = d.first;
    for (const auto &[o, d] : labs)
        in.firstLab[o] = {d.first, d.firstFailed};
    PairMap<std::array<qint64, 3>> sums;
    PairMap<qint64> subjectN;
    for (const LinkCount &k : links) {
        const auto li = inspections.find(k.o);
        const auto ls = labs.find(k.o);
        const qint64 nLI = li == inspections.end() ? 0 : li->second.rows, nIS = ls == labs.end() ? 0 : ls->second.rows;
        std::array<qint64, 3> &x = sums[{k.s, k.c}];
        if (li != inspections.end())
            x[0] += k.count * li->second.sum * std::max<qint64>(1, nIS);
        if (ls != labs.end()) {
            x[1] += k.count * ls->second.sum * std::max<qint64>(1, nLI);
            x[2] += k.count * ls->second.sumFailed * std::max<qint64>(1, nLI);
        }
        const auto t = typeWork.find(k.c);
        const auto w = workers.find(k.o);
        if (t == typeWork.end() || w == workers.end())
            continue;
        const qint64 N = k.count * t->second.rows * w->second;
        WorkTerm term;
        term.present = true;
        for (std::size_t i = 0; i < 10; ++i)
            term.Rq[i] = t->second.values[i].null ? 0.0 : t->second.values[i].v;
        term.N = double(N);
        in.objectWork[{k.o, k.c}] = term;
        auto [it, fresh] = in.subjectWork.try_emplace({k.s, k.c}, term);
        if (!fresh)
            it->second.N = double(subjectN[{k.s, k.c}] += N);
        else
            subjectN[{k.s, k.c}] = N;
    }
    for (const auto &[key, x] : sums)
        in.subjectInspection[key] = {double(x[0]), double(x[1]), double(x[2])};
}

// The group flags of the articles (dict_article_of_law).
std::unordered_map<qint64, std::array<bool, GroupCount>> readArticleFlags(const QSqlDatabase &db)
{
    std::unordered_map<qint64, std::array<bool, GroupCount>> flags;
    Statement q(db, QStringLiteral("SELECT id_article_of_law, cust_service, cust_product, cust_food, work, pop_air,"
                                   " pop_water, pop_soil FROM dict_article_of_law") + serverOrder(db));
    static constexpr int group[7] = {Service, Product, Food, Workers, Air, Water, Soil};
    while (q.next()) {
        std::array<bool, GroupCount> f{};
        for (int i = 0; i < 7; ++i)
            f[std::size_t(group[i])] = q.flag(1 + i);
        flags.try_emplace(q.integer(0), f);
    }
    return flags;
}

// The damage rows (Health_demage) of each (article, type), in table order.
PairMap<std::vector<std::array<Opt, 3>>> readDamage(const QSqlDatabase &db)
{
    PairMap<std::vector<std::array<Opt, 3>>> damage;
    Statement q(db, QStringLiteral("SELECT id_article_of_law, id_ved_class, child, grown, \"all\" FROM Health_demage ORDER BY ") + rowOrder(db));
    while (q.next())
        damage[{q.integer(0), q.integer(1)}].push_back({opt(q, 2), opt(q, 3), opt(q, 4)});
    return damage;
}

// The frequency rows (Frequencies) of each (article, type), in table order.
PairMap<std::vector<Opt>> readFrequencies(const QSqlDatabase &db)
{
    PairMap<std::vector<Opt>> frequency;
    Statement f(db, QStringLiteral("SELECT id_article_of_law, id_ved_class, val FROM Frequencies ORDER BY ") + rowOrder(db));
    while (f.next())
        frequency[{f.integer(0), f.integer(1)}].push_back(opt(f, 2));
    return frequency;
}

// What the violation rows of an (article, type) pair bring: the article's
// group flags, its damage and frequency rows; looked up once per pair.
struct ArticlePair {
    const std::array<bool, GroupCount> *flags;
    const std::vector<std::array<Opt, 3>> *damage;
    const std::vector<Opt> *frequency;
};
// A link (by id_vd) with its object's subject and kind.
struct LinkOf {
    qint64 row;
    qint32 s, o, c;
    bool pseudo;
};
// A counted violation row: its link, its pair, the number of violations.
struct Violation {
    qint32 link, pair, article;
    bool numberNull;
    qint64 number;
};

// The links that violation rows count for (dict_join; pseudo-objects' too
// when asked), in table order.
std::vector<LinkOf> readViolationLinks(const QSqlDatabase &db, std::optional<qint64> subject, bool pseudoViolations,
                                       const Tables *tables, std::unordered_map<qint64, qint32> &byVd)
{
    std::vector<LinkOf> linkList;
    auto addLink = [&](qint64 vd, const LinkOf &l) {
        if (byVd.try_emplace(vd, qint32(linkList.size())).second)
            linkList.push_back(l);
    };
    if (tables) {
        byVd.reserve(tables->links.size());
        linkList.reserve(tables->links.size());
        for (const Tables::Link &l : tables->links) {
            if (l.vd == kNull)
                continue;
            const auto obj = tables->objects.find(l.o);
            if (obj == tables->objects.end() || !(pseudoViolations || obj->second.real))
                continue;
            addLink(l.vd, LinkOf{l.row, qint32(value(obj->second.s)), qint32(l.o), qint32(value(l.c)), obj->second.pseudo});
        }
        return linkList;
    }
    Statement l(db, QStringLiteral(
        "SELECT dict_join.id_vd, %1, data_object.id_subject, dict_join.id_object, dict_join.id_ved_class, data_object.vd"
        " FROM dict_join INNER JOIN data_object ON data_object.id_object = dict_join.id_object"
        " WHERE dict_join.id_vd IS NOT NULL").arg(rowNumber(db, QStringLiteral("dict_join")))
        + (pseudoViolations ? QString() : QStringLiteral(" and data_object.vd = FALSE")) + scope(subject)
        + serverOrder(db, {}, QStringLiteral("dict_join")));
    while (l.next())
        addLink(l.integer(0), LinkOf{l.integer(1), qint32(l.integer(2)), qint32(l.integer(3)), qint32(l.integer(4)), l.flag(5)});
    return linkList;
}

// The violation rows (data_statistic_voilations) that count, in their table
// order, joined to the links and to the (article, type) pairs here: only
// rows whose article has group flags, damage and frequency rows count.
std::vector<Violation> joinViolations(const std::vector<ViolationRow> &rows, const std::unordered_map<qint64, qint32> &byVd,
                                      const std::unordered_map<qint64, std::array<bool, GroupCount>> &flags,
                                      const PairMap<std::vector<std::array<Opt, 3>>> &damage,
                                      const PairMap<std::vector<Opt>> &frequency, std::vector<ArticlePair> &pairs)
{
    std::vector<Violation> violations;
    violations.reserve(rows.size());
    std::unordered_map<quint64, qint32> pairOf;  // (article, type) -> pairs index, -1: the row does not count
    for (const ViolationRow &r : rows) {
        if (r.vd == kNull)
            continue;
        const auto link = byVd.find(r.vd);
        if (link == byVd.end())
            continue;
        const qint32 article = r.article, type = r.type;
        auto [it, fresh] = pairOf.try_emplace((quint64(quint32(article)) << 32) | quint32(type), -1);
        if (fresh) {
            const auto f = flags.find(article);
            const auto d = damage.find({article, type});
            const auto h = frequency.find({article, type});
            if (f != flags.end() && d != damage.end() && h != frequency.end()) {
                it->second = qint32(pairs.size());
                pairs.push_back({&f->second, &d->second, &h->second});
            }
        }
        if (it->second < 0)
            continue;
        violations.push_back({link->second, it->second, article, r.numberNull, r.number});
    }
    return violations;
}

const auto byArticle = [](const Violation &a, const Violation &b) { return a.article < b.article; };

// The subject risk: the averages over the rows of (subject, type, article),
// the articles taken in their order, the rows of an article in the order of
// objects, links and table rows.
void sumSubjectDamage(const std::vector<LinkOf> &linkList, const std::vector<qint32> &order, const std::vector<std::size_t> &start,
                      const std::vector<Violation> &violations, const std::vector<ArticlePair> &pairs, Inputs &in)
{
    PairMap<std::size_t> bucketOf;  // (subject, type) -> bucket
    std::vector<std::pair<qint64, qint64>> keys;
    std::vector<std::size_t> bucketStart;
    std::vector<std::size_t> linkBucket(linkList.size());
    for (const qint32 li : order) {
        const std::size_t n = start[std::size_t(li) + 1] - start[std::size_t(li)];
        if (!n)
            continue;
        const LinkOf &l = linkList[std::size_t(li)];
        const auto [it, fresh] = bucketOf.try_emplace({l.s, l.c}, keys.size());
        if (fresh) {
            keys.push_back({l.s, l.c});
            bucketStart.push_back(0);
        }
        linkBucket[std::size_t(li)] = it->second;
        bucketStart[it->second] += n;
    }
    std::vector<std::size_t> pos(keys.size() + 1, 0);
    for (std::size_t b = 0; b < keys.size(); ++b)
        pos[b + 1] = pos[b] + bucketStart[b];
    bucketStart.assign(pos.begin(), pos.end());
    std::vector<Violation> rows(violations.size());
    for (const qint32 li : order)
        for (std::size_t i = start[std::size_t(li)]; i < start[std::size_t(li) + 1]; ++i)
            rows[pos[linkBucket[std::size_t(li)]]++] = violations[i];
    for (std::size_t b = 0; b < keys.size(); ++b) {
        const auto first = rows.begin() + std::ptrdiff_t(bucketStart[b]), last = rows.begin() + std::ptrdiff_t(bucketStart[b + 1]);
        std::stable_sort(first, last, byArticle);
        DamageTable &table = in.subjectDamage[keys[b]];
        for (auto i = first; i != last;) {
            double child = 0, grown = 0, all = 0, val = 0;
            qint64 nChild = 0, nGrown = 0, nAll = 0, nVal = 0, number = 0, nNumber = 0;
            auto j = i;
            for (; j != last && j->article == i->article; ++j) {
                const ArticlePair &p = pairs[std::size_t(j->pair)];
                for (const auto &h : *p.damage) {
                    for (const Opt &q : *p.frequency) {
                        if (!h[0].null) { child += h[0].v; ++nChild; }
                        if (!h[1].null) { grown += h[1].v; ++nGrown; }
                        if (!h[2].null) { all += h[2].v; ++nAll; }
                        if (!q.null) { val += q.v; ++nVal; }
                        if (!j->numberNull) { number += j->number; ++nNumber; }
                    }
                }
            }
            Article a;
            a.child = nChild ? child / double(nChild) : 0.0;
            a.grown = nGrown ? grown / double(nGrown) : 0.0;
            a.all = nAll ? all / double(nAll) : 0.0;
            a.val = nVal ? val / double(nVal) : 0.0;
            a.violations = nNumber ? roundHalfEven(double(number) / double(nNumber)) : 0;
            a.flags = *pairs[std::size_t(i->pair)].flags;
            table.add(a);
            i = j;
        }
    }
}

// The risk by objects: every (violation, damage row, frequency row) of a
// link, in the order of the link's rows and articles.
void sumObjectDamage(const std::vector<LinkOf> &linkList, const std::vector<qint32> &order, const std::vector<std::size_t> &start,
                     const std::vector<Violation> &violations, const std::vector<ArticlePair> &pairs, Inputs &in)
{
    std::pair<qint64, qint64> key{-1, -1};
    DamageTable *table = nullptr;
    for (const qint32 li : order) {
        const LinkOf &l = linkList[std::size_t(li)];
        if (l.pseudo || start[std::size_t(li)] == start[std::size_t(li) + 1])
            continue;
        if (!table || key != std::make_pair(qint64(l.o), qint64(l.c))) {
            key = {l.o, l.c};
            table = &in.objectDamage[key];
        }
        for (std::size_t i = start[std::size_t(li)]; i < start[std::size_t(li) + 1]; ++i) {
            const Violation &v = violations[i];
            const ArticlePair &p = pairs[std::size_t(v.pair)];
            for (const auto &h : *p.damage) {
                for (const Opt &val : *p.frequency) {
                    Article a;
                    a.child = h[0].v;
                    a.grown = h[1].v;
                    a.all = h[2].v;
                    a.flags = *p.flags;
                    a.violations = v.number;
                    a.val = val.v;
                    table->add(a);
                }
            }
        }
    }
}

} // namespace

std::shared_ptr<Inputs> loadInputs(const QSqlDatabase &db, std::optional<qint64> subject, bool pseudoViolations)
{
    auto in = std::make_shared<Inputs>();
    const bool server = isPostgres(db);
    const QString violationNumber = rowNumber(db), violationOrder = rowOrder(db);
    // All subjects: the biggest table, the violations, is read by a second
    // connection in another thread meanwhile (when the back end gives one
    // that reads the same as this connection).
    std::future<std::vector<ViolationRow>> pendingViolations;
    if (!subject) {
        if (std::shared_ptr<sql::Bulk> reader = sql::Bulk::of(db)->reader())
            pendingViolations = std::async(std::launch::async, [reader, server, violationNumber, violationOrder] {
                return readViolations(reader, server, violationNumber, violationOrder, std::nullopt);
            });
    }
    // All subjects: the tables read whole and joined here; one subject: the
    // database joins the subject's rows.
    std::optional<Tables> tables;
    if (!subject)
        tables = readTables(db);
    const Tables *t = tables ? &*tables : nullptr;
    readActivityRows(db, subject, t, *in);
    const std::vector<LinkCount> links = readLinkCounts(db, subject, t, *in);
    const std::unordered_map<qint64, TypeWork> typeWork = readTypeWork(db);
    const std::unordered_map<qint64, qint64> workers = readWorkers(db, subject);
    const Details inspections = readInspections(db, subject);
    const Details labs = readLabs(db, subject);
    // The inspection and work terms are summed in another thread meanwhile
    // (they fill their own members of the inputs).
    auto terms = std::async(std::launch::async, [&] { sumTerms(links, inspections, labs, typeWork, workers, *in); });
    // Violated articles: each violation row of a link, with its article's
    // group flags and every damage and frequency row of (article, type of
    // the violation).
    const auto flags = readArticleFlags(db);
    const auto damage = readDamage(db);
    const auto frequency = readFrequencies(db);
    std::vector<ArticlePair> pairs;
    std::unordered_map<qint64, qint32> byVd;
    const std::vector<LinkOf> linkList = readViolationLinks(db, subject, pseudoViolations, t, byVd);
    tables.reset();
    std::vector<Violation> violations;
    {
        const std::vector<ViolationRow> rows = pendingViolations.valid() ? pendingViolations.get()
                                                                         : readViolations(sql::Bulk::of(db), server, violationNumber, violationOrder, subject);
        violations = joinViolations(rows, byVd, flags, damage, frequency, pairs);
    }
    // The rows of each link, in table order (a stable counting sort), then
    // by article: the order of a link's rows and articles.
    std::vector<std::size_t> start(linkList.size() + 1, 0);
    {
        for (const Violation &v : violations)
            ++start[std::size_t(v.link) + 1];
        for (std::size_t i = 1; i < start.size(); ++i)
            start[i] += start[i - 1];
        std::vector<Violation> sorted(violations.size());
        std::vector<std::size_t> pos(start.begin(), start.end() - 1);
        for (const Violation &v : violations)
            sorted[pos[std::size_t(v.link)]++] = v;
        violations = std::move(sorted);
    }
    for (std::size_t l = 0; l < linkList.size(); ++l)
        std::stable_sort(violations.begin() + std::ptrdiff_t(start[l]), violations.begin() + std::ptrdiff_t(start[l + 1]), byArticle);
    // The links by object, type and table order.
    std::vector<qint32> order(linkList.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = qint32(i);
    std::sort(order.begin(), order.end(), [&](qint32 a, qint32 b) {
        const LinkOf &x = linkList[std::size_t(a)], &y = linkList[std::size_t(b)];
        return std::tie(x.o, x.c, x.row) < std::tie(y.o, y.c, y.row);
    });
    // The subject risk is summed in another thread while the risk by
    // objects is summed here; each fills its own member of the inputs.
    auto subjectSums = std::async(std::launch::async, [&] { sumSubjectDamage(linkList, order, start, violations, pairs, *in); });
    sumObjectDamage(linkList, order, start, violations, pairs, *in);
    subjectSums.get();
    terms.get();
    return in;
}


// ---------------------------------------------------------------- by objects

namespace {

// A rejected risk_each_obj row is left out; the run goes on.
struct ObjectWriter {
    sql::HeldWrites insert;
    explicit ObjectWriter(const QSqlDatabase &db)
        : insert(db, QStringLiteral("insert into risk_each_obj values"),
                 QStringLiteral("(?,?,?,?,?,?,?,0,0,0,0,0,0,0,0,?,?,?,?,?,?,?)"), 14,
                 QStringLiteral("update data_subject set r_class_mr = ?, soc = %1 where id_subject = ?").arg(sqlBoolFromInteger(QStringLiteral("?"))),
                 QStringLiteral("update data_subject set r_class_mr = v.column1, soc = %1 from (values").arg(sqlBoolFromInteger(QStringLiteral("v.column2"))),
                 // Rows that hold the values already are left as they are.
                 QStringLiteral(") as v where data_subject.id_subject = v.column3 and (%1 or %2)")
                     .arg(sqlDiffers(db, QStringLiteral("data_subject.r_class_mr"), QStringLiteral("v.column1")),
                          sqlDiffers(db, QStringLiteral("data_subject.soc"), sqlBoolFromInteger(QStringLiteral("v.column2")))),
                 3, false)
    {
    }
};

// One object-activity row; lowers the running minimum, sets the raised-flag.
void objectRow(qint64 s, const ObjectRow &r, const Inputs &in, const std::vector<double> &borders, const Options &o,
               ObjectWriter &w, int &minimum, bool &raised)
{
    const auto table = in.objectDamage.find({r.o, r.c});
    if (table == in.objectDamage.end())
        return;
    const Damage d = table->second.pick(r.selectors);
    double I = 0, L = 0;
    if (auto it = in.firstInspection.find(r.o); it != in.firstInspection.end())
        I = it->second;
    if (auto it = in.firstLab.find(r.o); it != in.firstLab.end())
        L = labShare(it->second.first, it->second.second);
    WorkTerm work;
    if (auto it = in.objectWork.find({r.o, r.c}); it != in.objectWork.end())
        work = it->second;
    const Components c = components(d, r.population, work, o.kscale);
    int cls = ClassByScale(borders, c.R);
    if (cls > 1 && r.soc && o.highSignificance) {
        cls = cls - 1;
        raised = true;
    }
    if (cls < minimum)
        minimum = cls;
    const double S = violationsPerInspection(d.V, I);
    // A rejected row is left out; the run goes on.
    w.insert << s << r.o << r.c << c.R << cls << L << S << c.Rw << c.Rs << c.Rp << c.Rf << c.Rair << c.Rsoil << c.Rwater;
    w.insert.endInsert();
}

} // namespace

void objectsAll(const QSqlDatabase &db, const Options &o, Reporter &rep, const Inputs *given)
{
    ObjectWriter w(db);
    Writer tx(db, [&w] { w.insert.flush(); });
    statement(db, QStringLiteral("delete from risk_each_obj"));
    const std::vector<double> borders = loadScale(db);
    std::shared_ptr<Inputs> loaded;
    if (!given)
        given = (loaded = loadInputs(db, std::nullopt, false)).get();
    const Inputs &in = *given;
    QList<QPair<qint64, int>> list;
    if (in.linkedSubjects) {
        // The linked subjects that have a subject row, with its class as it is now.
        std::unordered_map<qint64, int> classes;
        Statement subjects(db, QStringLiteral("SELECT id_subject, r_class_mr FROM data_subject WHERE id_subject IS NOT NULL"));
        while (subjects.next())
            classes.try_emplace(subjects.integer(0), int(subjects.integer(1)));
        for (const qint64 s : *in.linkedSubjects)
            if (const auto it = classes.find(s); s != kNull && it != classes.end())
                list.append({s, it->second});
    } else {
        Statement subjects(db, QStringLiteral(
            " SELECT data_object.id_subject, data_subject.r_class_mr, count(data_object.id_object)  FROM data_object, dict_join,"
            " data_subject  where  data_object.id_object = dict_join.id_object and  data_object.vd=false and"
            " data_subject.id_subject = data_object.id_subject  group by data_object.id_subject, data_subject.r_class_mr"));
        while (subjects.next())
            list.append({subjects.integer(0), int(subjects.integer(1))});
    }
    try {
        for (qsizetype i = 0; i < list.size(); ++i) {
            const qint64 s = list[i].first;
            rep.progress(i + 1, list.size());
            rep.checkAbort();
            const auto rows = in.objectRows.find(s);
            if (rows == in.objectRows.end())
                continue;
            int minimum = int(borders.size());
            bool raised = false;
            for (const ObjectRow &r : rows->second)
                objectRow(s, r, in, borders, o, w, minimum, raised);
            if (list[i].second < minimum)
                minimum = list[i].second;
            w.insert.update({minimum, raised ? 1 : 0, s});
            tx.subjectDone();
        }
    } catch (...) {
        // The writes made before the run stopped (an error among them ends it first).
        w.insert.flush();
        throw;
    }
    tx.finish();
}

void objectsSubject(const QSqlDatabase &db, int subject, int cs, const Options &o, Reporter &rep, const Inputs *given)
{
    ObjectWriter w(db);
    Writer tx(db, [&w] { w.insert.flush(); });
    statement(db, QStringLiteral("delete from risk_each_obj where id_subject=") + n(subject));
    rep.checkAbort();
    const std::vector<double> borders = loadScale(db);
    std::shared_ptr<Inputs> loaded;
    if (!given)
        given = (loaded = loadInputs(db, subject, false)).get();
    const Inputs &in = *given;
    static const std::vector<ObjectRow> none;
    const auto it = in.objectRows.find(subject);
    const std::vector<ObjectRow> &rows = it == in.objectRows.end() ? none : it->second;
    int minimum = int(borders.size());
    bool raised = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rep.progress(qint64(i) + 1, qint64(rows.size()));
        objectRow(subject, rows[i], in, borders, o, w, minimum, raised);
    }
    if (cs < minimum)
        minimum = cs;
    w.insert.update({minimum, raised ? 1 : 0, subject});
    w.insert.flush();
    tx.finish();
}

// ----------------------------------------------------------- subject risk

namespace {

// One subject-activity row: inserts its risk_obj row (an error ends the run)
// and raises the running maximum.
void writeActivity(Statement &insert, qint64 s, qint64 type, const Components &c, int cls, double L, double S)
{
    insert.bind(1, s).bind(2, type);
    bindResult(insert, 3, c, cls, L, S);
    insert.runOrThrow();
}
void writeActivity(sql::HeldWrites &insert, qint64 s, qint64 type, const Components &c, int cls, double L, double S)
{
    insert << s << type << c.R << cls << L << S << c.Rw << c.Rs << c.Rp << c.Rf << c.Rair << c.Rsoil << c.Rwater;
    insert.endInsert();
}

template <class Sink>
void activityRow(qint64 s, const ActivityRow &r, const Inputs &in, const std::vector<double> &borders,
                 const Options &o, Sink &insert, double &Rmax)
{
    const auto table = in.subjectDamage.find({s, r.c});
    if (table == in.subjectDamage.end())
        return;
    const Damage d = table->second.pick(r.selectors);
    double I = 0, L = 0;
    if (auto it = in.subjectInspection.find({s, r.c}); it != in.subjectInspection.end()) {
        I = it->second[0];
        L = labShare(it->second[1], it->second[2]);
    }
    WorkTerm work;
    if (auto it = in.subjectWork.find({s, r.c}); it != in.subjectWork.end())
        work = it->second;
    const Components c = components(d, r.population, work, o.kscale);
    const int cls = ClassByScale(borders, c.R);
    if (c.R > Rmax)
        Rmax = c.R;
    const double S = violationsPerInspection(d.V, I);
    writeActivity(insert, s, r.c, c, cls, L, S);
}

const QString kRiskObjInsert = QStringLiteral("insert into risk_obj values(?,?,?,?,?,?,0,?,?,?,?,?,?,?)");

} // namespace

void subjectsAll(const QSqlDatabase &db, const Options &o, Reporter &rep, const Inputs *given)
{
    // A rejected risk_obj row ends the run.
    sql::HeldWrites held(db, QStringLiteral("insert into risk_obj values"), QStringLiteral("(?,?,?,?,?,?,0,?,?,?,?,?,?,?)"), 13,
                         QStringLiteral("update data_subject set r_class_mr = ? where id_subject = ?"),
                         QStringLiteral("update data_subject set r_class_mr = v.column1 from (values"),
                         QStringLiteral(") as v where data_subject.id_subject = v.column2"), 2, true);
    Writer tx(db, [&held] { held.flush(); });
    statement(db, QStringLiteral("delete from risk_obj"));
    statement(db, QStringLiteral("update data_subject set r_class_mr = 0, soc=false"));
    const std::vector<double> borders = loadScale(db);
    std::shared_ptr<Inputs> loaded;
    if (!given)
        given = (loaded = loadInputs(db, std::nullopt, false)).get();
    const Inputs &in = *given;
    QList<qint64> list;
    if (in.linkedSubjects) {
        for (const qint64 s : *in.linkedSubjects)
            list.append(value(s));
    } else {
        Statement subjects(db, QStringLiteral(
            " SELECT data_object.id_subject, count(data_object.id_object)  FROM data_object, dict_join  where"
            "   data_object.id_object = dict_join.id_object and   data_object.vd=false  group by data_object.id_subject"));
        while (subjects.next())
            list.append(subjects.integer(0));
    }
    try {
        for (qsizetype i = 0; i < list.size(); ++i) {
            const qint64 s = list[i];
            rep.progress(i + 1, list.size());
            rep.checkAbort();
            const auto rows = in.activityRows.find(s);
            if (rows == in.activityRows.end())
                continue;
            double Rmax = 0;
            for (const ActivityRow &r : rows->second)
                activityRow(s, r, in, borders, o, held, Rmax);
            held.update({ClassByScale(borders, Rmax), s});
            tx.subjectDone();
        }
    } catch (...) {
        // The writes made before the run stopped (an error among them ends it first).
        held.flush();
        throw;
    }
    tx.finish();
}

bool subjectsSubject(const QSqlDatabase &db, int subject, const Options &o, Reporter &rep, int *handed, const Inputs *given)
{
    Writer tx(db);
    statement(db, QStringLiteral("delete from risk_obj where id_subject=") + n(subject));
    const std::vector<double> borders = loadScale(db);
    rep.checkAbort();
    std::shared_ptr<Inputs> loaded;
    if (!given)
        given = (loaded = loadInputs(db, subject, true)).get();
    const Inputs &in = *given;
    const auto rows = in.activityRows.find(subject);
    if (rows == in.activityRows.end()) {
        statement(db, QStringLiteral("update data_subject set r_class_mr = 0, soc = false where id_subject=") + n(subject));
        tx.finish();
        return false;
    }
    Statement insert(db, kRiskObjInsert);
    double Rmax = 0;
    const qint64 total = qint64(rows->second.size());
    for (qint64 i = 0; i < total; ++i) {
        rep.progress(i + 1, total);
        activityRow(subject, rows->second[std::size_t(i)], in, borders, o, insert, Rmax);
    }
    tx.finish();
    *handed = ClassByScale(borders, Rmax);
    return true;
}

// --------------------------------------------------------------- decree 806

namespace {

struct Row806 {
    qint64 o = 0, c = 0;
    sql::Number P, U, M;
    qint64 K = 0, L = 0;
};

std::unordered_map<qint64, std::vector<Row806>> load806(const QSqlDatabase &db, std::optional<qint64> subject)
{
    std::unordered_map<qint64, std::vector<Row806>> rows;
    Statement q(db, QStringLiteral(
        "SELECT data_object.id_subject, dict_join.id_object, dict_join.id_ved_class, avg(dict_ved_class.P), avg(dict_ved_class.U),"
        " (sum(Data_Object_population.p_work) + sum(Data_Object_population.\"Р_air\") + sum(Data_Object_population.P_water) +"
        " sum(Data_Object_population.P_soil) + sum(Data_Object_population.P_customers_service) +"
        " sum(Data_Object_population.P_customers_product) + sum(Data_Object_population.P_customers_food)),"
        " avg(data_license.c1), avg(data_ruling.c2)"
        " FROM ((((data_object INNER JOIN dict_join ON data_object.id_object = dict_join.id_object)"
        " INNER JOIN dict_ved_class ON dict_ved_class.id_ved_class = dict_join.id_ved_class)"
        " LEFT JOIN Data_Object_population ON Data_Object_population.id_object = dict_join.id_object)"
        " LEFT JOIN (select id_object, count(*) as c1 from data_license group by id_object) data_license"
        " ON data_license.id_object = dict_join.id_object)"
        " LEFT JOIN (select id_object, count(*) as c2 from data_ruling group by id_object) data_ruling"
        " ON data_ruling.id_object = dict_join.id_object"
        " WHERE data_object.vd=false and dict_ved_class.id_type_law=1") + scope(subject)
        + QStringLiteral(" GROUP BY data_object.id_subject, dict_join.id_object, dict_join.id_ved_class"
                         " ORDER BY data_object.id_subject, dict_join.id_object, dict_join.id_ved_class"));
    while (q.next()) {
        Row806 r;
        r.o = q.integer(1);
        r.c = q.integer(2);
        r.P = q.number(3);
        r.U = q.number(4);
        r.M = q.number(5);
        r.K = q.isNull(6) ? 0 : roundHalfEven(q.num(6));
        r.L = q.isNull(7) ? 0 : roundHalfEven(q.num(7));
        rows[q.integer(0)].push_back(std::move(r));
    }
    return rows;
}

void write806(qint64 s, const std::vector<Row806> &rows, const std::vector<double> &borders, sql::BatchInsert &insert)
{
    for (const Row806 &r : rows) {
        const double R = r.P.toDouble() * r.U.toDouble() * r.M.toDouble() * 0.000001;
        const int cls = raiseFor806(ClassByScale(borders, R), r.K, r.L);
        // A rejected row is left out; the run goes on.
        insert << s << r.o << r.c << r.P << r.U << r.M << r.K << r.L << R << cls;
        insert.endRow();
    }
}

sql::BatchInsert insert806(const QSqlDatabase &db)
{
    return sql::BatchInsert(db, QStringLiteral("insert into risk_806 values"), QStringLiteral("(?,?,?,?,?,?,?,?,?,?)"), 10);
}

} // namespace

void r806All(const QSqlDatabase &db, const Options &, Reporter &rep)
{
    {
        sql::BatchInsert insert = insert806(db);
        Writer tx(db, [&insert] { insert.flush(); });
        statement(db, QStringLiteral("delete from risk_806"));
        statement(db, QStringLiteral("update data_subject set r_class_806=0"));
        QList<qint64> list;
        {
            Statement subjects(db, QStringLiteral(
                " SELECT data_object.id_subject, count(data_object.id_object)  FROM data_object, dict_join  where"
                "   data_object.id_object = dict_join.id_object and   data_object.vd=false  group by data_object.id_subject")
                + serverOrderBy(db, QStringLiteral("data_object.id_subject")));
            while (subjects.next())
                list.append(subjects.integer(0));
        }
        const std::vector<double> borders = loadScale(db);
        const auto rows = load806(db, std::nullopt);
        for (qsizetype i = 0; i < list.size(); ++i) {
            rep.progress(i + 1, list.size());
            rep.checkAbort();
            if (const auto it = rows.find(list[i]); it != rows.end())
                write806(list[i], it->second, borders, insert);
            tx.subjectDone();
        }
        tx.finish();
    }
    Writer tx(db);
    QList<QPair<qint64, qint64>> mins;
    {
        Statement klass(db, QStringLiteral("SELECT z.id_subject, min(z.r_class) as klass FROM risk_806 z group by z.id_subject")
                                + serverOrderBy(db, QStringLiteral("z.id_subject")));
        while (klass.next())
            mins.append({klass.integer(0), klass.integer(1)});
    }
    // Several subjects to a statement; an update the database rejects ends
    // the run (what was written before stays).
    Statement one(db, QStringLiteral("update data_subject set r_class_806 = ? where id_subject = ?"));
    const int batch = one.bulk().batchRows();
    Statement many(db, QStringLiteral("update data_subject set r_class_806 = v.column1 from (values ")
                           + QStringList(batch, sql::castRow({QStringLiteral("BIGINT"), QStringLiteral("BIGINT")})).join(u',')
                           + QStringLiteral(") as v where data_subject.id_subject = v.column2"));
    for (qsizetype i = 0; i < mins.size();) {
        if (i + batch <= mins.size()) {
            for (int k = 0; k < batch; ++k)
                many.bind(2 * k + 1, mins[i + k].second).bind(2 * k + 2, mins[i + k].first);
            if (many.run()) {
                for (int k = 0; k < batch; ++k)
                    rep.progress(++i, mins.size());
                continue;
            }
        }
        // The last rows, or the rows of a rejected batch one by one.
        const qsizetype end = std::min<qsizetype>(mins.size(), i + batch);
        for (; i < end; ++i) {
            rep.progress(i + 1, mins.size());
            one.bind(1, mins[i].second).bind(2, mins[i].first).runOrThrow();
        }
    }
    tx.finish();
}

void r806Subject(const QSqlDatabase &db, int subject, const Options &, Reporter &rep)
{
    sql::BatchInsert insert = insert806(db);
    Writer tx(db, [&insert] { insert.flush(); });
    statement(db, QStringLiteral("delete from risk_806 where id_subject=") + n(subject));
    QList<qint64> objects;
    {
        Statement q(db, QStringLiteral(" SELECT data_object.id_object FROM data_object  where data_object.vd=false and id_subject=") + n(subject)
                            + serverOrderBy(db, QStringLiteral("ctid")));
        while (q.next())
            objects.append(q.integer(0));
    }
    const std::vector<double> borders = loadScale(db);
    rep.checkAbort();
    const auto rows = load806(db, subject);
    std::unordered_map<qint64, std::vector<Row806>> byObject;
    if (const auto it = rows.find(subject); it != rows.end())
        for (const Row806 &r : it->second)
            byObject[r.o].push_back(r);
    for (qsizetype i = 0; i < objects.size(); ++i) {
        rep.progress(i + 1, objects.size());
        if (const auto it = byObject.find(objects[i]); it != byObject.end())
            write806(subject, it->second, borders, insert);
    }
    insert.flush();
    try {
        const QVariant k = scalar(db, QStringLiteral("SELECT min(z.r_class) as klass FROM risk_806 z where z.id_subject=")
                                          + n(subject) + QStringLiteral(" group by z.id_subject "));
        statement(db, QStringLiteral("update data_subject set R_class_806 = ? where id_subject = ?"), {k.isNull() ? 0 : k.toLongLong(), subject});
        tx.finish();
    } catch (...) {
        rep.status(kFinished);
        throw;
    }
}

} // namespace kt::risk::core::production
