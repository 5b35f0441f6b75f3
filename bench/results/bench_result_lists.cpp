// Benchmark of the result lists on the two back ends: the same register as a
// file and as its copy on a PostgreSQL server (kartoteka-cli init-db URI,
// then copy-register FILE URI, which ends with ANALYZE). Each list's select
// is read into memory value by value; the best of --runs times on each back
// end, the ratio server / file, and whether both gave the same number of
// rows.
//
//   bench_result_lists --db FILE --server URI [--runs R]
#include "data/Connections.h"
#include "data/Db.h"
#include "data/ResultQueries.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlRecord>
#include <QTextStream>
#include <algorithm>

using namespace kt;

namespace {
QTextStream out(stdout);

struct Timed {
    // Starts above any real time, so that the first run always replaces it.
    double ms = 1e300;
    qint64 rows = 0;
};

// Needs runs of at least 1, which main ensures; otherwise the starting time would be returned as
// the result. A failed query throws, and main then ends the whole benchmark.
Timed readList(const QSqlDatabase &db, const QString &sql, int runs)
{
    Timed t;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer clock;
        clock.start();
        QSqlQuery q(db);
        // Has to be set before exec. It spares the driver from caching rows for moving backwards,
        // since the loop keeps its own copy.
        q.setForwardOnly(true);
        if (!q.exec(sql))
            throw DbError(q.lastError().text());
        const int n = q.record().count();
        qint64 rows = 0;
        // Lives for one run only. It is freed after the clock is read, so releasing the rows isn't
        // timed.
        QList<QVariantList> all;
        while (q.next()) {
            QVariantList v;
            v.reserve(n);
            for (int i = 0; i < n; ++i)
                v << q.value(i);
            all << v;
            ++rows;
        }
        // Keeps the fastest run: 120, 95 and 101 ms give 95. The row count below comes from the
        // last run.
        t.ms = std::min(t.ms, clock.nsecsElapsed() / 1e6);
        t.rows = rows;
    }
    return t;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString file, server;
    int runs = 3;
    const QStringList args = app.arguments();
    // Each option takes a value, so the last argument is never read as an option name. A --runs
    // that is zero, negative or not a number becomes 1.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == u"--db")
            file = args[++i];
        else if (args[i] == u"--server")
            server = args[++i];
        else if (args[i] == u"--runs")
            runs = std::max(1, args[++i].toInt());
    }
    if (file.isEmpty() || server.isEmpty()) {
        out << "usage: bench_result_lists --db FILE --server URI [--runs R]\n";
        return 2;
    }
    try {
        QSqlDatabase f = openRegister(file, QStringLiteral("file"));
        QSqlDatabase s = openRegister(server, QStringLiteral("server"));
        // Taken from the file alone and used for both back ends, so that both plan lists ask for
        // the same year. With no planned row the minimum is NULL and the year becomes 0.
        const int year = scalar(f, QStringLiteral("SELECT min(plan) FROM risk_each_obj WHERE plan > 0")).toInt();
        struct List {
            const char *name;
            // Takes the connection because the first list's select is built for a given database;
            // the others ignore it.
            std::function<QString(const QSqlDatabase &)> text;
        };
        const QList<List> lists = {
            {"QueryRisk (tab 3, max risk)", [](const QSqlDatabase &db) { return queries::queryRiskMaxVariant(db); }},
            {"QueryRisk all types", [](const QSqlDatabase &) { return queries::queryRiskAllTypes(); }},
            {"QueryRisk max types", [](const QSqlDatabase &) { return queries::queryRiskMaxTypes(); }},
            {"QueryRisk1 (hidden tab 2)", [](const QSqlDatabase &) { return queries::queryRisk1(); }},
            {"QueryRisk2 (tab 4)", [](const QSqlDatabase &) { return queries::queryRisk2(); }},
            {"QueryRisk806 (tab 5)", [](const QSqlDatabase &) { return queries::queryRisk806(); }},
            {"All_Objects (tab 6)", [](const QSqlDatabase &) { return queries::allObjects(); }},
            {"All_Objects duplicates", [](const QSqlDatabase &) { return queries::allObjectsDuplicates(); }},
            {"PlanQuery", [year](const QSqlDatabase &) { return queries::planQuery(year); }},
        };
        out << QStringLiteral("runs: %1 (best of), plan year %2\n").arg(runs).arg(year);
        for (const List &l : lists) {
            // The select is built before readList starts its clock, so only running and reading it
            // are timed.
            const Timed a = readList(f, l.text(f), runs);
            const Timed b = readList(s, l.text(s), runs);
            // The ratio is server over file: 50 ms and 75 ms print 1.50. The server's row count
            // appears only when it differs, and a difference doesn't change the exit status.
            out << QStringLiteral("%1  rows %2%3  file %4 ms  server %5 ms  ratio %6\n")
                       .arg(QString::fromLatin1(l.name), -30)
                       .arg(a.rows, 7)
                       .arg(a.rows == b.rows ? QStringLiteral("    ") : QStringLiteral(" (server %1)").arg(b.rows))
                       .arg(a.ms, 9, 'f', 1)
                       .arg(b.ms, 9, 'f', 1)
                       .arg(b.ms / std::max(a.ms, 1e-9), 0, 'f', 2);
            out.flush();
        }
    } catch (const DbError &e) {
        out << e.message() << "\n";
        return 1;
    }
    return 0;
}
