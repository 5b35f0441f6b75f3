/*
 * Turns the captions and rows of a grid into clipboard text or a new workbook. Both heading forms
 * come from the cell list of headingLayout: headingText writes it out as HTML and relies on its
 * row-by-row order, while quickCopyWorkbook uses the positions and spans. The cell texts go out
 * unchanged as tab-separated lines, or pass through pastedValue to become typed workbook values.
 */
#include "reports/QuickCopy.h"

#include "reports/Values.h"
#include "xlsx/NewWorkbook.h"

#include <QRegularExpression>

namespace kt::reports {

// Works level by level: neighbouring columns with the same text above their last level share one
// group cell, and a column's last level becomes a leaf. "A|x", "A|y", "B" gives A over two columns
// and B over two rows in row 0, then x and y in row 1.
QList<HeadingSpan> headingLayout(const QStringList &captions, int *rowsOut)
{
    QList<QStringList> seg;
    int m = 0;
    for (const QString &c : captions) {
        seg << c.split(u'|');
        m = qMax(m, int(seg.last().size()) - 1);
    }
    if (rowsOut)
        *rowsOut = captions.isEmpty() ? 0 : m + 1;
    QList<HeadingSpan> out;
    for (int j = 0; j <= m && !captions.isEmpty(); ++j) {
        int open = -1;  // index into out of the open run
        for (int c = 0; c < seg.size(); ++c) {
            const int d = int(seg.at(c).size()) - 1;
            if (d > j) {
                const QString &s = seg.at(c).at(j);
                if (open >= 0 && out.at(open).text == s) {
                    ++out[open].columnSpan;
                } else {
                    HeadingSpan g;
                    g.row = j;
                    g.column = c;
                    g.text = s;
                    out << g;
                    open = int(out.size()) - 1;
                }
            } else if (d == j) {
                // A leaf ends the run, so equal group texts on either side of it stay two cells.
                open = -1;
                HeadingSpan leaf;
                leaf.row = j;
                leaf.column = c;
                // A short caption reaches down to the last heading row: with m = 2, a leaf at
                // level 0 spans 3 rows.
                leaf.rowSpan = m - d + 1;
                leaf.text = seg.at(c).last();
                leaf.leaf = true;
                out << leaf;
            }
            // d < j: nothing in this row (the leaf spans it)
        }
    }
    return out;
}

QString headingText(const QStringList &captions)
{
    int rows = 0;
    const QList<HeadingSpan> cells = headingLayout(captions, &rows);
    QString s = QStringLiteral("<table border=1>");
    int k = 0;
    for (int j = 0; j < rows; ++j) {
        s += QStringLiteral("<tr>");
        for (; k < cells.size() && cells.at(k).row == j; ++k) {
            const HeadingSpan &c = cells.at(k);
            if (c.leaf)
                s += c.rowSpan > 1 ? QStringLiteral("<td align=center rowspan=%1>").arg(c.rowSpan)
                                   : QStringLiteral("<td align=center>");
            else
                s += c.columnSpan > 1 ? QStringLiteral("<td align=center colspan=%1>").arg(c.columnSpan)
                                      : QStringLiteral("<td align=center >");
            s += c.text + QStringLiteral("</td>");
        }
        s += QStringLiteral("</tr>");
    }
    s += QStringLiteral("</table>");
    return s;
}

QString rowText(const QList<QStringList> &rows)
{
    QString s;
    for (const QStringList &r : rows)
        s += r.join(u'\t') + QStringLiteral("\r\n");
    return s;
}

QVariant pastedValue(const QString &text)
{
    // Tested before enteredText, which could make a number of the code: "0123" and "7701234567"
    // stay text, while "0" and "123456789" go on to the conversion.
    static const QRegularExpression id(QStringLiteral("^(0[0-9]+|[0-9]{10,})$"));
    if (id.match(text).hasMatch())
        return text;
    if (text.startsWith(u'\''))
        return text;  // a pasted apostrophe stays (only typing hides it)
    return enteredText(text);
}

std::unique_ptr<Workbook> quickCopyWorkbook(const QStringList &captions, const QList<QStringList> &rows,
                                            const QList<double> &widths, const Progress &p)
{
    // Here m is the number of heading rows, so m rows are frozen and the data starts in row m + 1:
    // below two heading rows, in row 3.
    int m = 0;
    const QList<HeadingSpan> cells = headingLayout(captions, &m);
    auto book = std::make_unique<xlsx::NewWorkbook>();
    QList<xlsx::HeadingCell> heading;
    for (const HeadingSpan &c : cells)
        heading << xlsx::HeadingCell{c.row + 1, c.column + 1, c.rowSpan, c.columnSpan, c.text};
    try {
        book->writeHeading(0, heading);
        for (int i = 0; i < widths.size(); ++i)
            if (widths.at(i) > 0)
                book->setColumnWidth(0, i + 1, widths.at(i));
        book->freezeRows(0, m);
        xlsx::BlockWriter w = book->block(0, m + 1, 1);
        const int n = int(rows.size());
        for (int i = 0; i < n; ++i) {
            QVariantList values;
            values.reserve(rows.at(i).size());
            for (const QString &t : rows.at(i))
                values << pastedValue(t);
            w.addRow(values);
            p.step(i + 1, n);
        }
    } catch (const xlsx::Error &e) {
        throw ReportError(e.message());
    }
    return std::make_unique<Workbook>(std::move(book), QStringLiteral("Таблица.xlsx"));
}

} // namespace kt::reports
