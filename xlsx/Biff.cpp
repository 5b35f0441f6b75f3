/*
 * Turns an .xls file into a BiffBook in three layers. Cfb follows the sector chains of the
 * container to gather the workbook stream, Records cuts that stream into typed records, and
 * readBiff interprets them: first the workbook globals, which give formats and sheet positions,
 * then each worksheet at its position. The layers hold references to the bytes below them, so
 * those buffers must stay alive and unchanged. A check that fails throws Fail, which readBiff
 * turns into an error text.
 */
#include "xlsx/Biff.h"

#include <QFile>
#include <cstring>

namespace kt::xlsx::detail {

namespace {

// Little-endian, put together byte by byte, so p needs no alignment: 34 12 gives 0x1234. The
// quint8 casts keep bytes above 0x7F from being sign-extended. The caller checks the bounds.
quint16 u16(const char *p)
{
    return quint16(quint8(p[0]) | (quint16(quint8(p[1])) << 8));
}

quint32 u32(const char *p)
{
    return quint32(u16(p)) | (quint32(u16(p + 2)) << 16);
}

// Copied because p may be unaligned within a record; the eight bytes are taken in the host's
// order.
double f64(const char *p)
{
    double d;
    std::memcpy(&d, p, 8);
    return d;
}

// Thrown by the helpers here and caught in readBiff, where `why` becomes BiffBook::error.
struct Fail {
    QString why;
};

// The compound file (OLE2) container: one stream by name.
class Cfb {
public:
    // Keeps a reference: the array must outlive this object.
    explicit Cfb(const QByteArray &data) : d(data) {}

    // Builds the FAT, reads the directory through it, then follows the chain of the first entry
    // that matches. Meant for one call per object, since the FAT vectors are appended to and not
    // cleared.
    QByteArray stream(const QStringList &names)
    {
        const char *h = d.constData();
        // 512 bytes cover every header field read below: the last of the 109 FAT sector numbers
        // ends at 76 + 4 * 109 = 512.
        if (d.size() < 512 || std::memcmp(h, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) != 0)
            throw Fail{QStringLiteral("no compound file")};
        int shift = u16(h + 30);
        int miniShift = u16(h + 32);
        if (shift != 9 && shift != 12)
            throw Fail{QStringLiteral("sector size")};
        // miniChain counts in fixed units of 64 bytes, which is 1 << 6.
        if (miniShift != 6)
            throw Fail{QStringLiteral("mini sector size")};
        sector = 1 << shift;
        quint32 nFat = u32(h + 44);
        quint32 dirStart = u32(h + 48);
        miniCutoff = u32(h + 56);
        quint32 miniFatStart = u32(h + 60);
        quint32 nMiniFat = u32(h + 64);
        quint32 difatStart = u32(h + 68);
        quint32 nDifat = u32(h + 72);
        // One more than the whole sectors behind the header: 5120 bytes in sectors of 512 give 10,
        // while sectors 0 to 8 exist. It serves as an upper bound for counts and chain lengths;
        // sec() checks the exact position.
        nSectors = quint32((d.size() - sector) / sector + 1);
        // FAT sectors from the header's DIFAT and the DIFAT chain
        // No more FAT or DIFAT sectors than the file has sectors (a damaged
        // count would otherwise be followed round a cycle of sectors).
        if (nFat > nSectors || nDifat > nSectors)
            throw Fail{QStringLiteral("FAT size")};
        std::vector<quint32> fatSectors;
        for (int i = 0; i < 109 && fatSectors.size() < nFat; ++i)
            fatSectors.push_back(u32(h + 76 + 4 * i));
        quint32 ds = difatStart;
        // A DIFAT sector ends with the number of the next one, so a sector of 512 bytes holds 127
        // FAT sector numbers and one link.
        for (quint32 k = 0; k < nDifat && fatSectors.size() < nFat; ++k) {
            const char *s = sec(ds);
            int per = sector / 4 - 1;
            for (int i = 0; i < per && fatSectors.size() < nFat; ++i)
                fatSectors.push_back(u32(s + 4 * i));
            ds = u32(s + 4 * per);
        }
        if (nFat > nSectors)
            throw Fail{QStringLiteral("FAT size")};
        // The FAT sectors are joined in order, so that fat[n] is the sector that follows sector n
        // in its chain.
        for (quint32 fs : fatSectors) {
            const char *s = sec(fs);
            for (int i = 0; i < sector / 4; ++i)
                fat.push_back(u32(s + 4 * i));
        }
        // With -1 for the size the chain is read up to its end marker.
        QByteArray dir = chain(dirStart, -1);
        // mini FAT
        if (nMiniFat > 0) {
            QByteArray mf = chain(miniFatStart, -1);
            for (int i = 0; i + 4 <= mf.size(); i += 4)
                miniFat.push_back(u32(mf.constData() + i));
        }
        QByteArray miniStream;
        bool haveRoot = false;
        for (int off = 0; off + 128 <= dir.size(); off += 128) {
            const char *e = dir.constData() + off;
            // The length counts bytes with the closing null: "Workbook" is stored as 18, and 18 /
            // 2 - 1 gives its 8 characters. Entries with other lengths than 2 to 64 are passed
            // over.
            int nameLen = u16(e + 64);
            int type = quint8(e[66]);
            if (nameLen < 2 || nameLen > 64)
                continue;
            QString name = QString::fromUtf16(reinterpret_cast<const char16_t *>(e), nameLen / 2 - 1);
            quint32 start = u32(e + 116);
            quint64 size = u32(e + 120);
            // The upper half of the size is used only with sectors of 4096 bytes; in files with
            // 512-byte sectors that field may hold leftovers.
            if (sector == 4096)
                size |= quint64(u32(e + 124)) << 32;
            // The root entry's chain holds the mini stream, from which small streams are cut, so
            // it must be loaded before a small stream is reached.
            if (type == 5) {
                miniStream = chain(start, qint64(size));
                haveRoot = true;
                continue;
            }
            if (type == 2 && name == QLatin1String("EncryptedPackage"))
                throw Fail{QStringLiteral("encrypted")}; // a password-protected .xlsx
            // Directory order decides which stream is taken, not the order of `names`.
            if (type != 2 || !names.contains(name, Qt::CaseInsensitive))
                continue;
            // Bounds the stated size before it is cast to qint64 for the chain functions, where a
            // negative value would mean "no size".
            if (size > quint64(d.size()) * 2)
                throw Fail{QStringLiteral("stream size")};
            // Streams below the header's cutoff lie in 64-byte mini sectors, numbered within the
            // mini stream and not within the file.
            if (size < miniCutoff) {
                if (!haveRoot)
                    throw Fail{QStringLiteral("mini stream before root")};
                return miniChain(miniStream, start, qint64(size));
            }
            return chain(start, qint64(size));
        }
        throw Fail{QStringLiteral("no workbook stream")};
    }

private:
    const char *sec(quint32 n) const
    {
        // Sector 0 starts right after the header, which fills one sector: sector 2 of 512 bytes is
        // at 1536. Numbers from 0xFFFFFFFA up are markers; refusing them also keeps n + 1 from
        // wrapping to 0.
        qint64 off = qint64(n + 1) * sector;
        if (n >= 0xFFFFFFFA || off + sector > d.size())
            throw Fail{QStringLiteral("sector out of the file")};
        return d.constData() + off;
    }
    // Joins the sectors from `start`. With a size it stops once enough is read and cuts the rest:
    // 700 bytes take two sectors of 512, trimmed from 1024. A negative size reads to the end
    // marker.
    QByteArray chain(quint32 start, qint64 size) const
    {
        QByteArray out;
        quint32 s = start;
        size_t steps = 0;
        while (s < 0xFFFFFFFA) {
            // A chain holds each sector of the file at most once.
            if (++steps > nSectors)
                throw Fail{QStringLiteral("sector chain loops")};
            out.append(sec(s), sector);
            // Tested before the FAT lookup, so the link of the last sector needed is not looked
            // at.
            if (size >= 0 && out.size() >= size)
                break;
            if (s >= fat.size())
                throw Fail{QStringLiteral("sector chain leaves the FAT")};
            s = fat[s];
        }
        if (size >= 0) {
            if (out.size() < size)
                throw Fail{QStringLiteral("stream shorter than stated")};
            out.truncate(qsizetype(size));
        }
        return out;
    }
    QByteArray miniChain(const QByteArray &mini, quint32 start, qint64 size) const
    {
        QByteArray out;
        quint32 s = start;
        size_t steps = 0;
        while (s < 0xFFFFFFFA && out.size() < size) {
            // The step limit ends a chain that goes round: no more steps than the mini stream has
            // whole mini sectors.
            if (++steps > miniFat.size() + 1 || steps > quint64(mini.size() / 64))
                throw Fail{QStringLiteral("mini chain loops")};
            qint64 off = qint64(s) * 64;
            if (off + 64 > mini.size())
                throw Fail{QStringLiteral("mini sector out of the stream")};
            out.append(mini.constData() + off, 64);
            // A chain that leaves the mini FAT just stops here; the size test below decides
            // whether enough was read.
            if (s >= miniFat.size())
                break;
            s = miniFat[s];
        }
        if (out.size() < size)
            throw Fail{QStringLiteral("mini stream shorter than stated")};
        out.truncate(qsizetype(size));
        return out;
    }

    const QByteArray &d;
    // Bytes in a sector, taken from the header before any call of sec().
    int sector = 512;
    quint32 nSectors = 0;
    quint32 miniCutoff = 4096;
    std::vector<quint32> fat, miniFat;
};

// Records of the workbook stream, with CONTINUE records joined for strings.
struct Rec {
    quint16 type;
    QByteArray data;
    std::vector<int> breaks; // offsets in data where a CONTINUE began
};

// Walks the stream from `pos`. A record is a 2-byte type, a 2-byte length and the data; the array
// given must outlive this object.
class Records {
public:
    explicit Records(const QByteArray &s) : s(s) {}
    // Takes any position; next() compares it with the end of the stream.
    void seek(qint64 p) { pos = p; }
    qint64 position() const { return pos; }
    // False means fewer than four bytes are left, the normal end. A length that runs past the
    // stream throws instead.
    bool next(Rec &r)
    {
        if (pos + 4 > s.size())
            return false;
        r.type = u16(s.constData() + pos);
        quint16 len = u16(s.constData() + pos + 2);
        if (pos + 4 + len > s.size())
            throw Fail{QStringLiteral("record past the stream")};
        r.data = QByteArray(s.constData() + pos + 4, len);
        r.breaks.clear();
        pos += 4 + len;
        // CONTINUE (0x003C) records belong to this one
        while (pos + 4 <= s.size() && u16(s.constData() + pos) == 0x003C) {
            quint16 l2 = u16(s.constData() + pos + 2);
            if (pos + 4 + l2 > s.size())
                throw Fail{QStringLiteral("record past the stream")};
            // The size before appending is where the new part starts: 100 bytes followed by a
            // CONTINUE give a break at 100.
            r.breaks.push_back(int(r.data.size()));
            r.data.append(s.constData() + pos + 4, l2);
            pos += 4 + l2;
        }
        return true;
    }

private:
    const QByteArray &s;
    qint64 pos = 0;
};

// An XLUnicodeString at p (cch of lenBytes bytes, then flags); a CONTINUE
// inside the characters starts with a new flags byte.
QString unicodeString(const Rec &r, int &p, int lenBytes)
{
    const QByteArray &d = r.data;
    if (p + lenBytes + 1 > d.size())
        throw Fail{QStringLiteral("string past the record")};
    int cch = lenBytes == 1 ? quint8(d[p]) : u16(d.constData() + p);
    p += lenBytes;
    quint8 flags = quint8(d[p++]);
    bool wide = flags & 1;
    // Flag 8 adds a 2-byte count of formatting runs, flag 4 a 4-byte size of extra data. Flags
    // 0x0D mean wide characters with both, so 6 bytes come before the text.
    const int extra = ((flags & 8) ? 2 : 0) + ((flags & 4) ? 4 : 0);
    if (p + extra > d.size())
        throw Fail{QStringLiteral("string past the record")};
    int runs = (flags & 8) ? u16(d.constData() + p) : 0;
    if (flags & 8)
        p += 2;
    quint32 ext = (flags & 4) ? u32(d.constData() + p) : 0;
    if (flags & 4)
        p += 4;
    QString out;
    out.reserve(cch);
    size_t bi = 0;
    // Strings read earlier from the same record have left breaks behind p; the loop needs the next
    // one ahead.
    while (bi < r.breaks.size() && r.breaks[bi] <= p)
        ++bi;
    for (int i = 0; i < cch; ++i) {
        if (bi < r.breaks.size() && p == r.breaks[bi]) {
            if (p >= d.size())
                throw Fail{QStringLiteral("string past the record")};
            // The width can change here: a string may begin with one byte per character and go on
            // with two.
            wide = quint8(d[p++]) & 1;
            ++bi;
        }
        if (wide) {
            if (p + 2 > d.size())
                throw Fail{QStringLiteral("string past the record")};
            out += QChar(char16_t(u16(d.constData() + p)));
            p += 2;
        } else {
            if (p + 1 > d.size())
                throw Fail{QStringLiteral("string past the record")};
            // A narrow character is the low byte of its UTF-16 unit, so 0xE9 becomes U+00E9.
            out += QChar(char16_t(quint8(d[p])));
            p += 1;
        }
    }
    // Summed in 64 bits because ext may be near 4 GB; once this passes, ext fits the int below.
    // Moving p over runs and extra data puts it at the next string, as the shared strings loop
    // needs.
    if (qint64(p) + qint64(runs) * 4 + qint64(ext) > d.size())
        throw Fail{QStringLiteral("string past the record")};
    p += runs * 4 + int(ext);
    return out;
}

// Unpacks a number kept in 30 bits, with two flags below them. 493803 has both flags set: 493803
// >> 2 is 123450, and divided by 100 that is 1234.5.
double rkValue(quint32 rk)
{
    double v;
    if (rk & 2) {
        // Shifted as a signed value, so negative integers keep their sign.
        v = double(qint32(rk) >> 2);
    } else {
        // The 30 bits are the top of a double whose other 34 bits are zero: 0x3FF00000 gives 1.0.
        quint64 bits = quint64(rk & 0xFFFFFFFC) << 32;
        std::memcpy(&v, &bits, 8);
    }
    if (rk & 1)
        v /= 100;
    return v;
}

} // namespace

BiffBook readBiff(const QString &path, qint64 maxSize)
{
    BiffBook book;
    try {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            throw Fail{f.errorString()};
        // Checked before readAll, so that the limit also bounds the memory used.
        if (f.size() > maxSize)
            throw Fail{QStringLiteral("file too large")};
        const QByteArray file = f.readAll();
        Cfb cfb(file);
        const QByteArray wb = cfb.stream({QStringLiteral("Workbook"), QStringLiteral("Book")});
        Records rs(wb);
        Rec r;
        // The stream must open with a BOF record whose version is 0x0600; the record layouts below
        // hold for that version.
        if (!rs.next(r) || r.type != 0x0809 || r.data.size() < 4 || u16(r.data.constData()) != 0x0600)
            throw Fail{QStringLiteral("not BIFF8")};
        struct Bound {
            quint32 pos;
            QString name;
        };
        std::vector<Bound> bounds;
        while (rs.next(r)) {
            const char *p = r.data.constData();
            const int n = int(r.data.size());
            if (r.type == 0x000A) // EOF of the globals
                break;
            if (r.type == 0x0022 && n >= 2) {
                book.date1904 = u16(p) == 1;
            } else if (r.type == 0x041E && n >= 5) {
                int id = u16(p);
                int q = 2;
                book.formats.insert(id, unicodeString(r, q, 2));
            } else if (r.type == 0x00E0 && n >= 4) {
                // The place in the vector is the XF index that cells refer to, so the order of the
                // records must be kept.
                book.xfFormat.push_back(u16(p + 2));
            } else if (r.type == 0x0085 && n >= 8) {
                quint32 pos = u32(p);
                int type = quint8(p[5]);
                int q = 6;
                QString name = unicodeString(r, q, 1);
                // Sheets are therefore numbered among worksheets: with a chart sheet as the second
                // tab, the third tab is sheets[1].
                if (type == 0) // worksheets only
                    bounds.push_back({pos, name});
            } else if (r.type == 0x002F) {
                throw Fail{QStringLiteral("encrypted")};
            } else if (r.type == 0x00FC && n >= 8) {
                // the shared strings: only checked here (FreeXL reads them)
                quint32 unique = u32(p + 4);
                // The strings are walked and dropped; the point is that unicodeString throws on a
                // damaged one, which makes the whole book not ok.
                int q = 8;
                for (quint32 i = 0; i < unique && q < n; ++i)
                    unicodeString(r, q, 2);
                if (q > n)
                    throw Fail{QStringLiteral("shared strings past the record")};
            }
        }
        for (const Bound &b : bounds) {
            BiffSheet sh;
            sh.name = b.name;
            rs.seek(b.pos);
            if (!rs.next(r) || r.type != 0x0809)
                throw Fail{QStringLiteral("sheet BOF")};
            // Embedded BOF and EOF pairs nest, and only records at depth 1 are cells of this
            // sheet.
            int depth = 1;
            // Points into sh.cells, where an insertion may move the values. It must be cleared
            // before another cell is inserted.
            BiffCell *pendingString = nullptr;
            while (depth > 0 && rs.next(r)) {
                const char *p = r.data.constData();
                const int n = int(r.data.size());
                switch (r.type) {
                case 0x0809: ++depth; break; // BOF of an embedded chart
                case 0x000A: --depth; break;
                case 0x0203: // NUMBER
                    if (n >= 14 && depth == 1) {
                        BiffCell c;
                        c.xf = u16(p + 4);
                        c.number = f64(p + 6);
                        sh.cells.insert(BiffBook::key(u16(p), u16(p + 2)), c);
                    }
                    break;
                case 0x027E: // RK
                    if (n >= 10 && depth == 1) {
                        BiffCell c;
                        c.xf = u16(p + 4);
                        c.number = rkValue(u32(p + 6));
                        sh.cells.insert(BiffBook::key(u16(p), u16(p + 2)), c);
                    }
                    break;
                case 0x00BD: // MULRK
                    if (n >= 6 && depth == 1) {
                        int row = u16(p), col = u16(p + 2);
                        // Each cell takes 6 bytes, XF and RK; the last 2 bytes of the record are
                        // the last column. With n = 18, q is 4 and 10, giving two cells.
                        for (int q = 4; q + 6 <= n - 2; q += 6, ++col) {
                            BiffCell c;
                            c.xf = u16(p + q);
                            c.number = rkValue(u32(p + q + 2));
                            sh.cells.insert(BiffBook::key(row, col), c);
                        }
                    }
                    break;
                case 0x0204: // LABEL (checked; FreeXL has the text)
                    if (depth == 1) {
                        int q = 6;
                        // Row, column and XF take 6 bytes, the shortest string 3: a 2-byte length
                        // and the flags.
                        if (n < 9)
                            throw Fail{QStringLiteral("short LABEL")};
                        unicodeString(r, q, 2);
                    }
                    [[fallthrough]];
                case 0x00FD: // LABELSST: the format only (FreeXL has the text)
                    if (n >= 6 && depth == 1) {
                        BiffCell c;
                        c.kind = BiffCell::Text;
                        c.xf = u16(p + 4);
                        sh.cells.insert(BiffBook::key(u16(p), u16(p + 2)), c);
                    }
                    break;
                case 0x0205: // BOOLERR
                    if (n >= 8 && depth == 1) {
                        BiffCell c;
                        c.xf = u16(p + 4);
                        // Byte 7 says which kind byte 6 is: an error code when it is not zero,
                        // otherwise the Boolean.
                        c.kind = p[7] ? BiffCell::Error : BiffCell::Boolean;
                        c.number = quint8(p[6]);
                        sh.cells.insert(BiffBook::key(u16(p), u16(p + 2)), c);
                    }
                    break;
                case 0x0006: // FORMULA: the stored result
                    if (n >= 20 && depth == 1) {
                        BiffCell c;
                        c.xf = u16(p + 4);
                        c.formula = true;
                        pendingString = nullptr;
                        // The result fills bytes 6 to 13. 0xFFFF at its top would make a double
                        // NaN, so it marks a result that is no number, with the kind in byte 6 and
                        // a Boolean or error code in byte 8.
                        if (u16(p + 12) == 0xFFFF) {
                            int t = quint8(p[6]);
                            if (t == 0)
                                c.kind = BiffCell::Text;
                            else if (t == 1)
                                c.kind = BiffCell::Boolean, c.number = quint8(p[8]);
                            else if (t == 2)
                                c.kind = BiffCell::Error, c.number = quint8(p[8]);
                            else
                                c.kind = BiffCell::EmptyText;
                        } else {
                            c.number = f64(p + 6);
                        }
                        auto it = sh.cells.insert(BiffBook::key(u16(p), u16(p + 2)), c);
                        // The record says only that the result is text; the characters come in a
                        // STRING record after it.
                        if (c.kind == BiffCell::Text)
                            pendingString = &it.value();
                    }
                    break;
                case 0x0207: // STRING: the text result of the formula before
                    if (pendingString && n >= 3) {
                        int q = 0;
                        pendingString->text = unicodeString(r, q, 2);
                    }
                    pendingString = nullptr;
                    break;
                default: break;
                }
                // The types listed may stand between a formula and its STRING. Every other record
                // ends the wait, which also keeps the pointer from outliving an insertion.
                if (r.type != 0x0006 && r.type != 0x0207 && r.type != 0x04BC && r.type != 0x0036 && r.type != 0x0221)
                    pendingString = nullptr;
            }
            book.sheets.push_back(std::move(sh));
        }
        // Reached only when every sheet was read. After a failure the book may still hold formats
        // and sheets read before it, so callers must look at ok first.
        book.ok = true;
    } catch (const Fail &f) {
        book.ok = false;
        book.error = f.why;
    }
    return book;
}

} // namespace kt::xlsx::detail
