/*
 * Turns cell values into shown text, and the text typed into a title filter into typed conditions,
 * with the column's type, pick list and format deciding both. For showing, displayText tries the
 * column's own function, then the pick list, then the type, and passes formatted numbers to
 * formatNumber. For filtering, parseTitleFilter lets findRelation split the text into one or two
 * halves, parseTerm reads the operator of each half, and convertValue makes the operands into
 * values. pickName and pickKey are the two directions of a pick list: the first serves display,
 * the second filters. No state is kept between calls.
 */
#include "grid/GridColumn.h"

#include "data/Filter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kt {

GridColumn readOnlyColumn(const char *field, const QString &caption, Field::Type type, int width)
{
    GridColumn c(QString::fromUtf8(field), caption, type, width);
    c.readOnly = true;
    return c;
}

// While type stays Field::Text, displayText shows the value by plain toString and an unmarked
// filter value means "contains", even if the field holds numbers or dates.
GridColumn fieldColumn(const char *field, const QString &caption, int width, bool readOnly)
{
    GridColumn c(QString::fromUtf8(field), caption, Field::Text, width);
    c.typeFromField = true;
    c.readOnly = readOnly;
    return c;
}

// Keys are compared as text, so a number 5 finds a key stored as "5". A key not in the list is
// shown as itself, and a key without a matching item gives an empty text.
QString GridColumn::pickName(const QVariant &key) const
{
    const QString k = key.toString();
    for (int i = 0; i < keys.size(); ++i)
        if (keys.at(i).toString() == k)
            return items.value(i);
    return k;
}

// Both sides go through foldText before the comparison. The first of several equal names wins, and
// an invalid QVariant means the name is unknown, which callers test with isValid.
QVariant GridColumn::pickKey(const QString &name) const
{
    const QString f = foldText(name.trimmed());
    for (int i = 0; i < items.size() && i < keys.size(); ++i)
        if (foldText(items.at(i)) == f)
            return keys.at(i);
    return {};
}

// Builds the text by hand from the printed absolute value, with a comma as the decimal sign. With
// "# ##0.00" the value 1234.5 becomes "1 234,50": one required integer digit, two required
// fraction digits and grouping.
QString formatNumber(double value, const QString &format)
{
    // the format: integer part before the first '.', fraction after it
    bool grouping = false, inFrac = false;
    int minInt = 0, minFrac = 0, optFrac = 0;
    for (QChar c : format) {
        if (c == u'.' && !inFrac) {
            inFrac = true;
        } else if (c == u'0') {
            ++(inFrac ? minFrac : minInt);
        } else if (c == u'#') {
            // A # before the dot asks for no digit, so it is not counted; after the dot it allows
            // one more digit that is dropped when it is a trailing zero.
            if (inFrac)
                ++optFrac;
        } else if (!inFrac && (c == u' ' || c == u',' || c == QChar(0x00A0))) {
            // Only the presence of a separator matters, not its place: groups are of three digits,
            // counted from the decimal sign.
            grouping = true;
        }
    }
    // The number is rounded to the longest fraction the format allows, at most 15 digits; the
    // optional zeros are cut off afterwards.
    const int maxFrac = qMin(minFrac + optFrac, 15);
    char digits[400];
    int len = std::snprintf(digits, sizeof digits, "%.*f", maxFrac, std::fabs(value));
    // The largest double has 309 integer digits, so with the dot and 15 fraction digits it takes
    // 325 characters and fits the buffer.
    if (len <= 0 || len >= int(sizeof digits))
        return QString::number(value);
    int dot = len;
    for (int i = 0; i < len; ++i)
        if (digits[i] == '.') {
            dot = i;
            break;
        }
    int fracLen = dot < len ? len - dot - 1 : 0;
    // Optional zeros go, required ones stay: with "0.0#" 12.5 is printed as "12.50" and shortened
    // to "12,5", while 12 keeps one zero as "12,0".
    while (fracLen > minFrac && digits[dot + fracLen] == '0')
        --fracLen;
    int intStart = 0, intLen = dot;
    if (intLen == 1 && digits[0] == '0' && minInt == 0 && fracLen > 0)
        intLen = 0;  // "#.##" shows ",5"
    char out[600];
    int o = 0;
    bool nonZero = false;
    for (int pad = intLen; pad < minInt; ++pad)
        out[o++] = '0';
    for (int i = 0; i < intLen; ++i) {
        // A blank goes in wherever the digits left are a multiple of three: 1234567 gets one with
        // 6 left and one with 3 left, "1 234 567". The test i > 0 keeps 123456 from starting with
        // a blank.
        if (grouping && i > 0 && (intLen - i) % 3 == 0)
            out[o++] = ' ';
        out[o++] = digits[intStart + i];
        nonZero = nonZero || digits[intStart + i] != '0';
    }
    if (o == 0 && fracLen == 0)
        out[o++] = '0';
    if (fracLen > 0) {
        out[o++] = ',';
        for (int i = 0; i < fracLen; ++i) {
            out[o++] = digits[dot + 1 + i];
            nonZero = nonZero || digits[dot + 1 + i] != '0';
        }
    }
    QString result = QString::fromLatin1(out, o);
    // The sign depends on the digits shown, not on the value alone: -0.004 with "0.00" rounds to
    // zeros and appears as "0,00" without a minus.
    if (value < 0 && nonZero)
        result.prepend(u'-');
    return result;
}

QString GridColumn::displayText(const QVariant &value) const
{
    // The column's own function comes before the null check, so it also receives null values and
    // must cope with them.
    if (display)
        return display(value);
    if (value.isNull() || !value.isValid())
        return {};
    // The pick list goes before the type, otherwise an integer key would appear as a number
    // instead of its name.
    if (hasPickList())
        return pickName(value);
    switch (type) {
    case Field::Date: {
        QDate d = value.typeId() == QMetaType::QDate ? value.toDate()
                                                     : Filter::literal(value.toString(), Field::Date).toDate();
        // Text that cannot be read as a date is shown as stored rather than hidden.
        if (!d.isValid())
            return value.toString();
        if (format.isEmpty() || format == u"dd.MM.yyyy" || format == u"dd.mm.yyyy") {
            // the usual form, without parsing a format on every cell
            char buf[16];
            const int len = std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", d.day(), d.month(), d.year());
            return QString::fromLatin1(buf, len);
        }
        QString f = format.isEmpty() ? QStringLiteral("dd.MM.yyyy") : format;
        // In a Qt date format "mm" means minutes and "MM" months, so a format with small letters
        // alone is converted; one that already has "MM" keeps its "mm".
        if (!f.contains(u"MM") && f.contains(u"mm"))
            f.replace(QStringLiteral("mm"), QStringLiteral("MM"));
        return d.toString(f);
    }
    case Field::Integer:
    case Field::Float: {
        if (format.isEmpty())
            return Filter::displayText(value, type);
        bool ok = false;
        double d = value.toDouble(&ok);
        if (!ok) {
            const QVariant n = Filter::literal(value.toString(), Field::Float);
            if (!n.isValid())
                return value.toString();
            d = n.toDouble();
        }
        return formatNumber(d, format);
    }
    case Field::Boolean:
        return Filter::displayText(value, type);
    case Field::Text:
        break;
    }
    return value.toString();
}

// ---- title filter typing syntax ----

namespace {

// Index of the first " and " / " or " outside quotes and parentheses;
// *relation receives CfAnd or CfOr, *len the length of the word with its blanks.
qsizetype findRelation(const QString &s, int *relation, int *len)
{
    bool quoted = false;
    int depth = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c == u'\'') {
            // A doubled quote inside a quoted text flips the flag twice and so leaves it as it
            // was.
            quoted = !quoted;
            continue;
        }
        if (quoted)
            continue;
        if (c == u'(')
            ++depth;
        else if (c == u')')
            depth = qMax(0, depth - 1);
        if (depth > 0 || !c.isSpace())
            continue;
        for (const auto &[word, rel] : {std::pair{QStringLiteral("and"), int(CfAnd)}, std::pair{QStringLiteral("or"), int(CfOr)}}) {
            const qsizetype end = i + 1 + word.size();
            // The word needs a blank on both sides, so "Orlando" or "android" is not split. In ">
            // 10 and <= 20" the blank is at 4 and the length is 5, leaving "> 10" and "<= 20".
            if (end < s.size() && s.mid(i + 1, word.size()).compare(word, Qt::CaseInsensitive) == 0 && s.at(end).isSpace()) {
                *relation = rel;
                *len = int(end + 1 - i);
                return i;
            }
        }
    }
    return -1;
}

// 'text' with doubled quotes -> text; other texts trimmed as they are.
QString unquote(const QString &s)
{
    const QString t = s.trimmed();
    if (t.size() >= 2 && t.startsWith(u'\'') && t.endsWith(u'\''))
        return t.mid(1, t.size() - 2).replace(QStringLiteral("''"), QStringLiteral("'"));
    return t;
}

// The outer parentheses may be left out. Quotes stay in the pieces for unquote to remove later,
// and an empty list gives one empty piece, which convertValue rejects. An unquoted comma
// separates, so 1,5 yields 1 and 5 while '1,5' stays one value.
QStringList splitList(QString s)
{
    s = s.trimmed();
    if (s.startsWith(u'(') && s.endsWith(u')'))
        s = s.mid(1, s.size() - 2);
    QStringList out;
    QString cur;
    bool quoted = false;
    for (QChar c : s) {
        if (c == u'\'')
            quoted = !quoted;
        if (c == u',' && !quoted) {
            out.append(cur);
            cur.clear();
            continue;
        }
        cur += c;
    }
    out.append(cur);
    return out;
}

bool convertValue(const QString &raw, const GridColumn &col, QVariant &out, QString *error)
{
    const QString v = unquote(raw);
    if (v.isEmpty()) {
        if (error)
            *error = QStringLiteral("Пустое значение");
        return false;
    }
    // A name from the pick list becomes its key; other text falls through and is read by the
    // column's type, so a key can be typed directly.
    if (col.hasPickList()) {
        const QVariant key = col.pickKey(v);
        if (key.isValid()) {
            out = key;
            return true;
        }
    }
    if (col.type == Field::Text) {
        out = v;
        return true;
    }
    QString err;
    QVariant lit = Filter::literal(v, col.type, &err);
    if (!lit.isValid()) {
        if (error)
            *error = err;
        return false;
    }
    // Whole numbers become 64-bit integers. The limit stays below 2^53, up to which a double holds
    // each integer exactly.
    if (col.type == Field::Integer && lit.toDouble() == std::floor(lit.toDouble()) && std::fabs(lit.toDouble()) < 9e15)
        lit = qlonglong(lit.toDouble());
    out = lit;
    return true;
}

bool parseTerm(const QString &text, const GridColumn &col, ColumnFilterTerm &term, QString *error)
{
    const QString s = text.trimmed();
    const QString l = s.toLower().simplified();
    static const QStringList empties{QStringLiteral("пусто"), QStringLiteral("is empty"), QStringLiteral("empty"),
                                     QStringLiteral("null"), QStringLiteral("is null"), QStringLiteral("= null")};
    static const QStringList nonEmpties{QStringLiteral("не пусто"), QStringLiteral("not empty"),
                                        QStringLiteral("is not empty"), QStringLiteral("not null"),
                                        QStringLiteral("is not null"), QStringLiteral("<> null")};
    // These words are tested before the operators, otherwise "= null" would be read as a
    // comparison with the text "null". Quoted, as 'null', the word is an ordinary value.
    if (empties.contains(l)) {
        term = {CfIsEmpty, {}};
        return true;
    }
    if (nonEmpties.contains(l)) {
        term = {CfIsNotEmpty, {}};
        return true;
    }
    struct Prefix {
        const char *text;
        int op;
        bool word;
    };
    // The first match wins, so ">=" must stand before ">", and "<=" and "<>" before "<"; otherwise
    // "<= 5" would be read as "<" with the value "= 5".
    static const Prefix prefixes[] = {
        {"not like", CfNotLike, true}, {"not in", CfNotIn, true}, {"like", CfLike, true}, {"in", CfIn, true},
        {">=", CfGe, false}, {"<=", CfLe, false}, {"<>", CfNe, false}, {"!=", CfNe, false},
        {"=", CfEq, false}, {">", CfGt, false}, {"<", CfLt, false},
    };
    int op = CfNone;
    QString rest = s;
    for (const Prefix &p : prefixes) {
        const QString pt = QString::fromLatin1(p.text);
        if (!s.startsWith(pt, Qt::CaseInsensitive))
            continue;
        // A word operator must end at a blank, a parenthesis or the end of the text: "Inna" is a
        // plain value, "in(1,2)" is a list.
        if (p.word && s.size() > pt.size() && !s.at(pt.size()).isSpace() && s.at(pt.size()) != u'(')
            continue;
        op = p.op;
        rest = s.mid(pt.size()).trimmed();
        break;
    }
    if (op != CfNone && rest.isEmpty()) {
        if (error)
            *error = QStringLiteral("Нет значения после «%1»").arg(s);
        return false;
    }
    if (op == CfNone) {
        // a plain value: "contains" on a text column, "equals" elsewhere
        if (col.hasPickList() && col.pickKey(unquote(rest)).isValid())
            op = CfEq;
        else if (col.type == Field::Text) {
            const QString v = unquote(rest);
            // Text with its own % or * is taken as the pattern as it stands; other text such as
            // abc becomes %abc%.
            term = {CfLike, {(v.contains(u'%') || v.contains(u'*')) ? v : u'%' + v + u'%'}};
            return true;
        } else
            op = CfEq;
    }
    // A pattern stays text on every column type, since "20*" could not be converted to a number or
    // date.
    if (op == CfLike || op == CfNotLike) {
        term = {op, {unquote(rest)}};
        return true;
    }
    QVariantList values;
    const QStringList parts = (op == CfIn || op == CfNotIn) ? splitList(rest) : QStringList{rest};
    // One bad value rejects the whole list, so no partly read condition gets through.
    for (const QString &p : parts) {
        QVariant v;
        if (!convertValue(p, col, v, error))
            return false;
        values.append(v);
    }
    term = {op, values};
    return true;
}

} // namespace

// An empty text and a failed one both return a default filter, so the caller tells them apart by
// error. It is written only on failure and not cleared on success. Just one relation is split off:
// on a text column "a and b and c" means contains "a" and contains "b and c".
ColumnFilter parseTitleFilter(const QString &text, const GridColumn &column, QString *error)
{
    ColumnFilter f;
    const QString s = text.trimmed();
    if (s.isEmpty())
        return f;
    int relation = CfNone, len = 0;
    const qsizetype at = findRelation(s, &relation, &len);
    const QString a = at < 0 ? s : s.left(at), b = at < 0 ? QString() : s.mid(at + len);
    if (!parseTerm(a, column, f.first, error))
        return {};
    if (at >= 0) {
        if (!parseTerm(b, column, f.second, error))
            return {};
        f.relation = relation;
    }
    return f;
}

// The help repeats by hand the rules of parseTerm and findRelation, so a change of operators or
// words there needs the same change here. It is HTML, hence the escaped comparison signs in the
// list of operators.
QString titleFilterSyntax(Field::Type type)
{
    QString plain = type == Field::Text ? QStringLiteral("текст — содержит текст (без учёта регистра)")
                                        : QStringLiteral("значение — равно значению");
    QString example;
    switch (type) {
    case Field::Date: example = QStringLiteral("Пример: >= 01.01.2020 and < 01.01.2021"); break;
    case Field::Integer:
    case Field::Float: example = QStringLiteral("Пример: > 10 and <= 20,5"); break;
    case Field::Boolean: example = QStringLiteral("Пример: = да"); break;
    case Field::Text: example = QStringLiteral("Пример: like ООО* or in ('ИП', 'АО')"); break;
    }
    return QStringLiteral("<b>Фильтр столбца</b><br>") + plain +
           QStringLiteral("<br>= x, &lt;&gt; x, &gt; x, &lt; x, &gt;= x, &lt;= x — сравнение"
                          "<br>like x, not like x — по образцу (% или * — любые символы)"
                          "<br>in (x, y, z), not in (x, y) — в списке, не в списке"
                          "<br>пусто, не пусто — нет значения, есть значение"
                          "<br>x and y, x or y — два условия"
                          "<br>'текст в кавычках' — как написан (для пробелов, and, or)"
                          "<br>Даты — дд.мм.гггг, числа — с запятой или точкой."
                          "<br>Enter — применить сразу, пустая строка — снять фильтр.<br>") +
           example;
}

} // namespace kt
