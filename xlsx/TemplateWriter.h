#pragma once
// Writer of spreadsheet files from a template: opens an .xltx or .xlsx,
// takes blocks of values for any worksheet, and writes a new .xlsx that keeps
// everything else of the template (headings, styles, column widths, merged
// cells, other worksheets, formulas). A worksheet's XML is merged with the
// block rows while the file is written, never held as a document tree; block
// values are kept in a compact encoded form until then.
//
// Values of a block (QVariant):
//   - invalid or null: the cell is cleared (its format stays);
//   - QString: a text, kept exactly (no conversion to a number or date;
//     see excelEntry for what a spreadsheet would make of a typed text);
//   - int, qint64, double ...: a number;
//   - bool: a Boolean;
//   - QDate, QDateTime: a date (the cell's own date format when it has one,
//     else dd.mm.yyyy, with hh:mm:ss when there is a time).
// A written cell keeps the format of the template's cell, or else that of
// its row or its column.

#include "xlsx/Cell.h"
#include "xlsx/Error.h"

#include <QList>
#include <QStringList>
#include <QVariant>
#include <QDir>
#include <functional>
#include <memory>

namespace kt::xlsx {

class TemplateWriter;

// Adds the rows of one block one at a time, so that a caller never holds
// the whole block (see TemplateWriter::block).
class BlockWriter {
public:
    BlockWriter(BlockWriter &&) noexcept;
    ~BlockWriter();
    // The next row of the block (at firstRow + rows added so far); throws
    // Error when it would pass the last row of the format or a text is
    // longer than a cell holds.
    void addRow(const QVariantList &values);
    int rowCount() const;

private:
    friend class TemplateWriter;
    struct Impl;
    explicit BlockWriter(Impl *impl);
    Impl *d;
};

class TemplateWriter {
public:
    TemplateWriter();
    ~TemplateWriter();
    TemplateWriter(const TemplateWriter &) = delete;
    TemplateWriter &operator=(const TemplateWriter &) = delete;

    // Opens a template (.xltx or .xlsx, told by content); throws Error naming
    // the file when it is missing, broken or macro-enabled. The file is only
    // read, never changed.
    void open(const QString &path, const Limits &limits = Limits());
    // Starts from a new empty workbook with the given worksheets.
    void openBlank(const QStringList &sheetNames = {QStringLiteral("Лист1")});
    bool isOpen() const;

    int sheetCount() const;
    QStringList sheetNames() const;

    // Writes rows of values into worksheet sheetIndex (from 0) with the
    // first value at (firstRow, firstColumn), both from 1. A later block
    // overrides an earlier one where they meet. Throws Error when the block
    // passes the format's last row (1,048,576) or column, or a text is longer
    // than a cell holds (32,767 characters).
    void writeBlock(int sheetIndex, int firstRow, int firstColumn, const QList<QVariantList> &rows);
    // The same, row by row.
    BlockWriter block(int sheetIndex, int firstRow, int firstColumn);

    // Adds a worksheet after the last one, made like worksheet likeIndex
    // (from 0) of the template as it stands there: its headings, formats,
    // column widths, panes and merged cells, none of the blocks written into
    // it. Its name continues the numbering of a template whose worksheets
    // are numbered alike ("Лист9" after "Лист1" ... "Лист8"), or is the
    // model's name with " (2)", " (3)" ... Returns its
    // index. Throws Error when there is no worksheet likeIndex.
    int addSheetLike(int likeIndex);

    // Merges a rectangle of cells of a worksheet (added to the template's
    // merged cells).
    void mergeCells(int sheetIndex, const Range &range);

    // Writes the workbook to path (a new .xlsx; the content type of a
    // template becomes that of a workbook). The file appears whole or not at
    // all: it is written beside under a temporary name first. Throws Error.
    void save(const QString &path);

    // (After open.) Called now and then while save() runs, with the share
    // done (0..1);
    // returning false stops the save: it throws Error (cancelled() is then
    // true) and leaves no file behind. Called on the saving thread.
    void setProgressHandler(std::function<bool(double done)> handler);
    // Whether the last save was stopped by the progress handler.
    bool cancelled() const;

    struct Impl;

private:
    friend class NewWorkbook;
    std::unique_ptr<Impl> d;
};

// Removes from `dir` what saves killed before this program started left
// there (their temporary workbooks, not locked by a save still running);
// every save does it in its target's folder first.
void removeSaveLeftovers(const QDir &dir);

// What a spreadsheet stores when a text is typed into (or assigned to) a
// cell: a leading apostrophe keeps the rest as text; a plain number (either
// decimal separator, a leading minus) becomes a double; a date dd.mm.yyyy
// becomes a QDate; anything else stays the text. An empty text gives an
// invalid QVariant (an empty cell).
QVariant excelEntry(const QString &text);

} // namespace kt::xlsx
