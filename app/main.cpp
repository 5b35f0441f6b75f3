// kartoteka: the register's main program.
#include "app/Fonts.h"
#include "app/MainUnit.h"
#include "app/PasswordDialog.h"
#include "app/Startup.h"
#include "data/Home.h"
#include "data/RegisterName.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

namespace {
void print(FILE *to, const QString &text)
{
    // Converted to the locale's encoding for the terminal, then flushed so that the text also
    // appears at once when the output goes to a pipe or file.
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fflush(to);
}

const char *const kUsage = "Использование: kartoteka [--home ПАПКА] [--db КАРТОТЕКА] [--exit-after-start]\n"
                           "               kartoteka --help | --version\n";

// The exit codes listed at the end must stay in step with main() and usageError().
QString helpText()
{
    return QString::fromUtf8(kUsage) + QStringLiteral(
        "\nКартотека контрольно-надзорной деятельности: окно программы.\n\n"
        "  --home ПАПКА         папка с DB/Base.db, DB/Load.db, templates/ и profile.Ini\n"
        "                       (иначе KARTOTEKA_HOME, иначе папка программы или, для\n"
        "                       установленной копии, ~/.local/share/kartoteka и ~/.config/kartoteka)\n"
        "  --db КАРТОТЕКА       открыть эту картотеку: файл или картотеку на сервере PostgreSQL\n"
        "                       postgresql://пользователь@сервер:порт/база (иначе ключ Register\n"
        "                       раздела [Database] файла profile.Ini, иначе DB/Base.db домашней\n"
        "                       папки: у установленной копии ~/.local/share/kartoteka/DB/Base.db).\n"
        "                       Пароль не пишите в адрес: его берут из переменной PGPASSWORD или\n"
        "                       файла ~/.pgpass, иначе программа его запрашивает\n"
        "  --exit-after-start   открыть картотеку, показать главное окно и завершить работу\n"
        "                       (проверка установки; код 0 при успешном запуске)\n"
        "  -h, --help           эта справка\n"
        "  --version            версия программы\n\n"
        "Коды завершения: 0 — выполнено, 1 — картотека не открыта, 2 — неверный вызов.\n");
}

// A refused command line: the reason, the usage and where the help is.
int usageError(const QString &reason)
{
    print(stderr, QStringLiteral("kartoteka: %1\n").arg(reason) + QString::fromUtf8(kUsage) +
                      QStringLiteral("Справка: kartoteka --help\n"));
    // Returned rather than passed to exit(), so that main() can refuse and leave in one statement.
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // A password typed into --db is taken out of what other users see of the
    // process at once. The command line is read before anything needs a
    // display: the help, the version and a refusal answer without one.
    QStringList args = kt::hideArgumentPasswords(argc, argv);
    bool exitAfterStart = false;
    // A pass of its own, so that help and version win over mistakes elsewhere: "kartoteka --wrong
    // --help" prints the help and returns 0.
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--version")) {
            print(stdout, QStringLiteral("kartoteka %1\n").arg(QStringLiteral(KT_VERSION)));
            return 0;
        }
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            print(stdout, helpText());
            return 0;
        }
    }
    // This pass only checks the form of the arguments; the values are taken by the two home calls
    // after it.
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--home") || a == QLatin1String("--db")) {
            if (i + 1 >= args.size() || args[i + 1].trimmed().isEmpty())
                return usageError(a == QLatin1String("--db") ? QStringLiteral("после --db укажите картотеку (файл или postgresql://...)")
                                                             : QStringLiteral("после --home укажите папку"));
            // Steps over the value, which would otherwise be refused as an extra argument.
            ++i;
        } else if (a.startsWith(QLatin1String("--home=")) || a.startsWith(QLatin1String("--db="))) {
            // Everything after the first "=" counts as the value, so "--db=a=b" has the value
            // "a=b". The refusal names only the part before it.
            if (a.section(u'=', 1).trimmed().isEmpty())
                return usageError(QStringLiteral("параметру %1 нужно значение").arg(a.section(u'=', 0, 0)));
        } else if (a == QLatin1String("--exit-after-start")) {
            exitAfterStart = true;
        } else if (a.startsWith(u'-')) {
            return usageError(QStringLiteral("неизвестный параметр: %1").arg(a));
        } else {
            return usageError(QStringLiteral("лишний аргумент: %1").arg(a));
        }
    }
    // Done before prepareUserFiles() and start(), which work with the chosen home folder and
    // register.
    kt::home::takeOption(args);
    kt::home::takeRegisterOption(args);

    // Qt's own options, such as -style, do not get this far: the loop above answers them as
    // unknown with code 2.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kartoteka"));
    QApplication::setApplicationVersion(QStringLiteral(KT_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/kartoteka.svg")));
    QGuiApplication::setDesktopFileName(QStringLiteral("kartoteka"));
    // The default font of every window.
    kt::app::installInterfaceFonts();
    kt::app::installInterfaceTranslations();
    QFont font(QStringLiteral("Microsoft Sans Serif"));
    font.setPointSize(8);
    // Set before the first message box or window is made, so that all of them start with it.
    QApplication::setFont(font);

    // An installed copy makes the user's register from the delivered one on
    // its first start.
    const QString prepared = kt::home::prepareUserFiles();
    // A text here means failure. With --exit-after-start it goes to stderr only, since a message
    // box would wait for a click and hold up an unattended check.
    if (!prepared.isEmpty()) {
        print(stderr, prepared + u'\n');
        if (!exitAfterStart)
            QMessageBox::critical(nullptr, QStringLiteral("Ошибка"), prepared);
        return 1;
    }

    // The window asks the password of a server register (never kept).
    kt::app::installPasswordDialog();
    const kt::app::StartupResult r = kt::app::start({}, !exitAfterStart);
    if (!r.mainWindow) {
        // A declined password question also arrives here with a text, so it is reported on stderr
        // and ends with code 1 even though no box was shown.
        if (!r.error.isEmpty())
            print(stderr, r.error + u'\n');
        return 1;
    }
    // start() has released its ownership of the window, so the window deletes itself when closed.
    r.mainWindow->setAttribute(Qt::WA_DeleteOnClose);
    if (exitAfterStart) {
        // Runs once app.exec() is handling events. Closing the last window then ends the loop by
        // Qt's default, and the process returns 0.
        QTimer::singleShot(0, r.mainWindow, [w = r.mainWindow] {
            print(stdout, QStringLiteral("Картотека открыта: %1\n").arg(w->registerText()));
            w->close();
        });
    }
    return app.exec();
}
