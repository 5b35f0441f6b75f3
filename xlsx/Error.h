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
    // A part that unpacks to more than `expansionFloor` bytes may be at most
    // `maxExpansion` times its packed size. Spreadsheet data pack 5 to 30
    // times; a workbook of a few megabytes that unpacks to gigabytes is
    // made of blank cells (formats applied to whole rows and columns) and
    // is refused before it is read through.
    qint64 expansionFloor = qint64(64) << 20;
    double maxExpansion = 150;
    // Columns kept in each row read (cells further right only widen the
    // row's width): a reader that needs the first columns holds no more.
    int maxColumns = 16384;
};

// Sizes of the sheet grid of the .xlsx format.
constexpr int MaxRows = 1048576;
constexpr int MaxColumns = 16384;
// Most characters one cell holds.
constexpr int MaxCellText = 32767;

} // namespace kt::xlsx
