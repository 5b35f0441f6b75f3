// "Запустить расчет" (kartoteka-cli risk) against a minimal program that does
// the same work plainly: every input table read once with one SELECT on the
// SQLite handle, joined in memory, the result rows (risk_obj, risk_each_obj
// and the subjects' class and high-significance flag) written with one
// prepared statement each in one transaction. Both run as child processes on
// two copies of one register, so that each one's peak memory is its own; the
// results are then compared row by row, every column, and a difference is
// printed and ends the benchmark with status 1.
//
//   bench_risk_minimal [--subjects N] [--register FILE] [--cli PATH] [--keep DIR]
//
// --subjects: the register is made by `kartoteka-cli init-db` and `gen --subjects N
// --seed 1` (default 40,000); --register starts from a copy of an existing
// register instead. --cli names kartoteka-cli (default: beside this program).
// The minimal program alone: bench_risk_minimal --minimal FILE.
//
// The minimal program shares only the arithmetic of one row with the engine
// (risk/RiskCore.h: the damage sums, the components, the class scale), so
// that equal inputs give bit-equal values; what it reads and how it joins is
// its own.
#include "risk/RiskCore.h"
#include "risk/RiskEngine.h"

#include <sqlite3.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;
using namespace kt::risk;
using namespace kt::risk::core;
using i64 = qint64;

namespace {

// Ends the process with status 2, so a child started with --minimal reports the failure to its
// parent through the exit status. std::exit does not unwind the stack: a transaction still open
// here stays uncommitted, and the register keeps its former results. `db` may be null when there
// is no handle to ask for a message.
[[noreturn]] void fail(sqlite3 *db, const std::string &what)
{
    std::fprintf(stderr, "%s: %s\n", what.c_str(), db ? sqlite3_errmsg(db) : "");
    std::exit(2);
}

// A prepared statement on the handle, finalized at the end of its scope.
class Stmt {
public:
    // A statement that does not compile ends the process, so the other methods can use m_s without
    // testing it.
    Stmt(sqlite3 *db, const char *sql) : m_db(db)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_s, nullptr) != SQLITE_OK)
            fail(db, sql);
    }
    ~Stmt() { sqlite3_finalize(m_s); }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;
    // False means the rows have ended; an error ends the process instead, so a loop over next()
    // cannot take a failed read for a short table. After false the object should not be stepped
    // again, because SQLite would start the query over.
    bool next()
    {
        const int rc = sqlite3_step(m_s);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            fail(m_db, sqlite3_sql(m_s));
        return false;
    }
    // Ask this before reading a column whose NULL matters: i() and d() return 0 for NULL, which
    // looks the same as a stored 0.
    bool null(int c) const { return sqlite3_column_type(m_s, c) == SQLITE_NULL; }
    i64 i(int c) const { return sqlite3_column_int64(m_s, c); }
    double d(int c) const { return sqlite3_column_double(m_s, c); }
    sqlite3_stmt *raw() const { return m_s; }
    // Runs a bound write and makes it ready for the next values.
    void run()
    {
        if (sqlite3_step(m_s) != SQLITE_DONE)
            fail(m_db, sqlite3_sql(m_s));
        // The reset keeps the bound values, so a parameter left unbound for the next row would
        // silently repeat the previous row's value. The callers below bind the full set before
        // each run().
        sqlite3_reset(m_s);
    }
    // Parameters are numbered from 1, while the columns read by i(), d() and null() are numbered
    // from 0. The overload picks INTEGER or REAL for SQLite; a plain int is ambiguous between the
    // two, hence the i64(...) casts at the calls.
    Stmt &bind(int k, i64 v) { sqlite3_bind_int64(m_s, k, v); return *this; }
    Stmt &bind(int k, double v) { sqlite3_bind_double(m_s, k, v); return *this; }

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_s = nullptr;
};

void execSql(sqlite3 *db, const char *sql)
{
    char *err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, err ? err : "");
        std::exit(2);
    }
}

struct Key {
    i64 a, b;
    bool operator==(const Key &o) const { return a == o.a && b == o.b; }
};
struct KeyHash {
    // The multiplier makes the order of the two numbers count: {2, 5} gives 2000006 ^ 5 = 2000003,
    // {5, 2} gives 5000015 ^ 2 = 5000013. Keys that still collide are told apart by operator==.
    std::size_t operator()(const Key &k) const noexcept { return std::hash<i64>()(k.a * 1000003 ^ k.b); }
};
template <class T>
using KeyMap = std::unordered_map<Key, T, KeyHash>;

// A nullable number. `v` stays 0 while `null` is true, so code that reads `v` without looking at
// `null` counts NULL as zero; the object damage does so, while the averages by subject test the
// flag.
struct Opt {
    double v = 0;
    bool null = true;
};

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// ------------------------------------------------------------- the minimal run

struct Object {
    // `s` is the id_subject of the object's row. `real` needs a stored vd of 0: a NULL vd makes
    // the object not real, and a NULL soc reads as false.
    i64 s;
    bool real, soc;
};
struct Link {
    // One dict_join row: its rowid, id_object, id_ved_class and id_vd. `c` and `vd` hold 0 when
    // the column was NULL, so `typed` and `hasVd` have to be asked before they are used as ids.
    i64 row, o, c, vd;
    bool typed, hasVd;
};
// The first row of an object's inspections or laboratory tests in the order
// (id_vd, entry), NULL first; their sums and count.
struct Detail {
    bool firstNullVd = false;
    i64 firstVd = 0, firstRow = 0;
    double first = 0, firstFailed = 0;
    i64 sum = 0, sumFailed = 0, rows = 0;
    void add(bool nullVd, i64 vd, i64 row, i64 a, i64 b)
    {
        // Rows may come in any order, as the smallest is picked on the way. For (vd 7, row 3),
        // (NULL, row 9), (vd 2, row 1) the first row taken is replaced by the NULL one, and vd 2
        // no longer displaces it. Two NULLs are decided by the rowid.
        const bool before = rows == 0 || (nullVd && !firstNullVd) || (nullVd == firstNullVd && (nullVd ? row < firstRow : vd < firstVd || (vd == firstVd && row < firstRow)));
        if (before) {
            firstNullVd = nullVd;
            firstVd = vd;
            firstRow = row;
            first = double(a);
            firstFailed = double(b);
        }
        sum += a;
        sumFailed += b;
        ++rows;
    }
};
// The work-conditions rows of a type: the first group of equal values (in
// value order, NULL first) and its number of rows.
struct TypeWork {
    std::array<Opt, 10> v{};
    i64 rows = 0;
};
// Compares column by column, and the first difference decides. NULL comes before any number and
// equals another NULL, so two rows are in the same group exactly when neither is less than the
// other.
bool lessValues(const std::array<Opt, 10> &a, const std::array<Opt, 10> &b)
{
    for (std::size_t i = 0; i < 10; ++i) {
        if (a[i].null != b[i].null)
            return a[i].null;
        if (!a[i].null && a[i].v != b[i].v)
            return a[i].v < b[i].v;
    }
    return false;
}
// What a violation needs from its (article, type) pair. The pointers lead into the `damage` and
// `frequency` maps of minimal(), which therefore have to outlive the pairs and stay unchanged once
// the pairs are built.
struct Pair {
    std::array<bool, GroupCount> flags;
    const std::vector<std::array<Opt, 3>> *damage;
    const std::vector<Opt> *frequency;
};
// `numberNull` keeps a missing count apart from 0: the object's damage takes the 0, the subject's
// average leaves the row out.
struct Violation {
    i64 article, number;
    bool numberNull;
    const Pair *pair;
};
// What the subject risk sums for one (subject, type, article).
struct ArticleSum {
    // Each averaged column has its own counter because NULLs are skipped column by column: a row
    // with a NULL `child` still counts for `grown`.
    double child = 0, grown = 0, all = 0, val = 0;
    i64 nChild = 0, nGrown = 0, nAll = 0, nVal = 0, number = 0, nNumber = 0;
    const Pair *pair = nullptr;
};
// Totals of one (subject, type) over its links. Selectors keep a sum and a count, since they are
// averaged without NULLs; population is a plain sum. `work` records that a work term exists, even
// if its N adds up to 0.
struct ActivityAcc {
    std::array<i64, GroupCount> selSum{}, selCount{}, pop{};
    double I = 0;
    i64 tests = 0, failed = 0;
    bool work = false;
    i64 N = 0;
};
// One candidate row of risk_each_obj. It is written only if its object and type also have a damage
// table.
struct ObjectRow {
    i64 o, c;
    std::array<i64, GroupCount> sel;
    std::array<double, GroupCount> pop;
    bool soc;
};

// Works in three timed phases: the tables are read into maps, the maps are joined, and the results
// are written in one transaction. The reads come before that transaction, so nothing else may
// write to the register during the run. Errors in the statements end the process with status 2.
int minimal(const char *path)
{
    const auto t0 = std::chrono::steady_clock::now();
    sqlite3 *db = nullptr;
    // One thread: the handle needs no locking of its own.
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        fail(db, path);

    // Inputs, each table read once.
    std::unordered_map<i64, Object> objects;
    {
        Stmt q(db, "SELECT id_object, id_subject, vd, soc FROM data_object");
        // Rows without an object or subject id are dropped, and of several rows with one id_object
        // the first one read stays, because try_emplace does not overwrite.
        while (q.next())
            if (!q.null(0) && !q.null(1))
                objects.try_emplace(q.i(0), Object{q.i(1), !q.null(2) && q.i(2) == 0, !q.null(3) && q.i(3) != 0});
    }
    std::unordered_map<i64, i64> types;  // dict_ved_class rows by id
    {
        Stmt q(db, "SELECT id_ved_class FROM dict_ved_class WHERE id_ved_class IS NOT NULL");
        // The rows are counted, not just noted, because a duplicated dictionary row multiplies the
        // joined rows: a type with 2 rows here, 3 selector rows and an object with 2 population
        // rows gives 2 * 3 * 2 = 12 object rows.
        while (q.next())
            ++types[q.i(0)];
    }
    // Selector columns work, service, food, prod, air, water, soil; population
    // columns p_work, air, water, soil, service, product, food.
    static constexpr int kSel[GroupCount] = {Workers, Service, Food, Product, Air, Water, Soil};
    // Entry k names the group that column 1 + k belongs to. The two tables list their groups in
    // different orders; writing through these arrays brings selector and population of one group
    // to the same index. A change to a SELECT list below needs the same change here.
    static constexpr int kPop[GroupCount] = {Workers, Air, Water, Soil, Service, Product, Food};
    struct Selectors {
        // A NULL selector is held as 0 with its flag set: the object rows use the 0, the average
        // by subject skips it.
        std::array<i64, GroupCount> v{};
        std::array<bool, GroupCount> null{};
    };
    std::unordered_map<i64, std::vector<Selectors>> selectors;
    {
        Stmt q(db, "SELECT id_ved_class, work, service, food, prod, air, water, soil FROM dict_vd_pop WHERE id_ved_class IS NOT NULL");
        while (q.next()) {
            Selectors s;
            for (int k = 0; k < GroupCount; ++k) {
                s.v[std::size_t(kSel[k])] = q.i(1 + k);
                s.null[std::size_t(kSel[k])] = q.null(1 + k);
            }
            selectors[q.i(0)].push_back(s);
        }
    }
    std::unordered_map<i64, std::vector<std::array<i64, GroupCount>>> population;
    {
        // The first letter of "Р_air" is Cyrillic, unlike the Latin P of its neighbours. Retyped
        // in Latin it would name a different column, and SQLite can read an unknown name in double
        // quotes as a string, which would turn the numbers into 0 without an error.
        Stmt q(db, "SELECT Id_Object, p_work, \"Р_air\", P_water, P_soil, P_customers_service, P_customers_product, P_customers_food"
                   " FROM Data_Object_population WHERE Id_Object IS NOT NULL");
        while (q.next()) {
            std::array<i64, GroupCount> p{};
            for (int k = 0; k < GroupCount; ++k)
                p[std::size_t(kPop[k])] = q.i(1 + k);
            // Several rows per object are kept apart, as each makes object rows of its own. A NULL
            // number counts as 0.
            population[q.i(0)].push_back(p);
        }
    }
    std::vector<Link> links;
    {
        Stmt q(db, "SELECT rowid, id_object, id_ved_class, id_vd FROM dict_join WHERE id_object IS NOT NULL");
        // Links without a type or an id_vd are kept as well. The position in this vector
        // identifies a link from here on: `violations`, `subjectOf` and `linkOfVd` share it, so
        // the vector must not be reordered.
        while (q.next())
            links.push_back({q.i(0), q.i(1), q.i(2), q.i(3), !q.null(2), !q.null(3)});
    }
    std::unordered_map<i64, TypeWork> typeWork;
    {
        Stmt q(db, "SELECT id_ved_class, R1, R2, R3, R4, R5, q1, q2, q3, q4, q5 FROM dict_work WHERE id_ved_class IS NOT NULL");
        while (q.next()) {
            std::array<Opt, 10> v;
            for (int k = 0; k < 10; ++k)
                v[std::size_t(k)] = q.null(1 + k) ? Opt{} : Opt{q.d(1 + k), false};
            TypeWork &t = typeWork[q.i(0)];
            // Keeps the smallest group of values and its size. A smaller row starts a new group
            // with one row, an equal one (neither less) raises the count, a larger one is ignored.
            // For values B, A, A with A less than B the result is A with 2 rows.
            if (t.rows == 0 || lessValues(v, t.v)) {
                t.v = v;
                t.rows = 1;
            } else if (!lessValues(t.v, v)) {
                ++t.rows;
            }
        }
    }
    std::unordered_map<i64, i64> workers;  // summed N by object
    {
        Stmt q(db, "SELECT id_object, N FROM Data_Object_work WHERE id_object IS NOT NULL");
        // A NULL N adds 0 but still creates the entry, so the object counts as having work data
        // with N = 0, unlike an object with no row at all.
        while (q.next())
            workers[q.i(0)] += q.i(1);
    }
    std::unordered_map<i64, Detail> inspections, labs;
    {
        Stmt q(db, "SELECT id_object, id_vd, rowid, number_of_inspections FROM data_last_inspection WHERE id_object IS NOT NULL");
        while (q.next())
            inspections[q.i(0)].add(q.null(1), q.i(1), q.i(2), q.i(3), 0);
    }
    {
        Stmt q(db, "SELECT id_object, id_vd, rowid, number_of_labtext, number_of_labtest_violations FROM data_inpection_statistics"
                   " WHERE id_object IS NOT NULL");
        while (q.next())
            labs[q.i(0)].add(q.null(1), q.i(1), q.i(2), q.i(3), q.i(4));
    }
    std::unordered_map<i64, std::array<bool, GroupCount>> articles;
    {
        Stmt q(db, "SELECT id_article_of_law, cust_service, cust_product, cust_food, work, pop_air, pop_water, pop_soil"
                   " FROM dict_article_of_law WHERE id_article_of_law IS NOT NULL");
        static constexpr int g[7] = {Service, Product, Food, Workers, Air, Water, Soil};
        while (q.next()) {
            std::array<bool, GroupCount> f{};
            for (int k = 0; k < 7; ++k)
                f[std::size_t(g[k])] = !q.null(1 + k) && q.i(1 + k) != 0;
            // Of duplicated articles the first row read stays, so one article has one set of flags
            // throughout the run. A NULL flag counts as false.
            articles.try_emplace(q.i(0), f);
        }
    }
    // Duplicated rows of a pair are all kept, since each takes part in the join with the
    // violations. Reading by rowid fixes the order in which the floating-point sums are formed;
    // another order could change their last bits.
    KeyMap<std::vector<std::array<Opt, 3>>> damage;
    {
        Stmt q(db, "SELECT id_article_of_law, id_ved_class, child, grown, \"all\" FROM Health_demage"
                   " WHERE id_article_of_law IS NOT NULL AND id_ved_class IS NOT NULL ORDER BY rowid");
        while (q.next()) {
            std::array<Opt, 3> h;
            for (int k = 0; k < 3; ++k)
                h[std::size_t(k)] = q.null(2 + k) ? Opt{} : Opt{q.d(2 + k), false};
            damage[{q.i(0), q.i(1)}].push_back(h);
        }
    }
    KeyMap<std::vector<Opt>> frequency;
    {
        Stmt q(db, "SELECT id_article_of_law, id_ved_class, val FROM Frequencies"
                   " WHERE id_article_of_law IS NOT NULL AND id_ved_class IS NOT NULL ORDER BY rowid");
        while (q.next())
            frequency[{q.i(0), q.i(1)}].push_back(q.null(2) ? Opt{} : Opt{q.d(2), false});
    }
    // Violations joined to their link (by id_vd, real objects only) and to
    // their (article, type) pair, kept per link in table order.
    std::unordered_map<i64, std::size_t> linkOfVd;
    linkOfVd.reserve(links.size());
    // If several links carry the same id_vd, the first in table order gets all of its violations.
    // Links of objects that are missing or not real are left out, which also leaves out the
    // violations attached to them.
    for (std::size_t k = 0; k < links.size(); ++k) {
        const auto obj = objects.find(links[k].o);
        if (links[k].hasVd && obj != objects.end() && obj->second.real)
            linkOfVd.try_emplace(links[k].vd, k);
    }
    std::vector<std::vector<Violation>> violations(links.size());
    KeyMap<Pair> pairs;
    {
        Stmt q(db, "SELECT id_vd, id_article_of_law, id_ved_class, number_of_voilations FROM data_statistic_voilations"
                   " WHERE id_vd IS NOT NULL AND id_article_of_law IS NOT NULL AND id_ved_class IS NOT NULL ORDER BY rowid");
        while (q.next()) {
            const auto l = linkOfVd.find(q.i(0));
            if (l == linkOfVd.end())
                continue;
            // The pair is chosen by the type in the violation row itself, which need not be the
            // type of the link it was matched to.
            const Key k{q.i(1), q.i(2)};
            auto p = pairs.find(k);
            if (p == pairs.end()) {
                const auto f = articles.find(k.a);
                const auto h = damage.find(k);
                const auto v = frequency.find(k);
                // An inner join: a violation counts only if its article is known and its pair has
                // at least one damage row and one frequency row.
                if (f == articles.end() || h == damage.end() || v == frequency.end())
                    continue;
                // The addresses stay valid while the maps grow, because unordered_map does not
                // move its elements on a rehash. The violations rely on the same for their
                // pointers into `pairs`.
                p = pairs.emplace(k, Pair{f->second, &h->second, &v->second}).first;
            }
            violations[l->second].push_back({k.a, q.i(3), q.null(3), &p->second});
        }
    }
    std::vector<double> borders;
    {
        Stmt q(db, "SELECT border FROM Scale ORDER BY name, rowid");
        // ClassByScale gets the borders in the order of name, then entry. Their number also serves
        // below as the starting value when the lowest class is sought.
        while (q.next())
            borders.push_back(q.null(0) ? 0.0 : q.d(0));
    }
    // Subjects found here may get object rows and an update. The rows of risk_obj are written
    // without asking this map.
    std::unordered_map<i64, bool> subjectRows;  // data_subject ids
    {
        Stmt q(db, "SELECT id_subject FROM data_subject WHERE id_subject IS NOT NULL");
        while (q.next())
            subjectRows.emplace(q.i(0), true);
    }
    const double tRead = seconds(t0);

    // Joins. The links with violations in the order (subject, type, object,
    // entry): an object's rows of a type come in entry order, a subject's rows
    // of a type in the order of objects and entries (the order of the sums),
    // and each (subject, type) is summed whole before the next.
    std::vector<i64> subjectOf(links.size(), 0);
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < links.size(); ++k) {
        if (violations[k].empty())
            continue;
        // at() cannot fail here: violations were attached only to links whose object was found.
        subjectOf[k] = objects.at(links[k].o).s;
        order.push_back(k);
    }
    // The rowid at the end of the key makes the order complete, so an unstable sort gives the same
    // sequence each time. Links without a type sort as type 0.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const Link &x = links[a], &y = links[b];
        const i64 xc = x.typed ? x.c : 0, yc = y.typed ? y.c : 0;
        return std::tie(subjectOf[a], xc, x.o, x.row) < std::tie(subjectOf[b], yc, y.o, y.row);
    });
    KeyMap<DamageTable> objectDamage;   // (object, type)
    KeyMap<DamageTable> subjectDamage;  // (subject, type)
    std::map<i64, ArticleSum> sums;     // the articles of the current (subject, type)
    Key current{0, 0};
    // Turns the articles collected for `current` into averages and adds them to the subject's
    // damage table. It has to run before `current` changes and once more after the loop, or the
    // last group would be lost.
    auto flush = [&] {
        // With nothing collected no table may be created: the mere presence of a (subject, type)
        // entry makes the write phase produce a risk_obj row.
        if (sums.empty())
            return;
        DamageTable &table = subjectDamage[current];
        // The map runs through the articles in ascending order, which fixes the order of the
        // additions in the table.
        for (const auto &[article, a] : sums) {
            Article x;
            x.child = a.nChild ? a.child / double(a.nChild) : 0.0;
            x.grown = a.nGrown ? a.grown / double(a.nGrown) : 0.0;
            x.all = a.nAll ? a.all / double(a.nAll) : 0.0;
            x.val = a.nVal ? a.val / double(a.nVal) : 0.0;
            // The count of violations is averaged over the joined rows where it is not NULL and
            // then rounded to a whole number; without such rows it is 0.
            x.violations = a.nNumber ? roundHalfEven(double(a.number) / double(a.nNumber)) : 0;
            x.flags = a.pair->flags;
            table.add(x);
        }
        sums.clear();
    };
    for (const std::size_t li : order) {
        const Link &l = links[li];
        std::vector<Violation> &vs = violations[li];
        // Stable, so violations of one article keep their table order and the floating-point sums
        // come out the same on each run.
        std::stable_sort(vs.begin(), vs.end(), [](const Violation &a, const Violation &b) { return a.article < b.article; });
        const i64 c = l.typed ? l.c : 0;
        if (!(current == Key{subjectOf[li], c})) {
            flush();
            current = {subjectOf[li], c};
        }
        DamageTable &table = objectDamage[{l.o, c}];
        for (const Violation &v : vs) {
            ArticleSum &a = sums[v.article];
            // Rows of one article can bring different pairs, as their own types may differ. The
            // last one stays, which does no harm: only its flags are read in flush(), and these
            // depend on the article alone.
            a.pair = v.pair;
            // Every damage row meets every frequency row: 2 and 3 of them make 6 articles in the
            // object's table, each with the violation's full number. NULLs differ between the two
            // results: with `child` 0.2 and NULL and one frequency row, the object gets articles
            // with 0.2 and 0, while the subject's average is 0.2 / 1 = 0.2.
            for (const auto &h : *v.pair->damage) {
                for (const Opt &f : *v.pair->frequency) {
                    Article x;
                    x.child = h[0].v;
                    x.grown = h[1].v;
                    x.all = h[2].v;
                    x.flags = v.pair->flags;
                    x.violations = v.number;
                    x.val = f.v;
                    table.add(x);
                    if (!h[0].null) { a.child += h[0].v; ++a.nChild; }
                    if (!h[1].null) { a.grown += h[1].v; ++a.nGrown; }
                    if (!h[2].null) { a.all += h[2].v; ++a.nAll; }
                    if (!f.null) { a.val += f.v; ++a.nVal; }
                    if (!v.numberNull) { a.number += v.number; ++a.nNumber; }
                }
            }
        }
        vs = {};
    }
    flush();

    // Object-activity rows (link x type row x selector row x population row)
    // by subject, and the subject-activity sums by (subject, type).
    std::map<i64, std::map<i64, ActivityAcc>> activity;  // subjects and types in order
    std::unordered_map<i64, std::vector<ObjectRow>> objectRows;
    KeyMap<i64> objectN;  // (object, type) -> N of the work term
    // One row of zeros stands in for an object without population rows, so that such an object
    // still gets its object rows, as in an outer join.
    static const std::vector<std::array<i64, GroupCount>> noPopulation(1);
    for (const Link &l : links) {
        const auto obj = objects.find(l.o);
        if (obj == objects.end() || !obj->second.real)
            continue;
        const i64 s = obj->second.s;
        activity.try_emplace(s);  // a linked subject
        if (!l.typed)
            continue;
        const auto type = types.find(l.c);
        const auto sel = selectors.find(l.c);
        // A type without a dictionary row or without selectors contributes nothing: no object
        // rows, no activity entry, no inspections and no work term.
        if (type == types.end() || sel == selectors.end())
            continue;
        const auto pop = population.find(l.o);
        const auto &pops = pop == population.end() ? noPopulation : pop->second;
        ActivityAcc &acc = activity[s][l.c];
        std::vector<ObjectRow> &rows = objectRows[s];
        // The full product of type, selector and population rows. The subject's totals repeat with
        // it: a population of 100 under two selector rows adds 200 to acc.pop.
        for (i64 k = 0; k < type->second; ++k) {
            for (const Selectors &v : sel->second) {
                for (const auto &p : pops) {
                    ObjectRow r{l.o, l.c, v.v, {}, obj->second.soc};
                    for (std::size_t g = 0; g < GroupCount; ++g) {
                        r.pop[g] = double(p[g]);
                        if (!v.null[g]) {
                            acc.selSum[g] += v.v[g];
                            ++acc.selCount[g];
                        }
                        acc.pop[g] += p[g];
                    }
                    rows.push_back(r);
                }
            }
        }
        // Inspections and laboratory tests: every pair of the object's rows.
        const auto li = inspections.find(l.o);
        const auto ls = labs.find(l.o);
        const i64 nLI = li == inspections.end() ? 0 : li->second.rows, nIS = ls == labs.end() ? 0 : ls->second.rows;
        for (i64 k = 0; k < type->second; ++k) {
            if (nLI)
                acc.I += double(li->second.sum * std::max<i64>(1, nIS));
            if (nIS) {
                acc.tests += ls->second.sum * std::max<i64>(1, nLI);
                acc.failed += ls->second.sumFailed * std::max<i64>(1, nLI);
            }
        }
        const auto t = typeWork.find(l.c);
        const auto w = workers.find(l.o);
        if (t != typeWork.end() && w != workers.end()) {
            // The workers are repeated for each row of the type's first group: 2 rows and 30
            // workers give N = 60.
            const i64 N = t->second.rows * w->second;
            acc.work = true;
            acc.N += N;
            // Added, not assigned, because an object may be linked to one type more than once.
            // With two such links N becomes 120, and the object rows of both links later use that
            // total.
            objectN[{l.o, l.c}] += N;
        }
    }
    const std::function<double()> kscale = [] { return kDefaultKScale; };
    auto workOf = [&](i64 c, bool present, i64 N) {
        WorkTerm w;
        if (!present)
            return w;
        w.present = true;
        w.N = double(N);
        // at() cannot fail: `present` is true only where this type was found in typeWork during
        // the join. An absent term is returned in its default state before this line.
        const TypeWork &t = typeWork.at(c);
        for (std::size_t k = 0; k < 10; ++k)
            w.Rq[k] = t.v[k].null ? 0.0 : t.v[k].v;
        return w;
    };
    const double tJoin = seconds(t0) - tRead;

    // Writes, in one transaction.
    execSql(db, "BEGIN IMMEDIATE");
    execSql(db, "DELETE FROM risk_obj");
    execSql(db, "DELETE FROM risk_each_obj");
    // Subjects that get no update below keep these zeros, so no class from an earlier run
    // survives.
    execSql(db, "UPDATE data_subject SET r_class_mr = 0, soc = 0");
    // There is no column list, so the values follow the order of the table's columns. The literal
    // zeros take up a column but no parameter: this statement has 14 columns and 13 parameters,
    // the next one 22 columns and 14 parameters.
    Stmt insertSubject(db, "INSERT INTO risk_obj VALUES(?,?,?,?,?,?,0,?,?,?,?,?,?,?)");
    Stmt insertObject(db, "INSERT INTO risk_each_obj VALUES(?,?,?,?,?,?,?,0,0,0,0,0,0,0,0,?,?,?,?,?,?,?)");
    Stmt update(db, "UPDATE data_subject SET r_class_mr = ?, soc = ? WHERE id_subject = ?");
    // Fills eleven consecutive parameters starting at k, the same sequence for both tables: k is 3
    // after subject and type, and 4 after subject, object and type.
    auto bindResult = [](Stmt &q, int k, const Components &r, int cls, double L, double S) {
        q.bind(k, r.R).bind(k + 1, i64(cls)).bind(k + 2, L).bind(k + 3, S);
        q.bind(k + 4, r.Rw).bind(k + 5, r.Rs).bind(k + 6, r.Rp).bind(k + 7, r.Rf);
        q.bind(k + 8, r.Rair).bind(k + 9, r.Rsoil).bind(k + 10, r.Rwater);
    };
    i64 nSubjectRows = 0, nObjectRows = 0, nUpdates = 0;
    for (const auto &[s, byType] : activity) {
        // Subject risk: one row per type with violated articles.
        int subjectClass = 0;
        if (!byType.empty()) {
            double Rmax = 0;
            for (const auto &[c, a] : byType) {
                const auto table = subjectDamage.find({s, c});
                // No table means no violation was counted for this type; it then gets no row and
                // takes no part in Rmax.
                if (table == subjectDamage.end())
                    continue;
                std::array<i64, GroupCount> sel{};
                std::array<double, GroupCount> pop{};
                for (std::size_t g = 0; g < GroupCount; ++g) {
                    // The selectors of the joined rows are averaged without NULLs and rounded: 1,
                    // 2, 2 gives 5 / 3 = 1.67 and so 2. If all were NULL the selector is 0.
                    sel[g] = a.selCount[g] ? roundHalfEven(double(a.selSum[g]) / double(a.selCount[g])) : 0;
                    pop[g] = double(a.pop[g]);
                }
                const Damage d = table->second.pick(sel);
                const Components r = components(d, pop, workOf(c, a.work, a.N), kscale);
                const int cls = ClassByScale(borders, r.R);
                Rmax = std::max(Rmax, r.R);
                insertSubject.bind(1, s).bind(2, c);
                bindResult(insertSubject, 3, r, cls, labShare(double(a.tests), double(a.failed)), violationsPerInspection(d.V, a.I));
                insertSubject.run();
                ++nSubjectRows;
            }
            // The subject's class comes from the highest R among its types, not from a sum. If no
            // type had a table, the scale is asked for 0.
            subjectClass = ClassByScale(borders, Rmax);
        }
        // Risk by objects: the lowest class of the subject's rows and its own.
        const auto rows = objectRows.find(s);
        // Subjects without object rows or without a data_subject row stop here; their risk_obj
        // rows are already written and stay.
        if (rows == objectRows.end() || !subjectRows.count(s))
            continue;
        // Starts at the number of borders and goes down with each object row written and finally
        // with the subject's own class. Object classes 4 and 3 with subject class 2 give 2.
        int minimum = int(borders.size());
        bool raised = false;
        for (const ObjectRow &o : rows->second) {
            const auto table = objectDamage.find({o.o, o.c});
            if (table == objectDamage.end())
                continue;
            const Damage d = table->second.pick(o.sel);
            // Looked up by object and type, so repeated rows of one object share the same N. A
            // missing entry means there is no work term, which differs from N = 0.
            const auto n = objectN.find({o.o, o.c});
            const Components r = components(d, o.pop, workOf(o.c, n != objectN.end(), n == objectN.end() ? 0 : n->second), kscale);
            int cls = ClassByScale(borders, r.R);
            // An object with the soc flag moves one class down, 3 to 2 for example, but not below
            // 1. `raised` is set only when a class really moved, so a subject whose flagged
            // objects are all in class 1 keeps soc = 0.
            if (cls > 1 && o.soc) {
                --cls;
                raised = true;
            }
            minimum = std::min(minimum, cls);
            const auto li = inspections.find(o.o);
            const auto ls = labs.find(o.o);
            // The object's figures use the first inspection row and the first test row alone,
            // whereas the subject's figures above use the multiplied sums.
            const double I = li == inspections.end() ? 0.0 : li->second.first;
            const double L = ls == labs.end() ? 0.0 : labShare(ls->second.first, ls->second.firstFailed);
            insertObject.bind(1, s).bind(2, o.o).bind(3, o.c);
            bindResult(insertObject, 4, r, cls, L, violationsPerInspection(d.V, I));
            insertObject.run();
            ++nObjectRows;
        }
        // Runs also when none of the object rows had a damage table; the subject's class then
        // meets the starting value alone.
        minimum = std::min(minimum, subjectClass);
        update.bind(1, i64(minimum)).bind(2, i64(raised ? 1 : 0)).bind(3, s).run();
        ++nUpdates;
    }
    execSql(db, "COMMIT");
    const double tWrite = seconds(t0) - tRead - tJoin;
    sqlite3_close(db);
    // Goes to standard output, which the benchmark redirects to a log and prints after both runs.
    std::printf("minimal: read %.2f s, join %.2f s, write %.2f s; %lld risk_obj rows, %lld risk_each_obj rows, %lld subjects updated\n",
                tRead, tJoin, tWrite, (long long)nSubjectRows, (long long)nObjectRows, (long long)nUpdates);
    return 0;
}

// ----------------------------------------------------------- the benchmark

struct Child {
    // A status of -1 means that the process could not be started or waited for; the times then
    // stay 0.
    double seconds = 0, cpu = 0, maxMiB = 0;
    int status = -1;
};

// Runs a program as a child process (its output to `log`): wall time, peak
// resident memory and exit status.
Child runChild(const std::vector<std::string> &argv, const std::string &log)
{
    std::vector<char *> args;
    // The pointers refer to the strings in `argv`, which live until the call returns. execv takes
    // non-const pointers but does not change the text, and it needs the null pointer at the end.
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // The log is truncated on each run, so programs that share a log name leave only the
        // output of the last one.
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        // execv does not search PATH, so the first argument has to be a path to the program. It
        // returns only on failure; _exit then leaves without writing out the stdio buffers
        // inherited from the parent.
        execv(args[0], args.data());
        _exit(127);
    }
    Child c;
    int status = 0;
    rusage u{};
    // wait4 gives the resource use of this one child. The totals over all children would mix the
    // peaks of the two programs being compared.
    if (pid < 0 || wait4(pid, &status, 0, &u) < 0)
        return c;
    c.seconds = seconds(t0);
    // Linux reports ru_maxrss in KiB.
    c.maxMiB = double(u.ru_maxrss) / 1024.0;
    c.cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    // A child ended by a signal gets 128 plus the signal's number, as in a shell: SIGKILL, 9,
    // gives 137.
    c.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return c;
}

std::string text(sqlite3_stmt *s, int c)
{
    switch (sqlite3_column_type(s, c)) {
    case SQLITE_NULL: return "NULL";
    case SQLITE_INTEGER: return std::to_string(sqlite3_column_int64(s, c));
    case SQLITE_FLOAT: {
        char b[64];
        // Seventeen significant digits tell any two different doubles apart, so a difference in
        // the last bit shows in the printed rows.
        std::snprintf(b, sizeof b, "%.17g", sqlite3_column_double(s, c));
        return b;
    }
    default: return std::string("'") + reinterpret_cast<const char *>(sqlite3_column_text(s, c)) + "'";
    }
}

// Whether two values are the same: same type and the same value (reals bit
// for bit).
bool sameValue(sqlite3_stmt *a, sqlite3_stmt *b, int c)
{
    // The storage types are compared first, so an INTEGER 1 and a REAL 1.0 count as different.
    const int t = sqlite3_column_type(a, c);
    if (t != sqlite3_column_type(b, c))
        return false;
    switch (t) {
    case SQLITE_NULL: return true;
    case SQLITE_INTEGER: return sqlite3_column_int64(a, c) == sqlite3_column_int64(b, c);
    case SQLITE_FLOAT: {
        const double x = sqlite3_column_double(a, c), y = sqlite3_column_double(b, c);
        // Comparing the bytes is stricter than ==: 0.0 and -0.0 are equal as numbers but differ
        // here.
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    default:
        return sqlite3_column_bytes(a, c) == sqlite3_column_bytes(b, c)
               && std::memcmp(sqlite3_column_blob(a, c), sqlite3_column_blob(b, c), std::size_t(sqlite3_column_bytes(a, c))) == 0;
    }
}

// Compares the rows of a query on both registers; prints the first
// difference. Returns the number of rows compared, -1 on a difference.
i64 compare(sqlite3 *a, sqlite3 *b, const char *table, const char *sql)
{
    // Rows are paired by position, so the query has to order them in the same way on both
    // registers whatever order they were inserted in.
    Stmt x(a, sql), y(b, sql);
    i64 n = 0;
    for (;;) {
        // Both sides are stepped before either is tested; otherwise extra rows on one side could
        // go unnoticed.
        const bool hx = x.next(), hy = y.next();
        if (!hx || !hy) {
            if (hx != hy) {
                std::printf("%s: the engine wrote %s rows than the minimal program (%lld rows agree)\n", table,
                            hx ? "more" : "fewer", (long long)n);
                return -1;
            }
            return n;
        }
        // The column count of one side is enough, as both registers are copies of one file and
        // share its tables.
        const int columns = sqlite3_column_count(x.raw());
        for (int c = 0; c < columns; ++c) {
            if (!sameValue(x.raw(), y.raw(), c)) {
                std::printf("%s: row %lld differs in column %s: engine %s, minimal %s\n  engine row:", table, (long long)n + 1,
                            sqlite3_column_name(x.raw(), c), text(x.raw(), c).c_str(), text(y.raw(), c).c_str());
                for (int k = 0; k < columns; ++k)
                    std::printf(" %s", text(x.raw(), k).c_str());
                std::printf("\n  minimal row:");
                for (int k = 0; k < columns; ++k)
                    std::printf(" %s", text(y.raw(), k).c_str());
                std::printf("\n");
                return -1;
            }
        }
        ++n;
    }
}

// Copies the files as they are, so no program may be writing to the source meanwhile. Committed
// changes can still sit in the -wal file, which is why the side files go along.
void copyRegister(const fs::path &from, const fs::path &to)
{
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    for (const char *suffix : {"-wal", "-shm"}) {
        const fs::path side = from.string() + suffix, target = to.string() + suffix;
        // Removed even if the source has no such file: a write-ahead log left in a kept directory
        // by an earlier run does not belong to the new copy.
        fs::remove(target);
        if (fs::exists(side))
            fs::copy_file(side, target);
    }
}

std::string figure(double v, int digits)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.*f", digits, v);
    return b;
}

} // namespace

// Prepares one register, copies it twice, runs the minimal program and the engine one after the
// other, then compares the results. The exit status is 0 when all tables agree, 1 when they
// differ, and 2 for wrong arguments or a failed run.
int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // The same executable also serves as the measured child. This form is tested before the
    // options, which do not include --minimal.
    if (args.size() == 2 && args[0] == "--minimal")
        return minimal(args[1].c_str());
    long long subjects = 40000;
    std::string from, keep;
    std::string cli = (fs::canonical("/proc/self/exe").parent_path() / "kartoteka-cli").string();
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--subjects" && i + 1 < args.size())
            subjects = std::stoll(args[++i]);
        else if (args[i] == "--register" && i + 1 < args.size())
            from = args[++i];
        else if (args[i] == "--cli" && i + 1 < args.size())
            cli = args[++i];
        else if (args[i] == "--keep" && i + 1 < args.size())
            keep = args[++i];
        else {
            std::fprintf(stderr, "usage: bench_risk_minimal [--subjects N] [--register FILE] [--cli PATH] [--keep DIR]\n"
                                 "       bench_risk_minimal --minimal FILE\n");
            return 2;
        }
    }
    // An array rather than a pointer to a literal, because mkdtemp writes the final name into it.
    char tmpl[] = "/tmp/bench_risk_minimal.XXXXXX";
    const fs::path dir = keep.empty() ? fs::path(mkdtemp(tmpl)) : fs::path(keep);
    fs::create_directories(dir);
    const fs::path base = dir / "register.db", engineDb = dir / "engine.db", minimalDb = dir / "minimal.db";
    if (from.empty()) {
        std::printf("generating %lld subjects...\n", subjects);
        std::fflush(stdout);
        // A directory given with --keep may still hold the register of an earlier run.
        fs::remove(base);
        const Child i = runChild({cli, "init-db", base.string()}, (dir / "gen.log").string());
        if (i.status != 0) {
            std::printf("init-db failed (status %d), see %s\n", i.status, (dir / "gen.log").c_str());
            return 2;
        }
        // The seed is fixed, so a given number of subjects asks for the same register on each run.
        // This overwrites the log of init-db, whose success has already been checked.
        const Child g = runChild({cli, "--db", base.string(), "gen", "--subjects", std::to_string(subjects), "--seed", "1"},
                                 (dir / "gen.log").string());
        if (g.status != 0) {
            std::printf("gen failed (status %d), see %s\n", g.status, (dir / "gen.log").c_str());
            return 2;
        }
        std::printf("generated in %s s\n", figure(g.seconds, 1).c_str());
    } else {
        copyRegister(from, base);
    }
    // Both copies are taken from `base`, which neither measured program opens, so the two runs
    // start from the same content.
    copyRegister(base, engineDb);
    copyRegister(base, minimalDb);
    const std::string self = fs::canonical("/proc/self/exe").string();
    std::fflush(stdout);
    // The runs follow one another, so they do not compete for processor and disk while they are
    // timed.
    const Child m = runChild({self, "--minimal", minimalDb.string()}, (dir / "minimal.log").string());
    const Child e = runChild({cli, "--db", engineDb.string(), "risk"}, (dir / "engine.log").string());
    // Checked before the comparison, since a failed run could leave the former results in its
    // register. The directory stays, with the logs named in the message.
    if (m.status != 0 || e.status != 0) {
        std::printf("a run failed: minimal status %d, engine status %d (logs in %s)\n", m.status, e.status, dir.c_str());
        return 2;
    }
    {
        FILE *f = std::fopen((dir / "minimal.log").c_str(), "r");
        char line[512];
        while (f && std::fgets(line, sizeof line, f))
            std::fputs(line, stdout);
        if (f)
            std::fclose(f);
    }
    sqlite3 *a = nullptr, *b = nullptr;
    if (sqlite3_open_v2(engineDb.c_str(), &a, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK
        || sqlite3_open_v2(minimalDb.c_str(), &b, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        fail(a, "open");
    // The result tables are ordered by all their columns, so rows that tie are equal and the order
    // of insertion has no effect. A column added to a table has to be added to its list too.
    // data_subject is compared whole, including the columns the runs do not write.
    const struct {
        const char *table, *sql;
    } checks[] = {
        {"risk_obj", "SELECT * FROM risk_obj ORDER BY 1,2,3,4,5,6,7,8,9,10,11,12,13,14"},
        {"risk_each_obj", "SELECT * FROM risk_each_obj ORDER BY 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22"},
        {"data_subject", "SELECT * FROM data_subject ORDER BY rowid"},
    };
    bool same = true;
    // Goes on after a difference, so that one run reports on all the tables.
    for (const auto &c : checks) {
        const i64 n = compare(a, b, c.table, c.sql);
        if (n < 0)
            same = false;
        else
            std::printf("%s: %lld rows equal\n", c.table, (long long)n);
    }
    i64 nSubjects = 0, nObjects = 0;
    {
        // Counted without conditions, so the objects include those that are not real.
        Stmt q(b, "SELECT (SELECT count(*) FROM data_subject), (SELECT count(*) FROM data_object)");
        if (q.next()) {
            nSubjects = q.i(0);
            nObjects = q.i(1);
        }
    }
    sqlite3_close(a);
    sqlite3_close(b);
    std::printf("register: %lld subjects, %lld objects\n", (long long)nSubjects, (long long)nObjects);
    std::printf("engine (kartoteka-cli risk): %s s (CPU %s s), %s MiB peak\n", figure(e.seconds, 2).c_str(), figure(e.cpu, 2).c_str(),
                figure(e.maxMiB, 0).c_str());
    std::printf("minimal program:             %s s (CPU %s s), %s MiB peak\n", figure(m.seconds, 2).c_str(), figure(m.cpu, 2).c_str(),
                figure(m.maxMiB, 0).c_str());
    // Engine divided by minimal: 3 s against 2 s prints 1.50, and a value below 1 means that the
    // engine needed less.
    std::printf("ratio engine/minimal: time %s, memory %s\n", figure(e.seconds / m.seconds, 2).c_str(), figure(e.maxMiB / m.maxMiB, 2).c_str());
    if (!same) {
        std::printf("RESULTS DIFFER (registers kept in %s)\n", dir.c_str());
        return 1;
    }
    // Only the temporary directory is deleted; one named with --keep stays, with its registers and
    // logs.
    if (keep.empty())
        fs::remove_all(dir);
    return 0;
}
