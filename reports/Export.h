#pragma once
// The full export of the register into the four worksheets of export.xltx
// ("Субъект", "Объект", "Надзор", "Население под воздействием"; data from
// row 3 below the two heading rows), in the layout the workbook import reads
// back. Each worksheet's rows come from a walk over one query; the walks are
// separate functions so that their rules can be tested on small registers.

#include "reports/ExcelTemplate.h"

#include <QSqlDatabase>
#include <QStringList>
#include <functional>

namespace kt::reports {

inline const QString kExportTemplate = QStringLiteral("export.xltx");
// Rows a worksheet of the export holds below its two heading rows.
constexpr int kExportFirstRow = 3;
int exportRowLimit();
// "Шаблон не может содержать более N строк" (N: the format's limit).
QString exportLimitMessage(int limit = exportRowLimit());

using RowSink = std::function<void(const QVariantList &row)>;

// What the register holds that the workbook's layout has no place for,
// counted by the export (its closing lines say it).
struct ExportLeftOut {
    qint64 extraLinks = 0;           // links of a law an object already has a link of
    qint64 activityObjects = 0;      // the subjects' activity-type objects (vd)
    qint64 licences = 0, rulings = 0;
    qint64 unlinkedSupervision = 0;  // inspection, laboratory and violation rows of objects without activity types
    qint64 linkRows = 0;             // supervision, population and calculator rows of a real object's link (id_vd)
    qint64 extraRows = 0;            // a second inspection or laboratory row of one object
    qint64 otherArticles = 0;        // violation rows of an article without a column (not 1..17)
    qint64 populationBelow = 0;      // objects whose totals are below what their calculator rows give
    bool empty() const;
    // The closing lines: what was left out and how much.
    QStringList lines() const;
};
// Counts what only the register's queries tell (activity-type objects,
// licences, rulings, rows of objects without activity types, link rows).
void countLeftOut(const QSqlDatabase &db, ExportLeftOut &left);

// Worksheet 1: one row per subject (15 columns).
void exportSubjects(const QSqlDatabase &db, const RowSink &sink, const Progress &p = {});
// Worksheet 2: one row per real object (12 columns); the activity classes
// of its links under the law "СЭБ" (column 6) and the other law (column 7),
// the last link of each law winning (the others counted in `left`). Returns
// the number of query rows (one per object and link).
int exportObjects(const QSqlDatabase &db, const RowSink &sink, const Progress &p = {}, ExportLeftOut *left = nullptr);
// Worksheet 3: one row per real object with activity types (23 columns):
// its last inspection (date, count), the violations of articles 1..17 in
// columns 5..21, each the sum over the object's links, and its laboratory
// tests in columns 22 and 23.
void exportSupervision(const QSqlDatabase &db, const RowSink &sink, const Progress &p = {},
                       ExportLeftOut *left = nullptr);
// Worksheet 4: one row per row of yyy3 (24 columns), ordered by object and
// row number, the n-th rows of the object's calculator tables side by side.
// Each group's figure column holds what the row adds to the object's total,
// as the workbook import reads it: the figure the row's calculator cells
// give, and the rest of the total on the first row without one (or on a row
// of its own), so that the import's sum is the total.
void exportPopulation(const QSqlDatabase &db, const RowSink &sink, const Progress &p = {},
                      ExportLeftOut *left = nullptr);

// The whole export: the limit check (ReportError, warning, before any
// template is opened), the template, the four worksheets. Returns the
// filled workbook. `rowLimit`: the most subjects or objects (carriers
// included) a worksheet takes.
std::unique_ptr<Workbook> fullExport(const QSqlDatabase &db, const Excel &excel, const Progress &p = {},
                                     int rowLimit = exportRowLimit(), ExportLeftOut *left = nullptr);

} // namespace kt::reports
