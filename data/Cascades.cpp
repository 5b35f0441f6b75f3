#include "data/Cascades.h"

#include "data/Db.h"

#include <QList>

namespace kt {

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

namespace {
void deleteObjectRows(const QSqlDatabase &db, int idObject)
{
    for (const QString &table : objectDetailTables())
        exec(db, QStringLiteral("delete from %1 where id_object = %2").arg(table).arg(idObject));
}
} // namespace

void cascadeSubject(const QSqlDatabase &db, int idSubject, bool deleteSubjectRow)
{
    Transaction tx(db);
    QList<int> objects;
    {
        QSqlQuery q = exec(db, QStringLiteral("select id_object from data_object where id_subject = %1").arg(idSubject));
        while (q.next())
            objects << q.value(0).toInt();
    }
    for (int id : objects)
        deleteObjectRows(db, id);
    exec(db, QStringLiteral("delete from data_object where id_subject = %1").arg(idSubject));
    if (deleteSubjectRow)
        exec(db, QStringLiteral("delete from data_subject where id_subject = %1").arg(idSubject));
    tx.commit();
}

void cascadeObjectById(const QSqlDatabase &db, int idObject)
{
    Transaction tx(db);
    deleteObjectRows(db, idObject);
    exec(db, QStringLiteral("delete from data_object where id_object = %1").arg(idObject));
    tx.commit();
}

} // namespace kt
