#pragma once
// The import from another register file (a register of this system or a
// legacy Access file): every subject added with a new identifier or, when its
// INN is registered, handled by the run's duplicate rule; each copied object
// brings its links, violations, inspections, laboratory rows, population,
// calculator rows, rulings and licence decisions, renumbered after the
// working register's identifiers. One transaction: a crash leaves the
// register as it was; a rejected statement is logged and the copy goes on,
// and what was copied before "Прервать" (or a missing table) stays.

#include "import/ImportRun.h"

#include <QSqlDatabase>
#include <QString>

namespace kt::imp {

enum class DbImportOutcome { Refused, Completed, Aborted };

struct DbImportStats {
    int subjectsAdded = 0;
    int duplicates = 0;       // subjects already registered: added to, replaced and skipped
    int duplicatesAdded = 0;  // their objects added to the registered subject
    int replaced = 0;         // the registered subject's objects replaced
    int skipped = 0;          // left as they were, nothing of theirs imported
    int objects = 0;
    int refused = 0;          // rows the register refused (each logged)
};

// The file names that are the workbook import's staging file.
bool isStagingFileName(const QString &path);

// Imports the register file `path` into `working`. Refused ("Неверная база
// данных", a warning) for the staging file or a file without the register's
// tables. A file that cannot be opened throws SourceError (before anything
// is written). codePage: for old Access files (empty: CP1251).
DbImportOutcome importRegister(const QString &path, const QSqlDatabase &working, Run &run,
                               const QString &codePage = {}, DbImportStats *stats = nullptr);

} // namespace kt::imp
