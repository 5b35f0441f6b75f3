#pragma once
// Helpers of the spreadsheet tests: the independent tools (Debian's Python
// with openpyxl, LibreOffice) and hand-made zip packages.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace xlsxtest {

// Debian's python3 when it has openpyxl, else empty.
QString pythonWithOpenpyxl();
// Runs a Python script with arguments; returns its standard output, or a
// null QByteArray with the error in *error.
QByteArray runPython(const QString &python, const QString &script, const QStringList &args, QString *error);
// The LibreOffice program, empty when absent.
QString libreOffice();
// Converts a file with LibreOffice (filter e.g. "csv:Text - txt - csv (StarCalc):44,34,76,1"
// or "xls") into outDir; returns the written file or empty with *error.
QString convertWithLibreOffice(const QString &file, const QString &filter, const QString &ext, const QString &outDir,
                               QString *error);
// Writes a zip file of the given entries (names kept exactly as given).
bool writeZip(const QString &path, const QList<QPair<QString, QByteArray>> &entries);
// One entry of a zip file (a null array when missing).
QByteArray readZipEntry(const QString &path, const QString &name);
// The entries of a minimal valid .xlsx with one sheet whose sheetData is
// the given XML (and shared strings when given).
QList<QPair<QString, QByteArray>> minimalPackage(const QByteArray &sheetData, const QByteArray &sharedStrings = {},
                                                 const QByteArray &styles = {});
// Parses CSV text (comma, double quotes) into rows of fields.
QList<QStringList> parseCsv(const QString &text);

} // namespace xlsxtest
