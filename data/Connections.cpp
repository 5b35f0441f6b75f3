/*
 * Opens, copies and closes the named connections to a register, whether it is an SQLite file or a
 * PostgreSQL database. openRegister() is the main path: a server name goes to
 * openServerRegister(), while a file is opened, probed, matched to the expected kind, given its
 * settings and, when it is a working register, checked for its schema version. Worker threads get
 * connections of their own from cloneForThread(), which takes only the settings of an existing
 * one. A table of server addresses by connection name, guarded by a mutex, is shared by these
 * functions and cleared by closeConnection(), so names and addresses are recorded after that call.
 */
#include "data/Connections.h"

#include "data/Backend.h"
#include "data/Db.h"
#include "data/History.h"
#include "data/Home.h"
#include "data/ServerRegister.h"
#include "data/Upgrade.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QUrl>
#include <QSqlDriver>

#include <sqlite3.h>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

namespace kt {

namespace {
// Held for every use of addresses(), as connections are also opened from worker threads. It is not
// recursive: setAddress() and closeConnection() take it themselves and must not be called with it
// held.
QMutex addressesMutex;
// Connection name to the address a server register was opened by; files have no entry. Being a
// local static, it is built on first use.
QHash<QString, QString> &addresses()
{
    static QHash<QString, QString> a;
    return a;
}
void setAddress(const QString &connectionName, const QString &address)
{
    QMutexLocker lock(&addressesMutex);
    if (address.isEmpty())
        addresses().remove(connectionName);
    else
        addresses().insert(connectionName, address);
}

// Declared ahead because openMainConnections() and cloneForThread() use it before its definition.
QSqlDatabase copyServerConnection(const QString &from, const QString &to);

} // namespace

// Returns an open connection that has passed the checks for its kind, or throws DbError. A
// connection already registered under a file's connection name is closed first, so the caller must
// hold no queries on it.
QSqlDatabase openRegister(const QString &path, const QString &connectionName, RegisterKind kind)
{
    if (RegisterName::isServerName(path)) {
        const RegisterName name = RegisterName::parse(path);
        QSqlDatabase db = openServerRegister(name, connectionName, kind);
        setAddress(connectionName, name.storable());
        return db;
    }
    const QFileInfo fi(path);
    if (!fi.exists())
        throw DbError(QStringLiteral("Не найден файл базы данных %1").arg(fi.absoluteFilePath()));
    if (!fi.isFile() || !fi.isReadable())
        throw DbError(QStringLiteral("Файл базы данных %1 недоступен для чтения").arg(fi.absoluteFilePath()));

    // A file or folder that cannot be written (a read-only file, folder or
    // medium): the register is read as it is, leaving nothing beside it.
    const bool folderWritable = QFileInfo(fi.absolutePath()).isWritable();
    const bool writable = folderWritable && fi.isWritable();
    QSqlDatabase db;
    QSqlQuery q;
    bool readable = false;
    QString failure;
    // Attempt 0 opens the file for writing, attempt 1 read-only. When the file or its folder
    // cannot be written, the loop starts at 1.
    for (int attempt = writable ? 0 : 1; attempt < 2 && !readable; ++attempt) {
        // The query and the handle are let go before the close, because Qt expects nothing to use
        // a connection when it is removed.
        q = QSqlQuery();
        db = QSqlDatabase();
        closeConnection(connectionName);
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        if (attempt == 0) {
            db.setDatabaseName(fi.absoluteFilePath());
            // Waits up to ten seconds for another connection's lock before reporting the file as
            // busy.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        } else {
            setReadOnlyFile(db, fi.absoluteFilePath());
        }
        if (!db.open()) {
            const QString text = db.lastError().text();
            db = QSqlDatabase();
            closeConnection(connectionName);
            throw DbError(QStringLiteral("Не удалось открыть файл базы данных %1: %2").arg(fi.absoluteFilePath(), text));
        }
        // A file that is not an SQLite database fails on its first read; a
        // locked, damaged or unreachable one says so, naming the file.
        q = QSqlQuery(db);
        readable = q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='data_subject'")) && q.next();
        if (readable)
            break;
        bool ok = false;
        const int code = q.lastError().nativeErrorCode().toInt(&ok);
        // The low byte of an extended SQLite code is its primary code: 1544 (a read-only
        // directory) & 0xff is 8, SQLITE_READONLY. Without a numeric code, -1 matches neither test
        // below.
        const int primary = ok ? code & 0xff : -1;
        failure = ok ? fileFailure(fi.absoluteFilePath(), code, q.lastError().text()) : QString();
        const bool access = primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY;
        if (access && !folderWritable)
            failure = QStringLiteral("Папка %1 недоступна для записи, а картотеке %2 нужны в ней служебные файлы (-wal, -shm)\nПодробности: %3")
                          .arg(QDir::toNativeSeparators(fi.absolutePath()), QDir::toNativeSeparators(fi.absoluteFilePath()),
                               q.lastError().text());
        if (!access || (fi.isWritable() && folderWritable))
            break;
    }
    // The probe's count is 1 when the subjects table exists. A readable database without it fails
    // with the "not a register" message, since failure is set only by a failed read.
    const bool hasSubjects = readable && q.value(0).toInt() == 1;
    bool hasKind = false;
    if (hasSubjects) {
        QSqlQuery k(db);
        // The staging layout keys objects by their workbook number (column id).
        k.exec(QStringLiteral("SELECT count(*) FROM pragma_table_info('data_object') WHERE name='id'"));
        const bool staging = k.next() && k.value(0).toInt() == 1;
        // The kind asked for and the layout found must agree: a staging file is refused as a
        // working register, and a working one as staging.
        hasKind = (kind == RegisterKind::Staging) == staging;
    }
    if (!hasSubjects || !hasKind) {
        q = QSqlQuery();
        db.close();
        db = QSqlDatabase();
        closeConnection(connectionName);
        if (!failure.isEmpty())
            throw DbError(failure);
        throw DbError(kind == RegisterKind::Working
                          ? QStringLiteral("Файл %1 не является файлом картотеки").arg(fi.absoluteFilePath())
                          : QStringLiteral("Файл %1 не является файлом загрузки картотеки").arg(fi.absoluteFilePath()));
    }
    // Ends the probe's read before the settings are applied, as SQLite cannot change its journal
    // mode while a statement is still reading.
    q = QSqlQuery();
    applyConnectionSettings(db);
    if (kind == RegisterKind::Working) {
        // A register of an older schema is brought up to this program's (the
        // user is told once, with the copy kept); a newer one is refused
        // untouched; one that cannot be written is read as it is.
        try {
            // Only a writable register goes through the upgrade; a read-only one is just checked
            // for a newer schema. Staging files skip this block altogether.
            const int was = writable ? upgradeRegister(db, fi.absoluteFilePath()) : refuseNewerRegister(db, fi.absoluteFilePath());
            tellUpgrade(fi.absoluteFilePath(), was, writable);
            history::attach(db);
        } catch (const DbError &) {
            // A refused register must not stay open under its name, where later code would find it
            // and use it, so the connection is removed before the error goes on.
            db.close();
            db = QSqlDatabase();
            closeConnection(connectionName);
            throw;
        }
    }
    return db;
}

// Sets up a connection to read a file without changing it; call it before open(), which is when Qt
// reads the name and options.
void setReadOnlyFile(QSqlDatabase &db, const QString &path)
{
    const QString file = QFileInfo(path).absoluteFilePath();
    // A write-ahead log beside the file may hold committed rows not yet in the file itself, so it
    // must be read: mode=ro does that. Without a log, immutable=1 lets SQLite read with no locks
    // and no -wal or -shm files, on the promise that nobody changes the file meanwhile.
    const bool logBeside = QFileInfo::exists(file + QStringLiteral("-wal"));
    QUrl url = QUrl::fromLocalFile(file);
    url.setQuery(logBeside ? QStringLiteral("mode=ro") : QStringLiteral("immutable=1"));
    // Full encoding keeps special characters of the path out of the URI's syntax: "a b.db" is
    // written "a%20b.db". The name is read as a URI only because of QSQLITE_OPEN_URI below.
    db.setDatabaseName(url.toString(QUrl::FullyEncoded));
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000;QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"));
}

// Closes and removes a connection, along with its display name and address; an unknown name is no
// error. Callers drop their own handles and queries first.
void closeConnection(const QString &connectionName)
{
    setRegisterDisplayName(connectionName, QString());
    setAddress(connectionName, QString());
    if (!QSqlDatabase::contains(connectionName))
        return;
    {
        // The inner block ends this handle's life before removeDatabase(), which warns about a
        // connection still in use. The false argument keeps Qt from opening a closed connection
        // just to close it.
        QSqlDatabase db = QSqlDatabase::database(connectionName, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
}

// Opens the program's two connections to the same register. A file is simply opened twice by the
// full path of checks.
void openMainConnections()
{
    const QString name = home::registerName();
    QSqlDatabase main = openRegister(name, kMainConnection, RegisterKind::Working);
    if (!isPostgres(main)) {
        openRegister(name, kSecondConnection, RegisterKind::Working);
        return;
    }
    // The second connection of a server register logs in as the first did
    // (no second check, no second question for a password).
    try {
        copyServerConnection(kMainConnection, kSecondConnection);
    } catch (const DbError &) {
        // On a server both connections are opened or neither: without the second, the first is
        // closed too.
        closeConnection(kMainConnection);
        throw;
    }
}

// Opened on first need and reused while open. A closed leftover under the name is replaced by
// openRegister().
QSqlDatabase stagingConnection()
{
    if (QSqlDatabase::contains(kStagingConnection)) {
        QSqlDatabase db = QSqlDatabase::database(kStagingConnection, false);
        if (db.isOpen())
            return db;
    }
    return openRegister(home::stagingFileOf(home::registerName()), kStagingConnection, RegisterKind::Staging);
}

QSqlDatabase cloneForThread(const QSqlDatabase &db, const QString &purpose)
{
    return cloneForThread(db.connectionName(), purpose);
}

// Gives the calling thread its own connection, since Qt allows a connection to be used only in the
// thread that created it. The name joins the purpose and the thread's id, so a second call from
// the same thread with the same purpose gets the open connection back.
QSqlDatabase cloneForThread(const QString &connectionName, const QString &purpose)
{
    const QString name = QStringLiteral("%1-%2").arg(purpose).arg(quintptr(QThread::currentThreadId()));
    if (QSqlDatabase::contains(name)) {
        QSqlDatabase existing = QSqlDatabase::database(name);
        if (existing.isOpen())
            return existing;
    }
    // Another thread's connection is never used here, only its settings
    // (Qt reads them under its lock).
    bool valid = false, server = false;
    QString file;
    closeConnection(name);
    {
        // This clone is never opened; it serves only to read the driver and the file name. It is
        // removed again below because the real connection is registered under the same name.
        const QSqlDatabase settings = QSqlDatabase::cloneDatabase(connectionName, name);
        valid = settings.isValid();
        server = isPostgres(settings);
        file = sqliteFile(settings);
    }
    closeConnection(name);
    if (!valid)
        throw DbError(QStringLiteral("Нет соединения с базой данных (%1)").arg(connectionName));
    if (server)
        return copyServerConnection(connectionName, name);
    // The file goes through openRegister() again, so the thread's connection gets the same
    // settings and the same choice between writing and read-only.
    return openRegister(file, name, RegisterKind::Working);
}

namespace {
QSqlDatabase copyServerConnection(const QString &from, const QString &to)
{
    // The same server, database, login and options (a password the user
    // typed is held by the connection, never written anywhere).
    QString address;
    {
        // The lock covers just the lookup and is released at the end of the block, before
        // closeConnection() takes it again.
        QMutexLocker lock(&addressesMutex);
        address = addresses().value(from);
    }
    closeConnection(to);
    QSqlDatabase clone = QSqlDatabase::cloneDatabase(from, to);
    const QString display = address.isEmpty() ? maskPasswords(clone.databaseName()) : RegisterName::parse(address).display();
    if (!clone.open()) {
        // The text is copied out before the handle is dropped, and masked because a driver's
        // message can repeat the connection's parameters.
        const QString text = maskPasswords(clone.lastError().text());
        clone = QSqlDatabase();
        closeConnection(to);
        throw DbError(QStringLiteral("Не удалось подключиться к картотеке %1 на сервере PostgreSQL\nПодробности: %2").arg(display, text));
    }
    // Recorded only after a successful open, and after the closeConnection() above, which would
    // have erased both entries.
    setRegisterDisplayName(to, display);
    setAddress(to, address);
    try {
        applyConnectionSettings(clone);
    } catch (const DbError &e) {
        clone = QSqlDatabase();
        closeConnection(to);
        throw DbError(QStringLiteral("Картотека %1 на сервере PostgreSQL: не удалось настроить соединение\nПодробности: %2")
                          .arg(display, maskPasswords(e.message())));
    }
    return clone;
}
} // namespace

// The address by which a register can be opened again: a path for a file, a URI for a server. The
// address recorded at opening comes first; only without one is the URI rebuilt from the
// connection's settings.
QString registerAddress(const QSqlDatabase &db)
{
    if (!isPostgres(db))
        return sqliteFile(db);
    {
        QMutexLocker lock(&addressesMutex);
        const QString a = addresses().value(db.connectionName());
        if (!a.isEmpty())
            return a;
    }
    // A connection opened by connectServer alone: its URI from its settings
    // (the driver's options are the URI's query), its password remembered.
    QStringList query;
    // Matches options of the form key='value', where a backslash escapes the next character, so an
    // escaped quote does not end the value.
    static const QRegularExpression option(QStringLiteral("(\\w+)\\s*=\\s*'((?:[^'\\\\]|\\\\.)*)'"));
    for (auto it = option.globalMatch(db.connectOptions()); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        QString value = m.captured(2);
        value.replace(QStringLiteral("\\'"), QStringLiteral("'"));
        value.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
        // Passwords are kept out of the URI's query.
        if (m.captured(1) == QLatin1String("password") || m.captured(1) == QLatin1String("sslpassword"))
            continue;
        query << m.captured(1) + u'=' + QString::fromUtf8(QUrl::toPercentEncoding(value));
    }
    QString uri = QStringLiteral("postgresql://");
    if (!db.userName().isEmpty())
        uri += QString::fromUtf8(QUrl::toPercentEncoding(db.userName())) + u'@';
    uri += u'/' + QString::fromUtf8(QUrl::toPercentEncoding(db.databaseName()));
    if (!query.isEmpty())
        uri += u'?' + query.join(u'&');
    try {
        RegisterName name = RegisterName::parse(uri);
        if (!db.password().isEmpty()) {
            name.setPassword(db.password());
            rememberServerPassword(name);
        }
        return name.storable();
    } catch (const DbError &) {
        return uri;  // opening it names the fault
    }
}

} // namespace kt
