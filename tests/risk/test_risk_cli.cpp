// kartoteka-cli risk / risk806, risk-vd, ranks and plan: the progress texts
// and "Расчет завершен" on the output, the error text and a non-zero status
// on failure.
#include "bench/risk/QuirkyRegister.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QProcess>
#include <QtTest>

using namespace kt;

// Each data row starts kartoteka-cli as its own process on a newly filled register and judges it
// from outside: exit status, output lines, error text and the rows left in the database. Qt Test
// pairs each slot with its _data slot by name and runs it once per row.
class TestRiskCli : public QObject {
    Q_OBJECT
private slots:
    void runs_data();
    void runs();
    void vdRuns_data();
    void vdRuns();
};

void TestRiskCli::runs_data()
{
    // The values streamed into each row must follow the order and types of these columns, and
    // QFETCH finds them again by these names.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("trigger");   // risk_obj rejects every row
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("lastLine");  // last line of the output, or a piece of the error text
    QTest::newRow("risk") << QStringList{"risk"} << false << 0 << QStringLiteral("Расчет завершен");
    // The coefficient is written with a decimal comma here and as 1e-5 in the risk-vd table; both
    // spellings have to be accepted.
    QTest::newRow("risk, reference, option off") << QStringList{"risk", "--reference", "--high-significance", "off", "--kscale", "0,00001"}
                                                << false << 0 << QStringLiteral("Расчет завершен");
    QTest::newRow("risk of one subject") << QStringList{"risk", "--subject", "3"} << false << 0 << QStringLiteral("Расчет завершен");
    QTest::newRow("risk806") << QStringList{"risk806"} << false << 0 << QStringLiteral("Расчет завершен");
    QTest::newRow("risk806 of one subject, reference") << QStringList{"risk806", "--subject", "3", "--reference"} << false << 0
                                                      << QStringLiteral("Расчет завершен");
    // The table tells two failures apart: status 2 for an argument that cannot be read, status 1
    // for a run that started from readable arguments and failed, such as an unknown subject.
    QTest::newRow("a coefficient that is no number") << QStringList{"risk", "--kscale", "abc"} << false << 2 << QStringLiteral("abc");
    QTest::newRow("an unknown subject") << QStringList{"risk806", "--subject", "99999"} << false << 1 << QStringLiteral("не найден");
    QTest::newRow("a bad option value") << QStringList{"risk", "--high-significance", "yes"} << false << 2 << QStringLiteral("yes");
    QTest::newRow("a rejected row ends the subject risk") << QStringList{"risk"} << true << 1 << QStringLiteral("rejected here");
}

void TestRiskCli::runs()
{
    QFETCH(QStringList, args);
    QFETCH(bool, trigger);
    QFETCH(int, status);
    QFETCH(QString, lastLine);
    test::TestHome home;
    {
        // The handle lives only in this block. Qt expects no QSqlDatabase object to refer to a
        // connection when it is removed, so it must be gone before closeConnection gets the name.
        QSqlDatabase db = home.db(QStringLiteral("fill"));
        risk::fixture::fill(db, 40, 7);
        // RAISE(ABORT) fails the INSERT with this message, which lets the test check that a
        // database error text gets through to the error output.
        if (trigger)
            exec(db, QStringLiteral("CREATE TRIGGER no_rows BEFORE INSERT ON risk_obj BEGIN SELECT RAISE(ABORT, 'rejected here'); END"));
    }
    closeConnection(QStringLiteral("fill"));
    QProcess p;
    p.start(QDir(test::binDir()).filePath(QStringLiteral("kartoteka-cli")), QStringList{"--db", home.basePath()} + args);
    // This also returns false when the program could not be started, so a missing binary fails
    // here and not at the exit status.
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), status);
    // Dropping empty parts removes the piece after the final line break; otherwise out.last()
    // would be an empty string.
    const QStringList out = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    if (status == 0) {
        QVERIFY(out.size() >= 2);
        QCOMPARE(out.last(), lastLine);
        // The loop stops one short of the end: the last line is the closing text, and every line
        // before it must be a progress line.
        for (qsizetype i = 0; i + 1 < out.size(); ++i)
            QVERIFY2(out[i].startsWith(QStringLiteral("Расчет риска: ")) && out[i].endsWith(QLatin1Char('%')), qPrintable(out[i]));
        QVERIFY(out.contains(QStringLiteral("Расчет риска: 100%")));
        QSqlDatabase db = home.db(QStringLiteral("check"));
        // Both commands share this test, so the first argument decides which result table must
        // have been filled.
        const QString table = args.first() == QLatin1String("risk") ? QStringLiteral("risk_obj") : QStringLiteral("risk_806");
        QVERIFY(scalar(db, QStringLiteral("SELECT count(*) FROM ") + table).toInt() > 0);
    } else {
        QVERIFY2(err.contains(lastLine), qPrintable(err));
        // A failed run must not claim to be finished, even if progress lines were already printed.
        QVERIFY(!out.contains(QStringLiteral("Расчет завершен")));
    }
}

void TestRiskCli::vdRuns_data()
{
    QTest::addColumn<QStringList>("args");  // "PSEUDO": a subject with pseudo-objects
    QTest::addColumn<bool>("trigger");      // risk_vd rejects every row
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");      // the last line of the output, or a piece of the error text
    QTest::addColumn<QString>("check");     // a count that must be above 0 afterwards
    const QString vd = QStringLiteral("SELECT count(*) FROM risk_vd");
    const QString ranked = QStringLiteral("SELECT count(*) FROM risk_each_obj WHERE Rang > 0");
    // 2027 is the year after the 2026 that the successful plan rows pass as the current year. Both
    // literals must change together.
    const QString planned = QStringLiteral("SELECT count(*) FROM risk_each_obj WHERE plan = 2027");
    QTest::newRow("risk-vd") << QStringList{"risk-vd"} << false << 0 << QStringLiteral("Расчет риска: 100%") << vd;
    // The empty text skips the check of the last output line, so this row is judged by its exit
    // status and the risk_vd count alone.
    QTest::newRow("risk-vd of one subject, reference") << QStringList{"risk-vd", "--subject", "PSEUDO", "--reference", "--kscale", "1e-5"}
                                                      << false << 0 << QString() << vd;
    QTest::newRow("ranks") << QStringList{"ranks"} << false << 0 << QStringLiteral("Расчет рангов: 100%") << ranked;
    QTest::newRow("ranks, reference") << QStringList{"ranks", "--reference"} << false << 0 << QStringLiteral("Расчет рангов: 100%") << ranked;
    // The expected text is a prefix: what the program prints after the colon is not compared.
    QTest::newRow("plan") << QStringList{"plan", "--current-year", "2026", "--capacity", "work=10.5,cust=0"} << false << 0
                          << QStringLiteral("Запланировано на 2027 год: ") << planned;
    // The option and its value are joined by an equals sign here, while the row above passes them
    // as two arguments.
    QTest::newRow("plan, reference") << QStringList{"plan", "--reference", "--current-year=2026"} << false << 0
                                     << QStringLiteral("Запланировано на 2027 год: ") << planned;
    // Failing rows leave the count query empty because it is run only when status 0 is expected.
    QTest::newRow("an unknown direction") << QStringList{"plan", "--capacity", "foo=1"} << false << 2 << QStringLiteral("foo=1") << QString();
    QTest::newRow("hours that are no number") << QStringList{"plan", "--capacity", "zpp=x"} << false << 2 << QStringLiteral("zpp") << QString();
    QTest::newRow("a year that is no year") << QStringList{"plan", "--current-year", "abc"} << false << 2 << QStringLiteral("abc") << QString();
    QTest::newRow("an unknown subject") << QStringList{"risk-vd", "--subject", "99999"} << false << 1 << QStringLiteral("не найден") << QString();
    // The trigger sits on risk_vd, so the preparing risk run still succeeds and only the command
    // under test is rejected.
    QTest::newRow("a rejected row ends the run") << QStringList{"risk-vd"} << true << 1 << QStringLiteral("rejected here") << QString();
}

void TestRiskCli::vdRuns()
{
    QFETCH(QStringList, args);
    QFETCH(bool, trigger);
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(QString, check);
    test::TestHome home;
    QString pseudo;
    {
        QSqlDatabase db = home.db(QStringLiteral("fill"));
        risk::fixture::fill(db, 40, 7);
        // min() over no rows gives NULL, which turns into an empty string. The next check
        // therefore stops the test if the filled register has no pseudo-object.
        pseudo = scalar(db, QStringLiteral("SELECT min(id_subject) FROM data_object WHERE vd = 1")).toString();
        QVERIFY(!pseudo.isEmpty());
        if (trigger)
            exec(db, QStringLiteral("CREATE TRIGGER no_rows BEFORE INSERT ON risk_vd BEGIN SELECT RAISE(ABORT, 'rejected here'); END"));
    }
    closeConnection(QStringLiteral("fill"));
    const QString cli = QDir(test::binDir()).filePath(QStringLiteral("kartoteka-cli"));
    // The risk first: ranks and planning work on its rows.
    QCOMPARE(QProcess::execute(cli, {"--db", home.basePath(), "risk"}), 0);
    // The subject's number is known only after filling, so the placeholder in the table is
    // replaced here. Rows without it keep their arguments unchanged.
    args.replaceInStrings(QStringLiteral("PSEUDO"), pseudo);
    QProcess p;
    p.start(cli, QStringList{"--db", home.basePath()} + args);
    QVERIFY(p.waitForFinished(60000));
    const QStringList out = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // The status is compared through QVERIFY2 so that a mismatch prints the program's own error
    // text.
    QVERIFY2(p.exitCode() == status, qPrintable(err));
    if (status == 0) {
        if (!text.isEmpty()) {
            QVERIFY(!out.isEmpty());
            QVERIFY2(out.last().startsWith(text), qPrintable(out.last()));
        }
        QSqlDatabase db = home.db(QStringLiteral("check"));
        QVERIFY(scalar(db, check).toInt() > 0);
    } else {
        QVERIFY2(err.contains(text), qPrintable(err));
    }
}

QTEST_GUILESS_MAIN(TestRiskCli)
#include "test_risk_cli.moc"
