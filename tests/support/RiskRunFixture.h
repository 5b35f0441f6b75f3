#pragma once
// The small register of the window tests of the risk runs: two subjects,
// subject 1 with objects 10 (R 0.1) and 11 (no violations), subject 2 with
// object 20 (R 0.02) and a pseudo-object; class borders 0.05 and 0.0001; the
// reference rows the runs read (written in a file register's form).

#include "data/Db.h"

#include <QSqlDatabase>
#include <QString>

namespace kt::test {

inline void riskRunFixture(const QSqlDatabase &db)
{
    for (const char *t : {"Scale", "dict_ved_class", "dict_vd_pop", "dict_work", "dict_article_of_law", "Health_demage", "Frequencies"})
        exec(db, QStringLiteral("DELETE FROM ") + QString::fromLatin1(t));
    exec(db, QStringLiteral("INSERT INTO Scale VALUES ('1', 0.05), ('2', 0.0001)"));
    exec(db, QStringLiteral("INSERT INTO dict_ved_class (id_ved_class, parent, name, id_type_law, P, U) VALUES (100, 0, 'Общепит', 1, 2, 3)"));
    exec(db, QStringLiteral("INSERT INTO dict_vd_pop VALUES (100, 2, 2, 2, 2, 2, 2, 2)"));
    exec(db, QStringLiteral("INSERT INTO dict_article_of_law (id_article_of_law, parent, short_name, id_type_law, cust_food, cust_product,"
                            " cust_service, work, pop_water, pop_soil, pop_air) VALUES (500, 0, 'ст. 11', 1, 0, 0, 0, 1, 0, 0, 0)"));
    exec(db, QStringLiteral("INSERT INTO Health_demage VALUES (500, 100, 1, 100, 1)"));
    exec(db, QStringLiteral("INSERT INTO Frequencies VALUES (500, 100, 1)"));
    exec(db, QStringLiteral("INSERT INTO data_subject (id_subject, name, INN, OGRN, R_class_mr, soc, R_class_806) VALUES"
                            " (1, 'Альфа', '7701', '1027', 0, 0, 0), (2, 'Бета', '7702', '1028', 0, 0, 0)"));
    exec(db, QStringLiteral("INSERT INTO data_object (id_object, id_subject, name, OKATO, code_ter, vd, soc) VALUES"
                            " (10, 1, 'Столовая', 0, 0, 0, 0), (11, 1, 'Склад', 0, 0, 0, 0), (20, 2, 'Кафе', 0, 0, 0, 0),"
                            " (21, 2, 'Вид', 0, 0, 1, 0)"));
    exec(db, QStringLiteral("INSERT INTO dict_join VALUES (100, 10, 1, 1), (100, 11, 1, 2), (100, 20, 1, 3), (100, 21, 1, 4)"));
    exec(db, QStringLiteral("INSERT INTO data_statistic_voilations VALUES (10, 500, 100, 1, 3, 0, 1), (20, 500, 100, 1, 1, 0, 3)"));
    exec(db, QStringLiteral("INSERT INTO Data_Object_population VALUES (10, 1000, 5, 5, 5, 5, 5, 5, 0), (20, 200, 1, 1, 1, 1, 1, 1, 0)"));
    exec(db, QStringLiteral("INSERT INTO data_last_inspection VALUES (10, '2023-05-04', 3, 0)"));
}

} // namespace kt::test
