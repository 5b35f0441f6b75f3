/*
 * Composes the subjects filter as text and translates it into words for display. A column's filter
 * goes through columnExpression, termText and valueAsFilterText; composeFilter then joins the
 * collected title filters with the quick-search term. readableFilter takes the finished
 * expression, swaps field names for captions with Evaluate and nameValue, and replaces operator
 * keywords last. No state is shared apart from constants built on first use.
 */
#include "register/SubjectsFilter.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>

namespace kt::subjects {

QString operatorText(int op)
{
    switch (op) {
    case kt::CfEq: return QStringLiteral("=");
    case kt::CfNe: return QStringLiteral("<>");
    case kt::CfGt: return QStringLiteral(">");
    case kt::CfLt: return QStringLiteral("<");
    case kt::CfGe: return QStringLiteral(">=");
    case kt::CfLe: return QStringLiteral("<=");
    case kt::CfLike: return QStringLiteral("LIKE");
    case kt::CfNotLike: return QStringLiteral("NOT LIKE");
    case kt::CfIn: return QStringLiteral("IN");
    case kt::CfNotIn: return QStringLiteral("NOT IN");
    // Both kinds share one word because termText writes them itself, with "=" or "<>" in front to
    // tell them apart.
    case kt::CfIsEmpty:
    case kt::CfIsNotEmpty: return QStringLiteral("NULL");
    case kt::CfAnd: return QStringLiteral("AND");
    case kt::CfOr: return QStringLiteral("OR");
    default: return {};
    }
}

QString valueAsFilterText(const QVariant &value)
{
    // The locale is fixed to Russian whatever the machine's settings, so 1234.5 becomes 1234,5
    // everywhere.
    static const QLocale system = [] {
        QLocale l(QLocale::Russian, QLocale::Russia);
        l.setNumberOptions(QLocale::OmitGroupSeparator);
        return l;
    }();
    QString text;
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        text = system.toString(value.toDouble(), 'g', QLocale::FloatingPointShortest);
        break;
    case QMetaType::QDate:
        text = value.toDate().toString(QStringLiteral("dd.MM.yyyy"));
        break;
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        // A time of exactly midnight is taken as a date without a time, so the value reads like a
        // plain QDate.
        text = dt.time() == QTime(0, 0) ? dt.date().toString(QStringLiteral("dd.MM.yyyy"))
                                        : dt.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        break;
    }
    default:
        text = value.toString();
    }
    // Doubling keeps an inner quote from ending the literal: O'Neil becomes 'O''Neil'. It must
    // happen before the outer quotes are added.
    text.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

namespace {
// Operator and operand of one term, as step 2 of a column's expression.
QString termText(const ColumnFilterTerm &term)
{
    // The emptiness tests have no operand, so they return before any value is looked at.
    switch (term.op) {
    case kt::CfIsEmpty: return QStringLiteral("=NULL");
    case kt::CfIsNotEmpty: return QStringLiteral("<>NULL");
    case kt::CfIn:
    case kt::CfNotIn: {
        QStringList items;
        // Each value is quoted separately: 1 and 2 under CfIn give IN ('1','2').
        for (const QVariant &v : term.values)
            items << valueAsFilterText(v);
        return operatorText(term.op) + QStringLiteral(" (") + items.join(QLatin1Char(',')) + QLatin1Char(')');
    }
    default:
        // A term without values compares with an invalid QVariant, whose text is empty, so the
        // operand becomes ''.
        return operatorText(term.op) + QLatin1Char(' ')
               + valueAsFilterText(term.values.isEmpty() ? QVariant() : term.values.first());
    }
}
} // namespace

QString columnExpression(const QString &field, const ColumnFilter &filter)
{
    const QString bracketed = QLatin1Char('[') + field + QLatin1Char(']');
    QString expr = bracketed + QLatin1Char(' ');
    // Without a first term the result is just the bracketed field and a space, even if a second
    // term is set. Callers have to leave out such a column themselves.
    if (!filter.first.isSet())
        return expr;
    expr += termText(filter.first);
    const bool related = (filter.relation == kt::CfAnd || filter.relation == kt::CfOr) && filter.second.isSet();
    if (related)
        expr += QLatin1Char(' ') + operatorText(filter.relation) + QLatin1Char(' ') + bracketed + termText(filter.second);
    // AND binds tighter than OR, so an unbracketed pair would regroup once other columns are
    // joined to it. For year 2020 or 2021 the result is ([year] = '2020' OR [year]= '2021').
    if (related && filter.relation == kt::CfOr)
        expr = QLatin1Char('(') + expr + QLatin1Char(')');
    return expr;
}

QString searchTerm(const QString &field, const QString &searchText)
{
    QString lower = searchText.toLower();
    lower.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QStringLiteral(" [") + field + QStringLiteral("] LIKE '%") + lower + QStringLiteral("%'");
}

QString composeFilter(const QString &titleFilters, const QString &searchText, const QString &searchField)
{
    static const QString kAnd = QStringLiteral(" AND ");
    // Trimming serves this test alone; searchTerm gets the text with its outer spaces.
    if (searchText.trimmed().isEmpty()) {
        QString f = titleFilters;
        // "[INN] = '1' AND " loses its last five characters here; with a search text the same
        // ending is needed to join the term.
        if (f.endsWith(kAnd))
            f.chop(kAnd.size());
        return f;
    }
    return titleFilters + searchTerm(searchField, searchText);
}

QString nameValue(const QStringList &nameValues, const QString &name)
{
    for (const QString &line : nameValues) {
        // Only the first "=" splits the line, so a value may itself contain one.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        if (QStringView(line).left(eq).compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return {};
}

QString Evaluate(const QString &text, const QStringList &nameValues, const QString &closeMark,
                 const QString &openMark)
{
    QString result;
    QString rest = text;
    // An empty mark is found at every position; with both empty, rest would never get shorter and
    // the loop would not end.
    if (openMark.isEmpty() || closeMark.isEmpty())
        return text;
    for (;;) {
        const qsizetype open = rest.indexOf(openMark);
        if (open < 0)
            break;
        result += rest.left(open);
        // The close mark that ends this name is the first one after the open
        // mark; a close mark standing before it belongs to the plain text.
        const qsizetype close = rest.indexOf(closeMark, open + openMark.size());
        if (close < 0) {
            // The tail moves to the result and rest is emptied, because the final return appends
            // rest and would otherwise repeat it.
            result += rest.mid(open);
            rest.clear();
            break;
        }
        const QString name = rest.mid(open + openMark.size(), close - open - openMark.size());
        // The value goes to the result and is not scanned again, so a caption that itself has
        // brackets, such as [ИНН], is not looked up as a name.
        result += nameValue(nameValues, name);
        rest = rest.mid(close + closeMark.size());
    }
    return result + rest;
}

QStringList operatorWords()
{
    // Were "LIKE" replaced first, "NOT LIKE" would turn into "NOT содержит" and its own pair would
    // find nothing.
    return {
        QStringLiteral("NOT LIKE=не содержит"),
        QStringLiteral("LIKE=содержит"),
        QStringLiteral("NOT IN=не в списке"),
        QStringLiteral("IN=в списке"),
        QStringLiteral("IS NULL=пусто"),
        QStringLiteral("IS NOT NULL=не пусто"),
        QStringLiteral("AND=И"),
        QStringLiteral("OR=ИЛИ"),
    };
}

QString readableFilter(const QString &filter, const QStringList &listFields, const QStringList &list)
{
    // Upper-casing comes before the captions are put in, so they keep their own letter case. Field
    // names still match because nameValue ignores case, while the keys in `list` must be upper
    // case to be found.
    QString text = Evaluate(filter.toUpper(), listFields, QStringLiteral("]"), QStringLiteral("["));
    for (const QString &pair : list) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        // Lines without "=" and lines with an empty key are passed over, as they name nothing to
        // replace.
        if (eq <= 0)
            continue;
        text.replace(pair.left(eq), pair.mid(eq + 1), Qt::CaseSensitive);
    }
    return text;
}

} // namespace kt::subjects
