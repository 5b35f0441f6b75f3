#include "xlsx/Workbook.h"
#include "xlsx/Internal.h"
#include "xlsx/Package.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QXmlStreamReader>
#include <freexl.h>

namespace kt::xlsx {

using detail::Package;

static const Cell kEmptyCell;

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
    int pos = m_index[size_t(row)];
    if (pos == 0)
        return kEmptyCell;
    return m_rows[size_t(pos - 1)].at(column);
}

struct SheetInfo {
    QString name;
    QString part; // xlsx: the worksheet part; xls: empty
    int xlsIndex = -1;
};

struct Workbook::Impl {
    QString path;
    Format format = Xlsx;
    TextLocale loc;
    Package pkg;
    std::vector<SheetInfo> sheets;
    QStringList sst;
    std::vector<QString> xfFormat; // style index -> format code
    std::vector<char> xfIsDate;
    bool date1904 = false;
    const void *xls = nullptr;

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

int Workbook::sheetIndex(const QString &name) const
{
    if (d)
        for (size_t i = 0; i < d->sheets.size(); ++i)
            if (d->sheets[i].name == name)
                return int(i);
    return -1;
}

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

static void extend(Range &r, const Row &row)
{
    int first = 0;
    for (int i = 0; i < row.cells.size(); ++i)
        if (!row.cells[i].isEmpty()) {
            first = i + 1;
            break;
        }
    if (first == 0)
        return;
    int last = row.lastColumn();
    if (r.isEmpty()) {
        r = {row.index, first, row.index, last};
        return;
    }
    r.firstRow = std::min(r.firstRow, row.index);
    r.lastRow = std::max(r.lastRow, row.index);
    r.firstColumn = std::min(r.firstColumn, first);
    r.lastColumn = std::max(r.lastColumn, last);
}

Range Workbook::usedRange(int index) const
{
    Range r;
    forEachRow(index, [&](const Row &row) {
        extend(r, row);
        return true;
    });
    return r;
}

Sheet Workbook::sheet(int index) const
{
    Sheet out;
    forEachRow(index, [&](const Row &row) {
        extend(out.usedRange, row);
        if (out.m_index.size() <= size_t(row.index))
            out.m_index.resize(size_t(row.index) + 1, 0);
        if (out.m_index[size_t(row.index)] != 0) {
            // A row given twice: the later cells win
            Row &prev = out.m_rows[size_t(out.m_index[size_t(row.index)] - 1)];
            for (int c = 0; c < row.cells.size(); ++c) {
                if (row.cells[c].isEmpty())
                    continue;
                while (prev.cells.size() <= c)
                    prev.cells.append(Cell());
                prev.cells[c] = row.cells[c];
            }
            return true;
        }
        out.m_rows.push_back(row);
        out.m_index[size_t(row.index)] = int(out.m_rows.size());
        return true;
    });
    out.name = d->sheets[size_t(index)].name;
    return out;
}

// ---------------------------------------------------------------- xlsx

void Workbook::Impl::openXlsx(const Limits &limits)
{
    pkg.open(path, limits);
    QString wb = pkg.relationshipByType(QString(), QStringLiteral("/officeDocument"));
    if (wb.isEmpty() && pkg.has(QStringLiteral("xl/workbook.xml")))
        wb = QStringLiteral("xl/workbook.xml");
    if (wb.isEmpty() || !pkg.has(wb))
        fail(tr("в книге нет части workbook.xml (файл не является книгой .xlsx)"));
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
            for (const auto &a : x.attributes())
                if (a.name() == QLatin1String("id"))
                    rid = a.value().toString();
            QString type = relTypes.value(rid);
            if (!type.endsWith(QLatin1String("/worksheet")))
                continue; // chart and dialog sheets are no worksheets
            s.part = rels.value(rid);
            if (s.part.isEmpty() || !pkg.has(s.part))
                fail(tr("в книге нет части листа \"%1\"").arg(s.name));
            sheets.push_back(s);
        }
    }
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
    int depth = 1;
    bool inPhonetic = false;
    while (depth > 0 && !x.atEnd()) {
        auto t = x.readNext();
        if (t == QXmlStreamReader::StartElement) {
            ++depth;
            if (x.name() == QLatin1String("rPh"))
                inPhonetic = true;
            else if (x.name() == QLatin1String("t") && !inPhonetic) {
                out += x.readElementText();
                --depth;
            }
        } else if (t == QXmlStreamReader::EndElement) {
            --depth;
            if (x.name() == QLatin1String("rPh"))
                inPhonetic = false;
        }
    }
    return detail::decodeEscapes(out);
}

void Workbook::Impl::readSharedStrings(const QString &part)
{
    auto dev = pkg.stream(part, pkg.limits().maxPartSize);
    QXmlStreamReader x(dev.get());
    while (!x.atEnd()) {
        if (x.readNext() == QXmlStreamReader::StartElement) {
            if (x.name() == QLatin1String("si"))
                sst << readRichText(x);
            else if (x.name() == QLatin1String("sst")) {
                qint64 n = x.attributes().value(QLatin1String("uniqueCount")).toLongLong();
                if (n > 0 && n < 50000000)
                    sst.reserve(qsizetype(n));
            }
        }
    }
    if (x.hasError())
        pkg.xmlFail(part, x.lineNumber(), x.errorString());
}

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
                QString code = custom.contains(id) ? custom.value(id) : builtinFormatCode(id, loc);
                if (code.isEmpty())
                    code = QStringLiteral("General");
                xfFormat.push_back(code);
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
    int kind = 0;
    if (style >= 0 && size_t(style) < xfFormat.size()) {
        c.format = xfFormat[size_t(style)];
        kind = xfIsDate[size_t(style)];
    } else {
        c.format = QStringLiteral("General");
    }
    if (kind != 0 && v >= 0 && v < 2958466) {
        c.type = Cell::Date;
        QDateTime dt = serialToDateTime(v, date1904);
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
    c.text = formatNumber(v, c.format, loc, date1904);
}

void Workbook::Impl::readXlsxRows(const SheetInfo &s, const std::function<bool(const Row &)> &fn) const
{
    auto dev = pkg.stream(s.part, pkg.limits().maxSheetPartSize);
    QXmlStreamReader x(dev.get());
    Row row;
    int lastRow = 0;
    bool inRow = false;
    int col = 0;
    auto failCell = [&](const QString &why) {
        throw Error(path, tr("лист \"%1\", строка %2: %3").arg(s.name).arg(row.index).arg(why));
    };
    while (!x.atEnd()) {
        auto t = x.readNext();
        if (t == QXmlStreamReader::StartElement) {
            QStringView name = x.name();
            if (name == QLatin1String("row")) {
                QStringView r = x.attributes().value(QLatin1String("r"));
                int idx = r.isEmpty() ? lastRow + 1 : r.toInt();
                if (idx < 1 || idx > MaxRows)
                    throw Error(path, tr("лист \"%1\": недопустимый номер строки \"%2\"").arg(s.name, r.toString()));
                row.index = idx;
                row.cells.clear();
                lastRow = idx;
                inRow = true;
                col = 0;
            } else if (name == QLatin1String("c") && inRow) {
                const auto attrs = x.attributes();
                QStringView r = attrs.value(QLatin1String("r"));
                int cr = 0, cc = 0;
                if (r.isEmpty()) {
                    cc = col + 1;
                } else if (!parseCellName(r, &cr, &cc)) {
                    failCell(tr("недопустимая ссылка на ячейку \"%1\"").arg(r.toString()));
                }
                if (cc > MaxColumns)
                    failCell(tr("слишком много столбцов"));
                col = cc;
                QStringView tv = attrs.value(QLatin1String("t"));
                int style = attrs.hasAttribute(QLatin1String("s")) ? attrs.value(QLatin1String("s")).toInt() : 0;
                QString v;
                bool hasV = false;
                QString inl;
                bool hasInline = false;
                int depth = 1;
                while (depth > 0 && !x.atEnd()) {
                    auto k = x.readNext();
                    if (k == QXmlStreamReader::StartElement) {
                        if (x.name() == QLatin1String("v")) {
                            v = x.readElementText();
                            hasV = true;
                        } else if (x.name() == QLatin1String("is")) {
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
                if (tv == QLatin1String("s")) {
                    if (hasV) {
                        bool ok = false;
                        int i = v.toInt(&ok);
                        if (!ok || i < 0 || i >= sst.size())
                            failCell(tr("ячейка %1 ссылается на отсутствующую строку %2").arg(cellName(row.index, cc), v));
                        c.type = Cell::Text;
                        c.value = sst.at(i);
                    }
                } else if (tv == QLatin1String("inlineStr")) {
                    if (hasInline || hasV) {
                        c.type = Cell::Text;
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
                        QDateTime dt = QDateTime::fromString(v, Qt::ISODateWithMs);
                        if (!dt.isValid())
                            dt = QDateTime(QDate::fromString(v, Qt::ISODate), QTime(0, 0));
                        if (!dt.isValid())
                            failCell(tr("ячейка %1: недопустимая дата \"%2\"").arg(cellName(row.index, cc), v));
                        makeNumberCell(c, dateToSerial(dt, date1904), style);
                    }
                } else {
                    if (hasV && !v.trimmed().isEmpty()) {
                        bool ok = false;
                        double d = v.trimmed().toDouble(&ok);
                        if (!ok)
                            failCell(tr("ячейка %1: недопустимое число \"%2\"").arg(cellName(row.index, cc), v));
                        makeNumberCell(c, d, style);
                    }
                }
                if (c.type == Cell::Text) {
                    if (size_t(style) < xfFormat.size())
                        c.format = xfFormat[size_t(style)];
                    QString sv = c.value.toString();
                    c.text = c.format.isEmpty() || c.format == QLatin1String("General") || c.format == QLatin1String("@")
                                 ? sv
                                 : formatText(sv, c.format);
                } else if (c.type == Cell::Boolean || c.type == Cell::Error) {
                    if (size_t(style) < xfFormat.size())
                        c.format = xfFormat[size_t(style)];
                }
                if (!c.isEmpty()) {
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
                x.skipCurrentElement();
            }
        } else if (t == QXmlStreamReader::EndElement) {
            if (x.name() == QLatin1String("row")) {
                inRow = false;
                if (!row.cells.isEmpty() && !fn(row))
                    return;
            } else if (x.name() == QLatin1String("sheetData")) {
                break;
            }
        }
    }
    if (x.hasError()) {
        auto *zd = dev.get();
        QString why = zd->errorString().isEmpty() || zd->errorString() == QLatin1String("Unknown error") ? x.errorString()
                                                                                                           : zd->errorString();
        pkg.xmlFail(s.part, x.lineNumber(), why);
    }
}

// ---------------------------------------------------------------- xls

void Workbook::Impl::openXls()
{
    const void *h = nullptr;
    int rc = freexl_open(QFile::encodeName(path).constData(), &h);
    if (rc != FREEXL_OK) {
        if (h)
            freexl_close(h);
        if (rc == FREEXL_BIFF_WORKBOOK_NOT_FOUND)
            fail(tr("в файле нет книги Excel (возможно, он зашифрован или это документ другой программы)"));
        fail(tr("файл .xls поврежден или не поддерживается (код FreeXL %1)").arg(rc));
    }
    xls = h;
    unsigned int pwd = 0;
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
}

void Workbook::Impl::readXlsRows(const SheetInfo &s, const std::function<bool(const Row &)> &fn) const
{
    if (freexl_select_active_worksheet(xls, (unsigned short)s.xlsIndex) != FREEXL_OK)
        fail(tr("лист \"%1\" не читается").arg(s.name));
    unsigned int rows = 0;
    unsigned short cols = 0;
    if (freexl_worksheet_dimensions(xls, &rows, &cols) != FREEXL_OK)
        fail(tr("лист \"%1\" не читается").arg(s.name));
    const QString general = QStringLiteral("General");
    const QString dateCode = loc.shortDate;
    for (unsigned int r = 0; r < rows; ++r) {
        Row row;
        row.index = int(r) + 1;
        for (unsigned short c = 0; c < cols; ++c) {
            FreeXL_CellValue v;
            if (freexl_get_cell_value(xls, r, c, &v) != FREEXL_OK)
                continue;
            Cell cell;
            switch (v.type) {
            case FREEXL_CELL_INT:
                cell.type = Cell::Number;
                cell.value = double(v.value.int_value);
                cell.format = general;
                cell.text = generalNumber(double(v.value.int_value), loc.decimal);
                break;
            case FREEXL_CELL_DOUBLE:
                cell.type = Cell::Number;
                cell.value = v.value.double_value;
                cell.format = general;
                cell.text = generalNumber(v.value.double_value, loc.decimal);
                break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
                cell.type = Cell::Text;
                cell.value = QString::fromUtf8(v.value.text_value);
                cell.format = general;
                cell.text = cell.value.toString();
                break;
            case FREEXL_CELL_DATE: {
                QDate d = QDate::fromString(QString::fromLatin1(v.value.text_value), QStringLiteral("yyyy-MM-dd"));
                if (!d.isValid())
                    continue;
                cell.type = Cell::Date;
                cell.value = d;
                cell.format = dateCode;
                cell.text = formatNumber(dateToSerial(d, false), dateCode, loc);
                break;
            }
            case FREEXL_CELL_DATETIME: {
                QDateTime dt = QDateTime::fromString(QString::fromLatin1(v.value.text_value), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
                if (!dt.isValid())
                    continue;
                cell.type = Cell::Date;
                cell.value = dt.time() == QTime(0, 0) ? QVariant(dt.date()) : QVariant(dt);
                cell.format = dateCode + QStringLiteral(" h:mm:ss");
                cell.text = formatNumber(dateToSerial(dt, false), cell.format, loc);
                break;
            }
            case FREEXL_CELL_TIME: {
                QTime t = QTime::fromString(QString::fromLatin1(v.value.text_value), QStringLiteral("HH:mm:ss"));
                if (!t.isValid())
                    continue;
                cell.type = Cell::Date;
                cell.value = t;
                cell.format = QStringLiteral("h:mm:ss");
                cell.text = t.toString(QStringLiteral("H:mm:ss"));
                break;
            }
            default:
                continue;
            }
            while (row.cells.size() < int(c))
                row.cells.append(Cell());
            row.cells.append(std::move(cell));
        }
        if (!row.cells.isEmpty() && !fn(row))
            return;
    }
}

} // namespace kt::xlsx
