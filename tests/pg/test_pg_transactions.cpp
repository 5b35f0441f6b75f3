// Transactions on a server register: the guard object begins a block of its
// own or a savepoint inside the caller's, an inner rollback keeps the outer
// writes, and a block the server has failed is never reported as committed.
#include "data/Backend.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "data/Register.h"
#include "tests/support/PgTest.h"

#include <QtTest>

using namespace kt;
using namespace kt::test;

class TestPgTransactions : public QObject {
    Q_OBJECT

    std::unique_ptr<PgDatabase> m_server;
    QSqlDatabase m_db, m_other;

    int count(const QSqlDatabase &db)
    {
        return scalar(db, QStringLiteral("SELECT count(*) FROM data_subject")).toInt();
    }

private slots:
    void initTestCase()
    {
        KT_REQUIRE_PG();
        m_server = std::make_unique<PgDatabase>(QStringLiteral("tx"));
        createRegister(m_server->uri(), RegisterKind::Working);
        m_db = openRegister(m_server->uri(), QStringLiteral("tx"));
        m_other = openRegister(m_server->uri(), QStringLiteral("tx-other"));
    }
    void init()
    {
        if (m_db.isOpen())
            exec(m_db, QStringLiteral("DELETE FROM data_subject"));
    }

    void nested()
    {
        QVERIFY(!inTransaction(m_db));
        {
            Transaction outer(m_db);
            QVERIFY(inTransaction(m_db));
            exec(m_db, QStringLiteral("INSERT INTO data_subject (id_subject) VALUES (1)"));
            {
                Transaction inner(m_db);
                exec(m_db, QStringLiteral("INSERT INTO data_subject (id_subject) VALUES (2)"));
            }  // rolled back
            {
                Transaction inner(m_db);
                exec(m_db, QStringLiteral("INSERT INTO data_subject (id_subject) VALUES (3)"));
                inner.commit();
            }
            // Not seen by another program before the commit.
            QCOMPARE(count(m_other), 0);
            outer.commit();
        }
        QVERIFY(!inTransaction(m_db));
        QCOMPARE(count(m_other), 2);
        {
            Transaction dropped(m_db);
            exec(m_db, QStringLiteral("INSERT INTO data_subject (id_subject) VALUES (4)"));
        }
        QCOMPARE(count(m_other), 2);
    }

    void failedBlockIsNotCommitted_data()
    {
        QTest::addColumn<bool>("run");
        QTest::newRow("transaction") << false;
        QTest::newRow("run transaction") << true;
    }

    void failedBlockIsNotCommitted()
    {
        QFETCH(bool, run);
        bool refused = false;
        try {
            std::optional<Transaction> tx;
            std::optional<RunTransaction> rtx;
            if (run) {
                rtx.emplace(m_db);
                rtx->begin();
            } else {
                tx.emplace(m_db);
            }
            exec(m_db, QStringLiteral("INSERT INTO data_subject (id_subject) VALUES (1)"));
            try {
                exec(m_db, QStringLiteral("INSERT INTO data_subject (INN) VALUES (?)"), {QString(51, u'7')});
                QFAIL("a value that does not fit was taken");
            } catch (const DbError &) {
            }
            QVERIFY(transactionFailed(m_db));
            if (run)
                rtx->commit();
            else
                tx->commit();
        } catch (const DbError &e) {
            refused = true;
            QVERIFY2(e.message().contains(QStringLiteral("отменил всю транзакцию")), qPrintable(e.message()));
        }
        QVERIFY(refused);
        QVERIFY(!inTransaction(m_db));
        QCOMPARE(count(m_other), 0);
        // The connection goes on working.
        exec(m_db, QStringLiteral("INSERT INTO data_subject (id_subject) VALUES (5)"));
        QCOMPARE(count(m_other), 1);
    }

    void cleanupTestCase()
    {
        m_db = m_other = QSqlDatabase();
        closeConnection(QStringLiteral("tx"));
        closeConnection(QStringLiteral("tx-other"));
        m_server.reset();
    }
};

QTEST_GUILESS_MAIN(TestPgTransactions)
#include "test_pg_transactions.moc"
