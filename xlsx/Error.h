#pragma once
// Errors of the spreadsheet reader and writer: one exception type whose
// message names the file (and the part of the package or the cell) at fault.

#include <QString>
#include <stdexcept>

namespace kt::xlsx {

class Error : public std::runtime_error {
public:
    // file: the workbook path; what: a sentence saying what is wrong.
    Error(const QString &file, const QString &what);
    const QString &file() const { return m_file; }
    // The whole message, "FILE: WHAT" (the text to show a user).
    const QString &message() const { return m_message; }

private:
    QString m_file;
    QString m_message;
};

// Safety limits applied when a package is read (the template of a writer too).
struct Limits {
    // Largest uncompressed size of a worksheet, which is read as a stream.
    qint64 maxSheetPartSize = qint64(4) << 30;
    // Largest uncompressed size of every other part (workbook, shared
    // strings, styles, relationships), which is read into memory.
    qint64 maxPartSize = qint64(512) << 20;
    // Most entries a package may hold.
    int maxEntries = 10000;
};

// Sizes of the sheet grid of the .xlsx format.
constexpr int MaxRows = 1048576;
constexpr int MaxColumns = 16384;
// Most characters one cell holds.
constexpr int MaxCellText = 32767;

} // namespace kt::xlsx
