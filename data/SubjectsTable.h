#pragma once
// The subjects dataset TableSubject: every column of data_subject plus
// obj_count1, the number of the subject's objects (pseudo-objects included,
// 0 without objects), loaded into a MemTable whose driver writes each post
// and delete of a subject row back to data_subject at once. Deleting a row
// first removes everything the subject owns (cascade 1), in the same
// transaction as the subject row. Widget-free: the subjects window, the
// command line and the reports share these statements.

#include "data/DataDriver.h"
#include "data/MemTable.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace kt::subjects {

// The columns of data_subject in their physical order.
const QStringList &subjectColumns();

// The select of the list: every data_subject row with obj_count1, the number
// of its data_object rows.
QString selectSql();
// The statements that write the list's posts and deletes (named parameters:
// the columns of data_subject).
QString insertSql();
QString updateSql();
QString deleteSql();

// Prepares the dataset and its driver on a connection: declared fields,
// the four statements with their parameter hook, the cascade before a delete.
// The driver must outlive the table's use.
void setupTableSubject(MemTable &table, DataDriver &driver, const QSqlDatabase &db);

// A new subject row's defaults on "Ok" of the add editor: id_subject from
// MaxId on `idDb` (the identifier connection), obj_count 0, R_class_mr 0.
void fillNewSubjectKeys(MemTable &table, const QSqlDatabase &idDb);

// After a post of the edited subject row was refused because another
// program changed the row: re-reads the row as the register holds it now and
// rebases the edit on it (MemTable::rebaseEdit), the user's typed values
// kept, so that posting again writes his changes over the others'. Returns
// false when the row is gone from the register.
bool rebaseSubjectEdit(MemTable &table, const QSqlDatabase &db);

} // namespace kt::subjects
