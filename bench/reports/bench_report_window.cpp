// The report buttons of the main window on a region-size register: for the
// object-risk and decree-806 reports, the subjects report, the plan report
// and the full export, the time the click holds the window (taking the
// list's rows), the time until the workbook is written, and the longest
// gap between the ticks of a 20 ms timer of the window meanwhile.
//
//   bench_report_window --db REGISTER
#include "app/MainUnit.h"
#include "app/ResultTabs.h"
#include "data/Connections.h"
#include "data/Home.h"
#include "reports/ui/ReportCommands.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments();
    const int i = int(args.indexOf(QStringLiteral("--db")));
    if (i < 0 || i + 1 >= args.size()) {
        std::fprintf(stderr, "usage: bench_report_window --db REGISTER\n");
        return 2;
    }
    QTemporaryDir home;
    QDir().mkpath(home.filePath(QStringLiteral("DB")));
    QFile::copy(args.at(i + 1), home.filePath(QStringLiteral("DB/Base.db")));
    QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/DB/Load.db"), home.filePath(QStringLiteral("DB/Load.db")));
    {
        // Tab 3's list is read at the window's start by a query of its own
        // (made fast elsewhere): the copy's risk_obj is emptied.
        QSqlDatabase db = kt::openRegister(home.filePath(QStringLiteral("DB/Base.db")), QStringLiteral("prep"));
        QSqlQuery(db).exec(QStringLiteral("DELETE FROM risk_obj"));
    }
    kt::closeConnection(QStringLiteral("prep"));
    QDir().mkpath(home.filePath(QStringLiteral("templates")));
    for (const QFileInfo &fi : QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/templates")).entryInfoList(QDir::Files))
        QFile::copy(fi.filePath(), home.filePath(QStringLiteral("templates/") + fi.fileName()));
    {
        QSettings s(home.filePath(QStringLiteral("profile.Ini")), QSettings::IniFormat);
        s.setValue(QStringLiteral("Reports/Folder"), home.filePath(QStringLiteral("out")));
    }
    kt::home::setDir(home.path());
    QElapsedTimer t;
    t.start();
    TForm2 w;
    w.show();
    std::printf("window made in %.1f s\n", t.nsecsElapsed() / 1e9);
    std::fflush(stdout);
    w.reports->opener = [](const QString &) {};

    qint64 last = 0, gap = 0;
    QElapsedTimer clock;
    QTimer tick;
    tick.setInterval(20);
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        gap = std::max(gap, now - last);
        last = now;
    });
    const QList<QPair<const char *, QAction *>> runs = {
        {"object risk report", w.riskObjExcel}, {"decree-806 report", w.r806Excel}, {"subjects report", w.actExcelTable},
        {"plan report", w.actExcelProsecutors}, {"full export", w.actExport}};
    for (const auto &[name, action] : runs) {
        QSignalSpy spy(w.reports, &kt::reports::ReportCommands::finished);
        clock.start();
        last = 0;
        gap = 0;
        tick.start();
        QElapsedTimer c;
        c.start();
        action->trigger();
        const double click = c.nsecsElapsed() / 1e6;
        while (spy.isEmpty())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        tick.stop();
        std::printf("%-20s click %.0f ms, written in %.1f s, longest window pause %.0f ms (%s)\n", name, click,
                    c.nsecsElapsed() / 1e9, gap / 1e6, spy.first().at(0).toBool() ? "written" : "NOT written");
        std::fflush(stdout);
    }
    return 0;
}
