// The risk runs across programs and crashes: two kartoteka-cli runs started
// together on one register (one completes, the other is refused naming the
// holder, the register ends as after one run), a lock left by a killed run
// taken over, and runs killed at several moments (the register stays as it
// was before the run, sound, and a rerun gives the uninterrupted result).
#include "generator/Generator.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "data/RunLock.h"
#include "risk/RiskEngine.h"
#include "tests/risk/RiskTestUtil.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

using namespace kt;

namespace {

QString cliPath() { return QDir(test::binDir()).filePath(QStringLiteral("kartoteka-cli")); }

// The state the risk runs write, table by table.
QList<QList<QVariantList>> state(const QString &path)
{
    QList<QList<QVariantList>> out;
    {
        QSqlDatabase db = openRegister(path, QStringLiteral("state"));
        for (const QString &q : test::resultQueries())
            out << test::rows(db, q);
    }
    closeConnection(QStringLiteral("state"));
    return out;
}

QString compareStates(const QList<QList<QVariantList>> &a, const QList<QList<QVariantList>> &b)
{
    for (qsizetype i = 0; i < a.size(); ++i)
        if (const QString d = test::compareRows(a[i], b[i]); !d.isEmpty())
            return test::resultQueries()[i] + QStringLiteral(": ") + d;
    return {};
}

QString integrity(const QString &path)
{
    QString out;
    {
        QSqlDatabase db = openRegister(path, QStringLiteral("integrity"));
        out = scalar(db, QStringLiteral("PRAGMA integrity_check")).toString();
    }
    closeConnection(QStringLiteral("integrity"));
    return out;
}

struct Run {
    int code = -1;
    QString out, err;
};

Run cli(const QStringList &args)
{
    QProcess p;
    p.start(cliPath(), args);
    p.waitForFinished(120000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// Copies a register file (with its write-ahead log folded in).
void copyRegister(const QString &from, const QString &to)
{
    {
        QSqlDatabase db = openRegister(from, QStringLiteral("copy"));
        exec(db, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    closeConnection(QStringLiteral("copy"));
    QFile::remove(to);
    QVERIFY(QFile::copy(from, to));
}

} // namespace

class TestRunSafety : public QObject {
    Q_OBJECT
private:
    test::TestHome m_home;
    QString m_computed;  // computed once with another coefficient
    QString m_fresh;     // the generated register, never computed

    // Waits until the run has printed `line` `times` times; false if it
    // ended first.
    static bool waitForLine(QProcess &p, const QString &line, int times, QString *seen)
    {
        int count = 0;
        QByteArray buffer;
        while (count < times) {
            if (!p.canReadLine() && !p.waitForReadyRead(30000))
                return false;
            while (p.canReadLine()) {
                const QString l = QString::fromUtf8(p.readLine()).trimmed();
                *seen += l + u'\n';
                if (l == line && ++count == times)
                    return true;
            }
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        m_fresh = m_home.dir() + QStringLiteral("/fresh.db");
        m_computed = m_home.dir() + QStringLiteral("/computed.db");
        {
            QSqlDatabase db = m_home.db();
            gen::Options o;
            o.subjects = 300;
            o.seed = 5;
            gen::generate(db, o);
        }
        closeConnection(QStringLiteral("test"));
        copyRegister(m_home.basePath(), m_fresh);
        copyRegister(m_home.basePath(), m_computed);
        // A register computed before: a half-done run would show as a mix.
        QCOMPARE(cli({"--db", m_computed, "risk", "--kscale", "0,00003"}).code, 0);
        QCOMPARE(cli({"--db", m_computed, "risk806"}).code, 0);
        // risk806 would leave the same rows again: make them differ.
        {
            QSqlDatabase db = openRegister(m_computed, QStringLiteral("prep"));
            exec(db, QStringLiteral("UPDATE risk_806 SET R = R * 2, R_class = R_class + 1"));
            exec(db, QStringLiteral("UPDATE data_subject SET R_class_806 = R_class_806 + 1"));
            exec(db, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        }
        closeConnection(QStringLiteral("prep"));
    }

    void twoProgramsAtOnce_data()
    {
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("second");
        const QStringList risk{"risk", "--reference"}, risk806{"risk806", "--reference"};
        QTest::newRow("risk and risk") << risk << risk;
        QTest::newRow("risk806 and risk806") << risk806 << risk806;
        QTest::newRow("risk and risk806") << risk << risk806;
    }
    void twoProgramsAtOnce()
    {
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        // What each run alone leaves.
        const QString alone = m_home.dir() + QStringLiteral("/alone.db");
        QList<QList<QVariantList>> expected[2];
        const QStringList runs[2] = {first, second};
        for (int i = 0; i < 2; ++i) {
            copyRegister(m_computed, alone);
            QCOMPARE(cli(QStringList{"--db", alone} + runs[i]).code, 0);
            expected[i] = state(alone);
        }
        const QString path = m_home.dir() + QStringLiteral("/shared.db");
        copyRegister(m_computed, path);
        QProcess a, b;
        a.start(cliPath(), QStringList{"--db", path} + first);
        b.start(cliPath(), QStringList{"--db", path} + second);
        QVERIFY(a.waitForStarted() && b.waitForStarted());
        const qint64 pids[2] = {a.processId(), b.processId()};
        QVERIFY(a.waitForFinished(120000));
        QVERIFY(b.waitForFinished(120000));
        const Run r[2] = {{a.exitCode(), QString::fromUtf8(a.readAllStandardOutput()), QString::fromUtf8(a.readAllStandardError())},
                          {b.exitCode(), QString::fromUtf8(b.readAllStandardOutput()), QString::fromUtf8(b.readAllStandardError())}};
        const int done = r[0].code == 0 ? 0 : 1, refused = 1 - done;
        QVERIFY2(r[done].code == 0 && r[done].out.trimmed().endsWith(QStringLiteral("Расчет завершен")), qPrintable(r[done].err));
        QCOMPARE(r[refused].code, 1);
        QVERIFY2(r[refused].err.startsWith(QStringLiteral("Расчет уже запущен!\n")), qPrintable(r[refused].err));
        // The refusal names the file and the holder: the program, its run,
        // the computer and the process of the other run.
        const qint64 holderPid = pids[done];
        QVERIFY2(r[refused].err.contains(path), qPrintable(r[refused].err));
        QVERIFY2(r[refused].err.contains(QStringLiteral("kartoteka-cli")), qPrintable(r[refused].err));
        QVERIFY2(r[refused].err.contains(QStringLiteral("процесс %1").arg(holderPid)), qPrintable(r[refused].err));
        QVERIFY2(r[refused].err.contains(QStringLiteral("Запустить расчет")), qPrintable(r[refused].err));
        QVERIFY(!r[refused].out.contains(QStringLiteral("Расчет риска")));
        QCOMPARE(compareStates(state(path), expected[done]), QString());
        QVERIFY(!QFile::exists(RunLock::lockFileOf(path)));
    }

    void staleLockTakenOver()
    {
        const QString path = m_home.dir() + QStringLiteral("/stale.db");
        copyRegister(m_computed, path);
        const auto before = state(path);
        QProcess p;
        p.start(cliPath(), {"--db", path, "risk", "--reference"});
        QString seen;
        QVERIFY2(waitForLine(p, QStringLiteral("Расчет риска: 30%"), 1, &seen), qPrintable(seen));
        const qint64 pid = p.processId();
        p.kill();
        QVERIFY(p.waitForFinished(10000));
        // The killed run left its lock file with its description behind.
        const QString lockFile = RunLock::lockFileOf(path);
        QVERIFY(QFile::exists(lockFile));
        QFile f(lockFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().contains(QStringLiteral("pid=%1").arg(pid).toUtf8()));
        f.close();
        QCOMPARE(compareStates(state(path), before), QString());
        // The next run takes it over and says so.
        const Run r = cli({"--db", path, "risk"});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.startsWith(QStringLiteral("Снята блокировка картотеки")), qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("процесс %1").arg(pid)), qPrintable(r.out));
        QVERIFY(r.out.trimmed().endsWith(QStringLiteral("Расчет завершен")));
        QVERIFY(!QFile::exists(lockFile));
    }

    // An error inside the run ends it; what it wrote before stays (committed,
    // seen by another program), then the error is reported.
    void errorKeepsWhatWasWritten_data()
    {
        QTest::addColumn<bool>("reference");
        QTest::newRow("production") << false;
        QTest::newRow("reference") << true;
    }
    void errorKeepsWhatWasWritten()
    {
        QFETCH(bool, reference);
        const QString path = m_home.dir() + QStringLiteral("/error.db");
        copyRegister(m_computed, path);
        {
            QSqlDatabase db = openRegister(path, QStringLiteral("trigger"));
            QVERIFY(scalar(db, QStringLiteral("SELECT count(*) FROM risk_obj")).toInt() > 60);
            exec(db, QStringLiteral("CREATE TRIGGER stop_at_50 BEFORE INSERT ON risk_obj WHEN (SELECT count(*) FROM risk_obj) >= 50"
                                    " BEGIN SELECT RAISE(ABORT, 'rejected here'); END"));
        }
        closeConnection(QStringLiteral("trigger"));
        QStringList args{"--db", path, "risk"};
        if (reference)
            args << "--reference";
        const Run r = cli(args);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("rejected here")), qPrintable(r.err));
        QVERIFY(!r.out.contains(QStringLiteral("Расчет завершен")));
        QSqlDatabase db = openRegister(path, QStringLiteral("after"));
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM risk_obj")).toInt(), 50);
        db = QSqlDatabase();
        closeConnection(QStringLiteral("after"));
        QVERIFY(!QFile::exists(RunLock::lockFileOf(path)));
    }

    // In-process: the same lock for two holders; the holder named; freed at
    // the end of its scope, whatever ends it.
    void lockWithinOneProcess()
    {
        const QString path = m_home.dir() + QStringLiteral("/inproc.db");
        copyRegister(m_fresh, path);
        RunLockHolder holder;
        {
            RunLock first = RunLock::tryAcquire(path, QStringLiteral("Запустить расчет"));
            QVERIFY(first.held());
            QVERIFY(!first.takenOver());
            RunLock second = RunLock::tryAcquire(path, QStringLiteral("Запустить расчет 806"), &holder);
            QVERIFY(!second.held());
            QCOMPARE(holder.pid, QCoreApplication::applicationPid());
            QCOMPARE(holder.run, QStringLiteral("Запустить расчет"));
            QVERIFY(holder.since.isValid());
            QVERIFY(qAbs(holder.since.secsTo(QDateTime::currentDateTimeUtc())) < 60);
            // The engine refuses too while it is held, and changes nothing.
            const auto before = state(path);
            {
                QSqlDatabase db = openRegister(path, QStringLiteral("engine"));
                QVERIFY_THROWS_EXCEPTION(RunLocked, risk::subjectRiskAll(db, {}));
            }
            closeConnection(QStringLiteral("engine"));
            QCOMPARE(compareStates(state(path), before), QString());
        }
        QVERIFY(!RunLock::holderOf(path));
        RunLock again = RunLock::tryAcquire(path, QStringLiteral("Запустить расчет"));
        QVERIFY(again.held());
    }

    void killedRuns_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("pass");      // which pass over the subjects
        QTest::addColumn<int>("percent");   // killed after this progress line
        // The production form is fast: an insert into this table for the
        // subject in the middle of the run is made slow, and the run is
        // killed while it waits there (the rows of the subjects before it
        // written).
        QTest::addColumn<QString>("slowTable");
        const QStringList risk{"risk", "--reference"};
        QTest::newRow("risk, subject risk at 10%") << risk << 1 << 10 << QString();
        QTest::newRow("risk, subject risk at 60%") << risk << 1 << 60 << QString();
        QTest::newRow("risk, subject risk at 100%") << risk << 1 << 100 << QString();
        QTest::newRow("risk, risk by objects at 30%") << risk << 2 << 30 << QString();
        QTest::newRow("risk, risk by objects at 90%") << risk << 2 << 90 << QString();
        QTest::newRow("risk806 at 50%") << QStringList{"risk806", "--reference"} << 1 << 50 << QString();
        QTest::newRow("risk, production, subject risk half-way") << QStringList{"risk"} << 1 << 10 << QStringLiteral("risk_obj");
        QTest::newRow("risk, production, risk by objects half-way") << QStringList{"risk"} << 2 << 10 << QStringLiteral("risk_each_obj");
        QTest::newRow("risk806, production, half-way") << QStringList{"risk806"} << 1 << 10 << QStringLiteral("risk_806");
    }
    void killedRuns()
    {
        QFETCH(QStringList, args);
        QFETCH(int, pass);
        QFETCH(int, percent);
        QFETCH(QString, slowTable);
        const QString path = m_home.dir() + QStringLiteral("/killed.db");
        copyRegister(m_computed, path);
        if (!slowTable.isEmpty()) {
            QSqlDatabase db = openRegister(path, QStringLiteral("slow"));
            const qint64 middle = scalar(db, QStringLiteral("SELECT id_subject FROM (SELECT DISTINCT id_subject FROM %1) ORDER BY id_subject"
                                                            " LIMIT 1 OFFSET (SELECT count(DISTINCT id_subject) / 2 FROM %1)").arg(slowTable))
                                      .toLongLong();
            QVERIFY(middle > 0);
            exec(db, QStringLiteral("CREATE TRIGGER slow BEFORE INSERT ON %1 WHEN new.id_subject = %2 BEGIN"
                                    " SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 30000000)"
                                    " SELECT x FROM c); END").arg(slowTable).arg(middle));
        }
        closeConnection(QStringLiteral("slow"));
        const auto before = state(path);
        QProcess p;
        p.start(cliPath(), QStringList{"--db", path} + args);
        QString seen;
        QVERIFY2(waitForLine(p, QStringLiteral("Расчет риска: %1%").arg(percent), pass, &seen), qPrintable(seen));
        if (!slowTable.isEmpty())
            QTest::qWait(300);
        QCOMPARE(p.state(), QProcess::Running);
        p.kill();
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
        if (!slowTable.isEmpty()) {
            QSqlDatabase db = openRegister(path, QStringLiteral("slow"));
            exec(db, QStringLiteral("DROP TRIGGER slow"));
        }
        closeConnection(QStringLiteral("slow"));
        seen += QString::fromUtf8(p.readAllStandardOutput());
        QVERIFY2(!seen.contains(QStringLiteral("Расчет завершен")), qPrintable(seen));
        QCOMPARE(integrity(path), QStringLiteral("ok"));
        QCOMPARE(compareStates(state(path), before), QString());
        // A rerun gives what an uninterrupted run gives.
        const QString whole = m_home.dir() + QStringLiteral("/whole.db");
        copyRegister(m_computed, whole);
        QCOMPARE(cli(QStringList{"--db", whole, args.first()}).code, 0);
        const Run r = cli(QStringList{"--db", path, args.first()});
        QCOMPARE(r.code, 0);
        QCOMPARE(compareStates(state(path), state(whole)), QString());
    }
};

QTEST_GUILESS_MAIN(TestRunSafety)
#include "test_run_safety.moc"
