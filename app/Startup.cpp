#include "app/Startup.h"

#include "app/MainUnit.h"
#include "app/PasswordDialog.h"
#include "app/Splash.h"
#include "data/Upgrade.h"
#include "data/Db.h"
#include "data/RegisterRights.h"
#include "data/Home.h"
#include "data/RegisterName.h"
#include "data/ServerRegister.h"
#include "dictionaries/Dict_Article_of_Law.h"
#include "dictionaries/Dict_OKVED.h"
#include "dictionaries/dict_ter.h"
#include "dictionaries/dict_ved_class.h"
#include "register/EditSubject.h"
#include "register/SubjectsList.h"
#include "risk/ui/PowUnit.h"
#include "risk/ui/Scale.h"
#include "risk/ui/TypeList.h"

#include <QApplication>
#include <QMessageBox>
#include <QToolBar>
#include <memory>

namespace kt::app {

// The toolbar button showing a command: the host of a drop-down window.
static QWidget *toolButtonOf(QAction *action)
{
    for (QObject *o : action->associatedObjects())
        if (auto *tb = qobject_cast<QToolBar *>(o))
            if (QWidget *w = tb->widgetForAction(action))
                return w;
    return nullptr;
}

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
    // A server register's password is asked with the splash out of the way;
    // a declined question ends the start without an error box.
    bool declined = false;
    setPasswordProvider([&](const RegisterName &name, const QString &reason, QString *password) {
        splash->hide();
        note(QStringLiteral("password asked|") + reason.section(u'\n', 0, 0));
        const bool given = PasswordDialog::ask(name, reason, password);
        declined = !given;
        splash->show();
        splash->repaint();
        return given;
    });
    struct ProviderReset {
        ~ProviderReset() { installPasswordDialog(); }
    } providerReset;
    try {
        main = std::make_unique<TForm2>();
        note(QStringLiteral("TForm2"));
        main->show();
        // The window paints before the other windows are made.
        QCoreApplication::processEvents();
        const QSqlDatabase db = main->ADOConnection();
        auto create = [&](QWidget *w, const QString &name) {
            w->setObjectName(name);
            r.windows << w;
            note(name);
        };
        // Windows of the later work are created here in their order:
        // TForm9, TForm10, TForm11, TForm12, TForm7, TForm16, TsysList,
        // TForm13, TForm14, TForm15, TForm6, TForm17, TForm18, TForm19.
        auto *types = new TsysList(db, main.get());
        create(types, QStringLiteral("TsysList"));
        // "Типы": the types list for editing, below its button.
        main->actTypes->setEnabled(true);
        QObject::connect(main->actTypes, &QAction::triggered, types,
                         [types, a = main->actTypes] { types->Edit(toolButtonOf(a)); });
        // The subject types picker of the "Тип" column: the ticked names, each
        // followed by a comma; the list is unticked afterwards in every case.
        main->subjectsList->typesPicker = [types](QWidget *anchor, QString &text) {
            const bool ok = types->Execute(anchor, text) == QDialog::Accepted;
            if (ok)
                text = types->checkedList();
            types->untickAll();
            return ok;
        };
        create(new TForm15(db, main.get()), QStringLiteral("TForm15"));
        auto *scale = new TForm6(db, main.get());
        create(scale, QStringLiteral("TForm6"));
        // "Шкала": the scale window below its button.
        main->actScale->setEnabled(true);
        QObject::connect(main->actScale, &QAction::triggered, scale,
                         [scale, a = main->actScale] { scale->Execute(toolButtonOf(a)); });
        // The capacity window of the planning.
        create(new TForm18(db, main.get()), QStringLiteral("TForm18"));
        step(QStringLiteral("Загрузка: cправочник ведомственной классификации"), 30);
        QCoreApplication::processEvents();
        create(new TForm3(db, main.get()), QStringLiteral("TForm3"));
        step(QStringLiteral("Загрузка: cтатьи"), 60);
        QCoreApplication::processEvents();
        create(new TForm4(db, main.get()), QStringLiteral("TForm4"));
        step(QStringLiteral("Загрузка: ОКВЭД"), 90);
        QCoreApplication::processEvents();
        auto *okved = new TForm5(db, main.get());
        create(okved, QStringLiteral("TForm5"));
        // The OKVED picker of the subjects grid and the subject editor.
        main->subjectsList->okvedPicker = okved;
        main->subjectCommands->okvedPicker = okved;
        // The commands beyond the session's rights are offered disabled.
        main->applyRights(kt::readRights(db));
    } catch (const DbError &e) {
        r.error = e.message();
    } catch (const std::exception &e) {
        r.error = QString::fromUtf8(e.what());
    }
    splash->close();
    splash.reset();
    note(QStringLiteral("splash closed"));
    if (!r.error.isEmpty()) {
        if (declined) {
            r.cancelled = true;
            showErrors = false;
            const QString name = home::registerName();
            r.error = QStringLiteral("Картотека %1 не открыта: пароль не введен")
                          .arg(RegisterName::isServerName(name) ? maskPasswords(name) : name);
        }
        r.windows.clear();
        if (main) {
            main->hide();
            main.reset();
        }
        if (showErrors)
            QMessageBox::critical(nullptr, QStringLiteral("Ошибка"), r.error);
        return r;
    }
    // What opening the register had to tell (an upgrade and the copy it
    // kept, an old register read as it is): a notice over the window that
    // does not hold up the work.
    const QStringList notices = takeRegisterNotices();
    for (const QString &text : notices)
        note(QStringLiteral("notice|") + text);
    if (!notices.isEmpty()) {
        auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Картотека"), notices.join(QStringLiteral("\n\n")),
                                    QMessageBox::Ok, main.get());
        box->setObjectName(QStringLiteral("registerNotice"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->show();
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
