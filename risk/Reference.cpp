// The reference form of the risk runs: the register's statements issued row
// by row, exactly as the runs are defined (only the SQL dialect adapted).
// Slow; kept to check the production form and to measure it against.
#include "risk/RiskCore.h"

#include "data/Db.h"

#include <QSqlQuery>
#include <QVariant>

namespace kt::risk::core::reference {

namespace {

// Puts numbers into statement text. It takes a qint64, so what gets spliced in is digits with at
// most a minus sign and needs no quoting.
QString n(qint64 v) { return QString::number(v); }

// Ends in an open comparison, so the subject id must be the first thing appended; further
// conditions follow it and kWorkGroup closes the statement. readWork reads the result by position:
// the sum in column 0, R1 to R5 in 1 to 5, q1 to q5 in 6 to 10.
const QString kWorkHead = QStringLiteral(
    " select    sum(Data_Object_work.N) as N,    dict_work.R1,   dict_work.R2,   dict_work.R3,   dict_work.R4,   dict_work.R5,"
    "   dict_work.q1,   dict_work.q2,   dict_work.q3,   dict_work.q4,   dict_work.q5  from     dict_work,   Data_Object,"
    "   Data_Object_work,   dict_join  where    data_object.id_object = dict_join.id_object and"
    "    dict_work.id_ved_class = dict_join.id_ved_class and    Data_Object_work.id_object=Data_Object.id_object and"
    "    data_object.vd = FALSE and    data_object.id_subject = ");
// Repeats the ten plain columns of kWorkHead, as SQL demands beside a sum. A column added to one
// of the two texts has to be added to the other.
const QString kWorkGroup = QStringLiteral(
    " group by dict_work.R1, dict_work.R2, dict_work.R3, dict_work.R4, dict_work.R5,"
    " dict_work.q1, dict_work.q2, dict_work.q3, dict_work.q4, dict_work.q5");

// Leads from an activity's id_vd to the articles in the violation statistics, then to damage and
// frequency rows that match both the article and the activity class. These are inner joins, so an
// article without a damage or a frequency row drops out of the result. The text has no leading
// "and"; the callers supply it.
const QString kJoins = QStringLiteral(
    "        dict_join.id_vd = data_statistic_voilations.id_vd and "
    "        data_statistic_voilations.id_article_of_law =dict_article_of_law.id_article_of_law and "
    "        Health_demage.id_article_of_law = data_statistic_voilations.id_article_of_law and "
    "        Health_demage.id_ved_class = data_statistic_voilations.id_ved_class and "
    "        frequencies.id_article_of_law = data_statistic_voilations.id_article_of_law and "
    "        frequencies.id_ved_class = data_statistic_voilations.id_ved_class");

// The inner joins drop an activity that has no dict_vd_pop row. The LEFT JOIN keeps an object that
// has no population row, with NULL in its population columns.
const QString kPopulationJoin = QStringLiteral(
    "  FROM (((data_object INNER JOIN dict_join ON data_object.id_object = dict_join.id_object) "
    " INNER JOIN dict_ved_class ON dict_ved_class.id_ved_class = dict_join.id_ved_class)"
    " INNER JOIN dict_vd_pop ON dict_ved_class.id_ved_class = dict_vd_pop.id_ved_class)"
    " LEFT JOIN Data_Object_population ON Data_Object_population.id_object = dict_join.id_object ");

// The query must already stand on a row. If there is none, the callers skip this call and go on
// with a default WorkTerm.
WorkTerm readWork(const QSqlQuery &q)
{
    WorkTerm w;
    w.present = true;
    w.N = double(integer(q.value(0)));
    // Rq holds the five R values first and the five q values after them: i = 0 reads column 1
    // (R1), i = 5 reads column 6 (q1).
    for (int i = 0; i < 10; ++i)
        w.Rq[std::size_t(i)] = num(q.value(1 + i));
    return w;
}

// Serves the article statements of both objectRow and activityRow, which therefore have to keep
// the same column order. Column 0 is the article id, needed there for the grouping but not read
// here.
Article readArticle(const QSqlQuery &q, bool averaged)
{
    Article a;
    a.child = num(q.value(1));
    a.grown = num(q.value(2));
    a.all = num(q.value(3));
    // Columns 4..10: cust_service, cust_product, cust_food, work, pop_air, pop_water, pop_soil.
    a.flags[Service] = flag(q.value(4));
    a.flags[Product] = flag(q.value(5));
    a.flags[Food] = flag(q.value(6));
    a.flags[Workers] = flag(q.value(7));
    a.flags[Air] = flag(q.value(8));
    a.flags[Water] = flag(q.value(9));
    a.flags[Soil] = flag(q.value(10));
    // The per-activity statement returns avg(), which can be fractional or NULL, so it is rounded
    // and NULL counts as 0. The per-object statement returns the stored count itself.
    a.violations = averaged ? (q.value(11).isNull() ? 0 : roundHalfEven(q.value(11).toDouble())) : integer(q.value(11));
    a.val = num(q.value(12));
    return a;
}

// Selectors and population of a row of the object-activity (or
// subject-activity) query: the seven selectors start at column `sel`, the
// population (p_work, p_air, p_water, p_soil, service, product, food) at `pop`.
void readGroups(const QSqlQuery &q, int sel, int pop, bool averaged, std::array<qint64, GroupCount> *selectors,
                std::array<double, GroupCount> *population)
{
    // Selectors are averages in the activity rows, hence the rounding there. Their column order
    // differs from that of the population below: service is selector 1 but population column 4, so
    // the two lists of assignments can't share one index.
    auto s = [&](int i) { const QVariant v = q.value(sel + i); return averaged ? (v.isNull() ? 0 : roundHalfEven(v.toDouble())) : integer(v); };
    // work, service, food, prod, air, water, soil
    (*selectors)[Workers] = s(0);
    (*selectors)[Service] = s(1);
    (*selectors)[Food] = s(2);
    (*selectors)[Product] = s(3);
    (*selectors)[Air] = s(4);
    (*selectors)[Water] = s(5);
    (*selectors)[Soil] = s(6);
    // There is no averaged branch here, because the activity rows carry the population as sums,
    // not averages.
    auto p = [&](int i) { return double(integer(q.value(pop + i))); };
    (*population)[Workers] = p(0);
    (*population)[Air] = p(1);
    (*population)[Water] = p(2);
    (*population)[Soil] = p(3);
    (*population)[Service] = p(4);
    (*population)[Product] = p(5);
    (*population)[Food] = p(6);
}

// The positions matter to objectRow: object 0, activity 1, selectors 2 to 8, population 9 to 15,
// soc 16. The first letter of the quoted Р_air is Cyrillic, so retyping it with a Latin P would
// name a different column.
const QString kObjectRows = QStringLiteral(
    " SELECT  dict_join.id_object,  dict_join.id_ved_class,  dict_vd_pop.work as work,  dict_vd_pop.service as service,"
    "  dict_vd_pop.food as food,  dict_vd_pop.prod as prod,  dict_vd_pop.air as air,  dict_vd_pop.water as water,"
    " dict_vd_pop.soil as soil, Data_Object_population.p_work as p_work, Data_Object_population.\"Р_air\" as p_air,"
    " Data_Object_population.P_water as p_water, Data_Object_population.P_soil as p_soil,"
    " Data_Object_population.P_customers_service as p_customers_service,"
    " Data_Object_population.P_customers_product as p_customers_product,"
    " Data_Object_population.P_customers_food as p_customers_food,  data_object.soc ");

// Carried through all rows of one subject by objectRow and then written to data_subject by the
// caller. It must be set up afresh for each subject.
struct SubjectState {
    // Smallest class number seen so far. The callers start it at the number of borders in the
    // scale, not at this 0, below which no positive class would ever register.
    int minimum = 0;
    // Set once the soc mark has actually moved some row's class; it ends up in data_subject.soc.
    bool raised = false;
};

// Part of the risk by objects: one object-activity row (B).
void objectRow(const QSqlDatabase &db, qint64 s, const QSqlQuery &row, const std::vector<double> &borders,
               const Options &o, SubjectState &st)
{
    // Fixed positions from kObjectRows: the selectors start at column 2 and the population at 9,
    // which is what readGroups is given below.
    const qint64 obj = integer(row.value(0));
    const qint64 c = integer(row.value(1));
    std::array<qint64, GroupCount> selectors{};
    std::array<double, GroupCount> population{};
    readGroups(row, 2, 9, false, &selectors, &population);
    const bool soc = flag(row.value(16));

    WorkTerm work;
    {
        // Narrowed to subject, activity and object, so N is the sum for this object alone;
        // activityRow leaves the object out and sums over the subject.
        QSqlQuery q = statement(db, kWorkHead + n(s) + QStringLiteral(" and    dict_work.id_ved_class = ") + n(c)
                                   + QStringLiteral(" and    Data_Object_work.id_object= ") + n(obj) + kWorkGroup);
        if (q.next())
            work = readWork(q);
    }
    double I = 0, L = 0;
    {
        // Filtered by object but not by activity, so an object with several activities or
        // inspection rows returns several rows. Just the first is used, and the order clause
        // decides which one that is.
        QSqlQuery q = statement(db, QStringLiteral(
            "SELECT data_last_inspection.number_of_inspections,data_inpection_statistics.number_of_labtext,"
            "data_inpection_statistics.number_of_labtest_violations FROM  (dict_join LEFT JOIN data_last_inspection"
            " ON dict_join.id_object = data_last_inspection.id_object)               LEFT JOIN data_inpection_statistics"
            " ON dict_join.id_object = data_inpection_statistics.id_object WHERE     dict_join.id_object = ") + n(obj)
            + serverOrderBy(db, QStringLiteral("dict_join.id_ved_class, dict_join.ctid, data_last_inspection.id_vd, data_last_inspection.ctid,"
                                               " data_inpection_statistics.id_vd, data_inpection_statistics.ctid")));
        if (q.next()) {
            I = double(integer(q.value(0)));
            L = labShare(double(integer(q.value(1))), double(integer(q.value(2))));
        }
    }
    // Gathers the articles of this activity and object, one addArticle call per row, weighed with
    // the selectors read above.
    Damage d;
    {
        QSqlQuery q = statement(db, QStringLiteral(
            " SELECT  dict_article_of_law.id_article_of_law, Health_demage.child, Health_demage.grown, Health_demage.\"all\","
            " dict_article_of_law.cust_service, dict_article_of_law.cust_product, dict_article_of_law.cust_food,"
            " dict_article_of_law.work, dict_article_of_law.pop_air, dict_article_of_law.pop_water, dict_article_of_law.pop_soil,"
            " data_statistic_voilations.number_of_voilations AS number_of_voilations,  frequencies.val AS val "
            " FROM Health_demage, dict_join, dict_article_of_law, data_statistic_voilations, frequencies "
            " WHERE  dict_join.id_ved_class = ") + n(c) + QStringLiteral(" and        dict_join.id_object = ") + n(obj)
            + QStringLiteral(" and ") + kJoins);
        while (q.next())
            addArticle(d, selectors, readArticle(q, false));
    }
    // Without a violated article the row leaves no trace: nothing is inserted and the subject's
    // minimum stays as it was.
    if (!d.any)
        return;
    const Components r = components(d, population, work, o.kscale);
    int cls = ClassByScale(borders, r.R);
    // A marked object moves one class down in number, if the option is on. With soc set, class 3
    // becomes 2, while class 1 stays 1 and does not set raised.
    if (cls > 1 && soc && o.highSignificance) {
        cls = cls - 1;
        st.raised = true;
    }
    // Taken after the soc step, so the moved class is the one that counts for the subject. It also
    // comes before the insert, so a row the table rejects still has its say in the subject's
    // class.
    if (cls < st.minimum)
        st.minimum = cls;
    const double S = violationsPerInspection(d.V, I);
    try {
        // There is no column list, so the values must follow the table's own order. The eight
        // zeros fill columns this run does not compute, and soil comes before water among the
        // group risks.
        statement(db, QStringLiteral("insert into risk_each_obj values(?,?,?,?,?,?,?,0,0,0,0,0,0,0,0,?,?,?,?,?,?,?)"),
             {s, obj, c, r.R, cls, L, S, r.Rw, r.Rs, r.Rp, r.Rf, r.Rair, r.Rsoil, r.Rwater});
    } catch (const DbError &) {
        // A rejected row is left out; the run goes on.
    }
}

// The object rows of a subject on a server, in the order of their tables.
QString objectRowsOrder(const QSqlDatabase &db)
{
    // Object and activity come first; the ctid keys, PostgreSQL's physical row positions, then
    // settle the order of rows that tie on both.
    return serverOrderBy(db, QStringLiteral("data_object.id_object, dict_join.id_ved_class, dict_join.ctid, dict_vd_pop.ctid,"
                                            " Data_Object_population.ctid"));
}

// The result goes into the update text unquoted, as an SQL boolean keyword, whose case does not
// matter.
QString boolText(bool b) { return b ? QStringLiteral("True") : QStringLiteral("False"); }

} // namespace

// Rebuilds risk_each_obj for all subjects. Each subject's final class also depends on the
// r_class_mr already stored, so subjectsAll has to run first if that value is to be current.
void objectsAll(const QSqlDatabase &db, const Options &o, Reporter &rep)
{
    statement(db, QStringLiteral("delete from risk_each_obj"));
    const std::vector<double> borders = loadScale(db);
    // Lists each subject that has at least one object with vd=false and an activity, along with
    // its stored class. Other subjects are not visited and keep their values in data_subject.
    QSqlQuery subjects = statement(db, QStringLiteral(
        " SELECT data_object.id_subject, data_subject.r_class_mr, count(data_object.id_object)  FROM data_object, dict_join,"
        " data_subject  where  data_object.id_object = dict_join.id_object and  data_object.vd=false and"
        " data_subject.id_subject = data_object.id_subject  group by data_object.id_subject, data_subject.r_class_mr")
        + serverOrderBy(db, QStringLiteral("data_object.id_subject, data_subject.r_class_mr")));
    // Read out in full before the loop: the progress needs the size, and the updates below
    // overwrite the very r_class_mr values held here.
    QList<QPair<qint64, int>> list;
    while (subjects.next())
        list.append({integer(subjects.value(0)), int(integer(subjects.value(1)))});
    for (qsizetype i = 0; i < list.size(); ++i) {
        const qint64 s = list[i].first;
        rep.progress(i + 1, list.size());
        rep.checkAbort();
        QSqlQuery rows = statement(db, kObjectRows + kPopulationJoin + QStringLiteral(" WHERE data_object.id_subject = ") + n(s)
                                      + QStringLiteral(" and data_object.vd=false ") + objectRowsOrder(db));
        // A listed subject can still come out empty, since kPopulationJoin also demands a
        // dict_vd_pop row for the activity. Its class and soc then stay untouched.
        if (!rows.next())
            continue;
        // The number of borders is the starting class. It stands if no row has violated articles,
        // and a smaller class number replaces it.
        SubjectState st{int(borders.size()), false};
        // The check above has already moved to the first row, so a plain while on next() would
        // skip it.
        do {
            objectRow(db, s, rows, borders, o, st);
        } while (rows.next());
        // The stored class caps the result. Stored 2 with objects giving 3 writes 2; stored 4 with
        // objects giving 3 writes 3.
        if (list[i].second < st.minimum)
            st.minimum = list[i].second;
        // soc is written even when false, which clears a mark left by an earlier run.
        statement(db, QStringLiteral("update data_subject set r_class_mr = %1, soc = %2 where id_subject=%3")
                     .arg(st.minimum).arg(boolText(st.raised)).arg(s));
    }
}

// Does for one subject what objectsAll does for all, but the class to merge comes in as cs instead
// of being read from data_subject. subjectsSubject yields such a class without storing it.
void objectsSubject(const QSqlDatabase &db, int subject, int cs, const Options &o, Reporter &rep)
{
    statement(db, QStringLiteral("delete from risk_each_obj where id_subject=") + n(subject));
    rep.checkAbort();
    const std::vector<double> borders = loadScale(db);
    QSqlQuery rows = statement(db, kObjectRows + kPopulationJoin + QStringLiteral(" WHERE data_object.id_subject = ") + n(subject)
                                  + QStringLiteral(" and data_object.vd=false ") + objectRowsOrder(db));
    // The row count is needed for the progress.
    QSqlQuery count = statement(db, QStringLiteral("SELECT count(*) FROM (") + kObjectRows + kPopulationJoin
                                   + QStringLiteral(" WHERE data_object.id_subject = ") + n(subject)
                                   + QStringLiteral(" and data_object.vd=false ) AS object_rows"));
    const qint64 total = count.next() ? integer(count.value(0)) : 0;
    // There is no early exit for an empty result here: a subject without rows still gets the
    // update, with the smaller of the number of borders and cs.
    SubjectState st{int(borders.size()), false};
    qint64 pos = 0;
    while (rows.next()) {
        rep.progress(++pos, total);
        objectRow(db, subject, rows, borders, o, st);
    }
    if (cs < st.minimum)
        st.minimum = cs;
    statement(db, QStringLiteral("update data_subject set r_class_mr = %1, soc = %2 where id_subject=%3")
                 .arg(st.minimum).arg(boolText(st.raised)).arg(subject));
}

namespace {

// Starts after the id columns, which each caller puts in front. Rows are grouped by activity, so
// selectors are averaged over the objects while population is added up.
const QString kActivityRowsTail = QStringLiteral(
    " avg(dict_vd_pop.work) as work,  avg(dict_vd_pop.service) as service,  avg(dict_vd_pop.food) as food,"
    "  avg(dict_vd_pop.prod) as prod,  avg(dict_vd_pop.air) as air,  avg(dict_vd_pop.water) as water,"
    " avg(dict_vd_pop.soil) as soil, sum(Data_Object_population.p_work) as p_work,"
    " sum(Data_Object_population.\"Р_air\") as p_air, sum(Data_Object_population.P_water) as p_water,"
    " sum(Data_Object_population.P_soil) as p_soil, sum(Data_Object_population.P_customers_service) as p_customers_service,"
    " sum(Data_Object_population.P_customers_product) as p_customers_product,"
    " sum(Data_Object_population.P_customers_food) as p_customers_food ");

// Part of the subject risk: one subject-activity row (A). Returns whether it
// had violated articles; raises the running maximum.
void activityRow(const QSqlDatabase &db, qint64 s, const QSqlQuery &row, int firstColumn, bool single,
                 const std::vector<double> &borders, const Options &o, double &Rmax)
{
    // firstColumn is where the activity id stands: 0 in the rows of subjectsAll, 1 in those of
    // subjectsSubject, where the subject id comes first. With 1, the selectors are columns 2 to 8
    // and the population 9 to 15.
    const qint64 c = integer(row.value(firstColumn));
    std::array<qint64, GroupCount> selectors{};
    std::array<double, GroupCount> population{};
    readGroups(row, firstColumn + 1, firstColumn + 8, true, &selectors, &population);

    WorkTerm work;
    {
        // No object condition, so N adds up over the subject's objects that have this activity and
        // vd=false.
        QSqlQuery q = statement(db, kWorkHead + n(s) + QStringLiteral(" and    dict_work.id_ved_class = ") + n(c) + kWorkGroup);
        if (q.next())
            work = readWork(q);
    }
    double I = 0, L = 0;
    {
        // Sums without GROUP BY return exactly one row, with NULLs if nothing matched. The
        // laboratory share is thus taken from the totals, not averaged over objects: 1 violation
        // in 10 tests and 19 in 90 go in as 20 in 100.
        QSqlQuery q = statement(db, QStringLiteral(
            "SELECT sum(data_last_inspection.number_of_inspections) as number_of_inspections,"
            "sum(data_inpection_statistics.number_of_labtext) as number_of_labtext,"
            "sum(data_inpection_statistics.number_of_labtest_violations) as number_of_labtest_violations"
            " FROM  (((data_object INNER JOIN dict_join ON data_object.id_object = dict_join.id_object)"
            "                   INNER JOIN dict_ved_class ON dict_join.id_ved_class = dict_ved_class.id_ved_class)"
            "                     LEFT JOIN data_last_inspection ON dict_join.id_object = data_last_inspection.id_object)"
            "                       LEFT JOIN data_inpection_statistics ON dict_join.id_object = data_inpection_statistics.id_object"
            " WHERE     dict_join.id_ved_class = ") + n(c) + QStringLiteral(" and    data_object.id_subject = ") + n(s)
            + QStringLiteral(" and data_object.vd=false"));
        if (q.next()) {
            I = double(integer(q.value(0)));
            L = labShare(double(integer(q.value(1))), double(integer(q.value(2))));
        }
    }
    Damage d;
    {
        // One row per article, with damage, violations and frequency averaged over the joined
        // rows. With single set, the vd=false condition is left out of this statement, so the
        // averages take in the subject's objects whatever their vd.
        QSqlQuery q = statement(db, QStringLiteral(
            " SELECT  dict_article_of_law.id_article_of_law, avg(Health_demage.child), avg(Health_demage.grown),"
            " avg(Health_demage.\"all\"), dict_article_of_law.cust_service, dict_article_of_law.cust_product,"
            " dict_article_of_law.cust_food, dict_article_of_law.work, dict_article_of_law.pop_air,"
            " dict_article_of_law.pop_water, dict_article_of_law.pop_soil,"
            " avg(data_statistic_voilations.number_of_voilations) AS number_of_voilations,  avg(frequencies.val) AS val "
            " FROM Health_demage, dict_join, dict_article_of_law, data_statistic_voilations, frequencies, data_object "
            " WHERE  dict_join.id_ved_class = ") + n(c) + QStringLiteral(" and ") + kJoins
            + (single ? QStringLiteral(" and         data_object.id_object = dict_join.id_object and ")
                      : QStringLiteral(" and         data_object.id_object = dict_join.id_object and data_object.vd=false and "))
            + QStringLiteral("        data_object.id_subject = ") + n(s)
            + QStringLiteral(" GROUP BY dict_article_of_law.id_article_of_law, dict_article_of_law.cust_service,"
                             " dict_article_of_law.cust_product,  dict_article_of_law.cust_food, dict_article_of_law.work,"
                             " dict_article_of_law.pop_air, dict_article_of_law.pop_water, dict_article_of_law.pop_soil"));
        while (q.next())
            addArticle(d, selectors, readArticle(q, true));
    }
    // Nothing is inserted and Rmax keeps its value, so such an activity has no effect on the
    // subject's class.
    if (!d.any)
        return;
    const Components r = components(d, population, work, o.kscale);
    const int cls = ClassByScale(borders, r.R);
    // The subject is classed by its single highest activity risk, not by a sum: risks 0.2 and 0.5
    // leave 0.5.
    if (r.R > Rmax)
        Rmax = r.R;
    const double S = violationsPerInspection(d.V, I);
    // Unlike the insert in objectRow, a failure here is not caught and leaves the function. The
    // values follow the table's column order, with one constant 0 after S.
    statement(db, QStringLiteral("insert into risk_obj values(?,?,?,?,?,?,0,?,?,?,?,?,?,?)"),
         {s, c, r.R, cls, L, S, r.Rw, r.Rs, r.Rp, r.Rf, r.Rair, r.Rsoil, r.Rwater});
}

} // namespace

void subjectsAll(const QSqlDatabase &db, const Options &o, Reporter &rep)
{
    statement(db, QStringLiteral("delete from risk_obj"));
    // Resets every subject, including those the loop below never reaches, so a subject without
    // rows ends with class 0 and soc false.
    statement(db, QStringLiteral("update data_subject set r_class_mr = 0, soc=false"));
    QSqlQuery subjects = statement(db, QStringLiteral(
        " SELECT data_object.id_subject, count(data_object.id_object)  FROM data_object, dict_join  where"
        "   data_object.id_object = dict_join.id_object and   data_object.vd=false  group by data_object.id_subject")
        + serverOrderBy(db, QStringLiteral("data_object.id_subject")));
    QList<qint64> list;
    while (subjects.next())
        list.append(integer(subjects.value(0)));
    const std::vector<double> borders = loadScale(db);
    for (qsizetype i = 0; i < list.size(); ++i) {
        const qint64 s = list[i];
        rep.progress(i + 1, list.size());
        rep.checkAbort();
        // The activity id is the first column, which is why activityRow gets firstColumn 0.
        QSqlQuery rows = statement(db, QStringLiteral(" SELECT  dict_join.id_ved_class, ") + kActivityRowsTail + kPopulationJoin
                                      + QStringLiteral(" WHERE data_object.id_subject = ") + n(s)
                                      + QStringLiteral(" and data_object.vd=false  GROUP BY dict_join.id_ved_class ")
                                      + serverOrderBy(db, QStringLiteral("dict_join.id_ved_class")));
        if (!rows.next())
            continue;
        // Stays 0 if no activity has violated articles; the subject is then given the class the
        // scale assigns to a risk of 0.
        double Rmax = 0;
        do {
            activityRow(db, s, rows, 0, false, borders, o, Rmax);
        } while (rows.next());
        statement(db, QStringLiteral("update data_subject set r_class_mr = %1 where id_subject=%2").arg(ClassByScale(borders, Rmax)).arg(s));
    }
}

// Returns true with the class in *handed, which must then point to a valid int. That class is not
// written to data_subject; storing it is left to the caller. On false, *handed is untouched.
bool subjectsSubject(const QSqlDatabase &db, int subject, const Options &o, Reporter &rep, int *handed)
{
    statement(db, QStringLiteral("delete from risk_obj where id_subject=") + n(subject));
    const std::vector<double> borders = loadScale(db);
    rep.checkAbort();
    // Kept in a variable because the same text is run twice, wrapped in a count for the progress
    // total and then ordered for the rows themselves.
    const QString rowsSql = QStringLiteral(" SELECT  data_object.id_subject,  dict_join.id_ved_class, ") + kActivityRowsTail
                            + kPopulationJoin + QStringLiteral(" WHERE data_object.id_subject = ") + n(subject)
                            + QStringLiteral(" and data_object.vd=false  GROUP BY dict_join.id_ved_class, data_object.id_subject ");
    QSqlQuery count = statement(db, QStringLiteral("SELECT count(*) FROM (") + rowsSql + QStringLiteral(") AS activity_rows"));
    const qint64 total = count.next() ? integer(count.value(0)) : 0;
    QSqlQuery rows = statement(db, rowsSql + serverOrderBy(db, QStringLiteral("dict_join.id_ved_class")));
    // No activities at all: the class and soc are cleared here, since the caller receives no class
    // to store.
    if (!rows.next()) {
        statement(db, QStringLiteral("update data_subject set r_class_mr = 0, soc = false where id_subject=") + n(subject));
        return false;
    }
    double Rmax = 0;
    qint64 pos = 0;
    do {
        rep.progress(++pos, total);
        // The subject id takes column 0 in this query, so the activity id is in column 1.
        activityRow(db, subject, rows, 1, true, borders, o, Rmax);
    } while (rows.next());
    *handed = ClassByScale(borders, Rmax);
    return true;
}

namespace {

// The two forms differ just in the order and letter case of P and U and in a blank, so both give
// the same values when read by name.
QString object806Sql(qint64 obj, bool single)
{
    // Licences and rulings are counted per object in subqueries first; joined as plain tables they
    // would multiply the rows and inflate M. M adds seven sums with +, so in SQL a single NULL sum
    // makes the whole M NULL.
    return QStringLiteral(" SELECT  dict_join.id_object,  dict_join.id_ved_class, ")
           + (single ? QStringLiteral(" avg(dict_ved_class.U) as U,  avg(dict_ved_class.P) as P,")
                     : QStringLiteral(" avg(dict_ved_class.P) as p,  avg(dict_ved_class.U) as u,"))
           + QStringLiteral(
               "  (sum(Data_Object_population.p_work)+  sum(Data_Object_population.\"Р_air\")+"
               "  sum(Data_Object_population.P_water)+  sum(Data_Object_population.P_soil)+"
               "  sum(Data_Object_population.P_customers_service) +  sum(Data_Object_population.P_customers_product) +"
               "  sum(Data_Object_population.P_customers_food)) as M,  avg(data_license.c1) as K,  avg(data_ruling.c2) as L "
               " FROM ((((data_object INNER JOIN dict_join ON data_object.id_object = dict_join.id_object)"
               "                       INNER JOIN dict_ved_class ON dict_ved_class.id_ved_class = dict_join.id_ved_class)"
               "                          LEFT JOIN Data_Object_population ON Data_Object_population.id_object = dict_join.id_object)"
               "                             LEFT JOIN (select  id_object, count(*) as c1 from  data_license group by id_object )"
               "  data_license ON data_license.id_object = dict_join.id_object)"
               "                               LEFT JOIN (select  id_object, count(*) as c2 from  data_ruling group by id_object)"
               " data_ruling ON data_ruling.id_object = dict_join.id_object  WHERE data_object.id_object = ")
           + n(obj)
           + (single ? QStringLiteral(" and data_object.vd=false and dict_ved_class.id_type_law=1 ")
                     : QStringLiteral(" and data_object.vd=false and dict_ved_class.id_type_law=1"))
           + QStringLiteral(" GROUP BY dict_join.id_ved_class, dict_join.id_object");
}

void object806(const QSqlDatabase &db, qint64 s, qint64 obj, bool single, const std::vector<double> &borders)
{
    QSqlQuery q = statement(db, object806Sql(obj, single) + serverOrderBy(db, QStringLiteral("dict_join.id_ved_class, dict_join.id_object")));
    while (q.next()) {
        // Read by name, because P and U change places between the two forms; Qt compares field
        // names without regard to case.
        const QVariant P = q.value(QStringLiteral("P")), U = q.value(QStringLiteral("U")), M = q.value(QStringLiteral("M"));
        // An object without licences finds no partner in the LEFT JOIN, so K is NULL and counts as
        // 0. avg() does not return an integer type, hence the rounding. L does the same for
        // rulings.
        const qint64 K = q.value(QStringLiteral("K")).isNull() ? 0 : roundHalfEven(q.value(QStringLiteral("K")).toDouble());
        const qint64 L = q.value(QStringLiteral("L")).isNull() ? 0 : roundHalfEven(q.value(QStringLiteral("L")).toDouble());
        // The product is scaled down by a million: P 0.5, U 20 and M 1000000 give R = 10.
        const double R = num(P) * num(U) * num(M) * 0.000001;
        // The scale gives the class from R alone; the counts K and L then adjust it.
        const int cls = raiseFor806(ClassByScale(borders, R), K, L);
        try {
            // P, U and M are stored as the server returned them, NULL included, not as the numbers
            // used for R. Column 1 is the activity id in both forms.
            statement(db, QStringLiteral("insert into risk_806 values(?,?,?,?,?,?,?,?,?,?)"),
                 {s, obj, integer(q.value(1)), P, U, M, K, L, R, cls});
        } catch (const DbError &) {
            // A rejected row is left out; the run goes on.
        }
    }
}

} // namespace

void r806All(const QSqlDatabase &db, const Options &, Reporter &rep)
{
    statement(db, QStringLiteral("delete from risk_806"));
    // Subjects that get no risk_806 row keep this 0, as the update at the end covers just those
    // that have one.
    statement(db, QStringLiteral("update data_subject set r_class_806=0"));
    QSqlQuery subjects = statement(db, QStringLiteral(
        " SELECT data_object.id_subject, count(data_object.id_object)  FROM data_object, dict_join  where"
        "   data_object.id_object = dict_join.id_object and   data_object.vd=false  group by data_object.id_subject")
        + serverOrderBy(db, QStringLiteral("data_object.id_subject")));
    QList<qint64> list;
    while (subjects.next())
        list.append(integer(subjects.value(0)));
    const std::vector<double> borders = loadScale(db);
    for (qsizetype i = 0; i < list.size(); ++i) {
        // Takes the subject's objects whatever their vd; object806Sql filters on vd=false itself,
        // so the others yield no rows.
        QSqlQuery objects = statement(db, QStringLiteral("select * from data_object where id_subject=") + n(list[i]) + serverOrderBy(db, QStringLiteral("ctid")));
        bool first = true;
        while (objects.next()) {
            rep.progress(i + 1, list.size());
            // The abort check comes once per subject, before its first object, so it does not fall
            // between two objects of the same subject.
            if (first)
                rep.checkAbort();
            first = false;
            object806(db, list[i], integer(objects.value(QStringLiteral("id_object"))), false, borders);
        }
    }
    // Runs after all objects are done, because the subject's class is the smallest class number
    // among its finished rows.
    QSqlQuery klass = statement(db, QStringLiteral("SELECT z.id_subject, min(z.r_class) as klass FROM risk_806 z group by z.id_subject")
                                        + serverOrderBy(db, QStringLiteral("z.id_subject")));
    QList<QPair<qint64, qint64>> mins;
    while (klass.next())
        mins.append({integer(klass.value(0)), integer(klass.value(1))});
    // The progress starts again from 1 here, now counting the subjects to update.
    for (qsizetype i = 0; i < mins.size(); ++i) {
        rep.progress(i + 1, mins.size());
        statement(db, QStringLiteral("update data_subject set r_class_806=%1 where id_subject = %2").arg(mins[i].second).arg(mins[i].first));
    }
}

void r806Subject(const QSqlDatabase &db, int subject, const Options &, Reporter &rep)
{
    statement(db, QStringLiteral("delete from risk_806 where id_subject=") + n(subject));
    // Objects are already filtered on vd here, unlike in r806All.
    QSqlQuery objects = statement(db, QStringLiteral(" SELECT data_object.id_object FROM data_object  where data_object.vd=false and id_subject=") + n(subject)
                                          + serverOrderBy(db, QStringLiteral("ctid")));
    QList<qint64> list;
    while (objects.next())
        list.append(integer(objects.value(0)));
    const std::vector<double> borders = loadScale(db);
    rep.checkAbort();
    for (qsizetype i = 0; i < list.size(); ++i) {
        rep.progress(i + 1, list.size());
        object806(db, subject, list[i], true, borders);
    }
    try {
        QSqlQuery klass = statement(db, QStringLiteral("SELECT z.id_subject, min(z.r_class) as klass FROM risk_806 z where z.id_subject=")
                                       + n(subject) + QStringLiteral(" group by z.id_subject "));
        // No rows for the subject gives class 0, the same value r806All leaves through its reset.
        const qint64 k = klass.next() ? integer(klass.value(1)) : 0;
        statement(db, QStringLiteral("update data_subject set R_class_806 = %1 where id_subject=%2").arg(k).arg(subject));
    } catch (...) {
        // Reports the finished status before passing the error on. This covers the closing class
        // update alone; an error from an earlier step leaves without it.
        rep.status(kFinished);
        throw;
    }
}

} // namespace kt::risk::core::reference
