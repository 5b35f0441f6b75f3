/*
 * Builds a workbook from scratch by composing a small set of package parts in memory and loading
 * it into a TemplateWriter, which then handles blocks, merges and saving. Sheet XML is generated
 * twice: once while opening, so that load() has sheet parts to work from, and again in save(),
 * when column widths and frozen rows are known. Those settings live in the writer's SheetState
 * records until then. Sheet indexes count from 0 here, while rows and columns count from 1.
 */
#include "xlsx/NewWorkbook.h"
#include "xlsx/Internal.h"
#include "xlsx/WriterImpl.h"

#include <QCoreApplication>
#include <QSet>

namespace kt::xlsx {

using namespace detail;

static QString tr(const char *s)
{
    return QCoreApplication::translate("xlsx", s);
}

// checkSheetNames lets characters such as & and < through, so a name has to be escaped before it
// enters the quoted name attribute.
static QByteArray esc(const QString &s)
{
    QByteArray out;
    appendEscaped(out, s, true);
    return out;
}

// Cells refer to cellXfs entries by position, so their order is fixed: 0 is plain, 1 is the
// heading look that writeHeading selects by number, 2 shows a date as dd.mm.yyyy. Insert new
// entries at the end and keep each count attribute in step. The first two fills are the pair that
// spreadsheets reserve.
static const char *kStyles =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"dd\\.mm\\.yyyy\"/>"
    "<numFmt numFmtId=\"165\" formatCode=\"dd\\.mm\\.yyyy\\ hh:mm:ss\"/></numFmts>"
    "<fonts count=\"2\"><font><sz val=\"10\"/><name val=\"Arial\"/><family val=\"2\"/></font>"
    "<font><b/><sz val=\"10\"/><name val=\"Arial\"/><family val=\"2\"/></font></fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"2\"><border><left/><right/><top/><bottom/><diagonal/></border>"
    "<border><left style=\"thin\"><color auto=\"1\"/></left><right style=\"thin\"><color auto=\"1\"/></right>"
    "<top style=\"thin\"><color auto=\"1\"/></top><bottom style=\"thin\"><color auto=\"1\"/></bottom><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"3\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" applyBorder=\"1\" applyAlignment=\"1\">"
    "<alignment horizontal=\"center\" vertical=\"center\" wrapText=\"1\"/></xf>"
    "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "</styleSheet>";

// Throws on the first name that breaks a rule, before anything has been built. A name is only
// tested, not trimmed, so leading spaces survive.
static void checkSheetNames(const QStringList &names)
{
    if (names.isEmpty())
        throw Error(QString(), tr("в книге должен быть хотя бы один лист"));
    QSet<QString> seen;
    for (const QString &n : names) {
        static const QString bad = QStringLiteral("[]:*?/\\");
        // The length is counted in UTF-16 units, so a character outside the basic plane uses two
        // of the 31. Apostrophes are refused only at the ends, because references put them around
        // sheet names.
        bool ok = !n.trimmed().isEmpty() && n.size() <= 31 && !n.startsWith(QLatin1Char('\'')) && !n.endsWith(QLatin1Char('\''));
        for (QChar c : n)
            if (bad.contains(c) || c.unicode() < 0x20)
                ok = false;
        if (!ok)
            throw Error(QString(), tr("недопустимое имя листа \"%1\" (1-31 знак, без []:*?/\\)").arg(n));
        // Sheet names are compared without regard to case: "Data" and "DATA" clash.
        if (seen.contains(n.toCaseFolded()))
            throw Error(QString(), tr("имя листа \"%1\" повторяется").arg(n));
        seen.insert(n.toCaseFolded());
    }
}

// Works on a local Impl and hands it to the writer in the last statement, so an exception on the
// way leaves the previous state of the writer untouched.
void TemplateWriter::openBlank(const QStringList &sheetNames)
{
    checkSheetNames(sheetNames);
    auto impl = std::make_unique<Impl>();
    QHash<QString, QByteArray> e;
    QStringList order;
    QByteArray ct =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
    QByteArray wb =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<bookViews><workbookView/></bookViews><sheets>";
    QByteArray rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rIdStyles\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>";
    // One number ties the three lists together: the second sheet gets sheetId 2, relationship rId2
    // and the file sheet2.xml. The styles relationship has a name instead of a number, so it
    // cannot collide with a sheet.
    for (int i = 0; i < sheetNames.size(); ++i) {
        QByteArray n = QByteArray::number(i + 1);
        ct += "<Override PartName=\"/xl/worksheets/sheet" + n
              + ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
        wb += "<sheet name=\"" + esc(sheetNames[i]) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n
                + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet"
                + n + ".xml\"/>";
        // A temporary record with just the name and part, enough for makeBlankSheets to write the
        // first XML.
        SheetState s;
        s.name = sheetNames[i];
        s.part = QStringLiteral("xl/worksheets/sheet%1.xml").arg(i + 1);
        impl->sheets.push_back(std::move(s));
    }
    ct += "</Types>";
    wb += "</sheets></workbook>";
    rels += "</Relationships>";
    // The hash keeps no order, so the sequence of the parts is recorded separately.
    auto add = [&](const QString &name, const QByteArray &b) {
        e.insert(name, b);
        order << name;
    };
    add(QStringLiteral("[Content_Types].xml"), ct);
    add(QStringLiteral("_rels/.rels"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"xl/workbook.xml\"/></Relationships>");
    add(QStringLiteral("xl/workbook.xml"), wb);
    add(QStringLiteral("xl/_rels/workbook.xml.rels"), rels);
    add(QStringLiteral("xl/styles.xml"), QByteArray(kStyles));
    // Registers each sheet part with empty content; makeBlankSheets supplies the XML under the
    // same name once the package is open.
    for (const auto &s : impl->sheets)
        add(s.part, QByteArray());
    impl->pkg.openEntries(e, order);
    impl->blankSheetXml = true;
    impl->makeBlankSheets();
    // The temporary records have served their purpose, and load() must start from an empty list or
    // the sheets could appear twice.
    impl->sheets.clear();
    impl->load();
    // Set again so that the flag holds whatever load() did to it.
    impl->blankSheetXml = true;
    d = std::move(impl);
}

// Rebuilds the XML of each sheet from its current settings, so it can run repeatedly. The schema
// fixes the order of the elements: views, format, cols, sheetData, margins.
void TemplateWriter::Impl::makeBlankSheets()
{
    for (size_t i = 0; i < sheets.size(); ++i) {
        const SheetState &s = sheets[i];
        QByteArray x =
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
            "<dimension ref=\"A1\"/><sheetViews><sheetView workbookViewId=\"0\"";
        // Only one sheet may be marked, since several selected tabs would open as a group and
        // edits would go to all of them.
        if (i == 0)
            x += " tabSelected=\"1\"";
        // The sheetView tag is still open here; both branches close it. With freezeRows 2 the
        // split is 2 and the scrolling pane starts at A3.
        if (s.freezeRows > 0) {
            QByteArray top = "A" + QByteArray::number(s.freezeRows + 1);
            x += "><pane ySplit=\"" + QByteArray::number(s.freezeRows) + "\" topLeftCell=\"" + top
                 + "\" activePane=\"bottomLeft\" state=\"frozen\"/><selection pane=\"bottomLeft\" activeCell=\"" + top
                 + "\" sqref=\"" + top + "\"/></sheetView>";
        } else {
            x += "/>";
        }
        x += "</sheetViews><sheetFormatPr defaultRowHeight=\"12.75\"/>";
        // An empty cols element is not valid, so it is left out when no width was set.
        if (!s.widths.isEmpty()) {
            x += "<cols>";
            for (auto it = s.widths.cbegin(); it != s.widths.cend(); ++it) {
                QByteArray c = QByteArray::number(it.key());
                x += "<col min=\"" + c + "\" max=\"" + c + "\" width=\"" + QByteArray::number(it.value(), 'g', 6)
                     + "\" customWidth=\"1\"/>";
            }
            x += "</cols>";
        }
        x += "<sheetData/><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>"
             "</worksheet>";
        pkg.setMemoryEntry(s.part, x);
    }
}

// ------------------------------------------------------------ NewWorkbook

NewWorkbook::NewWorkbook(const QStringList &sheetNames)
{
    m_writer.openBlank(sheetNames);
}

NewWorkbook::~NewWorkbook() = default;

int NewWorkbook::sheetCount() const
{
    return m_writer.sheetCount();
}

// Gives a reference to the live record, so callers change the sheet itself. The index counts from
// 0, but the message shows it from 1.
static SheetState &sheetOf(TemplateWriter::Impl *d, int i)
{
    if (i < 0 || i >= int(d->sheets.size()))
        throw Error(QString(), tr("в книге нет листа %1").arg(i + 1));
    return d->sheets[size_t(i)];
}

// Has no effect on the XML until save(). Widths outside 0 to 255, the range the format allows, are
// pulled to the nearest end, while a bad column throws.
void NewWorkbook::setColumnWidth(int sheetIndex, int column, double width)
{
    if (column < 1 || column > MaxColumns)
        throw Error(QString(), tr("столбец %1 за пределами формата .xlsx").arg(column));
    sheetOf(m_writer.d.get(), sheetIndex).widths.insert(column, std::clamp(width, 0.0, 255.0));
}

// The upper limit leaves at least one row below the frozen ones, so the rows + 1 used for the
// pane's top cell still exists. Zero or less removes the freeze.
void NewWorkbook::freezeRows(int sheetIndex, int rows)
{
    sheetOf(m_writer.d.get(), sheetIndex).freezeRows = std::clamp(rows, 0, MaxRows - 1);
}

// Each row of a span becomes a block of its own. Cells are handled in turn, so when a bad span
// throws, the headings before it have already been added.
void NewWorkbook::writeHeading(int sheetIndex, const QList<HeadingCell> &cells)
{
    SheetState &s = sheetOf(m_writer.d.get(), sheetIndex);
    for (const HeadingCell &h : cells) {
        if (h.rowSpan < 1 || h.columnSpan < 1)
            throw Error(QString(), tr("ячейка заголовка (%1, %2): размеры объединения должны быть не меньше 1").arg(h.row).arg(h.column));
        // every cell of the span gets the heading frame
        for (int r = 0; r < h.rowSpan; ++r) {
            BlockWriter w = m_writer.block(sheetIndex, h.row + r, h.column);
            // Relies on block() having just appended its block to this sheet's list. The number is
            // the heading entry of cellXfs in kStyles.
            s.blocks.back().style = 1;
            QVariantList row;
            row.reserve(h.columnSpan);
            // A merged range shows only its top left value, so the text goes there and the other
            // cells stay empty but still receive the frame.
            row << (r == 0 ? QVariant(h.text) : QVariant());
            for (int c = 1; c < h.columnSpan; ++c)
                row << QVariant();
            w.addRow(row);
        }
        // The range includes both ends: row 1, column 2 with spans of 2 rows and 3 columns gives
        // {1, 2, 2, 4}.
        if (h.rowSpan > 1 || h.columnSpan > 1)
            m_writer.mergeCells(sheetIndex, {h.row, h.column, h.row + h.rowSpan - 1, h.column + h.columnSpan - 1});
    }
}

void NewWorkbook::writeBlock(int sheetIndex, int firstRow, int firstColumn, const QList<QVariantList> &rows)
{
    m_writer.writeBlock(sheetIndex, firstRow, firstColumn, rows);
}

BlockWriter NewWorkbook::block(int sheetIndex, int firstRow, int firstColumn)
{
    return m_writer.block(sheetIndex, firstRow, firstColumn);
}

void NewWorkbook::save(const QString &path)
{
    // Must come before the writer's save: the sheets made in openBlank know nothing of widths or
    // frozen rows set since.
    m_writer.d->makeBlankSheets();
    m_writer.save(path);
}

} // namespace kt::xlsx
