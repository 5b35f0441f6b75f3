#include "data/MaxId.h"

#include "data/Db.h"

#include <QStringList>

namespace kt {

int MaxId(const QSqlDatabase &db, const QString &query)
{
    const QVariant v = scalar(db, query);
    if (v.isNull())
        return 1;
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    if (!ok)
        throw DbError(QStringLiteral("Неверное значение идентификатора: %1").arg(v.toString()));
    return int(n + 1);
}

int nextSubjectId(const QSqlDatabase &db) { return MaxId(db, QStringLiteral("select max(id_subject) from data_subject")); }
int nextObjectId(const QSqlDatabase &db) { return MaxId(db, QStringLiteral("select max(id_object) from data_object")); }
int nextLinkId(const QSqlDatabase &db) { return MaxId(db, QStringLiteral("select max(id_vd) from dict_join")); }
int nextArticleId(const QSqlDatabase &db)
{
    return MaxId(db, QStringLiteral("select max(id_article_of_law) from dict_article_of_law"));
}
int nextTypeId(const QSqlDatabase &db) { return MaxId(db, QStringLiteral("select max(id_type) from dict_type")); }

int nextCalculatorRowId(const QSqlDatabase &db, const QString &table)
{
    static const QStringList tables = {QStringLiteral("Data_Object_work"), QStringLiteral("Data_customers_service"),
                                       QStringLiteral("Data_population_air"), QStringLiteral("Data_population_soil")};
    if (!tables.contains(table, Qt::CaseInsensitive))
        throw DbError(QStringLiteral("Неизвестная таблица калькулятора: %1").arg(table));
    return MaxId(db, QStringLiteral("select max(id) from %1").arg(table));
}

} // namespace kt
