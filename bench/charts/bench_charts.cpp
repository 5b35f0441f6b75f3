// The charts window "Графики" on a register after a risk run (a region's
// size: 100,000 objects): showing it (the activity-type list and the charts
// of the whole register) and choosing an activity type (its subtree); for
// each the time until the charts are rebuilt and the longest gap between the
// ticks of a 20 ms timer of the window meanwhile. Beside them, the same
// selects run to their end on the window's thread.
//
//   bench_charts --db REGISTER [--type N | --path P] [--shots DIR]
#include "data/Connections.h"
#include "data/Db.h"
#include "data/ResultQueries.h"
#include "reports/chart1.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTextStream>
#include <QTimer>
#include <cstdio>

using namespace kt;

namespace {
QTextStream out(stdout);

struct Step {
    double ms = 0, gapMs = 0;
};

// Runs `start` and waits for the window's loaded(); meanwhile a 20 ms timer
// notes the longest pause of the event loop.
Step measure(TForm17 &w, const std::function<void()> &start)
{
    QTimer timer;
    timer.setInterval(20);
    timer.setTimerType(Qt::PreciseTimer);
    QElapsedTimer clock;
    qint64 last = 0, worst = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    QSignalSpy spy(&w, &TForm17::loaded);
    clock.start();
    timer.start();
    start();
    while (spy.count() == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::processEvents();
    Step s;
    s.ms = clock.nsecsElapsed() / 1e6;
    s.gapMs = std::max(worst, clock.nsecsElapsed() - last) / 1e6;
    return s;
}

double runAll(const QSqlDatabase &db, const QStringList &texts, const QString &path)
{
    QElapsedTimer t;
    t.start();
    for (const QString &sql : texts) {
        const int uses = int(sql.count(QStringLiteral(":path")));
        QString positional = sql;
        positional.replace(QStringLiteral(":path"), QStringLiteral("?"));
        QVariantList values;
        for (int i = 0; i < uses; ++i)
            values << path;
        QSqlQuery q = exec(db, positional, values);
        while (q.next()) {
        }
    }
    return t.nsecsElapsed() / 1e6;
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QString file, shots, wanted;
    int type = 1;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == u"--db" && i + 1 < args.size())
            file = args[++i];
        else if (args[i] == u"--type" && i + 1 < args.size())
            type = args[++i].toInt();
        else if (args[i] == u"--path" && i + 1 < args.size())
            wanted = args[++i];
        else if (args[i] == u"--shots" && i + 1 < args.size())
            shots = args[++i];
    }
    if (file.isEmpty() || !QFile::exists(file)) {
        std::fprintf(stderr, "usage: bench_charts --db REGISTER [--type N | --path P] [--shots DIR]\n");
        return 2;
    }
    try {
        QSqlDatabase db = openRegister(file, kMainConnection);
        out << "risk_each_obj rows: " << scalar(db, QStringLiteral("SELECT count(*) FROM risk_each_obj")).toInt() << "\n";
        TForm17 w(db);
        const Step shown = measure(w, [&] { w.show(); });
        out << "showing (list + whole register): " << shown.ms << " ms, longest event-loop gap " << shown.gapMs
            << " ms; " << w.ComboBox1->count() << " items\n";
        if (!shots.isEmpty())
            w.grab().save(QDir(shots).filePath(QStringLiteral("charts_all.png")));
        if (!wanted.isEmpty() && w.paths.contains(wanted))
            type = int(w.paths.indexOf(wanted));
        type = std::clamp(type, 1, std::max(1, w.ComboBox1->count() - 1));
        const QString path = w.paths.value(type);
        const Step chosen = measure(w, [&] { w.ComboBox1->setCurrentIndex(type); });
        out << "choosing \"" << w.ComboBox1->currentText() << "\" (path " << path << "): " << chosen.ms
            << " ms, longest event-loop gap " << chosen.gapMs << " ms\n";
        if (!shots.isEmpty())
            w.grab().save(QDir(shots).filePath(QStringLiteral("charts_type.png")));

        const double all = runAll(db, {queries::chartActivityTypes(), queries::chartStructure(false), queries::chartRisk(false),
                                       queries::chartSubjects(false)}, QString());
        const double sub = runAll(db, {queries::chartStructure(true), queries::chartRisk(true), queries::chartSubjects(true)}, path);
        out << "the same selects on the window's thread: whole register " << all << " ms, subtree " << sub << " ms\n";
        out.flush();
        w.close();
    } catch (const DbError &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
