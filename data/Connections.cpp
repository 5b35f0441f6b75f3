#include "data/Connections.h"

#include "data/Db.h"
#include "data/Home.h"

#include <QFileInfo>
#include <QSqlDriver>

#include <sqlite3.h>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

namespace kt {

namespace {
void configure(QSqlDatabase &db)
{
    // A double-quoted name that matches no column is an error, never a string
    // literal (the air column "Р_air" must be spelled with its Cyrillic letter).
    if (auto *handle = static_cast<sqlite3 **>(db.driver()->handle().data()); handle && *handle) {
        sqlite3_db_config(*handle, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
        sqlite3_db_config(*handle, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    }
    exec(db, QStringLiteral("PRAGMA journal_mode=WAL"));
    exec(db, QStringLiteral("PRAGMA foreign_keys=OFF"));
    exec(db, QStringLiteral("PRAGMA synchronous=NORMAL"));
}
} // namespace

QSqlDatabase openRegister(const QString &path, const QString &connectionName, RegisterKind kind)
{
    const QFileInfo fi(path);
    if (!fi.exists())
        throw DbError(QStringLiteral("Не найден файл базы данных %1").arg(fi.absoluteFilePath()));
    if (!fi.isFile() || !fi.isReadable())
        throw DbError(QStringLiteral("Файл базы данных %1 недоступен для чтения").arg(fi.absoluteFilePath()));

    closeConnection(connectionName);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    db.setDatabaseName(fi.absoluteFilePath());
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    if (!db.open()) {
        const QString text = db.lastError().text();
        db = QSqlDatabase();
        closeConnection(connectionName);
        throw DbError(QStringLiteral("Не удалось открыть файл базы данных %1: %2").arg(fi.absoluteFilePath(), text));
    }
    // A file that is not an SQLite database fails on its first read.
    QSqlQuery q(db);
    const bool readable = q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='data_subject'"))
                          && q.next();
    const bool hasSubjects = readable && q.value(0).toInt() == 1;
    bool hasKind = false;
    if (hasSubjects) {
        QSqlQuery k(db);
        // The staging layout keys objects by their workbook number (column id).
        k.exec(QStringLiteral("SELECT count(*) FROM pragma_table_info('data_object') WHERE name='id'"));
        const bool staging = k.next() && k.value(0).toInt() == 1;
        hasKind = (kind == RegisterKind::Staging) == staging;
    }
    if (!hasSubjects || !hasKind) {
        q = QSqlQuery();
        db.close();
        db = QSqlDatabase();
        closeConnection(connectionName);
        throw DbError(kind == RegisterKind::Working
                          ? QStringLiteral("Файл %1 не является файлом картотеки").arg(fi.absoluteFilePath())
                          : QStringLiteral("Файл %1 не является файлом загрузки картотеки").arg(fi.absoluteFilePath()));
    }
    q = QSqlQuery();
    configure(db);
    return db;
}

void closeConnection(const QString &connectionName)
{
    if (!QSqlDatabase::contains(connectionName))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(connectionName, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
}

void openMainConnections()
{
    openRegister(home::basePath(), kMainConnection, RegisterKind::Working);
    openRegister(home::basePath(), kSecondConnection, RegisterKind::Working);
}

QSqlDatabase stagingConnection()
{
    if (QSqlDatabase::contains(kStagingConnection)) {
        QSqlDatabase db = QSqlDatabase::database(kStagingConnection, false);
        if (db.isOpen())
            return db;
    }
    return openRegister(home::loadPath(), kStagingConnection, RegisterKind::Staging);
}

QSqlDatabase cloneForThread(const QSqlDatabase &db, const QString &purpose)
{
    const QString name = QStringLiteral("%1-%2").arg(purpose).arg(quintptr(QThread::currentThreadId()));
    if (QSqlDatabase::contains(name)) {
        QSqlDatabase existing = QSqlDatabase::database(name);
        if (existing.isOpen())
            return existing;
    }
    return openRegister(db.databaseName(), name, RegisterKind::Working);
}

} // namespace kt
