#pragma once
// The six template reports: the subjects list, the object risk table, the
// decree-806 risk table, the all-objects table (each one row per record of
// its list, in the list's shown order), the risk categories workbook (three
// queries of its own) and the inspection plan for the prosecutor's office
// (the subjects list with each subject's objects, laws and latest
// inspection). The value rows are built by functions of their own, so that
// the rules can be tested without a workbook.

#include "reports/ExcelTemplate.h"
#include "reports/Export.h"
#include "reports/ListRows.h"

#include <QSqlDatabase>

namespace kt::reports {

enum class ReportId { Subjects, ObjectRisk, Risk806, AllObjects, Categories, Plan };

struct ReportInfo {
    ReportId id;
    QString command;   // one word: the name kartoteka-cli knows it by
    QString title;
    QString templateFile;
    int firstRow;
    int columns;
    int rowsPerSheet;  // 0: one worksheet per query
};

const QList<ReportInfo> &reportCatalog();
const ReportInfo &reportInfo(ReportId id);
// nullptr for an unknown name.
const ReportInfo *findReport(const QString &command);

// The rows of a list report (subjects, object risk, decree 806, all objects).
class ListReport {
public:
    ListReport(ReportId id, const ListRows &rows);
    // Over the rows of a source, one at a time (row(values)).
    ListReport(ReportId id, const RowSource &source);
    const ReportInfo &info() const { return reportInfo(m_id); }
    int count() const { return m_rows ? m_rows->count() : 0; }
    // The value row of list record i (of the held list).
    QVariantList row(int i) const;
    // The value row of a record with these values (in the list's fields).
    QVariantList row(const QVariantList &values) const;
    // The names of the list's fields the report reads that the list lacks.
    QStringList missingFields() const;

private:
    struct Column {
        QString field;
        int index;  // in the list, -1 when absent
        int kind;   // how the value is written
    };
    void columns(const QStringList &fields);
    ReportId m_id;
    const ListRows *m_rows = nullptr;
    std::function<QString(int, const QVariant &)> m_shown;
    QList<Column> m_columns;
};

// Writes a list report into its template's worksheets (blocks over several
// worksheets, worksheets added like the template's last one when the rows
// need more), each row as it is read; returns the number of rows written.
// `rowsPerSheet`: 0 for the report's own.
int writeListReport(ReportId id, const RowSource &rows, Workbook &book, const Progress &p = {}, int rowsPerSheet = 0);
int writeListReport(ReportId id, const ListRows &rows, Workbook &book, const Progress &p = {}, int rowsPerSheet = 0);

// The risk categories workbook: worksheet 1 (all decree-806 results, 15
// columns), 2 (classes 1-3) and 3 (classes 4 and above), 10 columns each.
QString categoriesQuery(int sheet);
// The value row of position `pos` (from 1) of worksheet `sheet` from a
// record of its query (fields by name).
QVariantList categoriesRow(int sheet, int pos, const QSqlRecord &record);
// Runs the three queries into the workbook. Returns false (nothing written)
// when worksheet 1's query has no rows. The rows of a worksheet that do not
// fit below its first row (`rowsPerSheet`, 0: as many as the format holds)
// go on on worksheets added like it, after the template's last one.
bool writeCategories(const QSqlDatabase &db, Workbook &book, const Progress &p = {}, int rowsPerSheet = 0);

// The inspection plan: per subject of the list (field id_subject and the
// subject's own fields), its object lines, law short names and latest
// inspection, read by three set-wise queries.
struct PlanSubjectData {
    QStringList objectLines;  // each ends with ";"
    QString laws;             // distinct short names, ascending, joined by ";"
    QVariant lastInspection;  // the largest date_last_inspection (null: none)
};
// One object's line: district name, settlement, ", " street, ". д." building, ";".
QString planObjectLine(const QVariant &distName, const QVariant &mo, const QVariant &street, const QVariant &building);
// The plan's data of every subject (keyed by id_subject).
QHash<qint64, PlanSubjectData> planData(const QSqlDatabase &db, const Progress &p = {});
// The value row of list record i.
QVariantList planRow(const ListRows &subjects, int i, const QHash<qint64, PlanSubjectData> &data);
int writePlan(const QSqlDatabase &db, const ListRows &subjects, Workbook &book, const Progress &p = {});
// The same over subjects read in the order of id_subject (the command line's
// list), each written as it is read with its data read beside it.
int writePlanInOrder(const QSqlDatabase &db, const RowSource &subjects, Workbook &book, const Progress &p = {});

// The fields of the subjects list the subjects and plan reports read.
QStringList subjectsReportFields();

} // namespace kt::reports
