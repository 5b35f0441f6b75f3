#include "data/ResultQueries.h"

#include "data/Backend.h"

namespace kt::queries {

namespace {
// The object's address, laboratory, last-inspection and population columns
// shared by the object-risk and decree-806 lists.
const char *const kObjectColumns =
    " data_object.id_object, data_object.name AS obj_name, data_object.OKVED_object, data_object.OKATO,"
    " dict_okato.OKTMO, data_object.adr_MO, data_object.adr_street, data_object.adr_building,"
    " data_object.adr_index, data_object.soc, data_object.code_ter,"
    " data_inpection_statistics.number_of_labtext, data_inpection_statistics.number_of_labtest_violations,"
    " data_last_inspection.number_of_inspections, data_last_inspection.date_last_inspection,"
    " Data_Object_population.P_work, Data_Object_population.P_customers_service,"
    " Data_Object_population.P_customers_product, Data_Object_population.P_customers_food,"
    " Data_Object_population.\"Р_air\" AS \"Р_air\", Data_Object_population.P_water, Data_Object_population.P_soil";

// The rows of one object that the outer joins repeat (an object with two
// population rows, say), in the order of their values (nulls first on both
// back ends), so that a list's order is the same on both.
const char *const kObjectRowsOrder =
    ", data_inpection_statistics.number_of_labtext NULLS FIRST,"
    " data_inpection_statistics.number_of_labtest_violations NULLS FIRST,"
    " data_last_inspection.date_last_inspection NULLS FIRST, data_last_inspection.number_of_inspections NULLS FIRST,"
    " Data_Object_population.P_work NULLS FIRST, Data_Object_population.P_customers_service NULLS FIRST,"
    " Data_Object_population.P_customers_product NULLS FIRST, Data_Object_population.P_customers_food NULLS FIRST,"
    " Data_Object_population.\"Р_air\" NULLS FIRST, Data_Object_population.P_water NULLS FIRST,"
    " Data_Object_population.P_soil NULLS FIRST";

// The outer joins by object.
const char *const kObjectJoins =
    " LEFT JOIN dict_okato ON dict_okato.dist_code = data_object.OKATO"
    " LEFT JOIN data_inpection_statistics ON data_inpection_statistics.id_object = data_object.id_object"
    " LEFT JOIN data_last_inspection ON data_last_inspection.id_object = data_object.id_object"
    " LEFT JOIN Data_Object_population ON Data_Object_population.Id_Object = data_object.id_object";
} // namespace

QString queryRiskMaxVariant(const QSqlDatabase &db)
{
    if (isPostgres(db)) {
        // A server's planner cannot estimate the rows at a subject's largest
        // risk from the join with Query2 (it takes one row, then probes the
        // objects in nested loops for every subject): the largest risk comes
        // from a window over the subject's rows instead, and the population
        // sums of each subject and activity type are taken over the whole
        // register in one pass (hash joins) and joined to those rows. A sum
        // over the links of the type times top.t equals the sum of the rows
        // repeated top.t times. Averages of integer columns are read as
        // floating-point numbers, as on a file.
        return QStringLiteral(
            "WITH top AS ("
            " SELECT r.id_subject, r.id_ved_class, count(*) AS t,"
            " avg(r.R) AS R, avg(r.L) AS L, avg(r.S) AS S, avg(CAST(r.Rang AS DOUBLE PRECISION)) AS Rang,"
            " avg(CAST(r.R_class AS DOUBLE PRECISION)) AS R_class,"
            " avg(r.Rw) AS Rw, avg(r.Rs) AS Rs, avg(r.Rp) AS Rp, avg(r.Rf) AS Rf, avg(r.Rair) AS Rair,"
            " avg(r.Rwater) AS Rwater, avg(r.Rsoil) AS Rsoil"
            " FROM (SELECT risk_obj.*, max(risk_obj.R) OVER (PARTITION BY risk_obj.id_subject) AS mr FROM risk_obj) r"
            " WHERE r.R = r.mr"
            " GROUP BY r.id_subject, r.id_ved_class),"
            " pop AS ("
            " SELECT o.id_subject, j.id_ved_class, sum(p.P_work) AS P_work,"
            " sum(p.P_customers_service) AS P_customers_service, sum(p.P_customers_product) AS P_customers_product,"
            " sum(p.P_customers_food) AS P_customers_food, sum(p.\"Р_air\") AS \"Р_air\","
            " sum(p.P_water) AS P_water, sum(p.P_soil) AS P_soil"
            " FROM data_object o INNER JOIN dict_join j ON j.id_object = o.id_object"
            " LEFT JOIN Data_Object_population p ON p.Id_Object = o.id_object"
            " WHERE o.vd = false"
            " GROUP BY o.id_subject, j.id_ved_class)"
            " SELECT top.id_subject AS id_subject, data_subject.name AS name, data_subject.INN AS inn,"
            " dict_ved_class.name AS vd_name, dict_ved_class.id_ved_class,"
            " top.R AS R, top.L AS L, top.S AS S, top.Rang AS Rang, top.R_class AS R_class, top.Rw AS Rw,"
            " top.Rs AS Rs, top.Rp AS Rp, top.Rf AS Rf, top.Rair AS Rair, top.Rwater AS Rwater, top.Rsoil AS Rsoil,"
            " top.t * pop.P_work AS P_work, top.t * pop.P_customers_service AS P_customers_service,"
            " top.t * pop.P_customers_product AS P_customers_product, top.t * pop.P_customers_food AS P_customers_food,"
            " top.t * pop.\"Р_air\" AS \"Р_air\", top.t * pop.P_water AS P_water, top.t * pop.P_soil AS P_soil,"
            " data_subject.id_type"
            " FROM top"
            " INNER JOIN pop ON pop.id_subject = top.id_subject AND pop.id_ved_class = top.id_ved_class"
            " INNER JOIN data_subject ON data_subject.id_subject = top.id_subject"
            " INNER JOIN dict_ved_class ON dict_ved_class.id_ved_class = top.id_ved_class"
            " ORDER BY top.id_subject, top.id_ved_class");
    }

    // A file: set-wise, the subject's risk rows at its largest risk (Query2) are
    // averaged per activity type first; the subject's real objects and their
    // links of that type are then reached through the subject's and the
    // object's indexes (CROSS JOIN keeps that order; walking the links of an
    // activity type and probing every object grows with the square of the
    // register). Each population row of an object counts once per link of the
    // type and once per averaged risk row (top.t), as in the plain join of all
    // five tables grouped by subject and type.
    return QStringLiteral(
        "WITH top AS ("
        " SELECT r.id_subject, r.id_ved_class, count(*) AS t,"
        " avg(r.R) AS R, avg(r.L) AS L, avg(r.S) AS S, avg(r.Rang) AS Rang, avg(r.R_class) AS R_class,"
        " avg(r.Rw) AS Rw, avg(r.Rs) AS Rs, avg(r.Rp) AS Rp, avg(r.Rf) AS Rf, avg(r.Rair) AS Rair,"
        " avg(r.Rwater) AS Rwater, avg(r.Rsoil) AS Rsoil"
        " FROM risk_obj r INNER JOIN Query2 q ON q.id_subject = r.id_subject AND q.mr = r.R"
        " GROUP BY r.id_subject, r.id_ved_class)"
        " SELECT top.id_subject AS id_subject, data_subject.name AS name, data_subject.INN AS inn,"
        " dict_ved_class.name AS vd_name, dict_ved_class.id_ved_class,"
        " top.R AS R, top.L AS L, top.S AS S, top.Rang AS Rang, top.R_class AS R_class, top.Rw AS Rw,"
        " top.Rs AS Rs, top.Rp AS Rp, top.Rf AS Rf, top.Rair AS Rair, top.Rwater AS Rwater, top.Rsoil AS Rsoil,"
        " sum(top.t * p.P_work) AS P_work,"
        " sum(top.t * p.P_customers_service) AS P_customers_service,"
        " sum(top.t * p.P_customers_product) AS P_customers_product,"
        " sum(top.t * p.P_customers_food) AS P_customers_food,"
        " sum(top.t * p.\"Р_air\") AS \"Р_air\","
        " sum(top.t * p.P_water) AS P_water, sum(top.t * p.P_soil) AS P_soil,"
        " data_subject.id_type"
        " FROM top"
        " INNER JOIN data_subject ON data_subject.id_subject = top.id_subject"
        " INNER JOIN dict_ved_class ON dict_ved_class.id_ved_class = top.id_ved_class"
        " CROSS JOIN data_object o ON o.id_subject = top.id_subject AND o.vd = false"
        " CROSS JOIN dict_join j ON j.id_object = o.id_object AND j.id_ved_class = top.id_ved_class"
        " LEFT JOIN Data_Object_population p ON p.Id_Object = o.id_object"
        // SQLite takes the other shown columns of the group from its rows
        // (one value per subject and type).
        " GROUP BY top.id_subject, top.id_ved_class"
        " ORDER BY top.id_subject, top.id_ved_class");
}

QString queryRisk2()
{
    return QStringLiteral(
               "SELECT risk_each_obj.id_subject, data_subject.name AS subj_name, data_subject.INN,"
               " data_subject.OGRN AS ogrn, data_subject.id_type,"
               " dict_ved_class.name AS vd_name, dict_ved_class.id_ved_class, dict_ved_class.id_type_law,"
               " dict_ved_class.work, dict_ved_class.cust, dict_ved_class.pop, dict_ved_class.child,"
               " dict_ved_class.zpp, dict_ved_class.epid, dict_ved_class.norm,")
        + QString::fromUtf8(kObjectColumns)
        + QStringLiteral(
               ", risk_each_obj.R, risk_each_obj.L, risk_each_obj.S, risk_each_obj.Rang, risk_each_obj.R_class,"
               " risk_each_obj.plan, risk_each_obj.work_h, risk_each_obj.cust_h, risk_each_obj.pop_h,"
               " risk_each_obj.child_h, risk_each_obj.zpp_h, risk_each_obj.epid_h"
               " FROM risk_each_obj"
               " INNER JOIN data_subject ON data_subject.id_subject = risk_each_obj.id_subject"
               " INNER JOIN data_object ON data_object.id_object = risk_each_obj.id_object AND data_object.vd = false"
               " INNER JOIN dict_ved_class ON dict_ved_class.id_ved_class = risk_each_obj.id_ved_class")
        + QString::fromUtf8(kObjectJoins)
        + QStringLiteral(" ORDER BY risk_each_obj.Rang, data_object.id_subject, dict_ved_class.name, data_object.id_object, risk_each_obj.id_ved_class,"
                         " risk_each_obj.R NULLS FIRST, risk_each_obj.L NULLS FIRST, risk_each_obj.S NULLS FIRST,"
                         " risk_each_obj.R_class NULLS FIRST, risk_each_obj.plan NULLS FIRST")
        + QString::fromUtf8(kObjectRowsOrder);
}

QString queryRisk806()
{
    return QStringLiteral(
               "SELECT risk_806.id_subject, data_subject.name AS subj_name, data_subject.INN,"
               " data_subject.OGRN AS ogrn, data_subject.id_type,"
               " dict_ved_class.name AS vd_name, dict_ved_class.id_ved_class,")
        + QString::fromUtf8(kObjectColumns)
        + QStringLiteral(
               ", risk_806.R, risk_806.R_class"
               " FROM risk_806"
               " INNER JOIN data_subject ON data_subject.id_subject = risk_806.id_subject"
               " INNER JOIN data_object ON data_object.id_object = risk_806.id_object AND data_object.vd = false"
               " INNER JOIN dict_ved_class ON dict_ved_class.id_ved_class = risk_806.id_ved_class")
        + QString::fromUtf8(kObjectJoins)
        + QStringLiteral(" ORDER BY data_object.id_subject, dict_ved_class.name, data_object.id_object, risk_806.id_ved_class,"
                         " risk_806.R NULLS FIRST, risk_806.R_class NULLS FIRST")
        + QString::fromUtf8(kObjectRowsOrder);
}

namespace {
// The two views of tab 3; `maximum` adds the join that keeps each subject's
// activity types of the largest risk. (The population sums are taken over
// the subject's objects of the type and their population rows only.)
QString riskTypes(bool maximum)
{
    return QStringLiteral(
               "SELECT data_object.id_subject, data_subject.name AS name, data_subject.inn AS inn,"
               " dict_ved_class.name AS vd_name, dict_ved_class.id_type_law, avg(risk_obj.R) AS R1,"
               " dict_ved_class.P*dict_ved_class.u*(sum(Data_Object_population.P_work)+ sum(Data_Object_population.P_customers_service)+"
               " sum(Data_Object_population.P_customers_product)+ sum(Data_Object_population.P_customers_food)+"
               "sum(Data_Object_population.\"Р_air\")+ sum(Data_Object_population.P_water)+ sum(Data_Object_population.P_soil))*0.000001 AS R2,"
               " sum(Data_Object_population.P_work) AS P_work, sum(Data_Object_population.P_customers_service) AS P_customers_service,"
               " sum(Data_Object_population.P_customers_product) AS P_customers_product,"
               " sum(Data_Object_population.P_customers_food) AS P_customers_food, sum(Data_Object_population.\"Р_air\") AS \"Р_air\","
               " sum(Data_Object_population.P_water) AS P_water, sum(Data_Object_population.P_soil) AS P_soil, data_subject.id_type"
               " FROM ")
        + (maximum ? QStringLiteral("(") : QString())
        + QStringLiteral(
               "((((data_subject INNER JOIN data_object ON data_subject.id_subject=data_object.id_subject)"
               "  INNER JOIN dict_join ON dict_join.Id_Object=data_object.Id_Object)"
               "  INNER JOIN risk_obj ON (risk_obj.id_ved_class=dict_join.id_ved_class) AND (risk_obj.id_subject=data_subject.id_subject))"
               "  INNER JOIN dict_ved_class ON dict_join.id_ved_class=dict_ved_class.id_ved_class)")
        // The join with Query2 (its conditions in the WHERE clause) comes
        // after the others in the order of the loops: joined first, it would
        // make each subject's rows be looked for through all links of a type.
        + (maximum ? QStringLiteral(")  CROSS JOIN Query2") : QString())
        + QStringLiteral(
               "    LEFT JOIN Data_Object_population ON data_object.id_object = Data_Object_population.id_object"
               " where ")
        + (maximum ? QStringLiteral("(Query2.id_subject = data_subject.id_subject) and (Query2.mr = risk_obj.R) and ") : QString())
        + QStringLiteral("data_object.vd = false"
               " GROUP BY data_object.id_subject, data_subject.name, data_subject.inn, dict_ved_class.name, data_subject.id_type,"
               " dict_ved_class.id_type_law, dict_ved_class.P, dict_ved_class.u"
               // A subject's lines in one order on both back ends.
               "  ORDER BY data_object.id_subject, dict_ved_class.name, dict_ved_class.id_type_law, dict_ved_class.P NULLS FIRST,"
               " dict_ved_class.u NULLS FIRST");
}
} // namespace

QString queryRiskAllTypes() { return riskTypes(false); }
QString queryRiskMaxTypes() { return riskTypes(true); }

QString queryRisk1()
{
    return QStringLiteral(
        "SELECT risk_vd.id_subject, data_subject.name AS name, data_subject.INN AS inn, data_subject.id_type,"
        " dict_ved_class.name AS vd_name, risk_vd.id_ved_class, risk_vd.R, risk_vd.R_class, risk_vd.rang,"
        " data_object.id_object,"
        " data_inpection_statistics.number_of_labtext, data_inpection_statistics.number_of_labtest_violations,"
        " data_last_inspection.number_of_inspections, data_last_inspection.date_last_inspection,"
        " Data_Object_population.P_work, Data_Object_population.P_customers_service,"
        " Data_Object_population.P_customers_product, Data_Object_population.P_customers_food,"
        " Data_Object_population.\"Р_air\" AS \"Р_air\", Data_Object_population.P_water, Data_Object_population.P_soil"
        " FROM risk_vd"
        " INNER JOIN data_subject ON data_subject.id_subject = risk_vd.id_subject"
        " INNER JOIN data_object ON data_object.id_subject = risk_vd.id_subject AND data_object.vd = true"
        " INNER JOIN dict_join ON dict_join.id_object = data_object.id_object AND dict_join.id_ved_class = risk_vd.id_ved_class"
        " INNER JOIN dict_ved_class ON dict_ved_class.id_ved_class = risk_vd.id_ved_class"
        " LEFT JOIN data_inpection_statistics ON data_inpection_statistics.id_vd = dict_join.id_vd"
        " LEFT JOIN data_last_inspection ON data_last_inspection.id_vd = dict_join.id_vd"
        " LEFT JOIN Data_Object_population ON Data_Object_population.id_vd = dict_join.id_vd"
        " ORDER BY data_object.id_subject, risk_vd.id_ved_class, data_object.id_object, dict_join.id_vd,"
        " risk_vd.R NULLS FIRST, risk_vd.R_class NULLS FIRST, risk_vd.rang NULLS FIRST")
        + QString::fromUtf8(kObjectRowsOrder);
}

QString planQuery(int year)
{
    return QStringLiteral(
               " SELECT  data_subject.id_subject, data_subject.name as subj_name, data_subject.inn,  Data_subject.id_type,"
               "  max(risk_each_obj.R) as R, max(risk_each_obj.R_class) as R_class, sum(risk_each_obj.work_h) as work_h,"
               " sum(risk_each_obj.cust_h) as cust_h, sum(risk_each_obj.pop_h) as pop_h, sum(risk_each_obj.child_h) as child_h,"
               " sum(risk_each_obj.zpp_h) as zpp_h, sum(risk_each_obj.epid_h) as epid_h "
               " FROM  (data_subject INNER JOIN risk_each_obj ON risk_each_obj.id_subject=data_subject.id_subject) "
               "  where risk_each_obj.plan = ")
        + QString::number(year)
        + QStringLiteral(" group by  data_subject.id_subject,  data_subject.name,  data_subject.inn,  Data_subject.id_type "
                         " ORDER BY data_subject.id_subject");
}

namespace {
// The all-objects columns after the subject's name and numbers.
QString allObjectsSelect(bool withOgrn)
{
    return QStringLiteral(
               "SELECT data_object.id_subject, data_object.id_object, data_subject.name AS subj_name,"
               " data_object.name AS obj_name, data_object.soc, data_subject.INN AS inn,")
        + (withOgrn ? QStringLiteral(" data_subject.OGRN AS ogrn,") : QString())
        + QStringLiteral(
               " data_object.OKVED_object, data_object.OKATO, data_object.adr_MO, data_object.adr_index,"
               " data_object.adr_street, data_object.adr_building, data_object.code_ter, data_subject.id_type,"
               " data_inpection_statistics.number_of_labtext, data_inpection_statistics.number_of_labtest_violations,"
               " data_last_inspection.date_last_inspection, data_last_inspection.number_of_inspections,"
               " Data_Object_population.P_work AS p_work, Data_Object_population.P_customers_service,"
               " Data_Object_population.P_customers_product, Data_Object_population.P_customers_food,"
               " Data_Object_population.\"Р_air\" AS \"Р_air\", Data_Object_population.P_water,"
               " Data_Object_population.P_soil"
               " FROM data_object"
               " INNER JOIN data_subject ON data_subject.id_subject = data_object.id_subject");
}

const char *const kAllObjectsJoins =
    " LEFT JOIN data_inpection_statistics ON data_inpection_statistics.id_object = data_object.id_object"
    " LEFT JOIN data_last_inspection ON data_last_inspection.id_object = data_object.id_object"
    " LEFT JOIN Data_Object_population ON Data_Object_population.Id_Object = data_object.id_object";
} // namespace

QString allObjects()
{
    return allObjectsSelect(false) + QString::fromUtf8(kAllObjectsJoins)
        + QStringLiteral(" WHERE data_object.vd = false ORDER BY data_object.id_subject, data_object.id_object")
        + QString::fromUtf8(kObjectRowsOrder);
}

QString allObjectsDuplicates()
{
    // The groups come from the index over the eight columns
    // (data_object_duplicates), which also finds each group's objects.
    return allObjectsSelect(true)
        + QStringLiteral(
               " INNER JOIN (SELECT id_subject, OKVED_object, name, adr_index, adr_MO, adr_street, adr_building, code_ter"
               " FROM data_object"
               " GROUP BY id_subject, OKVED_object, name, adr_index, adr_MO, adr_street, adr_building, code_ter"
               " HAVING count(*) > 1) AS dup"
               " ON dup.id_subject = data_object.id_subject AND dup.OKVED_object = data_object.OKVED_object"
               " AND dup.name = data_object.name AND dup.adr_index = data_object.adr_index"
               " AND dup.adr_MO = data_object.adr_MO AND dup.adr_street = data_object.adr_street"
               " AND dup.adr_building = data_object.adr_building AND dup.code_ter = data_object.code_ter")
        + QString::fromUtf8(kAllObjectsJoins)
        + QStringLiteral(
               " WHERE data_object.vd = false"
               " ORDER BY data_object.id_subject, data_object.OKVED_object, data_object.name, data_object.adr_index,"
               " data_object.adr_MO, data_object.adr_street, data_object.adr_building, data_object.code_ter,"
               " data_object.id_object");
}

namespace {
// A class number as text; a missing class (null) gives an empty text, so
// that its row still has a label.
QString classText(const char *column)
{
    return QStringLiteral("coalesce(CAST(%1 AS VARCHAR(12)), '')").arg(QString::fromLatin1(column));
}

const char *const kSubtreeJoin =
    " FROM risk_each_obj INNER JOIN dict_ved_class ON dict_ved_class.id_ved_class = risk_each_obj.id_ved_class"
    " WHERE substr(dict_ved_class.path, 1, length(:path)) = :path";
} // namespace

QString chartActivityTypes()
{
    return QStringLiteral(
        "SELECT DISTINCT dict_ved_class.name, dict_ved_class.path, dict_ved_class.id_type_law FROM risk_each_obj"
        " INNER JOIN dict_ved_class ON risk_each_obj.id_ved_class = dict_ved_class.id_ved_class"
        " ORDER BY dict_ved_class.id_type_law, dict_ved_class.name");
}

QString chartStructure(bool subtree)
{
    const QString sums = QStringLiteral(
        " AS klass, sum(risk_each_obj.Rw) AS work,"
        " (sum(risk_each_obj.Rs) + sum(risk_each_obj.Rp) + sum(risk_each_obj.Rf)) AS service,"
        " (sum(risk_each_obj.Rair) + sum(risk_each_obj.Rsoil) + sum(risk_each_obj.Rwater)) AS pop");
    const QString head = QStringLiteral("SELECT ") + classText("risk_each_obj.R_class") + QStringLiteral(" || ' Класс'") + sums;
    if (!subtree)
        return head + QStringLiteral(" FROM risk_each_obj GROUP BY risk_each_obj.R_class");
    return head + QString::fromLatin1(kSubtreeJoin)
        + QStringLiteral(" AND risk_each_obj.R > 0 GROUP BY risk_each_obj.R_class");
}

QString chartRisk(bool subtree)
{
    const QString head = QStringLiteral("SELECT ' - ' || ") + classText("risk_each_obj.R_class")
                         + QStringLiteral(" || ' Класс' AS klass, sum(risk_each_obj.R) AS risk");
    if (!subtree)
        return head + QStringLiteral(" FROM risk_each_obj GROUP BY risk_each_obj.R_class");
    return head + QString::fromLatin1(kSubtreeJoin) + QStringLiteral(" GROUP BY risk_each_obj.R_class");
}

QString chartSubjects(bool subtree)
{
    // The whole register: subjects by their own class. A subtree: the
    // subjects having an object of the class in it (one subject may count in
    // several classes).
    if (!subtree)
        return QStringLiteral("SELECT ' - ' || ") + classText("R_class_mr")
            + QStringLiteral(" || ' Класс' AS Klass, count(id_subject) AS subject_count FROM data_subject GROUP BY R_class_mr");
    return QStringLiteral("SELECT ' - ' || ") + classText("pairs.R_class")
        + QStringLiteral(" || ' Класс' AS Klass, count(*) AS subject_count FROM"
                         " (SELECT DISTINCT risk_each_obj.R_class, risk_each_obj.id_subject")
        + QString::fromLatin1(kSubtreeJoin) + QStringLiteral(") AS pairs GROUP BY pairs.R_class");
}

} // namespace kt::queries
