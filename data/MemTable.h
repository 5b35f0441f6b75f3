#pragma once
// An in-memory table: the rows a driver's select loaded, typed columns, a
// current row, the states browse / edit / insert with post, cancel and
// delete, before/after hooks, a master-detail link (only the rows whose
// detail fields equal the master's current values are visible) and a filter.
// Every post and delete is written through the driver at once; a failing
// statement leaves the table in its edit or insert state. A post of an edited
// row writes only the fields whose values the edit changed.
//
// Several programs may share a register: a post of an edited row, or a
// delete, first checks that the register still holds the row as this table
// read it (the fields being written; for a delete the user's fields) and is
// refused with ConflictError otherwise ("Запись изменена другим
// пользователем..."), writing nothing and keeping the row in edit. A delete
// runs its cascade (beforeDelete) and the row's delete in one transaction.
// Rows another program posted show after the next open().
//
// Big lists load off the window's thread: with setAsyncOpen(true), open()
// runs the driver's hook here, then reads the rows in a worker thread on a
// connection of its own to the same register (read-only to a file; to a
// server's database with the same login) and returns at once. The
// table stays closed (isLoading() true, loadingChanged(true)) until the rows
// are in; then it opens as a plain open() would (rowsReset, afterOpen,
// afterScroll, loadingChanged(false)), or reports loadFailed with the
// database's text. A grid on the table (MemTableSource) shows "Загрузка..."
// meanwhile. A later open() or close() drops a load still running; callers
// that need the rows chain their step with whenLoaded(). Tables on an
// in-memory database load at once.

#include "data/DataDriver.h"

#include <QSqlQuery>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <functional>
#include <memory>

namespace kt {

class Filter;

struct Field {
    enum Type { Integer, Float, Text, Boolean, Date };
    QString name;
    Type type = Text;
    int size = 0;  // text: the largest length (0 = any)
};

class MemTable : public QObject {
    Q_OBJECT
public:
    enum class State { Inactive, Browse, Edit, Insert };
    using Hook = std::function<void(MemTable &)>;
    using RowPredicate = std::function<bool(const MemTable &, const Record &)>;

    explicit MemTable(QString name = {}, QObject *parent = nullptr);
    ~MemTable() override;

    QString name() const { return objectName(); }

    // Field declarations: declared fields keep their type; the others are
    // taken from the select's columns (integer, float or text).
    void declareField(const QString &name, Field::Type type, int size = 0);

    void setDriver(DataDriver *driver) { m_driver = driver; }
    DataDriver *driver() const { return m_driver; }

    // Opening loads every row of the driver's select; closing forgets them.
    void open();

    // Reading apart from opening, for big lists read in another thread: read()
    // runs a driver's select and converts its rows after this table's field
    // declarations, touching nothing else of the table (a worker calls it with
    // a driver on its own connection, while the declarations stay as they
    // are); it stops early, giving no rows, once `cancelled` answers true.
    // open(rows) then opens the table on them.
    struct Rows {
        QList<Field> fields;
        QList<QVariantList> rows;
        bool cancelled = false;
    };
    Rows read(DataDriver &driver, const std::function<bool()> &cancelled = {}) const;
    // The rows of an executed query in the fields `declared` gives (the
    // others typed from the query's columns), and the same rows of a select
    // on a register file read straight from SQLite's handle: the values the
    // driver would give, without its cache of each row. A server's lists
    // and the file's lists go through one each.
    static Rows readRows(QSqlQuery &q, const QList<Field> &declared, const std::function<bool()> &cancelled = {});
    static Rows readRowsFile(const QSqlDatabase &db, const QString &sql, const QVariantList &values,
                             const QList<Field> &declared, const std::function<bool()> &cancelled = {});
    void open(Rows rows);
    // Closes the table and hands its rows out (a big list may be freed in
    // another thread).
    Rows takeRows();
    void close();

    // A guard asked before the rows of any table change (edit, append, post,
    // delete): it throws DbError to refuse, and nothing changes. The main
    // window refuses so while a run holds IsRunning ("Расчет запущен!"), so
    // that every list and editor is browse-only then. Browsing, filtering
    // and (re)loading are never guarded.
    static void setWriteGuard(std::function<void()> guard);
    static bool hasWriteGuard();
    // Asks the guard (throws its DbError): for changes written past the
    // datasets (a delete of selected rows in another thread).
    static void checkWrite() { guardWrite(); }

    // Sets values of the current row as the register holds them now (after
    // another writer changed them), without writing anything; in browse
    // state only.
    void assignStored(const QStringList &fields, const QVariantList &values);

    void setAsyncOpen(bool on) { m_asyncOpen = on; }
    bool asyncOpen() const { return m_asyncOpen; }
    bool isLoading() const { return m_loading; }
    // Runs `then` on this thread when the table is open with its rows (true),
    // the load failed or was dropped by close() (false); at once when no
    // load is running.
    void whenLoaded(std::function<void(bool ok)> then);
    bool isOpen() const { return m_state != State::Inactive; }
    State state() const { return m_state; }
    bool isEditing() const { return m_state == State::Edit || m_state == State::Insert; }

    const QList<Field> &fields() const { return m_fields; }
    int fieldIndex(const QString &name) const;  // -1 when absent (case-insensitive)
    int fieldCount() const { return int(m_fields.size()); }

    // Visible rows (after the master link and the filter).
    int recordCount() const;
    int recNo() const;  // 1-based; 0 when there is no current row
    bool isEmpty() const { return recordCount() == 0; }
    bool bof() const { return m_bof; }
    bool eof() const { return m_eof; }
    void first();
    void last();
    void next();
    void prior();
    void setRecNo(int recNo);
    // Moves to the first visible row whose fields equal the values.
    bool locate(const QStringList &fields, const QVariantList &values);

    // The current row's value (the edit buffer in edit and insert state).
    QVariant value(const QString &field) const;
    QVariant value(int field) const;
    // Value of visible row `row` (0-based), as shown in a grid.
    QVariant valueAt(int row, int field) const;
    // The stored values of visible row `row` (0-based; an implicitly shared
    // copy, cheap to take; a pending edit of the row is not included).
    QVariantList rowValues(int row) const;
    Record currentRecord() const;
    // Sets a value of the edit buffer; in browse state the current row is put
    // into edit state first. Converts to the field's type; a text longer than
    // the field's size, or a value that is no number for a number field, is
    // refused with a DbError.
    void setValue(const QString &field, const QVariant &value);
    void setValue(int field, const QVariant &value);

    void edit();
    void append();  // new row at the end, insert state
    void post();
    void cancel();
    void remove();  // deletes the current row
    // Deletes the first visible row until none remains.
    void deleteAll();
    // Posts when in edit or insert state.
    void postIfEditing();

    // Master-detail: the detail fields must equal the master's current values.
    // Without a master every row is visible (to the filter).
    void setMaster(MemTable *master, const QStringList &masterFields, const QStringList &detailFields);
    void detachMaster() { setMaster(nullptr, {}, {}); }
    MemTable *master() const { return m_master; }
    QStringList masterFields() const { return m_masterFields; }
    QStringList detailFields() const { return m_detailFields; }

    // Filtering, applied while filtered is on: a filter expression
    // ("[vd]=false", "[name] LIKE '%x%' AND ..."), or else a predicate on the
    // row. An expression that does not parse is refused with a DbError and
    // the previous filter stays.
    void setFilter(const QString &expression);
    QString filter() const { return m_filterText; }
    void setFilterPredicate(RowPredicate predicate);
    void setFiltered(bool on);
    bool filtered() const { return m_filtered; }
    // Re-applies the master link and the filter, keeping the current row
    // when it stays visible.
    void refilter();

    // Hooks (a throwing before-hook aborts the operation).
    Hook beforePost, afterPost, beforeDelete, afterDelete, afterScroll, afterOpen, onNewRecord;
    // After a delete that failed and was undone in the register (its
    // cascade or its own statement refused): a before-delete handler that
    // changed other tables' rows restores them from the register here.
    Hook deleteFailed;

    // A value converted to a field's type as a load converts it (throws
    // DbError for a value the type refuses), and the equality the table
    // uses (numbers by value, others by text, null equal only to null).
    static QVariant convertValue(const QVariant &v, const Field &f) { return convert(v, f); }
    static bool equalValues(const QVariant &a, const QVariant &b) { return sameValue(a, b); }

    // The number of rows loaded (all of them, regardless of filters).
    int loadedCount() const { return int(m_rows.size()); }

signals:
    // The set of visible rows changed (open, close, refilter, insert, delete).
    void rowsReset();
    // A visible row's values changed (post of an edit, or the edit buffer).
    void rowChanged(int row);
    void currentChanged();
    void stateChanged();
    // A load off the window's thread started (true) or ended (false).
    void loadingChanged(bool loading);
    // A load off the window's thread failed (the table stays closed).
    void loadFailed(const QString &message);

private:
    struct Row {
        QVariantList values;
    };
    void rebuildVisible(int keepStorageIndex);
    bool rowVisible(int storageIndex) const;
    static QVariant convert(const QVariant &v, const Field &f);
    struct Loaded;
    void finishLoad(quint64 generation, const std::shared_ptr<Loaded> &loaded);
    void endLoading(bool ok);
    static void guardWrite();
    bool canLoadAside() const;
    void masterScrolled();
    void setCurrent(int visibleIndex, bool notify = true);
    void requireOpen(const char *what) const;
    static bool sameValue(const QVariant &a, const QVariant &b);

    QList<Field> m_declared;
    QList<Field> m_fields;
    QList<Row> m_rows;
    QList<int> m_visible;    // storage indexes of the visible rows
    int m_current = -1;      // index into m_visible
    QVariantList m_buffer;   // edit / insert buffer
    State m_state = State::Inactive;
    bool m_bof = true, m_eof = true;

    DataDriver *m_driver = nullptr;
    MemTable *m_master = nullptr;
    QStringList m_masterFields, m_detailFields;
    QMetaObject::Connection m_masterConn, m_masterResetConn;
    QList<MemTable *> m_details;  // tables whose master this is
    void postDetails();
    RowPredicate m_filter;
    QString m_filterText;
    std::shared_ptr<Filter> m_compiled;  // the parsed expression
    std::shared_ptr<Filter> compile(const QString &text) const;
    bool m_filtered = false;

    bool m_asyncOpen = false;
    bool m_loading = false;
    quint64 m_loadGeneration = 0;
    std::shared_ptr<std::atomic<bool>> m_loadCancel;
    QList<std::function<void(bool)>> m_whenLoaded;
};

} // namespace kt
