// The reference form of the activity-type risk, the ranks and the planning:
// the register's statements issued row by row, exactly as the runs are
// defined (only the SQL dialect adapted). Slow; kept to check the
// production form and to measure it against.
#include "risk/RiskVdCore.h"

#include "data/Backend.h"
#include "data/Db.h"

#include <QDate>
#include <QSqlQuery>
#include <QVariant>

namespace kt::risk::core::reference {

namespace {

// Ids go into the SQL text as plain digits, so they need neither quoting nor binding.
QString n(qint64 v) { return QString::number(v); }

// The rows of a subject's pseudo-objects: link, type selectors, population
// of the link (only links with a population row).
const QString kVdRows = QStringLiteral(
    "SELECT    data_object.id_object,    dict_join.id_ved_class,    dict_join.id_vd,     dict_vd_pop.work,"
    "    dict_vd_pop.service,    dict_vd_pop.food,    dict_vd_pop.prod,    dict_vd_pop.air,    dict_vd_pop.water,"
    "    dict_vd_pop.soil,    Data_Object_population.p_work,    Data_Object_population.\"Р_air\","
    "    Data_Object_population.P_water,    Data_Object_population.P_soil,    Data_Object_population.P_customers_service,"
    "    Data_Object_population.P_customers_product,    Data_Object_population.P_customers_food"
    " FROM ((((data_object INNER JOIN dict_join ON data_object.id_object = dict_join.id_object)"
    "           INNER JOIN dict_ved_class ON dict_ved_class.id_ved_class = dict_join.id_ved_class)"
    "              INNER JOIN dict_vd_pop ON dict_ved_class.id_ved_class = dict_vd_pop.id_ved_class)"
    "                 INNER JOIN Data_Object_population ON Data_Object_population.id_vd = dict_join.id_vd)"
    " WHERE data_object.id_subject =");

// A server's joins keep no order of their own: the rows of a subject in
// the order of their tables.
QString vdRowsOrder(const QSqlDatabase &db)
{
    // ctid is a row's physical place in its PostgreSQL table. It orders rows that share an object,
    // where id_object alone would leave the sequence open. Other backends get an empty string, so
    // the query there ends without an ORDER BY.
    return isPostgres(db) ? QStringLiteral(" ORDER BY data_object.id_object, dict_join.ctid, dict_vd_pop.ctid, Data_Object_population.ctid")
                          : QString();
}

// The selectors (from column `sel`: work, service, food, prod, air, water,
// soil) and population (from `pop`: p_work, air, water, soil, service,
// product, food) of a row.
void readGroups(const QSqlQuery &q, int sel, int pop, std::array<qint64, GroupCount> *selectors,
                std::array<double, GroupCount> *population)
{
    // The query lists selectors and populations in different orders, so each list has its own map
    // to the common group index. With sel = 3 and pop = 10, i = 1 reads column 4 (service) into
    // Service but column 11 (air population) into Air. A change to the column order in kVdRows
    // needs the same change here.
    static constexpr int selGroup[GroupCount] = {Workers, Service, Food, Product, Air, Water, Soil};
    static constexpr int popGroup[GroupCount] = {Workers, Air, Water, Soil, Service, Product, Food};
    for (int i = 0; i < GroupCount; ++i) {
        (*selectors)[std::size_t(selGroup[i])] = integer(q.value(sel + i));
        (*population)[std::size_t(popGroup[i])] = double(integer(q.value(pop + i)));
    }
}

// One activity row of a pseudo-object: writes its risk_vd row when it has
// violated articles (an error ends the run) and raises the running maximum.
void vdRow(const QSqlDatabase &db, qint64 s, const QSqlQuery &row, const Options &o, const Limits &limits, double &Rmax)
{
    // Columns 1 and 2 are id_ved_class and id_vd. Column 0, the object id, is not read: the
    // risk_vd row carries the subject and the class only.
    const qint64 c = integer(row.value(1));
    const qint64 v = integer(row.value(2));
    std::array<qint64, GroupCount> selectors{};
    std::array<double, GroupCount> population{};
    readGroups(row, 3, 10, &selectors, &population);

    double I = 0, L = 0;
    {
        QSqlQuery q = statement(db, QStringLiteral(
            "SELECT data_last_inspection.number_of_inspections,data_inpection_statistics.number_of_labtext,"
            "data_inpection_statistics.number_of_labtest_violations FROM  (dict_join LEFT JOIN data_last_inspection"
            " ON dict_join.id_vd = data_last_inspection.id_vd)               LEFT JOIN data_inpection_statistics"
            " ON dict_join.id_vd = data_inpection_statistics.id_vd WHERE     dict_join.id_vd = ") + n(v));
        if (q.next()) {
            I = double(integer(q.value(0)));
            L = labShare(double(integer(q.value(1))), double(integer(q.value(2))));
        }
    }
    // Gathers the damage of the activity's articles. The WHERE conditions act as inner joins, so
    // an article counts only if the damage, violation and frequency tables all have it, the last
    // two for the same class as the first.
    Damage d;
    {
        QSqlQuery q = statement(db, QStringLiteral(
            "SELECT   Health_demage.id_article_of_law,  Health_demage.child,   Health_demage.grown,   Health_demage.\"all\","
            "   data_statistic_voilations.number_of_voilations,   data_statistic_voilations.chk,   dict_article_of_law.cust,"
            "   dict_article_of_law.work,   dict_article_of_law.pop,   frequencies.val as val FROM   Health_demage,  dict_join,"
            "  dict_article_of_law,   data_statistic_voilations,  frequencies WHERE   dict_join.id_vd=") + n(v)
            + QStringLiteral(" and   dict_join.id_vd = data_statistic_voilations.id_vd and "
                             "  data_statistic_voilations.id_article_of_law =dict_article_of_law.id_article_of_law and "
                             "  Health_demage.id_article_of_law = data_statistic_voilations.id_article_of_law and "
                             "  Health_demage.id_ved_class = data_statistic_voilations.id_ved_class and "
                             "  frequencies.id_article_of_law = data_statistic_voilations.id_article_of_law and "
                             "  frequencies.id_ved_class = data_statistic_voilations.id_ved_class "));
        // Columns are read by position, and the flags are passed as work, cust, pop although the
        // query selects cust before work; hence 7 comes before 6. Columns 0, 4 and 5 are selected
        // but not used.
        while (q.next())
            addArticle(d, selectors, activityArticle(num(q.value(1)), num(q.value(2)), num(q.value(3)), flag(q.value(7)),
                                                     flag(q.value(6)), flag(q.value(8)), num(q.value(9))));
    }
    // Leaving here also keeps Rmax as it was, so an activity without articles has no influence on
    // the subject's class.
    if (!d.any)
        return;
    const Components r = components(d, population, WorkTerm{}, o.kscale);
    // The row's risk is its largest component, not a sum. The caller starts Rmax at 0 and passes
    // the same variable for each row of a subject.
    const double R = largestComponent(r);
    if (R > Rmax)
        Rmax = R;
    // This class belongs to the single row. The subject's class comes later from Rmax, by the same
    // limits.
    const int cls = ClassByLimits(limits, R);
    // The insert names no columns, so the values must follow the table's own column order; the
    // seventh is a constant 0.
    statement(db, QStringLiteral("insert into risk_vd values(?,?,?,?,?,?,0)"), {s, c, R, cls, I, L});
}

} // namespace

// Clears the old results, collects the subjects, then handles them one at a time: vdRow writes the
// activity rows and raises Rmax, and the subject's class is set from Rmax after its last row.
void vdAll(const QSqlDatabase &db, const Options &o, const Limits &limits, Reporter &rep)
{
    statement(db, QStringLiteral("delete from risk_vd"));
    // Resets every subject, because the loop below visits only those with a joined pseudo-object;
    // the others keep this 0.
    statement(db, QStringLiteral("update data_subject set r_class_mr = 0, soc = false"));
    QSqlQuery subjects = statement(db, QStringLiteral(
        " SELECT data_object.id_subject, count(data_object.id_object)  FROM data_object, dict_join  where"
        "   data_object.id_object = dict_join.id_object and   data_object.vd=true   group by data_object.id_subject")
        + serverOrderBy(db, QStringLiteral("data_object.id_subject")));
    // The ids are collected first because progress needs the total before the first subject is
    // handled.
    QList<qint64> list;
    while (subjects.next())
        list.append(integer(subjects.value(0)));
    for (qsizetype i = 0; i < list.size(); ++i) {
        const qint64 s = list[i];
        rep.progress(i + 1, list.size());
        rep.checkAbort();
        // kVdRows ends in "id_subject =", so the id must follow it directly. This query joins more
        // tables than the subject list does, so a listed subject can still have no rows here; its
        // class is then the one the limits give for a risk of 0.
        QSqlQuery rows = statement(db, kVdRows + n(s) + QStringLiteral(" and data_object.vd=True ") + vdRowsOrder(db));
        double Rmax = 0;
        while (rows.next())
            vdRow(db, s, rows, o, limits, Rmax);
        statement(db, QStringLiteral("update data_subject set r_class_mr = %1 where id_subject=%2").arg(ClassByLimits(limits, Rmax)).arg(s));
    }
}

// The same calculation for one subject, touching only that subject's rows. Returns false when it
// has no activity rows to calculate, true otherwise, even if no row had violated articles.
bool vdSubject(const QSqlDatabase &db, int subject, const Options &o, const Limits &limits, Reporter &rep)
{
    statement(db, QStringLiteral("delete from risk_vd where id_subject=") + n(subject));
    rep.checkAbort();
    QSqlQuery rows = statement(db, kVdRows + n(subject) + QStringLiteral("  and data_object.vd=True ") + vdRowsOrder(db));
    // This call already moves to the first row, which is why the loop below is a do-while: a plain
    // while would skip that row. With no rows the class is set to 0 directly, without asking the
    // limits.
    if (!rows.next()) {
        statement(db, QStringLiteral("update data_subject set r_class_mr = 0, soc = false where id_subject=") + n(subject));
        return false;
    }
    double Rmax = 0;
    do {
        vdRow(db, subject, rows, o, limits, Rmax);
    } while (rows.next());
    statement(db, QStringLiteral("update data_subject set r_class_mr = %1 where id_subject=%2").arg(ClassByLimits(limits, Rmax)).arg(subject));
    return true;
}

// ------------------------------------------------------------------ ranks

namespace {

// Ranks one class of one table by R, L and S in turn and adds each rank to Rang. Starting from
// Rang 0, ranks 1, 3 and 2 leave 6. The value already in Rang is part of the sum, so a second run
// adds to the first.
void SetRangs(const QSqlDatabase &db, const QString &tableName, qint64 klass, qint64 cnt, Reporter &rep)
{
    rep.status(ranksProgressText(klass, cnt));
    rep.checkAbort();
    // Each column has its own query, so it reads the Rang that the previous column's updates
    // wrote.
    for (const char *column : {"R", "L", "S"}) {
        // The class's rows as the table shows them with the filter, sorted
        // by the column, largest first (empty values last).
        struct Row {
            qint64 row;
            double value;
            qint64 rang;
        };
        // The rows are copied and the query is closed before the updates change the same table.
        QList<Row> rows;
        {
            // arg() fills the lowest remaining number first: column and table take %1 and %2, the
            // class %3, and the row number %4, although %4 stands first in the text.
            QSqlQuery q = statement(db, QStringLiteral("SELECT %4, %1, Rang FROM %2 WHERE R_class = %3 ORDER BY %1 DESC NULLS LAST")
                                       .arg(QString::fromLatin1(column), tableName).arg(klass).arg(rowNumber(db))
                                       + (isPostgres(db) ? QStringLiteral(", ") + rowOrder(db) : QString()));
            while (q.next())
                rows.append({integer(q.value(0)), num(q.value(1)), integer(q.value(2))});
        }
        // A new counter for each column. It must see the values in sorted order and once per row,
        // since next() is called as the list is walked.
        DenseRank k;
        for (const Row &r : rows)
        {
            // The row's number, once for each time the condition names it.
            const QString is = rowNumberIs(db, tableName, QStringLiteral("CAST(? AS BIGINT)"));
            // Bound values follow the order of the placeholders: the new Rang first, then the row
            // number for each "?" in the condition. A condition with two gives Rang, row, row.
            QVariantList values{r.rang + k.next(r.value)};
            for (qsizetype i = is.count(u'?'); i > 0; --i)
                values.append(r.row);
            statement(db, QStringLiteral("update %1 set Rang = ? where ").arg(tableName) + is, values);
        }
    }
}

} // namespace

// Ranks are given within a class and within a table, never across them. The classes run from 1 to
// the size of the scale; rows with an R_class outside that range are not touched.
void ranks(const QSqlDatabase &db, const Options &, Reporter &rep)
{
    const qint64 cnt = qint64(loadScale(db).size());
    for (qint64 klass = 1; klass <= cnt; ++klass)
        SetRangs(db, QStringLiteral("Risk_obj"), klass, cnt, rep);
    for (qint64 klass = 1; klass <= cnt; ++klass)
        SetRangs(db, QStringLiteral("Risk_each_obj"), klass, cnt, rep);
}

// --------------------------------------------------------------- planning

namespace {

// The rows of the object-risk list, one per risk_each_obj row (its inner
// joins), with the latest last-inspection date of the object.
const QString kPlanJoins = QStringLiteral(
    " FROM risk_each_obj"
    " INNER JOIN data_subject ON data_subject.id_subject = risk_each_obj.id_subject"
    " INNER JOIN data_object ON data_object.id_object = risk_each_obj.id_object AND data_object.vd = FALSE"
    " INNER JOIN dict_ved_class ON dict_ved_class.id_ved_class = risk_each_obj.id_ved_class");

// Accepts a real date or ISO text, as a driver may deliver either: "2021-05-03" gives 2021. Null
// or unreadable dates give no year, which PlannedYear receives as a missing inspection.
std::optional<int> yearOf(const QVariant &date)
{
    if (date.isNull())
        return std::nullopt;
    const QDate d = date.typeId() == QMetaType::QDate ? date.toDate() : QDate::fromString(date.toString(), Qt::ISODate);
    if (!d.isValid())
        return std::nullopt;
    return d.year();
}

} // namespace

// Works in two passes: the first gives each listed row its planned year, the second charges hours
// to the rows planned for the year after currentYear. The second selects by the plan values the
// first has written, so they can't be swapped.
void plan(const QSqlDatabase &db, const PlanOptions &p, const Options &, Reporter &rep)
{
    // Rows that the joins of kPlanJoins leave out, such as those of pseudo-objects, keep this
    // null.
    statement(db, QStringLiteral("update Risk_each_obj set plan=null"));
    // A working copy, handed to ChargeRow for one row after another; the options themselves stay
    // unchanged.
    Hours cap = p.capacity;
    const int Y = p.currentYear;
    {
        QSqlQuery rows = statement(db, QStringLiteral(
            "SELECT risk_each_obj.id_object, risk_each_obj.id_ved_class, risk_each_obj.R_class,"
            " (SELECT max(data_last_inspection.date_last_inspection) FROM data_last_inspection"
            " WHERE data_last_inspection.id_object = risk_each_obj.id_object) AS date_last_inspection")
            + kPlanJoins + QStringLiteral(" ORDER BY ") + rowOrder(db, {}, QStringLiteral("risk_each_obj")));
        // Read first: the list is a copy of the rows the updates change.
        struct Row {
            qint64 o, c;
            int year;
        };
        QList<Row> list;
        while (rows.next())
            list.append({integer(rows.value(0)), integer(rows.value(1)), PlannedYear(Y, integer(rows.value(2)), yearOf(rows.value(3)))});
        for (const Row &r : list) {
            rep.checkAbort();
            // The key is object and class, not the single row. If several rows share it, each
            // update writes them all and the last in the list decides, so the list's order
            // matters.
            statement(db, QStringLiteral("update Risk_each_obj set plan=") + n(r.year) + QStringLiteral(" where id_object=") + n(r.o)
                         + QStringLiteral(" and ") + QStringLiteral(" id_ved_class = ") + n(r.c));
        }
    }
    // Highest risk comes first and empty R last; the ids and then the row order settle ties, so
    // that equal risks are charged in a fixed sequence.
    QSqlQuery rows = statement(db, QStringLiteral(
        "SELECT risk_each_obj.id_object, risk_each_obj.id_ved_class, dict_ved_class.norm, dict_ved_class.work,"
        " dict_ved_class.cust, dict_ved_class.pop, dict_ved_class.child, dict_ved_class.zpp, dict_ved_class.epid")
        + kPlanJoins + QStringLiteral(" WHERE risk_each_obj.plan = ") + n(Y + 1)
        + QStringLiteral(" ORDER BY risk_each_obj.R DESC NULLS LAST, risk_each_obj.id_subject, risk_each_obj.id_object,"
                         " risk_each_obj.id_ved_class, ") + rowOrder(db, {}, QStringLiteral("risk_each_obj")));
    struct Row {
        qint64 o, c;
        double norm;
        std::array<qint64, DirectionCount> codes;
    };
    QList<Row> list;
    while (rows.next()) {
        Row r{integer(rows.value(0)), integer(rows.value(1)), num(rows.value(2)), {}};
        // Column 3 + d goes to direction d, so the six code columns must stay in the order of the
        // direction indexes: d = 2 reads column 5, pop.
        for (int d = 0; d < DirectionCount; ++d)
            r.codes[std::size_t(d)] = integer(rows.value(3 + d));
        list.append(r);
    }
    // The list must be walked in query order, as each row is charged against the same cap.
    for (const Row &r : list) {
        const Charge c = ChargeRow(cap, r.norm, r.codes);
        rep.checkAbort();
        // The hours are picked by direction name, so their order here has to match the column list
        // of the update, not the index order.
        statement(db, QStringLiteral("update risk_each_obj set work_h = ?,  cust_h = ?,  pop_h = ?,  child_h = ?,  zpp_h = ?,"
                                "  epid_h = ?  Where id_object = ") + n(r.o) + QStringLiteral(" and ")
                     + QStringLiteral(" id_ved_class = ") + n(r.c),
             {c.left[Work], c.left[Cust], c.left[Pop], c.left[Child], c.left[Zpp], c.left[Epid]});
    }
}

} // namespace kt::risk::core::reference
