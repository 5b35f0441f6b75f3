// Benchmark of the datasets on the two back ends: the same register as a
// file and as a copy on a PostgreSQL server (kartoteka-cli init-db URI, then
// copy-register FILE URI). Each step is timed on both in the same run and
// the ratio server / file printed:
//   - the subjects list (TableSubject) opened, at once and off the calling
//     thread (the window's way);
//   - the objects tab opened for a number of subjects (its eleven lists);
//   - a post of one edited subject (the changed field, with the check that
//     no one changed the row meanwhile) and its undo;
//   - a subject's delete with its cascade (inside a transaction of the bench
//     that is rolled back: the register stays as it was).
//
//   bench_backends --db FILE --server URI [--subjects N] [--runs R]
#include "data/Connections.h"
#include "data/DataDriver.h"
#include "data/Db.h"
#include "data/MemTable.h"
#include "data/ObjectsTabData.h"
#include "data/SubjectsTable.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <functional>

using namespace kt;

namespace {
QTextStream out(stdout);

// The best of `runs` times of a step, in milliseconds.
double best(int runs, const std::function<void()> &step)
{
    double b = 1e300;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        step();
        b = std::min(b, t.nsecsElapsed() / 1e6);
    }
    return b;
}

struct Times {
    double open = 0, async = 0, tab = 0, post = 0, remove = 0;
    int rows = 0, tabRows = 0;
};

Times measure(const QString &name, int subjects, int runs)
{
    Times t;
    QSqlDatabase db = openRegister(name, QStringLiteral("bench"));
    {
        MemTable list;
        DataDriver driver;
        subjects::setupTableSubject(list, driver, db);
        t.open = best(runs, [&] { list.open(); });
        t.rows = list.recordCount();
        list.setAsyncOpen(true);
        t.async = best(runs, [&] {
            list.open();
            QEventLoop loop;
            list.whenLoaded([&](bool) { loop.quit(); });
            if (list.isLoading())
                loop.exec();
        });
        list.setAsyncOpen(false);
        list.open();

        // The objects tab for subjects spread over the list.
        QList<int> picked;
        QRandomGenerator rng(7);
        for (int i = 0; i < subjects; ++i)
            picked << rng.bounded(list.recordCount()) + 1;
        ObjectsTabData tab(db);
        int current = 0;
        tab.currentSubject = [&] { return list.value(QStringLiteral("id_subject")); };
        t.tab = best(runs, [&] {
            t.tabRows = 0;
            for (int recNo : std::as_const(picked)) {
                list.setRecNo(recNo);
                tab.open();
                for (MemTable *m : tab.all())
                    t.tabRows += m->loadedCount();
            }
        }) / std::max(1, int(picked.size()));
        Q_UNUSED(current);

        // One edit posted and undone (two posts).
        list.setRecNo(list.recordCount() / 2);
        const QString before = list.value(QStringLiteral("adr_building")).toString();
        t.post = best(runs, [&] {
            list.setValue(QStringLiteral("adr_building"), before + QStringLiteral("А"));
            list.post();
            list.setValue(QStringLiteral("adr_building"), before);
            list.post();
        }) / 2;

        // A subject deleted with everything it owns (one transaction), then
        // undone: inside a transaction of the bench that is rolled back.
        t.remove = best(runs, [&] {
            list.setRecNo(1 + list.recordCount() / 3);
            Transaction undo(db);
            list.remove();
        });
    }
    db = QSqlDatabase();
    closeConnection(QStringLiteral("bench"));
    return t;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString file, server;
    int subjects = 50, runs = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == u"--db")
            file = args[++i];
        else if (args[i] == u"--server")
            server = args[++i];
        else if (args[i] == u"--subjects")
            subjects = args[++i].toInt();
        else if (args[i] == u"--runs")
            runs = args[++i].toInt();
    }
    if (file.isEmpty() || server.isEmpty()) {
        out << "usage: bench_backends --db FILE --server URI [--subjects N] [--runs R]\n";
        return 2;
    }
    try {
        const Times f = measure(file, subjects, runs);
        const Times s = measure(server, subjects, runs);
        out << QStringLiteral("subjects in the list: %1 (file) / %2 (server)\n").arg(f.rows).arg(s.rows);
        auto row = [](const char *what, double a, double b) {
            out << QStringLiteral("%1  file %2 ms  server %3 ms  ratio %4\n")
                       .arg(QString::fromLatin1(what), -44)
                       .arg(a, 9, 'f', 1)
                       .arg(b, 9, 'f', 1)
                       .arg(b / std::max(a, 1e-9), 0, 'f', 2);
        };
        row("subjects list, open", f.open, s.open);
        row("subjects list, open off the thread", f.async, s.async);
        row("objects tab, open (per subject)", f.tab, s.tab);
        row("subject post (checked, one field)", f.post, s.post);
        row("subject delete with its cascade", f.remove, s.remove);
        out << QStringLiteral("objects tab rows over %1 subjects: %2 (file) / %3 (server)\n")
                   .arg(subjects).arg(f.tabRows).arg(s.tabRows);
    } catch (const DbError &e) {
        out << "error: " << e.message() << "\n";
        return 1;
    }
    return 0;
}
