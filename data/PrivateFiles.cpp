/*
 * Creates missing folders and empty files; on Unix the narrow rights go into the creating call
 * itself, so neither ever exists with wider ones.
 */
#include "data/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace kt {

bool makePrivateFolder(const QString &folder)
{
    const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (QFileInfo(path).isDir())
        return true;
    // The missing folders, outermost first.
    QStringList missing;
    // With only /a present, /a/b/c collects /a/b and /a/b/c; a missing root, its own parent, ends
    // the walk.
    for (QString p = path; !p.isEmpty() && !QFileInfo::exists(p); p = QFileInfo(p).path()) {
        missing.prepend(p);
        if (QFileInfo(p).path() == p)
            break;
    }
    for (const QString &p : missing) {
        if (QFileInfo(p).isDir())
            continue;
#ifdef Q_OS_UNIX
        // A failed mkdir is fine if the folder exists by now, for example made by another process
        // meanwhile.
        if (::mkdir(QFile::encodeName(p).constData(), kPrivateFolderMode) != 0 && !QFileInfo(p).isDir())
            return false;
#else
        if (!QDir().mkdir(p) && !QFileInfo(p).isDir())
            return false;
#endif
    }
    return QFileInfo(path).isDir();
}

bool makePrivateFile(const QString &path)
{
    if (QFileInfo::exists(path))
        return true;
    if (!makePrivateFolder(QFileInfo(path).absolutePath()))
        return false;
    QFile f(path);
    // NewOnly fails if the file appeared since the check above; that counts as success.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return QFileInfo::exists(path);
    return true;
}

bool setPrivate(const QString &path)
{
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace kt
