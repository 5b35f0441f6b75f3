#pragma once
// Internal state of the template writer.

#include "xlsx/NumberFormat.h"
#include "xlsx/Package.h"
#include "xlsx/TemplateWriter.h"

#include <QFile>
#include <QTemporaryFile>
#include <QHash>
#include <QMap>
#include <list>
#include <memory>
#include <vector>

namespace kt::xlsx {

namespace detail {
class ParallelDeflate;
// Appends s to out as UTF-8 with the XML specials escaped.
void appendEscaped(QByteArray &out, QStringView s, bool attr);
} // namespace detail

// The rows of one block, encoded compactly (texts already as escaped UTF-8).
struct Block {
    int firstRow = 1, firstColumn = 1;
    int rowCount = 0;
    int maxColumn = 0;
    int style = -1; // a style for every cell (headings of a new workbook)
    QByteArray data;
    QByteArray scratch;
    // Big blocks go to a temporary file as they grow, so that memory stays
    // bounded whatever the number of rows.
    std::unique_ptr<QTemporaryFile> spill;
    uchar *mapped = nullptr;
    void addRow(const QVariantList &values, const QString &file, const QString &sheetName);
    // All rows in one piece of memory (the spilled file mapped); valid
    // until the block changes. Throws Error.
    const char *rows(const QString &file);
};

// The cell formats of the template, and the ones a writer adds (dates).
struct Styles {
    QString text;
    QString prefix;
    qint64 rootEnd = -1;
    qint64 numFmtsStart = -1, numFmtsEnd = -1;
    qint64 cellXfsStart = -1, cellXfsTagEnd = -1, cellXfsClose = -1;
    QMap<int, QString> custom;
    int maxNumFmt = 163;
    std::vector<int> xfNumFmt;
    std::vector<QString> xfRaw;
    std::vector<char> xfIsDate;
    QList<QPair<int, QString>> addedNumFmts;
    QStringList addedXfs;
    QHash<quint64, int> dateStyles;

    void parse(const QString &xml, const TextLocale &loc);
    int numFmtFor(const QString &code);
    // A style like base but showing a date (base itself when it does).
    int dateStyle(int base, bool withTime);
    QByteArray result() const;
};

struct SheetState {
    QString name;
    QString part;
    // A worksheet added like another one: the template part it is made from
    // (empty for the template's own worksheets).
    QString source;
    std::list<Block> blocks;
    QList<Range> merges;
    // new workbooks only
    QMap<int, double> widths;
    int freezeRows = 0;
};

struct TemplateWriter::Impl {
    detail::Package pkg;
    QString contentTypes;
    QString wbPart, stylesPart, calcChainPart;
    std::vector<SheetState> sheets;
    Styles styles;
    bool blankSheetXml = false;
    std::function<bool(double)> progress;
    bool cancelled = false;
    qint64 rowsTotal = 0, rowsDone = 0;
    // Reports progress of the sheet phase (the first half); throws when
    // the handler says stop.
    void step(qint64 rows);

    void load();
    // Writes the worksheet merged with its blocks into `out`, or compressed
    // through `deflate` when given.
    void mergeSheet(SheetState &s, QFile &out, detail::ParallelDeflate *deflate = nullptr);
    // The workbook being saved (what a failed write of its parts names).
    QString savingTo;
    // Makes the worksheets of a blank workbook (column widths, panes).
    void makeBlankSheets();
};

} // namespace kt::xlsx
