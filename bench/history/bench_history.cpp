// Benchmark of the register's history of changes: the same work on a
// register with its history and on a copy of it without (the history's table
// dropped, so that no trigger and no run record is there), side by side in
// one run, with their ratios (goal: within 1.1x):
//   - an edit's post: one subject's name changed through the subjects list
//     (its dataset and driver, as the window posts it), many times;
//   - a workbook import: the full export of the register imported into a
//     new register (kartoteka-cli import-xlsx, a child process each);
//   - a run: "Запустить расчет" (subject risk, then risk by objects).
// Each is timed in turns, the best of the rounds kept.
//
//   bench_history [--subjects N] [--seed S] [--rounds R] [--posts P] [--keep DIR] [--posts-only on] [--import off]
#include "data/Connections.h"
#include "data/DataDriver.h"
#include "data/Db.h"
#include "data/History.h"
#include "data/MemTable.h"
#include "data/Register.h"
#include "data/SubjectsTable.h"
#include "risk/RiskEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace kt;

namespace {

QString cli()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kartoteka-cli"));
}

void run(const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(cli(), args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "failed: kartoteka-cli %s\n", qPrintable(args.join(u' ')));
        std::exit(1);
    }
}

// The register without its history: the table (with its trigger) dropped.
void dropHistory(const QString &path)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("drop"));
        db.setDatabaseName(path);
        db.open();
        exec(db, QStringLiteral("DROP TABLE register_history"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("drop"));
}

void copyFile(const QString &from, const QString &to)
{
    QFile::remove(to);
    if (!QFile::copy(from, to)) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(from));
        std::exit(1);
    }
}

double seconds(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e9; }

// `posts` posts of a subject's name through the subjects list.
double posts(const QString &path, const QString &connection, int count)
{
    double s = 0;
    {
        QSqlDatabase db = openRegister(path, connection);
        MemTable list;
        DataDriver driver;
        subjects::setupTableSubject(list, driver, db);
        list.open();
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < count; ++i) {
            list.setRecNo(1 + (i * 37) % list.recordCount());
            list.edit();
            list.setValue(QStringLiteral("name"), QStringLiteral("Правка %1").arg(i));
            list.post();
        }
        s = seconds(t);
    }
    closeConnection(connection);
    return s;
}

double riskRun(const QString &path, const QString &connection)
{
    double s = 0;
    {
        QSqlDatabase db = openRegister(path, connection);
        risk::Options o;
        QElapsedTimer t;
        t.start();
        risk::subjectRiskAll(db, o);
        s = seconds(t);
    }
    closeConnection(connection);
    return s;
}

double import(const QString &dir, const QString &book, bool history, int round)
{
    const QString target = QDir(dir).filePath(QStringLiteral("import-%1-%2.db").arg(history ? 1 : 0).arg(round));
    run({QStringLiteral("init-db"), target});
    if (!history)
        dropHistory(target);
    QElapsedTimer t;
    t.start();
    run({QStringLiteral("--db"), target, QStringLiteral("import-xlsx"), book, QStringLiteral("--staging"),
         QDir(dir).filePath(QStringLiteral("Load.db"))});
    const double s = seconds(t);
    QFile::remove(target);
    QFile::remove(target + QStringLiteral("-wal"));
    QFile::remove(target + QStringLiteral("-shm"));
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int subjects = 40000, seed = 1, rounds = 3, postCount = 300;
    QString keep;
    bool postsOnly = false, withImport = true;
    const QStringList a = app.arguments();
    for (int i = 1; i + 1 < a.size(); i += 2) {
        if (a[i] == QLatin1String("--subjects"))
            subjects = a[i + 1].toInt();
        else if (a[i] == QLatin1String("--seed"))
            seed = a[i + 1].toInt();
        else if (a[i] == QLatin1String("--rounds"))
            rounds = std::max(1, a[i + 1].toInt());
        else if (a[i] == QLatin1String("--posts"))
            postCount = std::max(1, a[i + 1].toInt());
        else if (a[i] == QLatin1String("--keep"))
            keep = a[i + 1];
        else if (a[i] == QLatin1String("--posts-only"))
            postsOnly = a[i + 1] == QLatin1String("on");
        else if (a[i] == QLatin1String("--import"))
            withImport = a[i + 1] != QLatin1String("off");
    }
    QTemporaryDir tmp;
    const QString dir = keep.isEmpty() ? tmp.path() : keep;
    QDir().mkpath(dir);
    const QString with = QDir(dir).filePath(QStringLiteral("with.db")), without = QDir(dir).filePath(QStringLiteral("without.db"));
    const QString book = QDir(dir).filePath(QStringLiteral("book.xlsx"));
    std::printf("Register of %d subjects (seed %d), %d rounds\n", subjects, seed, rounds);
    std::fflush(stdout);
    if (!QFile::exists(with)) {
        run({QStringLiteral("init-db"), with});
        run({QStringLiteral("--db"), with, QStringLiteral("gen"), QStringLiteral("--subjects"), QString::number(subjects),
             QStringLiteral("--seed"), QString::number(seed)});
        run({QStringLiteral("--db"), with, QStringLiteral("export"), book});
    }
    if (!QFile::exists(QDir(dir).filePath(QStringLiteral("Load.db"))))
        run({QStringLiteral("init-db"), QStringLiteral("--staging"), QDir(dir).filePath(QStringLiteral("Load.db"))});

    double postWith = 1e9, postWithout = 1e9, importWith = 1e9, importWithout = 1e9, runWith = 1e9, runWithout = 1e9;
    for (int r = 0; r < rounds; ++r) {
        // A fresh pair each round: the same register with and without.
        const QString w = QDir(dir).filePath(QStringLiteral("w.db")), wo = QDir(dir).filePath(QStringLiteral("wo.db"));
        copyFile(with, w);
        copyFile(with, wo);
        dropHistory(wo);
        // In turns: which goes first changes every round.
        if (r % 2 == 0) {
            postWithout = std::min(postWithout, posts(wo, QStringLiteral("wo"), postCount));
            postWith = std::min(postWith, posts(w, QStringLiteral("w"), postCount));
        } else {
            postWith = std::min(postWith, posts(w, QStringLiteral("w"), postCount));
            postWithout = std::min(postWithout, posts(wo, QStringLiteral("wo"), postCount));
        }
        if (postsOnly) {
            std::printf("edit's post: %.3f ms with, %.3f ms without\n", postWith * 1000 / postCount, postWithout * 1000 / postCount);
            return 0;
        }
        if (r % 2 == 0) {
            runWith = std::min(runWith, riskRun(w, QStringLiteral("w")));
            runWithout = std::min(runWithout, riskRun(wo, QStringLiteral("wo")));
        } else {
            runWithout = std::min(runWithout, riskRun(wo, QStringLiteral("wo")));
            runWith = std::min(runWith, riskRun(w, QStringLiteral("w")));
        }
        if (withImport) {
            importWithout = std::min(importWithout, import(dir, book, false, r));
            importWith = std::min(importWith, import(dir, book, true, r));
        }
        std::printf("round %d done\n", r + 1);
        std::fflush(stdout);
    }
    std::printf("%-36s %12s %12s %8s\n", "", "with", "without", "ratio");
    std::printf("%-36s %10.2f ms %10.2f ms %8.3f\n", qPrintable(QStringLiteral("edit's post (one of %1)").arg(postCount)),
                postWith * 1000 / postCount, postWithout * 1000 / postCount, postWith / postWithout);
    if (withImport)
        std::printf("%-36s %10.2f s  %10.2f s  %8.3f\n", "import-xlsx of the full export", importWith, importWithout,
                    importWith / importWithout);
    std::printf("%-36s %10.2f s  %10.2f s  %8.3f\n", "run \"Запустить расчет\"", runWith, runWithout, runWith / runWithout);
    return 0;
}
