#pragma once
// Statements of an import: prepared once and reused for every row, values
// always bound. A statement the database rejects is logged (with a prefix,
// its text and values) and the import goes on.

#include "import/ImportRun.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>
#include <memory>

namespace kt::imp {

class Writer {
public:
    Writer(QSqlDatabase db, const Run &run, QString failurePrefix)
        : m_db(std::move(db)), m_run(run), m_prefix(std::move(failurePrefix)) {}

    // Runs a statement; false (and one log line) when the database rejected it.
    bool exec(const QString &sql, const QVariantList &values = {});
    // Runs a statement and logs nothing; the error text in *error. A failure
    // of the file itself (a full disk, a damaged or read-only file) throws
    // DbError naming the file: the run stops at once.
    bool tryExec(const QString &sql, const QVariantList &values, QString *error = nullptr);
    // A prepared select with the values bound, executed (throws DbError).
    QSqlQuery &select(const QString &sql, const QVariantList &values = {});

    QSqlDatabase db() const { return m_db; }

private:
    QSqlQuery &prepared(const QString &sql);
    QSqlDatabase m_db;
    const Run &m_run;
    QString m_prefix;
    QHash<QString, std::shared_ptr<QSqlQuery>> m_queries;
};

} // namespace kt::imp
