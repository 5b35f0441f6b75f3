#pragma once
// The delete cascades of the register. Each step is its own statement, in a
// fixed order; they run inside one transaction (a savepoint of the caller's,
// so that a subject's delete and its cascade are one), and a failure leaves
// the register as it was, on a file and on a server alike.

#include <QSqlDatabase>
#include <QStringList>

namespace kt {

// Detail tables keyed by id_object, in the order the subject and object
// cascades clear them.
const QStringList &objectDetailTables();

// Cascade 1: everything a subject owns (the rows of its objects in the
// thirteen detail tables, then its objects). The subject row itself is left
// to the caller (the subjects list deletes it), unless deleteSubjectRow.
void cascadeSubject(const QSqlDatabase &db, int idSubject, bool deleteSubjectRow = false);

// Cascade 4: an object by identifier, with all its rows, then the object.
void cascadeObjectById(const QSqlDatabase &db, int idObject);

} // namespace kt
