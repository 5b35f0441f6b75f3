/*
 * Shows the rows of a RowSource through an index list, m_order, that holds the source rows passing
 * the title filters in sorted order. A change of columns, source, filters or sort goes through
 * computeOrder() inside a model reset, and cell reads and writes are mapped through m_order to the
 * source. Sorting uses keys cached per column and indexed by source row. A long list is sorted by
 * a worker thread whose result comes back to orderSorted(); m_orderGeneration tells whether that
 * order is still wanted, m_keysEpoch whether its keys still describe the rows.
 */
#include "grid/GridModel.h"

#include <QCoreApplication>
#include <QFont>
#include <QDate>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <algorithm>

namespace kt {

// A source is read-only unless it overrides this: the default refuses and gives the message that
// setData() passes on to the user.
bool RowSource::setValue(int, int, const QVariant &, QString *error)
{
    if (error)
        *error = QStringLiteral("Данные только для чтения");
    return false;
}

int RowSource::fieldIndex(const QString &name) const
{
    for (int i = 0; i < fieldCount(); ++i)
        if (fieldName(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

bool MemoryRowSource::setValue(int row, int field, const QVariant &value, QString *)
{
    QVariantList &r = m_rows[row];
    // A row may be shorter than the field list; the gap is filled with invalid values. Writing
    // field 4 of a row with two values makes it five long.
    while (r.size() <= field)
        r.append(QVariant());
    r[field] = value;
    return true;
}

// One grid model row as the filter evaluator reads it; fields are grid
// columns.
class GridFilterRow : public FilterRow {
public:
    // One object serves a whole filter run: computeOrder() moves `row`, a source row, from one row
    // to the next.
    explicit GridFilterRow(const GridModel &m) : m_model(m) {}
    int row = 0;
    QVariant value(int column) const override
    {
        // A column whose field the source lacks reads as an invalid value instead of failing.
        const int f = m_model.fieldOf(column);
        return f < 0 ? QVariant() : m_model.m_source->value(row, f);
    }
    const QString *foldedText(int column) const override
    {
        const GridColumn &c = m_model.m_columns.at(column);
        // A pick list is filtered by its stored keys while its cached text is the shown name, so
        // the cache must not be used for it.
        if (c.type != Field::Text || c.hasPickList())
            return nullptr;
        // The keys are not made here; computeOrder() prepares them before matching. The pointer
        // leads into the cache, which has to stay as it is while the filter runs.
        const auto &k = m_model.m_keys.at(column);
        return k.valid ? &k.text[size_t(row)] : nullptr;
    }

private:
    const GridModel &m_model;
};

GridModel::GridModel(QObject *parent) : QAbstractTableModel(parent) {}

void GridModel::setColumns(const QList<GridColumn> &columns)
{
    beginResetModel();
    m_columns = columns;
    // Filters and sort belong to column positions, so new columns start without them.
    m_filters = QList<ColumnFilter>(columns.size());
    m_sortColumn = -1;
    bindFields();
    computeOrder();
    endResetModel();
}

void GridModel::bindFields()
{
    // Keys that a worker is still making belong to the old binding; the new epoch keeps them from
    // being stored.
    ++m_keysEpoch;
    m_fieldIndex.clear();
    for (GridColumn &c : m_columns) {
        const int f = m_source ? m_source->fieldIndex(c.field) : -1;
        // An unknown field is kept as -1, so this list stays parallel to m_columns.
        m_fieldIndex.append(f);
        // A column described without a type shows its field's type.
        if (c.typeFromField && f >= 0)
            c.type = m_source->fieldType(f);
    }
    m_keys = QList<Keys>(m_columns.size());
}

int GridModel::columnOfField(const QString &field) const
{
    for (int i = 0; i < m_columns.size(); ++i)
        if (m_columns.at(i).field.compare(field, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// A null source is allowed and gives an empty grid.
void GridModel::setSource(RowSource *source)
{
    m_source = source;
    sourceReset();
}

// To be called when the source's rows or fields have changed as a whole. Unlike setColumns() it
// keeps the title filters and the sort column.
void GridModel::sourceReset()
{
    beginResetModel();
    bindFields();
    computeOrder();
    endResetModel();
}

// The row is repainted where it stands. It is neither filtered nor sorted anew until the next
// rebuild, but the cached keys of all columns are dropped so that this rebuild sees the new
// values.
void GridModel::sourceRowChanged(int sourceRow)
{
    ++m_keysEpoch;
    for (Keys &k : m_keys)
        k.valid = false;
    const int r = gridRow(sourceRow);
    if (r >= 0)
        emit dataChanged(index(r, 0), index(r, columnCount() - 1));
}

// Gives -1 for a row outside the source as well as for one hidden by the filter.
int GridModel::gridRow(int sourceRow) const
{
    return sourceRow >= 0 && sourceRow < int(m_gridRowOf.size()) ? m_gridRowOf[size_t(sourceRow)] : -1;
}

void GridModel::setColumnFilter(int column, const ColumnFilter &filter)
{
    // An equal filter is ignored, so applying the same text twice neither resets the view nor
    // emits the signal.
    if (column < 0 || column >= m_filters.size() || m_filters.at(column) == filter)
        return;
    m_filters[column] = filter;
    // With local filtering off the rows stay as they are, and the signal is what tells others of
    // the new filter.
    if (m_localFiltering)
        rebuild();
    emit columnFiltersChanged();
}

void GridModel::setColumnFilters(const QList<ColumnFilter> &filters)
{
    QList<ColumnFilter> f = filters;
    // Pads with unset filters or drops surplus ones, so that one entry per column remains; an
    // empty list therefore clears all.
    f.resize(m_columns.size());
    if (f == m_filters)
        return;
    m_filters = f;
    if (m_localFiltering)
        rebuild();
    emit columnFiltersChanged();
}

void GridModel::setLocalFiltering(bool on)
{
    if (on == m_localFiltering)
        return;
    m_localFiltering = on;
    rebuild();
}

static FilterOp filterOpOf(int op)
{
    switch (op) {
    case CfNe: return FilterOp::Ne;
    case CfGt: return FilterOp::Gt;
    case CfLt: return FilterOp::Lt;
    case CfGe: return FilterOp::Ge;
    case CfLe: return FilterOp::Le;
    case CfLike: return FilterOp::Like;
    case CfNotLike: return FilterOp::NotLike;
    case CfIn: return FilterOp::In;
    case CfNotIn: return FilterOp::NotIn;
    case CfIsEmpty: return FilterOp::IsNull;
    case CfIsNotEmpty: return FilterOp::IsNotNull;
    // Equality lands here. The unset kind and the two relations would as well, but titleFilter()
    // passes operators of set terms.
    default: return FilterOp::Eq;
    }
}

// Joins the columns with AND, while a column's own relation binds its two terms first: "> 5 or <
// 2" on one column and "abc" on another give (a > 5 OR a < 2) AND b LIKE "%abc%".
Filter GridModel::titleFilter() const
{
    Filter all;
    for (int c = 0; c < m_columns.size(); ++c) {
        const ColumnFilter &cf = m_filters.value(c);
        if (!cf.isSet())
            continue;
        const GridColumn &col = m_columns.at(c);
        // The column's position serves as the field number, which GridFilterRow translates into
        // the source's field.
        const FilterField ff{col.field, col.checkBox ? Field::Boolean : col.type, c};
        Filter one = Filter::comparison(ff, filterOpOf(cf.first.op), cf.first.values);
        if (cf.hasSecond()) {
            const Filter two = Filter::comparison(ff, filterOpOf(cf.second.op), cf.second.values);
            one = cf.relation == CfOr ? Filter::either(one, two) : Filter::both(one, two);
        }
        all = Filter::both(all, one);
    }
    return all;
}

// An integer column with a pick list sorts by the names the user sees, not by the stored numbers.
// A check box sorts as 0 and 1 even if its type is text.
bool GridModel::sortsAsText(int column) const
{
    const GridColumn &c = m_columns.at(column);
    return !c.checkBox && (c.type == Field::Text || c.showsText());
}

// Makes the keys at first use and keeps them until the values or the binding change. They are
// indexed by source row, so filtering and sorting leave them valid.
const GridModel::Keys &GridModel::keys(int column) const
{
    Keys &k = m_keys[column];
    if (k.valid)
        return k;
    const int f = fieldOf(column);
    fillKeys(k, m_columns.at(column), sortsAsText(column), m_source ? m_source->rowCount() : 0,
             [&](int r) { return f < 0 ? QVariant() : m_source->value(r, f); });
    return k;
}

// Works on its arguments alone, because the sort worker calls it too. Either `text` or `number` is
// filled, as `asText` says, and sortRows() must be given the same flag.
void GridModel::fillKeys(Keys &k, const GridColumn &col, bool asText, int n, const std::function<QVariant(int)> &value)
{
    k.text.clear();
    k.number.clear();
    k.null = QBitArray(n);
    if (asText)
        k.text.resize(size_t(n));
    else
        k.number.resize(size_t(n));
    const Field::Type type = col.checkBox ? Field::Boolean : col.type;
    for (int r = 0; r < n; ++r) {
        const QVariant v = value(r);
        if (asText) {
            // A computed text goes before a pick list, and that before the plain value, so that
            // the order follows what the cell shows.
            QString t = col.display ? col.display(v)
                        : col.hasPickList() ? col.pickName(v) : (v.isNull() ? QString() : v.toString());
            if (t.isEmpty())
                k.null.setBit(r);
            else
                k.text[size_t(r)] = foldText(t);
            continue;
        }
        bool ok = false;
        double x = 0;
        if (!v.isNull() && v.isValid()) {
            switch (type) {
            case Field::Date: {
                const QDate d = v.typeId() == QMetaType::QDate ? v.toDate() : Filter::literal(v.toString(), Field::Date).toDate();
                ok = d.isValid();
                // Dates become day numbers: 1 January 2000 is 2451545 and the next day 2451546, so
                // they compare as plain numbers. A text that is no date ends up as null.
                x = ok ? double(d.toJulianDay()) : 0;
                break;
            }
            case Field::Boolean:
                // Any non-null value counts as valid here: false is 0, true is 1, and null stays
                // apart from both.
                ok = true;
                x = v.typeId() == QMetaType::QString ? Filter::literal(v.toString(), Field::Boolean).toBool() : v.toBool();
                break;
            default:
                if (v.typeId() == QMetaType::QString) {
                    const QVariant lit = Filter::literal(v.toString(), Field::Float);
                    ok = lit.isValid();
                    x = lit.toDouble();
                } else {
                    x = v.toDouble(&ok);
                }
            }
        }
        if (ok)
            k.number[size_t(r)] = x;
        else
            k.null.setBit(r);
    }
    // Set last, when text or number and the null bits cover all n rows.
    k.valid = true;
}

// The sort is stable, and a descending one swaps the arguments instead of reversing the result, so
// equal rows keep their order. Keys 5, 5, 3 of rows 0, 1, 2 give 0, 1, 2 descending; a reversed
// ascending order would give 1, 0, 2.
void GridModel::sortRows(std::vector<int> &order, const Keys &k, bool asText, bool desc)
{
    if (asText) {
        // nulls (empty texts) fold to "" and sort first anyway
        if (desc)
            std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return k.text[size_t(b)] < k.text[size_t(a)]; });
        else
            std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return k.text[size_t(a)] < k.text[size_t(b)]; });
        return;
    }
    auto less = [&](int a, int b) {
        const bool na = k.null.testBit(a), nb = k.null.testBit(b);
        // Null is less than a number and equal to another null, as a strict ordering needs. Nulls
        // therefore come first when ascending and last when descending.
        if (na || nb)
            return na && !nb;
        return k.number[size_t(a)] < k.number[size_t(b)];
    };
    if (desc)
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return less(b, a); });
    else
        std::stable_sort(order.begin(), order.end(), less);
}

void GridModel::rebuild()
{
    beginResetModel();
    computeOrder();
    endResetModel();
}

// Computes the filtered rows and then their order. It emits no reset itself, so callers put it
// between beginResetModel() and endResetModel().
void GridModel::computeOrder()
{
    m_order.clear();
    int n = m_source ? m_source->rowCount() : 0;
    // The row being inserted stands last, whatever the filter and the sort.
    const int pending = m_source ? m_source->pendingRow() : -1;
    // With 10 rows and pending row 9, rows 0 to 8 are filtered and sorted and placePending() puts
    // 9 behind them.
    const bool hasPending = pending >= 0 && pending == n - 1;
    if (hasPending)
        --n;
    Filter f;
    if (m_localFiltering) {
        // A filter that cannot be evaluated is replaced by an empty one: the grid shows all rows
        // rather than none.
        f = titleFilter();
        if (!f.ok())
            f = Filter();
    }
    m_order.reserve(size_t(n));
    if (f.isEmpty()) {
        for (int r = 0; r < n; ++r)
            m_order.push_back(r);
    } else {
        // Made ahead of the loop because GridFilterRow just looks at finished keys.
        for (int c : f.fieldsUsed())
            if (m_columns.at(c).type == Field::Text && !m_columns.at(c).hasPickList())
                keys(c);
        GridFilterRow row(*this);
        for (int r = 0; r < n; ++r) {
            row.row = r;
            if (f.matches(row))
                m_order.push_back(r);
        }
    }
    ++m_orderGeneration;  // an order still being sorted aside is out of date
    if (m_sortColumn >= 0 && m_sortColumn < m_columns.size()) {
        if (sortsAside()) {
            sortAside(m_order);  // meanwhile the rows keep their order
            placePending();
            // Leaves the ordering state on; orderSorted() switches it off when the worker's result
            // is taken.
            return;
        }
        sortRows(m_order, keys(m_sortColumn), sortsAsText(m_sortColumn), m_sortOrder == Qt::DescendingOrder);
    }
    placePending();
    // Also ends the waiting state of an earlier background sort that this order has overtaken.
    setOrdering(false);
}

void GridModel::placePending()
{
    // The row being inserted stands last, whatever the filter and the sort.
    const int n = m_source ? m_source->rowCount() : 0;
    // Asked of the source again, since this also runs after a background sort. The test of the
    // last entry keeps the row from being added twice.
    const int pending = m_source ? m_source->pendingRow() : -1;
    if (pending >= 0 && pending == n - 1 && (m_order.empty() || m_order.back() != pending))
        m_order.push_back(pending);
    // Source row -> grid row, for the grid that follows its source's
    // current row (no search through the rows on every move).
    m_gridRowOf.assign(size_t(n), -1);
    // With three source rows and the order 2, 0 the table becomes 1, -1, 0: row 1 is filtered out.
    for (size_t g = 0; g < m_order.size(); ++g)
        if (m_order[g] >= 0 && size_t(m_order[g]) < m_gridRowOf.size())
            m_gridRowOf[size_t(m_order[g])] = int(g);
}

bool GridModel::sortsAside() const
{
    // A limit of 0 turns background sorting off. The application object is required because the
    // result comes back through its event loop.
    return m_asyncSortRows > 0 && int(m_order.size()) > m_asyncSortRows && QCoreApplication::instance();
}

void GridModel::setOrdering(bool on)
{
    // A new sort asked for while one is running emits no second signal.
    if (m_ordering == on)
        return;
    m_ordering = on;
    emit orderingChanged(on);
}

void GridModel::sortAside(std::vector<int> rows)
{
    // The sort column's keys, or its values when they are not made yet, are
    // taken here (the source is read on this thread only); the keys and the
    // order are made by a worker, and the keys kept for the next sort.
    // Meanwhile the rows keep the order they have.
    const int column = m_sortColumn;
    const int n = m_source ? m_source->rowCount() : 0;
    auto keys = std::make_shared<Keys>();
    auto values = std::make_shared<std::vector<QVariant>>();
    if (m_keys.at(column).valid) {
        *keys = m_keys.at(column);
    } else if (const int f = fieldOf(column); f >= 0) {
        values->resize(size_t(n));
        for (int r = 0; r < n; ++r)
            (*values)[size_t(r)] = m_source->value(r, f);
    } else {
        // Without a field all values stay invalid, so the keys are all null and the stable sort
        // leaves the rows as they are.
        values->resize(size_t(n));
    }
    // A copy, so the worker does not read m_columns while this thread may replace them.
    const GridColumn col = m_columns.at(column);
    const bool asText = sortsAsText(column), desc = m_sortOrder == Qt::DescendingOrder;
    // Both counters are remembered as they are now and compared on return, to detect changes made
    // during the sort.
    const quint64 generation = m_orderGeneration, keysEpoch = m_keysEpoch;
    setOrdering(true);
    // The model may be deleted while the worker runs. The pointer is carried along there and
    // followed just in the queued call below.
    const QPointer<GridModel> self(this);
    QThreadPool::globalInstance()->start([self, keys, values, col, asText, desc, generation, keysEpoch, column,
                                          rows = std::move(rows), n]() mutable {
        if (!keys->valid) {
            fillKeys(*keys, col, asText, n, [&](int r) -> const QVariant & { return (*values)[size_t(r)]; });
            // The values are no longer needed, and a long list's memory is released before the
            // sort begins.
            values.reset();
        }
        sortRows(rows, *keys, asText, desc);
        auto order = std::make_shared<std::vector<int>>(std::move(rows));
        // Queued to the application object and not to the model, which may be gone by then; `self`
        // is tested when the call runs.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, generation, keysEpoch, column, keys, order] {
            if (!self)
                return;
            // The keys still describe the rows: kept for the next sort or filter.
            if (keysEpoch == self->m_keysEpoch && column < self->m_keys.size() && !self->m_keys.at(column).valid)
                self->m_keys[column] = std::move(*keys);
            // Passed on even if the keys were not kept, as orderSorted() makes its own check.
            self->orderSorted(generation, std::move(*order));
        }, Qt::QueuedConnection);
    });
}

void GridModel::orderSorted(quint64 generation, std::vector<int> order)
{
    // Sorting by one column as generation 5 and then by another as 6 drops the first result when
    // it arrives.
    if (generation != m_orderGeneration || !m_ordering)
        return;  // the rows or the order asked for changed since
    beginResetModel();
    m_order = std::move(order);
    // The worker's list lacks the row being inserted, and the source-to-grid table still describes
    // the old order.
    placePending();
    endResetModel();
    setOrdering(false);
}

// A column of -1 removes the sort: rebuild() then gives the rows in source order.
void GridModel::sort(int column, Qt::SortOrder order)
{
    m_sortColumn = column;
    m_sortOrder = order;
    // The filter does not depend on the sort, so the rows already found are sorted again without
    // evaluating it. Equal rows then keep the order shown now, whereas rebuild() starts from the
    // source order.
    if (column >= 0 && column < m_columns.size() && sortsAside()) {
        // The same rows in another order: they stay as shown until it is
        // made (the row being inserted is placed last again then).
        ++m_orderGeneration;
        std::vector<int> rows = m_order;
        const int pending = m_source ? m_source->pendingRow() : -1;
        // Taken out so that it is not sorted in among the others.
        if (pending >= 0 && !rows.empty() && rows.back() == pending)
            rows.pop_back();
        sortAside(std::move(rows));
        return;
    }
    rebuild();
}

QVariant GridModel::rawValue(int gridRow, int column) const
{
    const int r = sourceRow(gridRow), f = fieldOf(column);
    // Without a source every field index is -1, so m_source needs no test of its own.
    if (r < 0 || f < 0)
        return {};
    return m_source->value(r, f);
}

QString GridModel::cellText(int gridRow, int column) const
{
    const GridColumn &c = m_columns.at(column);
    const QVariant v = rawValue(gridRow, column);
    // The display role of a check box is empty, so its text is made here.
    if (c.checkBox)
        return v.isNull() ? QString() : Filter::displayText(v, Field::Boolean);
    return c.displayText(v);
}

// Reads all source rows, not just those shown, so that values hidden by the present filter can
// still be picked.
QStringList GridModel::distinctTexts(int column, int limit) const
{
    QSet<QString> seen;
    QStringList out;
    const int f = fieldOf(column);
    if (!m_source || f < 0)
        return out;
    const GridColumn &c = m_columns.at(column);
    for (int r = 0, n = m_source->rowCount(); r < n; ++r) {
        const QVariant v = m_source->value(r, f);
        const QString t = c.checkBox ? (v.isNull() ? QString() : Filter::displayText(v, Field::Boolean)) : c.displayText(v);
        if (t.isEmpty() || seen.contains(t))
            continue;
        seen.insert(t);
        out.append(t);
    }
    // Numbers and dates are ordered by value, so that 9 comes before 10. Pick lists, texts and
    // Booleans are ordered by their folded text.
    const bool numeric = !sortsAsText(column) && !c.checkBox && c.type != Field::Boolean;
    std::sort(out.begin(), out.end(), [&](const QString &a, const QString &b) {
        if (numeric) {
            const QVariant x = Filter::literal(a, c.type), y = Filter::literal(b, c.type);
            if (x.isValid() && y.isValid()) {
                if (c.type == Field::Date)
                    return x.toDate() < y.toDate();
                return x.toDouble() < y.toDouble();
            }
        }
        return foldText(a) < foldText(b);
    });
    // Cut after sorting: what remains are the first values in order, not the first ones met in the
    // source.
    if (out.size() > limit)
        out = out.mid(0, limit);
    return out;
}

int GridModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_order.size()); }
int GridModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_columns.size()); }

// The text, edit and check roles use `v`; the others depend on the column alone. A new role that
// reads the value must also be added to needsValue(), or it gets an invalid one.
QVariant GridModel::roleData(const GridColumn &c, const QVariant &v, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
        // No text here, since the check state role already draws the box.
        if (c.checkBox)
            return {};
        return c.displayText(v);
    case Qt::EditRole:
        // The editor works with the shown name, which setData() turns back into the key.
        if (c.hasPickList())
            return v.isNull() ? QString() : c.pickName(v);
        if (c.checkBox)
            return v.toBool();
        return c.type == Field::Text ? v.toString() : Filter::displayText(v, c.type);
    case Qt::CheckStateRole:
        if (!c.checkBox)
            return {};
        return v.toBool() ? Qt::Checked : Qt::Unchecked;
    case Qt::TextAlignmentRole:
        if (c.checkBox)
            return int(Qt::AlignCenter);
        // Numbers stand at the right unless a name or computed text is shown in their place.
        if ((c.type == Field::Integer || c.type == Field::Float) && !c.showsText())
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::FontRole:
        if (!c.bold)
            return {};
        {
            QFont f;
            f.setBold(true);
            return f;
        }
    default:
        return {};
    }
}

static bool needsValue(int role)
{
    return role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::CheckStateRole;
}

QVariant GridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const GridColumn &c = m_columns.at(index.column());
    return roleData(c, needsValue(role) ? rawValue(index.row(), index.column()) : QVariant(), role);
}

void GridModel::multiData(const QModelIndex &index, QModelRoleDataSpan span) const
{
    if (!index.isValid()) {
        for (QModelRoleData &d : span)
            d.clearData();
        return;
    }
    const GridColumn &c = m_columns.at(index.column());
    QVariant raw;
    bool have = false;
    for (QModelRoleData &d : span) {
        // The source is read at most once per cell, however many roles the view asks for, and not
        // at all for font or alignment alone.
        if (needsValue(d.role()) && !have) {
            raw = rawValue(index.row(), index.column());
            have = true;
        }
        d.setData(roleData(c, raw, d.role()));
    }
}

// Turns the edited text into a value of the column's type and writes it to the source. A cell that
// may not be edited just returns false; a value that is refused also emits a message and sets
// m_editRefused, which makes the next submit() stop.
bool GridModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    m_editRefused = false;
    if (!index.isValid() || !m_source)
        return false;
    const GridColumn &c = m_columns.at(index.column());
    const int r = sourceRow(index.row()), f = fieldOf(index.column());
    if (r < 0 || f < 0 || c.readOnly || !m_source->rowEditable(r))
        return false;
    QVariant v;
    if (role == Qt::CheckStateRole && c.checkBox) {
        v = value.toInt() == Qt::Checked;
    } else if (role == Qt::EditRole) {
        const QString text = value.toString();
        if (c.checkBox || value.typeId() == QMetaType::Bool) {
            v = value.toBool();
        } else if (text.trimmed().isEmpty()) {
            // Blank input stores null, in text columns too.
            v = QVariant();
        } else if (c.hasPickList()) {
            v = c.pickKey(text);
            if (!v.isValid()) {
                m_editRefused = true;
                emit editRejected(QStringLiteral("«%1» нет в списке значений столбца «%2»").arg(text, c.leafCaption()));
                return false;
            }
        } else if (c.type == Field::Text) {
            v = text;
        } else {
            QString err;
            v = Filter::literal(text, c.type, &err);
            if (!v.isValid()) {
                m_editRefused = true;
                emit editRejected(QStringLiteral("Столбец «%1»: %2").arg(c.leafCaption(), err));
                return false;
            }
            if (c.type == Field::Integer) {
                // A value such as 3.0 is accepted and stored as the integer 3, while 3.5 is
                // refused instead of being rounded.
                if (v.toDouble() != qlonglong(v.toDouble())) {
                    m_editRefused = true;
                    emit editRejected(QStringLiteral("Столбец «%1»: «%2» не является целым числом").arg(c.leafCaption(), text));
                    return false;
                }
                v = qlonglong(v.toDouble());
            }
        }
    } else {
        return false;
    }
    QString err;
    if (!m_source->setValue(r, f, v, &err)) {
        m_editRefused = true;
        emit editRejected(err);
        return false;
    }
    m_keys[index.column()].valid = false;
    // The whole row is announced, not just the edited cell. It keeps its place even if the new
    // value would sort or filter differently.
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), columnCount() - 1));
    // A check box toggled in place is posted like a value left with Enter
    // (in the row being inserted it waits for the rest of the row).
    if (role == Qt::CheckStateRole && r != m_source->pendingRow())
        submit();
    return true;
}

bool GridModel::submit()
{
    // A value the column refused stays in the editor's row unposted: the
    // user sees the message and types again.
    if (std::exchange(m_editRefused, false))
        return false;
    // Having no row in editing counts as success, so a view may submit freely.
    if (!m_source || !m_source->rowEditing())
        return true;
    QString err;
    if (m_source->postRow(&err))
        return true;
    // The row is not cancelled here: the user can correct it and submit again, or revert() gives
    // it up.
    emit editRejected(err);
    return false;
}

void GridModel::revert()
{
    if (m_source)
        m_source->cancelRow();
}

Qt::ItemFlags GridModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const GridColumn &c = m_columns.at(index.column());
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // A cell that cannot be edited can still be selected and copied from.
    if (c.readOnly || (m_source && !m_source->rowEditable(sourceRow(index.row()))))
        return f;
    // Checkable without being editable, so a click toggles the box and no text editor opens over
    // it.
    if (c.checkBox)
        return f | Qt::ItemIsUserCheckable;
    return f | Qt::ItemIsEditable;
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical)
        return role == Qt::DisplayRole ? QVariant(section + 1) : QVariant();
    if (section < 0 || section >= m_columns.size())
        return {};
    // The caption keeps its "|" separators here; GridHeader splits it into levels when painting.
    if (role == Qt::DisplayRole)
        return m_columns.at(section).caption;
    if (role == Qt::ToolTipRole)
        return m_columns.at(section).levels().join(QStringLiteral(" / "));
    return {};
}

} // namespace kt
