#include "data/Home.h"

#include "data/Db.h"
#include "data/PrivateFiles.h"
#include "data/RegisterName.h"
#include "data/ServerRegister.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace kt::home {

namespace {
QString &overrideDir()
{
    static QString value;
    return value;
}

QString overrideOrEnv()
{
    if (!overrideDir().isEmpty())
        return overrideDir();
    const QString env = qEnvironmentVariable("KARTOTEKA_HOME");
    if (!env.isEmpty())
        return QDir(env).absolutePath();
    return {};
}

QString &registerOverride()
{
    static QString value;
    return value;
}

QString programDir() { return QCoreApplication::applicationDirPath(); }

// The user's folders of an installed copy (one for every program of the
// register: the window program and the command line share them).
QString userDataDir()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("kartoteka"));
}
QString userConfigDir()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("kartoteka"));
}

bool useUserFolders() { return overrideOrEnv().isEmpty() && isInstalled(); }
} // namespace

QString installedDataDir()
{
    // PREFIX/bin/program -> PREFIX/share/kartoteka; a folder with the
    // delivered register beside the program is never an installation. The
    // program's place does not change while it runs: looked up once.
    static const QString found = [] {
        if (QFileInfo::exists(QDir(programDir()).filePath(QStringLiteral("DB/Base.db"))))
            return QString();
        const QString share = QDir::cleanPath(programDir() + QStringLiteral("/../share/kartoteka"));
        if (QFileInfo::exists(QDir(share).filePath(QStringLiteral("DB/Base.db"))))
            return share;
        return QString();
    }();
    return found;
}

bool isInstalled() { return !installedDataDir().isEmpty(); }

QString dir()
{
    const QString o = overrideOrEnv();
    if (!o.isEmpty())
        return o;
    if (isInstalled())
        return userDataDir();
    return programDir();
}

void setDir(const QString &folder) { overrideDir() = folder.isEmpty() ? QString() : QDir(folder).absolutePath(); }

void takeOption(QStringList &args)
{
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--home") && i + 1 < args.size()) {
            setDir(args[i + 1]);
            args.remove(i, 2);
            return;
        }
        if (args[i].startsWith(QLatin1String("--home="))) {
            setDir(args[i].mid(7));
            args.remove(i);
            return;
        }
    }
}

QString prepareUserFiles()
{
    if (!useUserFolders())
        return {};
    const QString share = installedDataDir();
    const QDir data(userDataDir());
    if (!makePrivateFolder(data.filePath(QStringLiteral("DB"))))
        return QStringLiteral("Не удалось создать папку %1").arg(data.filePath(QStringLiteral("DB")));
    if (!makePrivateFolder(userConfigDir()))
        return QStringLiteral("Не удалось создать папку %1").arg(userConfigDir());
    for (const QString &name : {QStringLiteral("DB/Base.db"), QStringLiteral("DB/Load.db")}) {
        const QString to = data.filePath(name);
        if (QFileInfo::exists(to))
            continue;
        const QString from = QDir(share).filePath(name);
        // Copied under a temporary name first, so that an interrupted copy
        // never leaves a half file that later starts would take for the
        // user's register.
        const QString part = to + QStringLiteral(".part");
        QFile::remove(part);
        // The delivered files are read-only in the installation; the copy is
        // the user's own, and his alone (it will hold personal data).
        if (!QFile::copy(from, part) || !setPrivate(part) || !QFile::rename(part, to)) {
            QFile::remove(part);
            return QStringLiteral("Не удалось скопировать %1 в %2").arg(from, to);
        }
    }
    return {};
}

QString basePath() { return QDir(dir()).filePath(QStringLiteral("DB/Base.db")); }
QString loadPath() { return QDir(dir()).filePath(QStringLiteral("DB/Load.db")); }
QString stagingFileOf(const QString &registerName)
{
    if (RegisterName::isServerName(registerName)) {
        const QByteArray key = QCryptographicHash::hash(RegisterName::parse(registerName).storable().toUtf8(),
                                                        QCryptographicHash::Sha1).toHex().left(12);
        return QDir(dir()).filePath(QStringLiteral("DB/Load.%1.db").arg(QString::fromLatin1(key)));
    }
    const QFileInfo fi(registerName);
    if (fi.fileName() == QLatin1String("Base.db"))
        return fi.absoluteDir().filePath(QStringLiteral("Load.db"));
    return fi.absoluteDir().filePath(fi.completeBaseName() + QStringLiteral(".Load.db"));
}

bool isStagingFileName(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    return name == u"Load.mdb" || name == u"Load.db" || name.endsWith(QLatin1String(".Load.db"))
           || (name.startsWith(QLatin1String("Load.")) && name.endsWith(QLatin1String(".db")));
}

QString templatesDir()
{
    if (useUserFolders())
        return QDir(installedDataDir()).filePath(QStringLiteral("templates"));
    return QDir(dir()).filePath(QStringLiteral("templates"));
}
QString profileIni()
{
    if (useUserFolders())
        return QDir(userConfigDir()).filePath(QStringLiteral("profile.Ini"));
    return QDir(dir()).filePath(QStringLiteral("profile.Ini"));
}

void setRegisterOverride(const QString &name)
{
    const QString n = name.trimmed();
    if (n.isEmpty() || RegisterName::isServerName(n))
        registerOverride() = n;
    else
        registerOverride() = QFileInfo(name).absoluteFilePath();
}

bool takeRegisterOption(QStringList &args)
{
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--db")) {
            if (i + 1 >= args.size() || args[i + 1].trimmed().isEmpty())
                return false;
            setRegisterOverride(args[i + 1]);
            args.remove(i, 2);
            return true;
        }
        if (args[i].startsWith(QLatin1String("--db="))) {
            const QString value = args[i].mid(5);
            if (value.trimmed().isEmpty())
                return false;
            setRegisterOverride(value);
            args.remove(i);
            return true;
        }
    }
    return true;
}

QStringList systemProfiles()
{
    if (!useUserFolders())
        return {};
    QStringList out;
    const QString own = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    for (const QString &d : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation))
        if (QDir::cleanPath(d) != QDir::cleanPath(own))
            out << QDir(d).filePath(QStringLiteral("kartoteka/profile.Ini"));
    // PREFIX/share/kartoteka -> PREFIX/etc/xdg/kartoteka/profile.Ini
    out << QDir::cleanPath(installedDataDir() + QStringLiteral("/../../etc/xdg/kartoteka/profile.Ini"));
    out.removeDuplicates();
    return out;
}

namespace {
QString registerSetting(QSettings &s)
{
    const QString key = QStringLiteral("%1/%2").arg(QLatin1String(kRegisterGroup), QLatin1String(kRegisterKey));
    // A value with commas (several hosts) reads as a list.
    const QVariant v = s.value(key);
    return (v.typeId() == QMetaType::QStringList ? v.toStringList().join(u',') : v.toString()).trimmed();
}

// The register of the first system-wide setting that names one (a
// relative file path taken from that setting's folder), or an empty text.
// A password there is never used: the file is every user's to read.
QString systemRegister()
{
    for (const QString &ini : systemProfiles()) {
        if (!QFileInfo(ini).isReadable())
            continue;
        QSettings s(ini, QSettings::IniFormat);
        const QString text = registerSetting(s);
        if (text.isEmpty())
            continue;
        if (!RegisterName::isServerName(text))
            return QDir::cleanPath(QFileInfo(ini).absoluteDir().absoluteFilePath(text));
        try {
            return RegisterName::parse(text).storable();
        } catch (const DbError &) {
            return text;  // opening it names the fault (its password masked)
        }
    }
    return {};
}
} // namespace

QString registerName()
{
    if (!registerOverride().isEmpty())
        return registerOverride();
    const QString ini = profileIni();
    const QString fallback = [] {
        const QString system = systemRegister();
        return system.isEmpty() ? basePath() : system;
    }();
    if (!QFileInfo::exists(ini))
        return fallback;
    QSettings s(ini, QSettings::IniFormat);
    const QString key = QStringLiteral("%1/%2").arg(QLatin1String(kRegisterGroup), QLatin1String(kRegisterKey));
    const QString text = registerSetting(s);
    if (text.isEmpty())
        return fallback;
    if (!RegisterName::isServerName(text))
        return QDir(dir()).absoluteFilePath(text);
    RegisterName name;
    try {
        name = RegisterName::parse(text);
    } catch (const DbError &) {
        return text;  // opening it names the fault (its password masked)
    }
    if (name.hasPassword()) {
        // Kept in memory for this run; the file keeps the name alone.
        rememberServerPassword(name);
        s.setValue(key, name.storable());
        s.sync();
    }
    return name.storable();
}

} // namespace kt::home
