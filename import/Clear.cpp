/*
 * Empties tables with two fixed lists of delete statements, the longer built from the shorter, and
 * runs the longer one on the working register in a single transaction.
 */
#include "import/Clear.h"

#include "data/Db.h"
#include "data/History.h"

namespace kt::imp {

const QStringList &stagingClearStatements()
{
    // Built once, on the first call, so the returned reference stays good afterwards. The table
    // names are spelled as in the import's insert statements and must change together with them.
    static const QStringList list = {
        QStringLiteral(" delete from data_inpection_statistics"), QStringLiteral(" delete from data_last_inspection"),
        QStringLiteral(" delete from data_object"),               QStringLiteral(" delete from Data_Object_population"),
        QStringLiteral(" delete from data_statistic_voilations "), QStringLiteral(" delete from data_subject"),
        QStringLiteral(" delete from dict_join"),                 QStringLiteral(" delete from Data_customers_food"),
        QStringLiteral(" delete from Data_customers_product"),    QStringLiteral(" delete from Data_customers_service"),
        QStringLiteral(" delete from Data_Object_work"),          QStringLiteral(" delete from Data_population_air"),
        QStringLiteral(" delete from Data_population_soil"),
    };
    return list;
}

const QStringList &clearStatements()
{
    // The 13 staging deletes come first, then these 5, 18 in all, so a table added to the staging
    // list is emptied in the working register too.
    static const QStringList list = stagingClearStatements() + QStringList{
        QStringLiteral(" delete from data_ruling"), QStringLiteral(" delete from data_license"),
        QStringLiteral(" delete from Risk_each_obj"), QStringLiteral(" delete from Risk_obj"),
        QStringLiteral(" delete from Risk_vd"),
    };
    return list;
}

void clearRegister(const QSqlDatabase &working)
{
    // One transaction on either back end: a statement that fails undoes the
    // statements before it, and the register stays whole.
    const history::Action action(working, QStringLiteral("Очистка БД"));
    Transaction tx(working);
    for (const QString &sql : clearStatements())
        exec(working, sql);
    // Reached only when no delete has failed: exec throws DbError, which leaves the loop and skips
    // this commit.
    tx.commit();
}

} // namespace kt::imp
