#include "reports/ListRows.h"

#include "data/Db.h"
#include "data/Filter.h"
#include "reports/Values.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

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
    const QVariant v = value(row, f);
    if (m_shown)
        return m_shown(f, v);
    return fieldText(v);
}

ListRows queryRows(const QSqlDatabase &db, const QString &select, const QString &filterText, const QStringList &booleans,
                   const QStringList &dates, const QHash<QString, QStringList> &captions)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(select))
        throw DbError(q.lastError().text());
    const QSqlRecord rec = q.record();
    QStringList names;
    QList<Field::Type> types;
    for (int i = 0; i < rec.count(); ++i) {
        names << rec.fieldName(i);
        types << Field::Text;
    }
    for (int i = 0; i < names.size(); ++i) {
        if (booleans.contains(names.at(i), Qt::CaseInsensitive))
            types[i] = Field::Boolean;
        else if (dates.contains(names.at(i), Qt::CaseInsensitive))
            types[i] = Field::Date;
    }
    QList<QVariantList> rows;
    while (q.next()) {
        QVariantList row;
        row.reserve(names.size());
        for (int i = 0; i < names.size(); ++i) {
            // A server's BOOLEAN, DATE and INTEGER as a register file gives them.
            QVariant v = storedForm(q.value(i));
            if (!v.isNull() && types.at(i) == Field::Boolean)
                v = fieldValue(v, true);
            else if (!v.isNull() && types.at(i) == Field::Date) {
                const QDateTime dt = asDateTime(v);
                if (dt.isValid())
                    v = dt.time() == QTime(0, 0) ? QVariant(dt.date()) : QVariant(dt);
            }
            row << v;
        }
        rows << row;
    }
    // Numbers are known from the values: a column whose values are numbers
    // filters as a number column.
    for (int i = 0; i < names.size(); ++i) {
        if (types.at(i) != Field::Text)
            continue;
        bool any = false, allInt = true, allNum = true;
        for (const QVariantList &r : rows) {
            const QVariant &v = r.at(i);
            if (v.isNull())
                continue;
            any = true;
            const int t = v.typeId();
            if (t == QMetaType::Double)
                allInt = false;
            else if (t != QMetaType::LongLong && t != QMetaType::Int)
                allNum = allInt = false;
            if (!allNum)
                break;
        }
        if (any && allNum)
            types[i] = allInt ? Field::Integer : Field::Float;
    }
    if (!filterText.trimmed().isEmpty()) {
        QList<FilterField> ff;
        for (int i = 0; i < names.size(); ++i)
            ff << FilterField{names.at(i), types.at(i), i, captions.value(names.at(i).toLower())};
        const Filter filter = Filter::parse(filterText, ff);
        if (!filter.ok())
            throw DbError(QStringLiteral("Фильтр отклонен: ") + filter.error());
        QList<QVariantList> kept;
        for (const QVariantList &r : rows)
            if (filter.matches(r))
                kept << r;
        rows = std::move(kept);
    }
    return ListRows(names, std::move(rows));
}

} // namespace kt::reports
