// kartoteka: the register's main program.
#include "app/MainUnit.h"
#include "app/Startup.h"
#include "data/Home.h"

#include <QApplication>
#include <QFont>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStringList args = app.arguments();
    kt::home::takeOption(args);
    // The default font of every window.
    QFont font(QStringLiteral("Microsoft Sans Serif"));
    font.setPointSize(8);
    QApplication::setFont(font);
    const kt::app::StartupResult r = kt::app::start();
    if (!r.mainWindow)
        return 1;
    r.mainWindow->setAttribute(Qt::WA_DeleteOnClose);
    return app.exec();
}
