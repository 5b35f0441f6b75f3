#pragma once
// The workbook import: the four worksheets of the input workbook (.xlsx or
// .xls, the layout the full export writes) checked and read row by row into
// the staging file, each problem one log line, then the merge into the
// working register. Worksheets are streamed, never held whole; the staging
// is one transaction on the staging file, the merge one on the register.

#include "import/ImportRun.h"
#include "import/Merge.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace kt::xlsx {
class Workbook;
}

namespace kt::imp {

inline const QString kWrongTemplate = QStringLiteral("Шаблон неверен");

// The worksheet names, in order, and their least widths.
const QStringList &templateSheetNames();

enum class WorkbookOutcome { WrongTemplate, Aborted, Completed };

struct WorkbookStats {
    int subjects = 0, objects = 0, links = 0, violations = 0, inspections = 0, labTests = 0, population = 0;
    MergeStats merge;
};

// Whether the workbook has the input template's sheets, names and widths.
bool templateMatches(const xlsx::Workbook &book);

// Stages an open workbook (after the template check) into the staging file;
// the activity codes are looked up in the working register.
WorkbookOutcome stageWorkbook(const xlsx::Workbook &book, const QSqlDatabase &staging, const QSqlDatabase &working,
                              Run &run, WorkbookStats *stats = nullptr);

// The whole run: opens the workbook (a file that is no readable workbook
// throws DbError with a clear message before anything changes), checks the
// template ("Шаблон неверен" through run.error, nothing touched), stages,
// merges unless aborted, and closes the log with an empty line and "Готово!".
WorkbookOutcome importWorkbook(const QString &path, const QSqlDatabase &staging, const QSqlDatabase &working, Run &run,
                               WorkbookStats *stats = nullptr);

} // namespace kt::imp
