#pragma once
// Small registers made by the import tests: a source register file of this
// system with chosen subjects and objects, each object with a row in every
// table it owns, and counts of what a register holds.

#include "data/Backend.h"
#include "data/Cascades.h"
#include "data/Db.h"
#include "data/Register.h"

#include <QMap>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>

namespace kt::test {

// An object with links ids `links` (activity type 5 under law 1, then 7
// under law 2 ...), violation rows per link, its own population, inspection,
// laboratory, ruling, licence and calculator rows (id_vd 0), and an
// inspection row of its first link (id_vd = that link).
inline void addSourceObject(const QSqlDatabase &db, int subject, int object, const QList<int> &links, int soc = 0)
{
    exec(db, QStringLiteral("INSERT INTO data_object VALUES (?, ?, '56.10', ?, 1100000000, '', 'Город', 'ул. Ленина', '1', 29, FALSE, ?)"),
         {object, subject, QStringLiteral("Объект %1").arg(object), boolValue(db, soc != 0)});
    for (int i = 0; i < links.size(); ++i) {
        const int law = i % 2 == 0 ? 1 : 2;
        exec(db, QStringLiteral("INSERT INTO dict_join VALUES (?, ?, ?, ?)"), {5 + i, object, law, links[i]});
        exec(db, QStringLiteral("INSERT INTO data_statistic_voilations VALUES (?, 1, ?, ?, 2, TRUE, ?)"), {object, 5 + i, law, links[i]});
    }
    // A violation row of the object itself (id_vd 0).
    exec(db, QStringLiteral("INSERT INTO data_statistic_voilations VALUES (?, 2, 5, 1, 1, FALSE, 0)"), {object});
    exec(db, QStringLiteral("INSERT INTO Data_Object_population VALUES (?, 1, 2, 3, 4, 5, 6, 7, 0)"), {object});
    exec(db, QStringLiteral("INSERT INTO data_last_inspection VALUES (?, '2024-01-02', 1, 0)"), {object});
    if (!links.isEmpty())
        exec(db, QStringLiteral("INSERT INTO data_last_inspection VALUES (?, '2023-05-06', 2, ?)"), {object, links[0]});
    exec(db, QStringLiteral("INSERT INTO data_inpection_statistics VALUES (?, 10, 1, 0)"), {object});
    exec(db, QStringLiteral("INSERT INTO data_license VALUES (?, '2024-01-02', 'Л-1', 'лицензия', 0)"), {object});
    exec(db, QStringLiteral("INSERT INTO data_ruling VALUES (?, '2024-03-04', 'П-1', 'постановление', 0)"), {object});
    exec(db, QStringLiteral("INSERT INTO Data_Object_work (N, Population_name, t1, t2, id_vd, id_object) VALUES (10, 'работники', 8, 250, 0, ?)"), {object});
    exec(db, QStringLiteral("INSERT INTO Data_customers_service (Type_name, V, T, t2, id_vd, id_object) VALUES ('потребители услуг', 100, 8, 250, 0, ?)"), {object});
    exec(db, QStringLiteral("INSERT INTO Data_population_air (Type_name, r, p, klass, id_vd, id_object) VALUES ('население', 100, 1000, 1, 0, ?)"), {object});
    exec(db, QStringLiteral("INSERT INTO Data_population_soil (Type_name, r, p, id_vd, id_object) VALUES ('население', 100, 1000, 0, ?)"), {object});
    exec(db, QStringLiteral("INSERT INTO Data_customers_product (V, C, id_vd, id_object) VALUES (1.5, 24.6, 0, ?)"), {object});
    exec(db, QStringLiteral("INSERT INTO Data_customers_product (V, C, id_vd, id_object) VALUES (NULL, 24.6, 0, ?)"), {object});
    exec(db, QStringLiteral("INSERT INTO Data_customers_food (V, M, id_vd, id_object) VALUES (9125, 912.5, 0, ?)"), {object});
}

inline void addSourceSubject(const QSqlDatabase &db, int subject, const QString &inn, const QString &name = QString())
{
    exec(db, QStringLiteral("INSERT INTO data_subject VALUES (?, ?, ?, '56.10', 'Город', '620000', 'ул. Мира', '5', '1026600000008',"
                            " '2001-02-03', NULL, NULL, 1, 'тип,', 3, 1, TRUE, '2', 2025, 4)"),
         {subject, inn, name.isEmpty() ? QStringLiteral("Субъект %1").arg(subject) : name});
}

// Tables whose rows an object owns, and the register's row counts.
inline QStringList registerTables()
{
    return QStringList{QStringLiteral("data_subject"), QStringLiteral("data_object")} + objectDetailTables();
}

inline QMap<QString, qint64> counts(const QSqlDatabase &db)
{
    QMap<QString, qint64> out;
    for (const QString &t : registerTables())
        out[t] = scalar(db, QStringLiteral("SELECT count(*) FROM %1").arg(t)).toLongLong();
    return out;
}

// Every row of the register tables as text, identifiers included (for
// "nothing changed" checks).
inline QString dump(const QSqlDatabase &db)
{
    QString out;
    for (const QString &t : registerTables()) {
        QSqlQuery q = exec(db, QStringLiteral("SELECT * FROM %1 ORDER BY 1, 2").arg(t));
        while (q.next()) {
            QStringList v;
            for (int i = 0; i < q.record().count(); ++i) {
                const QVariant x = q.value(i);
                v << (x.typeId() == QMetaType::Bool ? QString::number(x.toBool() ? 1 : 0)
                      : x.typeId() == QMetaType::QDate ? x.toDate().toString(Qt::ISODate) : x.toString());
            }
            out += t + u':' + v.join(u'|') + u'\n';
        }
    }
    return out;
}

} // namespace kt::test
