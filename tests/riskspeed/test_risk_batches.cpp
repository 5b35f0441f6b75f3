// The batched writes of the production risk runs: a batch the database
// rejects is undone and written row by row, so that every row fares as it
// would alone; with rows rejected all over the register both forms of the
// runs still leave the same rows.
#include "bench/risk/QuirkyRegister.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "risk/RiskEngine.h"
#include "risk/BulkIo.h"
#include "tests/risk/RiskTestUtil.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QtTest>

using namespace kt;
using namespace kt::risk;

// Drives the batch writer at two levels, using SQLite triggers to make chosen rows fail. One test
// feeds BatchInsert directly and compares the table with a list worked out by hand. The other two
// fill a register, add the trigger, copy the register with the trigger in it, then run the
// production form on one and the reference form on the other and compare the result tables. The
// tests share no state, since each builds its own TestHome, so they can run in any order.
class TestRiskBatches : public QObject {
    Q_OBJECT
private slots:
    void batchInsert_data();
    void batchInsert();
    void rejectedRows();
    void rejectedSubjectRow();
};

// Keys run from 0 to 39 in batches of 16, so the batches are 0-15, 16-31 and a tail of 32-39. The
// rows place rejections at the edges, in the middle and in the tail.
void TestRiskBatches::batchInsert_data()
{
    QTest::addColumn<QList<int>>("rejected");  // keys of the rows the trigger rejects
    QTest::addColumn<QString>("raise");        // how it rejects them
    QTest::newRow("none") << QList<int>{} << QStringLiteral("ABORT");
    QTest::newRow("first row of a batch") << QList<int>{0} << QStringLiteral("ABORT");
    QTest::newRow("last row of a batch") << QList<int>{15} << QStringLiteral("ABORT");
    QTest::newRow("second batch and the tail") << QList<int>{20, 21, 35} << QStringLiteral("ABORT");
    // FAIL, unlike ABORT, keeps what the statement inserted before the failing row: with key 7,
    // rows 0-6 are already in the table. Unless the batch is undone before the row-by-row pass,
    // they would appear twice.
    QTest::newRow("mid batch, rows before it kept by the statement") << QList<int>{7, 30} << QStringLiteral("FAIL");
    QTest::newRow("every row of the first batch") << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}
                                                  << QStringLiteral("ABORT");
}

void TestRiskBatches::batchInsert()
{
    QFETCH(QList<int>, rejected);
    QFETCH(QString, raise);
    test::TestHome home;
    QSqlDatabase db = home.db();
    // No unique key on k, so a row written twice shows up in the comparison instead of raising an
    // error.
    exec(db, QStringLiteral("CREATE TABLE batch_rows (k INTEGER, v REAL, n INTEGER) STRICT"));
    QStringList keys;
    for (int k : rejected)
        keys << QString::number(k);
    // The keys are put into the text because SQLite allows no bound parameters inside a trigger.
    // With no keys there is no trigger, and the batches go in whole.
    if (!keys.isEmpty())
        exec(db, QStringLiteral("CREATE TRIGGER batch_reject BEFORE INSERT ON batch_rows WHEN NEW.k IN (%1)"
                                " BEGIN SELECT RAISE(%2, 'rejected'); END").arg(keys.join(QLatin1Char(',')), raise));
    {
        Transaction tx(db);
        core::sql::BatchInsert insert(db, QStringLiteral("INSERT INTO batch_rows VALUES"),
                                      QStringLiteral("(?,?,?)"), 3, 16);
        for (int k = 0; k < 40; ++k) {
            core::sql::Number n;
            // Every third row, starting with 0, leaves n as constructed, which is expected to be
            // stored as NULL.
            if (k % 3) {
                n.kind = core::sql::Number::Integer;
                n.i = k * 10;
            }
            insert << qint64(k) << k * 0.5 << n;
            insert.endRow();
        }
        // Rows 32-39 do not fill a batch, so they must be flushed before the commit.
        insert.flush();
        tx.commit();
    }
    // For example, k = 4 gives (4, 2.0, 40) and k = 3 gives (3, 1.5, NULL); rejecting 20, 21 and
    // 35 leaves 37 rows.
    QList<QVariantList> expected;
    for (int k = 0; k < 40; ++k)
        if (!rejected.contains(k))
            expected.append({k, k * 0.5, k % 3 ? QVariant(k * 10) : QVariant()});
    // Rowid order is insertion order here, so the fallback must also keep the rows in sequence.
    const QList<QVariantList> got = test::rows(db, QStringLiteral("SELECT k, v, n FROM batch_rows ORDER BY rowid"));
    const QString diff = test::compareRows(got, expected);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

// Rows rejected in every batch of risk_each_obj and risk_806 (left out, the
// runs go on): the production form leaves what the reference form leaves.
void TestRiskBatches::rejectedRows()
{
    test::TestHome home;
    QSqlDatabase prod = home.db(QStringLiteral("prod"));
    QVERIFY(fixture::fill(prod, 120, 5).objects > 300);
    exec(prod, QStringLiteral("CREATE TRIGGER reject_each BEFORE INSERT ON risk_each_obj WHEN NEW.id_object % 7 = 3"
                              " BEGIN SELECT RAISE(ABORT, 'rejected'); END"));
    exec(prod, QStringLiteral("CREATE TRIGGER reject_806 BEFORE INSERT ON risk_806 WHEN NEW.id_object % 5 = 1"
                              " BEGIN SELECT RAISE(ABORT, 'rejected'); END"));
    const QString copy = QDir(home.dir()).filePath(QStringLiteral("DB/Copy.db"));
    // Copied after the triggers are created, so both registers reject the same rows.
    exec(prod, QStringLiteral("VACUUM INTO ?"), {copy});
    QSqlDatabase ref = openRegister(copy, QStringLiteral("ref"));
    Options po, ro;
    ro.implementation = Implementation::Reference;
    for (auto run : {&subjectRiskAll, &risk806All}) {
        QCOMPARE(int(run(prod, po).status), int(Status::Completed));
        QCOMPARE(int(run(ref, ro).status), int(Status::Completed));
    }
    // Guards against a hollow pass: two empty tables would compare equal too.
    QVERIFY(scalar(prod, QStringLiteral("SELECT count(*) FROM risk_each_obj")).toInt() > 100);
    QCOMPARE(scalar(prod, QStringLiteral("SELECT count(*) FROM risk_each_obj WHERE id_object % 7 = 3")).toInt(), 0);
    QCOMPARE(scalar(prod, QStringLiteral("SELECT count(*) FROM risk_806 WHERE id_object % 5 = 1")).toInt(), 0);
    for (const QString &sql : test::resultQueries()) {
        const QString diff = test::compareRows(test::rows(prod, sql), test::rows(ref, sql));
        QVERIFY2(diff.isEmpty(), qPrintable(sql + QStringLiteral(": ") + diff));
    }
}

// A rejected risk_obj row in the middle of the register ends the subject
// risk: the rows and subject classes before it stay, nothing after it is
// written, in both forms alike.
void TestRiskBatches::rejectedSubjectRow()
{
    test::TestHome home;
    QSqlDatabase prod = home.db(QStringLiteral("prod"));
    QVERIFY(fixture::fill(prod, 120, 9).objects > 300);
    // The 61st distinct subject with a vd = 0 object, so 60 such subjects come before it.
    const qint64 stop = scalar(prod, QStringLiteral("SELECT id_subject FROM (SELECT DISTINCT id_subject FROM data_object WHERE vd = 0"
                                                    " ORDER BY id_subject) LIMIT 1 OFFSET 60")).toLongLong();
    exec(prod, QStringLiteral("CREATE TRIGGER reject_subject BEFORE INSERT ON risk_obj WHEN NEW.id_subject = %1"
                              " BEGIN SELECT RAISE(ABORT, 'rejected'); END").arg(stop));
    const QString copy = QDir(home.dir()).filePath(QStringLiteral("DB/Copy.db"));
    exec(prod, QStringLiteral("VACUUM INTO ?"), {copy});
    QSqlDatabase ref = openRegister(copy, QStringLiteral("ref"));
    Options po, ro;
    ro.implementation = Implementation::Reference;
    // Here the rejection must reach the caller as DbError, whereas rejected risk_each_obj and
    // risk_806 rows let the run complete.
    QVERIFY_THROWS_EXCEPTION(DbError, subjectRiskAll(prod, po));
    QVERIFY_THROWS_EXCEPTION(DbError, subjectRiskAll(ref, ro));
    // Rows before the stop must survive even if they shared a batch with the rejected one.
    QVERIFY(scalar(prod, QStringLiteral("SELECT count(*) FROM risk_obj")).toInt() > 50);
    QCOMPARE(scalar(prod, QStringLiteral("SELECT count(*) FROM risk_obj WHERE id_subject >= ?"), {stop}).toInt(), 0);
    for (const QString &sql : test::resultQueries()) {
        const QString diff = test::compareRows(test::rows(prod, sql), test::rows(ref, sql));
        QVERIFY2(diff.isEmpty(), qPrintable(sql + QStringLiteral(": ") + diff));
    }
}

QTEST_GUILESS_MAIN(TestRiskBatches)
#include "test_risk_batches.moc"
