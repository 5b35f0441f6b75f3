/*
 * Reads Excel workbooks of both formats and hands out their worksheets as rows of typed cells with
 * display text. open() picks the format from the first bytes and loads what the sheets share
 * (sheet list, strings, formats, date system), while the rows are decoded anew on each
 * forEachRow() call. usedRange() and sheet() are built on forEachRow(); declaredRange() asks the
 * file for its stated size instead. An .xlsx sheet is streamed from its package part, and an .xls
 * sheet comes from FreeXL, completed by the file's own records in BiffBook. Numbers of both kinds
 * meet in numberCell(), where the format code decides between a number and a date. A workbook must
 * be open before rows are read, otherwise an Error is thrown.
 */
#include "xlsx/Workbook.h"
#include "xlsx/Biff.h"
#include "xlsx/Internal.h"
#include "xlsx/Package.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QXmlStreamReader>
#include <freexl.h>

namespace kt::xlsx {

using detail::Package;

// Returned by reference for places that hold nothing, so it has to outlive every caller; a local
// cell would leave a dangling reference.
static const Cell kEmptyCell;

// Element name tests of the hot loops (cheaper than a Latin-1 comparison).
static inline bool is1(QStringView n, char16_t a)
{
    return n.size() == 1 && n[0] == a;
}

static inline bool is2(QStringView n, char16_t a, char16_t b)
{
    return n.size() == 2 && n[0] == a && n[1] == b;
}

static inline bool is3(QStringView n, char16_t a, char16_t b, char16_t c)
{
    return n.size() == 3 && n[0] == a && n[1] == b && n[2] == c;
}

// Columns count from 1. A row stores cells only up to its last kept value, so a column past the
// end is an ordinary empty cell, not an error: column 5 of a row with 3 cells gives kEmptyCell.
const Cell &Row::at(int column) const
{
    if (column < 1 || column > cells.size())
        return kEmptyCell;
    return cells[column - 1];
}

const Cell &Sheet::cell(int row, int column) const
{
    if (row < 1 || row >= int(m_index.size()))
        return kEmptyCell;
    // m_index holds the position in m_rows plus one, and 0 for a row that was not read. With only
    // rows 1 and 5 present it is 0, 1, 0, 0, 0, 2, so row 5 is found at m_rows[1].
    int pos = m_index[size_t(row)];
    if (pos == 0)
        return kEmptyCell;
    return m_rows[size_t(pos - 1)].at(column);
}

struct SheetInfo {
    QString name;
    QString part; // xlsx: the worksheet part; xls: empty
    // FreeXL's number of the worksheet, used to select it; stays -1 for .xlsx.
    int xlsIndex = -1;
    // Position in biff.sheets, or -1 when no sheet of that name was found there; readXlsRows then
    // has FreeXL's values alone.
    int biffIndex = -1;
};

struct Workbook::Impl {
    QString path;
    Format format = Xlsx;
    TextLocale loc;
    Package pkg;
    std::vector<SheetInfo> sheets;
    QStringList sst;
    // Runs parallel to xfIsDate: readStyles appends to both together, and makeNumberCell checks
    // the size of this one only.
    std::vector<QString> xfFormat; // style index -> format code
    // Not a plain flag: it holds the kind that numberCell takes (0, 1 or 2).
    std::vector<char> xfIsDate;
    bool date1904 = false;
    // FreeXL handle, owned here and closed by the destructor; null for .xlsx.
    const void *xls = nullptr;
    detail::BiffBook biff;

    ~Impl()
    {
        if (xls)
            freexl_close(xls);
    }

    [[noreturn]] void fail(const QString &what) const { throw Error(path, what); }

    void openXlsx(const Limits &limits);
    void openXls();
    void readSharedStrings(const QString &part);
    void readStyles(const QString &part);
    void readXlsxRows(const SheetInfo &s, const std::function<bool(const Row &)> &fn) const;
    void readXlsRows(const SheetInfo &s, const std::function<bool(const Row &)> &fn) const;
    void makeNumberCell(Cell &c, double v, int style) const;
    // kind: 0 a number, 1 a date, 2 a time of day
    void numberCell(Cell &c, double v, const QString &code, int kind) const;
    QString biffFormat(int xf) const;
};

static QString tr(const char *s)
{
    return QCoreApplication::translate("xlsx", s);
}

Workbook::Workbook() = default;
Workbook::~Workbook() = default;

bool Workbook::isOpen() const { return bool(d); }
QString Workbook::path() const { return d ? d->path : QString(); }
Workbook::Format Workbook::format() const { return d ? d->format : Xlsx; }

// The locale is kept in the object too, so a later open() starts with it. Set it before open():
// for .xlsx the built-in format codes are looked up once, in readStyles, with the locale of that
// moment.
void Workbook::setTextLocale(const TextLocale &loc)
{
    m_locale = loc;
    if (d)
        d->loc = loc;
}

const TextLocale &Workbook::textLocale() const
{
    return m_locale;
}

// Everything is read into a new Impl that replaces the current one only at the end. When any step
// throws, the workbook opened before stays in place and usable.
void Workbook::open(const QString &path, const Limits &limits)
{
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->loc = m_locale;
    QFile f(path);
    if (!f.exists())
        impl->fail(tr("файл не найден"));
    if (!f.open(QIODevice::ReadOnly))
        impl->fail(tr("файл не открывается: %1").arg(f.errorString()));
    // The content decides, not the file name: an .xls renamed to .xlsx still goes to openXls(). A
    // file shorter than 8 bytes can't equal the second signature and is refused unless it begins
    // with PK.
    QByteArray head = f.read(8);
    f.close();
    static const QByteArray ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    if (head.startsWith("PK")) {
        impl->format = Xlsx;
        impl->openXlsx(limits);
    } else if (head == ole) {
        impl->format = Xls;
        impl->openXls();
    } else {
        impl->fail(tr("файл не является книгой Excel (.xlsx или .xls)"));
    }
    d = std::move(impl);
}

int Workbook::sheetCount() const { return d ? int(d->sheets.size()) : 0; }

QStringList Workbook::sheetNames() const
{
    QStringList out;
    if (d)
        for (const auto &s : d->sheets)
            out << s.name;
    return out;
}

// Exact, case-sensitive comparison; the first match wins and -1 means no such sheet.
int Workbook::sheetIndex(const QString &name) const
{
    if (d)
        for (size_t i = 0; i < d->sheets.size(); ++i)
            if (d->sheets[i].name == name)
                return int(i);
    return -1;
}

// The index counts from 0, while the error message shows it from 1. Rows come in file order, and
// fn stops the reading by returning false. The Row passed to fn may be reused for the next one, so
// a callback that keeps it must copy it, as sheet() does.
void Workbook::forEachRow(int index, const std::function<bool(const Row &)> &fn) const
{
    if (!d)
        throw Error(QString(), tr("книга не открыта"));
    if (index < 0 || index >= int(d->sheets.size()))
        d->fail(tr("в книге нет листа %1").arg(index + 1));
    const SheetInfo &s = d->sheets[size_t(index)];
    if (d->format == Xlsx)
        d->readXlsxRows(s, fn);
    else
        d->readXlsRows(s, fn);
}

// Widens r to take in the filled cells of one row. Leading empty cells are skipped, so a row with
// values in columns 3 and 7 contributes columns 3 to 7.
static void extend(Range &r, const Row &row)
{
    int first = 0;
    for (int i = 0; i < row.cells.size(); ++i)
        if (!row.cells[i].isEmpty()) {
            first = i + 1;
            break;
        }
    // With 50 columns kept and a value only in column 60, cells is empty but width is 60; the row
    // then counts from column 60 rather than being lost from the range.
    if (first == 0 && row.width > 0)
        first = row.width;  // only cells past the columns kept
    if (first == 0)
        return;
    int last = row.lastColumn();
    // The first row replaces the range outright, because the unset bounds of an empty range must
    // not enter the minimums below.
    if (r.isEmpty()) {
        r = {row.index, first, row.index, last};
        return;
    }
    r.firstRow = std::min(r.firstRow, row.index);
    r.lastRow = std::max(r.lastRow, row.index);
    r.firstColumn = std::min(r.firstColumn, first);
    r.lastColumn = std::max(r.lastColumn, last);
}

// Takes a full pass over the sheet. Repeated rows arrive without cells and have nothing to add.
Range Workbook::usedRange(int index) const
{
    Range r;
    forEachRow(index, [&](const Row &row) {
        if (!row.repeated)
            extend(r, row);
        return true;
    });
    return r;
}

// Gives the size the file states, without looking at the cells, so it is quick but may differ from
// usedRange(). An empty Range means that the file states none or that it can't be parsed.
Range Workbook::declaredRange(int index) const
{
    if (!d)
        throw Error(QString(), tr("книга не открыта"));
    if (index < 0 || index >= int(d->sheets.size()))
        d->fail(tr("в книге нет листа %1").arg(index + 1));
    const SheetInfo &s = d->sheets[size_t(index)];
    if (d->format == Xls) {
        unsigned int rows = 0;
        unsigned short cols = 0;
        if (freexl_select_active_worksheet(d->xls, (unsigned short)s.xlsIndex) != FREEXL_OK
            || freexl_worksheet_dimensions(d->xls, &rows, &cols) != FREEXL_OK || rows == 0 || cols == 0)
            return Range();
        // FreeXL gives only the numbers of rows and columns, so the range starts at A1 whatever
        // the first filled cell is.
        return {1, 1, int(rows), int(cols)};
    }
    auto dev = d->pkg.stream(s.part, d->pkg.limits().maxSheetPartSize);
    QXmlStreamReader x(dev.get());
    while (!x.atEnd()) {
        if (x.readNext() != QXmlStreamReader::StartElement)
            continue;
        // The dimension element stands before sheetData in a worksheet, so once the rows begin
        // there is nothing left to look for and they are not parsed.
        if (x.name() == QLatin1String("sheetData"))
            break;
        if (x.name() == QLatin1String("dimension")) {
            QString ref = x.attributes().value(QLatin1String("ref")).toString();
            int colon = int(ref.indexOf(u':'));
            Range r;
            // A sheet of one cell may state a single name: "B3" gives row 3, column 2 for both
            // corners, while "A1:D20" gives rows 1 to 20 and columns 1 to 4.
            if (colon < 0) {
                if (parseCellName(ref, &r.firstRow, &r.firstColumn)) {
                    r.lastRow = r.firstRow;
                    r.lastColumn = r.firstColumn;
                }
            } else if (parseCellName(QStringView(ref).left(colon), &r.firstRow, &r.firstColumn)
                       && parseCellName(QStringView(ref).mid(colon + 1), &r.lastRow, &r.lastColumn)) {
                return r;
            }
            return r.lastRow > 0 ? r : Range();
        }
    }
    return Range();
}

// Holds all rows in memory, unlike forEachRow(). Each row is copied because the reader goes on
// using its own.
Sheet Workbook::sheet(int index) const
{
    Sheet out;
    forEachRow(index, [&](const Row &row) {
        if (row.repeated) {
            // Only the number is noted: m_index must go on pointing to the first row of that
            // number.
            out.m_repeated.push_back(row.index);
            return true;
        }
        extend(out.usedRange, row);
        if (out.m_index.size() <= size_t(row.index))
            out.m_index.resize(size_t(row.index) + 1, 0);
        out.m_rows.push_back(row);
        // Taken after push_back, so the size is the position plus one, as cell() expects; 0 stays
        // free for missing rows.
        out.m_index[size_t(row.index)] = int(out.m_rows.size());
        return true;
    });
    // A bad index or a closed workbook has already made forEachRow throw, so this lookup needs no
    // check of its own.
    out.name = d->sheets[size_t(index)].name;
    return out;
}

// ---------------------------------------------------------------- xlsx

void Workbook::Impl::openXlsx(const Limits &limits)
{
    pkg.open(path, limits);
    // The package's relationship names the workbook part; the customary path is tried only when
    // there is no such relationship.
    QString wb = pkg.relationshipByType(QString(), QStringLiteral("/officeDocument"));
    if (wb.isEmpty() && pkg.has(QStringLiteral("xl/workbook.xml")))
        wb = QStringLiteral("xl/workbook.xml");
    if (wb.isEmpty() || !pkg.has(wb))
        fail(tr("в книге нет части workbook.xml (файл не является книгой .xlsx)"));
    // rels leads from a relationship's id to its part and relTypes from the same id to its type. A
    // sheet needs both: the type tells whether it is a worksheet, the part where to read it.
    const QHash<QString, QString> rels = pkg.relationships(wb);
    // Types of the workbook's relationships
    QHash<QString, QString> relTypes;
    {
        QString rn = detail::relsName(wb);
        if (pkg.has(rn)) {
            QXmlStreamReader x(pkg.read(rn));
            while (!x.atEnd())
                if (x.readNext() == QXmlStreamReader::StartElement && x.name() == QLatin1String("Relationship"))
                    relTypes.insert(x.attributes().value(QLatin1String("Id")).toString(),
                                    x.attributes().value(QLatin1String("Type")).toString());
        }
    }
    QXmlStreamReader x(pkg.read(wb));
    while (!x.atEnd()) {
        if (x.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (x.name() == QLatin1String("workbookPr")) {
            QStringView v = x.attributes().value(QLatin1String("date1904"));
            date1904 = v == QLatin1String("1") || v == QLatin1String("true");
        } else if (x.name() == QLatin1String("sheet")) {
            SheetInfo s;
            s.name = x.attributes().value(QLatin1String("name")).toString();
            QString rid;
            // The attribute is matched by its local name because it is namespaced and its prefix
            // is up to the file. sheetId has another local name and is not caught.
            for (const auto &a : x.attributes())
                if (a.name() == QLatin1String("id"))
                    rid = a.value().toString();
            // Only the ending of the type is compared, since the transitional and strict forms of
            // the format use different address prefixes. Sheet indexes count worksheets alone:
            // data, chart, data gives indexes 0 and 1. An unknown id gives an empty type and is
            // skipped as well.
            QString type = relTypes.value(rid);
            if (!type.endsWith(QLatin1String("/worksheet")))
                continue; // chart and dialog sheets are no worksheets
            s.part = rels.value(rid);
            // A worksheet without its part fails the whole open; skipping it would silently shift
            // the indexes of the sheets after it.
            if (s.part.isEmpty() || !pkg.has(s.part))
                fail(tr("в книге нет части листа \"%1\"").arg(s.name));
            sheets.push_back(s);
        }
    }
    // The reader also reports its end after an error, so the loops here finish quietly and the
    // error has to be asked for afterwards.
    if (x.hasError())
        pkg.xmlFail(wb, x.lineNumber(), x.errorString());
    QString sstPart, stylesPart;
    QString rn = detail::relsName(wb);
    for (auto it = relTypes.cbegin(); it != relTypes.cend(); ++it) {
        if (it.value().endsWith(QLatin1String("/sharedStrings")))
            sstPart = rels.value(it.key());
        else if (it.value().endsWith(QLatin1String("/styles")))
            stylesPart = rels.value(it.key());
    }
    // Both parts are optional. Without shared strings, a cell that refers to one fails when its
    // row is read; without styles, numbers are shown as General.
    if (!sstPart.isEmpty() && pkg.has(sstPart))
        readSharedStrings(sstPart);
    if (!stylesPart.isEmpty() && pkg.has(stylesPart))
        readStyles(stylesPart);
}

// Text of an <si> or <is> element: its <t> and the <t> of its runs, without
// the phonetic runs.
static QString readRichText(QXmlStreamReader &x)
{
    QString out;
    // The caller has already consumed the start tag, hence 1. The loop ends after taking the
    // matching end tag, so the callers don't count it again.
    int depth = 1;
    bool inPhonetic = false;
    while (depth > 0 && !x.atEnd()) {
        auto t = x.readNext();
        if (t == QXmlStreamReader::StartElement) {
            ++depth;
            if (is3(x.name(), u'r', u'P', u'h'))
                inPhonetic = true;
            else if (is1(x.name(), u't') && !inPhonetic) {
                out += x.readElementText();
                // readElementText has consumed the end tag too, so the level added above is taken
                // back here.
                --depth;
            }
        } else if (t == QXmlStreamReader::EndElement) {
            --depth;
            if (is3(x.name(), u'r', u'P', u'h'))
                inPhonetic = false;
        }
    }
    return detail::decodeEscapes(out);
}

// Cells refer to these strings by position, so each si adds one entry, even an empty one; leaving
// one out would shift all the texts after it.
void Workbook::Impl::readSharedStrings(const QString &part)
{
    auto dev = pkg.stream(part, pkg.limits().maxPartSize);
    QXmlStreamReader x(dev.get());
    while (!x.atEnd()) {
        if (x.readNext() == QXmlStreamReader::StartElement) {
            if (x.name() == QLatin1String("si"))
                sst << readRichText(x);
            else if (x.name() == QLatin1String("sst")) {
                // The stated count only reserves memory. When it is missing, unreadable or
                // 50,000,000 and more it is ignored, and the list grows as strings arrive.
                qint64 n = x.attributes().value(QLatin1String("uniqueCount")).toLongLong();
                if (n > 0 && n < 50000000)
                    sst.reserve(qsizetype(n));
            }
        }
    }
    if (x.hasError())
        pkg.xmlFail(part, x.lineNumber(), x.errorString());
}

// A single pass is enough because a style sheet lists its custom formats before cellXfs. Only the
// xf elements inside cellXfs are taken: cellStyleXfs has xf elements too, and counting them would
// shift the indexes that cells use.
void Workbook::Impl::readStyles(const QString &part)
{
    QXmlStreamReader x(pkg.read(part));
    QHash<int, QString> custom;
    bool inXfs = false;
    while (!x.atEnd()) {
        auto t = x.readNext();
        if (t == QXmlStreamReader::StartElement) {
            if (x.name() == QLatin1String("numFmt"))
                custom.insert(x.attributes().value(QLatin1String("numFmtId")).toInt(),
                              x.attributes().value(QLatin1String("formatCode")).toString());
            else if (x.name() == QLatin1String("cellXfs"))
                inXfs = true;
            else if (inXfs && x.name() == QLatin1String("xf")) {
                int id = x.attributes().value(QLatin1String("numFmtId")).toInt();
                // A code defined in the file comes before the built-in one of the same id; an id
                // known to neither ends up as General.
                QString code = custom.contains(id) ? custom.value(id) : builtinFormatCode(id, loc);
                if (code.isEmpty())
                    code = QStringLiteral("General");
                xfFormat.push_back(code);
                // For example, dd.mm.yyyy gives 1, h:mm gives 2 and 0.00 gives 0. Working it out
                // once per style spares the test for each cell.
                xfIsDate.push_back(isDateFormat(code) ? (isTimeOnlyFormat(code) ? 2 : 1) : 0);
            }
        } else if (t == QXmlStreamReader::EndElement && x.name() == QLatin1String("cellXfs")) {
            inXfs = false;
        }
    }
    if (x.hasError())
        pkg.xmlFail(part, x.lineNumber(), x.errorString());
}

void Workbook::Impl::makeNumberCell(Cell &c, double v, int style) const
{
    // A style index outside the table, or a file without styles, gives a plain General number
    // instead of an error.
    if (style >= 0 && size_t(style) < xfFormat.size())
        numberCell(c, v, xfFormat[size_t(style)], xfIsDate[size_t(style)]);
    else
        numberCell(c, v, QStringLiteral("General"), 0);
}

void Workbook::Impl::numberCell(Cell &c, double v, const QString &code, int kind) const
{
    c.format = code;
    // A number outside this range stays a Number even under a date format: -1 with dd.mm.yyyy is
    // not turned into a date.
    if (kind != 0 && v >= 0 && v < 2958466) {
        c.type = Cell::Date;
        QDateTime dt = serialToDateTime(v, date1904);
        // The value's type follows the number as well as the format. In the 1900 date system, 0.25
        // under h:mm becomes the time 06:00, 44197 under dd.mm.yyyy the date 01.01.2021, and
        // 44197.5 a date with the time 12:00. A time format with a value of 1 or more keeps its
        // date part.
        if (kind == 2 && v < 1)
            c.value = dt.time();
        else if (dt.time() == QTime(0, 0))
            c.value = dt.date();
        else
            c.value = dt;
    } else {
        c.type = Cell::Number;
        c.value = v;
    }
    // Formatted from the number itself, not from c.value, so both branches share it and nothing is
    // lost in the conversion to a date.
    c.text = formatNumber(v, code, loc, date1904);
}

void Workbook::Impl::readXlsxRows(const SheetInfo &s, const std::function<bool(const Row &)> &fn) const
{
    auto dev = pkg.stream(s.part, pkg.limits().maxSheetPartSize);
    QXmlStreamReader x(dev.get());
    // One Row serves the whole sheet to save allocations; it is cleared at each row start and is
    // valid for fn only during the call.
    Row row;
    int lastRow = 0;
    bool inRow = false;
    int col = 0;
    // At least one column is kept, even with a limit of zero or less.
    const int keep = std::max(1, pkg.limits().maxColumns);
    std::vector<bool> seen;  // row numbers given so far (a bit each)
    auto failCell = [&](const QString &why) {
        throw Error(path, tr("лист \"%1\", строка %2: %3").arg(s.name).arg(row.index).arg(why));
    };
    while (!x.atEnd()) {
        auto t = x.readNext();
        if (t == QXmlStreamReader::StartElement) {
            QStringView name = x.name();
            if (is3(name, u'r', u'o', u'w')) {
                QStringView r = x.attributes().value(QLatin1String("r"));
                // A row without a number follows the previous one: after row 5 it is row 6. Text
                // that is no number converts to 0 and is refused by the check below.
                int idx = r.isEmpty() ? lastRow + 1 : r.toInt();
                if (idx < 1 || idx > MaxRows)
                    throw Error(path, tr("лист \"%1\": недопустимый номер строки \"%2\"").arg(s.name, r.toString()));
                row.index = idx;
                row.cells.clear();
                row.width = 0;
                lastRow = idx;
                inRow = true;
                col = 0;
                // Doubling keeps the cost low for sheets with many rows. The number has been
                // checked against MaxRows by now, which bounds the memory.
                if (seen.size() <= size_t(idx))
                    seen.resize(std::max(size_t(idx) + 1, seen.size() * 2), false);
                row.repeated = seen[size_t(idx)];
                seen[size_t(idx)] = true;
                if (row.repeated) {
                    // Its cells are not read: the first row of the number counts.
                    x.skipCurrentElement();
                    // The skip has consumed the row's end tag, so the end branch below will not
                    // run for it. That is why inRow is reset and fn is called here.
                    inRow = false;
                    Row repeated;
                    repeated.index = idx;
                    repeated.repeated = true;
                    if (!fn(repeated))
                        return;
                    continue;
                }
            } else if (is1(name, u'c') && inRow) {
                const auto attrs = x.attributes();
                QStringView r = attrs.value(QLatin1String("r"));
                int cr = 0, cc = 0;
                // A cell without a reference stands right after the previous one: after C4 it is
                // in column 4. Of a given reference only the column is used; the row number comes
                // from the enclosing row.
                if (r.isEmpty()) {
                    cc = col + 1;
                } else if (!parseCellName(r, &cr, &cc)) {
                    failCell(tr("недопустимая ссылка на ячейку \"%1\"").arg(r.toString()));
                }
                // Checked before the column is used, since it decides how many empty cells are
                // padded in below.
                if (cc > MaxColumns)
                    failCell(tr("слишком много столбцов"));
                col = cc;
                QStringView tv = attrs.value(QLatin1String("t"));
                // A cell without a style attribute uses style 0, the first entry of cellXfs.
                int style = attrs.hasAttribute(QLatin1String("s")) ? attrs.value(QLatin1String("s")).toInt() : 0;
                QString v;
                bool hasV = false;
                QString inl;
                bool hasInline = false;
                bool hasFormula = false;
                QString formula;
                // Each branch below consumes its child up to and including the end tag, so the
                // only end tag this loop itself meets is that of the cell.
                int depth = 1;
                while (depth > 0 && !x.atEnd()) {
                    auto k = x.readNext();
                    if (k == QXmlStreamReader::StartElement) {
                        if (is1(x.name(), u'v')) {
                            v = x.readElementText();
                            hasV = true;
                        } else if (is1(x.name(), u'f')) {
                            hasFormula = true;
                            formula = x.readElementText(QXmlStreamReader::SkipChildElements);
                        } else if (is2(x.name(), u'i', u's')) {
                            inl = readRichText(x);
                            hasInline = true;
                        } else {
                            x.skipCurrentElement();
                        }
                    } else if (k == QXmlStreamReader::EndElement) {
                        --depth;
                    }
                }
                Cell c;
                // For the two text types an empty or missing value may be a true result, so they
                // are left to their own branches. A formula SUM(A1:A3) without a value gives the
                // text "=SUM(A1:A3)"; a cell that shares another's formula may carry no formula
                // text and gives just "=".
                if (hasFormula && tv != QLatin1String("str") && tv != QLatin1String("inlineStr")
                    && (!hasV || QStringView(v).trimmed().isEmpty())) {
                    // A formula without its result: the value is not in the file.
                    c.type = Cell::Formula;
                    c.text = formula.isEmpty() ? QStringLiteral("=") : u'=' + formula;
                } else if (tv == QLatin1String("s")) {
                    if (hasV) {
                        bool ok = false;
                        int i = v.toInt(&ok);
                        // With three shared strings the indexes 0 to 2 are valid. Anything else
                        // stops the reading, so that no wrong or empty text is passed off as the
                        // cell's.
                        if (!ok || i < 0 || i >= sst.size())
                            failCell(tr("ячейка %1 ссылается на отсутствующую строку %2").arg(cellName(row.index, cc), v));
                        c.type = Cell::Text;
                        c.value = sst.at(i);
                    }
                } else if (tv == QLatin1String("inlineStr")) {
                    if (hasInline || hasV) {
                        c.type = Cell::Text;
                        // readRichText has already decoded the escapes of the inline text, while v
                        // is still raw; decoding twice could change the text.
                        c.value = hasInline ? inl : detail::decodeEscapes(v);
                    }
                } else if (tv == QLatin1String("str")) {
                    if (hasV) {
                        c.type = Cell::Text;
                        c.value = detail::decodeEscapes(v);
                    }
                } else if (tv == QLatin1String("b")) {
                    if (hasV) {
                        c.type = Cell::Boolean;
                        bool b = v.trimmed() == QLatin1String("1") || v.trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
                        c.value = b;
                        c.text = b ? loc.trueText : loc.falseText;
                    }
                } else if (tv == QLatin1String("e")) {
                    if (hasV) {
                        c.type = Cell::Error;
                        c.value = v;
                        c.text = v;
                    }
                } else if (tv == QLatin1String("d")) {
                    if (hasV) {
                        // A date with time is tried first, then a date alone at midnight. The
                        // result is turned into a serial number so that value and text are made
                        // the same way as for other dates.
                        QDateTime dt = QDateTime::fromString(v, Qt::ISODateWithMs);
                        if (!dt.isValid())
                            dt = QDateTime(QDate::fromString(v, Qt::ISODate), QTime(0, 0));
                        if (!dt.isValid())
                            failCell(tr("ячейка %1: недопустимая дата \"%2\"").arg(cellName(row.index, cc), v));
                        makeNumberCell(c, dateToSerial(dt, date1904), style);
                    }
                } else {
                    // From here tv is the trimmed value and no longer the cell type. This branch
                    // takes cells without a type and all types not named above; blank content
                    // leaves the cell empty.
                    const QStringView tv = QStringView(v).trimmed();
                    if (hasV && !tv.isEmpty()) {
                        bool ok = false;
                        double d = tv.toDouble(&ok);
                        if (!ok)
                            failCell(tr("ячейка %1: недопустимое число \"%2\"").arg(cellName(row.index, cc), v));
                        makeNumberCell(c, d, style);
                    }
                }
                if (c.type == Cell::Text) {
                    // The cast turns a negative style into a huge number, so this one comparison
                    // covers both ends of the table.
                    if (size_t(style) < xfFormat.size())
                        c.format = xfFormat[size_t(style)];
                    QString sv = c.value.toString();
                    // General and @ leave a text as it is, so formatText is called only for codes
                    // that may change it.
                    c.text = c.format.isEmpty() || c.format == QLatin1String("General") || c.format == QLatin1String("@")
                                 ? sv
                                 : formatText(sv, c.format);
                } else if (c.type == Cell::Boolean || c.type == Cell::Error) {
                    if (size_t(style) < xfFormat.size())
                        c.format = xfFormat[size_t(style)];
                }
                // Past the kept columns only the width is noted, so the row is still reported and
                // counted in the used range although the value is dropped.
                if (!c.isEmpty() && cc > keep) {
                    row.width = std::max(row.width, cc);
                } else if (!c.isEmpty()) {
                    row.width = std::max(row.width, cc);
                    // Gaps are filled so that column n stays at index n - 1: with B stored (2
                    // cells), D pads one cell and is appended as the fourth. Cells need not come
                    // in order; one that falls on an existing place replaces it, so the last
                    // filled cell of a column wins.
                    while (row.cells.size() < cc - 1)
                        row.cells.append(Cell());
                    if (row.cells.size() == cc - 1)
                        row.cells.append(std::move(c));
                    else
                        row.cells[cc - 1] = std::move(c);
                }
            } else if (name == QLatin1String("sheetData") || name == QLatin1String("worksheet")) {
                // go inside
            } else if (!inRow) {
                // Skips the other parts of the sheet whole, such as column widths, so nothing
                // inside them can be taken for a cell.
                x.skipCurrentElement();
            }
        } else if (t == QXmlStreamReader::EndElement) {
            if (is3(x.name(), u'r', u'o', u'w')) {
                inRow = false;
                // Testing the width rather than cells also reports rows whose values all lie past
                // the kept columns. Rows without any value are not passed on.
                if (row.width > 0 && !fn(row))
                    return;
            } else if (x.name() == QLatin1String("sheetData")) {
                // What follows the rows is not parsed at all, so an error there does not spoil the
                // reading.
                break;
            }
        }
    }
    if (x.hasError()) {
        // A failure of the device, such as broken packed data, reaches the parser as a document
        // cut short. The device's own message names the real cause and goes first; "Unknown error"
        // is what Qt returns when none was set.
        auto *zd = dev.get();
        const bool device = !zd->errorString().isEmpty() && zd->errorString() != QLatin1String("Unknown error");
        if (device)
            throw Error(path, tr("лист \"%1\": %2").arg(s.name, zd->errorString()));
        pkg.xmlFail(s.part, x.lineNumber(), x.errorString());
    }
}

// ---------------------------------------------------------------- xls

void Workbook::Impl::openXls()
{
    // The records are read and checked first: a broken file never reaches
    // FreeXL (which trusts the offsets and lengths it finds). Files older
    // than Excel 97 go to FreeXL alone.
    biff = detail::readBiff(path, qint64(1) << 31);
    // The error texts serve as codes here and must stay the same as those readBiff sets. "not
    // BIFF8" alone lets the opening go on, with biff.ok false.
    if (!biff.ok && biff.error == QLatin1String("encrypted"))
        fail(tr("книга защищена паролем"));
    if (!biff.ok && biff.error != QLatin1String("not BIFF8"))
        fail(tr("файл .xls поврежден или не является книгой Excel (%1)").arg(biff.error));
    const void *h = nullptr;
    int rc = freexl_open(QFile::encodeName(path).constData(), &h);
    if (rc != FREEXL_OK) {
        // The handle has not been stored in xls yet, so the destructor would not close it.
        if (h)
            freexl_close(h);
        if (rc == FREEXL_BIFF_WORKBOOK_NOT_FOUND)
            fail(tr("в файле нет книги Excel (возможно, он зашифрован или это документ другой программы)"));
        fail(tr("файл .xls поврежден или не поддерживается (код FreeXL %1)").arg(rc));
    }
    // Owned from here on: a fail() below unwinds through the destructor, which closes it.
    xls = h;
    unsigned int pwd = 0;
    // Needed as well for older files, which readBiff has passed on without its own check.
    if (freexl_get_info(h, FREEXL_BIFF_PASSWORD, &pwd) == FREEXL_OK && pwd != FREEXL_BIFF_PLAIN)
        fail(tr("книга защищена паролем"));
    unsigned int n = 0;
    freexl_get_info(h, FREEXL_BIFF_SHEET_COUNT, &n);
    unsigned int mode = 0;
    if (freexl_get_info(h, FREEXL_BIFF_DATEMODE, &mode) == FREEXL_OK)
        date1904 = mode == FREEXL_BIFF_DATEMODE_1904;
    for (unsigned int i = 0; i < n; ++i) {
        const char *name = nullptr;
        if (freexl_get_worksheet_name(h, (unsigned short)i, &name) != FREEXL_OK)
            fail(tr("не читается имя листа %1").arg(i + 1));
        SheetInfo s;
        s.name = QString::fromUtf8(name ? name : "");
        s.xlsIndex = int(i);
        sheets.push_back(s);
    }
    // Number formats, formula results, Boolean and error cells, which FreeXL
    // does not give, from the records themselves (without them: FreeXL's
    // values alone)
    if (biff.ok) {
        // Either source can switch the 1904 system on, but the records never switch it off.
        if (biff.date1904)
            date1904 = true;
        for (size_t i = 0; i < sheets.size(); ++i) {
            // Sheets are paired by name, not by position, as nothing here ensures that both lists
            // have the same order.
            for (size_t k = 0; k < biff.sheets.size(); ++k)
                if (biff.sheets[k].name == sheets[i].name) {
                    sheets[i].biffIndex = int(k);
                    break;
                }
        }
    }
}

// Goes from the cell's xf index to a format id and then to its code, a format of the file before a
// built-in one, as readStyles does. It never returns an empty code, so readXlsRows can use an
// empty one to mean that there is no record.
QString Workbook::Impl::biffFormat(int xf) const
{
    if (xf < 0 || size_t(xf) >= biff.xfFormat.size())
        return QStringLiteral("General");
    int id = biff.xfFormat[size_t(xf)];
    QString code = biff.formats.contains(id) ? biff.formats.value(id) : builtinFormatCode(id, loc);
    return code.isEmpty() ? QStringLiteral("General") : code;
}

void Workbook::Impl::readXlsRows(const SheetInfo &s, const std::function<bool(const Row &)> &fn) const
{
    // The active worksheet is a state of the FreeXL handle, shared by all calls. It is selected
    // anew for each reading, and fn must not read another sheet of this workbook meanwhile, or the
    // rest of the rows would come from that one.
    if (freexl_select_active_worksheet(xls, (unsigned short)s.xlsIndex) != FREEXL_OK)
        fail(tr("лист \"%1\" не читается").arg(s.name));
    unsigned int rows = 0;
    unsigned short cols = 0;
    if (freexl_worksheet_dimensions(xls, &rows, &cols) != FREEXL_OK)
        fail(tr("лист \"%1\" не читается").arg(s.name));
    const detail::BiffSheet *bs = s.biffIndex >= 0 ? &biff.sheets[size_t(s.biffIndex)] : nullptr;
    static const char *errors[] = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A"};
    // Runs parallel to errors: the code at a position belongs to the name at the same position, so
    // 0x07 gives #DIV/0!.
    static const int errorCodes[] = {0x00, 0x07, 0x0F, 0x17, 0x1D, 0x24, 0x2A};
    auto formatKind = [](const QString &code) { return isDateFormat(code) ? (isTimeOnlyFormat(code) ? 2 : 1) : 0; };
    for (unsigned int r = 0; r < rows; ++r) {
        Row row;
        row.index = int(r) + 1;
        for (unsigned short c = 0; c < cols; ++c) {
            FreeXL_CellValue v;
            if (freexl_get_cell_value(xls, r, c, &v) != FREEXL_OK)
                continue;
            const detail::BiffCell *bc = nullptr;
            if (bs) {
                // Both FreeXL and the key count rows and columns from 0; only row.index counts
                // from 1.
                auto it = bs->cells.constFind(detail::BiffBook::key(int(r), c));
                if (it != bs->cells.constEnd())
                    bc = &it.value();
            }
            const QString code = bc ? biffFormat(bc->xf) : QString();
            Cell cell;
            double serial = 0;
            bool isNumber = false;
            // Plain numbers only set serial and isNumber and are finished after the switch; the
            // other types fill the cell here.
            switch (v.type) {
            case FREEXL_CELL_INT:
                serial = double(v.value.int_value);
                isNumber = true;
                break;
            case FREEXL_CELL_DOUBLE:
                serial = v.value.double_value;
                isNumber = true;
                break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
                cell.type = Cell::Text;
                cell.value = QString::fromUtf8(v.value.text_value);
                cell.format = code.isEmpty() ? QStringLiteral("General") : code;
                cell.text = bc ? formatText(cell.value.toString(), code) : cell.value.toString();
                break;
            case FREEXL_CELL_DATE:
            case FREEXL_CELL_DATETIME:
            case FREEXL_CELL_TIME: {
                const QString t = QString::fromLatin1(v.value.text_value);
                // FreeXL gives dates as text cut to whole seconds, so the record's number is
                // preferred. Without it the text is converted back: 12:00:00 is 43,200,000 ms of
                // 86,400,000, which gives 0.5.
                if (bc && bc->kind == detail::BiffCell::Number) {
                    serial = bc->number;
                } else if (v.type == FREEXL_CELL_DATE) {
                    serial = dateToSerial(QDate::fromString(t, QStringLiteral("yyyy-MM-dd")), date1904);
                } else if (v.type == FREEXL_CELL_DATETIME) {
                    serial = dateToSerial(QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss")), date1904);
                } else {
                    serial = QTime::fromString(t, QStringLiteral("HH:mm:ss")).msecsSinceStartOfDay() / 86400000.0;
                }
                QString dcode = code;
                // FreeXL took the value for a date, so a missing or non-date code is replaced by
                // one that fits its type; otherwise the text would show a bare number.
                if (dcode.isEmpty() || !isDateFormat(dcode))
                    dcode = v.type == FREEXL_CELL_DATE ? loc.shortDate
                          : v.type == FREEXL_CELL_TIME ? QStringLiteral("h:mm:ss")
                                                       : loc.shortDate + QStringLiteral(" h:mm:ss");
                numberCell(cell, serial, dcode, v.type == FREEXL_CELL_TIME ? 2 : 1);
                break;
            }
            default:
                // formula results, Boolean and error cells
                if (!bc)
                    continue;
                switch (bc->kind) {
                case detail::BiffCell::Number:
                    serial = bc->number;
                    isNumber = true;
                    break;
                // Ordinary texts have come from FreeXL in the cases above, so here a text counts
                // only as the result of a formula.
                case detail::BiffCell::Text:
                case detail::BiffCell::EmptyText:
                    if (!bc->formula)
                        continue;
                    cell.type = Cell::Text;
                    cell.value = bc->text;
                    cell.format = code;
                    cell.text = formatText(bc->text, code);
                    break;
                case detail::BiffCell::Boolean:
                    cell.type = Cell::Boolean;
                    cell.value = bc->number != 0;
                    cell.format = code;
                    cell.text = bc->number != 0 ? loc.trueText : loc.falseText;
                    break;
                case detail::BiffCell::Error: {
                    // Stays the answer for a code that is not in the table.
                    QString e = QStringLiteral("#N/A");
                    for (int k = 0; k < 7; ++k)
                        if (errorCodes[k] == int(bc->number))
                            e = QString::fromLatin1(errors[k]);
                    cell.type = Cell::Error;
                    cell.value = e;
                    cell.format = code;
                    cell.text = e;
                    break;
                }
                }
                break;
            }
            if (isNumber) {
                const QString ncode = code.isEmpty() ? QStringLiteral("General") : code;
                numberCell(cell, serial, ncode, formatKind(ncode));
            }
            if (cell.isEmpty())
                continue;
            // Columns come in ascending order, so padding and appending are enough: a value at c =
            // 3 after one stored cell adds two empty ones and lands at index 3.
            while (row.cells.size() < int(c))
                row.cells.append(Cell());
            row.cells.append(std::move(cell));
        }
        // Here the cells alone tell whether the row has anything, as the width is worked out only
        // in readXlsxRows. Empty rows are not passed on.
        if (!row.cells.isEmpty() && !fn(row))
            return;
    }
}

} // namespace kt::xlsx
