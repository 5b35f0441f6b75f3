/*
 * Fills a template workbook with rows of values and saves the result as a new workbook. Added rows
 * are encoded at once into compact bytes, which spill to a temporary file when large. Saving
 * streams each affected worksheet of the template through an XML reader, weaves the encoded rows
 * in by row and column, and compresses the output on the way. Only then are the styles written,
 * because the merge adds the date styles it needs. Untouched parts are copied still compressed,
 * and the target is replaced after the new archive is complete. Opening a template has to come
 * before the other operations on it.
 */
#include "xlsx/TemplateWriter.h"
#include "xlsx/Deflate.h"
#include "xlsx/Internal.h"
#include "xlsx/NumberFormat.h"
#include "xlsx/Package.h"
#include "xlsx/WriterImpl.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <QXmlStreamReader>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <zip.h>
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kt::xlsx {

using namespace detail;

// Keeps the messages here in the same translation context, "xlsx", that the package reader uses.
static QString tr(const char *s)
{
    return QCoreApplication::translate("xlsx", s);
}

// The deflate level of written parts (the usual one; libzip would take the
// slowest)
static const zip_uint32_t kDeflateLevel = 6;

namespace detail {

// ------------------------------------------------------------ escaping

void appendEscaped(QByteArray &out, QStringView s, bool attr)
{
    // Fast path: plain ASCII without specials
    const qsizetype n = s.size();
    // Works in turns: the run of plain ASCII from i to j is copied one byte per character, then
    // either one special character or a whole run of non-ASCII is handled. Output is appended, so
    // callers can build on what the buffer already holds.
    const char16_t *p = s.utf16();
    qsizetype i = 0;
    while (i < n) {
        qsizetype j = i;
        while (j < n) {
            char16_t c = p[j];
            // A quote ends the run in element text too, although it is then written unchanged;
            // only in attributes does it become an entity.
            if (c >= 0x80 || c == u'&' || c == u'<' || c == u'>' || c == u'"' || c < 0x20)
                break;
            ++j;
        }
        if (j > i) {
            const qsizetype old = out.size();
            out.resize(old + (j - i));
            char *d = out.data() + old;
            for (qsizetype k = i; k < j; ++k)
                *d++ = char(p[k]);
            i = j;
        }
        if (i >= n)
            break;
        char16_t c = p[i];
        if (c == u'&')
            out.append("&amp;", 5);
        else if (c == u'<')
            out.append("&lt;", 4);
        else if (c == u'>')
            out.append("&gt;", 4);
        else if (c == u'"')
            out.append(attr ? "&quot;" : "\"", attr ? 6 : 1);
        else if (c < 0x20) {
            // An XML parser turns a raw line feed or tab in an attribute into a space, so there
            // they go as character references. A raw carriage return would be read back as a line
            // feed even in text, so it is a reference in both cases.
            if (c == u'\n')
                out.append(attr ? "&#10;" : "\n");
            else if (c == u'\t')
                out.append(attr ? "&#9;" : "\t");
            else if (c == u'\r')
                out.append("&#13;");
            // other control characters cannot appear in XML: dropped here
            // (cell texts are escaped as _xHHHH_ before they come here)
        } else {
            // run of non-ASCII
            qsizetype j2 = i;
            // Converting the run as a whole keeps the two halves of a surrogate pair together;
            // converted singly, neither half would be a valid character. The continue skips the
            // ++i below, as i already stands after the run.
            while (j2 < n && p[j2] >= 0x80)
                ++j2;
            out.append(s.mid(i, j2 - i).toUtf8());
            i = j2;
            continue;
        }
        ++i;
    }
}

// "x:row" gives "row"; a name without a colon comes back as it is. The view points into the
// argument's text.
static QStringView localName(QStringView q)
{
    qsizetype c = q.indexOf(u':');
    return c < 0 ? q : q.mid(c + 1);
}

// The colon is kept, "x:row" giving "x:", so that the result can be put directly before an element
// name whether or not there is a prefix.
static QString prefixOf(QStringView q)
{
    qsizetype c = q.indexOf(u':');
    return c < 0 ? QString() : q.left(c + 1).toString();
}

QString writeFailure(const QString &folder, const QString &what)
{
    // Less than 1 MB free (1 << 20 bytes) counts as a full disk even when errno says something
    // else. If the folder's disk cannot be queried, errno alone decides; otherwise the caller's
    // text is returned.
    const QStorageInfo disk(folder);
    if (errno == ENOSPC || (disk.isValid() && disk.bytesAvailable() < (1 << 20)))
        return tr("Нет места на диске (папка %1); файл не записан").arg(QDir::toNativeSeparators(folder));
    return what;
}

// A chunk writer onto a file: bytes gather in a buffer that is flushed when
// large.
struct Sink {
    QFile *file = nullptr;
    ParallelDeflate *deflate = nullptr;  // when set, the bytes go compressed
    QByteArray buf;
    QString path; // for messages
    void flush()
    {
        if (buf.isEmpty())
            return;
        if (deflate) {
            deflate->add(buf);
            return;
        }
        // A short write counts as a failure as well, since the rest of the buffer would otherwise
        // be lost unnoticed.
        if (file->write(buf) != buf.size())
            throw Error(path, writeFailure(QFileInfo(file->fileName()).absolutePath(),
                                           tr("не записывается временный файл: %1").arg(file->errorString())));
        buf.clear();
    }
    void maybeFlush()
    {
        // Called between rows and tokens, never inside one, so the buffer may pass 1 MB by the
        // size of one row or token.
        if (buf.size() > (1 << 20))
            flush();
    }
};

} // namespace detail

// ------------------------------------------------------------ block encoding

// Encoded rows of a block beyond this size move to a temporary file.
static const qsizetype kSpillSize = qsizetype(1) << 20;

// The first byte of each encoded cell. Both text tags, the number and both date tags are followed
// by a length and that many bytes; the others stand alone. Block::addRow() writes this form and
// gather in mergeSheet() reads it, so a new tag has to be added to both.
enum Tag : char { TClear = 0, TText = 1, TTextPreserve = 2, TNumber = 3, TTrue = 4, TFalse = 5, TDate = 6, TDateTime = 7, TError = 8 };

// Seven bits to a byte, lowest first, with the top bit meaning that more follow: 300 becomes 0xAC
// 0x02, and values below 128 take one byte.
static void putLen(QByteArray &b, quint32 n)
{
    while (n >= 0x80) {
        b.append(char((n & 0x7F) | 0x80));
        n >>= 7;
    }
    b.append(char(n));
}

// Reverses putLen() and leaves p behind the length: 0xAC 0x02 gives 44 + (2 << 7) = 300. There is
// no end of data to test against, so p has to stand exactly at a written length.
static quint32 getLen(const char *&p)
{
    quint32 n = 0;
    int shift = 0;
    for (;;) {
        unsigned char c = static_cast<unsigned char>(*p++);
        n |= quint32(c & 0x7F) << shift;
        if (!(c & 0x80))
            break;
        shift += 7;
    }
    return n;
}

// A number as a spreadsheet writes it: the shortest text that reads back as
// the same value; whole numbers that a double holds exactly (up to 2^53) in
// digits alone ("1125000000", never "1.125e+09"), and no "-0".
static void putNumber(QByteArray &b, double v)
{
    // Enough for both forms: a whole number has at most 16 digits and a sign here, and the
    // shortest form of a double takes up to 24 characters.
    char tmp[40];
    // Negative zero also equals 0, and the assignment replaces it with the positive one.
    if (v == 0)
        v = 0.0;
    const bool whole = std::fabs(v) <= 9007199254740992.0 && std::floor(v) == v;
    auto r = whole ? std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::fixed) : std::to_chars(tmp, tmp + sizeof tmp, v);
    putLen(b, quint32(r.ptr - tmp));
    b.append(tmp, qsizetype(r.ptr - tmp));
}

// Appends one row as the number of values, then a tag for each and, where the tag has one, its
// length and bytes. The values 5 and true become the bytes 2, 3, 1, '5', 4: two cells, a TNumber
// of length 1, a TTrue. Cells carry no column, so their order alone places them.
void Block::addRow(const QVariantList &values, const QString &file, const QString &sheetName)
{
    // The row's number on the sheet: a block starting at row 10 with 3 rows so far puts this one
    // at 13. Both range checks come before anything is appended to data.
    const int r = firstRow + rowCount;
    if (r > MaxRows)
        throw Error(file, tr("лист \"%1\": строка %2 за пределами формата .xlsx (не более %3 строк на листе)")
                              .arg(sheetName).arg(r).arg(MaxRows));
    if (!values.isEmpty() && firstColumn + values.size() - 1 > MaxColumns)
        throw Error(file, tr("лист \"%1\": столбец %2 за пределами формата .xlsx (не более %3 столбцов)")
                              .arg(sheetName).arg(firstColumn + values.size() - 1).arg(MaxColumns));
    putLen(data, quint32(values.size()));
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QVariant &v = values.at(i);
        const int type = v.typeId();
        // An empty value still takes its place, otherwise the values after it would move one
        // column left. In the merge it empties the template's cell but keeps the style.
        if (!v.isValid() || v.isNull()) {
            data.append(char(TClear));
            continue;
        }
        switch (type) {
        case QMetaType::QString: {
            const QString &s = *static_cast<const QString *>(v.constData());
            // Counted in UTF-16 units of the text itself; the escaped form stored below may be
            // longer.
            if (s.size() > MaxCellText)
                throw Error(file, tr("лист \"%1\", ячейка %2: текст из %3 знаков длиннее допустимых в ячейке %4")
                                      .arg(sheetName, cellName(r, firstColumn + int(i))).arg(s.size()).arg(MaxCellText));
            // Without the preserve mark a spreadsheet program may drop spaces at either end of the
            // text.
            bool preserve = !s.isEmpty() && (s.front().isSpace() || s.back().isSpace());
            data.append(char(preserve ? TTextPreserve : TText));
            scratch.clear();
            // encodeEscapes() has to come first, because appendEscaped() drops the control
            // characters it still finds. Escaping here, once, lets the merge copy the bytes
            // straight into the sheet.
            appendEscaped(scratch, encodeEscapes(s), false);
            putLen(data, quint32(scratch.size()));
            data.append(scratch);
            maxColumn = std::max(maxColumn, firstColumn + int(i));
            break;
        }
        case QMetaType::Bool:
            data.append(char(v.toBool() ? TTrue : TFalse));
            maxColumn = std::max(maxColumn, firstColumn + int(i));
            break;
        case QMetaType::QDate: {
            QDate d = v.toDate();
            if (!d.isValid()) {
                data.append(char(TClear));
                break;
            }
            data.append(char(TDate));
            putNumber(data, dateToSerial(d));
            maxColumn = std::max(maxColumn, firstColumn + int(i));
            break;
        }
        case QMetaType::QDateTime: {
            QDateTime dt = v.toDateTime();
            if (!dt.isValid()) {
                data.append(char(TClear));
                break;
            }
            // A moment at exactly 00:00 is shown as a plain date, so it will get the date style
            // without a time.
            bool midnight = dt.time() == QTime(0, 0);
            data.append(char(midnight ? TDate : TDateTime));
            putNumber(data, dateToSerial(dt));
            maxColumn = std::max(maxColumn, firstColumn + int(i));
            break;
        }
        default: {
            bool ok = false;
            // Takes numbers of the types that have no case of their own. Whatever does not convert
            // to a number falls back to its text.
            double d = v.toDouble(&ok);
            if (!ok) {
                // anything else is written as its text
                QString s = v.toString();
                if (s.size() > MaxCellText)
                    throw Error(file, tr("лист \"%1\", ячейка %2: текст из %3 знаков длиннее допустимых в ячейке %4")
                                          .arg(sheetName, cellName(r, firstColumn + int(i))).arg(s.size()).arg(MaxCellText));
                data.append(char(TText));
                scratch.clear();
                appendEscaped(scratch, encodeEscapes(s), false);
                putLen(data, quint32(scratch.size()));
                data.append(scratch);
            } else if (!std::isfinite(d)) {
                data.append(char(TError));
            } else {
                data.append(char(TNumber));
                putNumber(data, d);
            }
            maxColumn = std::max(maxColumn, firstColumn + int(i));
            break;
        }
        }
    }
    // Empty values at the end of the row count as well: mergeSheet() sizes its column slots by
    // maxColumn, and gather stores these cells into slots too.
    if (!values.isEmpty())
        maxColumn = std::max(maxColumn, firstColumn + int(values.size()) - 1);
    ++rowCount;
    // Tested after a complete row, so rows are not split between two writes here, and less than
    // kSpillSize stays in memory between calls.
    if (data.size() >= kSpillSize) {
        if (!spill) {
            spill = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/kt-block-XXXXXX"));
            if (!spill->open())
                throw Error(file, tr("не создается временный файл: %1").arg(spill->errorString()));
        }
        // A mapping covers the file only as long as it was when mapped. It is dropped before the
        // file grows, and rows() makes a new one.
        if (mapped) {
            spill->unmap(mapped);
            mapped = nullptr;
        }
        if (spill->write(data) != data.size())
            throw Error(file, tr("не записывается временный файл: %1").arg(spill->errorString()));
        // Truncating keeps the allocated memory for the next rows, unlike the clear() in rows().
        data.truncate(0);
    }
}

// Returns the start of all encoded rows in one piece, from memory or from the mapped spill file.
// The pointer holds until the next addRow(), which may reallocate the buffer or drop the mapping.
const char *Block::rows(const QString &file)
{
    if (!spill)
        return data.constData();
    // The tail still in memory goes to the file first, so that one mapping covers the whole block.
    // The flush is needed because a mapping does not see bytes still waiting in the file object's
    // buffer.
    if (!data.isEmpty()) {
        if (mapped)
            spill->unmap(mapped);
        mapped = nullptr;
        if (spill->write(data) != data.size() || !spill->flush())
            throw Error(file, tr("не записывается временный файл: %1").arg(spill->errorString()));
        data.clear();
    }
    if (!mapped) {
        // The size is not zero here: the spill file exists only after a first write of at least
        // kSpillSize bytes.
        mapped = spill->map(0, spill->size());
        if (!mapped)
            throw Error(file, tr("не читается временный файл: %1").arg(spill->errorString()));
    }
    return reinterpret_cast<const char *>(mapped);
}

// ------------------------------------------------------------ BlockWriter

struct BlockWriter::Impl {
    // Points to a block owned by the worksheet's list, so a writer must not be used after its
    // template is closed or another one is opened.
    Block *block;
    QString file;
    QString sheetName;
};

BlockWriter::BlockWriter(Impl *impl) : d(impl) {}
// The source loses its pointer, so that just one of the two destructors deletes the Impl. A writer
// that was moved from can only be destroyed or left alone.
BlockWriter::BlockWriter(BlockWriter &&o) noexcept : d(o.d) { o.d = nullptr; }
BlockWriter::~BlockWriter() { delete d; }

void BlockWriter::addRow(const QVariantList &values)
{
    d->block->addRow(values, d->file, d->sheetName);
}

int BlockWriter::rowCount() const
{
    return d->block->rowCount;
}

// ------------------------------------------------------------ styles

static QString attrPattern(const char *name)
{
    // The word boundary keeps a name from matching inside a longer one: "count" is not found in
    // "uniqueCount". Only values in double quotes are matched.
    return QStringLiteral("\\b%1=\"[^\"]*\"").arg(QLatin1String(name));
}

// Replaces the attribute's value, or adds the attribute right behind the element name when it is
// absent. The value goes in unescaped; the callers here pass numbers. The tag has to start with
// its angle bracket, as the search for the end of the name begins at position 1.
static QString setAttr(QString tag, const char *name, const QString &value)
{
    QRegularExpression re(attrPattern(name));
    QString repl = QStringLiteral("%1=\"%2\"").arg(QLatin1String(name), value);
    if (re.match(tag).hasMatch())
        return tag.replace(re, repl);
    // insert after the element name
    int sp = 1;
    while (sp < tag.size() && !tag.at(sp).isSpace() && tag.at(sp) != u'/' && tag.at(sp) != u'>')
        ++sp;
    tag.insert(sp, QLatin1Char(' ') + repl);
    return tag;
}

// Walks the styles once and notes where the interesting elements lie in the text, so that result()
// can insert into it and leave the rest untouched. It also gathers the number format of each cell
// style, which dateStyle() needs.
void Styles::parse(const QString &xml, const TextLocale &loc)
{
    text = xml;
    QXmlStreamReader x(text);
    qint64 prev = 0;
    bool inXfs = false, inNumFmts = false;
    int depthInXf = 0;
    qint64 xfStart = -1;
    while (!x.atEnd()) {
        auto t = x.readNext();
        // The offset is the end of the token just read, and prev the end of the one before. So a
        // tag begins at prev and ends at off.
        qint64 off = x.characterOffset();
        if (t == QXmlStreamReader::StartElement) {
            QStringView n = x.name();
            // The first start tag is the root. Its end is where a new list of number formats can
            // go, and its prefix is used for the elements that are added.
            if (rootEnd < 0) {
                rootEnd = off;
                prefix = prefixOf(x.qualifiedName());
            }
            if (n == QLatin1String("numFmts")) {
                inNumFmts = true;
                numFmtsStart = prev;
            } else if (inNumFmts && n == QLatin1String("numFmt")) {
                int id = x.attributes().value(QLatin1String("numFmtId")).toInt();
                custom.insert(id, x.attributes().value(QLatin1String("formatCode")).toString());
                maxNumFmt = std::max(maxNumFmt, id);
            } else if (n == QLatin1String("cellXfs")) {
                inXfs = true;
                cellXfsStart = prev;
                cellXfsTagEnd = off;
            } else if (inXfs) {
                // Only a direct child counts as a cell style. Elements nested in it, such as
                // alignment, just raise the depth, and the style ends when the depth is back at 0.
                if (depthInXf == 0 && n == QLatin1String("xf")) {
                    xfStart = prev;
                    int id = x.attributes().value(QLatin1String("numFmtId")).toInt();
                    xfNumFmt.push_back(id);
                }
                ++depthInXf;
            }
        } else if (t == QXmlStreamReader::EndElement) {
            QStringView n = x.name();
            if (n == QLatin1String("numFmts")) {
                inNumFmts = false;
                numFmtsEnd = prev; // position of </numFmts>
            } else if (n == QLatin1String("cellXfs")) {
                inXfs = false;
                cellXfsClose = prev;
            } else if (inXfs) {
                --depthInXf;
                if (depthInXf == 0) {
                    // Keeps the whole element with its children. xfRaw, xfNumFmt and xfIsDate run
                    // in parallel, their index being the style number that cells refer to.
                    xfRaw.push_back(text.mid(xfStart, off - xfStart));
                }
            }
        }
        prev = off;
    }
    if (x.hasError())
        throw std::runtime_error(x.errorString().toStdString());
    // Done after the walk, when the custom codes are all known. A custom code takes precedence
    // over a built-in one with the same id.
    for (size_t i = 0; i < xfNumFmt.size(); ++i) {
        int id = xfNumFmt[i];
        QString code = custom.contains(id) ? custom.value(id) : builtinFormatCode(id, loc);
        xfIsDate.push_back(isDateFormat(code));
    }
    // Ids below 164 are reserved for built-in formats, so the first one added is 164 unless the
    // template already goes higher.
    if (maxNumFmt < 163)
        maxNumFmt = 163;
}

// Compares codes character by character, so two spellings of the same look count as two formats. A
// new code is entered in custom as well, which lets the next call find it and result() count it.
int Styles::numFmtFor(const QString &code)
{
    for (auto it = custom.cbegin(); it != custom.cend(); ++it)
        if (it.value() == code)
            return it.key();
    int id = ++maxNumFmt;
    custom.insert(id, code);
    addedNumFmts.append({id, code});
    return id;
}

// Gives a style number that looks like base but shows a date, making the style on first use. The
// merge calls it for each date cell, so result() must not be taken before all sheets are merged.
int Styles::dateStyle(int base, bool withTime)
{
    // A style that already shows dates stays as the template has it, even when a time is asked
    // for.
    if (base >= 0 && size_t(base) < xfIsDate.size() && xfIsDate[size_t(base)])
        return base;
    // The lowest bit holds the time flag and the rest the base: style 5 with a time gives 11,
    // without it 10.
    const quint64 key = (quint64(quint32(base)) << 1) | (withTime ? 1 : 0);
    auto it = dateStyles.constFind(key);
    if (it != dateStyles.constEnd())
        return it.value();
    // A base outside the template's list borrows the look of style 0, or a bare style when the
    // template has none.
    QString raw;
    if (base >= 0 && size_t(base) < xfRaw.size())
        raw = xfRaw[size_t(base)];
    else if (!xfRaw.empty())
        raw = xfRaw[0];
    else
        raw = QStringLiteral("<%1xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>").arg(prefix);
    int fmt = numFmtFor(withTime ? QStringLiteral("dd\\.mm\\.yyyy\\ hh:mm:ss") : QStringLiteral("dd\\.mm\\.yyyy"));
    // change the start tag of the xf
    int tagEnd = int(raw.indexOf(u'>'));
    // Only the start tag is altered, so children such as alignment and protection survive. For an
    // element without children the tag is the whole text and the remainder is empty.
    QString tag = raw.left(tagEnd + 1);
    tag = setAttr(tag, "numFmtId", QString::number(fmt));
    tag = setAttr(tag, "applyNumberFormat", QStringLiteral("1"));
    QString clone = tag + raw.mid(tagEnd + 1);
    // Numbers go on after the parsed styles: with 10 of them and 2 added, the next is 12. This
    // holds because result() appends the added ones in the same order at the end of the list.
    int idx = int(xfRaw.size() + addedXfs.size());
    addedXfs.append(clone);
    dateStyles.insert(key, idx);
    return idx;
}

// Gives the styles part with the additions worked in; without additions it is the text as parsed.
QByteArray Styles::result() const
{
    if (addedXfs.isEmpty() && addedNumFmts.isEmpty())
        return text.toUtf8();
    QString out;
    // Pieces are inserted from the end, so that earlier offsets stay valid
    QString s = text;
    // The cell styles come after the number formats in a styles part, so they are changed first.
    // Within them the new entries go in before the count in the start tag is altered, since a
    // longer tag would shift the closing position.
    if (!addedXfs.isEmpty() && cellXfsClose >= 0) {
        QString ins;
        for (const QString &x : addedXfs)
            ins += x;
        s.insert(cellXfsClose, ins);
        QString tag = s.mid(cellXfsStart, cellXfsTagEnd - cellXfsStart);
        QString newTag = setAttr(tag, "count", QString::number(xfRaw.size() + addedXfs.size()));
        s.replace(cellXfsStart, tag.size(), newTag);
    }
    if (!addedNumFmts.isEmpty()) {
        QString ins;
        for (const auto &p : addedNumFmts) {
            QByteArray esc;
            // Escaped as an attribute, because a format code may contain quotes around literal
            // text.
            appendEscaped(esc, p.second, true);
            ins += QStringLiteral("<%1numFmt numFmtId=\"%2\" formatCode=\"%3\"/>").arg(prefix).arg(p.first).arg(QString::fromUtf8(esc));
        }
        if (numFmtsEnd >= 0) {
            s.insert(numFmtsEnd, ins);
            // count attribute
            int tagEnd = int(s.indexOf(u'>', numFmtsStart));
            QString tag = s.mid(numFmtsStart, tagEnd - numFmtsStart + 1);
            s.replace(numFmtsStart, tag.size(), setAttr(tag, "count", QString::number(custom.size())));
        } else if (numFmtsStart >= 0) {
            // <numFmts/> written empty
            int tagEnd = int(s.indexOf(u'>', numFmtsStart));
            s.replace(numFmtsStart, tagEnd - numFmtsStart + 1,
                      QStringLiteral("<%1numFmts count=\"%2\">%3</%1numFmts>").arg(prefix).arg(addedNumFmts.size()).arg(ins));
        } else {
            // With no list in the template a new one becomes the root's first child, the place the
            // format prescribes for it.
            s.insert(rootEnd, QStringLiteral("<%1numFmts count=\"%2\">%3</%1numFmts>").arg(prefix).arg(addedNumFmts.size()).arg(ins));
        }
    }
    return s.toUtf8();
}

// ------------------------------------------------------------ TemplateWriter

TemplateWriter::TemplateWriter() = default;
TemplateWriter::~TemplateWriter() = default;

bool TemplateWriter::isOpen() const { return bool(d); }
int TemplateWriter::sheetCount() const { return d ? int(d->sheets.size()) : 0; }

QStringList TemplateWriter::sheetNames() const
{
    QStringList out;
    if (d)
        for (const auto &s : d->sheets)
            out << s.name;
    return out;
}

// Finds the workbook part, its worksheets, styles and calculation chain, in that dependency: the
// content types prove the package, the package's relationships lead to the workbook, and the
// workbook's own lead to the rest. It throws at the first part that is missing or malformed.
void TemplateWriter::Impl::load()
{
    const QString ct = QStringLiteral("[Content_Types].xml");
    if (!pkg.has(ct))
        pkg.fail(tr("в книге нет части [Content_Types].xml (файл не является книгой .xlsx)"));
    contentTypes = QString::fromUtf8(pkg.read(ct));
    // Refused before anything else is looked up, so no macro workbook gets as far as being filled.
    if (contentTypes.contains(QLatin1String(kMacroTemplateMain)) || contentTypes.contains(QLatin1String(kMacroWorkbookMain)))
        pkg.fail(tr("книги и шаблоны с макросами не поддерживаются"));
    {
        // Read through only to prove that it is well formed; save() later edits this part as plain
        // text.
        QXmlStreamReader x(contentTypes);
        while (!x.atEnd())
            x.readNext();
        if (x.hasError())
            pkg.xmlFail(ct, x.lineNumber(), x.errorString());
    }
    wbPart = pkg.relationshipByType(QString(), QStringLiteral("/officeDocument"));
    if (wbPart.isEmpty() || !pkg.has(wbPart))
        pkg.fail(tr("в книге нет части workbook.xml (файл не является книгой .xlsx)"));
    const QString wbRels = relsName(wbPart);
    QHash<QString, QString> relTarget, relType;
    if (pkg.has(wbRels)) {
        // Read here directly because both the type and the target of each id are needed. A
        // relationship that leads outside the package is an error, an external one is skipped.
        QXmlStreamReader x(pkg.read(wbRels));
        while (!x.atEnd())
            if (x.readNext() == QXmlStreamReader::StartElement && x.name() == QLatin1String("Relationship")) {
                auto a = x.attributes();
                if (a.value(QLatin1String("TargetMode")) == QLatin1String("External"))
                    continue;
                QString id = a.value(QLatin1String("Id")).toString();
                QString target = resolveTarget(wbPart, a.value(QLatin1String("Target")).toString());
                if (target.isEmpty())
                    pkg.fail(tr("ссылка в части %1 ведет за пределы книги").arg(wbRels));
                relTarget.insert(id, target);
                relType.insert(id, a.value(QLatin1String("Type")).toString());
            }
        if (x.hasError())
            pkg.xmlFail(wbRels, x.lineNumber(), x.errorString());
    }
    for (auto it = relType.cbegin(); it != relType.cend(); ++it) {
        if (it.value().endsWith(QLatin1String("/styles")))
            stylesPart = relTarget.value(it.key());
        else if (it.value().endsWith(QLatin1String("/calcChain")))
            calcChainPart = relTarget.value(it.key());
    }
    QXmlStreamReader x(pkg.read(wbPart));
    while (!x.atEnd()) {
        if (x.readNext() == QXmlStreamReader::StartElement && x.name() == QLatin1String("sheet")) {
            QString rid;
            // Compared without the prefix, since a file may bind the relationships namespace to
            // any prefix. The sheetId attribute has another name and is not caught.
            for (const auto &a : x.attributes())
                if (a.name() == QLatin1String("id"))
                    rid = a.value().toString();
            // Chart sheets and other kinds are passed over, so a sheet index counts worksheets
            // only, in workbook order.
            if (!relType.value(rid).endsWith(QLatin1String("/worksheet")))
                continue;
            SheetState s;
            s.name = x.attributes().value(QLatin1String("name")).toString();
            s.part = relTarget.value(rid);
            if (s.part.isEmpty() || !pkg.has(s.part))
                pkg.fail(tr("в книге нет части листа \"%1\"").arg(s.name));
            sheets.push_back(std::move(s));
        }
    }
    if (x.hasError())
        pkg.xmlFail(wbPart, x.lineNumber(), x.errorString());
    if (!stylesPart.isEmpty() && pkg.has(stylesPart)) {
        try {
            styles.parse(QString::fromUtf8(pkg.read(stylesPart)), TextLocale());
        } catch (const std::runtime_error &e) {
            pkg.xmlFail(stylesPart, 0, QString::fromUtf8(e.what()));
        }
    }
}

// The new state is built aside and takes the old one's place only after it has loaded, so a failed
// open leaves an already opened template usable.
void TemplateWriter::open(const QString &path, const Limits &limits)
{
    auto impl = std::make_unique<Impl>();
    impl->pkg.open(path, limits);
    impl->load();
    d = std::move(impl);
}

// Indexes count from 0, while the message shows them from 1 as a user sees the sheets.
static void checkSheet(const TemplateWriter::Impl *d, int sheetIndex)
{
    if (!d)
        throw Error(QString(), tr("шаблон не открыт"));
    if (sheetIndex < 0 || sheetIndex >= int(d->sheets.size()))
        throw Error(d->pkg.path(), tr("в шаблоне нет листа %1 (листов: %2)").arg(sheetIndex + 1).arg(d->sheets.size()));
}

static void checkStart(const TemplateWriter::Impl *d, int sheetIndex, int firstRow, int firstColumn)
{
    // Has to come first: the message below takes the sheet's name by this index.
    checkSheet(d, sheetIndex);
    if (firstRow < 1 || firstRow > MaxRows || firstColumn < 1 || firstColumn > MaxColumns)
        throw Error(d->pkg.path(), tr("лист \"%1\": ячейка (%2, %3) за пределами формата .xlsx (не более %4 строк и %5 столбцов)")
                                       .arg(d->sheets[size_t(sheetIndex)].name)
                                       .arg(firstRow)
                                       .arg(firstColumn)
                                       .arg(MaxRows)
                                       .arg(MaxColumns));
}

// Adds an empty block to the sheet and returns a writer for it. Blocks may overlap; where they do,
// the one created later wins in the merge. A block that gets no rows changes nothing.
BlockWriter TemplateWriter::block(int sheetIndex, int firstRow, int firstColumn)
{
    checkStart(d.get(), sheetIndex, firstRow, firstColumn);
    auto &s = d->sheets[size_t(sheetIndex)];
    s.blocks.emplace_back();
    Block &b = s.blocks.back();
    b.firstRow = firstRow;
    b.firstColumn = firstColumn;
    return BlockWriter(new BlockWriter::Impl{&b, d->pkg.path(), s.name});
}

void TemplateWriter::writeBlock(int sheetIndex, int firstRow, int firstColumn, const QList<QVariantList> &rows)
{
    // Checked for the whole block before it is created, so one that is too long leaves no half of
    // itself behind. Five rows from row 10 end at 10 + 5 - 1 = 14. The template may still be
    // closed at this point, hence the test for the path.
    if (firstRow + qsizetype(rows.size()) - 1 > MaxRows)
        throw Error(d ? d->pkg.path() : QString(),
                    tr("блок из %1 строк с строки %2 не помещается на лист .xlsx (не более %3 строк)")
                        .arg(rows.size()).arg(firstRow).arg(MaxRows));
    BlockWriter w = block(sheetIndex, firstRow, firstColumn);
    for (const QVariantList &r : rows)
        w.addRow(r);
}

void TemplateWriter::mergeCells(int sheetIndex, const Range &range)
{
    // Both corners are checked, the first corner's failure being reported first.
    checkStart(d.get(), sheetIndex, range.firstRow, range.firstColumn);
    checkStart(d.get(), sheetIndex, range.lastRow, range.lastColumn);
    d->sheets[size_t(sheetIndex)].merges.append(range);
}

// Registers a worksheet with a free name and a free part name and returns its index. Nothing is
// copied yet: save() reads the content from the source part. Rows written to the model through
// blocks do not carry over, as blocks belong to their own sheet.
int TemplateWriter::addSheetLike(int likeIndex)
{
    checkSheet(d.get(), likeIndex);
    // This reference, like last below, points into the list that grows at the end of the method,
    // so neither may be used after that.
    const SheetState &model = d->sheets[size_t(likeIndex)];
    auto taken = [&](const QString &name) {
        // Case is ignored because a workbook may not hold two sheet names that differ only in
        // case.
        for (const SheetState &s : d->sheets)
            if (s.name.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    // The name: the template's numbering continued when its worksheets are
    // numbered alike ("Лист1" ... "Лист8"), else "(2)", "(3)" ... after the
    // model's (at most 31 characters, as a worksheet's name).
    static const QRegularExpression numbered(QStringLiteral("^(.*\\D)?(\\d+)$"));
    const SheetState &last = d->sheets.back();
    QString name;
    // Splits a name into its front and its trailing digits: "Лист8" gives "Лист" and "8".
    const QRegularExpressionMatch m = numbered.match(last.name);
    bool alike = m.hasMatch();
    // Only the template's own sheets are compared; added ones have a source and are passed over.
    // One sheet with another front, or without a number, ends the numbering.
    for (const SheetState &s : d->sheets)
        if (alike && s.source.isEmpty()) {
            const QRegularExpressionMatch ms = numbered.match(s.name);
            alike = ms.hasMatch() && ms.captured(1) == m.captured(1);
        }
    if (alike) {
        // After "Лист8" comes "Лист9", or the next number that is free. The front is cut so that
        // the digits still fit: with two digits 29 characters of it remain.
        for (qint64 n = m.captured(2).toLongLong() + 1; name.isEmpty() || taken(name); ++n)
            name = m.captured(1).left(31 - int(QString::number(n).size())) + QString::number(n);
    } else {
        // The tail is never cut, only the model's name: " (2)" takes 4 characters and leaves 27.
        for (int n = 2; name.isEmpty() || taken(name); ++n) {
            const QString tail = QStringLiteral(" (%1)").arg(n);
            name = model.name.left(31 - int(tail.size())) + tail;
        }
    }
    QString part;
    // Starts from the number of sheets plus one, so a book of three first tries sheet4.xml. A name
    // also used by a sheet added earlier, which the package does not know yet, is cleared and so
    // sends the loop on.
    for (int n = int(d->sheets.size()) + 1; part.isEmpty() || d->pkg.has(part); ++n) {
        part = QStringLiteral("xl/worksheets/sheet%1.xml").arg(n);
        for (const SheetState &s : d->sheets)
            if (s.part == part)
                part.clear();
    }
    SheetState s;
    s.name = name;
    s.part = part;
    // (A worksheet added before is made from its own model.)
    s.source = model.source.isEmpty() ? model.part : model.source;
    d->sheets.push_back(std::move(s));
    return int(d->sheets.size()) - 1;
}

// ------------------------------------------------------------ sheet merge

namespace {

// A template cell as it will be written back: raw is the complete element, ready to append unless
// a block cell takes its column.
struct TCell {
    int col;
    int style;
    QByteArray raw;
};

// The reading position in one block. Rows have no index and can only be read forward, so the merge
// has to ask for them in rising order.
struct BlockCursor {
    const Block *b;
    const char *p;
    int row; // next row of the block (absolute)
    int last;
    const char *base = nullptr;    // start of a mapped spill file
    const char *released = nullptr; // its pages before this are given back
};

// Gives back the pages of a mapped spill file that the cursor has passed,
// so that a big block never stays in memory whole.
void releasePassed(BlockCursor &c)
{
#ifdef Q_OS_UNIX
    if (!c.base)
        return;
    // Working in steps of 4 MB keeps the number of system calls small.
    static const qintptr page = sysconf(_SC_PAGESIZE);
    const qintptr chunk = qintptr(4) << 20;
    if (c.p - c.released < chunk)
        return;
    qintptr from = qintptr(c.released - c.base);
    // Rounded down to a full page, as the page being read is still needed: with pages of 4096
    // bytes, offset 10000 gives 8192. The mapping itself stays, so a later access to the released
    // part reads it from the file again.
    qintptr to = (qintptr(c.p - c.base) / page) * page;
    if (to > from) {
        madvise(const_cast<char *>(c.base) + from, size_t(to - from), MADV_DONTNEED);
        c.released = c.base + to;
    }
#else
    Q_UNUSED(c);
#endif
}

// A decoded block cell. data points into the block's bytes without a copy. A negative style means
// that the block sets none, and set tells a filled slot from a free one.
struct CellView {
    char tag = TClear;
    const char *data = nullptr;
    quint32 len = 0;
    int style = -1;
    bool set = false;
};

// Writes one start tag from the reader (without the attribute `skip`).
void writeStartTag(QByteArray &out, QXmlStreamReader &x, const char *skip = nullptr)
{
    // Writes the opening form even for an element without content. The reader reports an end tag
    // for it too, and copyToken() then closes it.
    out.append('<');
    appendEscaped(out, x.qualifiedName(), false);
    for (const auto &a : x.attributes()) {
        if (skip && a.qualifiedName() == QLatin1String(skip))
            continue;
        out.append(' ');
        appendEscaped(out, a.qualifiedName(), false);
        out.append("=\"", 2);
        appendEscaped(out, a.value(), true);
        out.append('"');
    }
    // Without a prefix the opening is xmlns=", with the prefix r it becomes xmlns:r=", each
    // followed by the escaped address.
    for (const auto &ns : x.namespaceDeclarations()) {
        out.append(ns.prefix().isEmpty() ? " xmlns=\"" : " xmlns:");
        if (!ns.prefix().isEmpty()) {
            appendEscaped(out, ns.prefix(), false);
            out.append("=\"");
        }
        appendEscaped(out, ns.namespaceUri(), true);
        out.append('"');
    }
    out.append('>');
}

// Copies the token the reader is at (not a start tag) to out.
bool copyToken(QByteArray &out, QXmlStreamReader &x)
{
    // Text comes from the reader already decoded and has to be escaped again, while comments and
    // instructions are copied as they stand. False means that nothing was written for this kind of
    // token.
    switch (x.tokenType()) {
    case QXmlStreamReader::EndElement:
        out.append("</", 2);
        appendEscaped(out, x.qualifiedName(), false);
        out.append('>');
        return true;
    case QXmlStreamReader::Characters:
        appendEscaped(out, x.text(), false);
        return true;
    case QXmlStreamReader::Comment:
        out.append("<!--");
        out.append(x.text().toUtf8());
        out.append("-->");
        return true;
    case QXmlStreamReader::ProcessingInstruction:
        out.append("<?");
        out.append(x.processingInstructionTarget().toUtf8());
        if (!x.processingInstructionData().isEmpty()) {
            out.append(' ');
            out.append(x.processingInstructionData().toUtf8());
        }
        out.append("?>");
        return true;
    default:
        return false;
    }
}

// The whole current element (start tag already read) copied raw.
void copyElement(QByteArray &out, QXmlStreamReader &x)
{
    // The depth counts open elements. The loop stops once the matching end tag is written, leaving
    // the reader at that tag, so the caller's next read is what follows the element.
    writeStartTag(out, x);
    int depth = 1;
    while (depth > 0 && !x.atEnd()) {
        auto t = x.readNext();
        if (t == QXmlStreamReader::StartElement) {
            writeStartTag(out, x);
            ++depth;
        } else {
            if (t == QXmlStreamReader::EndElement)
                --depth;
            copyToken(out, x);
        }
    }
}

// "B2:C5" gives rows 2 to 5 and columns 2 to 3; a single "B2" gives a range of one cell. When a
// name cannot be parsed, r is left as it was.
bool parseRange(QStringView ref, Range *r)
{
    qsizetype colon = ref.indexOf(u':');
    int r1, c1, r2, c2;
    if (colon < 0) {
        if (!parseCellName(ref, &r1, &c1))
            return false;
        *r = {r1, c1, r1, c1};
        return true;
    }
    if (!parseCellName(ref.left(colon), &r1, &c1) || !parseCellName(ref.mid(colon + 1), &r2, &c2))
        return false;
    *r = {r1, c1, r2, c2};
    return true;
}

// Whether a copied cell belongs to a shared formula group: its id, and
// whether it is the group's first cell (the one with the formula text).
bool sharedFormula(const QByteArray &raw, QByteArray *si, bool *master)
{
    // Searches text that writeStartTag() produced, so attributes are sure to have one space before
    // them and double quotes. A plain formula has no attributes, hence no space after the f, and
    // is not found.
    int f = int(raw.indexOf("<f "));
    if (f < 0)
        return false;
    int end = int(raw.indexOf('>', f));
    if (end < 0)
        return false;
    const QByteArray tag = raw.mid(f, end - f);
    if (!tag.contains("t=\"shared\""))
        return false;
    int a = int(tag.indexOf("si=\""));
    if (a < 0)
        return false;
    // The offset 4 skips the characters si=" and lands on the group's id.
    int b = int(tag.indexOf('"', a + 4));
    *si = tag.mid(a + 4, b - a - 4);
    *master = tag.contains(" ref=\"");
    return true;
}

// A copied cell with its formula taken out (its stored value stays).
QByteArray withoutFormula(QByteArray raw)
{
    int f = int(raw.indexOf("<f "));
    int e = int(raw.indexOf("</f>", f));
    if (f < 0 || e < 0)
        return raw;
    // The 4 covers the closing tag itself, so the whole formula goes.
    raw.remove(f, e + 4 - f);
    // The type "str" is for text that a formula yields. With the formula gone the text has to be
    // an inline string, which is held in an is and a t element instead of v. Numbers need no such
    // change.
    if (raw.contains(" t=\"str\"")) {
        raw.replace(" t=\"str\"", " t=\"inlineStr\"");
        raw.replace("<v>", "<is><t>");
        raw.replace("</v>", "</t></is>");
    }
    return raw;
}

QString rangeName(const Range &r)
{
    if (r.firstRow == r.lastRow && r.firstColumn == r.lastColumn)
        return cellName(r.firstRow, r.firstColumn);
    return cellName(r.firstRow, r.firstColumn) + QLatin1Char(':') + cellName(r.lastRow, r.lastColumn);
}

// The elements that the format places after the merged ranges. Meeting the first of them is the
// last chance to write the ranges in a valid position.
const QStringList kAfterMergeCells = {
    QStringLiteral("phoneticPr"), QStringLiteral("conditionalFormatting"), QStringLiteral("dataValidations"),
    QStringLiteral("hyperlinks"), QStringLiteral("printOptions"), QStringLiteral("pageMargins"),
    QStringLiteral("pageSetup"), QStringLiteral("headerFooter"), QStringLiteral("rowBreaks"),
    QStringLiteral("colBreaks"), QStringLiteral("customProperties"), QStringLiteral("cellWatches"),
    QStringLiteral("ignoredErrors"), QStringLiteral("smartTags"), QStringLiteral("drawing"),
    QStringLiteral("legacyDrawing"), QStringLiteral("legacyDrawingHF"), QStringLiteral("drawingHF"),
    QStringLiteral("picture"), QStringLiteral("oleObjects"), QStringLiteral("controls"),
    QStringLiteral("webPublishItems"), QStringLiteral("tableParts"), QStringLiteral("extLst")};

} // namespace

// Streams one worksheet from the template to the sink and weaves in the sheet's blocks and merged
// ranges. Template rows and block rows both come in rising order, so one pass is enough and only
// the current row is held. The method also adds date styles and reports progress.
void TemplateWriter::Impl::mergeSheet(SheetState &s, QFile &outFile, ParallelDeflate *deflate)
{
    Sink sink;
    sink.file = &outFile;
    sink.deflate = deflate;
    sink.path = savingTo.isEmpty() ? pkg.path() : savingTo;
    // The lambdas below write through this reference, so flushing the sink sends out what they
    // gathered.
    QByteArray &out = sink.buf;

    // Blocks in order of writing; their union
    std::vector<BlockCursor> cursors;
    Range blocksRange;
    int maxCol = 0;
    for (const Block &b : s.blocks) {
        if (b.rowCount == 0)
            continue;
        // The cast is needed because rows() may first write the tail to the spill file and map it.
        const char *rows = const_cast<Block &>(b).rows(pkg.path());
        // The base is set only for a spilled block; null makes releasePassed() leave blocks in
        // memory alone.
        cursors.push_back({&b, rows, b.firstRow, b.firstRow + b.rowCount - 1, b.spill ? rows : nullptr, rows});
        maxCol = std::max(maxCol, std::max(b.maxColumn, b.firstColumn));
        Range br{b.firstRow, b.firstColumn, b.firstRow + b.rowCount - 1, std::max(b.maxColumn, b.firstColumn)};
        // Grows to the smallest range around the blocks, gaps included: rows 2 to 5 and 10 to 12
        // give 2 to 12. It is used for the sheet's dimension only.
        if (blocksRange.isEmpty())
            blocksRange = br;
        else {
            blocksRange.firstRow = std::min(blocksRange.firstRow, br.firstRow);
            blocksRange.firstColumn = std::min(blocksRange.firstColumn, br.firstColumn);
            blocksRange.lastRow = std::max(blocksRange.lastRow, br.lastRow);
            blocksRange.lastColumn = std::max(blocksRange.lastColumn, br.lastColumn);
        }
    }
    // Indexed by the column number itself, which starts at 1, so slot 0 stays unused.
    std::vector<CellView> cellSlots(size_t(maxCol) + 2);
    std::vector<int> touched;
    touched.reserve(64);
    std::vector<QByteArray> colRefs(size_t(maxCol) + 2);
    for (int c = 1; c <= maxCol; ++c)
        colRefs[size_t(c)] = columnName(c).toLatin1();
    // column styles of the template
    std::vector<int> colStyle(size_t(maxCol) + 2, 0);

    // INT_MAX means that the blocks have no rows left; callers compare it like any row number.
    auto nextBlockRow = [&]() {
        int r = INT_MAX;
        for (const auto &c : cursors)
            if (c.row <= c.last)
                r = std::min(r, c.row);
        return r;
    };

    qint64 gathered = 0;
    // Shared formula groups whose first cell (which holds the formula) a
    // block replaced: the group's other cells keep their values only.
    QSet<QByteArray> lostGroups;
    // Gathers the block cells of row r into cellSlots/touched (later blocks win).
    auto gather = [&](int r) {
        // Moves each block that has row r on by one row. Each row therefore has to be gathered
        // once and in order, and the slots have to be emptied before the next one.
        touched.clear();
        for (auto &c : cursors) {
            if (c.row != r || c.row > c.last)
                continue;
            quint32 n = getLen(c.p);
            for (quint32 i = 0; i < n; ++i) {
                CellView v;
                v.tag = *c.p++;
                v.set = true;
                v.style = c.b->style;
                // These are the tags written with a length. The list must match Block::addRow(),
                // or the bytes of a value would be read as the following cells.
                if (v.tag == TText || v.tag == TTextPreserve || v.tag == TNumber || v.tag == TDate || v.tag == TDateTime) {
                    v.len = getLen(c.p);
                    v.data = c.p;
                    c.p += v.len;
                }
                int col = c.b->firstColumn + int(i);
                // A column covered by two blocks is listed once, while its slot takes the later
                // block's cell, even an empty one.
                if (!cellSlots[size_t(col)].set)
                    touched.push_back(col);
                cellSlots[size_t(col)] = v;
            }
            ++c.row;
            // Cells just gathered may point into pages given back here; those are then loaded from
            // the file again when written out.
            releasePassed(c);
        }
        std::sort(touched.begin(), touched.end());
        // True for every 1024th row, which keeps the progress handler from being called for each
        // one.
        if ((++gathered & 1023) == 0)
            step(1024);
    };

    QByteArray rowNum;
    auto writeCell = [&](int col, const CellView &v, int style) {
        // An empty value leaves a cell only if there is a style to keep, such as a border;
        // otherwise the cell is simply absent.
        if (v.tag == TClear) {
            if (style != 0) {
                out.append("<c r=\"");
                out.append(colRefs[size_t(col)]);
                out.append(rowNum);
                out.append("\" s=\"");
                out.append(QByteArray::number(style));
                out.append("\"/>");
            }
            return;
        }
        // Has to come before the style is written, as a date may need another style than the one
        // passed in.
        if (v.tag == TDate || v.tag == TDateTime)
            style = styles.dateStyle(style, v.tag == TDateTime);
        out.append("<c r=\"", 6);
        out.append(colRefs[size_t(col)]);
        out.append(rowNum);
        out.append('"');
        if (style != 0) {
            out.append(" s=\"", 4);
            out.append(QByteArray::number(style));
            out.append('"');
        }
        switch (v.tag) {
        case TText:
            // The counts passed to append must match the literals beside them, so change the two
            // together.
            out.append(" t=\"inlineStr\"><is><t>", 22);
            out.append(v.data, qsizetype(v.len));
            out.append("</t></is></c>", 13);
            break;
        case TTextPreserve:
            out.append(" t=\"inlineStr\"><is><t xml:space=\"preserve\">");
            out.append(v.data, qsizetype(v.len));
            out.append("</t></is></c>", 13);
            break;
        case TTrue:
            out.append(" t=\"b\"><v>1</v></c>");
            break;
        case TFalse:
            out.append(" t=\"b\"><v>0</v></c>");
            break;
        case TError:
            out.append(" t=\"e\"><v>#NUM!</v></c>");
            break;
        // Numbers and both kinds of date: the bytes are the digits that putNumber() made.
        default:
            out.append("><v>", 4);
            out.append(v.data, qsizetype(v.len));
            out.append("</v></c>", 8);
            break;
        }
    };

    // Writes the block rows below limit that the template has no row for. With a block over rows 7
    // to 12 and the template's next row being 10, it writes 7 to 9 and leaves 10 to be merged.
    auto emitBlockOnlyRowsBefore = [&](int limit) {
        for (;;) {
            int r = nextBlockRow();
            if (r >= limit || r == INT_MAX)
                return;
            gather(r);
            // writeCell builds cell names from this shared variable, so it has to be set before
            // the first cell of a row.
            rowNum = QByteArray::number(r);
            bool any = false;
            for (int col : touched) {
                const CellView &v = cellSlots[size_t(col)];
                int st = v.style;
                // A row of nothing but empty, unstyled cells is not written at all. The style is
                // chosen here as in the writing loop below, so the two must stay alike.
                if (v.tag != TClear || (st < 0 ? colStyle[size_t(col)] : st) != 0) {
                    any = true;
                    break;
                }
            }
            if (any) {
                out.append("<row r=\"");
                out.append(rowNum);
                out.append("\">");
                for (int col : touched) {
                    int st = cellSlots[size_t(col)].style;
                    writeCell(col, cellSlots[size_t(col)], st >= 0 ? st : colStyle[size_t(col)]);
                }
                out.append("</row>");
            }
            // A slot left filled would keep its column out of touched in the next row, and that
            // cell would be lost.
            for (int col : touched)
                cellSlots[size_t(col)] = CellView();
            sink.maybeFlush();
        }
    };

    // An added worksheet has no part in the package, so its model's part is read instead.
    std::unique_ptr<QIODevice> dev = pkg.stream(s.source.isEmpty() ? s.part : s.source, pkg.limits().maxSheetPartSize);
    QXmlStreamReader x(dev.get());
    // Names then come with their prefixes as written in the file, which is how they are copied
    // out. Comparisons therefore go through localName().
    x.setNamespaceProcessing(false);
    // With no ranges to add the work counts as done, which switches off each of the places that
    // would write them.
    bool mergesWritten = s.merges.isEmpty();
    bool inSheetData = false;
    int lastRow = 0;
    QString rootPrefix;
    // With wrap a whole list is written; without it just the entries, for adding to the template's
    // own list.
    auto writeMerges = [&](bool wrap) {
        if (wrap) {
            out.append('<');
            out.append(rootPrefix.toUtf8());
            out.append("mergeCells count=\"");
            out.append(QByteArray::number(s.merges.size()));
            out.append("\">");
        }
        for (const Range &m : s.merges) {
            out.append('<');
            out.append(rootPrefix.toUtf8());
            out.append("mergeCell ref=\"");
            out.append(rangeName(m).toLatin1());
            out.append("\"/>");
        }
        if (wrap) {
            out.append("</");
            out.append(rootPrefix.toUtf8());
            out.append("mergeCells>");
        }
        mergesWritten = true;
    };

    out.append("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n");
    // The root has depth 1, its children such as sheetData 2, rows and column definitions 3. A
    // branch that reads an element to its end lowers the depth itself, since the loop will not see
    // that end tag.
    int depth = 0;
    while (!x.atEnd()) {
        auto t = x.readNext();
        if (t == QXmlStreamReader::DTD)
            pkg.xmlFail(s.part, x.lineNumber(), tr("объявления DTD не допускаются"));
        // The XML declaration was already written above, so the source's own is not repeated.
        if (t == QXmlStreamReader::StartDocument || t == QXmlStreamReader::EndDocument || t == QXmlStreamReader::Invalid)
            continue;
        if (t == QXmlStreamReader::StartElement) {
            ++depth;
            QStringView ln = localName(x.qualifiedName());
            if (depth == 1)
                rootPrefix = prefixOf(x.qualifiedName());
            if (depth == 2 && !mergesWritten && kAfterMergeCells.contains(ln.toString()))
                writeMerges(true);
            if (depth == 2 && ln == QLatin1String("dimension")) {
                Range r;
                QString ref = x.attributes().value(QLatin1String("ref")).toString();
                if (!parseRange(ref, &r))
                    r = Range();
                // The stated range grows to take in the blocks: A1:C5 with blocks over D3:E9
                // becomes A1:E9. An unreadable one is replaced by that of the blocks, and with
                // neither A1 is written.
                if (!blocksRange.isEmpty()) {
                    if (r.isEmpty())
                        r = blocksRange;
                    else {
                        r.firstRow = std::min(r.firstRow, blocksRange.firstRow);
                        r.firstColumn = std::min(r.firstColumn, blocksRange.firstColumn);
                        r.lastRow = std::max(r.lastRow, blocksRange.lastRow);
                        r.lastColumn = std::max(r.lastColumn, blocksRange.lastColumn);
                    }
                }
                out.append('<');
                out.append(x.qualifiedName().toUtf8());
                out.append(" ref=\"");
                out.append(rangeName(r.isEmpty() ? Range{1, 1, 1, 1} : r).toLatin1());
                out.append("\"/>");
                x.skipCurrentElement();
                --depth;
                continue;
            }
            if (depth == 3 && ln == QLatin1String("col")) {
                auto a = x.attributes();
                int mn = a.value(QLatin1String("min")).toInt(), mx = a.value(QLatin1String("max")).toInt();
                int st = a.value(QLatin1String("style")).toInt();
                // Limited to the columns that blocks reach, since one definition may span the
                // sheet's full width and colStyle is only as long as needed.
                for (int c = std::max(1, mn); c <= std::min(mx, maxCol); ++c)
                    colStyle[size_t(c)] = st;
            }
            if (depth == 2 && ln == QLatin1String("mergeCells") && !mergesWritten) {
                // append ours to the template's
                auto a = x.attributes();
                int count = a.value(QLatin1String("count")).toInt();
                out.append('<');
                out.append(x.qualifiedName().toUtf8());
                out.append(" count=\"");
                // The count covers both lists: 3 ranges of the template and 2 added give 5.
                out.append(QByteArray::number(count + s.merges.size()));
                out.append("\">");
                int dd = 1;
                while (dd > 0 && !x.atEnd()) {
                    auto k = x.readNext();
                    if (k == QXmlStreamReader::StartElement) {
                        ++dd;
                        writeStartTag(out, x);
                    } else if (k == QXmlStreamReader::EndElement) {
                        --dd;
                        // Depth 0 is the list's own end tag, so the new ranges go in just before
                        // it is copied.
                        if (dd == 0)
                            writeMerges(false);
                        copyToken(out, x);
                    } else {
                        copyToken(out, x);
                    }
                }
                --depth;
                continue;
            }
            // The end tag is handled further down, where the remaining block rows are added. An
            // empty element gets an end tag from the reader too, so a sheet without rows is filled
            // the same way.
            if (depth == 2 && ln == QLatin1String("sheetData")) {
                inSheetData = true;
                writeStartTag(out, x);
                continue;
            }
            if (inSheetData && depth == 3 && ln == QLatin1String("row")) {
                auto a = x.attributes();
                QStringView rv = a.value(QLatin1String("r"));
                // A row without a number follows the one before it. Numbers that do not rise are
                // refused, as the merge and the output both rest on the order.
                int r = rv.isEmpty() ? lastRow + 1 : rv.toInt();
                if (r < 1 || r > MaxRows || r <= lastRow)
                    pkg.xmlFail(s.part, x.lineNumber(), tr("недопустимый номер строки %1").arg(rv.toString()));
                lastRow = r;
                // Has to precede this row's own output, so that rows leave in rising order.
                emitBlockOnlyRowsBefore(r);
                int rowStyle = -1;
                // A row's style applies to its empty cells only when customFormat says so; -1
                // stands for none.
                if (a.value(QLatin1String("customFormat")) == QLatin1String("1") || a.value(QLatin1String("customFormat")) == QLatin1String("true"))
                    rowStyle = a.value(QLatin1String("s")).toInt();
                // the row's start tag, without spans (cells may be added)
                QByteArray startTag;
                startTag.append('<');
                startTag.append(x.qualifiedName().toUtf8());
                for (const auto &at : a) {
                    // The number is left out as well, because it is written again further down; a
                    // row that had none gets one that way.
                    if (at.qualifiedName() == QLatin1String("spans") || at.qualifiedName() == QLatin1String("r"))
                        continue;
                    startTag.append(' ');
                    appendEscaped(startTag, at.qualifiedName(), false);
                    startTag.append("=\"");
                    appendEscaped(startTag, at.value(), true);
                    startTag.append('"');
                }
                QByteArray rowQName = x.qualifiedName().toUtf8();
                // template cells
                std::vector<TCell> tcells;
                QByteArray between; // non-cell content of the row (extLst ...)
                int col = 0;
                int dd = 1;
                while (dd > 0 && !x.atEnd()) {
                    auto k = x.readNext();
                    if (k == QXmlStreamReader::StartElement) {
                        if (localName(x.qualifiedName()) == QLatin1String("c")) {
                            auto ca = x.attributes();
                            QStringView cr = ca.value(QLatin1String("r"));
                            // A cell without a reference stands right of the one before it; the
                            // first one is in column 1.
                            int rr = 0, cc = col + 1;
                            if (!cr.isEmpty() && !parseCellName(cr, &rr, &cc))
                                pkg.xmlFail(s.part, x.lineNumber(), tr("недопустимая ссылка на ячейку %1").arg(cr.toString()));
                            col = cc;
                            TCell tc;
                            tc.col = cc;
                            tc.style = ca.value(QLatin1String("s")).toInt();
                            // Reads up to the cell's end tag. Nested elements are thus consumed
                            // whole, and the only end tag this loop meets is the row's own.
                            copyElement(tc.raw, x);
                            // make sure the copied cell names its position
                            if (cr.isEmpty()) {
                                QByteArray ref = " r=\"" + cellName(r, cc).toLatin1() + "\"";
                                int sp = int(tc.raw.indexOf(' '));
                                int gt = int(tc.raw.indexOf('>'));
                                // The reference goes before the first attribute, or before the
                                // closing bracket when the cell has none.
                                int at = (sp > 0 && sp < gt) ? sp : (tc.raw.at(gt - 1) == '/' ? gt - 1 : gt);
                                tc.raw.insert(at, ref);
                            }
                            tcells.push_back(std::move(tc));
                        } else {
                            copyElement(between, x);
                        }
                    } else if (k == QXmlStreamReader::EndElement) {
                        --dd;
                    }
                }
                --depth;
                rowNum = QByteArray::number(r);
                // The block rows above were written already, so the next one is either this row or
                // a later one.
                bool covered = nextBlockRow() == r;
                if (covered)
                    gather(r);
                out.append(startTag);
                out.append(" r=\"");
                out.append(rowNum);
                out.append("\">");
                // Merges two lists sorted by column, INT_MAX marking the one that has ended.
                // Template cells in columns 1 and 3 with block cells in 3 and 4 give the
                // template's 1, then the block's 3 in the template's style, then the block's 4.
                size_t ti = 0, bi = 0;
                const size_t tn = tcells.size(), bn = covered ? touched.size() : 0;
                while (ti < tn || bi < bn) {
                    int tcCol = ti < tn ? tcells[ti].col : INT_MAX;
                    int bcCol = bi < bn ? touched[bi] : INT_MAX;
                    if (tcCol < bcCol) {
                        QByteArray si;
                        bool master = false;
                        // The test for lost groups comes first, so that most sheets are spared the
                        // search through each cell's text.
                        if (!lostGroups.isEmpty() && sharedFormula(tcells[ti].raw, &si, &master) && !master && lostGroups.contains(si))
                            out.append(withoutFormula(tcells[ti].raw));
                        else
                            out.append(tcells[ti].raw);
                        ++ti;
                    } else {
                        if (tcCol == bcCol) {
                            // The other cells of a shared formula hold only the group's id. Once
                            // the cell with the formula text is replaced they would refer to
                            // nothing, so the id is remembered. This relies on that cell coming
                            // before the others.
                            QByteArray si;
                            bool master = false;
                            if (sharedFormula(tcells[ti].raw, &si, &master) && master)
                                lostGroups.insert(si);
                        }
                        // The order of choice is the block's style, the replaced cell's, the
                        // row's, then the column's, so a written value looks as if it had been
                        // typed into the template.
                        int st;
                        int ov = cellSlots[size_t(bcCol)].style;
                        if (ov >= 0)
                            st = ov;
                        else if (tcCol == bcCol)
                            st = tcells[ti].style;
                        else if (rowStyle >= 0)
                            st = rowStyle;
                        else
                            st = colStyle[size_t(bcCol)];
                        writeCell(bcCol, cellSlots[size_t(bcCol)], st);
                        if (tcCol == bcCol)
                            ++ti;
                        ++bi;
                    }
                }
                if (covered)
                    for (int c : touched)
                        cellSlots[size_t(c)] = CellView();
                // Such content follows the cells in a row, and comes after the added ones too.
                out.append(between);
                out.append("</");
                out.append(rowQName);
                out.append('>');
                sink.maybeFlush();
                continue;
            }
            if (!s.source.isEmpty() && ln == QLatin1String("sheetView")) {
                // An added worksheet is not selected beside its model (two
                // selected tabs are a group that edits both at once).
                writeStartTag(out, x, "tabSelected");
                continue;
            }
            writeStartTag(out, x);
            continue;
        }
        if (t == QXmlStreamReader::EndElement) {
            QStringView ln = localName(x.qualifiedName());
            if (depth == 2 && ln == QLatin1String("sheetData")) {
                // Rows below the template's last one, or all of them when it has none.
                emitBlockOnlyRowsBefore(INT_MAX);
                inSheetData = false;
            }
            // Reached when nothing that follows merged ranges came up, so the end of the root is
            // their place.
            if (depth == 1 && !mergesWritten)
                writeMerges(true);
            --depth;
        }
        copyToken(out, x);
        sink.maybeFlush();
    }
    if (x.hasError()) {
        // When the device refuses to give more bytes the reader only sees the document break off,
        // so the device's reason is preferred. "Unknown error" is the text of a device on which no
        // error was set.
        QString why = dev->errorString();
        if (why.isEmpty() || why == QLatin1String("Unknown error"))
            why = x.errorString();
        pkg.xmlFail(s.part, x.lineNumber(), why);
    }
    sink.flush();
    // The rows after the last full 1024: of 2500 gathered rows two steps reported 2048, and 452
    // remain.
    step(gathered & 1023);
}

// Merging makes up the first half of the progress: 1000 of 4000 rows give 0.125. Without any rows
// it goes to 0.5 at once. A handler that returns false ends the save with an exception.
void TemplateWriter::Impl::step(qint64 rows)
{
    rowsDone += rows;
    if (!progress)
        return;
    double share = rowsTotal > 0 ? 0.5 * double(rowsDone) / double(rowsTotal) : 0.5;
    if (!progress(std::min(share, 0.5))) {
        cancelled = true;
        throw Error(pkg.path(), tr("запись прервана"));
    }
}

// The handler is kept with the opened template, so it has to be set after open() and set anew
// after another one. Without a template the call does nothing.
void TemplateWriter::setProgressHandler(std::function<bool(double)> handler)
{
    if (d)
        d->progress = std::move(handler);
}

bool TemplateWriter::cancelled() const
{
    return d && d->cancelled;
}

// Writing the archive is the second half, so done = 0.5 gives 0.75. An exception must not pass
// through the C library, so a refusal only sets the flag, which zipCancel() then hands over.
static void zipProgress(zip_t *, double done, void *ud)
{
    auto *I = static_cast<TemplateWriter::Impl *>(ud);
    if (I->progress && !I->cancelled && !I->progress(0.5 + 0.5 * done))
        I->cancelled = true;
}

static int zipCancel(zip_t *, void *ud)
{
    return static_cast<TemplateWriter::Impl *>(ud)->cancelled ? 1 : 0;
}


// ------------------------------------------------------------ save

static QString setWorkbookFullCalc(const QString &xml)
{
    // Finds the calculation settings under any prefix. If the workbook has them, only the
    // attribute is set and the other settings stay.
    QRegularExpression calc(QStringLiteral("<(\\w+:)?calcPr\\b[^>]*>"));
    auto m = calc.match(xml);
    QString s = xml;
    if (m.hasMatch()) {
        QString tag = m.captured(0);
        s.replace(m.capturedStart(0), tag.size(), setAttr(tag, "fullCalcOnLoad", QStringLiteral("1")));
        return s;
    }
    // The elements that follow the calculation settings in a workbook, in the order the format
    // gives. The first one present marks where the new element belongs.
    static const char *after[] = {"oleSize", "customWorkbookViews", "pivotCaches", "smartTagPr", "smartTagTypes",
                                  "webPublishing", "fileRecoveryPr", "webPublishObjects", "extLst"};
    QRegularExpression root(QStringLiteral("<(\\w+:)?workbook\\b"));
    QString prefix = root.match(s).captured(1);
    for (const char *a : after) {
        QRegularExpression re(QStringLiteral("<(\\w+:)?%1\\b").arg(QLatin1String(a)));
        auto mm = re.match(s);
        if (mm.hasMatch()) {
            s.insert(mm.capturedStart(0), QStringLiteral("<%1calcPr fullCalcOnLoad=\"1\"/>").arg(prefix));
            return s;
        }
    }
    // None of the followers is there, so the end of the workbook element is the right place.
    qsizetype end = s.lastIndexOf(QStringLiteral("</%1workbook>").arg(prefix));
    if (end >= 0)
        s.insert(end, QStringLiteral("<%1calcPr fullCalcOnLoad=\"1\"/>").arg(prefix));
    return s;
}

static QString dropRelationship(const QString &rels, const QString &typeSuffix)
{
    // The pattern cannot run past a closing bracket, so it stays within one element, and the
    // suffix is escaped to match literally.
    QRegularExpression re(QStringLiteral("<(\\w+:)?Relationship\\b[^>]*Type=\"[^\"]*%1\"[^>]*/>")
                              .arg(QRegularExpression::escape(typeSuffix)));
    QString s = rels;
    s.remove(re);
    return s;
}

namespace {

// When this program started (the leftovers of saves are older).
const QDateTime kProgramStart = QDateTime::currentDateTimeUtc();

// The lock a save holds on its temporary workbook, so that another program
// saving into the same folder leaves the file alone.
class SaveLock {
public:
    SaveLock() = default;
    SaveLock(const SaveLock &) = delete;
    SaveLock &operator=(const SaveLock &) = delete;
    ~SaveLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);  // frees the lock
    }
    void lock(const QString &file)
    {
        // The close-on-exec flag keeps a started child process from inheriting the descriptor and
        // holding the lock after the save. A file that cannot be opened or locked is not reported,
        // and the save goes on.
        m_fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX | LOCK_NB);
    }

private:
    int m_fd = -1;
};

bool lockedBySave(const QString &file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Tries to take the lock itself: being refused with EWOULDBLOCK means that a save holds it. If
    // the lock was free, closing the descriptor gives it back.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

} // namespace

void removeSaveLeftovers(const QDir &dir)
{
    // The temporary workbook of a save (".kt-book-XXXXXX.xlsx"), the archive
    // library's own temporary copy of it (the same name and ".XXXXXX") and a
    // merged sheet not yet unlinked (".kt-sheet-XXXXXX.xml"), left by a
    // program killed while saving: older than this program and not locked
    // by a save still running.
    static const QRegularExpression name(QStringLiteral("^(\\.kt-book-[A-Za-z0-9]{6}\\.xlsx)(\\.[A-Za-z0-9]{6})?$|^\\.kt-sheet-[A-Za-z0-9]{6}\\.xml$"));
    // Hidden files have to be asked for because these names start with a dot. The wildcard only
    // narrows the list; the pattern above decides.
    const QFileInfoList entries = dir.entryInfoList({QStringLiteral(".kt-*")}, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &fi : entries) {
        const QRegularExpressionMatch m = name.match(fi.fileName());
        // Files changed since this program started are kept, which covers the ones it made itself.
        if (!m.hasMatch() || fi.lastModified().toUTC() >= kProgramStart)
            continue;
        // Both a temporary workbook and the library's copy of it yield the workbook's name here,
        // so one lock protects the two. A sheet file yields nothing and is judged by its age
        // alone.
        const QString book = m.captured(1);
        if (!book.isEmpty() && lockedBySave(dir.absoluteFilePath(book)))
            continue;
        QFile::remove(fi.absoluteFilePath());
    }
}

namespace {

// A merged worksheet, compressed: its CRC-32 and sizes.
struct Packed {
    quint32 crc = 0;
    qint64 size = 0, compressed = 0;
};

// A source of the archive over a file of already deflated bytes: its stat
// tells the archive they are compressed, so that it copies them.
struct PackedSource {
    // Owned together with the struct by the archive's source once that is made; the FREE command
    // closes the one and deletes the other.
    FILE *file;
    Packed packed;
    zip_error_t error;
};

// Answers the commands libzip sends to a data source; ud is the PackedSource. The file is read
// from its start each time the source is opened.
zip_int64_t packedSource(void *ud, void *data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto *s = static_cast<PackedSource *>(ud);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        std::rewind(s->file);
        return 0;
    case ZIP_SOURCE_READ: {
        const size_t n = std::fread(data, 1, size_t(len), s->file);
        // Fewer bytes than asked for are normal at the end of the file; only a set error flag is a
        // failure.
        if (n < size_t(len) && std::ferror(s->file)) {
            zip_error_set(&s->error, ZIP_ER_READ, errno);
            return -1;
        }
        return zip_int64_t(n);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto *st = static_cast<zip_stat_t *>(data);
        zip_stat_init(st);
        st->size = zip_uint64_t(s->packed.size);
        st->comp_size = zip_uint64_t(s->packed.compressed);
        st->crc = s->packed.crc;
        st->comp_method = ZIP_CM_DEFLATE;
        st->mtime = std::time(nullptr);
        // Declares which fields above are filled. The sizes, the checksum and the method let the
        // archive take the bytes as already deflated.
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_FREE:
        std::fclose(s->file);
        zip_error_fini(&s->error);
        delete s;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // Seeking is not offered, so the source is read from front to back.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

} // namespace

// Merges the sheets, edits the small parts, then writes the archive under a temporary name and
// moves it into place. The order matters: merging creates the date styles, so the styles are taken
// after it. An earlier failure leaves the target file as it was.
void TemplateWriter::save(const QString &path)
{
    if (!d)
        throw Error(path, tr("шаблон не открыт"));
    Impl &I = *d;
    // The counters start anew, as the same template may be saved more than once.
    I.cancelled = false;
    I.rowsDone = 0;
    I.rowsTotal = 0;
    for (const auto &s : I.sheets)
        for (const Block &b : s.blocks)
            I.rowsTotal += b.rowCount;
    QFileInfo fi(path);
    QDir dir = fi.absoluteDir();
    if (!dir.exists())
        throw Error(path, tr("папка %1 не существует").arg(dir.absolutePath()));

    // 1. Worksheets with blocks or merges are merged into temporary files.
    std::vector<std::unique_ptr<QTemporaryFile>> temps;
    QHash<QString, QString> replaced; // part -> temp file path
    // part -> a handle of its merged temporary file (the file has no name);
    // handed to the archive, or closed here when it is not.
    struct FileCloser {
        void operator()(FILE *f) const
        {
            if (f)
                std::fclose(f);
        }
    };
    std::map<QString, std::unique_ptr<FILE, FileCloser>> sheetFiles;
    QHash<QString, Packed> packed;  // part -> its compressed form's figures
    for (auto &s : I.sheets) {
        // A sheet with nothing to add is skipped and later copied from the package still
        // compressed. An added sheet always goes through the merge, since it has no part to copy.
        if (s.blocks.empty() && s.merges.isEmpty() && !I.blankSheetXml && s.source.isEmpty())
            continue;
        auto tf = std::make_unique<QTemporaryFile>(dir.absoluteFilePath(QStringLiteral(".kt-sheet-XXXXXX.xml")));
        if (!tf->open())
            throw Error(path, tr("не создается временный файл в папке %1: %2").arg(dir.absolutePath(), tf->errorString()));
        // The merged sheet is read back through its open handle: its name is
        // removed at once, so that a program killed while saving leaves no
        // sheet files (hundreds of megabytes at a region's size) behind.
        FILE *back = nullptr;
        {
            // The duplicate can be closed independently of the temporary file object. Duplicates
            // share one file position, though, which is why the archive's source rewinds before it
            // reads.
            const int fd = ::dup(tf->handle());
            back = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
            if (!back) {
                if (fd >= 0)
                    ::close(fd);
                throw Error(path, tr("не открывается временный файл: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
            }
            ::unlink(QFile::encodeName(tf->fileName()).constData());
        }
        sheetFiles.emplace(s.part, back);
        // The sheet is compressed while it is merged, on several cores; the
        // archive then only copies the compressed bytes.
        {
            const int fd = ::dup(tf->handle());
            // Closed at the end of this block, after the compressor declared below it is gone, so
            // buffered bytes reach the file before the archive reads it.
            std::unique_ptr<FILE, FileCloser> w(fd >= 0 ? ::fdopen(fd, "wb") : nullptr);
            if (!w) {
                if (fd >= 0)
                    ::close(fd);
                throw Error(path, tr("не открывается временный файл: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
            }
            ParallelDeflate deflate(w.get(), path, kDeflateLevel);
            // Makes errors during the merge name the file being saved instead of the template.
            I.savingTo = path;
            I.mergeSheet(s, *tf, &deflate);
            // Has to be called before the checksum and sizes are taken, as it completes the
            // compressed data.
            deflate.finish();
            packed.insert(s.part, Packed{deflate.crc(), deflate.size(), deflate.compressedSize()});
        }
        replaced.insert(s.part, tf->fileName());
        temps.push_back(std::move(tf));
    }

    // 2. Small parts that change
    QHash<QString, QByteArray> changed;
    QString ct = I.contentTypes;
    // A template's content type becomes that of a workbook; for an ordinary workbook there is
    // nothing to replace.
    ct.replace(QLatin1String(kTemplateMain), QLatin1String(kWorkbookMain));
    bool dropCalc = !I.calcChainPart.isEmpty() && I.pkg.has(I.calcChainPart);
    QString wbRels = I.pkg.has(relsName(I.wbPart)) ? QString::fromUtf8(I.pkg.read(relsName(I.wbPart))) : QString();
    bool relsChanged = false;
    // The chain lists the cells with formulas, and some of those may now be plain values.
    // Spreadsheet programs build it again. It has to go from the content types, from the
    // relationships and, below, from the parts.
    if (dropCalc) {
        QRegularExpression ov(QStringLiteral("<(\\w+:)?Override\\b[^>]*PartName=\"/%1\"[^>]*/>")
                                  .arg(QRegularExpression::escape(I.calcChainPart)));
        ct.remove(ov);
        wbRels = dropRelationship(wbRels, QStringLiteral("/calcChain"));
        relsChanged = true;
    }
    // Formulas of the template are computed again when the workbook opens
    // (their stored results predate the written values).
    QString wbXml = setWorkbookFullCalc(QString::fromUtf8(I.pkg.read(I.wbPart)));
    // Added worksheets: their entries in the workbook, its relationships
    // and the content types.
    std::vector<const SheetState *> added;
    for (const auto &s : I.sheets)
        if (!s.source.isEmpty())
            added.push_back(&s);
    if (!added.empty()) {
        static const QRegularExpression sheetId(QStringLiteral("\\bsheetId=\"(\\d+)\""));
        qint64 nextId = 1;
        // One more than the highest id in use: 1, 2 and 5 give 6.
        for (auto it = sheetId.globalMatch(wbXml); it.hasNext();)
            nextId = std::max(nextId, it.next().captured(1).toLongLong() + 1);
        static const QRegularExpression root(QStringLiteral("<(\\w+:)?workbook\\b"));
        const QString prefix = root.match(wbXml).captured(1);
        static const QRegularExpression relsRoot(QStringLiteral("<(\\w+:)?Relationships\\b"));
        const QString relsPrefix = relsRoot.match(wbRels).captured(1);
        QString entries, relations, types;
        int k = 0;
        for (const SheetState *s : added) {
            QString rid;
            // Searched together with its quotes, so that rIdKt1 is not taken to exist because of
            // rIdKt10.
            do
                rid = QStringLiteral("rIdKt%1").arg(++k);
            while (wbRels.contains(QStringLiteral("\"") + rid + u'"'));
            QByteArray nameEsc;
            appendEscaped(nameEsc, s->name, true);
            // The element declares the r prefix itself, so it is valid whatever prefix the
            // workbook uses for relationships.
            entries += QStringLiteral("<%1sheet xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
                                      " name=\"%2\" sheetId=\"%3\" r:id=\"%4\"/>")
                           .arg(prefix, QString::fromUtf8(nameEsc)).arg(nextId++).arg(rid);
            // The leading slash makes the target count from the package root, wherever the
            // workbook part lies.
            relations += QStringLiteral("<%1Relationship Id=\"%2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                                        "relationships/worksheet\" Target=\"/%3\"/>")
                             .arg(relsPrefix, rid, s->part);
            types += QStringLiteral("<Override PartName=\"/%1\" ContentType=\"application/vnd.openxmlformats-officedocument."
                                    "spreadsheetml.worksheet+xml\"/>").arg(s->part);
        }
        const qsizetype sheetsEnd = wbXml.indexOf(QStringLiteral("</%1sheets>").arg(prefix));
        const qsizetype relsEnd = wbRels.lastIndexOf(QStringLiteral("</%1Relationships>").arg(relsPrefix));
        static const QRegularExpression typesEnd(QStringLiteral("</(\\w+:)?Types>"));
        const QRegularExpressionMatch te = typesEnd.match(ct);
        // All three places are needed: a sheet missing from one of them would make the workbook
        // damaged. Nothing has been written to the archive yet.
        if (sheetsEnd < 0 || relsEnd < 0 || !te.hasMatch())
            throw Error(path, tr("в шаблоне нет списка листов, куда можно добавить лист"));
        wbXml.insert(sheetsEnd, entries);
        wbRels.insert(relsEnd, relations);
        ct.insert(te.capturedStart(0), types);
        relsChanged = true;
    }
    if (relsChanged)
        changed.insert(relsName(I.wbPart), wbRels.toUtf8());
    changed.insert(I.wbPart, wbXml.toUtf8());
    changed.insert(QStringLiteral("[Content_Types].xml"), ct.toUtf8());
    if (!I.stylesPart.isEmpty() && I.pkg.has(I.stylesPart))
        changed.insert(I.stylesPart, I.styles.result());

    // 3. The archive, under a temporary name beside the target, locked while
    // this save lasts; what a save killed earlier left there goes first.
    removeSaveLeftovers(dir);
    QString tmpPath;
    SaveLock saveLock;
    {
        // Serves to reserve a unique name. The file is locked at once and then kept when the probe
        // goes out of scope, so that the archive can be opened over it.
        QTemporaryFile probe(dir.absoluteFilePath(QStringLiteral(".kt-book-XXXXXX.xlsx")));
        if (!probe.open())
            throw Error(path, tr("не создается файл в папке %1: %2").arg(dir.absolutePath(), probe.errorString()));
        tmpPath = probe.fileName();
        saveLock.lock(tmpPath);
        probe.setAutoRemove(false);
    }
    int err = 0;
    zip_t *za = zip_open(QFile::encodeName(tmpPath).constData(), ZIP_TRUNCATE | ZIP_CREATE, &err);
    if (!za) {
        QFile::remove(tmpPath);
        throw Error(path, tr("не создается файл (код libzip %1)").arg(err));
    }
    std::vector<QByteArray> keep; // buffers must live until zip_close
    keep.reserve(size_t(I.pkg.names().size()) + 4);
    auto failZip = [&](const QString &what) {
        // The reason has to be fetched before the archive is discarded, which frees it. Setting za
        // to null tells the handler below that this was done.
        QString why = QString::fromUtf8(zip_strerror(za));
        zip_discard(za);
        za = nullptr;
        QFile::remove(tmpPath);
        throw Error(path, writeFailure(dir.absolutePath(), what + QStringLiteral(" (") + why + QLatin1Char(')')));
    };
    auto addBuffer = [&](const QString &name, const QByteArray &bytes) {
        keep.push_back(bytes);
        zip_source_t *src = zip_source_buffer(za, keep.back().constData(), zip_uint64_t(keep.back().size()), 0);
        // A successful add hands the source over to the archive; after a failed one it still
        // belongs to this code and is freed here.
        if (!src || zip_file_add(za, name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            if (src)
                zip_source_free(src);
            failZip(tr("не записывается часть %1").arg(name));
        }
    };
    try {
    QStringList names = I.pkg.names();
    for (const SheetState *s : added) {
        names << s->part;
        // The model's own relationships (printer settings ...) go along.
        if (I.pkg.has(relsName(s->source)) && !I.pkg.has(relsName(s->part))) {
            names << relsName(s->part);
            // Entered under the new part's name, so the loop below writes it like any changed
            // part.
            changed.insert(relsName(s->part), I.pkg.read(relsName(s->source)));
        }
    }
    for (const QString &name : names) {
        if (dropCalc && name == I.calcChainPart)
            continue;
        // The order of the tests matters: a merged sheet comes first, then an edited part, and
        // only what is left is copied from the package.
        if (replaced.contains(name)) {
            auto &back = sheetFiles.at(name);
            // The archive copies the compressed bytes as they are.
            auto *state = new PackedSource{back.get(), packed.value(name), {}};
            zip_error_init(&state->error);
            zip_source_t *src = zip_source_function(za, packedSource, state);
            // From here on the source closes the file and deletes the state. If it could not be
            // made, the state is deleted here and sheetFiles keeps the file.
            if (src)
                back.release(); // the source closes it
            else
                delete state;
            zip_int64_t idx = src ? zip_file_add(za, name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
            if (idx < 0) {
                if (src)
                    zip_source_free(src);
                failZip(tr("не записывается часть %1").arg(name));
            }
        } else if (changed.contains(name)) {
            addBuffer(name, changed.value(name));
        } else if (I.pkg.archive()) {
            // Copies the entry's compressed bytes without unpacking them.
            zip_source_t *src = zip_source_zip(za, I.pkg.archive(), zip_uint64_t(I.pkg.index(name)), ZIP_FL_COMPRESSED, 0, -1);
            if (!src || zip_file_add(za, name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
                if (src)
                    zip_source_free(src);
                failZip(tr("не копируется часть %1").arg(name));
            }
        } else {
            // A package made in memory has no archive to copy from.
            addBuffer(name, I.pkg.read(name));
        }
    }
    } catch (const Error &) {
        // Still set when the error came from reading a part and not from failZip, which discards
        // the archive itself.
        if (za) {
            zip_discard(za);
            za = nullptr;
        }
        QFile::remove(tmpPath);
        throw;
    }
    if (I.progress) {
        // The 0.01 asks for a call at each hundredth of the work. Both callbacks are left out when
        // there is no handler.
        zip_register_progress_callback_with_state(za, 0.01, zipProgress, nullptr, &I);
        zip_register_cancel_callback_with_state(za, zipCancel, nullptr, &I);
    }
    // The writing happens in this call, so the kept buffers, the sheet files and the template's
    // archive all have to live until now. On failure the archive stays open and has to be
    // discarded.
    if (zip_close(za) != 0) {
        if (I.cancelled) {
            zip_discard(za);
            QFile::remove(tmpPath);
            throw Error(path, tr("запись прервана"));
        }
        failZip(tr("не записывается файл"));
    }
    temps.clear();
    QFile::remove(path);
    // Both names lie in the same folder, so this is a rename within one file system and copies no
    // data.
    if (std::rename(QFile::encodeName(tmpPath).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(tmpPath);
        throw Error(path, tr("файл не записывается на место (занят другой программой?)"));
    }
}

// ------------------------------------------------------------ excelEntry

QVariant excelEntry(const QString &text)
{
    if (text.isEmpty())
        return QVariant();
    // The apostrophe forces text and is dropped: '007 gives the text 007 instead of the number 7.
    if (text.startsWith(QLatin1Char('\'')))
        return text.mid(1);
    // Takes a comma or a point: "1,5" and "1.5" both give 1.5. "12.05" is therefore a number and
    // not a date, while "1.2.2024" has a second point and goes on to the date test.
    static const QRegularExpression num(QStringLiteral("^\\s*-?(\\d+([.,]\\d*)?|[.,]\\d+)([eE][+-]?\\d+)?\\s*$"));
    if (num.match(text).hasMatch()) {
        QString t = text.trimmed();
        t.replace(QLatin1Char(','), QLatin1Char('.'));
        bool ok = false;
        double v = t.toDouble(&ok);
        // A number too large for a double, such as 1e999, fails the conversion and ends up as
        // text.
        if (ok)
            return v;
    }
    static const QRegularExpression date(QStringLiteral("^\\s*(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4})\\s*$"));
    auto m = date.match(text);
    if (m.hasMatch()) {
        // The groups are day, month, year, and the constructor wants them reversed. A day that
        // does not exist, like 31.02.2024, stays text.
        QDate d(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
        if (d.isValid())
            return d;
    }
    return text;
}

} // namespace kt::xlsx
