/*
 * Builds SQL texts for the calculators' tables by putting table and column names into fixed
 * patterns; values stay named parameters or are appended by the caller.
 */
#include "data/CalculatorRows.h"

namespace kt::calcrows {

// Each column doubles as its parameter's name: columns a and b give (id, a, b, id_vd, id_object).
// The list must not be empty, or a stray comma remains.
QString insertSql(const QString &table, const QStringList &columns)
{
    QStringList params;
    for (const QString &c : columns)
        params << QLatin1Char(':') + c;
    return QStringLiteral("insert into %1 (id, %2, id_vd, id_object) values (:id, %3, :id_vd, :id_object)")
        .arg(table, columns.join(QStringLiteral(", ")), params.join(QStringLiteral(", ")));
}

QString updateSql(const QString &table, const QStringList &columns)
{
    QStringList sets;
    for (const QString &c : columns)
        sets << c + QStringLiteral(" = :") + c;
    return QStringLiteral("update %1 set %2, id_vd = :id_vd, id_object = :id_object where id = :id")
        .arg(table, sets.join(QStringLiteral(", ")));
}

QString deleteSql(const QString &table) { return QStringLiteral("delete from %1 where id = :id").arg(table); }

QString objectQuery(const QString &table) { return QStringLiteral("select * from %1 where id_vd=0 and id_object=").arg(table); }

QString linkQuery(const QString &table) { return QStringLiteral("select * from %1 where id_vd=").arg(table); }

// Call this after the key is appended: "...id_object=" plus 17 becomes "...id_object=17 order by
// id".
QString ordered(const QString &query) { return query + QStringLiteral(" order by id"); }

} // namespace kt::calcrows
