#pragma once
// The program's home: where the working register (DB/Base.db), the staging
// file (DB/Load.db), the templates and profile.Ini are found.
//
// Three layouts:
// - a copy run from its build folder (or any folder that holds DB/Base.db
//   beside the program): everything beside the program file;
// - an installed copy (the program in PREFIX/bin, the delivered files in
//   PREFIX/share/kartoteka): the user's register and staging file in the
//   user's data folder (~/.local/share/kartoteka/DB), profile.Ini in the
//   user's configuration folder (~/.config/kartoteka), the templates and
//   reference files read from the delivered data folder; the user's files are
//   made from the delivered ones on the first start (prepareUserFiles);
// - an override (the --home option or KARTOTEKA_HOME): everything in that
//   folder, as beside the program.

#include <QString>
#include <QStringList>

namespace kt::home {

// The folder of the register files' DB/ (the override, KARTOTEKA_HOME, the
// user's data folder of an installed copy, or the program's folder).
QString dir();
void setDir(const QString &folder);

// Takes "--home DIR" / "--home=DIR" out of the arguments (if present) and
// makes it the home folder.
void takeOption(QStringList &args);

// The delivered data folder of an installed copy (PREFIX/share/kartoteka),
// or an empty text when the program does not run from an installation.
QString installedDataDir();
bool isInstalled();

// An installed copy without an override: makes the user's data and
// configuration folders and copies the delivered register and staging file
// into them when they are not there yet (the user's files are never
// overwritten). Elsewhere it does nothing. Returns an error text, empty when
// all is well.
QString prepareUserFiles();

QString basePath();      // DB/Base.db
QString loadPath();      // DB/Load.db
QString templatesDir();  // templates/

// The staging file of the workbook import into the register `registerName`
// (a file path or a server register's URI): each register has its own, so
// that imports into different registers never meet. A register file
// Base.db stages in Load.db beside it (DB/Load.db of the home), any other
// register file NAME.db in NAME.Load.db beside it, a server register in
// DB/Load.<a key of the register>.db of the home.
QString stagingFileOf(const QString &registerName);
// Whether `path` is named as a staging file (Load.db, Load.mdb, NAME.Load.db,
// Load.KEY.db).
bool isStagingFileName(const QString &path);
QString profileIni();    // profile.Ini

// The working register of the programs of this home: the one named by the
// --db option (setRegisterOverride), else the Register key of profile.Ini's
// [Database] group, else that of a system-wide setting (systemProfiles),
// else the file DB/Base.db. A register is a file path or a
// postgresql:// URI (data/RegisterName.h); a relative path of the setting is
// taken from the home folder. The setting never keeps a password: one
// written there by hand is taken out of the file at once (the key is
// rewritten without it) and kept in memory for this run only.
QString registerName();
// The system-wide settings that name the register for every user of an
// installed copy, in the order they are read (the desktop's system-wide
// configuration folders, $XDG_CONFIG_DIRS or /etc/xdg, each
// kartoteka/profile.Ini, then PREFIX/etc/xdg/kartoteka/profile.Ini): the first
// that names a register gives it when the user's own profile.Ini names none.
// Empty for a copy run from its own folder or --home.
QStringList systemProfiles();
// The register of the --db option (a relative file path taken from the
// current folder); an empty text falls back to the setting.
void setRegisterOverride(const QString &name);
// Takes "--db REGISTER" / "--db=REGISTER" out of the arguments (if present)
// and makes it the override. Returns false when the option has no value.
bool takeRegisterOption(QStringList &args);
// The profile.Ini group and key of the register setting.
inline constexpr const char *kRegisterGroup = "Database";
inline constexpr const char *kRegisterKey = "Register";

} // namespace kt::home
