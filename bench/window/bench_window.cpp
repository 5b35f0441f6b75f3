// Benchmark of the main window on a large register (the generated one of
// 40,000 subjects and about 100,000 objects is the size of a real region):
//
//   bench_window --db FILE [--budget SECONDS] [--steps start,run,run806,refresh] [--shots DIR]
//                [--trace] [--sorted]
//
// The register file is copied into a temporary home folder (the file itself
// is never written). Steps, each timed with the longest gap of the window's
// event loop (a timer ticking every 20 ms measures the time between its
// ticks):
//   start   start-up until the main window is shown, and until every list
//           is loaded;
//   run     menu "Запустить расчет" until "Расчет завершен" with every list
//           re-read;
//   run806  menu "Запустить расчет 806" likewise;
//   refresh "Обновить" of the subjects tab and of tabs 4 and 5, each until
//           its list is loaded again.
// Baselines in the same run, on another copy: the engine runs alone (no
// window), a plain SELECT of the rows each list shows (its tables read into
// memory value by value) and the lists' own selects read into memory one
// after the other on one connection (no dataset, no grid, no thread).
// --trace prints the time of each start-up step and the long gaps; --sorted
// sorts the grids of tabs 4 and 5 by a title before "Обновить".
// A step still running after --budget seconds (default 600) stops the
// benchmark with the time reached (a watchdog thread prints it).
#include "app/MainUnit.h"
#include "app/ResultTabs.h"
#include "app/RiskRuns.h"
#include "app/Startup.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "data/Home.h"
#include "data/ResultQueries.h"
#include "grid/Grid.h"
#include "register/SubjectsTable.h"
#include "risk/RiskEngine.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <QLabel>
#include <QMessageBox>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace kt;

namespace {

QTextStream out(stdout);

// The longest time between two ticks of a 20 ms timer while a step runs.
class GapMeter {
public:
    GapMeter()
    {
        m_timer.setInterval(20);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_timer.start();
    }
    // The longest gap so far, the time since the last tick counted too.
    qint64 stop()
    {
        tick();
        m_timer.stop();
        return m_longest;
    }
    qint64 longestSoFar() const { return std::max<qint64>(m_longest, m_clock.elapsed()); }
    // Called with each gap over 100 ms (--trace).
    std::function<void(qint64)> onLongGap;

private:
    void tick()
    {
        const qint64 gap = m_clock.restart();
        m_longest = std::max(m_longest, gap);
        if (gap > 100 && onLongGap)
            onLongGap(gap);
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

// Prints the step's time reached and ends the program when a step runs past
// the budget (the window's thread may be blocked in one call).
class Watchdog {
public:
    explicit Watchdog(int budgetSeconds) : m_budget(budgetSeconds)
    {
        m_thread = std::thread([this] {
            while (!m_quit) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                const qint64 started = m_started.load();
                if (started && nowMs() - started > qint64(m_budget) * 1000) {
                    std::fprintf(stdout, "%-28s > %d s (stopped by the budget; the window did not answer for the whole time)\n",
                                 m_step.c_str(), m_budget);
                    std::fflush(stdout);
                    _exit(0);
                }
            }
        });
    }
    ~Watchdog()
    {
        m_quit = true;
        m_thread.join();
    }
    void begin(const QString &step)
    {
        m_step = step.toStdString();
        m_started = nowMs();
    }
    void end() { m_started = 0; }

private:
    static qint64 nowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    int m_budget;
    std::string m_step;
    std::atomic<qint64> m_started{0};
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

// The process's resident memory now and at its peak (MiB), from the kernel.
QPair<qint64, qint64> memoryMiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    qint64 rss = -1, hwm = -1;
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QList<QByteArray> w = line.simplified().split(' ');
            if (w.size() >= 2 && w[0] == "VmRSS:")
                rss = w[1].toLongLong() / 1024;
            else if (w.size() >= 2 && w[0] == "VmHWM:")
                hwm = w[1].toLongLong() / 1024;
        }
    return {rss, hwm};
}

void report(const QString &step, qint64 ms, qint64 gap)
{
    const auto [rss, peak] = memoryMiB();
    out << QStringLiteral("%1 %2 ms   longest event-loop gap %3 ms   memory %4 MiB (peak %5 MiB)\n")
               .arg(step, -28).arg(ms, 8).arg(gap, 7).arg(rss).arg(peak);
    out.flush();
}

// Every list of the window is open (loaded).
bool listsLoaded(TForm2 &w)
{
    if (!(w.TableSubject.isOpen() && w.resultTabs->QueryRisk.isOpen() && w.resultTabs->QueryRisk2.isOpen()
          && w.resultTabs->QueryRisk806.isOpen()))
        return false;
    // A sorted grid shows its rows once they are in its order.
    for (Grid *g : w.findChildren<Grid *>())
        if (g->gridModel()->isOrdering())
            return false;
    return true;
}

bool waitFor(const std::function<bool()> &done)
{
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Message boxes (an error) end the benchmark's wait at once.
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            out << "message: " << box->text() << "\n";
            box->accept();
            return false;
        }
    }
    return true;
}

// The rows each list shows, read by a plain select into memory.
qint64 plainSelect(const QSqlDatabase &db)
{
    QElapsedTimer t;
    t.start();
    qint64 values = 0;
    for (const char *table : {"data_subject", "risk_obj", "risk_each_obj", "risk_806"}) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.exec(QStringLiteral("SELECT * FROM ") + QString::fromLatin1(table));
        const int n = q.record().count();
        QList<QVariantList> rows;
        while (q.next()) {
            QVariantList r;
            r.reserve(n);
            for (int i = 0; i < n; ++i)
                r << q.value(i);
            values += n;
            rows << r;
        }
    }
    Q_UNUSED(values);
    return t.elapsed();
}

// The lists' own selects, read into memory one after the other.
qint64 listSelects(const QSqlDatabase &db)
{
    QElapsedTimer t;
    t.start();
    for (const QString &sql : {subjects::selectSql(), queries::queryRiskMaxVariant(db), queries::queryRisk2(),
                               queries::queryRisk806()}) {
        QSqlQuery q = exec(db, sql);
        const int n = q.record().count();
        QList<QVariantList> rows;
        while (q.next()) {
            QVariantList r;
            r.reserve(n);
            for (int i = 0; i < n; ++i)
                r << q.value(i);
            rows << r;
        }
    }
    return t.elapsed();
}

bool copyFile(const QString &from, const QString &to)
{
    QFile::remove(to);
    if (!QFile::copy(from, to))
        return false;
    ::sync();
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QStringList args = app.arguments();
    QString db;
    QString shots;
    int budget = 600;
    bool trace = false;
    bool sorted = false;
    QStringList steps = {"start", "run", "run806", "refresh"};
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == u"--db" && i + 1 < args.size())
            db = args[++i];
        else if (args[i] == u"--budget" && i + 1 < args.size())
            budget = args[++i].toInt();
        else if (args[i] == u"--steps" && i + 1 < args.size())
            steps = args[++i].split(u',');
        else if (args[i] == u"--sorted")
            sorted = true;
        else if (args[i] == u"--trace")
            trace = true;
        else if (args[i] == u"--shots" && i + 1 < args.size())
            shots = args[++i];
    }
    if (db.isEmpty() || !QFile::exists(db)) {
        out << "usage: bench_window --db FILE [--budget SECONDS] [--steps start,run,run806,refresh] [--shots DIR]\n";
        return 2;
    }
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("DB"));
    const QString base = QDir(home.path()).filePath(QStringLiteral("DB/Base.db"));
    const QString load = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("DB/Load.db"));
    if (!copyFile(db, base)) {
        out << "cannot copy " << db << "\n";
        return 1;
    }
    if (QFile::exists(load))
        QFile::copy(load, QDir(home.path()).filePath(QStringLiteral("DB/Load.db")));
    home::setDir(home.path());
    {
        QSqlDatabase c = openRegister(base, QStringLiteral("bench-count"));
        QSqlQuery q = exec(c, QStringLiteral("SELECT (SELECT count(*) FROM data_subject), (SELECT count(*) FROM data_object),"
                                             " (SELECT count(*) FROM risk_obj), (SELECT count(*) FROM risk_each_obj),"
                                             " (SELECT count(*) FROM risk_806)"));
        q.next();
        out << QStringLiteral("register: %1 subjects, %2 objects; risk_obj %3, risk_each_obj %4, risk_806 %5 rows\n")
                   .arg(q.value(0).toInt()).arg(q.value(1).toInt()).arg(q.value(2).toInt()).arg(q.value(3).toInt())
                   .arg(q.value(4).toInt());
        q = QSqlQuery();
        c = QSqlDatabase();
        closeConnection(QStringLiteral("bench-count"));
    }

    // Baselines on a second copy.
    qint64 engineRun = 0, engine806 = 0, select = 0, lists = 0;
    {
        const QString copy = QDir(home.path()).filePath(QStringLiteral("engine.db"));
        copyFile(db, copy);
        QSqlDatabase c = openRegister(copy, QStringLiteral("bench-engine"));
        select = plainSelect(c);
        lists = listSelects(c);
        risk::Options o;
        QElapsedTimer t;
        t.start();
        risk::subjectRiskAll(c, o);
        engineRun = t.elapsed();
        t.restart();
        risk::risk806All(c, o);
        engine806 = t.elapsed();
        c = QSqlDatabase();
        closeConnection(QStringLiteral("bench-engine"));
        QFile::remove(copy);
        ::sync();
    }
    out << QStringLiteral("baseline: engine \"Запустить расчет\" %1 ms, \"Запустить расчет 806\" %2 ms, plain SELECT of the shown rows %3 ms,"
                              " the lists' own selects %4 ms\n")
               .arg(engineRun).arg(engine806).arg(select).arg(lists);
    {
        // The window's own peak from here on: what the baselines freed given
        // back to the system, and the kernel's mark of the highest resident
        // memory set back to what is resident now.
        const auto [rss, peak] = memoryMiB();
#ifdef __GLIBC__
        malloc_trim(0);
#endif
        out << QStringLiteral("baseline memory: %1 MiB resident, peak %2 MiB; %3 MiB once freed (the peak is counted again from here)\n")
                   .arg(rss).arg(peak).arg(memoryMiB().first);
        QFile refs(QStringLiteral("/proc/self/clear_refs"));
        if (refs.open(QIODevice::WriteOnly))
            refs.write("5");
    }
    out.flush();

    GapMeter gaps;
    Watchdog dog(budget);
    QElapsedTimer t;
    TForm2 *shownWindow = nullptr;
    if (trace)
        gaps.onLongGap = [&](qint64 gap) {
            out << QStringLiteral("  gap %1 ms ending at %2 ms (status: %3)\n")
                       .arg(gap).arg(t.elapsed()).arg(shownWindow ? shownWindow->panel(4)->text() : QString());
        };

    dog.begin(QStringLiteral("start"));
    gaps.start();
    t.start();
    qint64 lastStep = 0;
    app::StartupResult r = app::start(
        [&](const QString &step) {
            if (trace)
                out << QStringLiteral("  %1 ms (+%2) %3\n").arg(t.elapsed(), 6).arg(t.elapsed() - lastStep, 5).arg(step);
            lastStep = t.elapsed();
        },
        false);
    if (!r.mainWindow) {
        out << "start failed: " << r.error << "\n";
        return 1;
    }
    TForm2 &w = *r.mainWindow;
    shownWindow = r.mainWindow;
    QCoreApplication::processEvents();
    const qint64 shown = t.elapsed();
    const qint64 shownGap = gaps.longestSoFar();
    waitFor([&] { return listsLoaded(w); });
    const qint64 loaded = t.elapsed();
    const qint64 startGap = gaps.stop();
    dog.end();
    report(QStringLiteral("start: window shown"), shown, shownGap);
    report(QStringLiteral("start: every list loaded"), loaded, startGap);
    out << QStringLiteral("  goal: %1 ms (2 x plain SELECT); the lists' own selects x 2: %2 ms\n").arg(2 * select).arg(2 * lists);

    auto runStep = [&](const QString &name, QAction *action, qint64 engine) {
        dog.begin(name);
        gaps.start();
        t.restart();
        action->trigger();
        if (!shots.isEmpty()) {
            waitFor([&] {
                const QString s = w.panel(4)->text();
                return (s.contains(u'%') && !s.endsWith(QStringLiteral(" 0%"))) || !w.riskRuns->busy();
            });
            QDir().mkpath(shots);
            w.grab().save(QDir(shots).filePath(name + QStringLiteral("-running.png")));
        }
        waitFor([&] {
            return !w.IsRunning && !w.riskRuns->busy() && w.panel(4)->text() == QStringLiteral("Расчет завершен")
                && listsLoaded(w);
        });
        const qint64 ms = t.elapsed();
        report(name, ms, gaps.stop());
        dog.end();
        out << QStringLiteral("  goal: %1 ms (2 x (engine + plain SELECT)); with the lists' own selects: %2 ms\n")
                   .arg(2 * (engine + select)).arg(2 * (engine + lists));
    };
    if (steps.contains(QStringLiteral("run")))
        runStep(QStringLiteral("run: Запустить расчет"), w.actRunRisk, engineRun);
    if (steps.contains(QStringLiteral("run806")))
        runStep(QStringLiteral("run806: Запустить расчет 806"), w.actRunRisk806, engine806);
    if (!shots.isEmpty()) {
        w.requestTab(TForm2::TabVdRisk);
        QCoreApplication::processEvents();
        w.grab().save(QDir(shots).filePath(QStringLiteral("tab3.png")));
        w.requestTab(TForm2::TabSubjects);
    }

    if (steps.contains(QStringLiteral("refresh"))) {
        struct Refresh {
            const char *name;
            int tab;
            QAction *action;
            MemTable *table;
        } refreshes[] = {{"refresh: subjects", TForm2::TabSubjects, w.actRefresh, &w.TableSubject},
                         {"refresh: tab 4", TForm2::TabObjectRisk, w.riskObjRefresh, &w.resultTabs->QueryRisk2},
                         {"refresh: tab 5", TForm2::TabRisk806, w.r806Refresh, &w.resultTabs->QueryRisk806}};
        // A sorted grid sorts its new rows on arrival (tab 4 by the subject's
        // name, tab 5 by the risk).
        if (sorted) {
            if (auto *g = qobject_cast<Grid *>(w.objectRiskGrid))
                g->gridModel()->sort(g->gridModel()->columnOfField(QStringLiteral("subj_name")));
            if (auto *g = qobject_cast<Grid *>(w.risk806Grid))
                g->gridModel()->sort(g->gridModel()->columnOfField(QStringLiteral("R")), Qt::DescendingOrder);
        }
        for (const Refresh &f : refreshes) {
            w.requestTab(f.tab);
            QCoreApplication::processEvents();
            dog.begin(QString::fromUtf8(f.name));
            gaps.start();
            t.restart();
            f.action->trigger();
            if (!shots.isEmpty() && f.tab == TForm2::TabObjectRisk) {
                QCoreApplication::processEvents();
                w.grab().save(QDir(shots).filePath(QStringLiteral("tab4-loading.png")));
            }
            waitFor([&] { return f.table->isOpen() && listsLoaded(w); });
            report(QString::fromUtf8(f.name), t.elapsed(), gaps.stop());
            dog.end();
        }
        w.requestTab(TForm2::TabSubjects);
    }
    delete r.mainWindow;
    return 0;
}
