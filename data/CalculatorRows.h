#pragma once
// The statements of the population calculators' tables (Data_Object_work,
// Data_customers_service, Data_population_air, Data_population_soil): the
// rows of one object (id_vd = 0) or of one activity-type link, written by a
// DataDriver with named parameters :id, the value columns, :id_vd and
// :id_object. Table and column names come from the calculators' own
// descriptions, never from a user.

#include <QString>
#include <QStringList>

namespace kt::calcrows {

QString insertSql(const QString &table, const QStringList &columns);
QString updateSql(const QString &table, const QStringList &columns);
QString deleteSql(const QString &table);
// The select of an object's rows and of a link's rows; the caller appends
// the key (a whole number).
QString objectQuery(const QString &table);
QString linkQuery(const QString &table);
// A select of the calculator in the rows' order.
QString ordered(const QString &query);

} // namespace kt::calcrows
