#pragma once
// Creating register files from the delivered schema and reference data.

#include "data/Connections.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kt {

inline constexpr int kSchemaVersion = 3;

// The statements of a schema script (":/schema/base.sql" or ":/schema/load.sql";
// base.pg.sql and load.pg.sql for a register on a PostgreSQL server).
QStringList schemaStatements(RegisterKind kind, bool server = false);

// A parsed CSV file: header and rows of texts (standard quoting).
struct CsvTable {
    QStringList header;
    QList<QStringList> rows;
};
CsvTable parseCsv(const QString &text);

// The delivered reference tables (name -> rows), loaded into every new
// working register.
QStringList referenceTables();
CsvTable referenceTable(const QString &table);
// Throws DbError naming the table, the row (as the file counts them, the
// header being row 1), the field and the values allowed when a value of a
// reference table does not fit its column (data/ValueLimits): for example a
// health-damage selector of dict_vd_pop other than 1, 2 or 3, which the risk
// engine cannot use. A selector left empty is refused as well.
void checkReferenceTable(const QString &table, const CsvTable &csv);

// Creates a new register file with its schema (and, for a working register,
// the reference data). Never overwrites: an existing file is an error.
// Throws DbError; a half-written file is removed.
// A postgresql:// URI creates the register in that server database instead,
// in one transaction; a database that holds any table or view is refused
// and left untouched.
void createRegister(const QString &path, RegisterKind kind);

// The staging file `path` made with its schema when it is not there yet
// (data/Home.h stagingFileOf names it); called under the run lock of its
// register. Throws DbError.
void ensureStagingFile(const QString &path);

// The schema and (for a working register) the reference data, written into
// an empty database through `db`, inside the caller's transaction.
void fillRegister(const QSqlDatabase &db, RegisterKind kind);

} // namespace kt
