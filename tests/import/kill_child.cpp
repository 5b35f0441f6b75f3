// A workbook import that stops at its first duplicate subject and waits
// there, inside the merge, until it is killed (for the kill test).
#include "data/Connections.h"
#include "import/Staging.h"

#include <QCoreApplication>
#include <QThread>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() != 4)
        return 2;
    QSqlDatabase w = kt::openRegister(a[1], QStringLiteral("w"));
    QSqlDatabase s = kt::openRegister(a[2], QStringLiteral("s"), kt::RegisterKind::Staging);
    kt::imp::Run run;
    run.askDuplicate = [](const QString &, bool *) -> int {
        std::printf("ASK\n");
        std::fflush(stdout);
        QThread::sleep(60);
        return kt::imp::AddObjects;
    };
    kt::imp::importWorkbook(a[3], s, w, run);
    return 0;
}
