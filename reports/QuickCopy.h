#pragma once
// The quick copy of a grid: its multi-level column headings (captions with
// "|" between the levels) as a heading of merged cells, and its rows below.
// The heading is laid out by one function; the same layout gives the HTML
// table text a spreadsheet turns into merged cells when it is pasted, and the
// merged heading cells of the new workbook.

#include "reports/ExcelTemplate.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kt::reports {

struct HeadingSpan {
    int row = 0;        // heading row j, from 0
    int column = 0;     // first copied column, from 0
    int rowSpan = 1;
    int columnSpan = 1;
    QString text;
    bool leaf = false;  // a column's last level (else a group over a run)
};

// The heading cells of captions (display order), row by row, each row's
// cells in the order the columns produce them; *rows receives M + 1.
QList<HeadingSpan> headingLayout(const QStringList &captions, int *rows = nullptr);
// "<table border=1><tr>...</tr>...</table>": leaf cells "<td align=center
// rowspan=K>" (K > 1) or "<td align=center>", group cells "<td align=center
// colspan=N>" (N > 1) or "<td align=center >"; segments copied unchanged.
QString headingText(const QStringList &captions);
// One line per row, the cells separated by a tab, each line ending in CR LF.
QString rowText(const QList<QStringList> &rows);

// The value a pasted cell text becomes in a spreadsheet: numbers become
// numbers, dates dd.mm.yyyy dates; a digit string with a leading zero or of
// ten digits and more (an INN, an OGRN, a code) stays text.
QVariant pastedValue(const QString &text);

// A new workbook with the heading (merged cells) and the rows below it,
// from row M + 2. Column widths follow the given widths in characters (0:
// default).
std::unique_ptr<Workbook> quickCopyWorkbook(const QStringList &captions, const QList<QStringList> &rows,
                                            const QList<double> &widths = {}, const Progress &p = {});

} // namespace kt::reports
