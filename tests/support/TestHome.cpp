#include "tests/support/TestHome.h"

#include "data/Connections.h"
#include "data/Home.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QtTest>

namespace kt::test {

QString binDir() { return qEnvironmentVariable("KARTOTEKA_BIN_DIR"); }
QString sourceDir() { return qEnvironmentVariable("KARTOTEKA_SOURCE_DIR"); }

static void copyTree(const QString &from, const QString &to)
{
    QDir src(from);
    QDir().mkpath(to);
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
    kt::home::setDir(dir());
}

TestHome::~TestHome()
{
    for (const QString &c : m_connections)
        kt::closeConnection(c);
    kt::home::setDir(QString());
}

QString TestHome::basePath() const { return QDir(dir()).filePath(QStringLiteral("DB/Base.db")); }
QString TestHome::loadPath() const { return QDir(dir()).filePath(QStringLiteral("DB/Load.db")); }

QSqlDatabase TestHome::db(const QString &connection)
{
    if (QSqlDatabase::contains(connection)) {
        QSqlDatabase existing = QSqlDatabase::database(connection, false);
        if (existing.isOpen() && existing.databaseName() == basePath())
            return existing;
    }
    if (!m_connections.contains(connection))
        m_connections << connection;
    return kt::openRegister(basePath(), connection);
}

} // namespace kt::test
