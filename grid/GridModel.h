#pragma once
// The table model every grid shows: a generic row source (rows of typed
// values) seen through column descriptions, with the grid's own order of
// rows: the rows that pass the title filters, sorted by one column. Sorting
// and filtering work on a permutation of row numbers with keys computed once
// per column (folded texts, numbers, dates), so 100,000 rows sort and filter
// without touching the source again. More rows than asyncSortRows() are
// sorted by a worker (the sort column's values taken on this thread): the
// rows keep the order they had (after a reset of the source: their own
// order) until the sorted one replaces it in a model reset; isOrdering()
// tells meanwhile.

#include "data/Filter.h"
#include "grid/GridColumn.h"

#include <QAbstractTableModel>
#include <QBitArray>
#include <functional>
#include <vector>

namespace kt {

// Rows of typed values, addressed by row number and field index. A dataset
// adapts itself to the grid by implementing this; it tells the model about
// changes through GridModel::sourceReset() and sourceRowChanged().
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual int rowCount() const = 0;
    virtual int fieldCount() const = 0;
    virtual QString fieldName(int field) const = 0;
    virtual Field::Type fieldType(int field) const = 0;
    virtual QVariant value(int row, int field) const = 0;
    // Stores an edited value (already converted to the field's type); false
    // with *error when the source refuses it.
    virtual bool setValue(int row, int field, const QVariant &value, QString *error);
    // The field's index (names compare without regard to letter case); -1.
    virtual int fieldIndex(const QString &name) const;

    // Row editing, for sources that keep an edit state (a dataset): the row
    // being inserted (shown last, past the filter and the sort; -1 = none),
    // whether a row is in edit, its post (false with *error when the
    // database refuses it: the row stays in edit) and the cancel of its
    // edit (the loaded values come back).
    virtual int pendingRow() const { return -1; }
    // Whether the row's cells may be edited (a dictionary edits only the
    // row being inserted).
    virtual bool rowEditable(int row) const
    {
        Q_UNUSED(row);
        return true;
    }
    virtual bool rowEditing() const { return false; }
    virtual bool postRow(QString *error)
    {
        Q_UNUSED(error);
        return true;
    }
    virtual void cancelRow() {}
};

// Rows kept in memory as lists of values.
class MemoryRowSource : public RowSource {
public:
    MemoryRowSource() = default;
    explicit MemoryRowSource(QList<Field> fields) : m_fields(std::move(fields)) {}
    void setFields(QList<Field> fields) { m_fields = std::move(fields); }
    void setRows(QList<QVariantList> rows) { m_rows = std::move(rows); }
    void appendRow(QVariantList row) { m_rows.append(std::move(row)); }
    const QList<QVariantList> &rows() const { return m_rows; }

    int rowCount() const override { return int(m_rows.size()); }
    int fieldCount() const override { return int(m_fields.size()); }
    QString fieldName(int field) const override { return m_fields.at(field).name; }
    Field::Type fieldType(int field) const override { return m_fields.at(field).type; }
    QVariant value(int row, int field) const override { return m_rows.at(row).value(field); }
    bool setValue(int row, int field, const QVariant &value, QString *error) override;

private:
    QList<Field> m_fields;
    QList<QVariantList> m_rows;
};

class GridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit GridModel(QObject *parent = nullptr);

    void setColumns(const QList<GridColumn> &columns);
    const QList<GridColumn> &columns() const { return m_columns; }
    const GridColumn &column(int c) const { return m_columns.at(c); }
    int columnOfField(const QString &field) const;  // -1 when absent
    void setSource(RowSource *source);
    RowSource *source() const { return m_source; }

    // The source changed as a whole / in one row: keys are recomputed, the
    // filter and the sort order applied again.
    void sourceReset();
    void sourceRowChanged(int sourceRow);

    // Grid row <-> source row (-1 when the row is filtered out).
    int sourceRow(int gridRow) const { return gridRow >= 0 && gridRow < int(m_order.size()) ? m_order[gridRow] : -1; }
    int gridRow(int sourceRow) const;

    // Title filters, one per column (unset = none). When local filtering is
    // on (the default) the model hides the rows that fail them; a dataset
    // that filters itself switches it off and reads the filters instead.
    void setColumnFilter(int column, const ColumnFilter &filter);
    void setColumnFilters(const QList<ColumnFilter> &filters);
    ColumnFilter columnFilter(int column) const { return m_filters.value(column); }
    QList<ColumnFilter> columnFilters() const { return m_filters; }
    void setLocalFiltering(bool on);
    bool localFiltering() const { return m_localFiltering; }
    // The title filters as one filter expression over the source fields
    // (rejected when a filter does not fit its field).
    Filter titleFilter() const;

    // Sorting (stable; -1 = source order).
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    // Sorts of more rows than this go to a worker (0: never).
    void setAsyncSortRows(int rows) { m_asyncSortRows = rows; }
    int asyncSortRows() const { return m_asyncSortRows; }
    bool isOrdering() const { return m_ordering; }
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }

    // Text the grid shows in a cell (check boxes as True/False).
    QString cellText(int gridRow, int column) const;
    QVariant rawValue(int gridRow, int column) const;
    // The distinct shown texts of a column over all source rows, sorted
    // (at most `limit`).
    QStringList distinctTexts(int column, int limit = 1000) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // All the roles a painted cell asks for, with one look-up of the value.
    void multiData(const QModelIndex &index, QModelRoleDataSpan roleDataSpan) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    // The grid's cell editor was left with Enter, or the current row
    // changed with an editor open: the source posts its row. A refusal is
    // reported through editRejected and the row stays in edit.
    bool submit() override;
    // Esc in a cell editor: the source cancels its row's edit.
    void revert() override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    // An edited value was refused (does not fit the column, or the source
    // refused it): the message says why.
    void editRejected(const QString &message);
    void columnFiltersChanged();
    // A sort by a worker began (true) or its order is shown or dropped (false).
    void orderingChanged(bool ordering);

private:
    struct Keys {
        bool valid = false;
        std::vector<QString> text;   // folded shown text (text and pick-list columns)
        std::vector<double> number;  // numbers, Julian days, truth values
        QBitArray null;
    };
    void rebuild();       // computeOrder() inside a model reset
    void computeOrder();  // the rows that pass, in the sort order
    void placePending();  // the row being inserted last; source -> grid rows
    void bindFields();    // column -> field index, empty key caches
    const Keys &keys(int column) const;
    static void fillKeys(Keys &k, const GridColumn &col, bool asText, int n, const std::function<QVariant(int)> &value);
    static void sortRows(std::vector<int> &order, const Keys &k, bool asText, bool desc);
    bool sortsAside() const;
    void sortAside(std::vector<int> rows);
    void orderSorted(quint64 generation, std::vector<int> order);
    void setOrdering(bool on);
    QVariant roleData(const GridColumn &c, const QVariant &raw, int role) const;
    bool sortsAsText(int column) const;
    int fieldOf(int column) const { return m_fieldIndex.value(column, -1); }

    QList<GridColumn> m_columns;
    QList<int> m_fieldIndex;
    RowSource *m_source = nullptr;
    std::vector<int> m_order;
    std::vector<int> m_gridRowOf;  // -1: filtered out
    QList<ColumnFilter> m_filters;
    bool m_localFiltering = true;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    mutable QList<Keys> m_keys;
    bool m_editRefused = false;  // the last edited value was refused
    // About a blink's worth of sorting on this thread.
    int m_asyncSortRows = 30000;
    bool m_ordering = false;
    quint64 m_orderGeneration = 0;
    quint64 m_keysEpoch = 0;  // changes whenever the cached keys may be out of date
    friend class GridFilterRow;
};

} // namespace kt
