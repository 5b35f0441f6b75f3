/*
 * Runs small statements on subjects, objects and their numbers over the connection passed in,
 * keeping nothing between calls. Values are bound, while table and column names are spliced into
 * the text. insertObject does not itself touch the stored obj_count; changeObjectCount is the
 * separate step for that, and freeObjectsSql only returns text for its caller to bind and run.
 */
#include "data/RegisterRows.h"

#include "data/Db.h"

namespace kt::rows {

void insertObject(const QSqlDatabase &db, const QVariant &idSubject, int idObject, const QString &name,
                  const QString &okved, const QString &index, const QString &street, const QString &building)
{
    exec(db,
         QStringLiteral("insert into data_object (id_subject, id_object, name, OKVED_object, adr_index, "
                        "adr_street, adr_building, vd, soc) values (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
         {idSubject, idObject, name, okved, index, street, building, false, false});
}

QVariant changeObjectCount(const QSqlDatabase &db, const QVariant &idSubject, int delta)
{
    // A null count is taken as 0, so a delta of 1 stores 1.
    exec(db, QStringLiteral("UPDATE data_subject SET obj_count = coalesce(obj_count, 0) + ? WHERE id_subject = ?"),
         {delta, idSubject});
    QSqlQuery q = exec(db, QStringLiteral("SELECT obj_count FROM data_subject WHERE id_subject = ?"), {idSubject});
    return q.next() ? q.value(0) : QVariant();
}

int objectsOfSubject(const QSqlDatabase &db, const QVariant &idSubject)
{
    QSqlQuery q = exec(db, QStringLiteral("SELECT count(*) FROM data_object WHERE id_subject = ? AND vd = false"),
                       {idSubject});
    return q.next() ? q.value(0).toInt() : 0;
}

QString freeObjectsSql()
{
    // The inner select finds the subject's objects already linked to the class: of objects 1, 2
    // and 3 with 2 linked, 1 and 3 remain.
    return QStringLiteral(
        "select * from data_object where id_subject = :id_subject and vd = false and id_object not in"
        " (select o.id_object from data_object o inner join dict_join j on j.id_object = o.id_object"
        " where o.id_subject = :id_subject and j.id_ved_class = :id_ved_class) order by id_object");
}

void renameNumber(const QSqlDatabase &db, const QString &table, const QString &numberField, const QVariant &now,
                  const QVariant &idObject, const QVariant &idVd, const QString &before)
{
    // `before` is bound twice because an empty one must match null as well as ''. Otherwise the
    // stored number must still equal it, or no row changes.
    exec(db,
         QStringLiteral("update %1 set %2 = ? where id_object = ? and id_vd = ? and (%2 = ? or (%2 is null and ? = ''))")
             .arg(table, numberField),
         {now, idObject, idVd, before, before});
}

QSqlQuery subjectFields(const QSqlDatabase &db, const QStringList &fields, const QVariant &idSubject)
{
    QSqlQuery q = exec(db, QStringLiteral("SELECT %1 FROM data_subject WHERE id_subject = ?").arg(fields.join(u',')),
                       {idSubject});
    return q;
}

} // namespace kt::rows
