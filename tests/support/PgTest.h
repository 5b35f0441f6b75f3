#pragma once
// The PostgreSQL server of the tests: scripts/test starts a throw-away one and
// names it in KARTOTEKA_TEST_PG (a postgresql:// URI of a database the tests
// may create other databases from). A test that needs it starts with
// KT_REQUIRE_PG(), which skips it, saying why, when no server is named.

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace kt::test {

// The URI of the test server's database, or an empty text.
QString pgTestUri();

#define KT_REQUIRE_PG()                                                                                      \
    do {                                                                                                     \
        if (::kt::test::pgTestUri().isEmpty())                                                               \
            QSKIP("KARTOTEKA_TEST_PG names no PostgreSQL server (scripts/test starts one: "                   \
                  "eval \"$(scripts/pg-test-server start)\" for a plain ctest)");                            \
    } while (0)

// A new empty database on the test server, with a name of its own (so that
// tests may run at once), or a copy of the database `copyOf` (which no one
// may be connected to meanwhile); dropped when the object goes.
class PgDatabase {
public:
    explicit PgDatabase(const QString &tag, const QString &copyOf = {});
    ~PgDatabase();
    QString name() const { return m_name; }
    // Its URI (the test server's, with this database).
    QString uri() const { return m_uri; }
    PgDatabase(const PgDatabase &) = delete;
    PgDatabase &operator=(const PgDatabase &) = delete;

private:
    QString m_name, m_uri;
};

// The same URI for another user of the server (the test server trusts the
// users of its socket).
QString uriForUser(const QString &uri, const QString &user);

// A connection to a server database by its URI (no register check).
QSqlDatabase connectServerForTest(const QString &uri, const QString &connectionName);

// Every row of a table as text, one line per row, sorted: values in one
// form whatever the back end (NULL, integers, Yes/No as 0/1, floats with
// 17 digits, texts and dates quoted, dates ISO), so that two registers' tables can be
// compared line by line.
QStringList tableDump(const QSqlDatabase &db, const QString &table);

} // namespace kt::test
