/*
 * Turns a filter expression such as [Field] >= 5 AND [Other] LIKE 'a%' into a tree of nodes and
 * tests rows against it. The text is cut into tokens, a recursive descent parser joins the
 * comparisons by precedence, and makeComparison() converts the operands once, so that testing a
 * row needs no parsing of the expression. Filter::comparison() builds the same kind of node
 * without any text, and join() puts two trees under a new root. Numbers, dates and truth values
 * are all compared as doubles, while texts are compared in folded form. Filter::literal() reads
 * both the operands and row values stored as text, so the two sides follow the same rules. A
 * failure is kept in the filter as a message; such a filter matches no row, while an empty one
 * matches every row.
 */
#include "data/Filter.h"

#include <QDateTime>
#include <cmath>

namespace kt {

// A node is filled while it is built and afterwards held through pointers to const, so several
// filters can share one subtree.
struct Filter::Node {
    enum Kind { And, Or, Not, Cmp } kind = Cmp;
    // AND and OR: every operand of one chain ("a AND b AND c" is one node
    // of three), so that a long chain never nests deeper; NOT: its operand.
    QList<std::shared_ptr<const Node>> kids;
    // comparison
    int field = 0;
    // Decides which operand is in use: Text compares with text or texts, the other types with
    // number or numbers. LIKE uses the pattern whatever the type.
    Field::Type type = Field::Text;
    FilterOp op = FilterOp::Eq;
    QString text;             // folded text operand
    double number = 0;        // number, date (Julian day) or truth (0/1) operand
    QStringList texts;        // IN lists
    QList<double> numbers;
    LikePattern like;
};

namespace {

using NodePtr = std::shared_ptr<const Filter::Node>;

// The value of a row as a number for its field type (number, Julian day,
// truth value); false when there is none.
bool rowNumber(const QVariant &v, Field::Type type, double &out)
{
    if (v.isNull() || !v.isValid())
        return false;
    switch (type) {
    // A date becomes its Julian day, a whole number, so the ordinary comparisons of doubles are
    // exact: 01.01.2000 is 2451545. The time of a QDateTime is dropped, so two moments of one day
    // are equal.
    case Field::Date: {
        QDate d;
        if (v.typeId() == QMetaType::QDate)
            d = v.toDate();
        else if (v.typeId() == QMetaType::QDateTime)
            d = v.toDateTime().date();
        else
            d = Filter::literal(v.toString(), Field::Date).toDate();
        if (!d.isValid())
            return false;
        out = double(d.toJulianDay());
        return true;
    }
    case Field::Boolean: {
        // Text must not go through QVariant::toBool(), which takes nearly any non-empty text for
        // true, "нет" included. literal() knows the words and refuses the rest.
        if (v.typeId() == QMetaType::QString) {
            QVariant b = Filter::literal(v.toString(), Field::Boolean);
            if (!b.isValid())
                return false;
            out = b.toBool() ? 1 : 0;
        } else {
            out = v.toBool() ? 1 : 0;
        }
        return true;
    }
    default: {
        const int id = v.typeId();
        // Numbers stored as text are read by the same rules as operands, so "2,5" in a row equals
        // 2.5 in the expression.
        if (id == QMetaType::QString || id == QMetaType::QByteArray) {
            QVariant n = Filter::literal(v.toString(), Field::Float);
            if (!n.isValid())
                return false;
            out = n.toDouble();
            return true;
        }
        bool ok = false;
        out = v.toDouble(&ok);
        return ok;
    }
    }
}

// The logic has two values, not SQL's three. A comparison with an empty field is false, also for
// <>, NOT LIKE and NOT IN, but a NOT around it turns that into true: for an empty [a], [a] <> 5 is
// false while NOT [a] = 5 is true. AND and OR stop at the first operand that settles the result.
bool evalNode(const Filter::Node &n, const FilterRow &row)
{
    switch (n.kind) {
    case Filter::Node::And:
        for (const auto &k : n.kids)
            if (!evalNode(*k, row))
                return false;
        return true;
    case Filter::Node::Or:
        for (const auto &k : n.kids)
            if (evalNode(*k, row))
                return true;
        return false;
    case Filter::Node::Not:
        return !evalNode(*n.kids.first(), row);
    case Filter::Node::Cmp:
        break;
    }

    // Text fields: read the folded text once.
    QString foldedStore;
    // Points either at the row's own folded text or at foldedStore, which spares a copy;
    // foldedStore is declared outside the branch because it must live until the comparison is
    // done.
    const QString *folded = nullptr;
    QVariant v;
    bool isNull;
    if (n.type == Field::Text) {
        // A null pointer means that the row has no folded text ready for this field, and the value
        // is folded here instead.
        folded = row.foldedText(n.field);
        if (!folded) {
            v = row.value(n.field);
            foldedStore = v.isNull() ? QString() : foldText(v.toString());
            folded = &foldedStore;
        }
        // For a text field an empty text and NULL are the same thing: both satisfy IS NULL.
        isNull = folded->isEmpty();
    } else {
        v = row.value(n.field);
        // An empty string in a number, date or truth column counts as no value, as it does in a
        // text column.
        isNull = v.isNull() || !v.isValid() || (v.typeId() == QMetaType::QString && v.toString().isEmpty());
    }

    if (n.op == FilterOp::IsNull)
        return isNull;
    if (n.op == FilterOp::IsNotNull)
        return !isNull;
    if (isNull)
        return false;

    if (n.op == FilterOp::Like || n.op == FilterOp::NotLike) {
        // On other types LIKE looks at the text as displayed, not as stored: 2024-03-05 is matched
        // as "05.03.2024", so the pattern '%.2024' finds it.
        if (n.type != Field::Text) {
            foldedStore = foldText(Filter::displayText(v, n.type));
            folded = &foldedStore;
        }
        const bool m = n.like.matches(*folded);
        return n.op == FilterOp::Like ? m : !m;
    }

    if (n.type == Field::Text) {
        // Order goes by character codes of the folded texts, not by numeric value or locale: "10"
        // comes before "9".
        const QString &s = *folded;
        switch (n.op) {
        case FilterOp::Eq: return s == n.text;
        case FilterOp::Ne: return s != n.text;
        case FilterOp::Gt: return s > n.text;
        case FilterOp::Lt: return s < n.text;
        case FilterOp::Ge: return s >= n.text;
        case FilterOp::Le: return s <= n.text;
        case FilterOp::In: return n.texts.contains(s);
        case FilterOp::NotIn: return !n.texts.contains(s);
        default: return false;
        }
    }

    // A value that cannot be read as the field's type matches no comparison at all, not even <> or
    // NOT IN.
    double x = 0;
    if (!rowNumber(v, n.type, x))
        return false;
    switch (n.op) {
    case FilterOp::Eq: return x == n.number;
    case FilterOp::Ne: return x != n.number;
    case FilterOp::Gt: return x > n.number;
    case FilterOp::Lt: return x < n.number;
    case FilterOp::Ge: return x >= n.number;
    case FilterOp::Le: return x <= n.number;
    case FilterOp::In: return n.numbers.contains(x);
    case FilterOp::NotIn: return !n.numbers.contains(x);
    default: return false;
    }
}

// Gathers field indexes in the order of first appearance, without repeats: for [b]=1 AND [a]=2 AND
// [b]=3 the result is b, a.
void collectFields(const Filter::Node &n, QList<int> &out)
{
    if (n.kind == Filter::Node::Cmp) {
        if (!out.contains(n.field))
            out.append(n.field);
        return;
    }
    for (const auto &k : n.kids)
        collectFields(*k, out);
}

QString typeName(Field::Type t)
{
    switch (t) {
    case Field::Integer: return QStringLiteral("целое число");
    case Field::Float: return QStringLiteral("число");
    case Field::Date: return QStringLiteral("дата");
    case Field::Boolean: return QStringLiteral("логическое значение");
    case Field::Text: break;
    }
    return QStringLiteral("текст");
}

// Builds a comparison node; an empty return with *error set on a bad operand.
NodePtr makeComparison(const FilterField &f, FilterOp op, const QVariantList &values, QString *error)
{
    auto n = std::make_shared<Filter::Node>();
    n->kind = Filter::Node::Cmp;
    n->field = f.index;
    n->type = f.type;
    n->op = op;
    // These two take no operand and must leave before the check for missing values.
    if (op == FilterOp::IsNull || op == FilterOp::IsNotNull)
        return n;
    if (values.isEmpty()) {
        *error = QStringLiteral("Нет значения для сравнения с полем [%1]").arg(f.name);
        return nullptr;
    }
    // A date or number operand gets the same display text that evalNode() gives to the row,
    // otherwise a LIKE with a QDate could not match.
    auto asText = [&](const QVariant &v) {
        if (v.typeId() == QMetaType::QString)
            return v.toString();
        return Filter::displayText(v, f.type);
    };
    if (op == FilterOp::Like || op == FilterOp::NotLike) {
        n->like = LikePattern(foldText(asText(values.first())));
        return n;
    }
    // Converts one operand to the double that rowNumber() would give for an equal row value. Text
    // goes through literal() first, because its message says what was wrong with the text.
    auto toNumber = [&](const QVariant &v, double &out) {
        QVariant lit = v;
        if (v.typeId() == QMetaType::QString) {
            QString err;
            lit = Filter::literal(v.toString(), f.type, &err);
            if (!lit.isValid()) {
                *error = QStringLiteral("Поле [%1]: %2").arg(f.name, err);
                return false;
            }
        }
        // Catches operands that are not text and do not fit the type, such as a QDate given for a
        // number field.
        if (!rowNumber(lit, f.type, out)) {
            *error = QStringLiteral("Поле [%1]: значение «%2» не подходит (%3)").arg(f.name, v.toString(), typeName(f.type));
            return false;
        }
        return true;
    };
    // Outside IN and NOT IN the first value is the operand and further ones are ignored.
    const bool list = op == FilterOp::In || op == FilterOp::NotIn;
    for (int i = 0; i < (list ? int(values.size()) : 1); ++i) {
        const QVariant &v = values.at(i);
        // The parser has already turned "= NULL" and "<> NULL" into IS NULL and IS NOT NULL, so
        // from an expression this catches a NULL inside a list, as in IN (1, NULL). A null value
        // passed to Filter::comparison() ends here too.
        if (v.isNull() || !v.isValid()) {
            *error = QStringLiteral("Поле [%1]: NULL сравнивается только через = и <>").arg(f.name);
            return nullptr;
        }
        if (f.type == Field::Text) {
            // Folded once here; the row's text is folded as well, so both sides of the comparison
            // are in the same form.
            const QString t = foldText(asText(v));
            if (list)
                n->texts.append(t);
            else
                n->text = t;
        } else {
            double x = 0;
            if (!toNumber(v, x))
                return nullptr;
            if (list)
                n->numbers.append(x);
            else
                n->number = x;
        }
    }
    return n;
}

// ---- parser ----

struct Token {
    // A Name is a field in square brackets, a Word is a bare keyword or constant. Positions count
    // from 0, and the messages add 1.
    enum Kind { End, Name, String, Number, Date, Word, Op, LParen, RParen, Comma } kind = End;
    QString text;
    int pos = 0;
};

// Recursive descent over a token list made in advance. An object serves for one run(), since the
// tokens and the position are not reset. A null node always means failure, with the reason already
// in *m_error.
class Parser {
public:
    Parser(const QString &text, const QList<FilterField> &fields) : m_s(text), m_fields(fields) {}

    // *error must be empty on entry: fail() takes a non-empty text for an earlier message and
    // would keep it.
    NodePtr run(QString *error)
    {
        m_error = error;
        if (!tokenize())
            return nullptr;
        NodePtr n = parseOr();
        if (!n)
            return nullptr;
        // A complete expression may be followed by more text: in "[a]=1 [b]=2" the operator is
        // missing, and the message points at position 7, where [b] starts.
        if (peek().kind != Token::End)
            return fail(QStringLiteral("Лишний текст с позиции %1: «%2»").arg(peek().pos + 1).arg(m_s.mid(peek().pos)));
        return n;
    }

private:
    NodePtr fail(const QString &msg)
    {
        // The first message wins, because it is the closest to the cause; callers further out may
        // call fail() again on their way back.
        if (m_error->isEmpty())
            *m_error = msg;
        return nullptr;
    }

    bool tokenize()
    {
        int i = 0;
        const int n = int(m_s.size());
        while (i < n) {
            const QChar c = m_s.at(i);
            if (c.isSpace()) {
                ++i;
                continue;
            }
            Token t;
            t.pos = i;
            if (c == u'[') {
                // The name runs to the first "]" and there is no escape for it, so a name
                // containing that bracket cannot be written.
                const int close = int(m_s.indexOf(u']', i + 1));
                if (close < 0) {
                    fail(QStringLiteral("Нет закрывающей скобки ] после позиции %1").arg(i + 1));
                    return false;
                }
                t.kind = Token::Name;
                t.text = m_s.mid(i + 1, close - i - 1).trimmed();
                i = close + 1;
            } else if (c == u'\'' || c == u'"') {
                // quoted text; the quote doubled inside stands for itself
                const QChar q = c;
                QString v;
                ++i;
                bool closed = false;
                while (i < n) {
                    // A doubled quote adds one quote and the text goes on, so 'it''s' gives it's.
                    // The other kind of quote needs no doubling.
                    if (m_s.at(i) == q) {
                        if (i + 1 < n && m_s.at(i + 1) == q) {
                            v += q;
                            i += 2;
                            continue;
                        }
                        ++i;
                        closed = true;
                        break;
                    }
                    v += m_s.at(i++);
                }
                if (!closed) {
                    fail(QStringLiteral("Нет закрывающей кавычки после позиции %1").arg(t.pos + 1));
                    return false;
                }
                t.kind = Token::String;
                t.text = v;
            } else if (c == u'#') {
                const int close = int(m_s.indexOf(u'#', i + 1));
                if (close < 0) {
                    fail(QStringLiteral("Нет закрывающего знака # после позиции %1").arg(i + 1));
                    return false;
                }
                t.kind = Token::Date;
                t.text = m_s.mid(i + 1, close - i - 1).trimmed();
                i = close + 1;
            } else if (c.isDigit() || ((c == u'-' || c == u'+' || c == u'.') && i + 1 < n && m_s.at(i + 1).isDigit())) {
                // The scan is loose on purpose of simplicity: "1.2.3" becomes one token, and it is
                // refused later, when literal() reads it for a number field.
                int j = i + 1;
                while (j < n && (m_s.at(j).isDigit() || m_s.at(j) == u'.' || m_s.at(j) == u'e' || m_s.at(j) == u'E'))
                    ++j;
                t.kind = Token::Number;
                t.text = m_s.mid(i, j - i);
                i = j;
            } else if (c.isLetter() || c == u'_') {
                int j = i + 1;
                while (j < n && (m_s.at(j).isLetterOrNumber() || m_s.at(j) == u'_'))
                    ++j;
                t.kind = Token::Word;
                // Upper case makes the keywords independent of how they were typed: "and", "And"
                // and "AND" are one word to isWord().
                t.text = m_s.mid(i, j - i).toUpper();
                i = j;
            } else if (c == u'(') {
                t.kind = Token::LParen;
                ++i;
            } else if (c == u')') {
                t.kind = Token::RParen;
                ++i;
            } else if (c == u',') {
                t.kind = Token::Comma;
                ++i;
            } else if (c == u'=' || c == u'<' || c == u'>' || c == u'!') {
                t.kind = Token::Op;
                QString op(c);
                if (i + 1 < n) {
                    const QChar d = m_s.at(i + 1);
                    // Takes the second character only if the pair is a known operator, so in "=-5"
                    // the minus stays with the number.
                    if ((c == u'<' && (d == u'>' || d == u'=')) || (c == u'>' && d == u'=') || (c == u'!' && d == u'='))
                        op += d;
                }
                if (op == u"!") {
                    fail(QStringLiteral("Неизвестный знак «!» в позиции %1").arg(i + 1));
                    return false;
                }
                // Both spellings of "not equal" become one, so the operator table in
                // parseComparison() needs a single entry.
                t.text = op == u"!=" ? QStringLiteral("<>") : op;
                i += int(op.size());
            } else {
                fail(QStringLiteral("Неизвестный знак «%1» в позиции %2").arg(c).arg(i + 1));
                return false;
            }
            m_tokens.append(t);
        }
        // The closing End token guarantees that the list is never empty, which peek() relies on;
        // its position, the text's length, places an error behind the last character.
        Token end;
        end.pos = n;
        m_tokens.append(end);
        return true;
    }

    // Looking past the end gives the End token again, so callers may look ahead without checking
    // bounds.
    const Token &peek(int ahead = 0) const { return m_tokens.at(qMin(m_pos + ahead, int(m_tokens.size()) - 1)); }
    Token take()
    {
        // Returns a copy and never steps beyond End, so repeated calls at the end of the text are
        // harmless.
        Token t = peek();
        if (m_pos < int(m_tokens.size()) - 1)
            ++m_pos;
        return t;
    }
    bool isWord(const Token &t, const char *w) const { return t.kind == Token::Word && t.text == QLatin1String(w); }

    // A chain of operands joined by one operator; a single operand stands
    // for itself.
    static NodePtr chain(Filter::Node::Kind k, QList<NodePtr> kids)
    {
        if (kids.size() == 1)
            return kids.first();
        auto n = std::make_shared<Filter::Node>();
        n->kind = k;
        n->kids = std::move(kids);
        return n;
    }

    // OR binds weakest, since its operands are whole AND chains: "a OR b AND c" becomes Or(a,
    // And(b, c)).
    NodePtr parseOr()
    {
        QList<NodePtr> kids;
        NodePtr left = parseAnd();
        if (!left)
            return nullptr;
        kids << left;
        while (isWord(peek(), "OR")) {
            take();
            NodePtr right = parseAnd();
            if (!right)
                return nullptr;
            kids << right;
        }
        return chain(Filter::Node::Or, std::move(kids));
    }

    // Collects the operands in a loop, not by recursion, so the length of a chain costs no stack
    // depth.
    NodePtr parseAnd()
    {
        QList<NodePtr> kids;
        NodePtr left = parseFactor();
        if (!left)
            return nullptr;
        kids << left;
        while (isWord(peek(), "AND")) {
            take();
            NodePtr right = parseFactor();
            if (!right)
                return nullptr;
            kids << right;
        }
        return chain(Filter::Node::And, std::move(kids));
    }

    // Each "(" and NOT opens a level; the levels are held on the stack of
    // the parser (and later of the evaluator), so their number is bounded.
    bool enterLevel(const Token &t)
    {
        // The caller lowers the count again once the inner part is parsed. After a refusal the
        // count stays raised, which does not matter because the whole parse ends.
        if (++m_depth <= Filter::kMaxDepth)
            return true;
        fail(QStringLiteral("Выражение отклонено: слишком глубокая вложенность в позиции %1 (допускается не больше %2 "
                            "уровней скобок и NOT)")
                 .arg(t.pos + 1)
                 .arg(Filter::kMaxDepth));
        return false;
    }

    // NOT takes just the next factor, so it binds tighter than AND: NOT [a]=1 AND [b]=2 becomes
    // And(Not(a=1), b=2). The reference t stays valid after take(), since the token list no longer
    // changes once parsing has begun.
    NodePtr parseFactor()
    {
        const Token &t = peek();
        if (isWord(t, "NOT")) {
            if (!enterLevel(t))
                return nullptr;
            take();
            NodePtr inner = parseFactor();
            // Lowered before the result is checked, so that groups side by side do not add up:
            // "(x) AND (y)" reaches depth 1 twice, never 2.
            --m_depth;
            if (!inner)
                return nullptr;
            auto n = std::make_shared<Filter::Node>();
            n->kind = Filter::Node::Not;
            n->kids << inner;
            return n;
        }
        if (t.kind == Token::LParen) {
            if (!enterLevel(t))
                return nullptr;
            take();
            NodePtr inner = parseOr();
            --m_depth;
            if (!inner)
                return nullptr;
            if (peek().kind != Token::RParen)
                return fail(QStringLiteral("Ожидается «)» в позиции %1").arg(peek().pos + 1));
            take();
            // Brackets leave no node of their own; the shape of the tree already carries the
            // grouping.
            return inner;
        }
        if (t.kind == Token::Name)
            return parseComparison();
        if (t.kind == Token::End)
            return fail(QStringLiteral("Выражение обрывается: ожидается [поле]"));
        return fail(QStringLiteral("Ожидается [поле] в позиции %1").arg(t.pos + 1));
    }

    // A literal token as a value: text, number text, date, truth value or
    // NULL (an invalid QVariant).
    bool value(QVariant &out)
    {
        const Token t = take();
        switch (t.kind) {
        case Token::String:
        case Token::Number:
            // A number stays text until the field's type is known: for a text field 007 keeps its
            // zeros, for a number field it becomes 7.
            out = t.text;
            return true;
        case Token::Date: {
            // The day-first and ISO forms are tried before the month-first form with slashes, so
            // #05.03.2024# and #3/5/2024# are both 5 March 2024.
            QDate d = Filter::literal(t.text, Field::Date).toDate();
            if (!d.isValid())
                d = QDate::fromString(t.text, QStringLiteral("M/d/yyyy"));
            if (!d.isValid()) {
                fail(QStringLiteral("«#%1#» не является датой").arg(t.text));
                return false;
            }
            out = d;
            return true;
        }
        case Token::Word:
            if (t.text == u"NULL") {
                out = QVariant();
                return true;
            }
            if (t.text == u"TRUE" || t.text == u"FALSE") {
                out = t.text == u"TRUE";
                return true;
            }
            break;
        default:
            break;
        }
        fail(t.kind == Token::End ? QStringLiteral("Выражение обрывается: ожидается значение")
                                  : QStringLiteral("Ожидается значение в позиции %1").arg(t.pos + 1));
        return false;
    }

    // "2,5" written without blanks is one number with a decimal comma
    // (outside an IN list, where the comma parts the values): the number
    // just taken, a comma right after it and digits right after that.
    void decimalComma(QVariant &v)
    {
        // Works only directly after a successful value(), when the token before m_pos is the
        // literal just taken.
        const Token &number = m_tokens.at(m_pos - 1);
        if (number.kind != Token::Number || number.text.contains(u'.') || number.text.contains(u'e', Qt::CaseInsensitive))
            return;
        const Token &comma = peek();
        const Token &digits = peek(1);
        // The positions prove that nothing stands between the three tokens: in "[a]=2,5" they are
        // 4, 5 and 6. The second part must start with a digit, which keeps "2,-5" from being
        // joined.
        if (comma.kind != Token::Comma || comma.pos != number.pos + number.text.size() || digits.kind != Token::Number ||
            digits.pos != comma.pos + 1 || !digits.text.front().isDigit())
            return;
        take();
        take();
        v = number.text + u'.' + digits.text;
    }

    // Parses a field, its operator and the operands, then leaves the conversion to
    // makeComparison(). The field's real name is looked for among all fields before any caption,
    // so a caption equal to another field's name cannot hide that field.
    NodePtr parseComparison()
    {
        const Token nameTok = take();
        const FilterField *field = nullptr;
        for (const FilterField &f : m_fields) {
            if (f.name.compare(nameTok.text, Qt::CaseInsensitive) == 0) {
                field = &f;
                break;
            }
        }
        // A caption is folded as texts are (Cyrillic included).
        const QString folded = foldText(nameTok.text);
        // The test of field in the loop condition ends the outer loop, as the inner break leaves
        // the captions of one field only. With equal captions the first field wins.
        for (qsizetype i = 0; !field && i < m_fields.size(); ++i)
            for (const QString &c : m_fields.at(i).captions)
                if (foldText(c.trimmed()) == folded) {
                    field = &m_fields.at(i);
                    break;
                }
        if (!field)
            return fail(QStringLiteral("Неизвестное поле [%1]").arg(nameTok.text));

        const Token opTok = take();
        FilterOp op;
        if (opTok.kind == Token::Op) {
            static const QHash<QString, FilterOp> ops{{"=", FilterOp::Eq}, {"<>", FilterOp::Ne}, {">", FilterOp::Gt},
                                                      {"<", FilterOp::Lt}, {">=", FilterOp::Ge}, {"<=", FilterOp::Le}};
            // The tokenizer lets through exactly the six spellings listed in the table, so the
            // lookup always finds an entry.
            op = ops.value(opTok.text);
        } else if (isWord(opTok, "LIKE")) {
            op = FilterOp::Like;
        } else if (isWord(opTok, "IN")) {
            op = FilterOp::In;
        } else if (isWord(opTok, "IS")) {
            // NOT has to be consumed before the test for NULL below, which then serves both IS
            // NULL and IS NOT NULL.
            if (isWord(peek(), "NOT")) {
                take();
                op = FilterOp::IsNotNull;
            } else {
                op = FilterOp::IsNull;
            }
            if (!isWord(peek(), "NULL"))
                return fail(QStringLiteral("Ожидается NULL после IS в позиции %1").arg(peek().pos + 1));
            take();
            QString err;
            NodePtr n = makeComparison(*field, op, {}, &err);
            return n ? n : fail(err);
        } else if (isWord(opTok, "NOT") && isWord(peek(), "LIKE")) {
            take();
            op = FilterOp::NotLike;
        } else if (isWord(opTok, "NOT") && isWord(peek(), "IN")) {
            take();
            op = FilterOp::NotIn;
        } else {
            return fail(opTok.kind == Token::End
                            ? QStringLiteral("Выражение обрывается: ожидается знак сравнения после [%1]").arg(nameTok.text)
                            : QStringLiteral("Ожидается знак сравнения в позиции %1").arg(opTok.pos + 1));
        }

        QVariantList values;
        if (op == FilterOp::In || op == FilterOp::NotIn) {
            if (peek().kind != Token::LParen)
                return fail(QStringLiteral("Ожидается «(» после IN в позиции %1").arg(peek().pos + 1));
            take();
            // At least one value is required: for "IN ()" value() meets the bracket and reports
            // it. A comma must be followed by another value for the same reason.
            for (;;) {
                QVariant v;
                if (!value(v))
                    return nullptr;
                values.append(v);
                if (peek().kind == Token::Comma) {
                    take();
                    continue;
                }
                if (peek().kind == Token::RParen) {
                    take();
                    break;
                }
                return fail(QStringLiteral("Ожидается «,» или «)» в позиции %1").arg(peek().pos + 1));
            }
        } else {
            QVariant v;
            if (!value(v))
                return nullptr;
            decimalComma(v);
            // An invalid variant is the literal NULL. With = and <> it changes the operator and
            // leaves values empty, which makeComparison() accepts for those two; an order
            // comparison or LIKE with NULL is refused.
            if (!v.isValid()) {
                if (op == FilterOp::Eq)
                    op = FilterOp::IsNull;
                else if (op == FilterOp::Ne)
                    op = FilterOp::IsNotNull;
                else
                    return fail(QStringLiteral("NULL сравнивается только через = и <> (поле [%1])").arg(field->name));
            } else {
                values.append(v);
            }
        }
        QString err;
        NodePtr n = makeComparison(*field, op, values, &err);
        return n ? n : fail(err);
    }

    QString m_s;
    // A reference, not a copy: the caller's list must outlive the parser, as it does in
    // Filter::parse().
    const QList<FilterField> &m_fields;
    QList<Token> m_tokens;
    int m_pos = 0;
    int m_depth = 0;
    QString *m_error = nullptr;
};

} // namespace

Filter::Filter() = default;
Filter::~Filter() = default;
Filter::Filter(const Filter &) = default;
Filter &Filter::operator=(const Filter &) = default;

Filter Filter::parse(const QString &text, const QList<FilterField> &fields)
{
    Filter f;
    // Blank text is not an error: it gives a filter without a root, which lets every row through.
    if (text.trimmed().isEmpty())
        return f;
    Parser p(text, fields);
    QString error;
    NodePtr root = p.run(&error);
    if (!root) {
        // An error text must be present whenever parsing failed, or the filter would look like an
        // empty one and match everything.
        f.m_error = error.isEmpty() ? QStringLiteral("Выражение не разобрано") : error;
        return f;
    }
    f.m_root = root;
    return f;
}

// Takes operands as values, so a caller needs no quoting or escaping; a bad operand leaves the
// filter without a root but with a message.
Filter Filter::comparison(const FilterField &field, FilterOp op, const QVariantList &values)
{
    Filter f;
    QString err;
    f.m_root = makeComparison(field, op, values, &err);
    if (!f.m_root)
        f.m_error = err;
    return f;
}

// A broken operand is returned as it is, so its message survives, that of a first. An empty filter
// means "no condition" and drops out for OR as well: either(empty, b) is b, not a filter that
// matches everything.
Filter Filter::join(const Filter &a, const Filter &b, bool isAnd)
{
    if (!a.ok())
        return a;
    if (!b.ok())
        return b;
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    Filter f = a;
    auto n = std::make_shared<Filter::Node>();
    n->kind = isAnd ? Node::And : Node::Or;
    // The new root points at the two existing trees and copies neither; a and b stay usable on
    // their own.
    n->kids = {a.m_root, b.m_root};
    f.m_root = n;
    return f;
}

Filter Filter::both(const Filter &a, const Filter &b) { return join(a, b, true); }
Filter Filter::either(const Filter &a, const Filter &b) { return join(a, b, false); }

bool Filter::matches(const FilterRow &row) const
{
    if (!ok())
        return false;
    if (!m_root)
        return true;
    return evalNode(*m_root, row);
}

QList<int> Filter::fieldsUsed() const
{
    QList<int> out;
    if (m_root)
        collectFields(*m_root, out);
    return out;
}

QVariant Filter::literal(const QString &text, Field::Type type, QString *error)
{
    const QString t = text.trimmed();
    switch (type) {
    case Field::Text:
        // Text comes back untrimmed, as its blanks may matter; the other types are read from the
        // trimmed text.
        return text;
    case Field::Integer:
    case Field::Float: {
        QString s = t;
        // Blanks, the no-break space (00A0) and the narrow one (202F) may group thousands, and the
        // decimal comma becomes a point: "1 234,5" is read as 1234.5. Integer fields take the same
        // path and keep a fraction, so a bound of 2.5 is not rounded.
        s.remove(u' ');
        s.remove(QChar(0x00A0));
        s.remove(QChar(0x202F));
        s.replace(u',', u'.');
        bool ok = false;
        const double d = s.toDouble(&ok);
        if (!ok || !std::isfinite(d)) {
            if (error)
                *error = QStringLiteral("«%1» не является числом").arg(t);
            return {};
        }
        return d;
    }
    case Field::Date: {
        // The forms are tried from the strict to the loose: "05.03.2024", then "5.3.2024", then an
        // ISO date, of which ten characters are read so that a time after it does no harm.
        QDate d = QDate::fromString(t, QStringLiteral("dd.MM.yyyy"));
        if (!d.isValid())
            d = QDate::fromString(t, QStringLiteral("d.M.yyyy"));
        if (!d.isValid())
            d = QDate::fromString(t.left(10), Qt::ISODate);
        if (!d.isValid()) {
            if (error)
                *error = QStringLiteral("«%1» не является датой (дд.мм.гггг)").arg(t);
            return {};
        }
        return d;
    }
    case Field::Boolean: {
        const QString l = t.toLower();
        if (l == u"true" || l == u"1" || l == u"-1" || l == u"да" || l == u"истина")
            return true;
        if (l == u"false" || l == u"0" || l == u"нет" || l == u"ложь")
            return false;
        if (error)
            *error = QStringLiteral("«%1» не является логическим значением (да/нет)").arg(t);
        return {};
    }
    }
    return {};
}

// Gives the text that LIKE is matched against for fields that are not text, so a change of format
// here changes which rows such a filter finds.
QString Filter::displayText(const QVariant &value, Field::Type type)
{
    if (value.isNull() || !value.isValid())
        return {};
    switch (type) {
    case Field::Float: {
        bool ok = false;
        const double d = value.toDouble(&ok);
        if (!ok)
            return value.toString();
        // Fifteen significant digits hide the rounding noise of doubles: 0.1 + 0.2 shows as "0,3".
        // The decimal comma means that a LIKE pattern has to be written with a comma too.
        return QString::number(d, 'g', 15).replace(u'.', u',');
    }
    case Field::Integer: {
        bool ok = false;
        const qlonglong i = value.toLongLong(&ok);
        return ok ? QString::number(i) : value.toString();
    }
    case Field::Date: {
        // A value that is no date keeps its own text, so that it stays visible and can still be
        // found with LIKE.
        QDate d = value.typeId() == QMetaType::QDate ? value.toDate() : literal(value.toString(), Field::Date).toDate();
        return d.isValid() ? d.toString(QStringLiteral("dd.MM.yyyy")) : value.toString();
    }
    case Field::Boolean:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case Field::Text:
        break;
    }
    return value.toString();
}

// Cuts an already folded pattern at its wildcards: "ab*c%" gives the parts "ab" and "c", tied to
// the start of the text but not to its end. A run of wildcards acts as one, because empty pieces
// are dropped. There is no wildcard for a single character; "_" and "?" stand for themselves.
LikePattern::LikePattern(const QString &foldedPattern)
{
    auto wild = [](QChar c) { return c == u'%' || c == u'*'; };
    m_anchoredStart = foldedPattern.isEmpty() || !wild(foldedPattern.front());
    m_anchoredEnd = foldedPattern.isEmpty() || !wild(foldedPattern.back());
    QString cur;
    for (QChar c : foldedPattern) {
        if (wild(c)) {
            if (!cur.isEmpty())
                m_parts.append(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.isEmpty())
        m_parts.append(cur);
}

// Checks the fixed head and tail first, then looks for the middle parts from left to right in what
// remains between them.
bool LikePattern::matches(QStringView s) const
{
    const int n = int(m_parts.size());
    if (n == 0)  // "" matches only the empty text, a run of wildcards anything
        return !(m_anchoredStart && m_anchoredEnd) || s.isEmpty();
    // A pattern without wildcards is plain equality. It needs its own case, since below the single
    // part would be counted as head and as tail: "ab" would need four characters.
    if (n == 1 && m_anchoredStart && m_anchoredEnd)
        return s == m_parts.first();
    qsizetype pos = 0;
    int from = 0, to = n;
    if (m_anchoredStart) {
        if (!s.startsWith(m_parts.first()))
            return false;
        pos = m_parts.first().size();
        from = 1;
    }
    qsizetype end = s.size();
    if (m_anchoredEnd) {
        const QString &last = m_parts.last();
        // The length test keeps the tail from overlapping the head: "ab*ba" must not match "aba",
        // where one character is left after "ab" and two are needed.
        if (end - pos < last.size() || !s.endsWith(last))
            return false;
        end -= last.size();
        to = n - 1;
    }
    for (int i = from; i < to; ++i) {
        // The leftmost find leaves the most room for the parts that follow, so no backtracking is
        // needed. For "a*b*c" on "axbyc" the search for "b" covers positions 1 to 3, finds it at 2
        // and goes on from 3.
        const qsizetype at = s.first(end).indexOf(m_parts.at(i), pos);
        if (at < 0)
            return false;
        pos = at + m_parts.at(i).size();
    }
    return true;
}

} // namespace kt
