#pragma once
// Identifier allocation: the maximum of a key column + 1.

#include <QSqlDatabase>
#include <QString>

namespace kt {

// Runs the single-value query (the maximum of one key column) and returns its
// value + 1; an empty table (null maximum) gives 1. A failing query throws
// DbError and nothing is allocated.
//
// On a server register, where several programs add rows at once, the
// identifier is also recorded as handed out (register_ids, under a lock of
// the key for the moment of the allocation), and the next one is the
// greatest of the table's and the handed-out identifiers + 1: two programs
// never get the same one, posted or not.
int MaxId(const QSqlDatabase &db, const QString &query);

} // namespace kt

namespace kt {

// The next free keys of the register's tables (each the largest key + 1, read
// on the identifier connection just before the row is written).
int nextSubjectId(const QSqlDatabase &db);   // data_subject.id_subject
int nextObjectId(const QSqlDatabase &db);    // data_object.id_object
int nextLinkId(const QSqlDatabase &db);      // dict_join.id_vd
int nextArticleId(const QSqlDatabase &db);   // dict_article_of_law.id_article_of_law
int nextTypeId(const QSqlDatabase &db);      // dict_type.id_type
// The key `id` of a population calculator's table (Data_Object_work,
// Data_customers_service, Data_population_air, Data_population_soil); any other
// table name is refused.
int nextCalculatorRowId(const QSqlDatabase &db, const QString &table);

} // namespace kt
