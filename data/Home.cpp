#include "data/Home.h"

#include <QCoreApplication>
#include <QDir>

namespace kt::home {

namespace {
QString &overrideDir()
{
    static QString value;
    return value;
}
} // namespace

QString dir()
{
    if (!overrideDir().isEmpty())
        return overrideDir();
    const QString env = qEnvironmentVariable("KARTOTEKA_HOME");
    if (!env.isEmpty())
        return QDir(env).absolutePath();
    return QCoreApplication::applicationDirPath();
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

QString basePath() { return QDir(dir()).filePath(QStringLiteral("DB/Base.db")); }
QString loadPath() { return QDir(dir()).filePath(QStringLiteral("DB/Load.db")); }
QString templatesDir() { return QDir(dir()).filePath(QStringLiteral("templates")); }
QString profileIni() { return QDir(dir()).filePath(QStringLiteral("profile.Ini")); }

} // namespace kt::home
