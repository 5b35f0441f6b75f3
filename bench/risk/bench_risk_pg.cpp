// Benchmark of the risk runs on both back ends: the same register in a file
// (SQLite) and copied into a PostgreSQL server database, the production runs
// ("Запустить расчет", "Запустить расчет 806", "Расчет риска" by activity
// types, "Расчет рангов", "Планирование") on each in turn, their times and
// the server's ratio to the file's, and a check that both back ends wrote
// the same results (every result table and the subjects' classes, reals
// within 1e-12 relative). Exit status 1 when they differ.
//
//   bench_risk_pg [--server URI] [--subjects N] [--seed S] [--register FILE]
//                 [--repeat N] [--no-analyze] [--keep-database]
//
// Each run is made --repeat times (3 by default) on both back ends in turn;
// the shortest time of each counts (the machine's other work only ever adds).
//
// --server names a database on a server in which this benchmark may create
// a database of its own (by default KARTOTEKA_BENCH_PG, else
// KARTOTEKA_TEST_PG: the tests' throw-away server). --register starts from a
// copy of a register made before instead of generating one (--subjects 40000
// --seed 1 by default: about 106,000 objects). The server copy is made with
// kartoteka-cli init-db and copy-register, then (unless --no-analyze) the
// server's planner statistics are gathered (ANALYZE), as an administrator
// would after a bulk load.
#include "data/Backend.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "data/RegisterName.h"
#include "risk/RiskEngine.h"
#include "risk/RiskVd.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace kt;

namespace {

QTextStream out(stdout);

[[noreturn]] void fail(const QString &text)
{
    QTextStream(stderr) << text << "\n";
    std::exit(2);
}

void cli(const QStringList &args)
{
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kartoteka-cli"));
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        fail(QStringLiteral("kartoteka-cli %1 failed").arg(maskPasswords(args.join(u' '))));
}

QVariant normal(const QVariant &v)
{
    if (v.isNull())
        return {};
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return v.toLongLong();
    case QMetaType::Double:
        return v.toDouble();
    default:
        return v.toString();
    }
}

QList<QVariantList> rowsOf(const QSqlDatabase &db, const QString &sql)
{
    QList<QVariantList> rows;
    QSqlQuery q = exec(db, sql);
    while (q.next()) {
        QVariantList r;
        for (int i = 0; i < q.record().count(); ++i)
            r << normal(q.value(i));
        rows << r;
    }
    std::sort(rows.begin(), rows.end(), [](const QVariantList &a, const QVariantList &b) {
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (a[i].isNull() != b[i].isNull())
                return a[i].isNull();
            if (a[i].isNull())
                continue;
            if (a[i].typeId() == QMetaType::QString || b[i].typeId() == QMetaType::QString) {
                if (a[i].toString() != b[i].toString())
                    return a[i].toString() < b[i].toString();
            } else if (a[i].toDouble() != b[i].toDouble()) {
                return a[i].toDouble() < b[i].toDouble();
            }
        }
        return false;
    });
    return rows;
}

// Empty when the results agree; else the first difference.
QString compareResults(const QSqlDatabase &a, const QSqlDatabase &b)
{
    const QStringList queries{QStringLiteral("SELECT * FROM risk_each_obj"), QStringLiteral("SELECT * FROM risk_obj"),
                              QStringLiteral("SELECT * FROM risk_806"), QStringLiteral("SELECT * FROM risk_vd"),
                              QStringLiteral("SELECT id_subject, r_class_mr, soc, r_class_806 FROM data_subject")};
    for (const QString &sql : queries) {
        const QList<QVariantList> x = rowsOf(a, sql), y = rowsOf(b, sql);
        if (x.size() != y.size())
            return QStringLiteral("%1: %2 rows and %3 rows").arg(sql).arg(x.size()).arg(y.size());
        for (qsizetype i = 0; i < x.size(); ++i) {
            for (qsizetype j = 0; j < x[i].size(); ++j) {
                const QVariant &u = x[i][j], &v = y[i][j];
                bool same = u.isNull() == v.isNull();
                if (same && !u.isNull()) {
                    if (u.typeId() == QMetaType::Double || v.typeId() == QMetaType::Double) {
                        const double p = u.toDouble(), q = v.toDouble();
                        same = p == q || std::fabs(p - q) <= 1e-12 * std::max(std::fabs(p), std::fabs(q));
                    } else {
                        same = u == v;
                    }
                }
                if (!same)
                    return QStringLiteral("%1: row %2 column %3: %4 and %5").arg(sql).arg(i).arg(j).arg(u.toString(), v.toString());
            }
        }
    }
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_risk_pg"));
    QStringList args = app.arguments().mid(1);
    QString server = qEnvironmentVariable("KARTOTEKA_BENCH_PG", qEnvironmentVariable("KARTOTEKA_TEST_PG"));
    QString source;
    int subjects = 40000, seed = 1;
    bool analyze = true, keep = false;
    int repeat = 3;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        auto value = [&] {
            if (i + 1 >= args.size())
                fail(QStringLiteral("%1: a value is missing").arg(a));
            return args[++i];
        };
        if (a == QLatin1String("--server"))
            server = value();
        else if (a == QLatin1String("--subjects"))
            subjects = value().toInt();
        else if (a == QLatin1String("--seed"))
            seed = value().toInt();
        else if (a == QLatin1String("--register"))
            source = value();
        else if (a == QLatin1String("--repeat"))
            repeat = std::max(1, value().toInt());
        else if (a == QLatin1String("--no-analyze"))
            analyze = false;
        else if (a == QLatin1String("--keep-database"))
            keep = true;
        else
            fail(QStringLiteral("unknown argument %1").arg(a));
    }
    if (server.isEmpty())
        fail(QStringLiteral("no server: --server URI, KARTOTEKA_BENCH_PG or KARTOTEKA_TEST_PG"));

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Base.db"));
    QElapsedTimer t;
    t.start();
    if (source.isEmpty()) {
        cli({QStringLiteral("init-db"), file});
        cli({QStringLiteral("--db"), file, QStringLiteral("gen"), QStringLiteral("--subjects"), QString::number(subjects),
             QStringLiteral("--seed"), QString::number(seed)});
        out << "register generated (" << subjects << " subjects, seed " << seed << ") in " << t.elapsed() / 1000.0 << " s\n";
    } else if (!QFile::copy(source, file)) {
        fail(QStringLiteral("cannot copy %1").arg(source));
    }
    out.flush();

    // A database of its own on the server.
    const QString dbName = QStringLiteral("kt_bench_risk_%1").arg(QCoreApplication::applicationPid());
    RegisterName name = RegisterName::parse(server);
    RegisterName target = name;
    target.setDatabase(dbName);
    {
        QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("admin"));
        name.apply(admin);
        if (!admin.open())
            fail(QStringLiteral("cannot connect to %1").arg(name.display()));
        exec(admin, QStringLiteral("CREATE DATABASE %1").arg(dbName));
    }
    const QString uri = target.storable();
    t.restart();
    cli({QStringLiteral("init-db"), uri});
    cli({QStringLiteral("copy-register"), file, uri});
    out << "copied into " << target.display() << " in " << t.elapsed() / 1000.0 << " s\n";

    int status = 0;
    {
        QSqlDatabase lite = openRegister(file, QStringLiteral("file"));
        QSqlDatabase pg = openRegister(uri, QStringLiteral("server"));
        out << "objects: " << scalar(lite, QStringLiteral("SELECT count(*) FROM data_object WHERE vd = 0")).toLongLong()
            << ", violation rows: " << scalar(lite, QStringLiteral("SELECT count(*) FROM data_statistic_voilations")).toLongLong() << "\n";
        if (analyze) {
            t.restart();
            exec(pg, QStringLiteral("ANALYZE"));
            out << "ANALYZE on the server: " << t.elapsed() / 1000.0 << " s\n";
        }
        risk::Options o;
        risk::PlanOptions plan;
        plan.currentYear = 2026;
        struct Step {
            const char *name;
            std::function<void(const QSqlDatabase &)> run;
        };
        const QList<Step> steps{
            {"Запустить расчет", [&](const QSqlDatabase &db) { risk::subjectRiskAll(db, o); }},
            {"Запустить расчет 806", [&](const QSqlDatabase &db) { risk::risk806All(db, o); }},
            {"Расчет риска (виды деятельности)", [&](const QSqlDatabase &db) { risk::activityRiskAll(db, o); }},
            {"Расчет рангов", [&](const QSqlDatabase &db) { risk::ranks(db, o); }},
            {"Планирование", [&](const QSqlDatabase &db) {
                 risk::PlanOptions p = plan;
                 p.capacity = risk::loadPower(db);
                 risk::plan(db, p, o);
             }},
        };
        out << QStringLiteral("%1 %2 %3 %4\n").arg(QStringLiteral("run"), -34).arg(QStringLiteral("SQLite, s"), 10)
                   .arg(QStringLiteral("server, s"), 10).arg(QStringLiteral("ratio"), 6);
        double totalLite = 0, totalPg = 0;
        for (const Step &s : steps) {
            double a = 1e300, b = 1e300;
            for (int k = 0; k < repeat; ++k) {
                t.restart();
                s.run(lite);
                a = std::min(a, t.nsecsElapsed() / 1e9);
                t.restart();
                s.run(pg);
                b = std::min(b, t.nsecsElapsed() / 1e9);
            }
            totalLite += a;
            totalPg += b;
            out << QStringLiteral("%1 %2 %3 %4\n").arg(QString::fromUtf8(s.name), -34).arg(a, 10, 'f', 2).arg(b, 10, 'f', 2).arg(b / a, 6, 'f', 2);
            out.flush();
        }
        out << QStringLiteral("%1 %2 %3 %4\n").arg(QStringLiteral("all runs"), -34).arg(totalLite, 10, 'f', 2).arg(totalPg, 10, 'f', 2)
                   .arg(totalPg / totalLite, 6, 'f', 2);
        const QString diff = compareResults(lite, pg);
        if (diff.isEmpty()) {
            out << "results: equal on both back ends\n";
        } else {
            out << "results DIFFER: " << diff << "\n";
            status = 1;
        }
    }
    closeConnection(QStringLiteral("file"));
    closeConnection(QStringLiteral("server"));
    if (!keep) {
        QSqlDatabase admin = QSqlDatabase::database(QStringLiteral("admin"));
        exec(admin, QStringLiteral("DROP DATABASE %1").arg(dbName));
    } else {
        out << "kept: " << target.display() << "\n";
    }
    return status;
}
