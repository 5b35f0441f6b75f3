#pragma once
// A data driver: the four statements (select, insert, update, delete) that
// load an in-memory table and write each of its posts and deletes back to the
// register at once. Statements carry named parameters (":id_object"); before
// any statement runs, the driver's hook sets them.

#include "data/Db.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QHash>
#include <QVariantMap>
#include <functional>

namespace kt {

class MemTable;

// The refusal of an update or delete of a row that another writer changed
// or removed after it was read (DataDriver::execute); a DbError whose text
// tells the user to refresh the list and repeat the change.
class ConflictError : public DbError {
public:
    using DbError::DbError;
};

// The texts of the refusal: the row was changed, or removed, meanwhile.
QString rowChangedText();
QString rowRemovedText();
// A row another writer holds locked longer than the wait (on a server).
QString rowBusyText();

// One row of a MemTable: the values in the table's field order, with access
// by field name (case-insensitive).
class Record {
public:
    Record() = default;
    Record(const MemTable *table, QVariantList values) : m_table(table), m_values(std::move(values)) {}
    QVariant value(const QString &field) const;
    bool has(const QString &field) const;
    const QVariantList &values() const { return m_values; }
    const MemTable *table() const { return m_table; }

private:
    const MemTable *m_table = nullptr;
    QVariantList m_values;
};

class DataDriver {
public:
    enum class Command { Select, Insert, Update, Delete };
    // The kind of a statement: a select query or an update query (insert,
    // update and delete).
    enum class Kind { Select, Update };

    // The hook: sets the parameters of the command about to run (they start
    // empty for every run; a parameter the statement uses and the hook did not
    // set is an error). For Select the record is null; for the others it is
    // the row being posted or deleted.
    using Hook = std::function<void(DataDriver &driver, Command command, const Record *record)>;

    explicit DataDriver(QString name = {});

    QString name() const { return m_name; }
    void setDatabase(const QSqlDatabase &db) { m_db = db; }
    QSqlDatabase database() const { return m_db; }

    void setSelectSql(const QString &sql) { m_sql[0] = sql; }
    void setInsertSql(const QString &sql) { m_sql[1] = sql; }
    void setUpdateSql(const QString &sql) { m_sql[2] = sql; }
    void setDeleteSql(const QString &sql) { m_sql[3] = sql; }
    QString sql(Command command) const { return m_sql[int(command)]; }
    bool supports(Command command) const { return !m_sql[int(command)].trimmed().isEmpty(); }

    void setHook(Hook hook) { m_hook = std::move(hook); }

    // Parameter values of the command being run.
    void setParam(const QString &name, const QVariant &value);
    QVariant param(const QString &name) const;
    bool hasParam(const QString &name) const;
    void clearParams() { m_params.clear(); }

    // Runs the select (after the hook) and returns the positioned-before-first
    // query. Throws DbError.
    QSqlQuery select();

    // A statement with its positional values, as the driver would run it:
    // the hook has set its parameters (on the calling thread). A loader in
    // another thread runs a select prepared so on a connection of its own.
    struct Statement {
        QString sql;
        QVariantList values;
    };
    Statement prepare(Command command, const Record *record = nullptr);
    // Runs insert, update or delete for the record. A driver without that
    // statement refuses with a DbError naming the command. Throws DbError
    // with the database's text when the statement fails.
    //
    // An update with `changed` fields given writes only those: of the
    // statement's "set" list it keeps each assignment whose column or whose
    // parameter names a changed field (an empty `changed` list writes
    // nothing); the "where" part stays whole. Without `changed` (null) the
    // whole statement runs.
    //
    // With `loaded` (the row as the table read it) an update or a delete
    // first checks that the register still holds the row as it was read,
    // and refuses with ConflictError otherwise, writing nothing: another
    // program (or another connection) changed or removed it meanwhile. An
    // update compares the columns it writes; a delete the columns the
    // driver's update writes (the user's data; without an update statement
    // every column of the table the row holds). A delete of a row already
    // gone is no conflict. The check and the write run in one transaction
    // (a savepoint inside the caller's), the row locked for it: the write
    // lock of a file at once, the row's lock on a server.
    void execute(Command command, const Record &record, const QStringList *changed = nullptr,
                 const Record *loaded = nullptr);
    // How long a check waits for a row another writer of a server register
    // holds (10 s, a file's busy timeout), before it is refused with
    // rowBusyText(). A file waits for its write lock by its connection's
    // busy timeout.
    static void setLockWait(int milliseconds);
    static int lockWait();

    // The check of execute alone (for a delete whose cascade runs first):
    // throws ConflictError; call it inside a transaction so that the row
    // stays locked until the write.
    void verifyLoaded(Command command, const Record &record, const Record &loaded);

    // The update statement narrowed to the changed fields (see execute);
    // empty when no assignment is left.
    static QString narrowUpdate(const QString &sql, const QStringList &changed);

    // The named parameters of a statement, in order of appearance (a name
    // used twice appears twice).
    static QStringList parameterNames(const QString &sql);

private:
    QSqlQuery run(Command command, const Record *record, const QString &text);
    void setParams(Command command, const Record *record);
    QVariantList bind(Command command, const QString &text) const;
    // The columns the check compares, as written in the statements (or as
    // the table names them), with the record's fields they hold.
    struct Compared {
        QString table, where;
        QStringList columns, fields, params;
    };
    Compared compared(Command command, const QString &text, const Record &loaded);
    // Leaves the parameters of `command` for `record` set.
    void verify(Command command, const QString &text, const Record &record, const Record &loaded);
    QHash<QString, QStringList> m_tableColumns;

    QString m_name;
    QSqlDatabase m_db;
    QString m_sql[4];
    Hook m_hook;
    QVariantMap m_params;  // keys lower-cased
};

// Conversions the hooks use: integers (null gives 0), floats (null gives 0),
// booleans as bound Booleans (null gives false; a file keeps 0/1, a server
// BOOLEAN), dates as ISO text, other values as they are (null stays null).
QVariant paramInt(const QVariant &v);
QVariant paramFloat(const QVariant &v);
QVariant paramBool(const QVariant &v);
QVariant paramValue(const QVariant &v);

} // namespace kt
