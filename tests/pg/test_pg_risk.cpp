// The risk runs on a PostgreSQL server: the same generated register run on
// a file and on a server gives the same results in every result table; the
// run lock of a server register refuses a second run naming the holder and
// is freed when its holder dies; the bulk reads and writes of the production
// form keep every value exactly on both back ends.
#include "data/Backend.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "data/RunLock.h"
#include "risk/BulkIo.h"
#include "tests/support/PgTest.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <csignal>
#include <limits>

using namespace kt;
using namespace kt::test;

namespace {

struct Run {
    int code;
    QString out, err;
};
Run cli(const QStringList &args)
{
    QProcess p;
    p.start(binDir() + QStringLiteral("/kartoteka-cli"), args);
    p.waitForFinished(600000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// A value as both back ends can be compared by: Yes/No as 0/1, integers as
// integers, reals as reals, dates as ISO text.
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
    case QMetaType::QDate:
        return v.toDate().toString(Qt::ISODate);
    default:
        return v.toString();
    }
}

bool before(const QVariantList &a, const QVariantList &b)
{
    for (qsizetype i = 0; i < a.size(); ++i) {
        const QVariant &x = a[i], &y = b[i];
        if (x.isNull() != y.isNull())
            return x.isNull();
        if (x.isNull())
            continue;
        if (x.typeId() == QMetaType::QString || y.typeId() == QMetaType::QString) {
            if (x.toString() != y.toString())
                return x.toString() < y.toString();
        } else if (x.toDouble() != y.toDouble()) {
            return x.toDouble() < y.toDouble();
        }
    }
    return false;
}

// Every row of a table, normalised and sorted.
QList<QVariantList> table(const QSqlDatabase &db, const QString &name, const QString &columns = QStringLiteral("*"))
{
    QList<QVariantList> rows;
    QSqlQuery q = exec(db, QStringLiteral("SELECT %1 FROM %2").arg(columns, name));
    while (q.next()) {
        QVariantList r;
        for (int i = 0; i < q.record().count(); ++i)
            r << normal(q.value(i));
        rows << r;
    }
    std::sort(rows.begin(), rows.end(), before);
    return rows;
}

bool same(const QVariant &a, const QVariant &b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    if (a.typeId() == QMetaType::Double || b.typeId() == QMetaType::Double) {
        const double x = a.toDouble(), y = b.toDouble();
        return x == y || std::fabs(x - y) <= 1e-12 * std::max(std::fabs(x), std::fabs(y));
    }
    return a == b;
}

// Empty when both tables hold the same rows (reals within 1e-12 relative).
QString compare(const QList<QVariantList> &a, const QList<QVariantList> &b)
{
    if (a.size() != b.size())
        return QStringLiteral("%1 rows and %2 rows").arg(a.size()).arg(b.size());
    for (qsizetype i = 0; i < a.size(); ++i) {
        bool equal = a[i].size() == b[i].size();
        for (qsizetype j = 0; equal && j < a[i].size(); ++j)
            equal = same(a[i][j], b[i][j]);
        if (!equal) {
            QStringList x, y;
            for (const QVariant &v : a[i])
                x << (v.isNull() ? QStringLiteral("NULL") : v.typeId() == QMetaType::Double ? QString::number(v.toDouble(), 'g', 17) : v.toString());
            for (const QVariant &v : b[i])
                y << (v.isNull() ? QStringLiteral("NULL") : v.typeId() == QMetaType::Double ? QString::number(v.toDouble(), 'g', 17) : v.toString());
            return QStringLiteral("row %1: %2 | %3").arg(i).arg(x.join(u','), y.join(u','));
        }
    }
    return {};
}

const QStringList kResultTables{QStringLiteral("risk_each_obj"), QStringLiteral("risk_obj"), QStringLiteral("risk_806"),
                                QStringLiteral("risk_vd")};
const QString kSubjectColumns = QStringLiteral("id_subject, r_class_mr, soc, r_class_806");

// Every result of the runs on two registers, table by table; empty when equal.
QString compareResults(const QSqlDatabase &a, const QSqlDatabase &b)
{
    for (const QString &t : kResultTables)
        if (const QString diff = compare(table(a, t), table(b, t)); !diff.isEmpty())
            return t + QStringLiteral(": ") + diff;
    if (const QString diff = compare(table(a, QStringLiteral("data_subject"), kSubjectColumns),
                                     table(b, QStringLiteral("data_subject"), kSubjectColumns));
        !diff.isEmpty())
        return QStringLiteral("data_subject: ") + diff;
    return {};
}

// A generated register file and its copy on a server database.
struct Registers {
    QString file, server;
};
void makeRegisters(const QString &dir, const PgDatabase &pg, int subjects, int seed, Registers *out)
{
    out->file = QDir(dir).filePath(QStringLiteral("a.db"));
    out->server = pg.uri();
    Run r = cli({QStringLiteral("init-db"), out->file});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    r = cli({QStringLiteral("--db"), out->file, QStringLiteral("gen"), QStringLiteral("--subjects"), QString::number(subjects),
             QStringLiteral("--seed"), QString::number(seed)});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    r = cli({QStringLiteral("init-db"), out->server});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    r = cli({QStringLiteral("copy-register"), out->file, out->server});
    QVERIFY2(r.code == 0, qPrintable(r.err));
}

} // namespace

class TestPgRisk : public QObject {
    Q_OBJECT

private slots:
    // The runs of both forms, for all subjects and for one, on a file and
    // on its copy on a server: the same results in every result table.
    void sameResults_data()
    {
        QTest::addColumn<QList<QStringList>>("runs");
        QTest::addColumn<bool>("referenceOnServer");
        const QList<QStringList> all{{"risk"}, {"risk806"}, {"risk-vd"}, {"ranks"},
                                     {"plan", "--current-year", "2024", "--capacity", "work=300,cust=200,pop=150,child=100,zpp=80,epid=60"}};
        QTest::newRow("production form, all subjects") << all << false;
        QTest::newRow("one subject after all")
            << (all + QList<QStringList>{{"risk", "--subject", "7"}, {"risk806", "--subject", "7"}, {"risk-vd", "--subject", "12"},
                                         {"risk", "--subject", "31", "--high-significance", "off"}})
            << false;
        QTest::newRow("reference form on the server") << all << true;
    }
    void sameResults()
    {
        KT_REQUIRE_PG();
        QFETCH(QList<QStringList>, runs);
        QFETCH(bool, referenceOnServer);
        TestHome home;
        PgDatabase pg(QStringLiteral("risk"));
        Registers reg;
        makeRegisters(home.dir(), pg, 120, 5, &reg);
        if (QTest::currentTestFailed())
            return;
        for (const QStringList &run : runs) {
            QStringList onFile{QStringLiteral("--db"), reg.file};
            onFile += run;
            QStringList onServer{QStringLiteral("--db"), reg.server};
            onServer += run;
            if (referenceOnServer)
                onServer << QStringLiteral("--reference");
            const Run f = cli(onFile), s = cli(onServer);
            QVERIFY2(f.code == 0, qPrintable(run.join(u' ') + u' ' + f.err));
            QVERIFY2(s.code == 0, qPrintable(run.join(u' ') + u' ' + s.err));
        }
        QSqlDatabase file = openRegister(reg.file, QStringLiteral("file"));
        QSqlDatabase server = openRegister(reg.server, QStringLiteral("server"));
        // The runs did write something of every kind.
        for (const QString &t : kResultTables)
            QVERIFY2(scalar(file, QStringLiteral("SELECT count(*) FROM ") + t).toInt() > 0, qPrintable(t));
        QVERIFY(scalar(file, QStringLiteral("SELECT count(*) FROM risk_each_obj WHERE Rang > 0")).toInt() > 0);
        QVERIFY(scalar(file, QStringLiteral("SELECT count(*) FROM risk_each_obj WHERE plan IS NOT NULL")).toInt() > 0);
        const QString diff = compareResults(file, server);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
        file = QSqlDatabase();
        server = QSqlDatabase();
        closeConnection(QStringLiteral("file"));
        closeConnection(QStringLiteral("server"));
    }

    // Two programs at once on a server register: while one holds the run
    // lock, the other's run is refused, naming the holder; freed, the other
    // one runs.
    void secondRunRefused()
    {
        KT_REQUIRE_PG();
        TestHome home;
        PgDatabase pg(QStringLiteral("lock"));
        Registers reg;
        makeRegisters(home.dir(), pg, 20, 2, &reg);
        if (QTest::currentTestFailed())
            return;
        {
            QSqlDatabase db = openRegister(reg.server, QStringLiteral("holder"));
            std::optional<RunLock> lock(RunLock::acquire(db, QStringLiteral("Расчет рангов")));
            QVERIFY(lock->held());
            // A second connection of this program is refused too.
            QSqlDatabase other = openRegister(reg.server, QStringLiteral("other"));
            RunLockHolder holder;
            QVERIFY(!RunLock::tryAcquire(other, QStringLiteral("Запустить расчет"), &holder).held());
            QCOMPARE(holder.pid, QCoreApplication::applicationPid());
            QCOMPARE(holder.run, QStringLiteral("Расчет рангов"));
            const Run r = cli({QStringLiteral("--db"), reg.server, QStringLiteral("risk")});
            QCOMPARE(r.code, 1);
            QVERIFY2(r.err.contains(QStringLiteral("Расчет уже запущен!")), qPrintable(r.err));
            QVERIFY2(r.err.contains(QStringLiteral("Картотека: ") + registerDisplayName(db)), qPrintable(r.err));
            QVERIFY2(r.err.contains(QStringLiteral("(Расчет рангов)")) && r.err.contains(QString::number(QCoreApplication::applicationPid())),
                     qPrintable(r.err));
            QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM risk_obj")).toInt(), 0);
            lock.reset();
            QVERIFY(RunLock::tryAcquire(other, QStringLiteral("Запустить расчет"), &holder).held());
            other = QSqlDatabase();
            closeConnection(QStringLiteral("other"));
            const Run again = cli({QStringLiteral("--db"), reg.server, QStringLiteral("risk")});
            QVERIFY2(again.code == 0, qPrintable(again.err));
            QVERIFY(scalar(db, QStringLiteral("SELECT count(*) FROM risk_obj")).toInt() > 0);
        }
        closeConnection(QStringLiteral("holder"));
    }

    // A holder that dies (kill -9 of a program in the middle of its run, or
    // a session that the server ends) holds nothing: the next run gets the
    // lock and tells whose it took over; the killed run left the register
    // as it was.
    void deadHolderFreesTheLock_data()
    {
        QTest::addColumn<bool>("killProgram");
        QTest::newRow("kill -9 of a program") << true;
        QTest::newRow("session ended by the server") << false;
    }
    void deadHolderFreesTheLock()
    {
        KT_REQUIRE_PG();
        QFETCH(bool, killProgram);
        TestHome home;
        PgDatabase pg(QStringLiteral("dead"));
        Registers reg;
        makeRegisters(home.dir(), pg, 300, 4, &reg);
        if (QTest::currentTestFailed())
            return;
        QSqlDatabase db = openRegister(reg.server, QStringLiteral("next"));
        qint64 holderPid = 0;
        if (killProgram) {
            // The row-by-row form: slow enough on a server to be killed in
            // the middle of its run.
            QProcess p;
            p.start(binDir() + QStringLiteral("/kartoteka-cli"), {QStringLiteral("--db"), reg.server, QStringLiteral("risk"), QStringLiteral("--reference")});
            QVERIFY(p.waitForStarted());
            // Its holder row, read without taking the lock (which would
            // refuse the program's run).
            qint64 seen = 0;
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 30000 && seen != p.processId()) {
                QSqlQuery q(db);
                if (q.exec(QStringLiteral("SELECT process FROM register_run_lock")) && q.next())
                    seen = q.value(0).toLongLong();
                else
                    QThread::msleep(10);
            }
            QCOMPARE(seen, p.processId());
            // Killed once the run has written inside its transaction: a
            // session of the register's database other than this one holds
            // a transaction id.
            t.restart();
            bool writing = false;
            while (t.elapsed() < 30000 && !writing && p.state() == QProcess::Running) {
                QSqlQuery q(db);
                writing = q.exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"
                                                " AND pid <> pg_backend_pid() AND backend_xid IS NOT NULL"))
                          && q.next() && q.value(0).toInt() > 0;
                if (!writing)
                    QThread::msleep(5);
            }
            QVERIFY(writing);
            QVERIFY(p.state() == QProcess::Running);
            holderPid = p.processId();
            ::kill(pid_t(p.processId()), SIGKILL);
            p.waitForFinished();
        } else {
            QSqlDatabase holderDb = openRegister(reg.server, QStringLiteral("holder"));
            RunLock lock = RunLock::acquire(holderDb, QStringLiteral("Планирование"));
            holderPid = QCoreApplication::applicationPid();
            // The server ends the lock's session (as it does for a client that vanished).
            const qint64 session = scalar(db, QStringLiteral("SELECT session FROM register_run_lock")).toLongLong();
            QVERIFY(session > 0);
            exec(db, QStringLiteral("SELECT pg_terminate_backend(session) FROM register_run_lock"));
            // The session is gone when the server lists it no more.
            QVERIFY(QTest::qWaitFor([&] {
                return scalar(db, QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = ?"), {session}).toInt() == 0;
            }, 10000));
            RunLock next = RunLock::tryAcquire(db, QStringLiteral("Запустить расчет"));
            QVERIFY(next.held());
            QVERIFY(next.takenOver());
            QCOMPARE(next.takenOver()->run, QStringLiteral("Планирование"));
            next.release();
            lock.release();
            holderDb = QSqlDatabase();
            closeConnection(QStringLiteral("holder"));
            db = QSqlDatabase();
            closeConnection(QStringLiteral("next"));
            return;
        }
        // The server notices the dead client at once on a local socket; give
        // it a moment over TCP.
        std::optional<RunLock> next;
        for (int i = 0; i < 100 && !(next && next->held()); ++i) {
            next.emplace(RunLock::tryAcquire(db, QStringLiteral("Запустить расчет")));
            if (!next->held())
                QThread::msleep(50);
        }
        QVERIFY(next->held());
        QVERIFY(next->takenOver());
        QCOMPARE(next->takenOver()->pid, holderPid);
        // Killed inside its one transaction: nothing of the run stayed.
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM risk_obj")).toInt(), 0);
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM data_subject WHERE r_class_mr <> 0")).toInt(), 0);
        next.reset();
        db = QSqlDatabase();
        closeConnection(QStringLiteral("next"));
    }

    // The bulk writer and reader on both back ends: NULLs, reals (tiny, huge,
    // negative, not exactly decimal), integers beyond 32 bits, texts with
    // quotes; a row the table rejects in the middle of a batch is left out
    // and the others go in, in order.
    void bulkReadWrite_data()
    {
        QTest::addColumn<bool>("server");
        QTest::addColumn<bool>("portable");
        QTest::newRow("SQLite") << false << false;
        QTest::newRow("SQLite, portable form") << false << true;
        QTest::newRow("PostgreSQL") << true << false;
        QTest::newRow("PostgreSQL, portable form") << true << true;
    }
    void bulkReadWrite()
    {
        QFETCH(bool, server);
        QFETCH(bool, portable);
        if (server)
            KT_REQUIRE_PG();
        TestHome home;
        std::optional<PgDatabase> pg;
        QSqlDatabase db;
        if (server) {
            pg.emplace(QStringLiteral("bulk"));
            db = connectServerForTest(pg->uri(), QStringLiteral("bulk"));
            applyConnectionSettings(db);
        } else {
            db = home.db(QStringLiteral("bulk"));
        }
        const auto bulk = portable ? risk::core::sql::Bulk::portable(db) : risk::core::sql::Bulk::of(db);
        exec(db, QStringLiteral("CREATE TABLE bulk_rows (k BIGINT CHECK (k <> 7 AND k <> 230), v DOUBLE PRECISION, n BIGINT, z BIGINT)"));
        exec(db, QStringLiteral("CREATE TABLE bulk_texts (k BIGINT, t TEXT)"));
        const QList<double> reals{0.1, 1.0 / 3.0, -2.5e300, 4.9e-324, 1e-300, 123456789.123456789, -0.0, 6.02214076e23};
        const QList<qint64> integers{std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min() + 1, (qint64(1) << 53) + 1,
                                     -4294967297LL, 0};
        const int count = 450;  // more than one batch of either back end, a tail after them
        {
            Transaction tx(db);
            // Whole rows: the server loads them by COPY, the constant among them.
            risk::core::sql::BatchInsert insert(bulk, QStringLiteral("INSERT INTO bulk_rows VALUES"), QStringLiteral("(?,?,?,-1)"), 3);
            for (int k = 0; k < count; ++k) {
                risk::core::sql::Number v, n;
                if (k % 5) {
                    v.kind = risk::core::sql::Number::Real;
                    v.d = reals[k % reals.size()] * (k + 1);
                }
                if (k % 4) {
                    n.kind = risk::core::sql::Number::Integer;
                    n.i = integers[k % integers.size()];
                }
                insert << qint64(k) << v << n;
                insert.endRow();
            }
            insert.flush();
            tx.commit();
        }
        const QString text = QStringLiteral("O'Reilly \"ООО «Ромашка»\" \\ ''; DROP TABLE bulk_rows; --");
        exec(db, QStringLiteral("INSERT INTO bulk_texts VALUES (3, ?)"), {text});
        risk::core::sql::Statement q(bulk, QStringLiteral("SELECT bulk_rows.k, v, n, t, z FROM bulk_rows LEFT JOIN bulk_texts ON bulk_texts.k = bulk_rows.k"
                                                          " ORDER BY bulk_rows.k"));
        int k = 0;
        while (q.next()) {
            if (k == 7 || k == 230)
                ++k;
            QCOMPARE(q.integer(0), qint64(k));
            if (k % 5) {
                const double expected = reals[k % reals.size()] * (k + 1);
                const risk::core::sql::Number got = q.number(1);
                QCOMPARE(got.kind, risk::core::sql::Number::Real);
                QVERIFY2(std::memcmp(&got.d, &expected, sizeof expected) == 0 || (expected == 0 && q.num(1) == 0),
                         qPrintable(QStringLiteral("row %1: %2 read as %3").arg(k).arg(expected, 0, 'g', 17).arg(q.num(1), 0, 'g', 17)));
                QCOMPARE(q.num(1), expected);
            } else {
                QVERIFY(q.isNull(1));
                QCOMPARE(q.number(1).kind, risk::core::sql::Number::Null);
                QCOMPARE(q.num(1), 0.0);
            }
            if (k % 4) {
                QCOMPARE(q.number(2).kind, risk::core::sql::Number::Integer);
                QCOMPARE(q.integer(2), integers[k % integers.size()]);
            } else {
                QVERIFY(q.isNull(2));
                QCOMPARE(q.integer(2), qint64(0));
            }
            QCOMPARE(q.value(3).toString(), k == 3 ? text : QString());
            QCOMPARE(q.integer(4), qint64(-1));
            ++k;
        }
        QCOMPARE(k, count);
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM bulk_rows")).toInt(), count - 2);
        db = QSqlDatabase();
        closeConnection(QStringLiteral("bulk"));
    }
};

QTEST_GUILESS_MAIN(TestPgRisk)
#include "test_pg_risk.moc"
