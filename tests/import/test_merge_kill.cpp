// A kill during the merge leaves the register as it was before the merge:
// the merge is one transaction, and a process that dies never commits it.
#include "data/Backend.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "tests/import/RegisterFixture.h"
#include "tests/import/WorkbookFixture.h"
#include "tests/support/TestHome.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace kt;

class TestMergeKill : public QObject {
    Q_OBJECT
private slots:
    void killDuringMerge()
    {
        test::TestHome home;
        QSqlDatabase w = home.db();
        test::addSourceSubject(w, 1, QStringLiteral("6600000002"));
        test::addSourceObject(w, 1, 1, {1});
        const QString before = test::dump(w);
        const QVariant entries = scalar(w, QStringLiteral("SELECT count(*) FROM register_history"));
        test::InputBook b;
        for (int i = 1; i <= 3; ++i) {
            const QString inn = QStringLiteral("660000000%1").arg(i);
            b.row(0, 2 + i, {inn, QVariant(), QStringLiteral("1"), QStringLiteral("Субъект ") + inn});
            b.row(1, 2 + i, {QStringLiteral("29"), QString::number(i), inn, QStringLiteral("Объект"), QString(), 1});
        }
        QTemporaryDir dir;
        const QString book = dir.filePath(QStringLiteral("book.xlsx"));
        b.save(book);
        w = QSqlDatabase();
        closeConnection(QStringLiteral("test"));

        QProcess child;
        child.start(QStringLiteral(KT_KILL_CHILD), {home.basePath(), home.loadPath(), book});
        QVERIFY(child.waitForStarted());
        // Subject 1 with its object is merged, subject 2 is a duplicate: the
        // child waits in the merge's transaction.
        QVERIFY(child.waitForReadyRead(20000));
        QCOMPARE(child.readAll().trimmed(), QByteArray("ASK"));
        child.kill();
        QVERIFY(child.waitForFinished(10000));

        w = home.db();
        QCOMPARE(test::dump(w), before);
        // No history entry of the rows the killed merge wrote.
        QCOMPARE(scalar(w, QStringLiteral("SELECT count(*) FROM register_history")), entries);
        if (!isPostgres(w))
            QCOMPARE(scalar(w, QStringLiteral("pragma integrity_check")).toString(), QStringLiteral("ok"));
    }
};

QTEST_GUILESS_MAIN(TestMergeKill)
#include "test_merge_kill.moc"
