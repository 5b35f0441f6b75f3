#pragma once
// A temporary home folder for tests: DB/ with fresh copies of the delivered
// register files, templates/ (when the build has them) and an empty
// profile.Ini place. Removed when the object goes.
//
// The back end of the home's working register: a file (DB/Base.db) by
// default; with KARTOTEKA_TEST_BACKEND=postgres, a new database of the test
// server (KARTOTEKA_TEST_PG) made for this home from a register the process
// creates once (the schema and reference data a new register gets), dropped
// with the home. basePath() and db() then name and open that database, so
// that the same test runs on both back ends; the staging file stays a file.

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace kt::test {

class PgDatabase;

// The build's program folder (DB/, templates/, the executables).
QString binDir();
// The source tree (for fixtures kept beside the tests).
QString sourceDir();

// Whether the tests' registers are made on the PostgreSQL test server
// (KARTOTEKA_TEST_BACKEND=postgres). Without a server named then, the
// first TestHome fails the test (a run on the server asked for must not
// silently run on files).
bool onServer();

// A test about register files themselves (paths, locks, read-only files)
// skips on the server back end.
#define KT_FILES_ONLY()                                                                                      \
    do {                                                                                                     \
        if (::kt::test::onServer())                                                                          \
            QSKIP("about register files: runs on the SQLite back end only");                                 \
    } while (0)

class TestHome {
public:
    TestHome();
    ~TestHome();
    QString dir() const { return m_dir.path(); }
    // The working register's name: DB/Base.db, or the server database's
    // postgresql:// URI.
    QString basePath() const;
    // The file DB/Base.db (also made on the server back end, for tests that
    // need a file beside the server register).
    QString baseFile() const;
    QString loadPath() const;
    // A connection on this home's working register (opened once per name).
    QSqlDatabase db(const QString &connection = QStringLiteral("test"));

private:
    QTemporaryDir m_dir;
    QStringList m_connections;
    std::unique_ptr<PgDatabase> m_server;
};

} // namespace kt::test
