#pragma once
// The text side of the subjects list filter: the expression of one column's
// title filter, the quick-search term, the name=value lookup that turns field
// names into captions (Evaluate) and the readable form shown in the status bar.
// Pure functions over texts and values; the widgets call them.

#include "grid/GridColumn.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

namespace kt::subjects {

// The text of an operator in the filter expression ("" for CfNone and for an
// index outside the table; "NULL" for both is-empty kinds).
QString operatorText(int op);

// A value as filter text: a float in the system number format (decimal comma,
// no group separators), a date in the short date format dd.MM.yyyy, anything
// else as its text; in single quotes, inner single quotes doubled.
QString valueAsFilterText(const QVariant &value);

// A column's title filter is the grid's own (kt::ColumnFilter: the
// operators CfEq ... CfIsNotEmpty, the relations CfAnd and CfOr); the list's
// filter expression is composed from it.
using kt::ColumnFilter;
using kt::ColumnFilterTerm;

// One column of the grid as getFilter reads it: its field and title filter.
struct TitleFilter {
    QString field;
    ColumnFilter filter;
};

// The expression of one column: "[FIELD] " + first operator and operand,
// then " AND [FIELD]" + the second one, the whole in parentheses for OR.
QString columnExpression(const QString &field, const ColumnFilter &filter);

// The quick-search part appended to the title filters (already ending in
// " AND " when there are any): " [FIELD] LIKE '%text%'" with the text in
// lower case and single quotes doubled.
QString searchTerm(const QString &field, const QString &searchText);

// The filter of the list: the title filters (each "expr AND ") and, unless the
// trimmed search text is empty, the search term; without a search the
// trailing " AND " is dropped.
QString composeFilter(const QString &titleFilters, const QString &searchText, const QString &searchField);

// Value of `name` in a list of "name=value" lines (names compared without
// regard to letter case, the first match wins); empty when absent.
QString nameValue(const QStringList &nameValues, const QString &name);

// Replaces each openMark NAME closeMark in the text by NAME's value in the
// list (nothing when absent). An open mark with no close mark after it is
// kept with the rest of the text as it is.
QString Evaluate(const QString &text, const QStringList &nameValues, const QString &closeMark,
                 const QString &openMark);

// The operator pairs of the readable text, in their replacement order
// ("NOT LIKE" before "LIKE", "NOT IN" before "IN").
QStringList operatorWords();

// The readable form of a filter: upper-cased, field names turned into their
// bracketed captions through `listFields`, operator keywords into their words
// from `list` (in its order, case-sensitive).
QString readableFilter(const QString &filter, const QStringList &listFields, const QStringList &list);

} // namespace kt::subjects
