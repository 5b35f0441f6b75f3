#pragma once
// The reference dictionaries as the windows read and change them: the
// departmental classification, the subject types, the law articles, the law
// types, the region codes, the districts and OKVED. Widget-free; every value
// from a user is a bound parameter. A failing statement throws DbError.
// Lists come in the order of their keys (a server keeps no order of rows),
// the classification in the table's own order.

#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

namespace kt::dicts {

// The departmental classification (dict_ved_class).
struct VedClassRow {
    int id = 0;
    int parent = 0;
    QString name;
    QVariant law, work, cust, pop, norm;
};
QList<VedClassRow> vedClasses(const QSqlDatabase &db);
// Writes the class's inspection norm, then its supervision settings.
void postVedClassNorm(const QSqlDatabase &db, int idVedClass, const QVariant &norm, const QVariant &cust,
                      const QVariant &work, const QVariant &pop);
// Rebuilds the column `path` ("1.5.12.") of every class reachable from the
// top level (parent 0) in one transaction; a class listed under itself or
// reached twice is written once. Returns the number of classes written.
int rebuildVedClassPaths(const QSqlDatabase &db);

// The subject types (dict_type).
struct TypeRow {
    int id = 0;
    QString name;
};
QList<TypeRow> subjectTypes(const QSqlDatabase &db);
// Adds a type under the next free key and returns the key.
int addSubjectType(const QSqlDatabase &db, const QString &name);
void deleteSubjectType(const QSqlDatabase &db, int idType);

// The law articles (dict_article_of_law).
struct ArticleRow {
    QVariant id, shortName, fullName, idTypeLaw;
    bool flags[7] = {};  // cust_food, cust_service, cust_product, work, pop_air, pop_soil, pop_water
};
QList<ArticleRow> articles(const QSqlDatabase &db);
// Inserts the article under the next free key (read just before the row is
// written) and returns the key; empty names are stored as NULL.
int addArticle(const QSqlDatabase &db, const QString &shortName, const QString &fullName, const bool flags[7]);
void deleteArticle(const QSqlDatabase &db, int idArticle);

// The law types: id_type_law and the short name ("СЭБ", "ЗПП").
QList<QPair<QVariant, QString>> lawTypes(const QSqlDatabase &db);
// The short name of one law type; the key as text when it is unknown, empty
// for NULL.
QString lawShortName(const QSqlDatabase &db, const QVariant &idTypeLaw);

// The region codes (dict_ter) by id_ter: id_ter, name, code
// (a whole number or NULL).
QList<QVariantList> regions(const QSqlDatabase &db);

// The districts (dict_okato) by code: dist_code, dist_name, OKTMO.
QList<QVariantList> districts(const QSqlDatabase &db);

// OKVED (dict_okved).
struct OkvedRow {
    int id = 0;
    int parent = 0;
    QString name;
    QString code;
};
QList<OkvedRow> okved(const QSqlDatabase &db);

} // namespace kt::dicts
