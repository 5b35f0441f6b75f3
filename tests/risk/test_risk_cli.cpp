// kartoteka-cli risk / risk806: the progress texts and "Расчет завершен" on
// the output, the error text and a non-zero status on failure.
#include "bench/risk/QuirkyRegister.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QProcess>
#include <QtTest>

using namespace kt;

class TestRiskCli : public QObject {
    Q_OBJECT
private slots:
    void runs_data();
    void runs();
};

void TestRiskCli::runs_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("trigger");   // risk_obj rejects every row
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("lastLine");  // last line of the output, or a piece of the error text
    QTest::newRow("risk") << QStringList{"risk"} << false << 0 << QStringLiteral("Расчет завершен");
    QTest::newRow("risk, reference, option off") << QStringList{"risk", "--reference", "--high-significance", "off", "--kscale", "0,00001"}
                                                << false << 0 << QStringLiteral("Расчет завершен");
    QTest::newRow("risk of one subject") << QStringList{"risk", "--subject", "3"} << false << 0 << QStringLiteral("Расчет завершен");
    QTest::newRow("risk806") << QStringList{"risk806"} << false << 0 << QStringLiteral("Расчет завершен");
    QTest::newRow("risk806 of one subject, reference") << QStringList{"risk806", "--subject", "3", "--reference"} << false << 0
                                                      << QStringLiteral("Расчет завершен");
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
        QSqlDatabase db = home.db(QStringLiteral("fill"));
        risk::fixture::fill(db, 40, 7);
        if (trigger)
            exec(db, QStringLiteral("CREATE TRIGGER no_rows BEFORE INSERT ON risk_obj BEGIN SELECT RAISE(ABORT, 'rejected here'); END"));
    }
    closeConnection(QStringLiteral("fill"));
    QProcess p;
    p.start(QDir(test::binDir()).filePath(QStringLiteral("kartoteka-cli")), QStringList{"--db", home.basePath()} + args);
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), status);
    const QStringList out = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    if (status == 0) {
        QVERIFY(out.size() >= 2);
        QCOMPARE(out.last(), lastLine);
        for (qsizetype i = 0; i + 1 < out.size(); ++i)
            QVERIFY2(out[i].startsWith(QStringLiteral("Расчет риска: ")) && out[i].endsWith(QLatin1Char('%')), qPrintable(out[i]));
        QVERIFY(out.contains(QStringLiteral("Расчет риска: 100%")));
        QSqlDatabase db = home.db(QStringLiteral("check"));
        const QString table = args.first() == QLatin1String("risk") ? QStringLiteral("risk_obj") : QStringLiteral("risk_806");
        QVERIFY(scalar(db, QStringLiteral("SELECT count(*) FROM ") + table).toInt() > 0);
    } else {
        QVERIFY2(err.contains(lastLine), qPrintable(err));
        QVERIFY(!out.contains(QStringLiteral("Расчет завершен")));
    }
}

QTEST_GUILESS_MAIN(TestRiskCli)
#include "test_risk_cli.moc"
