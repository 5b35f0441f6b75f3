/*
 * Builds the temporary home a test runs in and takes it down again. The constructor copies the
 * delivered files, on the server back end also copies a database from a template made once per
 * process, and then points kt::home at the folder. db() opens connections by name and records
 * them, so that the destructor can close them before the database and folder go. Since the home
 * folder is set through a free function, two homes alive at once would overwrite each other's
 * setting.
 */
#include "tests/support/TestHome.h"

#include "data/Connections.h"
#include "data/Db.h"
#include "data/Home.h"
#include "data/Register.h"
#include "data/RegisterName.h"
#include "tests/support/PgTest.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QtTest>

namespace kt::test {

// CTest names both folders; a test program started by hand (build/tests/NAME)
// finds the programs in build/bin beside it and the sources it was built from.
QString binDir()
{
    const QString given = qEnvironmentVariable("KARTOTEKA_BIN_DIR");
    return !given.isEmpty() ? given : QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin"));
}
QString sourceDir()
{
    const QString given = qEnvironmentVariable("KARTOTEKA_SOURCE_DIR");
    return !given.isEmpty() ? given : QStringLiteral(KT_TEST_SOURCE_DIR);
}

bool onServer()
{
    return qEnvironmentVariable("KARTOTEKA_TEST_BACKEND").compare(QLatin1String("postgres"), Qt::CaseInsensitive) == 0;
}

namespace {
// The register every server home is copied from: made once per process
// (init-db's schema and reference data), dropped when the process ends.
QString serverTemplate()
{
    // Copying this database is what later homes do instead of creating a register again. The post
    // routine drops it while the application object is being destroyed, since Qt's SQL drivers
    // should not be used after that, as a static destructor would do.
    static std::unique_ptr<PgDatabase> made;
    if (!made) {
        if (pgTestUri().isEmpty())
            qFatal("KARTOTEKA_TEST_BACKEND=postgres needs the test server in KARTOTEKA_TEST_PG (scripts/pg-test-server start)");
        made = std::make_unique<PgDatabase>(QStringLiteral("tpl"));
        try {
            kt::createRegister(made->uri(), kt::RegisterKind::Working);
        } catch (const kt::DbError &e) {
            qFatal("cannot make the server register of the tests: %s", qPrintable(e.message()));
        }
        // Dropped with the process's other databases at its end.
        qAddPostRoutine([] { made.reset(); });
    }
    return made->name();
}
} // namespace

static void copyTree(const QString &from, const QString &to)
{
    QDir src(from);
    QDir().mkpath(to);
    // Hidden files are not listed without QDir::Hidden, so they stay behind.
    for (const QFileInfo &fi : src.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (fi.isDir())
            copyTree(fi.filePath(), QDir(to).filePath(fi.fileName()));
        else
            QFile::copy(fi.filePath(), QDir(to).filePath(fi.fileName()));
    }
}

TestHome::TestHome()
{
    if (!m_dir.isValid())
        qFatal("cannot create a temporary folder");
    const QString bin = binDir();
    QDir().mkpath(QDir(dir()).filePath(QStringLiteral("DB")));
    for (const char *f : {"DB/Base.db", "DB/Load.db"}) {
        if (!QFile::copy(QDir(bin).filePath(QString::fromLatin1(f)), QDir(dir()).filePath(QString::fromLatin1(f))))
            qFatal("the delivered register %s is missing in %s", f, qPrintable(bin));
    }
    if (QDir(QDir(bin).filePath(QStringLiteral("templates"))).exists())
        copyTree(QDir(bin).filePath(QStringLiteral("templates")), QDir(dir()).filePath(QStringLiteral("templates")));
    if (onServer())
        m_server = std::make_unique<PgDatabase>(QStringLiteral("home"), serverTemplate());
    kt::home::setDir(dir());
}

TestHome::~TestHome()
{
    // Order matters: connections first, then the server database, and last the folder, which m_dir
    // removes after this body has ended.
    for (const QString &c : m_connections)
        kt::closeConnection(c);
    kt::home::setDir(QString());
    m_server.reset();
}

QString TestHome::basePath() const { return m_server ? m_server->uri() : baseFile(); }
QString TestHome::baseFile() const { return QDir(dir()).filePath(QStringLiteral("DB/Base.db")); }
QString TestHome::loadPath() const { return QDir(dir()).filePath(QStringLiteral("DB/Load.db")); }

QSqlDatabase TestHome::db(const QString &connection)
{
    // A name counts as reusable only if this home recorded it; a connection of the same name made
    // elsewhere is not handed out. Passing false keeps Qt from opening it here, so a closed one
    // goes through openRegister() again.
    if (QSqlDatabase::contains(connection) && m_connections.contains(connection)) {
        QSqlDatabase existing = QSqlDatabase::database(connection, false);
        if (existing.isOpen())
            return existing;
    }
    // Recorded before opening, so the destructor also closes a connection whose opening failed
    // halfway.
    if (!m_connections.contains(connection))
        m_connections << connection;
    return kt::openRegister(basePath(), connection);
}

} // namespace kt::test
