#pragma once
// "Очистить БД": every subject, object and supervision row of the working
// register and the risk results per object and per activity type deleted by
// fixed statements in a fixed order (the reference tables and the decree-806
// results stay). One transaction, so a crash leaves the register whole; a
// statement that fails ends the clearing with its error (DbError), the
// statements before it undone: the register stays as it was.

#include <QSqlDatabase>
#include <QStringList>

namespace kt::imp {

const QStringList &clearStatements();
void clearRegister(const QSqlDatabase &working);

// The fixed statements that empty the staging file before a workbook is staged.
const QStringList &stagingClearStatements();

} // namespace kt::imp
