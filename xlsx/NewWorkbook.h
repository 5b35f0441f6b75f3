#pragma once
// A new workbook made from nothing: headings of merged cells (bold, centred,
// wrapped, framed), then rows of values; column widths and frozen heading
// rows. Used where there is no template (the quick copy of a grid).

#include "xlsx/TemplateWriter.h"

namespace kt::xlsx {

struct HeadingCell {
    int row = 1, column = 1;       // from 1
    int rowSpan = 1, columnSpan = 1; // merged when either is over 1
    QString text;
};

class NewWorkbook {
public:
    explicit NewWorkbook(const QStringList &sheetNames = {QStringLiteral("Лист1")});
    ~NewWorkbook();

    int sheetCount() const;
    // Width of a column in characters (as a spreadsheet counts them).
    void setColumnWidth(int sheetIndex, int column, double width);
    // Keeps rows 1..rows in view when the sheet scrolls.
    void freezeRows(int sheetIndex, int rows);
    // Heading cells in the heading style; spans are merged.
    void writeHeading(int sheetIndex, const QList<HeadingCell> &cells);
    // Rows of values (see TemplateWriter for the kinds of values).
    void writeBlock(int sheetIndex, int firstRow, int firstColumn, const QList<QVariantList> &rows);
    BlockWriter block(int sheetIndex, int firstRow, int firstColumn);
    // Writes the .xlsx (whole or not at all); throws Error.
    void save(const QString &path);

private:
    TemplateWriter m_writer;
};

} // namespace kt::xlsx
