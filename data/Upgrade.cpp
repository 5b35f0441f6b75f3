#include "data/Upgrade.h"

#include "data/Backend.h"
#include "data/Db.h"
#include "data/History.h"
#include "data/PrivateFiles.h"
#include "data/Register.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

namespace kt {

const std::vector<UpgradeStep> &upgradeSteps()
{
    // Version 1 is the first recorded layout. A change of the schema adds
    // its step here (from = the version it upgrades) and raises
    // kSchemaVersion.
    static const std::vector<UpgradeStep> steps = {
        // 1 -> 2: the index that serves the duplicate objects list.
        {1, [](const QSqlDatabase &db) {
             exec(db, QStringLiteral("CREATE INDEX IF NOT EXISTS data_object_duplicates ON data_object (id_subject,"
                                     " OKVED_object, name, adr_index, adr_MO, adr_street, adr_building, code_ter)"));
         }},
        // 2 -> 3: the run lock's holder table on a server (registers made
        // before it came with the schema got it from the first run, which
        // needed the right to create tables; a file keeps its lock beside
        // it), and the register's history of changes: its table and indexes
        // as the schema makes them, and its triggers.
        {2, [](const QSqlDatabase &db) {
             if (isPostgres(db))
                 exec(db, QStringLiteral("CREATE TABLE IF NOT EXISTS register_run_lock (session INTEGER PRIMARY KEY, program TEXT,"
                                         " host TEXT, process BIGINT, since TIMESTAMPTZ, run TEXT)"));
             for (const QString &sql : schemaStatements(RegisterKind::Working, isPostgres(db)))
                 if (sql.contains(QLatin1String("register_history")))
                     exec(db, sql);
             history::install(db);
         }},
    };
    return steps;
}

int schemaVersion(const QSqlDatabase &db)
{
    const int v = scalar(db, QStringLiteral("PRAGMA user_version")).toInt();
    return v == 0 ? 1 : v;
}

QString upgradeBackupPath(const QString &path, int from)
{
    return QStringLiteral("%1.v%2.bak").arg(QFileInfo(path).absoluteFilePath()).arg(from);
}

int upgradeRegister(const QSqlDatabase &db, const QString &path, int target, const std::vector<UpgradeStep> &steps)
{
    const QString file = QFileInfo(path).absoluteFilePath();
    const int version = schemaVersion(db);
    if (version > target)
        throw DbError(QStringLiteral("Файл %1 создан более новой версией программы (версия схемы %2, эта программа "
                                     "знает версии до %3); файл не изменен")
                          .arg(file).arg(version).arg(target));
    if (version == target)
        return version;

    // Every step must be there before anything is touched.
    std::vector<const UpgradeStep *> chain;
    for (int v = version; v < target; ++v) {
        const UpgradeStep *found = nullptr;
        for (const UpgradeStep &s : steps)
            if (s.from == v)
                found = &s;
        if (!found)
            throw DbError(QStringLiteral("Файл %1: нет перехода от версии схемы %2 к версии %3; файл не изменен")
                              .arg(file).arg(v).arg(v + 1));
        chain.push_back(found);
    }

    // The copy: VACUUM INTO writes a consistent copy of the database as it
    // stands, including what the write-ahead log still holds.
    const QString backup = upgradeBackupPath(file, version);
    if (QFileInfo::exists(backup) && !QFile::remove(backup))
        throw DbError(QStringLiteral("Файл %1: не удалось заменить копию %2").arg(file, backup));
    // Made empty first with its owner's rights alone: the copy holds what
    // the register holds.
    if (!makePrivateFile(backup))
        throw DbError(QStringLiteral("Файл %1: не удалось создать копию %2").arg(file, backup));
    {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("VACUUM INTO ?"));
        q.addBindValue(backup);
        if (!q.exec())
            throw DbError(QStringLiteral("Файл %1: не удалось сохранить копию перед обновлением (%2)")
                              .arg(file, q.lastError().text()));
    }

    try {
        Transaction tx(db);
        for (const UpgradeStep *s : chain)
            s->run(db);
        exec(db, QStringLiteral("PRAGMA user_version = %1").arg(target));
        tx.commit();
    } catch (const DbError &e) {
        throw DbError(QStringLiteral("Файл %1 не обновлен до версии схемы %2: %3; файл не изменен, копия: %4")
                          .arg(file).arg(target).arg(e.message(), backup));
    }
    return version;
}

int upgradeRegister(const QSqlDatabase &db, const QString &path)
{
    return upgradeRegister(db, path, kSchemaVersion, upgradeSteps());
}

int refuseNewerRegister(const QSqlDatabase &db, const QString &path)
{
    const int version = schemaVersion(db);
    if (version > kSchemaVersion)
        throw DbError(QStringLiteral("Файл %1 создан более новой версией программы (версия схемы %2, эта программа "
                                     "знает версии до %3); файл не изменен")
                          .arg(QFileInfo(path).absoluteFilePath()).arg(version).arg(kSchemaVersion));
    return version;
}

namespace {
QMutex noticesMutex;
QStringList pendingNotices;
QSet<QString> toldRegisters;
} // namespace

void tellUpgrade(const QString &path, int was, bool upgraded)
{
    if (was >= kSchemaVersion)
        return;
    const QString file = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    QMutexLocker lock(&noticesMutex);
    if (toldRegisters.contains(file))
        return;
    toldRegisters.insert(file);
    pendingNotices << (upgraded
        ? QStringLiteral("Картотека %1 была создана прежней версией программы (версия схемы %2) и обновлена до версии %3; "
                         "картотека, какой она была, сохранена в копии %4")
              .arg(file).arg(was).arg(kSchemaVersion).arg(QDir::toNativeSeparators(upgradeBackupPath(path, was)))
        : QStringLiteral("Картотека %1 создана прежней версией программы (версия схемы %2) и недоступна для записи: "
                         "она прочитана как есть, без обновления до версии %3; изменить ее нельзя")
              .arg(file).arg(was).arg(kSchemaVersion));
}

QStringList takeRegisterNotices()
{
    QMutexLocker lock(&noticesMutex);
    QStringList out;
    out.swap(pendingNotices);
    return out;
}

} // namespace kt
