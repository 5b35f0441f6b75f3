#pragma once
// The rows of a list as a report reads them: the list's records in the order
// the user sees them (the grid's filter and sort order in the window, the
// query's order, narrowed by a filter expression, on the command line), their
// fields by name, and the text the list shows for a field (pick lists show
// their names). A snapshot: it holds implicitly shared copies of the rows, so
// that a worker thread can read it while the window goes on.

#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

namespace kt::reports {

class ListRows {
public:
    ListRows() = default;
    ListRows(QStringList fields, QList<QVariantList> rows);

    int count() const { return int(m_rows.size()); }
    const QStringList &fields() const { return m_fields; }
    // The index of a field (names compare without regard to letter case);
    // -1 when the list has no such field.
    int field(const QString &name) const;
    QVariant value(int row, int field) const { return field < 0 ? QVariant() : m_rows.at(row).value(field); }
    QVariant value(int row, const QString &name) const { return value(row, field(name)); }
    // The shown text of a field (the list's own rule when it has one, else
    // the field's text form).
    QString shownText(int row, int field) const;

    void setShownText(std::function<QString(int field, const QVariant &value)> f) { m_shown = std::move(f); }
    const std::function<QString(int, const QVariant &)> &shownRule() const { return m_shown; }
    void append(QVariantList row) { m_rows.append(std::move(row)); }
    const QList<QVariantList> &rows() const { return m_rows; }

private:
    QStringList m_fields;
    QList<QVariantList> m_rows;
    std::function<QString(int, const QVariant &)> m_shown;
};

// The rows of a list handed on one at a time, as a report writes them: its
// fields, the next row (false after the last), the shown text of a field
// (empty: the field's text form) and, when known, the number of rows.
struct RowSource {
    QStringList fields;
    std::function<bool(QVariantList &row)> next;
    std::function<QString(int field, const QVariant &value)> shown;
    qint64 total = -1;
    int field(const QString &name) const;
};
// The rows of a list held in memory, one at a time.
RowSource listSource(const ListRows &rows);

// The rows of a select read as they come (never held together), with the
// conversions and filter of queryRows. With a filter, the types of the
// columns its numbers compare by are learnt from a first pass over the rows.
// Throws DbError (a failing select, a filter the language rejects).
RowSource queryStream(const QSqlDatabase &db, const QString &select, const QString &filterText = {},
                      const QStringList &booleans = {}, const QStringList &dates = {},
                      const QHash<QString, QStringList> &captions = {});

// The rows of a select on a connection, in its order; fields named in
// `booleans` read as bool, in `dates` as QDate. With a non-empty
// `filterText` (the filter language of the lists, "[INN] LIKE '77%'") only
// the rows it accepts; a text the language rejects throws DbError with the
// reason. A filter names a field by its column name or by one of its
// `captions` (keyed by the column name in lower case: the titles of its
// grid column).
ListRows queryRows(const QSqlDatabase &db, const QString &select, const QString &filterText = {},
                   const QStringList &booleans = {}, const QStringList &dates = {},
                   const QHash<QString, QStringList> &captions = {});

} // namespace kt::reports
