/*
 * Reads the rows of a select, brings their values to one form and hands them on, either held
 * together or one at a time. Reading takes names and first types from the result and converts
 * rows; NumberColumns then learns which text columns hold numbers. parsedFilter binds a filter
 * expression to those types, so the learning has to be finished before it. queryRows needs one run
 * of the select, while queryStream runs it a second time when there is a filter.
 */
#include "reports/ListRows.h"

#include "data/Db.h"
#include "data/Filter.h"
#include "reports/OrderedRows.h"
#include "reports/Values.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <memory>
#include <optional>

namespace kt::reports {

ListRows::ListRows(QStringList fields, QList<QVariantList> rows) : m_fields(std::move(fields)), m_rows(std::move(rows)) {}

int ListRows::field(const QString &name) const
{
    for (int i = 0; i < m_fields.size(); ++i)
        if (m_fields.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QString ListRows::shownText(int row, int f) const
{
    // For f = -1 the value is null, yet a list's own rule is still called with that index and has
    // to cope with it.
    const QVariant v = value(row, f);
    if (m_shown)
        return m_shown(f, v);
    return fieldText(v);
}

namespace {

// How a select's rows are read: the fields, their filter types, and the
// conversions of one row.
struct Reading {
    QStringList names;
    QList<Field::Type> types;
    void start(const QSqlRecord &rec, const QStringList &booleans, const QStringList &dates)
    {
        for (int i = 0; i < rec.count(); ++i) {
            names << rec.fieldName(i);
            types << Field::Text;
        }
        // Booleans are tested first, so a name in both lists becomes Boolean; a name in neither
        // stays Text until NumberColumns::apply.
        for (int i = 0; i < names.size(); ++i) {
            if (booleans.contains(names.at(i), Qt::CaseInsensitive))
                types[i] = Field::Boolean;
            else if (dates.contains(names.at(i), Qt::CaseInsensitive))
                types[i] = Field::Date;
        }
    }
    void read(const QSqlQuery &q, QVariantList &row) const
    {
        row.clear();
        row.reserve(names.size());
        for (int i = 0; i < names.size(); ++i) {
            // A server's BOOLEAN, DATE and INTEGER as a register file gives them.
            QVariant v = storedForm(q.value(i));
            if (!v.isNull() && types.at(i) == Field::Boolean)
                v = fieldValue(v, true);
            else if (!v.isNull() && types.at(i) == Field::Date) {
                // A value at midnight becomes a plain date, 2024-03-05 00:00 giving 2024-03-05,
                // while 14:30 on that day stays a date with time. What asDateTime cannot read
                // keeps its stored form.
                const QDateTime dt = asDateTime(v);
                if (dt.isValid())
                    v = dt.time() == QTime(0, 0) ? QVariant(dt.date()) : QVariant(dt);
            }
            row << v;
        }
    }
};

// Numbers are known from the values: a column whose values are numbers
// filters as a number column. Learns from one row at a time.
struct NumberColumns {
    // Per column: any is set by the first non-null value, allInt falls with the first Double, and
    // both allInt and allNum fall with the first value that is no number.
    QList<char> any, allInt, allNum;
    explicit NumberColumns(int n) : any(n, 0), allInt(n, 1), allNum(n, 1) {}
    void see(const QVariantList &r)
    {
        for (int i = 0; i < r.size(); ++i) {
            const QVariant &v = r.at(i);
            if (v.isNull() || !allNum[i])
                continue;
            any[i] = 1;
            const int t = v.typeId();
            if (t == QMetaType::Double)
                allInt[i] = 0;
            else if (t != QMetaType::LongLong && t != QMetaType::Int)
                allNum[i] = allInt[i] = 0;
        }
    }
    void apply(QList<Field::Type> &types) const
    {
        // The values 1, null and 2.5 make a Float column, 1 and 2 an Integer one. A column of
        // nulls has any = 0 and stays Text, and declared Boolean and Date columns are left alone.
        for (int i = 0; i < types.size(); ++i)
            if (types.at(i) == Field::Text && any[i] && allNum[i])
                types[i] = allInt[i] ? Field::Integer : Field::Float;
    }
};

QSqlQuery runSelect(const QSqlDatabase &db, const QString &select)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(select))
        throw DbError(q.lastError().text());
    return q;
}

Filter parsedFilter(const QString &filterText, const Reading &r, const QHash<QString, QStringList> &captions)
{
    QList<FilterField> ff;
    // The index i ties a filter field to its place in a row, so matches() needs rows in the order
    // of r.names.
    for (int i = 0; i < r.names.size(); ++i)
        ff << FilterField{r.names.at(i), r.types.at(i), i, captions.value(r.names.at(i).toLower())};
    const Filter filter = Filter::parse(filterText, ff);
    if (!filter.ok())
        throw DbError(QStringLiteral("Фильтр отклонен: ") + filter.error());
    return filter;
}

} // namespace

int RowSource::field(const QString &name) const
{
    for (int i = 0; i < fields.size(); ++i)
        if (fields.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

RowSource listSource(const ListRows &rows)
{
    RowSource s;
    s.fields = rows.fields();
    s.total = rows.count();
    // Held by pointer so that copies of the source share one position: a row taken through one
    // copy is not given again by another.
    auto at = std::make_shared<int>(0);
    const ListRows held = rows;
    s.next = [held, at](QVariantList &row) {
        if (*at >= held.count())
            return false;
        row = held.rows().at((*at)++);
        return true;
    };
    s.shown = rows.shownRule();
    return s;
}

RowSource queryStream(const QSqlDatabase &db, const QString &select, const QString &filterText, const QStringList &booleans,
                      const QStringList &dates, const QHash<QString, QStringList> &captions)
{
    // (Read through a cursor of a server, which streams one result at a
    // time, so that other queries may run beside it.)
    struct State {
        std::unique_ptr<Ordered> rows;
        Reading reading;
        std::optional<Filter> filter;
    };
    auto st = std::make_shared<State>();
    st->rows = std::make_unique<Ordered>(db, select);
    st->reading.start(st->rows->q.record(), booleans, dates);
    if (!filterText.trimmed().isEmpty()) {
        // The filter's number columns from a pass over the rows, then the
        // rows again from the start.
        NumberColumns numbers(int(st->reading.names.size()));
        QVariantList row;
        for (; st->rows->has; st->rows->next()) {
            st->reading.read(st->rows->q, row);
            numbers.see(row);
        }
        numbers.apply(st->reading.types);
        st->filter = parsedFilter(filterText, st->reading, captions);
        // The first walk has used up its rows, so the select runs again. The new walk is opened
        // before the old one is destroyed, which the differing cursor names of Ordered allow.
        st->rows = std::make_unique<Ordered>(db, select);
    }
    RowSource s;
    s.fields = st->reading.names;
    s.next = [st](QVariantList &row) {
        while (st->rows->has) {
            // Ordered already stands on a row, so it is read first and next() moves on afterwards;
            // the other order would lose the first row.
            st->reading.read(st->rows->q, row);
            st->rows->next();
            if (!st->filter || st->filter->matches(row))
                return true;
        }
        return false;
    };
    return s;
}

ListRows queryRows(const QSqlDatabase &db, const QString &select, const QString &filterText, const QStringList &booleans,
                   const QStringList &dates, const QHash<QString, QStringList> &captions)
{
    QSqlQuery q = runSelect(db, select);
    Reading reading;
    reading.start(q.record(), booleans, dates);
    QList<QVariantList> rows;
    NumberColumns numbers(int(reading.names.size()));
    while (q.next()) {
        QVariantList row;
        reading.read(q, row);
        numbers.see(row);
        rows << row;
    }
    numbers.apply(reading.types);
    if (!filterText.trimmed().isEmpty()) {
        const Filter filter = parsedFilter(filterText, reading, captions);
        QList<QVariantList> kept;
        for (const QVariantList &r : rows)
            if (filter.matches(r))
                kept << r;
        rows = std::move(kept);
    }
    return ListRows(reading.names, std::move(rows));
}

} // namespace kt::reports
