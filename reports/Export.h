#pragma once
// The full export of the register into the four worksheets of export.xltx
// ("Субъект", "Объект", "Надзор", "Население под воздействием"; data from
// row 3 below the two heading rows), in the layout the workbook import reads
// back. Each worksheet's rows come from a walk over one query; the walks are
// separate functions so that their rules can be tested on small registers.

#include "reports/ExcelTemplate.h"

#include <QSqlDatabase>
#include <functional>

namespace kt::reports {

inline const QString kExportTemplate = QStringLiteral("export.xltx");
// Rows a worksheet of the export holds below its two heading rows.
constexpr int kExportFirstRow = 3;
int exportRowLimit();
// "Шаблон не может содержать более N строк" (N: the format's limit).
QString exportLimitMessage(int limit = exportRowLimit());

using RowSink = std::function<void(const QVariantList &row)>;

// Worksheet 1: one row per subject (15 columns).
void exportSubjects(const QSqlDatabase &db, const RowSink &sink, const Progress &p = {});
// Worksheet 2: one row per real object (12 columns); the activity classes
// of its links under the law "СЭБ" (column 6) and the other law (column 7),
// the last link of each law winning. Returns the number of query rows (one
// per object and link), the block size of worksheet 3.
int exportObjects(const QSqlDatabase &db, const RowSink &sink, const Progress &p = {});
// Worksheet 3: one row per object with violation records (23 columns):
// the counts of articles 1..17 in columns 5..21.
void exportSupervision(const QSqlDatabase &db, const RowSink &sink, const Progress &p = {});
// Worksheet 4: one row per row of yyy3 (24 columns), ordered by object and
// row number; the calculator views and the totals are joined in memory.
void exportPopulation(const QSqlDatabase &db, const RowSink &sink, const Progress &p = {});

// The whole export: the limit check (ReportError, warning, before any
// template is opened), the template, the four worksheets. Returns the
// filled workbook. `rowLimit`: the most subjects or objects (carriers
// included) a worksheet takes.
std::unique_ptr<Workbook> fullExport(const QSqlDatabase &db, const Excel &excel, const Progress &p = {},
                                     int rowLimit = exportRowLimit());

} // namespace kt::reports
