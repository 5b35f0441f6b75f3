// The production form of the activity-type risk, the ranks and the
// planning: the inputs read by a few set-wise queries, the rows computed in
// memory with the arithmetic the reference form uses, the results written
// through prepared statements inside a transaction. Writes follow the order
// of the reference form's subjects and classes, so that after an error or
// an abort the register holds what the row-by-row form would have left: the
// transaction holding the writes made so far is committed before the error
// is passed on.
#include "risk/RiskVdCore.h"

#include "data/Backend.h"
#include "data/Db.h"
#include "risk/BulkIo.h"


#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace kt::risk::core::production {

namespace {

using sql::Statement;

QString n(qint64 v) { return QString::number(v); }

constexpr qint64 kNull = std::numeric_limits<qint64>::min();
qint64 key(const Statement &q, int column) { return q.isNull(column) ? kNull : q.integer(column); }
qint64 value(qint64 key) { return key == kNull ? 0 : key; }

struct PairHash {
    std::size_t operator()(const std::pair<qint64, qint64> &p) const noexcept
    {
        return std::hash<qint64>()(p.first * 1000003 ^ p.second);
    }
};
template <class T>
using PairMap = std::unordered_map<std::pair<qint64, qint64>, T, PairHash>;

// A transaction that keeps what was written however the run ends: committed
// at the end, and also when the run stops with an error or an abort.
class Committed {
public:
    explicit Committed(const QSqlDatabase &db) : m_tx(db) {}
    ~Committed()
    {
        if (!m_done) {
            try {
                m_tx.commit();
            } catch (...) {
            }
        }
    }
    void finish()
    {
        m_tx.commit();
        m_done = true;
    }
    Committed(const Committed &) = delete;
    Committed &operator=(const Committed &) = delete;

private:
    Transaction m_tx;
    bool m_done = false;
};

// ------------------------------------------------- activity-type inputs

struct VdRow {
    qint64 c = 0, vd = 0;
    std::array<qint64, GroupCount> selectors{};
    std::array<double, GroupCount> population{};
};

struct VdInputs {
    std::vector<qint64> subjects;                              // the subject list (all subjects), as values
    std::unordered_map<qint64, std::vector<VdRow>> rows;       // by subject
    std::unordered_map<qint64, double> inspections;            // by link: I of its first inspection row
    std::unordered_map<qint64, std::pair<double, double>> labs;  // by link: tests and failed of its first row
    std::unordered_map<qint64, DamageTable> damage;            // by link
};

// The pseudo-objects' links and what the calculation joins to them: each
// query joined from the pseudo-objects (of one subject, or all), so that
// only their rows are read.
VdInputs loadVd(const QSqlDatabase &db, std::optional<qint64> subject)
{
    VdInputs in;
    // The pseudo-objects' links (one subject: through the subject's index;
    // all: one scan of the objects).
    // (All subjects: the pseudo-objects are found through the index on
    // subject and vd, much smaller than the objects' table.)
    const QString pseudo = subject ? QStringLiteral(" data_object.vd = TRUE AND data_object.id_subject = ") + n(*subject)
                           : isPostgres(db) ? QStringLiteral(" data_object.vd = TRUE")
                                            : QStringLiteral(" %1 IN (SELECT %2 FROM data_object WHERE vd = 1)")
                                                  .arg(rowNumber(db, QStringLiteral("data_object")), rowNumber(db));
    // A server's scans keep no order of their own: the links in the order of
    // their table.
    const QString linkOrder = isPostgres(db) ? QStringLiteral(" ORDER BY ") + rowOrder(db, {}, QStringLiteral("dict_join")) : QString();
    const QString links = QStringLiteral(" FROM data_object CROSS JOIN dict_join WHERE") + pseudo
                          + QStringLiteral(" AND dict_join.id_object = data_object.id_object");
    struct Link {
        qint64 s, c, vd;
    };
    std::vector<Link> linkRows;
    std::unordered_set<qint64> vds;
    {
        Statement q(db, QStringLiteral("SELECT data_object.id_subject, dict_join.id_ved_class, dict_join.id_vd") + links + linkOrder);
        while (q.next()) {
            linkRows.push_back({key(q, 0), key(q, 1), key(q, 2)});
            if (!q.isNull(2))
                vds.insert(q.integer(2));
        }
    }
    // The rows of a detail table that belong to those links. All subjects:
    // the rows of every link (id_vd other than 0, an index range: real
    // objects keep theirs under 0) kept when their link is a
    // pseudo-object's; one subject, and the violations (kept per link also
    // for real objects): joined from the links.
    const bool ranges = !subject && !vds.count(0);
    auto detail = [&](const QString &columns, const QString &table, bool byLinks = false) {
        if (ranges && !byLinks)
            return QStringLiteral("SELECT %1.id_vd, %2 FROM %1 WHERE (%1.id_vd < 0 OR %1.id_vd > 0)").arg(table, columns);
        return QStringLiteral("SELECT dict_join.id_vd, %2 FROM data_object CROSS JOIN dict_join CROSS JOIN %1 WHERE").arg(table, columns)
               + pseudo + QStringLiteral(" AND dict_join.id_object = data_object.id_object AND %1.id_vd = dict_join.id_vd").arg(table);
    };
    auto ours = [&](const Statement &q) { return !q.isNull(0) && vds.count(q.integer(0)); };
    std::unordered_map<qint64, int> types;  // dict_ved_class rows by id
    {
        Statement q(db, QStringLiteral("SELECT id_ved_class FROM dict_ved_class WHERE id_ved_class IS NOT NULL"));
        while (q.next())
            ++types[q.integer(0)];
    }
    std::unordered_map<qint64, std::vector<std::array<qint64, GroupCount>>> selectors;  // dict_vd_pop by type
    {
        static constexpr int selGroup[GroupCount] = {Workers, Service, Food, Product, Air, Water, Soil};
        Statement q(db, QStringLiteral("SELECT id_ved_class, work, service, food, prod, air, water, soil FROM dict_vd_pop"
                                       " WHERE id_ved_class IS NOT NULL"));
        while (q.next()) {
            std::array<qint64, GroupCount> s{};
            for (int i = 0; i < GroupCount; ++i)
                s[std::size_t(selGroup[i])] = q.integer(1 + i);
            selectors[q.integer(0)].push_back(s);
        }
    }
    std::unordered_map<qint64, std::vector<std::array<double, GroupCount>>> population;  // by link
    {
        static constexpr int popGroup[GroupCount] = {Workers, Air, Water, Soil, Service, Product, Food};
        Statement q(db, detail(QStringLiteral(
            "Data_Object_population.p_work, Data_Object_population.\"Р_air\", Data_Object_population.P_water,"
            " Data_Object_population.P_soil, Data_Object_population.P_customers_service,"
            " Data_Object_population.P_customers_product, Data_Object_population.P_customers_food"), QStringLiteral("Data_Object_population"))
            + (isPostgres(db) ? QStringLiteral(" ORDER BY ") + rowOrder(db, {}, QStringLiteral("Data_Object_population")) : QString()));
        while (q.next()) {
            if (!ours(q))
                continue;
            std::array<double, GroupCount> p{};
            for (int i = 0; i < GroupCount; ++i)
                p[std::size_t(popGroup[i])] = double(q.integer(1 + i));
            population[q.integer(0)].push_back(p);
        }
    }
    // The links: the subject list and every row of a subject (link, times its
    // type's classification and selector rows, times its population rows).
    {
        std::vector<qint64> listed;
        for (const Link &l : linkRows) {
            const qint64 s = l.s, c = l.c, vd = l.vd;
            listed.push_back(s);
            if (s == kNull || c == kNull || vd == kNull)
                continue;
            const auto t = types.find(c);
            const auto sel = selectors.find(c);
            const auto pop = population.find(vd);
            if (t == types.end() || sel == selectors.end() || pop == population.end())
                continue;
            std::vector<VdRow> &rows = in.rows[s];
            for (int k = 0; k < t->second; ++k)
                for (const auto &sv : sel->second)
                    for (const auto &pv : pop->second)
                        rows.push_back({c, vd, sv, pv});
        }
        // As the database groups them: by subject, an empty subject first.
        std::sort(listed.begin(), listed.end());
        listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
        for (const qint64 s : listed)
            in.subjects.push_back(value(s));
    }
    // The first inspection and laboratory rows of each link (in the order of
    // their table).
    {
        std::unordered_map<qint64, qint64> first;
        Statement q(db, detail(rowNumber(db, QStringLiteral("data_last_inspection")) + QStringLiteral(", data_last_inspection.number_of_inspections"),
                               QStringLiteral("data_last_inspection")));
        while (q.next()) {
            if (!ours(q))
                continue;
            const qint64 vd = q.integer(0), row = q.integer(1);
            auto [it, fresh] = first.try_emplace(vd, row);
            if (fresh || row <= it->second) {
                it->second = row;
                in.inspections[vd] = double(q.integer(2));
            }
        }
        first.clear();
        Statement l(db, detail(rowNumber(db, QStringLiteral("data_inpection_statistics"))
                                   + QStringLiteral(", data_inpection_statistics.number_of_labtext,"
                                                    " data_inpection_statistics.number_of_labtest_violations"),
                               QStringLiteral("data_inpection_statistics")));
        while (l.next()) {
            if (!ours(l))
                continue;
            const qint64 vd = l.integer(0), row = l.integer(1);
            auto [it, fresh] = first.try_emplace(vd, row);
            if (fresh || row <= it->second) {
                it->second = row;
                in.labs[vd] = {double(l.integer(2)), double(l.integer(3))};
            }
        }
    }
    // Violated articles of each link: its violation rows in the order of
    // their article and table row, each with its article's group flags and
    // every damage and frequency row of (article, type of the violation).
    {
        struct Flags {
            bool work, cust, pop;
        };
        std::unordered_map<qint64, Flags> flags;
        {
            Statement q(db, QStringLiteral("SELECT id_article_of_law, work, cust, pop FROM dict_article_of_law WHERE id_article_of_law IS NOT NULL")
                            + (isPostgres(db) ? QStringLiteral(" ORDER BY ") + rowOrder(db) : QString()));
            while (q.next())
                flags.try_emplace(q.integer(0), Flags{q.flag(1), q.flag(2), q.flag(3)});
        }
        PairMap<std::vector<std::array<double, 3>>> damage;
        PairMap<std::vector<double>> frequency;
        {
            Statement q(db, QStringLiteral("SELECT id_article_of_law, id_ved_class, child, grown, \"all\" FROM Health_demage"
                                           " WHERE id_article_of_law IS NOT NULL AND id_ved_class IS NOT NULL ORDER BY ") + rowOrder(db));
            while (q.next())
                damage[{q.integer(0), q.integer(1)}].push_back({q.num(2), q.num(3), q.num(4)});
            Statement f(db, QStringLiteral("SELECT id_article_of_law, id_ved_class, val FROM Frequencies"
                                           " WHERE id_article_of_law IS NOT NULL AND id_ved_class IS NOT NULL ORDER BY ") + rowOrder(db));
            while (f.next())
                frequency[{f.integer(0), f.integer(1)}].push_back(f.num(2));
        }
        struct Violation {
            qint64 vd, article, row, type;
        };
        std::vector<Violation> violations;
        {
            Statement q(db, detail(QStringLiteral("data_statistic_voilations.id_article_of_law, ")
                                       + rowNumber(db, QStringLiteral("data_statistic_voilations"))
                                       + QStringLiteral(", data_statistic_voilations.id_ved_class"),
                                   QStringLiteral("data_statistic_voilations"), true));
            while (q.next())
                if (ours(q) && !q.isNull(1) && !q.isNull(3))
                    violations.push_back({q.integer(0), q.integer(1), q.integer(2), q.integer(3)});
        }
        std::sort(violations.begin(), violations.end(), [](const Violation &a, const Violation &b) {
            return std::tie(a.vd, a.article, a.row) < std::tie(b.vd, b.article, b.row);
        });
        for (const Violation &v : violations) {
            const auto f = flags.find(v.article);
            const auto d = damage.find({v.article, v.type});
            const auto h = frequency.find({v.article, v.type});
            if (f == flags.end() || d == damage.end() || h == frequency.end())
                continue;
            DamageTable &table = in.damage[v.vd];
            for (const auto &hd : d->second)
                for (const double val : h->second)
                    table.add(activityArticle(hd[0], hd[1], hd[2], f->second.work, f->second.cust, f->second.pop, val));
        }
    }
    return in;
}

// One activity row: its risk_vd values when it has violated articles.
struct VdResult {
    double R, I, L;
    int cls;
};
std::optional<VdResult> vdRow(const VdRow &r, const VdInputs &in, const Options &o, const Limits &limits)
{
    const auto table = in.damage.find(r.vd);
    if (table == in.damage.end() || !table->second.any)
        return std::nullopt;
    const Damage d = table->second.pick(r.selectors);
    const Components c = components(d, r.population, WorkTerm{}, o.kscale);
    VdResult out;
    out.R = largestComponent(c);
    out.cls = ClassByLimits(limits, out.R);
    out.I = 0;
    out.L = 0;
    if (const auto it = in.inspections.find(r.vd); it != in.inspections.end())
        out.I = it->second;
    if (const auto it = in.labs.find(r.vd); it != in.labs.end())
        out.L = labShare(it->second.first, it->second.second);
    return out;
}

} // namespace

void vdAll(const QSqlDatabase &db, const Options &o, const Limits &limits, Reporter &rep)
{
    // A rejected risk_vd row ends the run.
    sql::HeldWrites held(db, QStringLiteral("insert into risk_vd values"), QStringLiteral("(?,?,?,?,?,?,0)"), 6,
                         QStringLiteral("update data_subject set r_class_mr = ? where id_subject = ?"),
                         QStringLiteral("update data_subject set r_class_mr = v.column1 from (values"),
                         QStringLiteral(") as v where data_subject.id_subject = v.column2"), 2, true);
    Committed tx(db);
    statement(db, QStringLiteral("delete from risk_vd"));
    // Every subject's class and flag cleared (rows that hold them already
    // are left as they are).
    statement(db, QStringLiteral("update data_subject set r_class_mr = 0, soc = FALSE where r_class_mr IS NULL OR r_class_mr <> 0 OR ")
                 + QStringLiteral("soc IS NULL OR ") + sqlIsTrue(db, QStringLiteral("soc")));
    const VdInputs in = loadVd(db, std::nullopt);
    try {
        for (std::size_t i = 0; i < in.subjects.size(); ++i) {
            const qint64 s = in.subjects[i];
            rep.progress(qint64(i) + 1, qint64(in.subjects.size()));
            rep.checkAbort();
            double Rmax = 0;
            if (const auto rows = in.rows.find(s); rows != in.rows.end()) {
                for (const VdRow &r : rows->second) {
                    const auto v = vdRow(r, in, o, limits);
                    if (!v)
                        continue;
                    if (v->R > Rmax)
                        Rmax = v->R;
                    held << s << r.c << v->R << v->cls << v->I << v->L;
                    held.endInsert();
                }
            }
            held.update({ClassByLimits(limits, Rmax), s});
        }
    } catch (...) {
        // The writes made before the run stopped (an error among them ends it first).
        held.flush();
        throw;
    }
    held.flush();
    tx.finish();
}

bool vdSubject(const QSqlDatabase &db, int subject, const Options &o, const Limits &limits, Reporter &rep)
{
    Committed tx(db);
    statement(db, QStringLiteral("delete from risk_vd where id_subject=") + n(subject));
    rep.checkAbort();
    const VdInputs in = loadVd(db, subject);
    const auto rows = in.rows.find(subject);
    if (rows == in.rows.end()) {
        statement(db, QStringLiteral("update data_subject set r_class_mr = 0, soc = false where id_subject=") + n(subject));
        tx.finish();
        return false;
    }
    Statement insert(db, QStringLiteral("insert into risk_vd values(?,?,?,?,?,?,0)"));
    double Rmax = 0;
    for (const VdRow &r : rows->second) {
        const auto v = vdRow(r, in, o, limits);
        if (!v)
            continue;
        if (v->R > Rmax)
            Rmax = v->R;
        insert.bind(1, qint64(subject)).bind(2, r.c).bind(3, v->R).bind(4, v->cls).bind(5, v->I).bind(6, v->L);
        insert.runOrThrow();
    }
    statement(db, QStringLiteral("update data_subject set r_class_mr = ? where id_subject = ?"), {ClassByLimits(limits, Rmax), subject});
    tx.finish();
    return true;
}

// ------------------------------------------------------------------ ranks

namespace {

struct RankRow {
    qint64 row, rang;
    std::array<sql::Number, 3> values;  // R, L, S
};

// Adds the three dense ranks of a class's rows to their Rang.
void rankClass(std::vector<RankRow> &rows)
{
    struct Key {
        bool null;
        double value;
        std::uint32_t row;
    };
    std::vector<Key> order(rows.size());
    std::vector<qint64> added(rows.size(), 0);
    for (std::size_t v = 0; v < 3; ++v) {
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = {rows[i].values[v].kind == sql::Number::Null, rows[i].values[v].toDouble(), std::uint32_t(i)};
        // Largest first, empty values last (ties in any order: they share a rank).
        std::sort(order.begin(), order.end(), [](const Key &a, const Key &b) {
            if (a.null != b.null)
                return b.null;
            return a.value > b.value;
        });
        DenseRank k;
        for (const Key &key : order)
            added[key.row] += k.next(key.value);
    }
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i].rang += added[i];
}

void rankTable(const QSqlDatabase &db, const QString &table, qint64 cnt, Reporter &rep)
{
    // The rows of classes 1..cnt, by class, in table order.
    std::vector<std::vector<RankRow>> classes(std::size_t(std::max<qint64>(cnt, 0)) + 1);
    {
        Statement q(db, QStringLiteral("SELECT %1, R_class, R, L, S, Rang FROM %2").arg(rowNumber(db), table));
        while (q.next()) {
            if (q.isNull(1))
                continue;
            const qint64 cls = q.integer(1);
            if (cls < 1 || cls > cnt)
                continue;
            classes[std::size_t(cls)].push_back({q.integer(0), q.integer(5), {q.number(2), q.number(3), q.number(4)}});
        }
    }
    // The classes ranked in their order; the new ranks of the classes done
    // are written in table order (all of them, or those done before an
    // abort), each row once.
    std::vector<std::pair<qint64, qint64>> ranked;  // row number, Rang
    auto write = [&] {
        std::sort(ranked.begin(), ranked.end());
        // Several rows to a statement; a rejected row ends the run.
        sql::BatchInsert update(db, QStringLiteral("update %1 set Rang = v.column1 from (values ").arg(table),
                                sql::castRow({QStringLiteral("BIGINT"), QStringLiteral("BIGINT")}), 2, 0,
                                QStringLiteral(") as v where ") + rowNumberIs(db, table, QStringLiteral("v.column2")));
        update.setRowErrorEnds(true);
        for (const auto &[row, rang] : ranked) {
            update << rang << row;
            update.endRow();
        }
        update.flush();
    };
    try {
        for (qint64 klass = 1; klass <= cnt; ++klass) {
            rep.status(ranksProgressText(klass, cnt));
            rep.checkAbort();
            std::vector<RankRow> &rows = classes[std::size_t(klass)];
            std::vector<qint64> before(rows.size());
            for (std::size_t i = 0; i < rows.size(); ++i)
                before[i] = rows[i].rang;
            rankClass(rows);
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (rows[i].rang != before[i])
                    ranked.push_back({rows[i].row, rows[i].rang});
        }
    } catch (const Aborted &) {
        write();
        throw;
    }
    write();
}

} // namespace

void ranks(const QSqlDatabase &db, const Options &, Reporter &rep)
{
    Committed tx(db);
    const qint64 cnt = qint64(loadScale(db).size());
    rankTable(db, QStringLiteral("Risk_obj"), cnt, rep);
    rankTable(db, QStringLiteral("Risk_each_obj"), cnt, rep);
    tx.finish();
}

// --------------------------------------------------------------- planning

namespace {

struct PlanRow {
    qint64 row, s, o, c;
    sql::Number R;
    qint64 cls;
    bool listed;  // shown by the object-risk list
    sql::Number plan;
    std::array<sql::Number, DirectionCount> hours;
};

struct TypeTerms {
    double norm;
    std::array<qint64, DirectionCount> codes;
};

} // namespace

void plan(const QSqlDatabase &db, const PlanOptions &p, const Options &, Reporter &rep)
{
    const int Y = p.currentYear;
    std::unordered_set<qint64> subjects, objects;
    {
        Statement q(db, QStringLiteral("SELECT id_subject FROM data_subject WHERE id_subject IS NOT NULL"));
        while (q.next())
            subjects.insert(q.integer(0));
        Statement o(db, QStringLiteral("SELECT id_object FROM data_object WHERE vd = FALSE AND id_object IS NOT NULL"));
        while (o.next())
            objects.insert(o.integer(0));
    }
    std::unordered_map<qint64, TypeTerms> types;
    {
        Statement q(db, QStringLiteral("SELECT id_ved_class, norm, work, cust, pop, child, zpp, epid FROM dict_ved_class"
                                       " WHERE id_ved_class IS NOT NULL"));
        while (q.next()) {
            TypeTerms t{q.num(1), {}};
            for (int d = 0; d < DirectionCount; ++d)
                t.codes[std::size_t(d)] = q.integer(2 + d);
            types.try_emplace(q.integer(0), t);
        }
    }
    // The year of the latest last-inspection date of each object: the dates
    // are ISO texts (the schema keeps them so), so the latest date is the
    // one of the largest year.
    std::unordered_map<qint64, int> lastYear;
    {
        Statement q(db, QStringLiteral("SELECT id_object, %1 FROM data_last_inspection"
                                       " WHERE id_object IS NOT NULL AND date_last_inspection IS NOT NULL")
                            .arg(sqlYearOf(db, QStringLiteral("date_last_inspection"))));
        lastYear.reserve(1024);
        while (q.next()) {
            const int y = int(q.integer(1));
            auto [it, fresh] = lastYear.try_emplace(q.integer(0), y);
            if (!fresh && y > it->second)
                it->second = y;
        }
    }
    std::vector<PlanRow> rows;
    {
        Statement q(db, QStringLiteral("SELECT %1, id_subject, id_object, id_ved_class, R, R_class, plan,"
                                       " work_h, cust_h, pop_h, child_h, zpp_h, epid_h FROM risk_each_obj ORDER BY %2")
                            .arg(rowNumber(db), rowOrder(db)));
        while (q.next()) {
            PlanRow r;
            r.row = q.integer(0);
            r.s = key(q, 1);
            r.o = key(q, 2);
            r.c = key(q, 3);
            r.R = q.number(4);
            r.cls = q.integer(5);
            r.listed = r.s != kNull && r.o != kNull && r.c != kNull && subjects.count(r.s) && objects.count(r.o) && types.count(r.c);
            r.plan = q.number(6);
            for (int d = 0; d < DirectionCount; ++d)
                r.hours[std::size_t(d)] = q.number(7 + d);
            rows.push_back(r);
        }
    }
    // The rows by (object, type): the updates of the planning write every
    // row of a pair at once, so the last one written decides for the pair.
    std::vector<std::size_t> pairOf(rows.size());  // a row's pair: the position of the pair's first row
    {
        struct Mix {
            static quint64 mix(quint64 x)
            {
                x += 0x9e3779b97f4a7c15ULL;
                x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
                x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
                return x ^ (x >> 31);
            }
            std::size_t operator()(const std::pair<qint64, qint64> &p) const noexcept
            {
                return std::size_t(mix(quint64(p.first)) ^ (mix(quint64(p.second)) << 1));
            }
        };
        std::unordered_map<std::pair<qint64, qint64>, std::size_t, Mix> first;
        first.reserve(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const PlanRow &r = rows[i];
            if (r.o == kNull || r.c == kNull) {
                pairOf[i] = i;
                continue;
            }
            pairOf[i] = first.try_emplace({r.o, r.c}, i).first->second;
        }
    }
    // Years: the last listed row of a pair in table order plans the pair.
    std::vector<std::optional<int>> pairYear(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PlanRow &r = rows[i];
        if (!r.listed)
            continue;
        const auto y = lastYear.find(r.o);
        pairYear[pairOf[i]] = PlannedYear(Y, r.cls, y == lastYear.end() ? std::nullopt : std::optional<int>(y->second));
    }
    // Capacity: next year's listed rows in falling R.
    std::vector<std::size_t> next;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].listed && pairYear[pairOf[i]] == Y + 1)
            next.push_back(i);
    std::sort(next.begin(), next.end(), [&](std::size_t a, std::size_t b) {
        const PlanRow &x = rows[a], &y = rows[b];
        const bool xn = x.R.kind == sql::Number::Null, yn = y.R.kind == sql::Number::Null;
        if (xn != yn)
            return yn;
        if (!xn && x.R.toDouble() != y.R.toDouble())
            return x.R.toDouble() > y.R.toDouble();
        return std::tie(x.s, x.o, x.c, x.row) < std::tie(y.s, y.o, y.c, y.row);
    });
    Hours cap = p.capacity;
    std::vector<std::optional<Hours>> pairHours(rows.size());
    for (const std::size_t i : next) {
        const TypeTerms &t = types.at(rows[i].c);
        pairHours[pairOf[i]] = ChargeRow(cap, t.norm, t.codes).left;
    }
    rep.checkAbort();
    // Only the rows whose values change are written, in table order.
    Committed tx(db);
    // Several rows to a statement; a rejected row ends the run.
    const QString real = QStringLiteral("DOUBLE PRECISION");
    sql::BatchInsert update(db, QStringLiteral("update risk_each_obj set plan = v.column1, work_h = v.column2, cust_h = v.column3,"
                                               " pop_h = v.column4, child_h = v.column5, zpp_h = v.column6, epid_h = v.column7 from (values "),
                            sql::castRow({QStringLiteral("BIGINT"), real, real, real, real, real, real, QStringLiteral("BIGINT")}), 8, 0,
                            QStringLiteral(") as v where ") + rowNumberIs(db, QStringLiteral("risk_each_obj"), QStringLiteral("v.column8")));
    update.setRowErrorEnds(true);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PlanRow &r = rows[i];
        const std::optional<int> &year = pairYear[pairOf[i]];
        bool changed = year ? !(r.plan.kind == sql::Number::Integer && r.plan.i == *year) : r.plan.kind != sql::Number::Null;
        std::array<sql::Number, DirectionCount> hours = r.hours;
        if (const std::optional<Hours> &h = pairHours[pairOf[i]]) {
            for (std::size_t d = 0; d < DirectionCount; ++d) {
                const double v = (*h)[d];
                if (!(hours[d].kind == sql::Number::Real && hours[d].d == v))
                    changed = true;
                hours[d] = {sql::Number::Real, 0, v};
            }
        }
        if (!changed)
            continue;
        update << (year ? sql::Number{sql::Number::Integer, qint64(*year), 0} : sql::Number{});
        for (int d = 0; d < DirectionCount; ++d)
            update << hours[std::size_t(d)];
        update << r.row;
        update.endRow();
    }
    update.flush();
    tx.finish();
}

} // namespace kt::risk::core::production
