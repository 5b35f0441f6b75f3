// Benchmark of the risk engine: "Запустить расчет" and "Запустить расчет 806"
// on a generated register of (by default) 100,000 objects, the production
// form against the row-by-row reference form in the same run, on two copies
// of the same register. Prints times, their ratio, peak memory and the size
// of the register, and checks that both forms wrote the same rows.
//
//   bench_risk [--objects N] [--fixture] [--keep FILE] [--make-only]
//
// --fixture uses the risk tests' own synthetic register even when the
// register generator is available.
#include "bench/risk/QuirkyRegister.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "data/Register.h"
#include "risk/RiskEngine.h"
#ifdef HAVE_KT_GENERATOR
#include "bench/generator/Generator.h"
#endif

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>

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

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QStringList args = app.arguments().mid(1);
    qint64 objects = 100000;
    bool useFixture = false;
    QString keep;
    bool makeOnly = false;  // only make the register (with --keep)
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--objects") && i + 1 < args.size())
            objects = args[++i].toLongLong();
        else if (args[i] == QLatin1String("--fixture"))
            useFixture = true;
        else if (args[i] == QLatin1String("--keep") && i + 1 < args.size())
            keep = args[++i];
        else if (args[i] == QLatin1String("--make-only"))
            makeOnly = true;
        else {
            out << "usage: bench_risk [--objects N] [--fixture] [--keep FILE] [--make-only]\n";
            return 2;
        }
    }
#ifndef HAVE_KT_GENERATOR
    useFixture = true;
#endif
    try {
        QTemporaryDir dir;
        const QString prodPath = dir.filePath(QStringLiteral("prod.db")), refPath = dir.filePath(QStringLiteral("ref.db"));
        createRegister(prodPath, RegisterKind::Working);
        QSqlDatabase prod = openRegister(prodPath, QStringLiteral("prod"));
        QElapsedTimer t;
        t.start();
        qint64 made = 0;
        if (useFixture) {
            risk::fixture::fill(prod, 0, 1);
            for (quint64 seed = 1; made < objects; ++seed)
                made += risk::fixture::fill(prod, int(std::max<qint64>(1, (objects - made) * 10 / 33 + 1)), seed, false).objects;
        }
#ifdef HAVE_KT_GENERATOR
        else {
            for (quint64 seed = 1; made < objects; ++seed) {
                gen::Options g;
                g.subjects = int(std::max<qint64>(1, (objects - made) * 2 / 11 + 1));
                g.seed = seed;
                made += gen::generate(prod, g).objects;
            }
        }
#endif
        out << "register: " << (useFixture ? "risk fixture" : "generator") << ", "
            << scalar(prod, QStringLiteral("SELECT count(*) FROM data_subject")).toLongLong() << " subjects, "
            << scalar(prod, QStringLiteral("SELECT count(*) FROM data_object WHERE vd = 0")).toLongLong() << " objects, "
            << scalar(prod, QStringLiteral("SELECT count(*) FROM data_object WHERE vd = 1")).toLongLong() << " pseudo-objects, "
            << scalar(prod, QStringLiteral("SELECT count(*) FROM dict_join")).toLongLong() << " links, "
            << scalar(prod, QStringLiteral("SELECT count(*) FROM data_statistic_voilations")).toLongLong() << " violation rows; made in "
            << t.elapsed() / 1000.0 << " s\n";
        exec(prod, QStringLiteral("VACUUM INTO ?"), {refPath});
        out << "file size: " << QString::number(QFileInfo(refPath).size() / 1048576.0, 'f', 1) << " MiB\n";
        if (makeOnly) {
            if (!keep.isEmpty())
                exec(prod, QStringLiteral("VACUUM INTO ?"), {keep});
            return 0;
        }
        QSqlDatabase ref = openRegister(refPath, QStringLiteral("ref"));
        out << "peak memory before the runs: " << QString::number(peakMiB(), 'f', 1) << " MiB\n";
        out.flush();

        risk::Options po, ro;
        ro.implementation = risk::Implementation::Reference;
        struct Run { const char *name; risk::Result (*fn)(const QSqlDatabase &, const risk::Options &); };
        const Run runs[] = {{"Запустить расчет", &risk::subjectRiskAll}, {"Запустить расчет 806", &risk::risk806All}};
        double prodTotal = 0, refTotal = 0;
        for (const Run &r : runs) {
            t.restart();
            r.fn(prod, po);
            const double p = t.nsecsElapsed() / 1e9;
            const double peak = peakMiB();
            t.restart();
            r.fn(ref, ro);
            const double q = t.nsecsElapsed() / 1e9;
            prodTotal += p;
            refTotal += q;
            out << r.name << ": production " << QString::number(p, 'f', 3) << " s (peak memory so far "
                << QString::number(peak, 'f', 1) << " MiB), reference " << QString::number(q, 'f', 3) << " s, ratio "
                << QString::number(q / p, 'f', 1) << "\n";
            out.flush();
        }
        out << "total: production " << QString::number(prodTotal, 'f', 3) << " s, reference " << QString::number(refTotal, 'f', 3)
            << " s, ratio " << QString::number(refTotal / prodTotal, 'f', 1) << "\n";
        out << "rows: risk_each_obj " << scalar(prod, QStringLiteral("SELECT count(*) FROM risk_each_obj")).toLongLong()
            << ", risk_obj " << scalar(prod, QStringLiteral("SELECT count(*) FROM risk_obj")).toLongLong()
            << ", risk_806 " << scalar(prod, QStringLiteral("SELECT count(*) FROM risk_806")).toLongLong() << "\n";
        const bool same = digest(prod) == digest(ref);
        out << "results of both forms " << (same ? "agree" : "DIFFER") << "\n";
        out << "peak memory of the process: " << QString::number(peakMiB(), 'f', 1) << " MiB\n";
        if (!keep.isEmpty())
            exec(prod, QStringLiteral("VACUUM INTO ?"), {keep});
        return same ? 0 : 1;
    } catch (const DbError &e) {
        out << e.message() << "\n";
        return 1;
    }
}
