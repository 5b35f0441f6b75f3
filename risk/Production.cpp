// The production form of the risk runs: the inputs of the whole scope read by
// a few set-wise queries, the rows computed in memory with the same
// arithmetic as the reference form, and the results written through prepared
// statements inside transactions. Subjects are processed in the order of the
// subject list, so that after an error or an abort the register holds what
// the row-by-row form would have left: the transaction holding the writes made
// so far is committed before the error is passed on.
#include "risk/RiskCore.h"

#include "data/Db.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <optional>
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

// Writes grouped into transactions of a bounded number of subjects; what has
// been written is committed also when the run stops with an error.
class Writer {
public:
    explicit Writer(const QSqlDatabase &db) : m_db(db) { m_tx.emplace(m_db); }
    ~Writer()
    {
        if (m_tx) {
            try {
                m_tx->commit();
            } catch (...) {
            }
        }
    }
    void subjectDone()
    {
        if (++m_count % 2000 == 0) {
            m_tx->commit();
            m_tx.reset();
            m_tx.emplace(m_db);
        }
    }
    void finish()
    {
        m_tx->commit();
        m_tx.reset();
    }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

private:
    QSqlDatabase m_db;
    std::optional<Transaction> m_tx;
    qint64 m_count = 0;
};

QSqlQuery prepared(const QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    if (!q.prepare(sql))
        throw DbError(q.lastError().text() + QStringLiteral("\n") + sql);
    return q;
}

bool run(QSqlQuery &q, const QVariantList &values)
{
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    return q.exec();
}

void runOrThrow(QSqlQuery &q, const QVariantList &values)
{
    if (!run(q, values))
        throw DbError(q.lastError().text() + QStringLiteral("\n") + q.lastQuery());
}

Article readArticle(const QSqlQuery &q, int at, bool averaged)
{
    Article a;
    a.child = num(q.value(at + 0));
    a.grown = num(q.value(at + 1));
    a.all = num(q.value(at + 2));
    a.flags[Service] = flag(q.value(at + 3));
    a.flags[Product] = flag(q.value(at + 4));
    a.flags[Food] = flag(q.value(at + 5));
    a.flags[Workers] = flag(q.value(at + 6));
    a.flags[Air] = flag(q.value(at + 7));
    a.flags[Water] = flag(q.value(at + 8));
    a.flags[Soil] = flag(q.value(at + 9));
    const QVariant v = q.value(at + 10);
    a.violations = averaged ? (v.isNull() ? 0 : roundHalfEven(v.toDouble())) : integer(v);
    a.val = num(q.value(at + 11));
    return a;
}

// Selectors (work, service, food, prod, air, water, soil) from column `sel`,
// population (p_work, p_air, p_water, p_soil, service, product, food) from `pop`.
void readGroups(const QSqlQuery &q, int sel, int pop, bool averaged, std::array<qint64, GroupCount> &s,
                std::array<double, GroupCount> &p)
{
    auto S = [&](int i) { const QVariant v = q.value(sel + i); return averaged ? (v.isNull() ? 0 : roundHalfEven(v.toDouble())) : integer(v); };
    s[Workers] = S(0); s[Service] = S(1); s[Food] = S(2); s[Product] = S(3); s[Air] = S(4); s[Water] = S(5); s[Soil] = S(6);
    auto P = [&](int i) { return double(integer(q.value(pop + i))); };
    p[Workers] = P(0); p[Air] = P(1); p[Water] = P(2); p[Soil] = P(3); p[Service] = P(4); p[Product] = P(5); p[Food] = P(6);
}

WorkTerm readWork(const QSqlQuery &q, int at)
{
    WorkTerm w;
    w.present = true;
    w.N = double(integer(q.value(at)));
    for (int i = 0; i < 10; ++i)
        w.Rq[std::size_t(i)] = num(q.value(at + 1 + i));
    return w;
}

const QString kPopulationJoin = QStringLiteral(
    " FROM (((data_object INNER JOIN dict_join ON data_object.id_object = dict_join.id_object)"
    " INNER JOIN dict_ved_class ON dict_ved_class.id_ved_class = dict_join.id_ved_class)"
    " INNER JOIN dict_vd_pop ON dict_ved_class.id_ved_class = dict_vd_pop.id_ved_class)"
    " LEFT JOIN Data_Object_population ON Data_Object_population.id_object = dict_join.id_object ");

const QString kArticleJoins = QStringLiteral(
    " dict_join.id_vd = data_statistic_voilations.id_vd and"
    " data_statistic_voilations.id_article_of_law = dict_article_of_law.id_article_of_law and"
    " Health_demage.id_article_of_law = data_statistic_voilations.id_article_of_law and"
    " Health_demage.id_ved_class = data_statistic_voilations.id_ved_class and"
    " frequencies.id_article_of_law = data_statistic_voilations.id_article_of_law and"
    " frequencies.id_ved_class = data_statistic_voilations.id_ved_class");

const QString kWorkColumns = QStringLiteral(
    " dict_work.R1, dict_work.R2, dict_work.R3, dict_work.R4, dict_work.R5,"
    " dict_work.q1, dict_work.q2, dict_work.q3, dict_work.q4, dict_work.q5");

const QString kWorkFrom = QStringLiteral(
    " from dict_work, Data_Object, Data_Object_work, dict_join where data_object.id_object = dict_join.id_object and"
    " dict_work.id_ved_class = dict_join.id_ved_class and Data_Object_work.id_object = Data_Object.id_object and"
    " data_object.vd = 0");

// " and data_object.id_subject = s" for a one-subject scope.
QString scope(std::optional<qint64> subject)
{
    return subject ? QStringLiteral(" and data_object.id_subject = ") + n(*subject) : QString();
}

// ---------------------------------------------------------------- by objects

struct ObjectRow {
    qint64 o = 0, c = 0;
    std::array<qint64, GroupCount> selectors{};
    std::array<double, GroupCount> population{};
    bool soc = false;
};

struct ObjectInputs {
    std::unordered_map<qint64, std::vector<ObjectRow>> rows;   // by subject
    PairMap<WorkTerm> work;                                     // by (object, type)
    std::unordered_map<qint64, double> inspections;             // first row of the object
    std::unordered_map<qint64, std::pair<double, double>> lab;  // first row: tests, failed
    std::vector<Article> articles;
    PairMap<std::pair<std::size_t, std::size_t>> articleRange;  // by (object, type)
};

ObjectInputs loadObjectInputs(const QSqlDatabase &db, std::optional<qint64> subject)
{
    ObjectInputs in;
    {
        QSqlQuery q = exec(db, QStringLiteral(
            "SELECT data_object.id_subject, dict_join.id_object, dict_join.id_ved_class,"
            " dict_vd_pop.work, dict_vd_pop.service, dict_vd_pop.food, dict_vd_pop.prod, dict_vd_pop.air, dict_vd_pop.water, dict_vd_pop.soil,"
            " Data_Object_population.p_work, Data_Object_population.\"Р_air\", Data_Object_population.P_water, Data_Object_population.P_soil,"
            " Data_Object_population.P_customers_service, Data_Object_population.P_customers_product,"
            " Data_Object_population.P_customers_food, data_object.soc")
            + kPopulationJoin + QStringLiteral(" WHERE data_object.vd=false") + scope(subject));
        while (q.next()) {
            ObjectRow r;
            r.o = integer(q.value(1));
            r.c = integer(q.value(2));
            readGroups(q, 3, 10, false, r.selectors, r.population);
            r.soc = flag(q.value(17));
            in.rows[integer(q.value(0))].push_back(r);
        }
    }
    {
        // The work-conditions query gives its groups in the order of the
        // dict_work values; the first one counts.
        QSqlQuery q = exec(db, QStringLiteral("select Data_Object_work.id_object, dict_work.id_ved_class, sum(Data_Object_work.N),")
                                   + kWorkColumns + kWorkFrom + scope(subject)
                                   + QStringLiteral(" group by data_object.id_subject, Data_Object_work.id_object, dict_work.id_ved_class,")
                                   + kWorkColumns + QStringLiteral(" order by Data_Object_work.id_object, dict_work.id_ved_class,") + kWorkColumns);
        while (q.next())
            in.work.try_emplace({integer(q.value(0)), integer(q.value(1))}, readWork(q, 2));
    }
    const QString objects = subject ? QStringLiteral(" WHERE id_object IN (SELECT id_object FROM data_object WHERE id_subject = %1)").arg(*subject)
                                    : QString();
    {
        // First rows of an object: in the order of the object index (id_vd, then entry order).
        QSqlQuery q = exec(db, QStringLiteral("SELECT id_object, number_of_inspections FROM data_last_inspection") + objects
                                   + QStringLiteral(" ORDER BY id_object, id_vd, rowid"));
        while (q.next())
            in.inspections.try_emplace(integer(q.value(0)), double(integer(q.value(1))));
        QSqlQuery l = exec(db, QStringLiteral("SELECT id_object, number_of_labtext, number_of_labtest_violations FROM data_inpection_statistics")
                                   + objects + QStringLiteral(" ORDER BY id_object, id_vd, rowid"));
        while (l.next())
            in.lab.try_emplace(integer(l.value(0)), std::make_pair(double(integer(l.value(1))), double(integer(l.value(2)))));
    }
    {
        QSqlQuery q = exec(db, QStringLiteral(
            "SELECT dict_join.id_object, dict_join.id_ved_class, Health_demage.child, Health_demage.grown, Health_demage.\"all\","
            " dict_article_of_law.cust_service, dict_article_of_law.cust_product, dict_article_of_law.cust_food,"
            " dict_article_of_law.work, dict_article_of_law.pop_air, dict_article_of_law.pop_water, dict_article_of_law.pop_soil,"
            " data_statistic_voilations.number_of_voilations, frequencies.val"
            " FROM Health_demage, dict_join, dict_article_of_law, data_statistic_voilations, frequencies, data_object"
            " WHERE data_object.id_object = dict_join.id_object and data_object.vd = 0 and")
            + kArticleJoins + scope(subject)
            + QStringLiteral(" ORDER BY dict_join.id_object, dict_join.id_ved_class, dict_join.rowid,"
                             " data_statistic_voilations.id_article_of_law, data_statistic_voilations.rowid,"
                             " Health_demage.rowid, frequencies.rowid"));
        std::pair<qint64, qint64> key{-1, -1};
        std::size_t begin = 0;
        bool open = false;
        while (q.next()) {
            const std::pair<qint64, qint64> k{integer(q.value(0)), integer(q.value(1))};
            if (!open || k != key) {
                if (open)
                    in.articleRange[key] = {begin, in.articles.size()};
                key = k;
                begin = in.articles.size();
                open = true;
            }
            in.articles.push_back(readArticle(q, 2, false));
        }
        if (open)
            in.articleRange[key] = {begin, in.articles.size()};
    }
    return in;
}

struct ObjectWriter {
    QSqlQuery insert;
    QSqlQuery update;
    explicit ObjectWriter(const QSqlDatabase &db)
        : insert(prepared(db, QStringLiteral("insert into risk_each_obj values(?,?,?,?,?,?,?,0,0,0,0,0,0,0,0,?,?,?,?,?,?,?)"))),
          update(prepared(db, QStringLiteral("update data_subject set r_class_mr = ?, soc = ? where id_subject = ?")))
    {
    }
};

// The rows of one subject; returns the running minimum and the raised-flag.
std::pair<int, bool> objectSubject(qint64 s, const std::vector<ObjectRow> &rows, const ObjectInputs &in,
                                   const std::vector<double> &borders, const Options &o, ObjectWriter &w)
{
    int minimum = int(borders.size());
    bool raised = false;
    for (const ObjectRow &r : rows) {
        const auto range = in.articleRange.find({r.o, r.c});
        if (range == in.articleRange.end())
            continue;
        Damage d;
        for (std::size_t i = range->second.first; i < range->second.second; ++i)
            addArticle(d, r.selectors, in.articles[i]);
        double I = 0, L = 0;
        if (auto it = in.inspections.find(r.o); it != in.inspections.end())
            I = it->second;
        if (auto it = in.lab.find(r.o); it != in.lab.end())
            L = labShare(it->second.first, it->second.second);
        WorkTerm work;
        if (auto it = in.work.find({r.o, r.c}); it != in.work.end())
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
        run(w.insert, {s, r.o, r.c, c.R, cls, L, S, c.Rw, c.Rs, c.Rp, c.Rf, c.Rair, c.Rsoil, c.Rwater});
    }
    return {minimum, raised};
}

} // namespace

void objectsAll(const QSqlDatabase &db, const Options &o, Reporter &rep)
{
    Writer tx(db);
    exec(db, QStringLiteral("delete from risk_each_obj"));
    const std::vector<double> borders = loadScale(db);
    QList<QPair<qint64, int>> list;
    {
        QSqlQuery subjects = exec(db, QStringLiteral(
            " SELECT data_object.id_subject, data_subject.r_class_mr, count(data_object.id_object)  FROM data_object, dict_join,"
            " data_subject  where  data_object.id_object = dict_join.id_object and  data_object.vd=false and"
            " data_subject.id_subject = data_object.id_subject  group by data_object.id_subject, data_subject.r_class_mr"));
        while (subjects.next())
            list.append({integer(subjects.value(0)), int(integer(subjects.value(1)))});
    }
    const ObjectInputs in = loadObjectInputs(db, std::nullopt);
    ObjectWriter w(db);
    for (qsizetype i = 0; i < list.size(); ++i) {
        const qint64 s = list[i].first;
        rep.progress(i + 1, list.size());
        rep.checkAbort();
        const auto rows = in.rows.find(s);
        if (rows == in.rows.end())
            continue;
        auto [minimum, raised] = objectSubject(s, rows->second, in, borders, o, w);
        if (list[i].second < minimum)
            minimum = list[i].second;
        runOrThrow(w.update, {minimum, raised ? 1 : 0, s});
        tx.subjectDone();
    }
    tx.finish();
}

void objectsSubject(const QSqlDatabase &db, int subject, int cs, const Options &o, Reporter &rep)
{
    Writer tx(db);
    exec(db, QStringLiteral("delete from risk_each_obj where id_subject=") + n(subject));
    rep.checkAbort();
    const std::vector<double> borders = loadScale(db);
    const ObjectInputs in = loadObjectInputs(db, subject);
    ObjectWriter w(db);
    static const std::vector<ObjectRow> none;
    const auto it = in.rows.find(subject);
    const std::vector<ObjectRow> &rows = it == in.rows.end() ? none : it->second;
    // Progress over the subject's rows, computed one by one.
    int minimum = int(borders.size());
    bool raised = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rep.progress(qint64(i) + 1, qint64(rows.size()));
        const auto [m, r] = objectSubject(subject, {rows[i]}, in, borders, o, w);
        if (m < minimum)
            minimum = m;
        raised = raised || r;
    }
    if (cs < minimum)
        minimum = cs;
    runOrThrow(w.update, {minimum, raised ? 1 : 0, subject});
    tx.finish();
}

// ----------------------------------------------------------- subject risk

namespace {

struct ActivityRow {
    qint64 c = 0;
    std::array<qint64, GroupCount> selectors{};
    std::array<double, GroupCount> population{};
};

struct SubjectInputs {
    std::unordered_map<qint64, std::vector<ActivityRow>> rows;  // by subject, in type order
    PairMap<WorkTerm> work;                                      // by (subject, type)
    PairMap<std::pair<double, std::pair<double, double>>> inspections;
    std::vector<Article> articles;
    PairMap<std::pair<std::size_t, std::size_t>> articleRange;  // by (subject, type)
};

SubjectInputs loadSubjectInputs(const QSqlDatabase &db, std::optional<qint64> subject)
{
    SubjectInputs in;
    {
        QSqlQuery q = exec(db, QStringLiteral(
            "SELECT data_object.id_subject, dict_join.id_ved_class, avg(dict_vd_pop.work), avg(dict_vd_pop.service),"
            " avg(dict_vd_pop.food), avg(dict_vd_pop.prod), avg(dict_vd_pop.air), avg(dict_vd_pop.water), avg(dict_vd_pop.soil),"
            " sum(Data_Object_population.p_work), sum(Data_Object_population.\"Р_air\"), sum(Data_Object_population.P_water),"
            " sum(Data_Object_population.P_soil), sum(Data_Object_population.P_customers_service),"
            " sum(Data_Object_population.P_customers_product), sum(Data_Object_population.P_customers_food)")
            + kPopulationJoin + QStringLiteral(" WHERE data_object.vd=false") + scope(subject)
            + QStringLiteral(" GROUP BY data_object.id_subject, dict_join.id_ved_class ORDER BY data_object.id_subject, dict_join.id_ved_class"));
        while (q.next()) {
            ActivityRow r;
            r.c = integer(q.value(1));
            readGroups(q, 2, 9, true, r.selectors, r.population);
            in.rows[integer(q.value(0))].push_back(r);
        }
    }
    {
        QSqlQuery q = exec(db, QStringLiteral("select data_object.id_subject, dict_work.id_ved_class, sum(Data_Object_work.N),")
                                   + kWorkColumns + kWorkFrom + scope(subject)
                                   + QStringLiteral(" group by data_object.id_subject, dict_work.id_ved_class,") + kWorkColumns
                                   + QStringLiteral(" order by data_object.id_subject, dict_work.id_ved_class,") + kWorkColumns);
        while (q.next())
            in.work.try_emplace({integer(q.value(0)), integer(q.value(1))}, readWork(q, 2));
    }
    {
        QSqlQuery q = exec(db, QStringLiteral(
            "SELECT data_object.id_subject, dict_join.id_ved_class, sum(data_last_inspection.number_of_inspections),"
            " sum(data_inpection_statistics.number_of_labtext), sum(data_inpection_statistics.number_of_labtest_violations)"
            " FROM (((data_object INNER JOIN dict_join ON data_object.id_object = dict_join.id_object)"
            " INNER JOIN dict_ved_class ON dict_join.id_ved_class = dict_ved_class.id_ved_class)"
            " LEFT JOIN data_last_inspection ON dict_join.id_object = data_last_inspection.id_object)"
            " LEFT JOIN data_inpection_statistics ON dict_join.id_object = data_inpection_statistics.id_object"
            " WHERE data_object.vd=false") + scope(subject)
            + QStringLiteral(" GROUP BY data_object.id_subject, dict_join.id_ved_class"));
        while (q.next())
            in.inspections[{integer(q.value(0)), integer(q.value(1))}] = {
                double(integer(q.value(2))), {double(integer(q.value(3))), double(integer(q.value(4)))}};
    }
    {
        // The one-subject run also counts the violations of the subject's
        // activity-type pseudo-objects.
        QSqlQuery q = exec(db, QStringLiteral(
            "SELECT data_object.id_subject, dict_join.id_ved_class, avg(Health_demage.child), avg(Health_demage.grown),"
            " avg(Health_demage.\"all\"), dict_article_of_law.cust_service, dict_article_of_law.cust_product,"
            " dict_article_of_law.cust_food, dict_article_of_law.work, dict_article_of_law.pop_air,"
            " dict_article_of_law.pop_water, dict_article_of_law.pop_soil,"
            " avg(data_statistic_voilations.number_of_voilations), avg(frequencies.val)"
            " FROM Health_demage, dict_join, dict_article_of_law, data_statistic_voilations, frequencies, data_object"
            " WHERE data_object.id_object = dict_join.id_object and")
            + (subject ? QString() : QStringLiteral(" data_object.vd = 0 and")) + kArticleJoins + scope(subject)
            + QStringLiteral(" GROUP BY data_object.id_subject, dict_join.id_ved_class, dict_article_of_law.id_article_of_law,"
                             " dict_article_of_law.cust_service, dict_article_of_law.cust_product, dict_article_of_law.cust_food,"
                             " dict_article_of_law.work, dict_article_of_law.pop_air, dict_article_of_law.pop_water,"
                             " dict_article_of_law.pop_soil"
                             " ORDER BY data_object.id_subject, dict_join.id_ved_class, dict_article_of_law.id_article_of_law,"
                             " dict_article_of_law.cust_service, dict_article_of_law.cust_product, dict_article_of_law.cust_food,"
                             " dict_article_of_law.work, dict_article_of_law.pop_air, dict_article_of_law.pop_water,"
                             " dict_article_of_law.pop_soil"));
        std::pair<qint64, qint64> key{-1, -1};
        std::size_t begin = 0;
        bool open = false;
        while (q.next()) {
            const std::pair<qint64, qint64> k{integer(q.value(0)), integer(q.value(1))};
            if (!open || k != key) {
                if (open)
                    in.articleRange[key] = {begin, in.articles.size()};
                key = k;
                begin = in.articles.size();
                open = true;
            }
            in.articles.push_back(readArticle(q, 2, true));
        }
        if (open)
            in.articleRange[key] = {begin, in.articles.size()};
    }
    return in;
}

// One subject-activity row: inserts its risk_obj row (an error ends the run)
// and raises the running maximum.
void activityRow(qint64 s, const ActivityRow &r, const SubjectInputs &in, const std::vector<double> &borders,
                 const Options &o, QSqlQuery &insert, double &Rmax)
{
    const auto range = in.articleRange.find({s, r.c});
    if (range == in.articleRange.end())
        return;
    Damage d;
    for (std::size_t i = range->second.first; i < range->second.second; ++i)
        addArticle(d, r.selectors, in.articles[i]);
    double I = 0, L = 0;
    if (auto it = in.inspections.find({s, r.c}); it != in.inspections.end()) {
        I = it->second.first;
        L = labShare(it->second.second.first, it->second.second.second);
    }
    WorkTerm work;
    if (auto it = in.work.find({s, r.c}); it != in.work.end())
        work = it->second;
    const Components c = components(d, r.population, work, o.kscale);
    const int cls = ClassByScale(borders, c.R);
    if (c.R > Rmax)
        Rmax = c.R;
    const double S = violationsPerInspection(d.V, I);
    runOrThrow(insert, {s, r.c, c.R, cls, L, S, c.Rw, c.Rs, c.Rp, c.Rf, c.Rair, c.Rsoil, c.Rwater});
}

const QString kRiskObjInsert = QStringLiteral("insert into risk_obj values(?,?,?,?,?,?,0,?,?,?,?,?,?,?)");

} // namespace

void subjectsAll(const QSqlDatabase &db, const Options &o, Reporter &rep)
{
    Writer tx(db);
    exec(db, QStringLiteral("delete from risk_obj"));
    exec(db, QStringLiteral("update data_subject set r_class_mr = 0, soc=false"));
    QList<qint64> list;
    {
        QSqlQuery subjects = exec(db, QStringLiteral(
            " SELECT data_object.id_subject, count(data_object.id_object)  FROM data_object, dict_join  where"
            "   data_object.id_object = dict_join.id_object and   data_object.vd=false  group by data_object.id_subject"));
        while (subjects.next())
            list.append(integer(subjects.value(0)));
    }
    const std::vector<double> borders = loadScale(db);
    const SubjectInputs in = loadSubjectInputs(db, std::nullopt);
    QSqlQuery insert = prepared(db, kRiskObjInsert);
    QSqlQuery update = prepared(db, QStringLiteral("update data_subject set r_class_mr = ? where id_subject = ?"));
    for (qsizetype i = 0; i < list.size(); ++i) {
        const qint64 s = list[i];
        rep.progress(i + 1, list.size());
        rep.checkAbort();
        const auto rows = in.rows.find(s);
        if (rows == in.rows.end())
            continue;
        double Rmax = 0;
        for (const ActivityRow &r : rows->second)
            activityRow(s, r, in, borders, o, insert, Rmax);
        runOrThrow(update, {ClassByScale(borders, Rmax), s});
        tx.subjectDone();
    }
    tx.finish();
}

bool subjectsSubject(const QSqlDatabase &db, int subject, const Options &o, Reporter &rep, int *handed)
{
    Writer tx(db);
    exec(db, QStringLiteral("delete from risk_obj where id_subject=") + n(subject));
    const std::vector<double> borders = loadScale(db);
    rep.checkAbort();
    const SubjectInputs in = loadSubjectInputs(db, subject);
    const auto rows = in.rows.find(subject);
    if (rows == in.rows.end()) {
        exec(db, QStringLiteral("update data_subject set r_class_mr = 0, soc = false where id_subject=") + n(subject));
        tx.finish();
        return false;
    }
    QSqlQuery insert = prepared(db, kRiskObjInsert);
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
    QVariant P, U, M;
    qint64 K = 0, L = 0;
};

std::unordered_map<qint64, std::vector<Row806>> load806(const QSqlDatabase &db, std::optional<qint64> subject)
{
    std::unordered_map<qint64, std::vector<Row806>> rows;
    QSqlQuery q = exec(db, QStringLiteral(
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
        r.o = integer(q.value(1));
        r.c = integer(q.value(2));
        r.P = q.value(3);
        r.U = q.value(4);
        r.M = q.value(5);
        r.K = q.value(6).isNull() ? 0 : roundHalfEven(q.value(6).toDouble());
        r.L = q.value(7).isNull() ? 0 : roundHalfEven(q.value(7).toDouble());
        rows[integer(q.value(0))].push_back(std::move(r));
    }
    return rows;
}

void write806(qint64 s, const std::vector<Row806> &rows, const std::vector<double> &borders, QSqlQuery &insert)
{
    for (const Row806 &r : rows) {
        const double R = num(r.P) * num(r.U) * num(r.M) * 0.000001;
        const int cls = raiseFor806(ClassByScale(borders, R), r.K, r.L);
        // A rejected row is left out; the run goes on.
        run(insert, {s, r.o, r.c, r.P, r.U, r.M, r.K, r.L, R, cls});
    }
}

const QString kInsert806 = QStringLiteral("insert into risk_806 values(?,?,?,?,?,?,?,?,?,?)");

} // namespace

void r806All(const QSqlDatabase &db, const Options &, Reporter &rep)
{
    {
        Writer tx(db);
        exec(db, QStringLiteral("delete from risk_806"));
        exec(db, QStringLiteral("update data_subject set r_class_806=0"));
        QList<qint64> list;
        {
            QSqlQuery subjects = exec(db, QStringLiteral(
                " SELECT data_object.id_subject, count(data_object.id_object)  FROM data_object, dict_join  where"
                "   data_object.id_object = dict_join.id_object and   data_object.vd=false  group by data_object.id_subject"));
            while (subjects.next())
                list.append(integer(subjects.value(0)));
        }
        const std::vector<double> borders = loadScale(db);
        const auto rows = load806(db, std::nullopt);
        QSqlQuery insert = prepared(db, kInsert806);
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
        QSqlQuery klass = exec(db, QStringLiteral("SELECT z.id_subject, min(z.r_class) as klass FROM risk_806 z group by z.id_subject"));
        while (klass.next())
            mins.append({integer(klass.value(0)), integer(klass.value(1))});
    }
    QSqlQuery update = prepared(db, QStringLiteral("update data_subject set r_class_806 = ? where id_subject = ?"));
    for (qsizetype i = 0; i < mins.size(); ++i) {
        rep.progress(i + 1, mins.size());
        runOrThrow(update, {mins[i].second, mins[i].first});
    }
    tx.finish();
}

void r806Subject(const QSqlDatabase &db, int subject, const Options &, Reporter &rep)
{
    Writer tx(db);
    exec(db, QStringLiteral("delete from risk_806 where id_subject=") + n(subject));
    QList<qint64> objects;
    {
        QSqlQuery q = exec(db, QStringLiteral(" SELECT data_object.id_object FROM data_object  where data_object.vd=false and id_subject=") + n(subject));
        while (q.next())
            objects.append(integer(q.value(0)));
    }
    const std::vector<double> borders = loadScale(db);
    rep.checkAbort();
    const auto rows = load806(db, subject);
    std::unordered_map<qint64, std::vector<Row806>> byObject;
    if (const auto it = rows.find(subject); it != rows.end())
        for (const Row806 &r : it->second)
            byObject[r.o].push_back(r);
    QSqlQuery insert = prepared(db, kInsert806);
    for (qsizetype i = 0; i < objects.size(); ++i) {
        rep.progress(i + 1, objects.size());
        if (const auto it = byObject.find(objects[i]); it != byObject.end())
            write806(subject, it->second, borders, insert);
    }
    try {
        const QVariant k = scalar(db, QStringLiteral("SELECT min(z.r_class) as klass FROM risk_806 z where z.id_subject=")
                                          + n(subject) + QStringLiteral(" group by z.id_subject "));
        exec(db, QStringLiteral("update data_subject set R_class_806 = ? where id_subject = ?"), {k.isNull() ? 0 : k.toLongLong(), subject});
        tx.finish();
    } catch (...) {
        rep.status(kFinished);
        throw;
    }
}

} // namespace kt::risk::core::production
