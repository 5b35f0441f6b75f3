// bench_reports [--register FILE] [--subjects N] [--seed S] [--keep]
//
// The full export and the object-risk report of a generated register (by
// default 40,000 subjects, about 100,000 objects, with its risk computed),
// each timed as the program writes it (queries, value rows, the template
// writer) against the same queries and value rows written cell by cell into
// a new file by libxlsxwriter (constant-memory mode). Goal: within 1.2x.
// Then the peak memory of kartoteka-cli writing the report and the export
// (each its own process), beside the register's size: the report streams
// its rows, so that its memory does not grow with the list.
#include "data/Connections.h"
#include "data/Db.h"
#include "data/Home.h"
#include "data/ResultQueries.h"
#include "reports/Export.h"
#include "reports/Reports.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <fcntl.h>
#include <cstdio>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <xlsxwriter.h>

// Generates a register through child processes unless one is given, then walks its export queries
// once with nothing written, and after that times two writers on the same rows: the program's own
// and a plain libxlsxwriter one. Both take their rows from the same export functions or the same
// list query, so the ratio compares the writing and not the data. Times are running totals read
// from one timer that is restarted for each writer. Memory is measured last, in fresh processes,
// because this process has by then grown with its own workbooks.
extern char **environ;

using namespace kt;
using namespace kt::reports;

namespace {

// Runs one kartoteka-cli step of making the register and reports success by its exit code. The
// child's errors go straight to this program's stderr; its standard output is captured by QProcess
// and not shown.
bool cli(const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/kartoteka-cli"), args);
    // -1 lifts QProcess's default limit of 30 seconds, which generating a large register can
    // exceed.
    p.waitForFinished(-1);
    return p.exitCode() == 0;
}

// A libxlsxwriter sheet fed by value rows.
struct LxwSheet {
    lxw_worksheet *ws;
    lxw_format *date;
    int row;
    // Writes one value row, choosing the cell's kind by the type of the value; a value's position
    // in the list is its column.
    void add(const QVariantList &values)
    {
        for (int c = 0; c < values.size(); ++c) {
            const QVariant &v = values.at(c);
            // An empty value leaves no cell but still takes its column: of {5, null, "a"} the
            // string lands in column 2.
            if (!v.isValid() || v.isNull())
                continue;
            switch (v.typeId()) {
            case QMetaType::QString: {
                const QByteArray u = v.toString().toUtf8();
                worksheet_write_string(ws, row, c, u.constData(), nullptr);
                break;
            }
            case QMetaType::Bool:
                worksheet_write_boolean(ws, row, c, v.toBool(), nullptr);
                break;
            case QMetaType::QDate: {
                const QDate d = v.toDate();
                // The date is stored as a serial number, so without the date format the cell would
                // show a plain number.
                lxw_datetime dt = {d.year(), d.month(), d.day(), 0, 0, 0};
                worksheet_write_datetime(ws, row, c, &dt, date);
                break;
            }
            // Integers and floating-point values both end here, as a worksheet has a single number
            // kind.
            default:
                worksheet_write_number(ws, row, c, v.toDouble(), nullptr);
            }
        }
        // Moves on even when every value was empty, so an empty row still takes its place.
        ++row;
    }
};

// Reading does not restart the timer, so successive calls on one timer give running totals, and a
// stage's time is the difference of two of them.
double secs(const QElapsedTimer &t) { return t.nsecsElapsed() / 1e9; }

// Runs kartoteka-cli with the arguments; its peak resident memory in MB
// (-1 when it failed).
double peakMb(const QStringList &args)
{
    const QByteArray program = (QCoreApplication::applicationDirPath() + QStringLiteral("/kartoteka-cli")).toLocal8Bit();
    // Owns the bytes that argv points into, so it must outlive the spawn and stay unchanged once
    // the pointers are taken.
    QList<QByteArray> owned{program};
    for (const QString &a : args)
        owned << a.toLocal8Bit();
    std::vector<char *> argv;
    for (QByteArray &a : owned)
        argv.push_back(a.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptor 1 is the child's standard output: its messages are dropped and do not mix with
    // the figures printed here.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.constData(), &fa, nullptr, argv.data(), environ) != 0)
        return -1;
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    struct rusage ru = {};
    // wait4 gives the usage of this one child; getrusage(RUSAGE_CHILDREN) would give the largest
    // of all children waited for, the generator included. A child ended by a signal counts as
    // failed, like one with a nonzero exit code.
    if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    // Linux gives ru_maxrss in kilobytes: 204800 becomes 200 MB.
    return ru.ru_maxrss / 1024.0;
}
qint64 size(const QString &f) { return QFileInfo(f).size(); }

} // namespace

// Returns 1 when the register cannot be made or a report or database error is thrown. A missed
// goal is only printed and leaves the exit status 0.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();
    QString reg, subjects = QStringLiteral("40000"), seed = QStringLiteral("1");
    bool keep = false;
    // An unknown argument, or an option left without its value at the end, is passed over and the
    // default stays.
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == u"--register" && i + 1 < args.size())
            reg = args[++i];
        else if (args[i] == u"--subjects" && i + 1 < args.size())
            subjects = args[++i];
        else if (args[i] == u"--seed" && i + 1 < args.size())
            seed = args[++i];
        else if (args[i] == u"--keep")
            keep = true;
    }
    QTemporaryDir tmp;
    tmp.setAutoRemove(!keep);
    // A register given with --register is used as it stands: nothing is generated or computed for
    // it, and --subjects and --seed have no effect.
    if (reg.isEmpty()) {
        reg = tmp.filePath(QStringLiteral("bench.db"));
        std::printf("making the register: %s subjects, seed %s (%s)\n", qPrintable(subjects), qPrintable(seed),
                    qPrintable(reg));
        std::fflush(stdout);
        // The order matters: the risk steps work on the objects that gen has put in. The first
        // failing step stops the chain.
        if (!cli({QStringLiteral("init-db"), reg})
            || !cli({QStringLiteral("--db"), reg, QStringLiteral("gen"), QStringLiteral("--subjects"), subjects,
                     QStringLiteral("--seed"), seed})
            || !cli({QStringLiteral("--db"), reg, QStringLiteral("risk")})
            || !cli({QStringLiteral("--db"), reg, QStringLiteral("risk806")})) {
            std::fprintf(stderr, "could not make the register\n");
            return 1;
        }
    }
    try {
        QSqlDatabase db = openRegister(reg, QStringLiteral("bench"));
        const Excel excel = attachExcel();
        std::printf("objects %d, subjects %d, risk_each_obj rows %d\n",
                    scalar(db, QStringLiteral("SELECT count(*) FROM data_object")).toInt(),
                    scalar(db, QStringLiteral("SELECT count(*) FROM data_subject")).toInt(),
                    scalar(db, QStringLiteral("SELECT count(*) FROM risk_each_obj")).toInt());
        std::fflush(stdout);

        // The queries and value rows alone (an empty sink).
        QElapsedTimer w;
        w.start();
        const RowSink none = [](const QVariantList &) {};
        exportSubjects(db, none);
        const double w1 = secs(w);
        exportObjects(db, none);
        const double w2 = secs(w);
        exportSupervision(db, none);
        const double w3 = secs(w);
        exportPopulation(db, none);
        const double w4 = secs(w);
        // w1 to w4 are running totals: with w1 = 1.0 and w2 = 3.5 the objects took 2.5 s.
        std::printf("export walks alone: subjects %.2f s, objects %.2f s, supervision %.2f s, population %.2f s\n", w1,
                    w2 - w1, w3 - w2, w4 - w3);
        std::fflush(stdout);

        // The full export.
        const QString ours = tmp.filePath(QStringLiteral("export.xlsx"));
        QElapsedTimer t;
        t.start();
        std::unique_ptr<Workbook> book = fullExport(db, excel);
        const double exportFilled = secs(t);
        book->save(ours);
        const double exportOurs = secs(t);
        // Freed before the timer restarts, so that releasing the workbook counts for neither
        // writer.
        book.reset();

        const QString theirs = tmp.filePath(QStringLiteral("export-lxw.xlsx"));
        t.restart();
        {
            lxw_workbook_options o = {};
            o.constant_memory = LXW_TRUE;
            const QByteArray path = theirs.toUtf8();
            lxw_workbook *wb = workbook_new_opt(path.constData(), &o);
            lxw_format *date = workbook_add_format(wb);
            format_set_num_format(date, "dd.mm.yyyy");
            const char *names[4] = {"Субъект", "Объект", "Надзор", "Население под воздействием"};
            LxwSheet sheets[4];
            // Row 2 counted from 0 is the third row of the sheet; the two above it stay empty.
            for (int i = 0; i < 4; ++i)
                sheets[i] = LxwSheet{workbook_add_worksheet(wb, names[i]), date, 2};
            exportSubjects(db, [&](const QVariantList &r) { sheets[0].add(r); });
            exportObjects(db, [&](const QVariantList &r) { sheets[1].add(r); });
            exportSupervision(db, [&](const QVariantList &r) { sheets[2].add(r); });
            exportPopulation(db, [&](const QVariantList &r) { sheets[3].add(r); });
            // Closing is what assembles and writes the file, so it belongs inside the timed part.
            // It also frees the workbook with its sheets and formats.
            if (workbook_close(wb) != LXW_NO_ERROR)
                throw ReportError(QStringLiteral("libxlsxwriter failed"));
        }
        const double exportLxw = secs(t);

        // The object-risk report (the list as the command line reads it).
        const QString reportOurs = tmp.filePath(QStringLiteral("risk.xlsx"));
        t.restart();
        book = openTemplate(excel, reportInfo(ReportId::ObjectRisk).templateFile);
        const int reportRows = writeListReport(ReportId::ObjectRisk,
                                               queryStream(db, queries::queryRisk2(), {}, {QStringLiteral("soc")},
                                                           {QStringLiteral("date_last_inspection")}),
                                               *book);
        // Includes opening the template, not only reading the rows.
        const double listTime = secs(t);
        book->save(reportOurs);
        const double reportOursTime = secs(t);
        book.reset();

        const QString reportLxw = tmp.filePath(QStringLiteral("risk-lxw.xlsx"));
        t.restart();
        {
            const RowSource rows2 = queryStream(db, queries::queryRisk2(), {}, {QStringLiteral("soc")},
                                                {QStringLiteral("date_last_inspection")});
            lxw_workbook_options o = {};
            o.constant_memory = LXW_TRUE;
            const QByteArray path = reportLxw.toUtf8();
            lxw_workbook *wb = workbook_new_opt(path.constData(), &o);
            lxw_format *date = workbook_add_format(wb);
            format_set_num_format(date, "dd.mm.yyyy");
            // Turns each raw query row into the report's value row, so only the writing of the
            // cells is left to libxlsxwriter.
            const ListReport report(ReportId::ObjectRisk, rows2);
            LxwSheet sheet{nullptr, date, 3};
            int k = 0;
            QVariantList values;
            for (int i = 0; rows2.next(values); ++i) {
                // Starts a new sheet every 65,530 rows. Row i = 0 makes the first one, so sheet.ws
                // is set before its first use; 100,000 rows give 65,530 on "Лист1" and 34,470 on
                // "Лист2".
                if (i % 65530 == 0) {
                    sheet.ws = workbook_add_worksheet(wb, QStringLiteral("Лист%1").arg(++k).toUtf8().constData());
                    sheet.row = 3;
                }
                sheet.add(report.row(values));
            }
            if (workbook_close(wb) != LXW_NO_ERROR)
                throw ReportError(QStringLiteral("libxlsxwriter failed"));
        }
        const double reportLxwTime = secs(t);

        std::printf("full export:        ours %.2f s (%lld bytes; worksheets filled %.2f s, saved %.2f s), libxlsxwriter %.2f s"
                    " (%lld bytes), ratio %.2f\n",
                    exportOurs, size(ours), exportFilled, exportOurs - exportFilled, exportLxw, size(theirs),
                    exportOurs / exportLxw);
        std::printf("object risk report: ours %.2f s (%lld bytes; rows read and handed to the writer %.2f s), libxlsxwriter %.2f s (%lld bytes),"
                    " ratio %.2f (%d rows)\n",
                    reportOursTime, size(reportOurs), listTime, reportLxwTime, size(reportLxw),
                    reportOursTime / reportLxwTime, reportRows);
        // Both ratios must hold: 5.5 s against 5.0 s is 1.10 and passes, 6.5 s against 5.0 s is
        // 1.30 and gives NO.
        std::printf("goal: within 1.2x: %s\n",
                    exportOurs / exportLxw <= 1.2 && reportOursTime / reportLxwTime <= 1.2 ? "yes" : "NO");
        std::fflush(stdout);
        // Peak memory of the command line writing each (its own process).
        const double reportMb = peakMb({QStringLiteral("--db"), reg, QStringLiteral("report"), QStringLiteral("objectrisk"),
                                        tmp.filePath(QStringLiteral("cli-risk.xlsx"))});
        const double exportMb = peakMb({QStringLiteral("--db"), reg, QStringLiteral("export"),
                                        tmp.filePath(QStringLiteral("cli-export.xlsx"))});
        // A run that failed shows here as -1 MB.
        std::printf("peak memory of kartoteka-cli: report objectrisk %.0f MB, export %.0f MB (register %.0f MB)\n", reportMb,
                    exportMb, size(reg) / 1048576.0);
        if (keep)
            std::printf("files kept in %s\n", qPrintable(tmp.path()));
    } catch (const ReportError &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    } catch (const DbError &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    // The database handle lived inside the try block, so none is left in use when the connection
    // is closed.
    closeConnection(QStringLiteral("bench"));
    return 0;
}
