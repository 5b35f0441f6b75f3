// Benchmark of the risk engine: "Запустить расчет" and "Запустить расчет 806"
// on a generated register of (by default) 100,000 objects, the production
// form against the row-by-row reference form in the same run, on two copies
// of the same register. Prints times, their ratio, peak memory and the size
// of the register, and checks that both forms wrote the same rows.
//
//   bench_risk [--objects N] [--fixture] [--analyze] [--budget SECONDS]
//              [--budget806 SECONDS] [--keep FILE] [--make-only] [--transaction]
//              [--vd] [--register FILE]
//
// --register starts from a copy of a register made before (for example with
// --keep, or by kartoteka-cli gen) instead of generating one.
// --vd measures instead the risk by activity types ("Расчет риска"), the
// ranks and the planning, on a register whose risk has been computed first
// (the production "Запустить расчет", then copied, so both copies start
// alike); the planning plans as if the current year were 2026, with the
// capacities of table Power.
//
// --fixture uses the risk tests' own synthetic register even when the
// register generator is available. --analyze gathers the database's planner
// statistics on both copies first (the register as generated has none, and
// the row-by-row statements then scan a whole activity type's links per
// query). --budget stops a reference step that runs longer (through the
// engine's abort flag) and projects its full time from the share of subjects
// it has done; the agreement check then covers only completed runs.
// --budget806 does the same for the reference "Запустить расчет 806" alone
// (it takes far longer than the rest).
// --transaction measures instead what the runs' one transaction costs: the
// production runs as they are (one transaction from the first write to the
// last) against the same steps committed every 2000 subjects, each on its
// own copy, with their times and the size the write-ahead log reached; and
// the quick integrity check kartoteka-cli makes before a writing command.
#include "bench/risk/QuirkyRegister.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "data/Register.h"
#include "risk/RiskEngine.h"
#include "risk/RiskVd.h"
#include "risk/RiskVdCore.h"
#include "generator/Generator.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTextStream>

#include "risk/RiskCore.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace kt;

static double peakMiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// A digest of the result tables and subject columns (floats to 12 digits).
static QByteArray digest(const QSqlDatabase &db)
{
    QCryptographicHash h(QCryptographicHash::Sha1);
    for (const char *sql : {"SELECT * FROM risk_each_obj ORDER BY id_subject, id_object, id_ved_class, R, Rw, Rs, Rp, Rf, Rair, Rsoil, Rwater",
                            "SELECT * FROM risk_obj ORDER BY id_subject, id_ved_class, R",
                            "SELECT * FROM risk_806 ORDER BY id_subject, id_object, id_ved_class, R",
                            "SELECT id_subject, R_class_mr, soc, R_class_806 FROM data_subject ORDER BY id_subject"}) {
        QSqlQuery q = exec(db, QString::fromLatin1(sql));
        while (q.next()) {
            for (int i = 0; i < q.record().count(); ++i) {
                const QVariant v = q.value(i);
                h.addData((v.isNull() ? QStringLiteral("N") : v.typeId() == QMetaType::Double ? QString::number(v.toDouble(), 'g', 12) : v.toString()).toUtf8());
                h.addData(",");
            }
        }
    }
    return h.result().toHex();
}

// A digest of what the activity-type run, the ranks and the planning write.
static QByteArray digestVd(const QSqlDatabase &db)
{
    QCryptographicHash h(QCryptographicHash::Sha1);
    for (const char *sql : {"SELECT * FROM risk_vd ORDER BY id_subject, id_ved_class, R, L, S",
                            "SELECT id_subject, id_ved_class, R, Rang FROM risk_obj ORDER BY id_subject, id_ved_class, R, Rang",
                            "SELECT id_subject, id_object, id_ved_class, R, Rang, plan, work_h, cust_h, pop_h, child_h, zpp_h, epid_h"
                            " FROM risk_each_obj ORDER BY id_subject, id_object, id_ved_class, R, Rang, plan, work_h, cust_h",
                            "SELECT id_subject, R_class_mr, soc FROM data_subject ORDER BY id_subject"}) {
        QSqlQuery q = exec(db, QString::fromLatin1(sql));
        while (q.next()) {
            for (int i = 0; i < q.record().count(); ++i) {
                const QVariant v = q.value(i);
                h.addData((v.isNull() ? QStringLiteral("N") : v.typeId() == QMetaType::Double ? QString::number(v.toDouble(), 'g', 12) : v.toString()).toUtf8());
                h.addData(",");
            }
        }
    }
    return h.result().toHex();
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QStringList args = app.arguments().mid(1);
    qint64 objects = 100000;
    bool useFixture = false;
    QString keep;
    bool makeOnly = false;  // only make the register (with --keep)
    bool analyze = false;
    bool transaction = false;  // only the cost of the runs' one transaction
    double budget = 0;      // seconds; 0: no limit
    double budget806 = -1;  // seconds; below 0: as --budget
    bool vd = false;        // the activity-type run, ranks and planning
    QString from;           // a register to start from
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--objects") && i + 1 < args.size())
            objects = args[++i].toLongLong();
        else if (args[i] == QLatin1String("--fixture"))
            useFixture = true;
        else if (args[i] == QLatin1String("--keep") && i + 1 < args.size())
            keep = args[++i];
        else if (args[i] == QLatin1String("--make-only"))
            makeOnly = true;
        else if (args[i] == QLatin1String("--analyze"))
            analyze = true;
        else if (args[i] == QLatin1String("--transaction"))
            transaction = true;
        else if (args[i] == QLatin1String("--budget") && i + 1 < args.size())
            budget = args[++i].toDouble();
        else if (args[i] == QLatin1String("--budget806") && i + 1 < args.size())
            budget806 = args[++i].toDouble();
        else if (args[i] == QLatin1String("--vd"))
            vd = true;
        else if (args[i] == QLatin1String("--register") && i + 1 < args.size())
            from = args[++i];
        else {
            out << "usage: bench_risk [--objects N] [--fixture] [--analyze] [--budget SECONDS] [--budget806 SECONDS] [--keep FILE] [--make-only] [--transaction] [--vd] [--register FILE]\n";
            return 2;
        }
    }
    try {
        QTemporaryDir dir;
        const QString prodPath = dir.filePath(QStringLiteral("prod.db")), refPath = dir.filePath(QStringLiteral("ref.db"));
        if (!from.isEmpty()) {
            QSqlDatabase source = openRegister(from, QStringLiteral("source"));
            exec(source, QStringLiteral("VACUUM INTO ?"), {prodPath});
            source = QSqlDatabase();
            closeConnection(QStringLiteral("source"));
        } else {
            createRegister(prodPath, RegisterKind::Working);
        }
        QSqlDatabase prod = openRegister(prodPath, QStringLiteral("prod"));
        QElapsedTimer t;
        t.start();
        qint64 made = 0;
        if (!from.isEmpty()) {
        } else if (useFixture) {
            risk::fixture::fill(prod, 0, 1);
            for (quint64 seed = 1; made < objects; ++seed)
                made += risk::fixture::fill(prod, int(std::max<qint64>(1, (objects - made) * 10 / 33 + 1)), seed, false).objects;
        }
        else {
            for (quint64 seed = 1; made < objects; ++seed) {
                gen::Options g;
                g.subjects = int(std::max<qint64>(1, (objects - made) * 2 / 11 + 1));
                g.seed = seed;
                made += gen::generate(prod, g).objects;
            }
        }
        out << "register: " << (useFixture ? "risk fixture" : "generator") << ", "
            << scalar(prod, QStringLiteral("SELECT count(*) FROM data_subject")).toLongLong() << " subjects, "
            << scalar(prod, QStringLiteral("SELECT count(*) FROM data_object WHERE vd = 0")).toLongLong() << " objects, "
            << scalar(prod, QStringLiteral("SELECT count(*) FROM data_object WHERE vd = 1")).toLongLong() << " pseudo-objects, "
            << scalar(prod, QStringLiteral("SELECT count(*) FROM dict_join")).toLongLong() << " links, "
            << scalar(prod, QStringLiteral("SELECT count(*) FROM data_statistic_voilations")).toLongLong() << " violation rows; made in "
            << t.elapsed() / 1000.0 << " s\n";
        if (vd) {
            // The risk computed first: ranks and planning work on its rows.
            t.restart();
            risk::subjectRiskAll(prod, risk::Options{});
            out << "risk computed first (production \"Запустить расчет\", " << QString::number(t.elapsed() / 1000.0, 'f', 1) << " s)\n";
        }
        exec(prod, QStringLiteral("VACUUM INTO ?"), {refPath});
        out << "file size: " << QString::number(QFileInfo(refPath).size() / 1048576.0, 'f', 1) << " MiB\n";
        if (makeOnly) {
            if (!keep.isEmpty())
                exec(prod, QStringLiteral("VACUUM INTO ?"), {keep});
            return 0;
        }
        if (transaction) {
            // Two more copies: one for each form, each run once.
            const QString onePath = dir.filePath(QStringLiteral("one.db")), batchedPath = dir.filePath(QStringLiteral("batched.db"));
            exec(prod, QStringLiteral("VACUUM INTO ?"), {onePath});
            exec(prod, QStringLiteral("VACUUM INTO ?"), {batchedPath});
            QSqlDatabase one = openRegister(onePath, QStringLiteral("one"));
            QSqlDatabase batched = openRegister(batchedPath, QStringLiteral("batched"));
            auto walMiB = [](const QString &path) { return QFileInfo(path + QStringLiteral("-wal")).size() / 1048576.0; };
            auto truncateWal = [](const QSqlDatabase &db) { exec(db, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")); };
            {
                ::sync();
                t.restart();
                const QVariant check = scalar(one, QStringLiteral("PRAGMA quick_check"));
                out << "quick_check: " << check.toString() << " in " << QString::number(t.nsecsElapsed() / 1e9, 'f', 3) << " s\n";
            }
            struct Step {
                const char *name;
                std::function<void(const QSqlDatabase &)> whole, batched;
            };
            const risk::Options po;
            const Step steps[] = {
                {"Запустить расчет", [&](const QSqlDatabase &db) { risk::subjectRiskAll(db, po); },
                 [&](const QSqlDatabase &db) {
                     risk::core::Reporter rep(po);
                     const auto in = risk::core::production::loadInputs(db, std::nullopt, false);
                     risk::core::production::subjectsAll(db, po, rep, in.get());
                     risk::core::production::objectsAll(db, po, rep, in.get());
                 }},
                {"Запустить расчет 806", [&](const QSqlDatabase &db) { risk::risk806All(db, po); },
                 [&](const QSqlDatabase &db) {
                     risk::core::Reporter rep(po);
                     risk::core::production::r806All(db, po, rep);
                 }},
            };
            for (const Step &step : steps) {
                double times[2] = {0, 0}, wal[2] = {0, 0};
                // Twice each, alternating, the better time kept.
                for (int round = 0; round < 2; ++round) {
                    for (int form = 0; form < 2; ++form) {
                        const QSqlDatabase &db = form == 0 ? one : batched;
                        const QString &path = form == 0 ? onePath : batchedPath;
                        truncateWal(db);
                        ::sync();
                        t.restart();
                        (form == 0 ? step.whole : step.batched)(db);
                        const double secs = t.nsecsElapsed() / 1e9;
                        times[form] = round == 0 ? secs : std::min(times[form], secs);
                        wal[form] = std::max(wal[form], walMiB(path));
                    }
                }
                out << step.name << ": one transaction " << QString::number(times[0], 'f', 3) << " s, write-ahead log "
                    << QString::number(wal[0], 'f', 1) << " MiB; committed every 2000 subjects " << QString::number(times[1], 'f', 3)
                    << " s, write-ahead log " << QString::number(wal[1], 'f', 1) << " MiB; time ratio "
                    << QString::number(times[0] / times[1], 'f', 2) << "\n";
                out.flush();
            }
            const bool same = digest(one) == digest(batched);
            out << "results of both forms " << (same ? "agree" : "DIFFER") << "\n";
            return same ? 0 : 1;
        }
        QSqlDatabase ref = openRegister(refPath, QStringLiteral("ref"));
        out << "peak memory before the runs: " << QString::number(peakMiB(), 'f', 1) << " MiB\n";
        out.flush();

        if (analyze) {
            exec(prod, QStringLiteral("ANALYZE"));
            exec(ref, QStringLiteral("ANALYZE"));
            out << "planner statistics gathered (ANALYZE) on both copies\n";
        }
        out.flush();

        // One step of a run in the reference form, stopped after `limit`
        // seconds; returns its time, or the projected time when stopped.
        auto referenceStep = [&](auto &&step, bool *complete, double limit) {
            std::atomic<bool> abort{false};
            risk::Options o;
            o.implementation = risk::Implementation::Reference;
            o.abort = &abort;
            double share = 0;
            o.status = [&](const QString &t) {
                for (const QString &prefix : {risk::kProgressPrefix, risk::kRanksProgressPrefix})
                    if (t.startsWith(prefix))
                        share = QStringView(t).mid(prefix.size()).chopped(1).toDouble() / 100.0;
            };
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
            std::thread timer([&] {
                if (limit <= 0)
                    return;
                std::unique_lock<std::mutex> lock(m);
                if (!cv.wait_for(lock, std::chrono::duration<double>(limit), [&] { return done; }))
                    abort = true;
            });
            // The files just written (the copies, the statistics) reach the
            // disk before a timed step, so that no step pays for them.
            ::sync();
            QElapsedTimer t;
            t.start();
            risk::core::Reporter rep(o);
            bool stopped = false;
            try {
                step(o, rep);
            } catch (const risk::core::Aborted &) {
                stopped = true;
            }
            const double elapsed = t.nsecsElapsed() / 1e9;
            {
                std::lock_guard<std::mutex> lock(m);
                done = true;
            }
            cv.notify_all();
            timer.join();
            *complete = *complete && !stopped;
            if (!stopped)
                return elapsed;
            out << "  (reference step stopped after " << QString::number(elapsed, 'f', 1) << " s at "
                << QString::number(share * 100, 'f', 0) << "% of its subjects; projected)\n";
            return share > 0 ? elapsed / share : elapsed;
        };

        risk::Options po;
        bool complete = true;
        double prodTotal = 0, refTotal = 0;
        if (vd) {
            // One step in both forms: production timed, then the reference
            // (stopped after the budget and projected).
            auto step = [&](const char *name, auto &&production, auto &&reference) {
                ::sync();
                t.restart();
                production();
                const double p = t.nsecsElapsed() / 1e9;
                const double peak = peakMiB();
                const double q = referenceStep(reference, &complete, budget);
                prodTotal += p;
                refTotal += q;
                out << name << ": production " << QString::number(p, 'f', 3) << " s (peak memory so far "
                    << QString::number(peak, 'f', 1) << " MiB), reference " << QString::number(q, 'f', 2) << " s, ratio "
                    << QString::number(q / p, 'f', 1) << "\n";
                out.flush();
            };
            step("Расчет риска (по видам деятельности)", [&] { risk::activityRiskAll(prod, po); },
                 [&](const risk::Options &o, risk::core::Reporter &rep) { risk::core::reference::vdAll(ref, o, risk::Limits{}, rep); });
            step("Расчет рангов", [&] { risk::ranks(prod, po); },
                 [&](const risk::Options &o, risk::core::Reporter &rep) { risk::core::reference::ranks(ref, o, rep); });
            risk::PlanOptions plan;
            plan.currentYear = 2026;
            plan.capacity = risk::loadPower(prod);
            step("Планирование", [&] { risk::plan(prod, plan, po); },
                 [&](const risk::Options &o, risk::core::Reporter &rep) { risk::core::reference::plan(ref, plan, o, rep); });
            out << "total: production " << QString::number(prodTotal, 'f', 3) << " s, reference " << QString::number(refTotal, 'f', 1)
                << " s, ratio " << QString::number(refTotal / prodTotal, 'f', 1) << "\n";
            out << "rows: risk_vd " << scalar(prod, QStringLiteral("SELECT count(*) FROM risk_vd")).toLongLong()
                << ", ranked risk_obj " << scalar(prod, QStringLiteral("SELECT count(*) FROM risk_obj WHERE Rang > 0")).toLongLong()
                << ", ranked risk_each_obj " << scalar(prod, QStringLiteral("SELECT count(*) FROM risk_each_obj WHERE Rang > 0")).toLongLong()
                << ", planned for 2027 " << scalar(prod, QStringLiteral("SELECT count(*) FROM risk_each_obj WHERE plan = 2027")).toLongLong()
                << " (with hours left in a direction "
                << scalar(prod, QStringLiteral("SELECT count(*) FROM risk_each_obj WHERE plan = 2027 AND"
                                               " work_h + cust_h + pop_h + child_h + zpp_h + epid_h > 0")).toLongLong()
                << ")\n";
            const bool same = !complete || digestVd(prod) == digestVd(ref);
            out << "results of both forms " << (!complete ? "not compared (reference stopped)" : same ? "agree" : "DIFFER") << "\n";
            out << "peak memory of the process: " << QString::number(peakMiB(), 'f', 1) << " MiB\n";
            return same ? 0 : 1;
        }
        {
            ::sync();
            t.restart();
            risk::subjectRiskAll(prod, po);
            const double p = t.nsecsElapsed() / 1e9;
            const double peak = peakMiB();
            double q = referenceStep([&](const risk::Options &o, risk::core::Reporter &rep) { risk::core::reference::subjectsAll(ref, o, rep); }, &complete, budget);
            q += referenceStep([&](const risk::Options &o, risk::core::Reporter &rep) { risk::core::reference::objectsAll(ref, o, rep); }, &complete, budget);
            prodTotal += p;
            refTotal += q;
            out << "Запустить расчет: production " << QString::number(p, 'f', 3) << " s (peak memory so far "
                << QString::number(peak, 'f', 1) << " MiB), reference " << QString::number(q, 'f', 1) << " s, ratio "
                << QString::number(q / p, 'f', 1) << "\n";
            out.flush();
        }
        {
            ::sync();
            t.restart();
            risk::risk806All(prod, po);
            const double p = t.nsecsElapsed() / 1e9;
            const double peak = peakMiB();
            const double q = referenceStep([&](const risk::Options &o, risk::core::Reporter &rep) { risk::core::reference::r806All(ref, o, rep); }, &complete,
                                          budget806 < 0 ? budget : budget806);
            prodTotal += p;
            refTotal += q;
            out << "Запустить расчет 806: production " << QString::number(p, 'f', 3) << " s (peak memory so far "
                << QString::number(peak, 'f', 1) << " MiB), reference " << QString::number(q, 'f', 1) << " s, ratio "
                << QString::number(q / p, 'f', 1) << "\n";
            out.flush();
        }
        out << "total: production " << QString::number(prodTotal, 'f', 3) << " s, reference " << QString::number(refTotal, 'f', 1)
            << " s, ratio " << QString::number(refTotal / prodTotal, 'f', 1) << "\n";
        out << "rows: risk_each_obj " << scalar(prod, QStringLiteral("SELECT count(*) FROM risk_each_obj")).toLongLong()
            << ", risk_obj " << scalar(prod, QStringLiteral("SELECT count(*) FROM risk_obj")).toLongLong()
            << ", risk_806 " << scalar(prod, QStringLiteral("SELECT count(*) FROM risk_806")).toLongLong() << "\n";
        const bool same = !complete || digest(prod) == digest(ref);
        out << "results of both forms " << (!complete ? "not compared (reference stopped)" : same ? "agree" : "DIFFER") << "\n";
        out << "peak memory of the process: " << QString::number(peakMiB(), 'f', 1) << " MiB\n";
        if (!keep.isEmpty())
            exec(prod, QStringLiteral("VACUUM INTO ?"), {keep});
        return same ? 0 : 1;
    } catch (const DbError &e) {
        out << e.message() << "\n";
        return 1;
    }
}
