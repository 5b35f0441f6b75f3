// kartoteka: the register's main program.
#include "app/Fonts.h"
#include "app/MainUnit.h"
#include "app/PasswordDialog.h"
#include "app/Startup.h"
#include "data/Home.h"

#include <QApplication>
#include <QFont>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

namespace {
void print(FILE *to, const QString &text)
{
    // Converts to the local 8-bit encoding for the console; the flush below brings the text out at
    // once, even into a pipe.
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fflush(to);
}
} // namespace

// Exit codes: 2 when --db lacks its value, 1 when preparing the files or the start fails,
// otherwise 0 for the information options or the result of the event loop.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kartoteka"));
    QApplication::setApplicationVersion(QStringLiteral(KT_VERSION));
    QStringList args = app.arguments();
    kt::home::takeOption(args);
    if (!kt::home::takeRegisterOption(args)) {
        print(stderr, QStringLiteral("kartoteka: после --db укажите картотеку (файл или postgresql://...)\n"));
        return 2;
    }
    bool exitAfterStart = false;
    // Starts at 1 to pass over the program name. The first information option ends the program
    // before any file is prepared, so "--exit-after-start --version" only prints the version;
    // unknown arguments are ignored.
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--version")) {
            print(stdout, QStringLiteral("kartoteka %1\n").arg(QStringLiteral(KT_VERSION)));
            return 0;
        }
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            print(stdout, QStringLiteral(
                "Использование: kartoteka [--home ПАПКА] [--db КАРТОТЕКА] [--exit-after-start]\n"
                "  --home ПАПКА         папка с DB/Base.db, DB/Load.db, templates/ и profile.Ini\n"
                "                       (иначе KARTOTEKA_HOME, иначе папка программы или, для\n"
                "                       установленной копии, папки данных и настроек пользователя)\n"
                "  --db КАРТОТЕКА       открыть эту картотеку: файл или картотеку на сервере PostgreSQL\n"
                "                       postgresql://пользователь@сервер:порт/база (иначе ключ Register\n"
                "                       раздела [Database] файла profile.Ini, иначе файл DB/Base.db);\n"
                "                       пароль берется из PGPASSWORD или ~/.pgpass, иначе запрашивается\n"
                "  --exit-after-start   открыть картотеку, показать главное окно и завершить работу\n"
                "                       (проверка установки; код 0 при успешном запуске)\n"
                "  --version            версия программы\n"));
            return 0;
        }
        if (a == QLatin1String("--exit-after-start"))
            exitAfterStart = true;
    }
    // The default font of every window.
    kt::app::installInterfaceFonts();
    kt::app::installInterfaceTranslations();
    QFont font(QStringLiteral("Microsoft Sans Serif"));
    font.setPointSize(8);
    // Must come before start() creates the splash, whose title takes its size from this font: 8 +
    // 3 = 11 points.
    QApplication::setFont(font);

    // An installed copy makes the user's register from the delivered one on
    // its first start.
    const QString prepared = kt::home::prepareUserFiles();
    if (!prepared.isEmpty()) {
        print(stderr, prepared + u'\n');
        // With --exit-after-start no error box may wait for an answer, so the text goes to stderr
        // alone; start() gets the same choice below.
        if (!exitAfterStart)
            QMessageBox::critical(nullptr, QStringLiteral("Ошибка"), prepared);
        return 1;
    }

    // The window asks the password of a server register (never kept).
    kt::app::installPasswordDialog();
    const kt::app::StartupResult r = kt::app::start({}, !exitAfterStart);
    if (!r.mainWindow) {
        if (!r.error.isEmpty())
            print(stderr, r.error + u'\n');
        return 1;
    }
    // start() has given up ownership of the window, so closing it must also delete it; the pointer
    // is not to be used after that.
    r.mainWindow->setAttribute(Qt::WA_DeleteOnClose);
    if (exitAfterStart) {
        // The zero timer fires once exec() runs. Closing the window directly here would come
        // before the event loop that the closing has to end.
        QTimer::singleShot(0, r.mainWindow, [w = r.mainWindow] {
            print(stdout, QStringLiteral("Картотека открыта: %1\n").arg(w->registerText()));
            w->close();
        });
    }
    return app.exec();
}
