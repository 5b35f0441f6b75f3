/*
 * Deletes a subject's or an object's rows from the detail tables first and the owning rows last,
 * inside one Transaction. Both cascades walk the same table list, so they clear the same tables.
 */
#include "data/Cascades.h"

#include "data/Db.h"

namespace kt {

// A table missing from this list keeps its rows when their object is deleted. Each table named
// here must have an id_object column.
const QStringList &objectDetailTables()
{
    static const QStringList tables = {
        QStringLiteral("Data_customers_food"),      QStringLiteral("Data_customers_product"),
        QStringLiteral("Data_customers_service"),   QStringLiteral("Data_Object_work"),
        QStringLiteral("Data_population_air"),      QStringLiteral("Data_population_soil"),
        QStringLiteral("Data_Object_population"),   QStringLiteral("data_last_inspection"),
        QStringLiteral("data_inpection_statistics"), QStringLiteral("data_statistic_voilations"),
        QStringLiteral("data_ruling"),              QStringLiteral("data_license"),
        QStringLiteral("dict_join"),
    };
    return tables;
}

void cascadeSubject(const QSqlDatabase &db, int idSubject, bool deleteSubjectRow)
{
    // One statement per detail table for all the subject's objects.
    Transaction tx(db);
    for (const QString &table : objectDetailTables())
        exec(db, QStringLiteral("delete from %1 where id_object in (select id_object from data_object where id_subject = ?)")
                     .arg(table),
             {idSubject});
    // Objects go only after the detail tables, because the subquery above finds the detail rows
    // through data_object; deleting objects first would leave it nothing to match.
    exec(db, QStringLiteral("delete from data_object where id_subject = ?"), {idSubject});
    if (deleteSubjectRow)
        exec(db, QStringLiteral("delete from data_subject where id_subject = ?"), {idSubject});
    tx.commit();
}

void cascadeObjectById(const QSqlDatabase &db, int idObject)
{
    Transaction tx(db);
    for (const QString &table : objectDetailTables())
        exec(db, QStringLiteral("delete from %1 where id_object = ?").arg(table), {idObject});
    exec(db, QStringLiteral("delete from data_object where id_object = ?"), {idObject});
    // Reached only when each delete succeeded; an exception on the way skips the commit.
    tx.commit();
}

} // namespace kt
