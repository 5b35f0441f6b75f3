/*
 * Registers the interface's font faces and Qt's Russian texts with the application; each result is
 * kept in a function-local static, so a call after success repeats no work.
 */
#include "app/Fonts.h"

#include <QCoreApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QTranslator>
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
        // Asked again, because the files registered above may have added the family; the answer
        // picks both the substitution list and the returned name.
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

bool installInterfaceTranslations()
{
    static QTranslator *translator = nullptr;
    if (translator)
        return true;
    // The application owns the translator, so it outlives this call. A failed load deletes it and
    // leaves the static null, so a later call tries again.
    auto *t = new QTranslator(QCoreApplication::instance());
    if (!t->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete t;
        return false;
    }
    QCoreApplication::installTranslator(t);
    translator = t;
    return true;
}

} // namespace kt::app
