// Benchmark of the register's bulk operations on both back ends, through
// kartoteka-cli: the generator, the full export and every report, the
// workbook import of that export, the import of the register file and the
// clearing, each on a register in a file (SQLite) and on a database of a
// PostgreSQL server; their times, the server's ratio to the file's, and
// checks that both back ends gave the same: every cell of every workbook,
// and every table's row count after the imports. Exit status 1 when they
// differ.
//
//   bench_ops_pg [--server URI] [--subjects N] [--seed S] [--keep]
//
// --server names a database on a server in which this benchmark may create
// databases of its own (by default KARTOTEKA_BENCH_PG, else
// KARTOTEKA_TEST_PG: the tests' throw-away server); they are dropped at the
// end unless --keep. --subjects 40000 --seed 1 by default (a region: about
// 106,000 objects).
#include "data/Backend.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "data/RegisterName.h"
#include "xlsx/Workbook.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include <functional>

using namespace kt;

namespace {

QTextStream out(stdout);

[[noreturn]] void fail(const QString &text)
{
    QTextStream(stderr) << text << "\n";
    std::exit(2);
}

QString home;

// Runs kartoteka-cli; its time in seconds.
double cli(const QStringList &args)
{
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kartoteka-cli"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KARTOTEKA_HOME"), home);
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        fail(QStringLiteral("kartoteka-cli %1 failed:\n%2").arg(maskPasswords(args.join(u' ')),
                                                                QString::fromUtf8(p.readAllStandardError())));
    return t.nsecsElapsed() / 1e9;
}

// Every cell with a value of a workbook: sheet, cell, kind, value.
QStringList cells(const QString &path)
{
    xlsx::Workbook book;
    book.open(path);
    QStringList lines;
    for (int s = 0; s < book.sheetCount(); ++s)
        book.forEachRow(s, [&](const xlsx::Row &row) {
            for (int c = 1; c <= row.lastColumn(); ++c)
                if (!row.at(c).isEmpty())
                    lines << QStringLiteral("%1!%2 %3 %4").arg(s).arg(xlsx::cellName(row.index, c)).arg(int(row.at(c).type))
                                 .arg(row.at(c).value.toString());
            return true;
        });
    return lines;
}

// Every table's row count.
QString counts(const QString &name)
{
    QStringList parts;
    {
        QSqlDatabase db = openRegister(name, QStringLiteral("counts"));
        for (const QString &t : registerTables(db))
            parts << t.toLower() + u'=' + scalar(db, QStringLiteral("SELECT count(*) FROM %1").arg(sqlName(db, t))).toString();
    }
    closeConnection(QStringLiteral("counts"));
    parts.sort();
    return parts.join(u' ');
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString server = qEnvironmentVariable("KARTOTEKA_BENCH_PG", qEnvironmentVariable("KARTOTEKA_TEST_PG"));
    int subjects = 40000, seed = 1;
    bool keep = false;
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
        else if (a == QLatin1String("--keep"))
            keep = true;
        else
            fail(QStringLiteral("unknown argument %1").arg(a));
    }
    if (server.isEmpty())
        fail(QStringLiteral("no server: --server URI, KARTOTEKA_BENCH_PG or KARTOTEKA_TEST_PG"));

    QTemporaryDir dir;
    home = dir.path();
    // The home's delivered files: templates and the staging file beside the programs.
    const QString bin = QCoreApplication::applicationDirPath();
    QDir().mkpath(dir.filePath(QStringLiteral("DB")));
    QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), bin + QStringLiteral("/templates"), home});
    QFile::copy(bin + QStringLiteral("/DB/Load.db"), dir.filePath(QStringLiteral("DB/Load.db")));

    // Databases of its own on the server.
    const RegisterName name = RegisterName::parse(server);
    QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("admin"));
    name.apply(admin);
    if (!admin.open())
        fail(QStringLiteral("cannot connect to %1").arg(name.display()));
    QStringList made;
    auto serverRegister = [&](const QString &tag) {
        const QString db = QStringLiteral("kt_bench_ops_%1_%2").arg(tag).arg(QCoreApplication::applicationPid());
        exec(admin, QStringLiteral("CREATE DATABASE %1").arg(db));
        made << db;
        RegisterName t = name;
        t.setDatabase(db);
        cli({QStringLiteral("init-db"), t.storable()});
        return t.storable();
    };
    auto fileRegister = [&](const QString &tag) {
        const QString f = dir.filePath(tag + QStringLiteral(".db"));
        cli({QStringLiteral("init-db"), f});
        return f;
    };
    int status = 0;
    double totalFile = 0, totalServer = 0;
    auto line = [&](const QString &what, double a, double b, const QString &check = {}) {
        totalFile += a;
        totalServer += b;
        out << QStringLiteral("%1 %2 %3 %4  %5\n").arg(what, -28).arg(a, 9, 'f', 2).arg(b, 9, 'f', 2).arg(b / a, 6, 'f', 2).arg(check);
        out.flush();
    };
    out << QStringLiteral("%1 %2 %3 %4\n").arg(QStringLiteral("operation"), -28).arg(QStringLiteral("SQLite, s"), 9)
               .arg(QStringLiteral("server, s"), 9).arg(QStringLiteral("ratio"), 6);

    // The generator on each.
    const QString file = fileRegister(QStringLiteral("base")), uri = serverRegister(QStringLiteral("base"));
    const QStringList gen{QStringLiteral("gen"), QStringLiteral("--subjects"), QString::number(subjects), QStringLiteral("--seed"),
                          QString::number(seed)};
    const double genFile = cli(QStringList{QStringLiteral("--db"), file} + gen);
    const double genServer = cli(QStringList{QStringLiteral("--db"), uri} + gen);
    const bool sameGen = counts(file) == counts(uri);
    status |= sameGen ? 0 : 1;
    line(QStringLiteral("gen --subjects %1").arg(subjects), genFile, genServer, sameGen ? "same row counts" : "ROW COUNTS DIFFER");
    // The results the reports read, computed in the file and copied over.
    cli({QStringLiteral("--db"), file, QStringLiteral("risk")});
    cli({QStringLiteral("--db"), file, QStringLiteral("risk806")});
    const QString copy = serverRegister(QStringLiteral("copy"));
    cli({QStringLiteral("copy-register"), file, copy});
    {
        QSqlDatabase db = openRegister(copy, QStringLiteral("analyze"));
        exec(db, QStringLiteral("ANALYZE"));
    }
    closeConnection(QStringLiteral("analyze"));

    // The export and every report.
    QStringList jobs{QStringLiteral("export")};
    for (const char *r : {"subjects", "objectrisk", "risk806", "allobjects", "categories", "plan"})
        jobs << QStringLiteral("report ") + QString::fromLatin1(r);
    const QString book = dir.filePath(QStringLiteral("export-file.xlsx"));
    for (const QString &job : std::as_const(jobs)) {
        const QStringList words = job.split(u' ');
        const QString a = dir.filePath(words.last() + QStringLiteral("-file.xlsx")), b = dir.filePath(words.last() + QStringLiteral("-server.xlsx"));
        const double ta = cli(QStringList{QStringLiteral("--db"), file} + words + QStringList{a});
        const double tb = cli(QStringList{QStringLiteral("--db"), copy} + words + QStringList{b});
        const QStringList ca = cells(a), cb = cells(b);
        const bool same = ca == cb;
        status |= same ? 0 : 1;
        line(job, ta, tb, same ? QStringLiteral("same %1 cells").arg(ca.size()) : QStringLiteral("CELLS DIFFER"));
    }

    // The export imported into new registers; the register file imported
    // into new registers; clearing them.
    const QString impFile = fileRegister(QStringLiteral("imp")), impServer = serverRegister(QStringLiteral("imp"));
    const double ia = cli({QStringLiteral("--db"), impFile, QStringLiteral("import-xlsx"), book});
    const double ib = cli({QStringLiteral("--db"), impServer, QStringLiteral("import-xlsx"), book});
    bool same = counts(impFile) == counts(impServer);
    status |= same ? 0 : 1;
    line(QStringLiteral("import-xlsx (the export)"), ia, ib, same ? "same row counts" : "ROW COUNTS DIFFER");
    const QString dbFile = fileRegister(QStringLiteral("db")), dbServer = serverRegister(QStringLiteral("db"));
    const double da = cli({QStringLiteral("--db"), dbFile, QStringLiteral("import-db"), file});
    const double db = cli({QStringLiteral("--db"), dbServer, QStringLiteral("import-db"), file});
    same = counts(dbFile) == counts(dbServer);
    status |= same ? 0 : 1;
    line(QStringLiteral("import-db (the register)"), da, db, same ? "same row counts" : "ROW COUNTS DIFFER");
    const double ca = cli({QStringLiteral("--db"), dbFile, QStringLiteral("clear"), QStringLiteral("--yes")});
    const double cb = cli({QStringLiteral("--db"), dbServer, QStringLiteral("clear"), QStringLiteral("--yes")});
    same = counts(dbFile) == counts(dbServer);
    status |= same ? 0 : 1;
    line(QStringLiteral("clear"), ca, cb, same ? "same row counts" : "ROW COUNTS DIFFER");
    out << QStringLiteral("%1 %2 %3 %4\n").arg(QStringLiteral("all"), -28).arg(totalFile, 9, 'f', 2).arg(totalServer, 9, 'f', 2)
               .arg(totalServer / totalFile, 6, 'f', 2);

    if (!keep)
        for (const QString &m : std::as_const(made))
            exec(admin, QStringLiteral("DROP DATABASE IF EXISTS %1").arg(m));
    else
        out << "kept: " << made.join(u' ') << "\n";
    return status;
}
