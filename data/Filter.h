#pragma once
// The dataset filter language: expressions such as
//   [NAME] LIKE '%abc%' AND ([INN] = '1' OR [INN] = '2') AND [OGRN] = NULL
// are parsed once into a tree and then evaluated row by row against typed
// values.
//
// Syntax
//   expr       := term { OR term }
//   term       := factor { AND factor }
//   factor     := NOT factor | '(' expr ')' | comparison
//   comparison := '[' field ']' op value
//               | '[' field ']' (IN | NOT IN) '(' value { ',' value } ')'
//               | '[' field ']' IS [NOT] NULL
//   op         := = | <> | != | > | < | >= | <= | LIKE | NOT LIKE
//   value      := 'text' (quotes doubled inside) | number | NULL | TRUE | FALSE
//                 | #date#
//   number     := digits with a decimal point or comma (2.5, 2,5) and an
//                 optional exponent (1e-5); inside an IN list the comma parts
//                 the values, so a decimal there takes a point or quotes
//                 (IN (2.5, '3,5'))
// A field is named by its column name or by a caption the caller gives it
// (the title of its grid column). "(" and NOT nest at most kMaxDepth levels;
// AND and OR chains of any length are flat.
// Keywords and field names are case-insensitive; a field name must be one the
// caller declared. "= NULL" and "IS NULL" hold for a missing value (and for an
// empty text); "<> NULL" and "IS NOT NULL" for the others. Any other
// comparison with a missing value is false.
//
// Comparison follows the field's type: integer and float fields compare
// numerically (a literal may use a decimal comma or point), date fields as
// dates (literals dd.MM.yyyy, also yyyy-MM-dd), Boolean fields as truth
// values (TRUE/FALSE, 1/0), text fields case-insensitively with Unicode case
// folding. In LIKE patterns '%' and '*' stand for any run of characters;
// LIKE on a number or date field matches its displayed text (decimal comma,
// dd.MM.yyyy).
//
// A text that does not parse, names an unknown field or holds a literal that
// does not fit the field's type is rejected: parse() returns a Filter whose
// ok() is false and whose error() says why.

#include "data/MemTable.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

namespace kt {

// Folds a text for case-insensitive comparison (Unicode full case folding:
// Cyrillic and the other scripts included).
inline QString foldText(const QString &s) { return s.toCaseFolded(); }

// A field the expression may name: its name, its type and the index the row
// accessor understands.
struct FilterField {
    QString name;
    Field::Type type = Field::Text;
    int index = 0;
    // Other names of the field (the titles of its grid column), matched
    // case-insensitively after the column names of every field.
    QStringList captions = {};
};

// The values of one row as the evaluator reads them.
class FilterRow {
public:
    virtual ~FilterRow() = default;
    virtual QVariant value(int field) const = 0;
    // A text field's value already folded with foldText(), when the row
    // source keeps one (saves folding on every evaluation); nullptr otherwise.
    virtual const QString *foldedText(int /*field*/) const { return nullptr; }
};

// A row given as a list of values in field-index order.
class ListFilterRow : public FilterRow {
public:
    explicit ListFilterRow(const QVariantList &values) : m_values(values) {}
    QVariant value(int field) const override { return m_values.value(field); }

private:
    const QVariantList &m_values;
};

// The comparison operators (also the kinds a grid's title filter holds).
enum class FilterOp { Eq, Ne, Gt, Lt, Ge, Le, Like, NotLike, In, NotIn, IsNull, IsNotNull };

class Filter {
public:
    struct Node;

    // An empty filter (accepts every row, ok() is true).
    Filter();
    ~Filter();
    Filter(const Filter &);
    Filter &operator=(const Filter &);

    static Filter parse(const QString &text, const QList<FilterField> &fields);
    // Levels of "(" and NOT an expression may nest (a deeper one is refused
    // with the position where the limit is passed).
    static constexpr int kMaxDepth = 1000;

    // Building blocks for callers that hold a filter as a structure rather
    // than as text. Values are converted to the field's type; a value that
    // does not fit gives a rejected filter.
    static Filter comparison(const FilterField &field, FilterOp op, const QVariantList &values = {});
    static Filter both(const Filter &a, const Filter &b);    // AND
    static Filter either(const Filter &a, const Filter &b);  // OR

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    bool isEmpty() const { return !m_root; }

    // True when the row passes (an empty filter passes every row; a rejected
    // one passes none).
    bool matches(const FilterRow &row) const;
    bool matches(const QVariantList &values) const { return matches(ListFilterRow(values)); }

    // The indexes of the fields the expression reads.
    QList<int> fieldsUsed() const;

    // Parses a typed value as the field type's literal (numbers with a
    // decimal comma or point, dates dd.MM.yyyy or yyyy-MM-dd, truth values
    // TRUE/FALSE/1/0 and "да"/"нет"). Returns an invalid QVariant and sets
    // *error when the text does not fit.
    static QVariant literal(const QString &text, Field::Type type, QString *error = nullptr);

    // A value as text the way the register shows it: floats with a decimal
    // comma, dates dd.MM.yyyy, truth values "True"/"False".
    static QString displayText(const QVariant &value, Field::Type type);

private:
    static Filter join(const Filter &a, const Filter &b, bool isAnd);
    std::shared_ptr<const Node> m_root;
    QString m_error;
};

// A compiled LIKE pattern ('%' and '*' match any run of characters); the
// pattern and the texts given to matches() are expected already folded.
class LikePattern {
public:
    LikePattern() = default;
    explicit LikePattern(const QString &foldedPattern);
    bool matches(QStringView foldedText) const;

private:
    QStringList m_parts;  // the literal runs between wildcards
    bool m_anchoredStart = true, m_anchoredEnd = true;
};

} // namespace kt
