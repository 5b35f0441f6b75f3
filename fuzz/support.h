#pragma once
// What every fuzz target shares: one application object (plugins, settings)
// and a private folder for the files a reader is given.

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace fuzz {

inline void startApplication(int *argc, char ***argv)
{
    static QCoreApplication *app = nullptr;
    if (!app)
        app = new QCoreApplication(*argc, *argv);
}

// A folder of the process that lives to its end.
inline const QTemporaryDir &folder()
{
    static QTemporaryDir dir;
    return dir;
}

// Writes the bytes to a file of the folder; its path.
inline QString writeFile(const QString &name, const char *data, size_t size)
{
    const QString path = folder().filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(data, qint64(size));
    f.close();
    return path;
}

} // namespace fuzz
