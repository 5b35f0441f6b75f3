#pragma once
// Rows of one insert written many to a statement: a one-row insert ("insert
// into T [(columns)] values (?, ..., literal, ...)") repeated as a multi-row
// insert with every value bound, so that a register on a server gets
// hundreds of rows a round trip instead of one. On a server each value is
// bound in the type of its column, as a register file would have taken it:
// Yes/No from 0/1 or their texts as BOOLEAN, ISO texts as DATE, numbers into
// text columns as their text; a value without such a form goes as it is, for
// the server to reject. A server gets the rows of more than one as a COPY
// stream (data, never read as SQL), one row as an insert with bound values.

#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace kt {

class BatchInsert {
public:
    // Throws DbError when the statement is no one-row insert or its table
    // is missing.
    BatchInsert(const QSqlDatabase &db, const QString &oneRowInsert);
    ~BatchInsert();
    BatchInsert(const BatchInsert &) = delete;
    BatchInsert &operator=(const BatchInsert &) = delete;

    const QString &sql() const { return m_sql; }
    // The most rows one statement takes.
    int rowsPerStatement() const { return m_perStatement; }
    // One row's values in the back end's types (unchanged for a file).
    QVariantList converted(const QVariantList &values) const;
    // Inserts `rows` rows whose converted values follow one another in
    // `values` (at most rowsPerStatement()); false with the database's text.
    bool insert(const QVariantList &values, int rows, QString *error = nullptr);

    // Queues a row; a full statement's rows are written at once. flush()
    // writes the rest. Both throw DbError when the database rejects a
    // statement. count(): the rows queued in all.
    void add(const QVariantList &values);
    void flush();
    qint64 count() const { return m_count; }

private:
    QSqlQuery &prepared(int rows);
    // A register file: the statement of `rows` rows straight on SQLite's
    // handle, its values bound by position (Qt's binding looks every
    // position up by a name made for it).
    bool insertFile(const QVariantList &values, int rows, QString *error);
    struct FileStatement;
    bool copy(const QVariantList &values, int rows, QString *error);
    QSqlDatabase m_db;
    QString m_sql, m_prefix, m_tuple;
    QList<int> m_paramTypes;  // the column type of each "?" (server)
    bool m_server = false;
    QString m_refusal;  // why every row is refused (a positional insert of the wrong width)
    // COPY on a server: the columns, and for each the position of its value
    // in a row's values (-1: the statement's literal, in m_literals).
    QString m_copySql;
    QList<int> m_copyFrom;
    QList<QByteArray> m_literals;
    int m_perStatement = 1;
    std::unique_ptr<QSqlQuery> m_full, m_single, m_partial;
    int m_partialRows = 0;
    sqlite3 *m_file = nullptr;
    std::unique_ptr<FileStatement> m_fileFull, m_fileOther;
    QVariantList m_pending;
    int m_pendingRows = 0;
    qint64 m_count = 0;
};

} // namespace kt
