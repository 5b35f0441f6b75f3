#include "app/Startup.h"

#include "app/MainUnit.h"
#include "app/Splash.h"
#include "data/Db.h"
#include "data/Home.h"
#include "dictionaries/Dict_Article_of_Law.h"
#include "dictionaries/Dict_OKVED.h"
#include "dictionaries/dict_ter.h"
#include "dictionaries/dict_ved_class.h"
#ifdef KT_HAVE_RISK_UI
#include "risk/ui/Scale.h"
#include "risk/ui/TypeList.h"
#endif

#include <QApplication>
#include <QMessageBox>
#include <memory>

namespace kt::app {

StartupResult start(const std::function<void(const QString &)> &trace, bool showErrors)
{
    StartupResult r;
    auto note = [&](const QString &s) {
        if (trace)
            trace(s);
    };
    auto splash = std::make_unique<TSplash>();
    auto step = [&](const QString &text, int gauge) {
        splash->setStep(text, gauge);
        note(text + QStringLiteral("|") + QString::number(gauge));
    };
    step(QStringLiteral("Установка соединения"), 0);
    splash->show();
    splash->repaint();
    std::unique_ptr<TForm2> main;
    try {
        main = std::make_unique<TForm2>();
        note(QStringLiteral("TForm2"));
        main->show();
        const QSqlDatabase db = main->ADOConnection();
        auto create = [&](QWidget *w, const QString &name) {
            w->setObjectName(name);
            r.windows << w;
            note(name);
        };
        // Windows of the later work are created here in their order:
        // TForm9, TForm10, TForm11, TForm12, TForm7, TForm16, TsysList,
        // TForm13, TForm14, TForm15, TForm6, TForm17, TForm18, TForm19.
#ifdef KT_HAVE_RISK_UI
        create(new TsysList(db, main.get()), QStringLiteral("TsysList"));
#endif
        create(new TForm15(db, main.get()), QStringLiteral("TForm15"));
#ifdef KT_HAVE_RISK_UI
        create(new TForm6(db, main.get()), QStringLiteral("TForm6"));
#endif
        step(QStringLiteral("Загрузка: cправочник ведомственной классификации"), 30);
        QCoreApplication::processEvents();
        create(new TForm3(db, main.get()), QStringLiteral("TForm3"));
        step(QStringLiteral("Загрузка: cтатьи"), 60);
        QCoreApplication::processEvents();
        create(new TForm4(db, main.get()), QStringLiteral("TForm4"));
        step(QStringLiteral("Загрузка: ОКВЭД"), 90);
        QCoreApplication::processEvents();
        create(new TForm5(db, main.get()), QStringLiteral("TForm5"));
    } catch (const DbError &e) {
        r.error = e.message();
    } catch (const std::exception &e) {
        r.error = QString::fromUtf8(e.what());
    }
    splash->close();
    splash.reset();
    note(QStringLiteral("splash closed"));
    if (!r.error.isEmpty()) {
        r.windows.clear();
        if (main) {
            main->hide();
            main.reset();
        }
        if (showErrors)
            QMessageBox::critical(nullptr, QStringLiteral("Ошибка"), r.error);
        return r;
    }
    r.mainWindow = main.release();
    return r;
}

QWidget *startWindow(const StartupResult &r, const QString &className)
{
    for (QWidget *w : r.windows)
        if (w->objectName() == className)
            return w;
    return nullptr;
}

} // namespace kt::app
