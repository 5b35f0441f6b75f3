#pragma once
// Creating register files from the delivered schema and reference data.

#include "data/Connections.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kt {

inline constexpr int kSchemaVersion = 2;

// The statements of a schema script (":/schema/base.sql" or ":/schema/load.sql").
QStringList schemaStatements(RegisterKind kind);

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

// Creates a new register file with its schema (and, for a working register,
// the reference data). Never overwrites: an existing file is an error.
// Throws DbError; a half-written file is removed.
void createRegister(const QString &path, RegisterKind kind);

} // namespace kt
