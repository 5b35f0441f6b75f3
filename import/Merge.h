#pragma once
// The second stage of the workbook import: the staged subjects with their
// objects, links, violations, inspections, laboratory rows, population and
// calculator rows copied from the staging file into the working register with
// new identifiers; a subject whose INN is registered is handled by the run's
// duplicate rule. One transaction: a crash leaves the register as it was; a
// rejected statement is logged and the copy goes on, and what was done before
// "Прервать" stays.

#include "import/ImportRun.h"

#include <QSqlDatabase>

namespace kt::imp {

struct MergeStats {
    int subjectsAdded = 0;
    int duplicates = 0;       // subjects already registered: added to, replaced and skipped
    int duplicatesAdded = 0;  // their objects added to the registered subject
    int replaced = 0;         // the registered subject's objects replaced
    int skipped = 0;          // left as they were, nothing of theirs imported
    int objects = 0;
    int refused = 0;          // rows the register refused (each logged)
};

// The closing statement: every link without violation rows gets one zero row
// per article of its law.
extern const char *const kZeroViolationsStatement;

MergeStats mergeStaged(const QSqlDatabase &staging, const QSqlDatabase &working, Run &run);

} // namespace kt::imp
