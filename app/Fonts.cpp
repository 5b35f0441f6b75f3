#include "app/Fonts.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace kt::app {

QString installInterfaceFonts()
{
    static const QString family = [] {
        const QString tahoma = QStringLiteral("Tahoma");
        if (!QFontDatabase::families().contains(tahoma)) {
            for (const QString &dir : {QStringLiteral("/usr/share/wine/fonts"), QStringLiteral("/usr/lib/wine/fonts")}) {
                for (const QString &file : {QStringLiteral("tahoma.ttf"), QStringLiteral("tahomabd.ttf")}) {
                    const QString path = dir + u'/' + file;
                    if (QFile::exists(path))
                        QFontDatabase::addApplicationFont(path);
                }
            }
        }
        const bool have = QFontDatabase::families().contains(tahoma);
        const QString fallback = QStringLiteral("DejaVu Sans");
        QFont::insertSubstitutions(QStringLiteral("Microsoft Sans Serif"),
                                   have ? QStringList{tahoma, fallback} : QStringList{fallback});
        if (!have)
            QFont::insertSubstitution(tahoma, fallback);
        return have ? tahoma : fallback;
    }();
    return family;
}

} // namespace kt::app
