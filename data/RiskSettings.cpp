/*
 * Reads and changes Scale and Power through SQL statements with bound values. Values pass through
 * boundText and boundReal on the way in and out, so a row read by scaleRows can be handed back to
 * replaceScaleRow as the row to find. Scale rows are located by their contents through
 * matchCondition, while the columns of Power are addressed by position in the order of
 * powerColumns.
 */
#include "data/RiskSettings.h"

#include "data/Db.h"

#include <QSqlQuery>
#include <QStringList>

namespace kt::risksettings {

namespace {

// A null that still carries a type, so that a bound NULL is a text or a number to the driver and
// not an untyped value.
QVariant nullText() { return QVariant(QMetaType(QMetaType::QString)); }
QVariant nullReal() { return QVariant(QMetaType(QMetaType::Double)); }

// The condition that finds a row by its values, and the values it binds: a
// NULL value is matched with "is null" (no bound value), so the statement
// reads the same on every back end.
QString matchCondition(const ScaleRow &row, QVariantList *values)
{
    QStringList terms;
    // The order here is also the order of the bound values. A row with name "A" and a NULL border
    // gives "name = ? and border is null" with one value, "A".
    const std::pair<const char *, const QVariant *> cols[] = {{"name", &row.name}, {"border", &row.border}};
    for (const auto &[col, v] : cols) {
        if (v->isNull()) {
            terms << QString::fromLatin1(col) + QStringLiteral(" is null");
        } else {
            terms << QString::fromLatin1(col) + QStringLiteral(" = ?");
            *values << *v;
        }
    }
    return terms.join(QStringLiteral(" and "));
}

QVariant boundText(const QVariant &v) { return v.isNull() ? nullText() : QVariant(v.toString()); }
QVariant boundReal(const QVariant &v) { return v.isNull() ? nullReal() : QVariant(v.toDouble()); }

void insertScaleRow(const QSqlDatabase &db, const ScaleRow &row)
{
    exec(db, QStringLiteral("insert into Scale (name, border) values (?, ?)"), {boundText(row.name), boundReal(row.border)});
}

} // namespace

bool ScaleRow::operator==(const ScaleRow &o) const
{
    return name.isNull() == o.name.isNull() && border.isNull() == o.border.isNull()
        && (name.isNull() || name.toString() == o.name.toString())
        && (border.isNull() || border.toDouble() == o.border.toDouble());
}

QList<ScaleRow> scaleRows(const QSqlDatabase &db)
{
    QList<ScaleRow> rows;
    QSqlQuery q = exec(db, QStringLiteral("select name, border from Scale"));
    while (q.next())
        rows.append({boundText(q.value(0)), boundReal(q.value(1))});
    return rows;
}

void replaceScaleRow(const QSqlDatabase &db, const std::optional<ScaleRow> &before, const std::optional<ScaleRow> &after)
{
    Transaction tr(db);
    if (before) {
        QVariantList match;
        const QString where = matchCondition(*before, &match);
        const int n = scalar(db, QStringLiteral("select count(*) from Scale where ") + where, match).toInt();
        if (n == 0)
            throw DbError(QStringLiteral("Запись не найдена: она изменена или удалена в другом месте. Обновите шкалу."));
        if (n == 1 && after) {
            // The new values stand before the match values because the placeholders of "set" come
            // before those of "where".
            exec(db, QStringLiteral("update Scale set name = ?, border = ? where ") + where,
                 QVariantList{boundText(after->name), boundReal(after->border)} + match);
            tr.commit();
            return;
        }
        // Identical rows cannot be told apart: all go and the others come back.
        exec(db, QStringLiteral("delete from Scale where ") + where, match);
        // Starts at 1 to leave one copy out: of 3 identical rows 2 return, and `after`, if given,
        // takes the place of the third.
        for (int i = 1; i < n; ++i)
            insertScaleRow(db, *before);
    }
    if (after)
        insertScaleRow(db, *after);
    tr.commit();
}

const std::array<const char *, kDirections> &powerColumns()
{
    // The column lists in powerRow and writePower repeat this order and must change together with
    // it.
    static const std::array<const char *, kDirections> c = {"work", "cust", "pop", "child", "zpp", "epid"};
    return c;
}

std::optional<std::array<QVariant, kDirections>> powerRow(const QSqlDatabase &db)
{
    QSqlQuery q = exec(db, QStringLiteral("select work, cust, pop, child, zpp, epid from Power"));
    // An empty table gives nullopt, which differs from a stored row whose values are all NULL.
    if (!q.next())
        return std::nullopt;
    std::array<QVariant, kDirections> row;
    for (int i = 0; i < kDirections; ++i)
        row[std::size_t(i)] = boundReal(q.value(i));
    return row;
}

void writePower(const QSqlDatabase &db, const std::array<double, kDirections> &values,
                const std::array<bool, kDirections> &changed)
{
    QStringList sets;
    QVariantList bound;
    for (int i = 0; i < kDirections; ++i) {
        if (!changed[std::size_t(i)])
            continue;
        // With only positions 1 and 4 marked this builds "cust = ?, zpp = ?" and binds values[1]
        // and values[4].
        sets << QString::fromLatin1(powerColumns()[std::size_t(i)]) + QStringLiteral(" = ?");
        bound << values[std::size_t(i)];
    }
    if (sets.isEmpty())
        return;
    Transaction tr(db);
    if (scalar(db, QStringLiteral("select count(*) from Power")).toInt() > 0) {
        exec(db, QStringLiteral("update Power set ") + sets.join(QStringLiteral(", ")), bound);
    } else {
        // A new row takes the unmarked values too, so the caller must fill the whole array.
        QVariantList all;
        for (double v : values)
            all << v;
        exec(db, QStringLiteral("insert into Power (work, cust, pop, child, zpp, epid) values (?, ?, ?, ?, ?, ?)"), all);
    }
    tr.commit();
}

} // namespace kt::risksettings
