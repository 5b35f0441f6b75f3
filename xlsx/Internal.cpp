/*
 * Converts between cell references and row and column numbers, and between plain text and the
 * _xHHHH_ escapes of OOXML. The functions keep no state, and encodeEscapes protects literal
 * escapes so that decodeEscapes gives them back unchanged.
 */
#include "xlsx/Internal.h"
#include "xlsx/Cell.h"

namespace kt::xlsx {

QString columnName(int column)
{
    QString out;
    while (column > 0) {
        // Letters have no zero digit, hence the column - 1. Column 28 gives B and leaves 1, which
        // gives A, so the result is "AB"; 0 and below give an empty string.
        int r = (column - 1) % 26;
        out.prepend(QChar(u'A' + r));
        column = (column - 1) / 26;
    }
    return out;
}

QString cellName(int row, int column)
{
    return columnName(column) + QString::number(row);
}

bool parseCellName(QStringView ref, int *row, int *column)
{
    int i = 0, c = 0, r = 0;
    const int n = int(ref.size());
    if (i < n && ref[i] == u'$')
        ++i;
    int start = i;
    while (i < n) {
        char16_t ch = ref[i].unicode();
        if (ch >= u'a' && ch <= u'z')
            ch = char16_t(ch - 32);
        if (ch < u'A' || ch > u'Z')
            break;
        c = c * 26 + (ch - u'A' + 1);
        // Checked after each letter, so c cannot overflow on long input; the row is limited the
        // same way. "BC12" gives 2 * 26 + 3 = 55 and row 12.
        if (c > 16384)
            return false;
        ++i;
    }
    if (i == start)
        return false;
    if (i < n && ref[i] == u'$')
        ++i;
    int dstart = i;
    while (i < n && ref[i] >= u'0' && ref[i] <= u'9') {
        r = r * 10 + (ref[i].unicode() - u'0');
        if (r > 1048576)
            return false;
        ++i;
    }
    // Needs at least one digit, nothing behind the digits and a row above 0. The outputs are
    // written only on success.
    if (i == dstart || i != n || r == 0)
        return false;
    *row = r;
    *column = c;
    return true;
}

namespace detail {

static int hexv(QChar c)
{
    char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

QString decodeEscapes(const QString &s)
{
    if (!s.contains(QLatin1String("_x")))
        return s;
    QString out;
    out.reserve(s.size());
    const int n = int(s.size());
    for (int i = 0; i < n; ++i) {
        if (s.at(i) == u'_' && i + 6 < n && s.at(i + 1) == u'x' && s.at(i + 6) == u'_') {
            int v = 0;
            bool ok = true;
            for (int k = 2; k < 6 && ok; ++k) {
                int h = hexv(s.at(i + k));
                ok = h >= 0;
                v = v * 16 + h;
            }
            if (ok) {
                out += QChar(char16_t(v));
                // Skips the whole escape, so a decoded character is not examined again:
                // "_x005F_x000D_" becomes the literal text "_x000D_".
                i += 6;
                continue;
            }
        }
        out += s.at(i);
    }
    return out;
}

static bool needsEscape(QChar c)
{
    char16_t u = c.unicode();
    return (u < 0x20 && u != u'\t' && u != u'\n') || u == 0xFFFE || u == 0xFFFF;
}

QString encodeEscapes(const QString &s)
{
    bool any = false;
    for (QChar c : s)
        if (needsEscape(c) || c == u'_') {
            any = true;
            break;
        }
    if (!any)
        return s;
    QString out;
    out.reserve(s.size() + 16);
    const int n = int(s.size());
    for (int i = 0; i < n; ++i) {
        QChar c = s.at(i);
        if (needsEscape(c)) {
            // toUpper() also raises the x, which decodeEscapes would not accept, so it is put
            // back: a carriage return becomes "_x000D_".
            out += QStringLiteral("_x%1_").arg(int(c.unicode()), 4, 16, QLatin1Char('0')).toUpper().replace(QLatin1String("_X"), QLatin1String("_x"));
        } else if (c == u'_' && i + 6 < n && s.at(i + 1) == u'x' && s.at(i + 6) == u'_' && hexv(s.at(i + 2)) >= 0
                   && hexv(s.at(i + 3)) >= 0 && hexv(s.at(i + 4)) >= 0 && hexv(s.at(i + 5)) >= 0) {
            // Only the underscore is escaped; the characters after it follow unchanged.
            out += QLatin1String("_x005F_");
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace detail
} // namespace kt::xlsx
