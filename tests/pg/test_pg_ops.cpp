// Reports, the full export, imports, clearing and the generator on a register
// on a PostgreSQL server give what they give on the same register in a file:
// every report's cells, every table after the same steps. A row the server
// refuses is logged and the rest goes on; a failure or a kill leaves the
// server register as it was.
#include "data/Backend.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "data/MaxId.h"
#include "data/RegisterName.h"
#include "tests/support/PgTest.h"
#include "tests/import/WorkbookFixture.h"
#include "tests/support/TestHome.h"
#include "xlsx/Workbook.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace kt;
using namespace kt::test;

namespace {
struct Run {
    int code;
    QString out, err;
};
Run cli(const QStringList &args, const QString &home)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KARTOTEKA_HOME"), home);
    p.setProcessEnvironment(env);
    p.start(binDir() + QStringLiteral("/kartoteka-cli"), args);
    p.waitForFinished(600000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// Every cell of a workbook with a value: sheet, cell, kind, value.
QStringList cells(const QString &path)
{
    xlsx::Workbook book;
    book.open(path);
    QStringList out;
    for (int s = 0; s < book.sheetCount(); ++s)
        book.forEachRow(s, [&](const xlsx::Row &row) {
            for (int c = 1; c <= row.lastColumn(); ++c) {
                const xlsx::Cell &cell = row.at(c);
                if (!cell.isEmpty())
                    out << QStringLiteral("%1!%2 %3 %4").arg(s).arg(xlsx::cellName(row.index, c)).arg(int(cell.type))
                               .arg(cell.value.toString());
            }
            return true;
        });
    return out;
}

// Every table of a register, each as its sorted rows.
QMap<QString, QStringList> tables(const QString &name)
{
    const QString conn = QStringLiteral("tables");
    QMap<QString, QStringList> out;
    {
        QSqlDatabase db = openRegister(name, conn);
        for (const QString &t : registerTables(db))
            out.insert(t.toLower(), tableDump(db, t));
    }
    closeConnection(conn);
    return out;
}

void compareTables(const QString &file, const QString &server, const QString &step)
{
    const QMap<QString, QStringList> a = tables(file), b = tables(server);
    QCOMPARE(b.keys(), a.keys());
    for (auto it = a.constBegin(); it != a.constEnd(); ++it)
        QVERIFY2(b.value(it.key()) == it.value(),
                 qPrintable(QStringLiteral("%1: table %2 differs (%3 rows in the file, %4 on the server)")
                                .arg(step, it.key()).arg(it.value().size()).arg(b.value(it.key()).size())));
}

// A file register and a server register made alike (init-db), the file
// filled by the generator and copied to the server.
struct Pair {
    TestHome testHome;  // the delivered files (templates, the staging file)
    QTemporaryDir dir;
    std::unique_ptr<PgDatabase> server;
    QString file;
    QString home() const { return testHome.dir(); }
    QString uri() const { return server->uri(); }
};

void makePair(Pair &p, const QString &tag, int subjects)
{
    p.server = std::make_unique<PgDatabase>(tag);
    p.file = p.dir.filePath(QStringLiteral("reg.db"));
    QCOMPARE(cli({QStringLiteral("init-db"), p.file}, p.home()).code, 0);
    QCOMPARE(cli({QStringLiteral("init-db"), p.uri()}, p.home()).code, 0);
    if (subjects > 0) {
        const Run r = cli({QStringLiteral("--db"), p.file, QStringLiteral("gen"), QStringLiteral("--subjects"),
                           QString::number(subjects), QStringLiteral("--seed"), QStringLiteral("7")},
                          p.home());
        QVERIFY2(r.code == 0, qPrintable(r.err));
    }
}
} // namespace

class TestPgOps : public QObject {
    Q_OBJECT

private slots:
    // Every report of "report --list" and the full export: the same cells,
    // of the same kinds, from the register in a file and from its copy on the
    // server.
    void reportsEqual()
    {
        KT_REQUIRE_PG();
        Pair p;
        makePair(p, QStringLiteral("reports"), 60);
        for (const char *run : {"risk", "risk806"}) {
            const Run r = cli({QStringLiteral("--db"), p.file, QString::fromLatin1(run)}, p.home());
            QVERIFY2(r.code == 0, qPrintable(r.err));
        }
        Run r = cli({QStringLiteral("copy-register"), p.file, p.uri()}, p.home());
        QVERIFY2(r.code == 0, qPrintable(r.err));

        r = cli({QStringLiteral("report"), QStringLiteral("--list")}, p.home());
        QStringList jobs;
        for (const QString &line : r.out.split(u'\n', Qt::SkipEmptyParts))
            jobs << QStringLiteral("report ") + line.section(u' ', 0, 0);
        QCOMPARE(jobs.size(), 6);
        jobs << QStringLiteral("export");
        // A filter narrows both alike.
        jobs << QStringLiteral("report subjects --filter [INN] LIKE '5%'");
        for (const QString &job : std::as_const(jobs)) {
            QStringList args = job.split(u' ');
            const int filter = args.indexOf(QStringLiteral("--filter"));
            if (filter >= 0)
                args = args.mid(0, filter + 1) << QStringList(args.mid(filter + 1)).join(u' ');
            QStringList made[2];
            for (int side = 0; side < 2; ++side) {
                const QString out = p.dir.filePath(QStringLiteral("%1-%2.xlsx").arg(jobs.indexOf(job)).arg(side));
                QStringList a = {QStringLiteral("--db"), side == 0 ? p.file : p.uri()};
                a << args.mid(0, args.first() == u"report" ? 2 : 1) << out << args.mid(args.first() == u"report" ? 2 : 1);
                const Run made_ = cli(a, p.home());
                QVERIFY2(made_.code == 0, qPrintable(job + u' ' + made_.err));
                made[side] = cells(out);
            }
            QVERIFY2(made[0].size() > 50, qPrintable(job));
            for (int i = 0; i < std::min(made[0].size(), made[1].size()); ++i)
                QVERIFY2(made[0][i] == made[1][i], qPrintable(job + QStringLiteral(": ") + made[0][i] + QStringLiteral(" | ") + made[1][i]));
            QCOMPARE(made[1].size(), made[0].size());
        }
    }

    // The same steps on a register in a file and on the server: the
    // generator, the workbook import under each duplicate rule, the import
    // from another register file, clearing; every table equal after each.
    void stepsEqual_data()
    {
        QTest::addColumn<QStringList>("steps");
        const QString book = QStringLiteral("import-xlsx BOOK");
        QTest::newRow("generator") << QStringList{QStringLiteral("gen --subjects 30 --seed 11")};
        QTest::newRow("workbook, then again under each rule")
            << QStringList{book, book + QStringLiteral(" --on-duplicate replace"), book + QStringLiteral(" --on-duplicate add"),
                           book + QStringLiteral(" --on-duplicate replace")};
        QTest::newRow("register file, twice")
            << QStringList{QStringLiteral("import-db SOURCE"), QStringLiteral("import-db SOURCE --on-duplicate replace"),
                           QStringLiteral("import-db SOURCE --on-duplicate add")};
        // (After clearing, a server hands out identifiers after those it
        // handed out before, a file starts again at 1: the steps end there.)
        QTest::newRow("generator, workbook, clearing")
            << QStringList{QStringLiteral("gen --subjects 20 --seed 3"), book + QStringLiteral(" --on-duplicate add"),
                           QStringLiteral("clear --yes")};
    }

    void stepsEqual()
    {
        QFETCH(QStringList, steps);
        KT_REQUIRE_PG();
        Pair p;
        makePair(p, QStringLiteral("steps"), 0);
        // The source register and its export (a workbook of the input layout).
        const QString source = p.dir.filePath(QStringLiteral("source.db")), book = p.dir.filePath(QStringLiteral("book.xlsx"));
        QCOMPARE(cli({QStringLiteral("init-db"), source}, p.home()).code, 0);
        Run r = cli({QStringLiteral("--db"), source, QStringLiteral("gen"), QStringLiteral("--subjects"), QStringLiteral("40"),
                     QStringLiteral("--seed"), QStringLiteral("5")},
                    p.home());
        QVERIFY2(r.code == 0, qPrintable(r.err));
        r = cli({QStringLiteral("--db"), source, QStringLiteral("export"), book}, p.home());
        QVERIFY2(r.code == 0, qPrintable(r.err));
        for (const QString &step : std::as_const(steps)) {
            QStringList args = step.split(u' ');
            args.replaceInStrings(QStringLiteral("BOOK"), book);
            args.replaceInStrings(QStringLiteral("SOURCE"), source);
            QString logs[2];
            for (int side = 0; side < 2; ++side) {
                r = cli(QStringList{QStringLiteral("--db"), side == 0 ? p.file : p.uri()} + args, p.home());
                QVERIFY2(r.code == 0, qPrintable(step + u' ' + r.err));
                logs[side] = r.out + r.err;
            }
            // The same log lines (the register's name aside).
            logs[0].replace(p.file, QStringLiteral("REG"));
            logs[1].replace(maskPasswords(p.uri()), QStringLiteral("REG"));
            logs[1].replace(p.uri(), QStringLiteral("REG"));
            QStringList l0 = logs[0].split(u'\n'), l1 = logs[1].split(u'\n');
            for (QStringList *l : {&l0, &l1})
                l->erase(std::remove_if(l->begin(), l->end(), [](const QString &s) {
                             // (the server's notices are its own)
                             return s.startsWith(QStringLiteral("Время")) || s.startsWith(QStringLiteral("Файл"))
                                 || s.contains(QStringLiteral("REG")) || s.startsWith(QStringLiteral("NOTICE:"));
                         }),
                         l->end());
            QCOMPARE(l1, l0);
            compareTables(p.file, p.uri(), step);
        }
        const QMap<QString, QStringList> t = tables(p.uri());
        QCOMPARE(t.value(QStringLiteral("data_subject")).isEmpty(), steps.last().startsWith(QStringLiteral("clear")));
    }

    // A row the register refuses (here a subject and an object that
    // triggers of the test refuse alike in the file and on the server) is
    // logged and skipped with what lies under it; the rest is merged, as in
    // a file. Texts go as bound values, quotes and all.
    void rejectedRowIsLogged()
    {
        KT_REQUIRE_PG();
        Pair p;
        makePair(p, QStringLiteral("reject"), 0);
        const QString book = p.dir.filePath(QStringLiteral("book.xlsx"));
        const QString odd = QStringLiteral("O'Brien\"; DROP TABLE data_object; --\t\\N \\ конец\nстроки");
        InputBook b;
        for (int i = 1; i <= 4; ++i) {
            const QString inn = QStringLiteral("770000000%1").arg(i);
            b.row(0, 2 + i, {inn, QVariant(), QStringLiteral("1"), i == 3 ? odd : QStringLiteral("Субъект ") + inn});
            b.row(1, 2 + i, {QStringLiteral("29"), QString::number(i), inn, i == 4 ? QStringLiteral("Отказ") : odd, QString(), 1});
            b.row(2, 2 + i, {QVariant(), QString::number(i), QDate(2023, 2, 1), 2.0, 1.0});
        }
        b.save(book);
        {
            QSqlDatabase db = openRegister(p.file, QStringLiteral("f"));
            exec(db, QStringLiteral("CREATE TRIGGER refuse_subject BEFORE INSERT ON data_subject WHEN NEW.INN = '7700000002' "
                                    "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
            exec(db, QStringLiteral("CREATE TRIGGER refuse_object BEFORE INSERT ON data_object WHEN NEW.name = 'Отказ' "
                                    "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
        }
        closeConnection(QStringLiteral("f"));
        {
            QSqlDatabase db = connectServerForTest(p.uri(), QStringLiteral("t"));
            exec(db, QStringLiteral("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
                                    "$$ BEGIN RAISE EXCEPTION 'refused by the test'; END $$"));
            exec(db, QStringLiteral("CREATE TRIGGER refuse_subject BEFORE INSERT ON data_subject FOR EACH ROW "
                                    "WHEN (NEW.inn = '7700000002') EXECUTE FUNCTION refuse()"));
            exec(db, QStringLiteral("CREATE TRIGGER refuse_object BEFORE INSERT ON data_object FOR EACH ROW "
                                    "WHEN (NEW.name = 'Отказ') EXECUTE FUNCTION refuse()"));
        }
        closeConnection(QStringLiteral("t"));
        QString logs[2];
        for (int side = 0; side < 2; ++side) {
            const Run r = cli({QStringLiteral("--db"), side == 0 ? p.file : p.uri(), QStringLiteral("import-xlsx"), book}, p.home());
            QVERIFY2(r.code == 0, qPrintable(r.err));
            logs[side] = r.out;
        }
        QVERIFY2(logs[1].contains(QStringLiteral("Ощибка: insert into data_subject")) && logs[1].contains(QStringLiteral("7700000002")),
                 qPrintable(logs[1]));
        // The same log lines (progress lines come between them where each
        // back end writes its rows).
        for (QString &log : logs) {
            QStringList lines = log.split(u'\n');
            lines.removeIf([](const QString &l) { return l.startsWith(QStringLiteral("Импорт: ")) && l.endsWith(u'%'); });
            log = lines.join(u'\n');
        }
        QCOMPARE(logs[1], logs[0]);
        // Each refused row's line names the database's reason, and the count
        // closes the run.
        QCOMPARE(logs[0].count(QStringLiteral(" — причина: refused by the test")), 2);
        QVERIFY2(logs[0].contains(QStringLiteral("строк отклонено базой данных: 2")), qPrintable(logs[0]));
        compareTables(p.file, p.uri(), QStringLiteral("import"));
        // The text as the file keeps it (the workbook import's own rules
        // apply to line breaks), quotes, tab and backslashes kept.
        QString stored;
        {
            QSqlDatabase f = openRegister(p.file, QStringLiteral("f"));
            stored = scalar(f, QStringLiteral("SELECT name FROM data_object WHERE name LIKE 'O''Brien%' LIMIT 1")).toString();
        }
        closeConnection(QStringLiteral("f"));
        QVERIFY2(stored.contains(u'\t') && stored.contains(QStringLiteral("\\N \\")) && stored.contains(QStringLiteral("\"; DROP")),
                 qPrintable(stored));
        QSqlDatabase db = openRegister(p.uri(), QStringLiteral("pg"));
        QVERIFY2(logs[1].contains(QStringLiteral("Ощибка: insert into data_object")), qPrintable(logs[1]));
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM data_subject")).toInt(), 3);
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM data_object")).toInt(), 2);
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM data_object WHERE name = ?"), {stored}).toInt(), 2);
        QVERIFY(scalar(db, QStringLiteral("SELECT count(*) FROM data_last_inspection")).toInt() == 2);
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM data_subject WHERE name LIKE 'O''Brien%'")).toInt(), 1);
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM data_object o WHERE NOT EXISTS "
                                           "(SELECT 1 FROM data_subject s WHERE s.id_subject = o.id_subject)")).toInt(), 0);
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM dict_join j WHERE NOT EXISTS "
                                           "(SELECT 1 FROM data_object o WHERE o.id_object = j.id_object)")).toInt(), 0);
        db = QSqlDatabase();
        closeConnection(QStringLiteral("pg"));

        // Such texts written many rows at once (no row refused) come out as
        // they went in.
        InputBook more;
        for (int i = 5; i <= 8; ++i) {
            const QString inn = QStringLiteral("770000000%1").arg(i);
            more.row(0, i - 2, {inn, QVariant(), QStringLiteral("1"), odd + QString::number(i)});
            more.row(1, i - 2, {QStringLiteral("29"), QString::number(i), inn, odd, QString(), 1});
        }
        const QString book2 = p.dir.filePath(QStringLiteral("more.xlsx"));
        more.save(book2);
        for (int side = 0; side < 2; ++side)
            QCOMPARE(cli({QStringLiteral("--db"), side == 0 ? p.file : p.uri(), QStringLiteral("import-xlsx"), book2}, p.home()).code, 0);
        compareTables(p.file, p.uri(), QStringLiteral("second import"));
        db = openRegister(p.uri(), QStringLiteral("pg"));
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM data_object WHERE name = ?"), {stored}).toInt(), 6);
        db = QSqlDatabase();
        closeConnection(QStringLiteral("pg"));
    }

    // A clearing the server fails half-way is undone whole: every table as
    // before, the failure reported.
    void failedClearLeavesRegister()
    {
        KT_REQUIRE_PG();
        Pair p;
        makePair(p, QStringLiteral("clear"), 0);
        QCOMPARE(cli({QStringLiteral("--db"), p.uri(), QStringLiteral("gen"), QStringLiteral("--subjects"), QStringLiteral("15")},
                     p.home()).code, 0);
        {
            QSqlDatabase db = connectServerForTest(p.uri(), QStringLiteral("t"));
            exec(db, QStringLiteral("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
                                    "$$ BEGIN RAISE EXCEPTION 'refused by the test'; END $$"));
            exec(db, QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON data_license FOR EACH STATEMENT EXECUTE FUNCTION refuse()"));
        }
        closeConnection(QStringLiteral("t"));
        const QMap<QString, QStringList> before = tables(p.uri());
        const Run r = cli({QStringLiteral("--db"), p.uri(), QStringLiteral("clear"), QStringLiteral("--yes")}, p.home());
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("refused by the test")), qPrintable(r.err));
        QVERIFY(!before.value(QStringLiteral("data_subject")).isEmpty());
        QVERIFY(tables(p.uri()) == before);
    }

    // A program killed inside the merge, after rows went to the server,
    // leaves the server register as it was.
    void killDuringMerge()
    {
        KT_REQUIRE_PG();
        Pair p;
        makePair(p, QStringLiteral("kill"), 0);
        const QString source = p.dir.filePath(QStringLiteral("source.db")), book = p.dir.filePath(QStringLiteral("book.xlsx"));
        QCOMPARE(cli({QStringLiteral("init-db"), source}, p.home()).code, 0);
        QCOMPARE(cli({QStringLiteral("--db"), source, QStringLiteral("gen"), QStringLiteral("--subjects"), QStringLiteral("20")},
                     p.home()).code, 0);
        QCOMPARE(cli({QStringLiteral("--db"), source, QStringLiteral("export"), book}, p.home()).code, 0);
        // The server register holds the last subject already: its duplicate
        // question comes after the others were merged.
        QCOMPARE(cli({QStringLiteral("--db"), p.uri(), QStringLiteral("import-db"), source}, p.home()).code, 0);
        {
            QSqlDatabase db = openRegister(p.uri(), QStringLiteral("k"));
            exec(db, QStringLiteral("DELETE FROM data_subject WHERE id_subject < (SELECT max(id_subject) FROM data_subject)"));
        }
        closeConnection(QStringLiteral("k"));
        const QMap<QString, QStringList> before = tables(p.uri());
        const QString staging = p.testHome.loadPath();

        QProcess child;
        child.start(QStringLiteral(KT_KILL_CHILD), {p.uri(), staging, book});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForReadyRead(60000));
        QCOMPARE(child.readAll().trimmed(), QByteArray("ASK"));
        // The child's transaction has written rows (it holds row locks on
        // the subjects' table) and is not committed.
        {
            QSqlDatabase db = connectServerForTest(p.uri(), QStringLiteral("w"));
            QTRY_VERIFY_WITH_TIMEOUT(scalar(db, QStringLiteral("SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
                                                                 "WHERE c.relname = 'data_subject' AND l.mode = 'RowExclusiveLock' "
                                                                 "AND l.pid <> pg_backend_pid()")).toInt() > 0,
                                     10000);
            // Another program adding an object meanwhile gets an identifier
            // at once, after the import's whole range (its base, the largest
            // registered one + 1, plus every staged identifier).
            const qint64 registered = scalar(db, QStringLiteral("SELECT coalesce(max(id_object), 0) FROM data_object")).toLongLong();
            qint64 staged = 0;
            {
                QSqlDatabase s = openRegister(staging, QStringLiteral("staged"), RegisterKind::Staging);
                staged = scalar(s, QStringLiteral("SELECT max(id_object) FROM data_object")).toLongLong();
            }
            closeConnection(QStringLiteral("staged"));
            QVERIFY(staged > 0);
            exec(db, QStringLiteral("SET lock_timeout = '5s'"));
            const int next = nextObjectId(db);
            QVERIFY2(next > registered + 1 + staged, qPrintable(QStringLiteral("%1 after %2 + %3").arg(next).arg(registered).arg(staged)));
        }
        closeConnection(QStringLiteral("w"));
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        // The server ends the dead program's session (and undoes its
        // transaction) as soon as it sees the connection closed.
        QTRY_VERIFY_WITH_TIMEOUT(tables(p.uri()) == before, 10000);
    }
};

QTEST_GUILESS_MAIN(TestPgOps)
#include "test_pg_ops.moc"
