// Benchmark of the workbook import at region size: the full export of a
// generated register (40,000 subjects, about 100,000 objects) imported into
// an empty register, against a baseline of parsing the same workbook alone
// plus inserting the same rows into an empty register in one transaction.
// Reports both times, their ratio (goal: within 2x) and the peak memory of
// the import (a worksheet is streamed, never held whole).
//
//   bench_import [--subjects N] [--seed S] [--keep DIR]
//
// The register and its export are made by kartoteka-cli in child processes,
// so that the peak memory measured here is the import's.
#include "data/Connections.h"
#include "data/Db.h"
#include "data/Register.h"
#include "import/Staging.h"
#include "xlsx/Workbook.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

using namespace kt;

namespace {

// The peak resident memory of this process since its start. A line "VmHWM: 204800 kB" loses its
// six-character label, and the first word, 204800, divided by 1024 gives 200 MiB. Without such a
// line getrusage answers, whose figure is in KiB on Linux.
double peakMiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray &line : f.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// The memory resident now, not the peak. getrusage has no current figure to fall back on, so the
// result is 0 where the status line is absent.
double rssMiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray &line : f.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// Runs a child to its end and stops the whole benchmark if it fails, since each later step needs
// the file made by the one before.
void run(const QString &program, const QStringList &args)
{
    QProcess p;
    // The child's error text goes straight to this program's error stream, while its normal output
    // stays out of the report.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    // -1 lifts the default limit of 30 seconds, which making a large register could exceed. The
    // wait also returns false if the program could not be started.
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "failed: %s %s\n", qPrintable(program), qPrintable(args.join(u' ')));
        std::exit(1);
    }
}

// Has the system write out its cached file data, so that the disk work left by the preparation
// does not fall into the timed import.
void syncFiles() { QProcess::execute(QStringLiteral("sync"), {}); }

// The tables whose rows make up the insert baseline, in the order of insertion. The names go into
// the SQL as they stand, odd spellings included. A table filled by the import but absent here
// would make the baseline too small and the ratio too high.
const QStringList kTables = {
    QStringLiteral("data_subject"), QStringLiteral("data_object"), QStringLiteral("dict_join"),
    QStringLiteral("data_statistic_voilations"), QStringLiteral("data_last_inspection"),
    QStringLiteral("data_inpection_statistics"), QStringLiteral("Data_Object_population"),
    QStringLiteral("Data_customers_food"), QStringLiteral("Data_customers_product"),
    QStringLiteral("Data_customers_service"), QStringLiteral("Data_Object_work"),
    QStringLiteral("Data_population_air"), QStringLiteral("Data_population_soil"),
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    int subjects = 40000;
    quint64 seed = 1;
    QString keep;
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == u"--subjects")
            subjects = args[i + 1].toInt();
        else if (args[i] == u"--seed")
            seed = args[i + 1].toULongLong();
        else if (args[i] == u"--keep")
            keep = args[i + 1];
    }
    // Removes its directory when main returns; with --keep the files go to the given directory
    // instead and stay.
    QTemporaryDir tmp;
    const QString dir = keep.isEmpty() ? tmp.path() : keep;
    QDir().mkpath(dir);
    // The tool is expected in the same directory as this program.
    const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/kartoteka-cli");
    const QString source = dir + QStringLiteral("/source.db"), book = dir + QStringLiteral("/export.xlsx");
    const QString target = dir + QStringLiteral("/Base.db"), staging = dir + QStringLiteral("/Load.db");
    const QString baseline = dir + QStringLiteral("/baseline.db");
    // With --keep the files of an earlier run may still be there, and each register must start out
    // new. Removing a file that does not exist just returns false.
    for (const QString &f : {source, book, target, staging, baseline})
        QFile::remove(f);

    std::printf("Making the register (%d subjects) and its full export...\n", subjects);
    // The children may run for long, so the line is pushed out first even when the output is
    // buffered.
    std::fflush(stdout);
    // The order matters: the register is created, filled and then exported. After that come three
    // empty ones: the import's target, its staging register and the target of the insert baseline.
    run(cli, {QStringLiteral("init-db"), source});
    run(cli, {QStringLiteral("--db"), source, QStringLiteral("gen"), QStringLiteral("--subjects"), QString::number(subjects),
              QStringLiteral("--seed"), QString::number(seed)});
    run(cli, {QStringLiteral("--db"), source, QStringLiteral("export"), book});
    run(cli, {QStringLiteral("init-db"), target});
    run(cli, {QStringLiteral("init-db"), QStringLiteral("--staging"), staging});
    run(cli, {QStringLiteral("init-db"), baseline});
    syncFiles();
    std::printf("Workbook: %.1f MiB\n", double(QFileInfo(book).size()) / 1048576.0);

    // The import.
    const double rssBefore = rssMiB();
    double importSeconds = 0;
    QStringList log;
    {
        // The handles live in this block so that they are gone before closeConnection: Qt warns
        // about a connection removed while a QSqlDatabase still refers to it.
        QSqlDatabase w = openRegister(target, QStringLiteral("w"));
        QSqlDatabase s = openRegister(staging, QStringLiteral("s"), RegisterKind::Staging);
        imp::Run r;
        r.log = [&log](const QString &l) { log << l; };
        // Answers a question about a duplicate without a user: skip the subject, with the flag set
        // to extend the answer to the rest.
        r.askDuplicate = [](const QString &, bool *all) { *all = true; return int(imp::SkipSubject); };
        QElapsedTimer t;
        // Started after both registers are open, so the import alone is timed.
        t.start();
        const auto outcome = imp::importWorkbook(book, s, w, r);
        importSeconds = double(t.nsecsElapsed()) / 1e9;
        if (outcome != imp::WorkbookOutcome::Completed) {
            std::fprintf(stderr, "the import did not complete\n");
            return 1;
        }
    }
    closeConnection(QStringLiteral("w"));
    closeConnection(QStringLiteral("s"));
    // Must be read here: the peak does not fall again, and the second baseline below holds the
    // rows of all the tables in memory, which would be counted as the import's.
    const double peak = peakMiB();
    std::printf("Import: %.2f s, %lld log lines; peak memory %.0f MiB (%.0f MiB before the import)\n", importSeconds,
                qlonglong(log.size()), peak, rssBefore);

    // Baseline 1: parsing the workbook alone (every cell of every worksheet).
    double parseSeconds = 0;
    qint64 cells = 0;
    {
        QElapsedTimer t;
        t.start();
        xlsx::Workbook wb;
        wb.open(book);
        for (int i = 0; i < 4; ++i) {
            // The range itself is not used; the call is there for its time, which counts as
            // parsing.
            wb.usedRange(i);
            wb.forEachRow(i, [&cells](const xlsx::Row &row) {
                // Only cells with some text are counted, so the printed number can be lower than
                // the number of cells visited.
                for (const xlsx::Cell &c : row.cells)
                    cells += c.text.size() > 0 ? 1 : 0;
                return true;
            });
        }
        parseSeconds = double(t.nsecsElapsed()) / 1e9;
    }
    // Baseline 2: the rows the import wrote, inserted into an empty register
    // in one transaction with prepared statements.
    double insertSeconds = 0;
    qint64 rows = 0;
    {
        QSqlDatabase from = openRegister(target, QStringLiteral("from"));
        QSqlDatabase to = openRegister(baseline, QStringLiteral("to"));
        // The rows are read before the clock starts.
        QList<QPair<QString, QList<QVariantList>>> data;
        for (const QString &table : kTables) {
            QList<QVariantList> list;
            // A table name cannot be a bound parameter, so it is put into the text. The insert
            // below names no columns and relies on this column order, which holds because the same
            // init-db made both registers.
            QSqlQuery q = exec(from, QStringLiteral("select * from %1").arg(table));
            while (q.next()) {
                QVariantList v;
                for (int i = 0; i < q.record().count(); ++i)
                    v << q.value(i);
                list << v;
            }
            data.append({table, list});
        }
        QElapsedTimer t;
        t.start();
        {
            Transaction tx(to);
            for (const auto &[table, list] : data) {
                // Besides saving work, this guards list.first() below, which must not be called on
                // an empty list.
                if (list.isEmpty())
                    continue;
                // One mark for each column of the first row: three columns give "?,?,?".
                QStringList marks;
                for (int i = 0; i < list.first().size(); ++i)
                    marks << QStringLiteral("?");
                QSqlQuery q(to);
                // Prepared once for each table and then run with new values for each row, so
                // parsing the SQL is not paid again for each one.
                q.prepare(QStringLiteral("insert into %1 values (%2)").arg(table, marks.join(u',')));
                for (const QVariantList &v : list) {
                    for (int i = 0; i < v.size(); ++i)
                        q.bindValue(i, v[i]);
                    q.exec();
                    ++rows;
                }
            }
            // One commit for all the tables, inside the measured time; a commit for each row would
            // slow the baseline and flatter the import.
            tx.commit();
        }
        insertSeconds = double(t.nsecsElapsed()) / 1e9;
    }
    closeConnection(QStringLiteral("from"));
    closeConnection(QStringLiteral("to"));
    // The baseline is the two steps one after the other: parsing in 8 s and inserting in 12 s make
    // 20 s, and an import of 30 s then has the ratio 1.50.
    const double baselineSeconds = parseSeconds + insertSeconds;
    std::printf("Baseline: parse %.2f s (%lld cells) + insert %.2f s (%lld rows) = %.2f s\n", parseSeconds, qlonglong(cells),
                insertSeconds, qlonglong(rows), baselineSeconds);
    std::printf("Ratio import / baseline: %.2f (goal <= 2)\n", importSeconds / baselineSeconds);
    return 0;
}
