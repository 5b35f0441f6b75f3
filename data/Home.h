#pragma once
// The program's home folder: DB/, templates/ and profile.Ini lie beside the
// program file, unless an installed copy names another folder (the --home
// option or the KARTOTEKA_HOME environment variable).

#include <QString>
#include <QStringList>

namespace kt::home {

// The folder in use: the override if set, else KARTOTEKA_HOME, else the
// folder of the program file.
QString dir();
void setDir(const QString &folder);

// Takes "--home DIR" / "--home=DIR" out of the arguments (if present) and
// makes it the home folder.
void takeOption(QStringList &args);

QString basePath();      // DB/Base.db
QString loadPath();      // DB/Load.db
QString templatesDir();  // templates/
QString profileIni();    // profile.Ini

} // namespace kt::home
