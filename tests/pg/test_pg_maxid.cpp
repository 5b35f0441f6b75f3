// Identifier allocation on a server register from two connections at once
// (two programs adding subjects): every identifier handed out once, by the
// maximum + 1 rule over the table and what was handed out.
#include "data/Connections.h"
#include "data/Db.h"
#include "data/MaxId.h"
#include "data/Register.h"
#include "tests/support/PgTest.h"

#include <QSet>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace kt;
using namespace kt::test;

class TestPgMaxId : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { KT_REQUIRE_PG(); }

    void twoConnectionsAtOnce()
    {
        PgDatabase server(QStringLiteral("maxid"));
        createRegister(server.uri(), RegisterKind::Working);
        {
            QSqlDatabase db = openRegister(server.uri(), QStringLiteral("seed"));
            exec(db, QStringLiteral("INSERT INTO data_subject (id_subject, name) VALUES (40, 'Был'), (41, 'Был')"));
        }
        closeConnection(QStringLiteral("seed"));

        constexpr int kEach = 150;
        std::atomic<int> ready{0};
        QList<int> got[2];
        QString failure[2];
        auto worker = [&](int n) {
            const QString conn = QStringLiteral("program-%1").arg(n);
            try {
                QSqlDatabase db = openRegister(server.uri(), conn);
                ++ready;
                while (ready.load() < 2)
                    std::this_thread::yield();
                for (int i = 0; i < kEach; ++i) {
                    const int id = MaxId(db, QStringLiteral("select max(id_subject) from data_subject"));
                    got[n] << id;
                    // Most identifiers are posted at once; some stay
                    // handed out (a row still being typed).
                    if (i % 3 != 2)
                        exec(db, QStringLiteral("INSERT INTO data_subject (id_subject, name) VALUES (?, ?)"), {id, conn});
                }
            } catch (const DbError &e) {
                failure[n] = e.message();
                ++ready;
            }
            closeConnection(conn);
        };
        std::thread a(worker, 0), b(worker, 1);
        a.join();
        b.join();
        QVERIFY2(failure[0].isEmpty(), qPrintable(failure[0]));
        QVERIFY2(failure[1].isEmpty(), qPrintable(failure[1]));

        QSet<int> all;
        for (const QList<int> &ids : got)
            for (int id : ids) {
                QVERIFY2(!all.contains(id), qPrintable(QStringLiteral("%1 handed out twice").arg(id)));
                all.insert(id);
            }
        QCOMPARE(all.size(), 2 * kEach);
        // Nothing given up, so no gaps: 42 .. 41 + 300.
        for (int id = 42; id < 42 + 2 * kEach; ++id)
            QVERIFY2(all.contains(id), qPrintable(QString::number(id)));
        // Each program's own identifiers grow.
        for (const QList<int> &ids : got)
            for (int i = 1; i < ids.size(); ++i)
                QVERIFY(ids[i] > ids[i - 1]);

        // A later allocation follows both the rows and the handed-out ones.
        {
            QSqlDatabase db = openRegister(server.uri(), QStringLiteral("after"));
            QCOMPARE(MaxId(db, QStringLiteral("select max(id_subject) from data_subject")), 42 + 2 * kEach);
            exec(db, QStringLiteral("INSERT INTO data_subject (id_subject) VALUES (1000)"));
            QCOMPARE(MaxId(db, QStringLiteral("select max(id_subject) from data_subject")), 1001);
            // Another key has its own numbering.
            QCOMPARE(MaxId(db, QStringLiteral("select max(id_object) from data_object")), 1);
        }
        closeConnection(QStringLiteral("after"));
    }
};

QTEST_GUILESS_MAIN(TestPgMaxId)
#include "test_pg_maxid.moc"
