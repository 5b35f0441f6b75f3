#pragma once
// Statements of the register's windows that are not a dataset's own: the
// first object made from a subject's card, the objects of a subject free of
// an activity type, a ruling's or licence's number changed in place, and a
// subject's fields re-read after a run. Widget-free; values are bound.

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace kt::rows {

// Adds an object of the subject (not a pseudo-object, not of high
// significance) under `idObject`.
void insertObject(const QSqlDatabase &db, const QVariant &idSubject, int idObject, const QString &name,
                  const QString &okved, const QString &index, const QString &street, const QString &building);

// Adds `delta` to the subject's stored object count (obj_count) and returns
// the stored value after it (invalid when the subject is gone).
QVariant changeObjectCount(const QSqlDatabase &db, const QVariant &idSubject, int delta);

// The number of the subject's own objects (its activity-type pseudo-objects
// not counted): what a delete of the subject takes with it.
int objectsOfSubject(const QSqlDatabase &db, const QVariant &idSubject);

// The select of the subject's objects (:id_subject) that are not linked to
// the class :id_ved_class, by id_object.
QString freeObjectsSql();

// Writes `now` as the number (`numberField`) of the row of `table` found by
// id_object, id_vd and the number it had (`before`, '' for NULL).
void renameNumber(const QSqlDatabase &db, const QString &table, const QString &numberField, const QVariant &now,
                  const QVariant &idObject, const QVariant &idVd, const QString &before);

// The subject's row with the given columns (names from the program, never
// from a user): the query before its one row (none when the subject is gone).
QSqlQuery subjectFields(const QSqlDatabase &db, const QStringList &fields, const QVariant &idSubject);

} // namespace kt::rows
