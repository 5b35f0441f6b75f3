#pragma once
// A grid column described once: the field it shows, its caption (heading
// levels separated by "|"), type, display format, pick list, check box,
// read-only flag, initial visibility and width. Also the structure a
// column's title filter is kept in, and the typing syntax of the filter row.

#include "data/MemTable.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

namespace kt {

struct GridColumn {
    QString field;              // field name in the row source (case-insensitive)
    QString caption;            // "Group|Subgroup|Title": heading levels, topmost first
    Field::Type type = Field::Text;
    // Display format. Numbers: "# ##0.0000000" (groups of three digits
    // separated by a blank, seven decimals), "0.00", "#,##0.##" ... ('0' a
    // digit always shown, '#' shown when needed, a blank or ',' among the
    // integer digits asks for grouping; shown with a blank between groups and
    // a decimal comma). Dates: "dd.MM.yyyy" (also "dd.mm.yyyy"). Empty: the
    // default form (dates dd.MM.yyyy, floats with a decimal comma).
    QString format;
    // Pick list: a stored value keys[i] is shown as items[i].
    QVariantList keys;
    QStringList items;
    bool checkBox = false;      // a Boolean shown as a check box
    bool readOnly = false;
    bool visible = true;
    bool bold = false;          // the cells in a bold font
    bool typeFromField = false; // `type` is the row source's field type
    int width = 100;
    // The shown text of a stored value computed by the window (e.g. a law
    // type's short name); such a column reads as text (left-aligned, sorted
    // by the shown text). A big list may sort in a worker thread, so the
    // function reads only what it holds.
    std::function<QString(const QVariant &)> display;

    GridColumn() = default;
    GridColumn(QString f, QString c, Field::Type t = Field::Text, int w = 100)
        : field(std::move(f)), caption(std::move(c)), type(t), width(w) {}

    QStringList levels() const { return caption.split(u'|'); }
    QString leafCaption() const { return levels().last(); }
    bool hasPickList() const { return !keys.isEmpty(); }
    bool showsText() const { return hasPickList() || bool(display); }
    // The shown name of a stored key (the key's text when it is not listed).
    QString pickName(const QVariant &key) const;
    // The key of a shown name (folded comparison); invalid when not listed.
    QVariant pickKey(const QString &name) const;
    // The text the grid shows for a stored value.
    QString displayText(const QVariant &value) const;
};

// A column of a dataset's field that takes the field's type (the editing
// grids of the objects tab, the calculators, the dictionaries).
GridColumn fieldColumn(const char *field, const QString &caption, int width = 100, bool readOnly = false);

// A read-only column of a result list (the risk tabs, planning, all objects).
GridColumn readOnlyColumn(const char *field, const QString &caption, Field::Type type = Field::Text, int width = 90);

// Formats a number after a format such as "# ##0.0000000" (see GridColumn).
QString formatNumber(double value, const QString &format);

// ---- title filters ----

// The comparison kinds of a title filter; the numbers are those of the
// filter operator table (0 none ... 12 is not empty; 13 AND, 14 OR).
enum ColumnFilterOp : int {
    CfNone = 0,
    CfEq = 1,
    CfNe = 2,
    CfGt = 3,
    CfLt = 4,
    CfGe = 5,
    CfLe = 6,
    CfLike = 7,      // operand holds its wildcards: "%abc%"
    CfNotLike = 8,
    CfIn = 9,        // operand: every value of `values`
    CfNotIn = 10,
    CfIsEmpty = 11,  // no operand
    CfIsNotEmpty = 12,
    CfAnd = 13,      // relations between the two operands
    CfOr = 14,
};

// One operator with its operand(s). `values` are typed after the column
// (text QString, integer qlonglong, float double, date QDate, Boolean bool;
// for a pick-list column the stored key). IN and NOT IN use all of them, the
// is-empty kinds none, the other operators the first.
struct ColumnFilterTerm {
    int op = CfNone;
    QVariantList values;
    bool isSet() const { return op != CfNone; }
    QVariant value() const { return values.value(0); }
    bool operator==(const ColumnFilterTerm &o) const { return op == o.op && values == o.values; }
};

// A column's title filter: the first operator and operand, optionally a
// relation (CfAnd or CfOr) and a second operator and operand.
//   "abc"        on a text column      -> first = {CfLike, "%abc%"}
//   "> 5 and < 9" on a number column   -> {CfGt, 5}, CfAnd, {CfLt, 9}
struct ColumnFilter {
    ColumnFilterTerm first;
    int relation = CfNone;
    ColumnFilterTerm second;
    bool isSet() const { return first.isSet(); }
    bool hasSecond() const { return (relation == CfAnd || relation == CfOr) && second.isSet(); }
    bool operator==(const ColumnFilter &o) const
    {
        return first == o.first && relation == o.relation && second == o.second;
    }
};

// Reads the text typed into a column's filter editor (syntax in
// titleFilterSyntax()). An empty text gives an unset filter; a text that does
// not fit the column's type gives an unset filter and *error.
ColumnFilter parseTitleFilter(const QString &text, const GridColumn &column, QString *error = nullptr);

// The typing syntax of the filter row, as its editors show it in a tool tip.
QString titleFilterSyntax(Field::Type type);

} // namespace kt
