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

// The first of `count` identifiers in a row for the key of `query` (an
// import's range: its base + each source identifier 1..count), at least
// `atLeast`. On a server register the whole range is recorded as handed out
// where MaxId records identifiers, on a session of its own and committed at
// once: a program adding rows meanwhile gets identifiers after it (and does
// not wait for the import to end). On a file, MaxId's value (the import's
// transaction holds the file's write lock until it ends).
int reserveIds(const QSqlDatabase &db, const QString &query, qint64 count, qint64 atLeast = 1);
// At the end of the import that reserved `count` identifiers from `first`,
// inside its transaction: the part of the range it left unused is given
// back when nobody took an identifier after the range meanwhile (the next
// identifier is then the largest written one + 1, as on a file). Nothing on
// a file.
void releaseUnusedIds(const QSqlDatabase &db, const QString &query, qint64 first, qint64 count);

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

// The queries of the keys the imports renumber (for reserveIds).
QString subjectKeyQuery();
QString objectKeyQuery();
QString linkKeyQuery();

} // namespace kt
