// Benchmark of the main window on a register of a PostgreSQL server against
// the same register as a file:
//
//   bench_server_window --db FILE --server URI [--runs R] [--shots DIR]
//
// The file is copied into a temporary home folder, and into a new database
// of the server named by URI (created by the benchmark with the register's
// schema, filled by copyRegister, dropped at the end). Each run starts the
// window on the file and on the server, one after the other, and times the
// start until the window is shown and until every list is loaded, with the
// longest gap of the window's event loop, then "Обновить" of the subjects
// until the list is read again; the best of R runs of each is
// printed with the ratio server / file. --shots DIR saves the window on the
// server register (the subjects tab with its lists loaded, the objects tab
// of the first subject, the object-risk tab) as PNG files.
#include "app/MainUnit.h"
#include "app/ResultTabs.h"
#include "app/Startup.h"
#include "data/Connections.h"
#include "data/CopyRegister.h"
#include "data/Db.h"
#include "data/Home.h"
#include "data/Register.h"
#include "data/RegisterName.h"
#include "data/ServerRegister.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>

using namespace kt;

namespace {

QTextStream out(stdout);

bool listsLoaded(TForm2 &w)
{
    return w.TableSubject.isOpen() && w.resultTabs->QueryRisk.isOpen() && w.resultTabs->QueryRisk2.isOpen()
        && w.resultTabs->QueryRisk806.isOpen();
}

// Waits with the event loop running; a message box (an error) ends the wait.
bool waitFor(const std::function<bool()> &done)
{
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            out << "message: " << box->text() << "\n";
            out.flush();
            box->accept();
            return false;
        }
    }
    return true;
}

struct StartTimes {
    qint64 shown = 0, loaded = 0, gap = 0, refresh = 0;
    int subjects = 0;
};

// Starts the window on `registerName`, waits for every list, closes it.
bool startOnce(const QString &registerName, StartTimes *times, const QString &shots)
{
    home::setRegisterOverride(registerName);
    QElapsedTimer gapClock, t;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setInterval(20);
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] { longest = std::max(longest, gapClock.restart()); });
    gapClock.start();
    ticker.start();
    t.start();
    app::StartupResult r = app::start({}, false);
    if (!r.mainWindow) {
        out << "start failed: " << r.error << "\n";
        return false;
    }
    std::unique_ptr<TForm2> w(r.mainWindow);
    QCoreApplication::processEvents();
    times->shown = t.elapsed();
    const bool ok = waitFor([&] { return listsLoaded(*w); });
    times->loaded = t.elapsed();
    longest = std::max(longest, gapClock.elapsed());
    ticker.stop();
    times->gap = longest;
    times->subjects = w->TableSubject.recordCount();
    // "Обновить" of the subjects tab until the list is read again.
    if (ok) {
        QElapsedTimer r;
        r.start();
        w->actRefresh->trigger();
        waitFor([&] { return w->TableSubject.isOpen() && !w->TableSubject.isLoading(); });
        times->refresh = r.elapsed();
    }
    if (ok && !shots.isEmpty()) {
        QDir().mkpath(shots);
        QCoreApplication::processEvents();
        w->grab().save(QDir(shots).filePath(QStringLiteral("server-subjects.png")));
        if (w->requestTab(TForm2::TabObjects)) {
            QCoreApplication::processEvents();
            w->grab().save(QDir(shots).filePath(QStringLiteral("server-objects.png")));
        }
        if (w->requestTab(TForm2::TabObjectRisk)) {
            QCoreApplication::processEvents();
            w->grab().save(QDir(shots).filePath(QStringLiteral("server-object-risk.png")));
        }
        w->requestTab(TForm2::TabSubjects);
    }
    w->close();
    w.reset();
    home::setRegisterOverride(QString());
    return ok;
}

void onServer(const QString &uri, const QString &sql)
{
    const QString conn = QStringLiteral("bench-admin");
    {
        QSqlDatabase db = connectServer(RegisterName::parse(uri), conn);
        exec(db, sql);
    }
    closeConnection(conn);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString file, server, shots;
    int runs = 3;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == u"--db" && i + 1 < args.size())
            file = args[++i];
        else if (args[i] == u"--server" && i + 1 < args.size())
            server = args[++i];
        else if (args[i] == u"--runs" && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == u"--shots" && i + 1 < args.size())
            shots = args[++i];
    }
    if (file.isEmpty() || !QFile::exists(file) || !RegisterName::isServerName(server)) {
        out << "usage: bench_server_window --db FILE --server URI [--runs R] [--shots DIR]\n";
        return 2;
    }
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("DB"));
    const QString base = QDir(home.path()).filePath(QStringLiteral("DB/Base.db"));
    if (!QFile::copy(file, base)) {
        out << "cannot copy " << file << "\n";
        return 1;
    }
    const QString load = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("DB/Load.db"));
    if (QFile::exists(load))
        QFile::copy(load, QDir(home.path()).filePath(QStringLiteral("DB/Load.db")));
    home::setDir(home.path());

    RegisterName target = RegisterName::parse(server);
    target.setDatabase(QStringLiteral("kt_bench_window_%1").arg(QCoreApplication::applicationPid()));
    const QString uri = target.storable();
    int rc = 0;
    try {
        onServer(server, QStringLiteral("CREATE DATABASE %1").arg(target.database()));
        createRegister(uri, RegisterKind::Working);
        QElapsedTimer t;
        t.start();
        {
            QSqlDatabase from = openRegister(base, QStringLiteral("bench-from"));
            QSqlDatabase to = openRegister(uri, QStringLiteral("bench-to"));
            const CopyStats s = copyRegister(from, to);
            out << QStringLiteral("copied to %1: %2 tables, %3 rows in %4 ms\n").arg(uri).arg(s.tables).arg(s.rows).arg(t.elapsed());
        }
        closeConnection(QStringLiteral("bench-from"));
        closeConnection(QStringLiteral("bench-to"));
        onServer(uri, QStringLiteral("VACUUM ANALYZE"));

        StartTimes bestFile, bestServer;
        bestFile.loaded = bestServer.loaded = std::numeric_limits<qint64>::max();
        for (int i = 0; i < runs && rc == 0; ++i) {
            StartTimes f, s;
            if (!startOnce(base, &f, {}) || !startOnce(uri, &s, i == 0 ? shots : QString())) {
                rc = 1;
                break;
            }
            out << QStringLiteral("run %1: file shown %2 ms, loaded %3 ms (gap %4 ms), Обновить %5 ms; "
                                  "server shown %6 ms, loaded %7 ms (gap %8 ms), Обновить %9 ms\n")
                       .arg(i + 1).arg(f.shown).arg(f.loaded).arg(f.gap).arg(f.refresh).arg(s.shown).arg(s.loaded).arg(s.gap)
                       .arg(s.refresh);
            out.flush();
            if (f.loaded < bestFile.loaded)
                bestFile = f;
            if (s.loaded < bestServer.loaded)
                bestServer = s;
        }
        if (rc == 0) {
            out << QStringLiteral("subjects: %1 (file), %2 (server)\n").arg(bestFile.subjects).arg(bestServer.subjects);
            out << QStringLiteral("start to every list loaded, best of %1: file %2 ms, server %3 ms, server / file %4\n")
                       .arg(runs).arg(bestFile.loaded).arg(bestServer.loaded)
                       .arg(double(bestServer.loaded) / double(std::max<qint64>(1, bestFile.loaded)), 0, 'f', 2);
            out << QStringLiteral("window shown: file %1 ms, server %2 ms; longest event-loop gap: file %3 ms, server %4 ms\n")
                       .arg(bestFile.shown).arg(bestServer.shown).arg(bestFile.gap).arg(bestServer.gap);
        }
    } catch (const DbError &e) {
        out << "error: " << e.message() << "\n";
        rc = 1;
    }
    try {
        onServer(server, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(target.database()));
    } catch (const DbError &e) {
        out << "could not drop " << target.database() << ": " << e.message() << "\n";
    }
    return rc;
}
