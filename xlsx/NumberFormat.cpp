/*
 * Turns a stored number, day serial or text into the text a spreadsheet shows under its format
 * code, and converts between calendar dates and day serials. A code is cut into sections at its
 * semicolons and the sections into tokens; formatNumber then picks one section by condition, sign
 * or zero and hands it to the date formatter or the number formatter. Nothing is kept between
 * calls, so the code is parsed again each time. TextLocale supplies the separators, the month and
 * day names and the short date code, while date1904 selects the day that serials count from.
 */
#include "xlsx/NumberFormat.h"

#include <QDateTime>
#include <QList>
#include <charconv>
#include <cmath>

namespace kt::xlsx {

// Fills the United States conventions. The short date is itself a format code, and
// builtinFormatCode hands it out for the ids that follow the locale, so it must stay in the syntax
// tokenize reads.
TextLocale TextLocale::english()
{
    TextLocale l;
    l.decimal = QLatin1Char('.');
    l.group = QLatin1Char(',');
    l.shortDate = QStringLiteral("m/d/yyyy");
    l.names = QLocale(QLocale::English, QLocale::UnitedStates);
    l.trueText = QStringLiteral("TRUE");
    l.falseText = QStringLiteral("FALSE");
    return l;
}

// Gives the code behind a number format id that a workbook may use without spelling the code out.
// An id with no code here gives an empty string, which formatNumber then shows as General.
QString builtinFormatCode(int id, const TextLocale &loc)
{
    switch (id) {
    case 0: return QStringLiteral("General");
    case 1: return QStringLiteral("0");
    case 2: return QStringLiteral("0.00");
    case 3: return QStringLiteral("#,##0");
    case 4: return QStringLiteral("#,##0.00");
    case 5: return QStringLiteral("#,##0_);(#,##0)");
    case 6: return QStringLiteral("#,##0_);[Red](#,##0)");
    case 7: return QStringLiteral("#,##0.00_);(#,##0.00)");
    case 8: return QStringLiteral("#,##0.00_);[Red](#,##0.00)");
    case 9: return QStringLiteral("0%");
    case 10: return QStringLiteral("0.00%");
    case 11: return QStringLiteral("0.00E+00");
    case 12: return QStringLiteral("# ?/?");
    case 13: return QStringLiteral("# ?\?/?\?");
    case 14: return loc.shortDate;
    case 15: return QStringLiteral("d-mmm-yy");
    case 16: return QStringLiteral("d-mmm");
    case 17: return QStringLiteral("mmm-yy");
    case 18: return QStringLiteral("h:mm AM/PM");
    case 19: return QStringLiteral("h:mm:ss AM/PM");
    case 20: return QStringLiteral("h:mm");
    case 21: return QStringLiteral("h:mm:ss");
    case 22: return loc.shortDate + QStringLiteral(" h:mm");
    case 37: return QStringLiteral("#,##0 ;(#,##0)");
    case 38: return QStringLiteral("#,##0 ;[Red](#,##0)");
    case 39: return QStringLiteral("#,##0.00;(#,##0.00)");
    case 40: return QStringLiteral("#,##0.00;[Red](#,##0.00)");
    case 41: return QStringLiteral("_-* #,##0_-;\\-* #,##0_-;_-* \"-\"_-;_-@_-");
    case 42: return QStringLiteral("_-* #,##0.00_-;\\-* #,##0.00_-;_-* \"-\"?\?_-;_-@_-");
    case 43: return QStringLiteral("_-* #,##0.00_-;\\-* #,##0.00_-;_-* \"-\"?\?_-;_-@_-");
    case 44: return QStringLiteral("_-* #,##0.00_-;\\-* #,##0.00_-;_-* \"-\"?\?_-;_-@_-");
    case 45: return QStringLiteral("mm:ss");
    case 46: return QStringLiteral("[h]:mm:ss");
    case 47: return QStringLiteral("mmss.0");
    case 48: return QStringLiteral("##0.0E+0");
    case 49: return QStringLiteral("@");
    default: break;
    }
    // These ids stand for date formats that depend on the language, so they are shown as the
    // locale's short date.
    if ((id >= 27 && id <= 36) || (id >= 50 && id <= 58))
        return loc.shortDate;
    return QString();
}

namespace {

// One section of a format code, split into tokens.
struct Tok {
    // What s holds depends on the kind: Date has a lower-case run of one letter, Elapsed the run
    // from inside the brackets, Digit the placeholder itself (0, # or ?), Exp the sign after the
    // E. After tokenize a minute is "n" or "nn", so an "m" left in a Date token is a month.
    enum Kind { Lit, Digit, Point, Comma, Percent, Exp, At, Date, AmPm, Elapsed, General, Slash } kind;
    QString s; // literal text, digit char, date token ("yyyy", "mm" ...), exponent sign
};

// Cuts a code at the semicolons that are not quoted, bracketed or escaped. Quotes, brackets and
// backslashes stay in the pieces because tokenize has to read them again.
QStringList splitSections(const QString &code)
{
    QStringList out;
    QString cur;
    bool quote = false, bracket = false;
    for (int i = 0; i < code.size(); ++i) {
        QChar c = code.at(i);
        if (quote) {
            cur += c;
            if (c == QLatin1Char('"'))
                quote = false;
        } else if (bracket) {
            cur += c;
            if (c == QLatin1Char(']'))
                bracket = false;
        } else if (c == QLatin1Char('\\') && i + 1 < code.size()) {
            cur += c;
            cur += code.at(++i);
        } else if (c == QLatin1Char('"')) {
            quote = true;
            cur += c;
        } else if (c == QLatin1Char('[')) {
            bracket = true;
            cur += c;
        } else if (c == QLatin1Char(';')) {
            out << cur;
            cur.clear();
        } else {
            cur += c;
        }
    }
    // Appended even when empty, so the result has at least one section and callers may take
    // first() unchecked. It also keeps an empty last section: "0;;" gives three, the last two
    // blank.
    out << cur;
    return out;
}

// A parsed section with the facts the callers choose by. condOp and condValue matter only when
// condition is set.
struct Section {
    QList<Tok> toks;
    bool hasDate = false;
    bool hasDigits = false;
    // Starts true and is cleared by a year, a month or a day, so it means something only together
    // with hasDate.
    bool hasTimeOnly = true;
    bool condition = false;
    QString condOp;
    double condValue = 0;
};

// Compares at position i. Near the end mid() returns a shorter string, which cannot match, so
// callers need no range check.
bool matchCi(const QString &s, int i, QLatin1String w)
{
    return s.mid(i, int(w.size())).compare(w, Qt::CaseInsensitive) == 0;
}

// Reads a section from left to right into tokens, then makes a second pass to tell minutes from
// months, which needs the neighbours on both sides. The order of the tests matters: General and
// AM/PM contain date letters and must be recognised before the branch for those letters.
Section tokenize(const QString &sec)
{
    Section out;
    // Joins neighbouring literals into one token.
    auto lit = [&](const QString &t) {
        if (!out.toks.isEmpty() && out.toks.last().kind == Tok::Lit)
            out.toks.last().s += t;
        else
            out.toks.append(Tok{Tok::Lit, t});
    };
    const int n = int(sec.size());
    for (int i = 0; i < n; ++i) {
        QChar c = sec.at(i);
        ushort u = c.unicode();
        if (c == QLatin1Char('"')) {
            int j = sec.indexOf(QLatin1Char('"'), i + 1);
            if (j < 0)
                j = n;
            lit(sec.mid(i + 1, j - i - 1));
            i = j;
        } else if (c == QLatin1Char('\\')) {
            if (i + 1 < n)
                lit(sec.mid(++i, 1));
        } else if (c == QLatin1Char('_')) {
            // An underscore asks for a gap as wide as the next character; here that is one space,
            // and the character itself is skipped.
            ++i;
            lit(QStringLiteral(" "));
        } else if (c == QLatin1Char('*')) {
            ++i; // fill character: nothing in a text
        } else if (c == QLatin1Char('[')) {
            int j = sec.indexOf(QLatin1Char(']'), i + 1);
            if (j < 0)
                j = n;
            QString in = sec.mid(i + 1, j - i - 1);
            QString low = in.toLower();
            // Only a run of a single letter counts as elapsed time: [hh] does, while a colour such
            // as [Magenta] also starts with m but falls through and is dropped.
            if (!low.isEmpty() && (low.at(0) == QLatin1Char('h') || low.at(0) == QLatin1Char('m') || low.at(0) == QLatin1Char('s'))
                && low.count(low.at(0)) == low.size()) {
                out.toks.append(Tok{Tok::Elapsed, low});
                out.hasDate = true;
            } else if (low.startsWith(QLatin1Char('$'))) {
                // The symbol lies between the dollar sign and the dash: [$€-407] gives €, and
                // [$-409] names only a locale and adds nothing.
                int dash = in.indexOf(QLatin1Char('-'));
                QString sym = in.mid(1, dash < 0 ? -1 : dash - 1);
                if (!sym.isEmpty())
                    lit(sym);
            } else if (!low.isEmpty() && QStringLiteral("<>=").contains(low.at(0))) {
                // Splits a condition into operator and limit: [>=100] gives ">=" and 100.
                int k = 0;
                while (k < in.size() && QStringLiteral("<>=").contains(in.at(k)))
                    ++k;
                out.condition = true;
                out.condOp = in.left(k);
                out.condValue = in.mid(k).trimmed().toDouble();
            }
            i = j;
        } else if (matchCi(sec, i, QLatin1String("General"))) {
            out.toks.append(Tok{Tok::General, {}});
            // The loop adds one more, so together this steps over the seven letters.
            i += 6;
        } else if (matchCi(sec, i, QLatin1String("AM/PM"))) {
            out.toks.append(Tok{Tok::AmPm, QStringLiteral("AM/PM")});
            out.hasDate = true;
            i += 4;
        } else if (matchCi(sec, i, QLatin1String("A/P"))) {
            out.toks.append(Tok{Tok::AmPm, QStringLiteral("A/P")});
            out.hasDate = true;
            i += 2;
        } else if (QStringLiteral("yYmMdDhHsSeE").contains(c)
                   && !((u == 'E' || u == 'e') && i + 1 < n && (sec.at(i + 1) == QLatin1Char('+') || sec.at(i + 1) == QLatin1Char('-')))) {
            QChar l = c.toLower();
            // An e followed by a sign does not get into this branch; it is left for the exponent
            // branch below.
            if (l == QLatin1Char('e')) {
                // "e" alone is a year in some locales; keep as literal when digits are around
                lit(QString(c));
                continue;
            }
            int j = i;
            while (j < n && sec.at(j).toLower() == l)
                ++j;
            out.toks.append(Tok{Tok::Date, sec.mid(i, j - i).toLower()});
            out.hasDate = true;
            // A run of m cannot be judged yet, since it may turn out to be minutes; the pass after
            // this loop decides.
            if (l == QLatin1Char('y') || l == QLatin1Char('d'))
                out.hasTimeOnly = false;
            i = j - 1;
        } else if ((u == 'E' || u == 'e') && i + 1 < n) {
            // Keeps the sign, because E+ shows a plus for positive exponents and E- does not.
            out.toks.append(Tok{Tok::Exp, sec.mid(i + 1, 1)});
            ++i;
        } else if (u == '0' || u == '#' || u == '?') {
            out.toks.append(Tok{Tok::Digit, QString(c)});
            out.hasDigits = true;
        } else if (u == '.') {
            out.toks.append(Tok{Tok::Point, {}});
        } else if (u == ',') {
            out.toks.append(Tok{Tok::Comma, {}});
        } else if (u == '%') {
            out.toks.append(Tok{Tok::Percent, {}});
        } else if (u == '@') {
            out.toks.append(Tok{Tok::At, {}});
        } else if (u == '/' && out.hasDigits) {
            // A slash counts as a fraction bar only after a digit placeholder, as in "# ?/?"; in
            // "d/m/yyyy" it stays a literal.
            out.toks.append(Tok{Tok::Slash, {}});
        } else {
            lit(QString(c));
        }
    }
    // A month token "m"/"mm" next to hours or seconds means minutes.
    for (int i = 0; i < out.toks.size(); ++i) {
        Tok &t = out.toks[i];
        if (t.kind == Tok::Date && t.s.startsWith(QLatin1Char('m')) && t.s.size() > 2)
            out.hasTimeOnly = false;
        if (t.kind != Tok::Date || !(t.s == QLatin1String("m") || t.s == QLatin1String("mm")))
            continue;
        bool minute = false;
        // The nearest date or elapsed token on the left settles it when it is hours: the mm of
        // "h:mm" or "[h]:mm" is minutes. Literals such as the colon are passed over.
        for (int k = i - 1; k >= 0; --k) {
            const Tok &p = out.toks[k];
            if (p.kind == Tok::Date || p.kind == Tok::Elapsed) {
                minute = p.s.startsWith(QLatin1Char('h'));
                break;
            }
        }
        // Otherwise the nearest one on the right decides when it is seconds, as in "mm:ss". In
        // "d.m.yyyy h:mm" the first m has d and y beside it and stays a month.
        for (int k = i + 1; !minute && k < out.toks.size(); ++k) {
            const Tok &p = out.toks[k];
            if (p.kind == Tok::Date || p.kind == Tok::Elapsed) {
                minute = p.s.startsWith(QLatin1Char('s'));
                break;
            }
        }
        if (minute)
            t.s = t.s == QLatin1String("m") ? QStringLiteral("n") : QStringLiteral("nn");
        else
            out.hasTimeOnly = false;
    }
    // A date code's "." after seconds starts fractional seconds: keep digits as such
    return out;
}

// The integer and fraction digits of a non-negative number rounded to a
// number of decimals the way a spreadsheet shows it: from its 15 significant
// digits, halves away from zero (1.005 under 0.00 shows 1.01).
QString digitsOf(double absValue, int decimals, QString *frac)
{
    frac->clear();
    if (absValue == 0 || !std::isfinite(absValue)) {
        *frac = QString(decimals, QLatin1Char('0'));
        return QStringLiteral("0");
    }
    // One digit and 14 decimals make the 15 significant digits; the rounding below works on this
    // text, so binary noise beyond them has no effect.
    QString e = QString::number(absValue, 'e', 14);
    int ep = int(e.indexOf(QLatin1Char('e')));
    QString digits = e.left(1) + e.mid(2, ep - 2);
    // Zero or negative when the number is below one: 0.096 is 9.6e-02, which gives -1.
    int pointPos = e.mid(ep + 1).toInt() + 1; // integer digits
    int keep = pointPos + decimals;
    // The first significant digit lies more than one place beyond the last decimal shown, so it
    // cannot round up: 0.0004 with two decimals is 0.00.
    if (keep < 0) {
        *frac = QString(decimals, QLatin1Char('0'));
        return QStringLiteral("0");
    }
    if (keep < digits.size()) {
        // For 0.096 with two decimals keep is 1: the 6 is cut off and raises the 9, which carries
        // into "10" with pointPos 0, and the result is 0.10. With keep 0 no digit is left and the
        // carry alone makes the 1, so 0.006 gives 0.01.
        bool up = digits.at(keep) >= QLatin1Char('5');
        digits.truncate(keep);
        if (up) {
            int i = keep - 1;
            for (; i >= 0; --i) {
                if (digits.at(i) == QLatin1Char('9')) {
                    digits[i] = QLatin1Char('0');
                } else {
                    digits[i] = QChar(digits.at(i).unicode() + 1);
                    break;
                }
            }
            // The carry ran off the left end, as when 9.996 becomes 10.00, so there is one more
            // digit before the decimal point.
            if (i < 0) {
                digits.prepend(QLatin1Char('1'));
                ++pointPos;
            }
        }
    }
    // Beyond the 15 known digits a large number is filled with zeros.
    while (digits.size() < pointPos + decimals)
        digits += QLatin1Char('0');
    QString ip;
    if (pointPos <= 0) {
        ip = QStringLiteral("0");
        *frac = QString(-pointPos, QLatin1Char('0')) + digits;
    } else {
        ip = digits.left(pointPos);
        *frac = digits.mid(pointPos);
    }
    frac->truncate(decimals);
    while (frac->size() < decimals)
        *frac += QLatin1Char('0');
    // Strips leading zeros but leaves one digit, so the integer part is not empty.
    int nz = 0;
    while (nz < ip.size() - 1 && ip.at(nz) == QLatin1Char('0'))
        ++nz;
    return ip.mid(nz);
}

// Puts a separator wherever the number of digits still to come is a multiple of three: 1234567
// becomes 1,234,567.
QString groupDigits(const QString &digits, QChar sep)
{
    QString out;
    int n = int(digits.size());
    for (int i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            out += sep;
        out += digits.at(i);
    }
    return out;
}

// Lays a number out over the tokens of one section. The value is scaled first (percent, commas,
// exponent), then rounded to the fraction placeholders, and only then are the digits dealt out,
// integer part from the right and fraction from the left. showMinus is false when the chosen
// section carries the sign itself, as the brackets of "0;(0)" do.
QString formatNumberSection(double v, const Section &sec, bool showMinus, const TextLocale &loc)
{
    const auto &T = sec.toks;
    // Percent scaling
    for (const Tok &t : T)
        if (t.kind == Tok::Percent)
            v *= 100;
    bool neg = v < 0;
    double a = std::fabs(v);
    // A number the percent signs carry past the largest double has no digits
    // to show.
    if (!std::isfinite(a))
        return QStringLiteral("#NUM!");

    // General inside a section
    bool general = false;
    for (const Tok &t : T)
        general = general || t.kind == Tok::General;
    // Without digit placeholders there is nothing to round or fill: a section of quoted text shows
    // just that text, and General or @ puts in the whole number.
    if (general || !sec.hasDigits) {
        QString out;
        if (neg && showMinus)
            out += QLatin1Char('-');
        for (const Tok &t : T) {
            if (t.kind == Tok::Lit)
                out += t.s;
            else if (t.kind == Tok::General || t.kind == Tok::At)
                out += generalNumber(a, loc.decimal);
            else if (t.kind == Tok::Percent)
                out += QLatin1Char('%');
        }
        return out;
    }
    // Fractions are shown as General (rare in registers).
    for (const Tok &t : T)
        if (t.kind == Tok::Slash)
            return (neg && showMinus ? QStringLiteral("-") : QString()) + generalNumber(a, loc.decimal);

    // These are token indexes, not character positions. hasDigits is known to be true here, so
    // firstDigit and lastDigit are set.
    int firstDigit = -1, lastDigit = -1, point = -1, exp = -1;
    for (int i = 0; i < T.size(); ++i) {
        if (T[i].kind == Tok::Digit) {
            if (firstDigit < 0)
                firstDigit = i;
            lastDigit = i;
        } else if (T[i].kind == Tok::Point && point < 0 && exp < 0) {
            point = i;
        } else if (T[i].kind == Tok::Exp && exp < 0) {
            exp = i;
        }
    }
    // The integer part ends at the point, else at the E, else just after the last placeholder. In
    // that last case the text that follows is added at the very end.
    int intEnd = point >= 0 ? point : (exp >= 0 ? exp : lastDigit + 1);
    // Thousands: a comma between integer placeholders; commas right after
    // the integer placeholders scale by 1000 each.
    bool grouping = false;
    int lastIntDigit = -1;
    for (int i = 0; i < intEnd; ++i)
        if (T[i].kind == Tok::Digit)
            lastIntDigit = i;
    int lastAnyDigit = -1;
    for (int i = 0; i < (exp >= 0 ? exp : int(T.size())); ++i)
        if (T[i].kind == Tok::Digit)
            lastAnyDigit = i;
    for (int i = 0; i < T.size() && (exp < 0 || i < exp); ++i) {
        if (T[i].kind != Tok::Comma)
            continue;
        // In "#,##0" the comma stands between placeholders and turns grouping on. In "0.0,," both
        // commas come after the last placeholder, so 1234567 is divided twice and shows 1.2.
        if (i < intEnd && i < lastIntDigit && i > firstDigit)
            grouping = true;
        else if (i > lastAnyDigit && lastAnyDigit >= 0)
            a /= 1000;
    }
    // Fraction placeholders
    QList<QChar> fracPh;
    int fracEnd = exp >= 0 ? exp : int(T.size());
    if (point >= 0)
        for (int i = point + 1; i < fracEnd; ++i)
            if (T[i].kind == Tok::Digit)
                fracPh << T[i].s.at(0);
    const int decimals = int(fracPh.size());

    int exponent = 0;
    QString expDigitsPh;
    QString expSign;
    if (exp >= 0) {
        expSign = T[exp].s;
        for (int i = exp + 1; i < T.size(); ++i)
            if (T[i].kind == Tok::Digit)
                expDigitsPh += T[i].s;
        // The number of integer placeholders sets the step of the exponent: "##0.0E+0" has three,
        // so exponents are multiples of three and 12345 shows as 12.3E+3.
        int intPh = 0;
        for (int i = 0; i < intEnd; ++i)
            if (T[i].kind == Tok::Digit)
                ++intPh;
        if (intPh < 1)
            intPh = 1;
        if (a != 0) {
            exponent = int(std::floor(std::log10(a)));
            // Rounds down for negative exponents too: with three placeholders -4 becomes -6, not
            // -3, so the mantissa does not fall below one.
            if (intPh > 1)
                exponent = int(std::floor(double(exponent) / intPh)) * intPh;
            else
                exponent -= intPh - 1;
            double m = a / std::pow(10.0, exponent);
            QString f;
            QString id = digitsOf(m, decimals, &f);
            // Rounding can make the mantissa one digit too long. Under "0.00E+00" 9.999 rounds to
            // 10.00, so the exponent goes up and the mantissa is taken again, giving 1.00E+01.
            if (id.size() > (intPh > 1 ? intPh : 1)) {
                exponent += intPh > 1 ? intPh : 1;
                m = a / std::pow(10.0, exponent);
            }
            a = m;
        }
    }

    QString frac;
    QString intDigits = digitsOf(a, decimals, &frac);
    // A zero integer part counts as having no digits, so only a 0 placeholder writes it: 0.5 shows
    // as .5 under "#.##" and as 0.50 under "0.00".
    if (intDigits == QLatin1String("0"))
        intDigits.clear();

    QString out;
    // integer part, filled from the right
    QList<QString> pieces; // built right to left
    // The number of integer digits not yet placed.
    int digitPos = int(intDigits.size());
    int zeroCount = 0;
    for (int i = 0; i < intEnd; ++i)
        if (T[i].kind == Tok::Digit && T[i].s == QLatin1String("0"))
            ++zeroCount;
    QString intText;
    if (grouping) {
        QString d = intDigits;
        // The zeros are added before grouping so that separators fall among them as well: 5 under
        // "0,000" shows 0,005.
        while (d.size() < zeroCount)
            d.prepend(QLatin1Char('0'));
        QString prefix, suffix;
        for (int i = 0; i < intEnd; ++i) {
            if (T[i].kind != Tok::Lit)
                continue;
            if (i < firstDigit)
                prefix += T[i].s;
            else if (i > lastIntDigit)
                suffix += T[i].s;
        }
        intText = prefix + groupDigits(d, loc.group) + suffix;
    } else {
        // Without grouping, literals may stand among the placeholders, so digits are dealt one to
        // a placeholder from the right, and the leftmost takes whatever remains. Under "00-00"
        // 12345 becomes 123-45.
        int leftmost = -1;
        for (int i = 0; i < intEnd; ++i)
            if (T[i].kind == Tok::Digit) {
                leftmost = i;
                break;
            }
        for (int i = intEnd - 1; i >= 0; --i) {
            const Tok &t = T[i];
            if (t.kind == Tok::Lit) {
                pieces.prepend(t.s);
            } else if (t.kind == Tok::Percent) {
                pieces.prepend(QStringLiteral("%"));
            } else if (t.kind == Tok::Digit) {
                if (i == leftmost) {
                    // No digit may be lost here, however few placeholders the code has.
                    if (digitPos > 0) {
                        pieces.prepend(intDigits.left(digitPos));
                        digitPos = 0;
                    } else if (t.s == QLatin1String("0")) {
                        pieces.prepend(QStringLiteral("0"));
                    } else if (t.s == QLatin1String("?")) {
                        pieces.prepend(QStringLiteral(" "));
                    }
                } else if (digitPos > 0) {
                    pieces.prepend(intDigits.mid(--digitPos, 1));
                } else if (t.s == QLatin1String("0")) {
                    pieces.prepend(QStringLiteral("0"));
                } else if (t.s == QLatin1String("?")) {
                    pieces.prepend(QStringLiteral(" "));
                }
            }
        }
        for (const QString &p : pieces)
            intText += p;
    }
    out += intText;
    if (point >= 0) {
        // trailing optional zeros
        int keep = decimals;
        // Zeros at the end are shown only under 0 placeholders: 1.5 under "0.0##" stays 1.5. Under
        // ? a space takes the place of the dropped zero, so that columns still line up.
        while (keep > 0 && fracPh[keep - 1] != QLatin1Char('0') && frac.at(keep - 1) == QLatin1Char('0'))
            --keep;
        // Written even when no decimals are left, so 2 under "0.##" shows "2." with its point.
        out += loc.decimal;
        int d = 0;
        for (int i = point + 1; i < fracEnd; ++i) {
            const Tok &t = T[i];
            if (t.kind == Tok::Digit) {
                if (d < keep)
                    out += frac.at(d);
                else if (t.s == QLatin1String("?"))
                    out += QLatin1Char(' ');
                ++d;
            } else if (t.kind == Tok::Lit) {
                out += t.s;
            } else if (t.kind == Tok::Percent) {
                out += QLatin1Char('%');
            }
        }
    }
    if (exp >= 0) {
        out += QLatin1Char('E');
        if (exponent < 0)
            out += QLatin1Char('-');
        else if (expSign == QLatin1String("+"))
            out += QLatin1Char('+');
        QString ed = QString::number(std::abs(exponent));
        // Only 0 placeholders force leading zeros in the exponent.
        while (ed.size() < expDigitsPh.count(QLatin1Char('0')))
            ed.prepend(QLatin1Char('0'));
        out += ed;
        for (int i = exp + 1; i < T.size(); ++i)
            if (T[i].kind == Tok::Lit)
                out += T[i].s;
    } else if (point < 0) {
        // Needed only when there is neither a point nor an E; the loops for those parts already
        // write the text that follows them.
        for (int i = lastDigit + 1; i < T.size(); ++i)
            if (T[i].kind == Tok::Lit)
                out += T[i].s;
            else if (T[i].kind == Tok::Percent)
                out += QLatin1Char('%');
    }
    // A number that rounds to zero loses its minus: -0.001 under "0.00" shows 0.00.
    bool allZero = true;
    for (QChar ch : intDigits + frac)
        if (ch != QLatin1Char('0'))
            allZero = false;
    // The sign goes before literal text as well, so -5 under "$0" shows -$5.
    if (neg && showMinus && !allZero)
        out.prepend(QLatin1Char('-'));
    return out;
}

QString pad2(int v)
{
    return QString::number(v).rightJustified(2, QLatin1Char('0'));
}

// Writes a serial over date and time tokens. The serial is rounded once, before it is split into
// fields, so that a carry reaches every field. The caller has already refused values outside the
// calendar.
QString formatDateSection(double serial, const Section &sec, bool date1904, const TextLocale &loc)
{
    const auto &T = sec.toks;
    bool ampm = false;
    int fracDigits = 0;
    for (int i = 0; i < T.size(); ++i) {
        if (T[i].kind == Tok::AmPm)
            ampm = true;
        // Counts the placeholders right after a seconds token and its point; "ss.00" gives 2.
        if (T[i].kind == Tok::Point && i > 0 && T[i - 1].kind == Tok::Date && T[i - 1].s.startsWith(QLatin1Char('s'))) {
            for (int k = i + 1; k < T.size() && T[k].kind == Tok::Digit; ++k)
                ++fracDigits;
        }
    }
    // Round to what is shown (whole seconds, or tenths ... when shown).
    double unit = 86400.0 * std::pow(10.0, fracDigits);
    // Serial 1.999999 is less than a second short of midnight, so it becomes 2.0 and shows the
    // next day at 00:00:00. Rounding the seconds alone could show 60 seconds or leave the old day.
    double rounded = std::round(serial * unit) / unit;
    QDateTime dt = serialToDateTime(rounded, date1904);
    QDate d = dt.date();
    QTime tm = dt.time();
    double totalDays = rounded;
    QString out;
    for (int i = 0; i < T.size(); ++i) {
        const Tok &t = T[i];
        switch (t.kind) {
        case Tok::Lit: out += t.s; break;
        case Tok::Comma: out += QLatin1Char(','); break;
        case Tok::Percent: out += QLatin1Char('%'); break;
        case Tok::Point:
            if (i > 0 && T[i - 1].kind == Tok::Date && T[i - 1].s.startsWith(QLatin1Char('s')) && fracDigits > 0) {
                out += loc.decimal;
                int ms = tm.msec();
                QString f = QString::number(ms).rightJustified(3, QLatin1Char('0'));
                int k = i + 1, c = 0;
                // The time holds milliseconds, so placeholders after the third get 0. They are
                // used up here, and i moves past them.
                for (; k < T.size() && T[k].kind == Tok::Digit; ++k, ++c)
                    out += c < 3 ? f.at(c) : QLatin1Char('0');
                i = k - 1;
            } else {
                // A point that does not follow seconds is plain punctuation, as in "dd.mm.yyyy",
                // so the locale's decimal sign is not used.
                out += QLatin1Char('.');
            }
            break;
        case Tok::Digit: out += t.s; break;
        case Tok::AmPm:
            if (t.s == QLatin1String("A/P"))
                out += tm.hour() < 12 ? QLatin1Char('A') : QLatin1Char('P');
            else
                out += tm.hour() < 12 ? QLatin1String("AM") : QLatin1String("PM");
            break;
        case Tok::Elapsed: {
            double unitsPer = t.s.startsWith(QLatin1Char('h')) ? 24 : t.s.startsWith(QLatin1Char('m')) ? 1440 : 86400;
            // Elapsed units are not wrapped at a day: 1.5 under "[h]" shows 36. The small addition
            // keeps a product that lands just under a whole number from losing a unit.
            qint64 v = qint64(std::floor(totalDays * unitsPer + 1e-9));
            out += QString::number(v).rightJustified(int(t.s.size()), QLatin1Char('0'));
            break;
        }
        case Tok::Date: {
            const QString &s = t.s;
            QChar k = s.at(0);
            int len = int(s.size());
            if (k == QLatin1Char('y')) {
                out += len <= 2 ? pad2(d.year() % 100) : QString::number(d.year());
            } else if (k == QLatin1Char('m')) {
                if (len == 1)
                    out += QString::number(d.month());
                else if (len == 2)
                    out += pad2(d.month());
                else if (len == 3)
                    out += loc.names.monthName(d.month(), QLocale::ShortFormat);
                else if (len == 5)
                    out += loc.names.standaloneMonthName(d.month(), QLocale::LongFormat).left(1);
                else
                    out += loc.names.standaloneMonthName(d.month(), QLocale::LongFormat);
            } else if (k == QLatin1Char('d')) {
                if (len == 1)
                    out += QString::number(d.day());
                else if (len == 2)
                    out += pad2(d.day());
                else if (len == 3)
                    out += loc.names.dayName(d.dayOfWeek(), QLocale::ShortFormat);
                else
                    out += loc.names.dayName(d.dayOfWeek(), QLocale::LongFormat);
            } else if (k == QLatin1Char('h')) {
                int h = tm.hour();
                if (ampm) {
                    // On the 12-hour clock both midnight and noon show as 12.
                    h %= 12;
                    if (h == 0)
                        h = 12;
                }
                out += len == 1 ? QString::number(h) : pad2(h);
            } else if (k == QLatin1Char('n')) {
                out += len == 1 ? QString::number(tm.minute()) : pad2(tm.minute());
            } else if (k == QLatin1Char('s')) {
                out += len == 1 ? QString::number(tm.second()) : pad2(tm.second());
            }
            break;
        }
        default: break;
        }
    }
    return out;
}

// Tests a value against the section's condition. A section without one, or with an operator not
// listed here, accepts the value.
bool condHolds(const Section &s, double v)
{
    const QString &op = s.condOp;
    double c = s.condValue;
    if (op == QLatin1String(">")) return v > c;
    if (op == QLatin1String(">=")) return v >= c;
    if (op == QLatin1String("<")) return v < c;
    if (op == QLatin1String("<=")) return v <= c;
    if (op == QLatin1String("=")) return v == c;
    if (op == QLatin1String("<>")) return v != c;
    return true;
}

} // namespace

// Judges by the first section alone, whichever section a given value would be shown with.
bool isDateFormat(const QString &code)
{
    if (code.isEmpty())
        return false;
    const QStringList secs = splitSections(code);
    Section s = tokenize(secs.first());
    return s.hasDate;
}

// True for a date code whose first section has no year, month or day, so "h:mm" and "[h]:mm:ss"
// pass and "d.m.yyyy h:mm" does not.
bool isTimeOnlyFormat(const QString &code)
{
    if (code.isEmpty())
        return false;
    Section s = tokenize(splitSections(code).first());
    return s.hasDate && s.hasTimeOnly;
}

// Shows a number under a format code. Infinity and nan are turned away first, then General and an
// empty code take the short way; otherwise one section is chosen and the tokens in it decide
// between date and number.
QString formatNumber(double value, const QString &code, const TextLocale &loc, bool date1904)
{
    if (!std::isfinite(value))
        return QStringLiteral("#NUM!");
    if (code.isEmpty() || code.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0)
        return generalNumber(value, loc.decimal);
    const QStringList secs = splitSections(code);
    QList<Section> S;
    for (const QString &s : secs)
        S << tokenize(s);
    // Pick the section
    int idx = 0;
    bool showMinus = true;
    // A condition in either of the first two sections replaces the choice by sign. The first
    // section that accepts the value wins, and a second one without a condition accepts whatever
    // the first refused. If neither does, the third is used, or the first when there is no third.
    if (S[0].condition || (S.size() > 1 && S[1].condition)) {
        if (condHolds(S[0], value)) {
            idx = 0;
        } else if (S.size() > 1 && (!S[1].condition || condHolds(S[1], value))) {
            idx = 1;
        } else {
            idx = S.size() > 2 ? 2 : 0;
        }
        showMinus = !(idx == 1 && value < 0 && !S[1].condition) && value < 0;
        showMinus = value < 0 && idx != 1;
    } else if (value < 0 && S.size() >= 2) {
        // The second section gets the number without its minus, since its own text is meant to
        // show the sign: -5 under "0;(0)" is (5).
        idx = 1;
        showMinus = false;
    } else if (value == 0 && S.size() >= 3) {
        // Only an exact zero comes here; 0.001 stays with the first section even where it rounds
        // to zero.
        idx = 2;
    }
    const Section &sec = S[idx];
    // An empty section hides the value: under "0;;" negative numbers and zeros show nothing.
    if (sec.toks.isEmpty())
        return QString();
    if (sec.hasDate) {
        // Before the first day or after 9999-12-31 (serial 2958465) a
        // spreadsheet has no date to show.
        if (value < 0 || !(value < 2958466.0))
            return QStringLiteral("########");
        return formatDateSection(value, sec, date1904, loc);
    }
    return formatNumberSection(value, sec, showMinus, loc);
}

// Shows a text value under a format code. Text has a section of its own only as the fourth, or
// when a single-section code contains @; otherwise it comes back unchanged. In the section used,
// each @ is replaced by the value.
QString formatText(const QString &value, const QString &code)
{
    const QStringList secs = splitSections(code);
    QString sec;
    // The fourth section may be empty, and then the text is hidden, as under ";;;".
    if (secs.size() >= 4)
        sec = secs.at(3);
    else if (secs.size() == 1 && secs.first().contains(QLatin1Char('@')))
        sec = secs.first();
    else
        return value;
    Section s = tokenize(sec);
    QString out;
    for (const Tok &t : s.toks) {
        if (t.kind == Tok::At)
            out += value;
        else if (t.kind == Tok::Lit)
            out += t.s;
    }
    return out;
}

// Chosen so that serials from 61 (1 March 1900) on are plain day differences. Spreadsheets count a
// 29 February 1900 that did not exist, so earlier dates need a shift of one day.
static const QDate kBase1900(1899, 12, 30);
static const QDate kBase1904(1904, 1, 1);

double dateToSerial(const QDate &d, bool date1904)
{
    if (date1904)
        return double(kBase1904.daysTo(d));
    qint64 n = kBase1900.daysTo(d);
    // 28 February 1900 lies 60 days after the base and becomes 59, while 1 March stays 61. Serial
    // 60 is therefore not given to a real date.
    if (d < QDate(1900, 3, 1))
        n -= 1;
    return double(n);
}

// The time of day becomes the fraction of the serial, so 18:00 adds 0.75. Date and time are taken
// as they read, with no change of time zone.
double dateToSerial(const QDateTime &dt, bool date1904)
{
    QTime t = dt.time();
    return dateToSerial(dt.date(), date1904) + (t.msecsSinceStartOfDay() / 86400000.0);
}

// Reverses dateToSerial, with the time rounded to the nearest millisecond. A serial out of range
// gives an invalid QDateTime, which callers can test for.
QDateTime serialToDateTime(double serial, bool date1904)
{
    // No date beyond the calendar's days (and none for nan or infinity).
    if (!(std::fabs(serial) < 1e9))
        return QDateTime();
    // floor, not truncation, keeps the time of day from going negative: -0.25 is day -1 at 18:00.
    double days = std::floor(serial);
    qint64 ms = qint64(std::llround((serial - days) * 86400000.0));
    // Rounding can reach a full 24 hours, which QTime cannot hold, so it moves on to the next day.
    if (ms >= 86400000) {
        days += 1;
        ms -= 86400000;
    }
    QDate d;
    // Below 61 the shift from dateToSerial is undone: serial 1 is 1 January 1900 and 59 is 28
    // February. Serials 60 and 61 both give 1 March.
    qint64 n = qint64(days);
    if (date1904)
        d = kBase1904.addDays(n);
    else if (n < 61)
        d = kBase1900.addDays(n + 1);
    else
        d = kBase1900.addDays(n);
    return QDateTime(d, QTime::fromMSecsSinceStartOfDay(int(ms)));
}

// Shows a number without a format: whole numbers in plain digits, others with at most 15
// significant digits, and very large or very small ones with an exponent. formatNumberSection also
// calls it, with the sign already removed.
QString generalNumber(double value, QChar decimal)
{
    if (value == 0)
        return QStringLiteral("0");
    if (!std::isfinite(value))
        return QStringLiteral("#NUM!");
    double a = std::fabs(value);
    // Whole numbers below 1e15 fit a qint64 exactly, so no rounding is involved.
    if (a < 1e15 && std::floor(a) == a)
        return QString::number(qint64(value));
    if (a >= 1e-5 && a < 1e15) {
        // The shortest form that reads back as the same number, when it has
        // at most 15 significant digits (most stored values)
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
        if (r.ec == std::errc()) {
            int sig = 0;
            bool leading = true;
            for (char *p = buf; p < r.ptr; ++p) {
                if (*p < '0' || *p > '9')
                    continue;
                // Zeros before the first other digit are not significant: 0.00123 counts as three
                // digits.
                if (leading && *p == '0')
                    continue;
                leading = false;
                ++sig;
            }
            // A sum such as 0.1 + 0.2 needs 17 digits to read back exactly, so it goes on to the
            // rounding below and shows as 0.3.
            if (sig <= 15) {
                QString out = QString::fromLatin1(buf, int(r.ptr - buf));
                if (decimal != QLatin1Char('.'))
                    out.replace(QLatin1Char('.'), decimal);
                return out;
            }
        }
    }
    // 15 significant digits, then written out plainly where that is short
    QString e = QString::number(a, 'e', 14); // d.ddddddddddddddE±xx
    int ep = e.indexOf(QLatin1Char('e'));
    QString mant = e.left(ep);
    int exponent = e.mid(ep + 1).toInt();
    QString digits = mant.left(1) + mant.mid(2);
    // Zeros at the end carry no information here; those that belong to the integer part are put
    // back below.
    while (digits.size() > 1 && digits.endsWith(QLatin1Char('0')))
        digits.chop(1);
    QString out;
    // 1e15 shows as 1E+15 and 1.5e-10 as 1.5E-10, while 0.000001234 is still written out.
    if (exponent >= 15 || exponent < -9) {
        out = digits.left(1);
        if (digits.size() > 1)
            out += decimal + digits.mid(1);
        out += QLatin1Char('E');
        out += exponent < 0 ? QLatin1Char('-') : QLatin1Char('+');
        out += QString::number(std::abs(exponent)).rightJustified(2, QLatin1Char('0'));
    } else if (exponent < 0) {
        out = QStringLiteral("0") + decimal + QString(-exponent - 1, QLatin1Char('0')) + digits;
    } else {
        QString ip = digits.left(exponent + 1);
        // Needed when rounding leaves few digits: 99999999999999.98 becomes a single 1 with
        // exponent 14 and is filled up to 100000000000000.
        while (ip.size() < exponent + 1)
            ip += QLatin1Char('0');
        QString fp = digits.mid(exponent + 1);
        out = ip;
        if (!fp.isEmpty())
            out += decimal + fp;
    }
    // The digits above came from the absolute value, so the sign is added last; the shortest form
    // returned earlier already has its own.
    if (value < 0)
        out.prepend(QLatin1Char('-'));
    return out;
}

} // namespace kt::xlsx
