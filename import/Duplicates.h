#pragma once
// A subject whose INN is already registered: the run's rule (the duplicate
// dialog or its "apply to all" answer) and the replacing of the registered
// subject's objects. Shared by the merge and the import from another register.

#include "import/ImportRun.h"
#include "import/Writer.h"

#include <QHash>
#include <QSqlDatabase>
#include <QString>

namespace kt::imp {

class ServerRows;

inline QString duplicateText(const QString &inn)
{
    return QStringLiteral("Субъект c ИНН ") + inn + QStringLiteral(" уже существует");  // Latin c
}

// The choice for this subject: the last one when the check box was ticked,
// otherwise the dialog's answer (1 add, 2 replace, 3 skip; anything else is
// taken as skip).
int decideDuplicate(Run &run, const QString &inn);

// The choice for a registered subject, with its objects replaced when the
// choice is to replace them: on a file at once; on a server (`queue` given)
// through the queue, what it holds being written before the dialog waits for
// an answer and before rows of that subject are replaced.
int settleDuplicate(Writer &w, Run &run, ServerRows *queue, int idSubject, const QString &inn);

// Removes every object of the subject with all its rows, table by table in
// the subject cascade's order; a failed delete is logged with its statement
// and the next one runs.
void deleteObjectsOfSubject(Writer &w, const Run &run, int idSubject);

// The INN test: the id_subject of a registered subject with this INN, or -1.
int registeredSubject(Writer &w, const QString &inn);

// The INN test of a whole run on a server register, where each query is a
// round trip: every registered INN with its subject (the one of the smallest
// id_subject), read at once; the run adds the subjects it queues.
QHash<QString, int> registeredSubjects(const QSqlDatabase &db);

// A registered subject's objects added to or replaced by an import: its
// stored object count set to the objects it has now (what is queued for a
// server written first).
void recountObjects(Writer &w, ServerRows *queue, int idSubject);

} // namespace kt::imp
