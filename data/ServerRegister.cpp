/*
 * Opens registers kept on a PostgreSQL server. Connecting tries the password in the name or the
 * remembered one, then asks the password provider, and remembers a password once the connection is
 * open and set up. Opening a register builds on that: it checks the kind and the schema version,
 * and brings an older schema up to date before handing the connection out. The remembered
 * passwords and the provider are shared by all threads, each behind its own mutex. Failure paths
 * drop the local handle before closing the named connection, because Qt wants no copies left when
 * a connection is removed.
 */
#include "data/ServerRegister.h"

#include "data/Backend.h"
#include "data/Db.h"
#include "data/Register.h"
#include "data/RegisterRights.h"
#include "data/Upgrade.h"

#include <QHash>
#include <QMutex>
#include <QSqlError>
#include <QSqlQuery>

namespace kt {

namespace {
// Function-local, so that a provider set by a static initializer finds
// them made.
QMutex &providerMutexRef()
{
    static QMutex m;
    return m;
}
PasswordProvider &provider()
{
    // Starts as an empty function, which connectServer() tests for and treats as nobody to ask.
    static PasswordProvider p;
    return p;
}

QMutex &passwordsMutex()
{
    static QMutex m;
    return m;
}
QHash<QString, QString> &passwords()
{
    // Keyed by storable(), the name without its password, so a name given with or without one
    // finds the same entry.
    static QHash<QString, QString> p;
    return p;
}

// Tells the refusals that another password may cure from all others. A server that cannot be
// reached, for one, fails at once instead of prompting the user.
bool passwordRefused(const QString &text)
{
    return text.contains(QLatin1String("no password supplied")) || text.contains(QLatin1String("password authentication failed"));
}
} // namespace

void rememberServerPassword(const RegisterName &name)
{
    // A connection opened with a password from PGPASSWORD or ~/.pgpass leaves the name without
    // one, so nothing is stored for it.
    if (!name.isServer() || !name.hasPassword())
        return;
    QMutexLocker lock(&passwordsMutex());
    passwords().insert(name.storable(), name.password());
}

void forgetServerPassword(const RegisterName &name)
{
    QMutexLocker lock(&passwordsMutex());
    passwords().remove(name.storable());
}

QString rememberedServerPassword(const RegisterName &name)
{
    QMutexLocker lock(&passwordsMutex());
    // Returns a copy made under the lock; an unknown register gives an empty string.
    return passwords().value(name.storable());
}

void setPasswordProvider(PasswordProvider p)
{
    QMutexLocker lock(&providerMutexRef());
    provider() = std::move(p);
}

QSqlDatabase connectServer(const RegisterName &given, const QString &connectionName)
{
    closeConnection(connectionName);
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        throw DbError(QStringLiteral("Картотека %1 на сервере PostgreSQL: не установлен драйвер QPSQL библиотеки Qt "
                                     "(пакет libqt6sql6-psql)").arg(given.display()));
    // Changes go to a working copy, so that `given` stays as it was for the retry after a stale
    // remembered password.
    RegisterName name = given;
    bool remembered = false;
    // A password written in the name itself takes precedence over the remembered one.
    if (!name.hasPassword()) {
        if (const QString p = rememberedServerPassword(name); !p.isEmpty()) {
            name.setPassword(p);
            remembered = true;
        }
    }
    QString reason;
    // The user is asked at most three times. Attempts 0, 1 and 2 may each end in a prompt; when
    // attempt 3 is refused too, the error is thrown.
    for (int attempt = 0;; ++attempt) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
        name.apply(db);
        if (db.open()) {
            // Later messages find the register by its connection name, so the display name is set
            // before anything else is run on the connection.
            setRegisterDisplayName(connectionName, name.display());
            try {
                applyConnectionSettings(db);
            } catch (const DbError &e) {
                db = QSqlDatabase();
                closeConnection(connectionName);
                throw DbError(QStringLiteral("Картотека %1 на сервере PostgreSQL: не удалось настроить соединение\nПодробности: %2")
                                  .arg(name.display(), maskPasswords(e.message())));
            }
            // Reached only after opening and settings both succeeded, so a refused password is
            // never remembered.
            rememberServerPassword(name);
            return db;
        }
        // The error is read before the handle is dropped, since it belongs to the connection, and
        // is masked before it can reach a prompt or an exception.
        const QString text = maskPasswords(db.lastError().text());
        db = QSqlDatabase();
        closeConnection(connectionName);
        const bool wrong = text.contains(QLatin1String("password authentication failed"));
        if (remembered && passwordRefused(text)) {
            // Changed on the server meanwhile: forgotten, and the name is
            // tried as given.
            forgetServerPassword(name);
            name = given;
            remembered = false;
            // Cancels the loop's own increment, so the stale password uses up none of the three
            // prompts. This cannot repeat, because `remembered` is now false.
            --attempt;
            continue;
        }
        if (passwordRefused(text) && attempt < 3) {
            // The provider is copied under the lock and called outside it: a dialog may stay open
            // for long, and other threads must not wait for it.
            PasswordProvider ask;
            {
                QMutexLocker lock(&providerMutexRef());
                ask = provider();
            }
            QString password;
            // The short reason, then the server's own words (a password the
            // environment or ~/.pgpass gave may be the one refused).
            reason = wrong ? QStringLiteral("Пароль не подошел\n") + text.trimmed() : QStringLiteral("Сервер требует пароль");
            // Without a provider, or when the user declines, control falls through to the final
            // error, which carries the server's last answer.
            if (ask && ask(name, reason, &password)) {
                name.setPassword(password);
                continue;
            }
        }
        QString hint;
        if (passwordRefused(text))
            hint = wrong ? QStringLiteral("\nПароль не подошел")
                         : QStringLiteral("\nСервер требует пароль: задайте его в переменной окружения PGPASSWORD или в файле ~/.pgpass");
        throw DbError(QStringLiteral("Не удалось подключиться к картотеке %1 на сервере PostgreSQL%2\nПодробности: %3")
                          .arg(name.display(), hint, text.trimmed()));
    }
}

// Foreign tables (f) are listed as well as tables and views. The backslash in the LIKE patterns
// makes the underscore literal; unescaped, it would match any character.
QStringList serverRelations(const QSqlDatabase &db, int limit)
{
    QStringList out;
    QSqlQuery q = exec(db, QStringLiteral("SELECT n.nspname || '.' || c.relname FROM pg_class c "
                                          "JOIN pg_namespace n ON n.oid = c.relnamespace "
                                          "WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') "
                                          "AND n.nspname NOT IN ('pg_catalog', 'information_schema') "
                                          "AND n.nspname NOT LIKE 'pg\\_toast%' AND n.nspname NOT LIKE 'pg\\_temp%' "
                                          "ORDER BY c.oid LIMIT ?"),
                       {limit});
    while (q.next())
        out << q.value(0).toString();
    return out;
}

QSqlDatabase openServerRegister(const RegisterName &name, const QString &connectionName, RegisterKind kind)
{
    QSqlDatabase db = connectServer(name, connectionName);
    // Never returns: it closes the connection and throws. It also leaves `db` invalid, which the
    // outer handler uses to recognize a refusal that is already worded.
    auto refuse = [&](const QString &message) {
        db.close();
        db = QSqlDatabase();
        closeConnection(connectionName);
        throw DbError(message);
    };
    try {
        // Counts live columns in the current schema only. Names are matched exactly, so they are
        // passed in lower case, as the server keeps unquoted names.
        const auto has = [&](const QString &table, const QString &column) {
            return scalar(db, QStringLiteral("SELECT count(*) FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
                                             "JOIN pg_namespace n ON n.oid = c.relnamespace "
                                             "WHERE n.nspname = current_schema() AND c.relname = ? AND a.attname = ? "
                                             "AND a.attnum > 0 AND NOT a.attisdropped"),
                          {table, column})
                       .toInt() > 0;
        };
        const bool isRegister = has(QStringLiteral("data_subject"), QStringLiteral("id_subject"))
                                && has(QStringLiteral("register_version"), QStringLiteral("version"));
        // data_object.id marks a staging database. A working register must lack it and a staging
        // one must have it, so either kind opened as the other is refused.
        const bool staging = has(QStringLiteral("data_object"), QStringLiteral("id"));
        if (!isRegister || staging != (kind == RegisterKind::Staging))
            refuse(kind == RegisterKind::Working
                       ? QStringLiteral("База %1 не является картотекой").arg(name.display())
                       : QStringLiteral("База %1 не является базой загрузки картотеки").arg(name.display()));
        // Read only now, when register_version is known to exist.
        const int version = recordedSchemaVersion(db);
        if (version > kSchemaVersion)
            refuse(QStringLiteral("Картотека %1 создана более новой версией программы (версия схемы %2, эта программа "
                                  "знает версии до %3); картотека не изменена")
                       .arg(name.display()).arg(version).arg(kSchemaVersion));
        if (version < kSchemaVersion) {
            // The same steps as for a file, in one transaction (a server
            // keeps its own backups: no copy is made beside it).
            std::vector<const UpgradeStep *> chain;
            // The whole chain is gathered before any step runs, so a gap is found while the
            // register is untouched. From version 5 to 7, for example, it needs the steps from 5
            // and from 6, in that order.
            for (int v = version; v < kSchemaVersion; ++v) {
                const UpgradeStep *found = nullptr;
                for (const UpgradeStep &s : upgradeSteps())
                    if (s.from == v)
                        found = &s;
                if (!found)
                    refuse(QStringLiteral("Картотека %1: нет перехода от версии схемы %2 к версии %3; картотека не изменена")
                               .arg(name.display()).arg(v).arg(v + 1));
                chain.push_back(found);
            }
            // Only the owner changes the register's tables: anyone else is
            // told who may upgrade it, and it is left as it is.
            if (const RegisterRights rights = readRights(db); rights.level != RightsLevel::Owner)
                refuse(QStringLiteral("Картотека %1 записана прежней версией программы (версия схемы %2): обновить ее до версии %3 "
                                      "может только владелец картотеки (у пользователя %4 его прав нет), открыв ее один раз этой "
                                      "версией программы; картотека не изменена")
                           .arg(name.display()).arg(version).arg(kSchemaVersion).arg(rights.user));
            try {
                Transaction tx(db);
                // This mode shuts out other writers and other upgrades but still lets plain reads
                // through. A second program upgrading at the same time waits here until the first
                // one ends.
                exec(db, QStringLiteral("LOCK TABLE register_version IN EXCLUSIVE MODE"));
                // The version is read again under the lock. If another program has upgraded the
                // register meanwhile, the numbers differ and the steps are skipped, since they
                // must not run twice.
                if (recordedSchemaVersion(db) == version) {
                    for (const UpgradeStep *s : chain)
                        s->run(db);
                    exec(db, QStringLiteral("UPDATE register_version SET version = ?"), {kSchemaVersion});
                    // A table an upgrade made gets its rights like the others.
                    if (registerRolesExist(db))
                        grantRegisterTables(db);
                }
                tx.commit();
            } catch (const DbError &e) {
                // The transaction object is already destroyed when this handler runs, so it never
                // outlives the connection that refuse() closes.
                refuse(QStringLiteral("Картотека %1 не обновлена до версии схемы %2: %3; картотека не изменена")
                           .arg(name.display()).arg(kSchemaVersion).arg(e.message()));
            }
        }
    } catch (const DbError &e) {
        // A handle still valid means that a query failed outside refuse(): the connection is
        // closed here and the register's name added. Otherwise the message is complete and is
        // passed on unchanged.
        if (db.isValid() && QSqlDatabase::contains(connectionName)) {
            db.close();
            db = QSqlDatabase();
            closeConnection(connectionName);
            throw DbError(QStringLiteral("Картотека %1: %2").arg(name.display(), maskPasswords(e.message())));
        }
        throw;
    }
    return db;
}

} // namespace kt
