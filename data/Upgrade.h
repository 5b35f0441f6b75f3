#pragma once
// Schema versions of register files. A register records its schema version
// (PRAGMA user_version); a file of an older version is brought up to the
// version of this program when it is opened, one step per version, and a file
// of a newer version is refused.
//
// Before the first step a copy of the whole file is kept beside it
// (NAME.vN.bak, N the old version); all steps run in one transaction, so a
// failed step leaves the file exactly as it was (and the copy beside it).

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace kt {

// One step from version `from` to `from` + 1, run inside the upgrade's
// transaction; it throws DbError to refuse.
struct UpgradeStep {
    int from = 0;
    std::function<void(const QSqlDatabase &)> run;
};

// The steps of this program, in version order; the last one ends at
// kSchemaVersion.
const std::vector<UpgradeStep> &upgradeSteps();

// The version a file records (0 for a file made before versions were
// recorded, which is read as version 1).
int schemaVersion(const QSqlDatabase &db);

// Brings the open register `db` (file `path`) to version `target` with the
// given steps. Returns the version the file had. Throws DbError naming the
// file when the file is of a newer version, when a step is missing or fails
// (the file is then unchanged), or when the copy cannot be made.
int upgradeRegister(const QSqlDatabase &db, const QString &path, int target,
                    const std::vector<UpgradeStep> &steps);

// The same with this program's steps and version.
int upgradeRegister(const QSqlDatabase &db, const QString &path);

// The name of the copy kept before upgrading a file of version `from`.
QString upgradeBackupPath(const QString &path, int from);

// For a register that cannot be written (it is read as it is, never
// upgraded): throws DbError as upgradeRegister does for a file of a newer
// version; returns the version the file has.
int refuseNewerRegister(const QSqlDatabase &db, const QString &path);

// What the user is told once about a register opened: one text per register
// of an older schema, upgraded ("Картотека ... обновлена ...", naming the copy
// kept) or read as it is because it cannot be written. `was` is the version
// the file had, `upgraded` whether it was brought up to this program's.
void tellUpgrade(const QString &path, int was, bool upgraded);
// The texts told since the last call, each once per register and process
// (the command line prints them as lines, the window shows a notice).
QStringList takeRegisterNotices();

} // namespace kt
