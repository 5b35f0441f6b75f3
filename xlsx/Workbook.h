#pragma once
// Reader of spreadsheet files: .xlsx (Office Open XML) and .xls (Excel
// 97-2003, through FreeXL), told apart by their content, not their name.
// Each cell comes with its value and the text a spreadsheet shows for it.

#include "xlsx/Cell.h"
#include "xlsx/Error.h"
#include "xlsx/NumberFormat.h"

#include <QList>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace kt::xlsx {

// One row of a sheet: cells[0] is column 1; columns past the end are empty.
struct Row {
    int index = 0; // row number from 1
    QList<Cell> cells;
    // The rightmost column with a value, also past the columns kept
    // (Limits::maxColumns).
    int width = 0;
    // A row whose number the sheet gave before: it is not read (the first
    // one counts), and a reader row by row gets it only to say so.
    bool repeated = false;
    const Cell &at(int column) const; // column from 1; an empty cell past the end
    int lastColumn() const { return std::max(int(cells.size()), width); }
};

// A whole sheet in memory (for sheets of modest size; use
// Workbook::forEachRow for big ones).
class Sheet {
public:
    QString name;
    // The cells that hold a value (formats alone do not count).
    Range usedRange;
    // Cell (row, column), both from 1; an empty cell outside the sheet.
    const Cell &cell(int row, int column) const;
    QString text(int row, int column) const { return cell(row, column).text; }
    QVariant value(int row, int column) const { return cell(row, column).value; }
    // Rows that have a cell, in order.
    const std::vector<Row> &rows() const { return m_rows; }
    // Row numbers the sheet gave a second time (not read: the first counts).
    const std::vector<int> &repeatedRows() const { return m_repeated; }

private:
    friend class Workbook;
    std::vector<Row> m_rows;
    std::vector<int> m_index; // row number -> position in m_rows + 1 (0: none)
    std::vector<int> m_repeated;
};

// One workbook is used by one thread at a time (an .xls keeps the sheet
// being read as its state); open one per thread to read in several.
class Workbook {
public:
    enum Format { Xlsx, Xls };

    Workbook();
    ~Workbook();
    Workbook(const Workbook &) = delete;
    Workbook &operator=(const Workbook &) = delete;

    // Opens a file; throws Error naming the file when it is missing, neither
    // an .xlsx nor an .xls, broken (malformed XML, missing parts, unsafe
    // entry names, parts over the limits) or encrypted.
    void open(const QString &path, const Limits &limits = Limits());
    bool isOpen() const;
    QString path() const;
    Format format() const;

    // The conventions of the shown texts (the Russian ones by default).
    void setTextLocale(const TextLocale &loc);
    const TextLocale &textLocale() const;

    int sheetCount() const;
    // The sheet names in workbook order.
    QStringList sheetNames() const;
    // The index (from 0) of a sheet by name, -1 when absent.
    int sheetIndex(const QString &name) const;

    // Reads a whole sheet (index from 0).
    Sheet sheet(int index) const;
    // Reads a sheet row by row, never holding it whole: fn gets every row
    // that has a cell with a value, in file order; return false to stop
    // early. A row number given a second time comes with `repeated` set and
    // its cells are not read (the first row of that number counts, as in
    // sheet()). Throws Error when the sheet is broken.
    void forEachRow(int index, const std::function<bool(const Row &)> &fn) const;
    // The used range of a sheet (one pass over it).
    Range usedRange(int index) const;
    // The range the file declares for a sheet, read without a pass over
    // its rows (for a progress bar; it may be wrong or empty, so never
    // rely on it for the data).
    Range declaredRange(int index) const;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
    TextLocale m_locale;
};

} // namespace kt::xlsx
