// The integrity check that runs beside a writing command: the command's
// commits wait for it; on a damaged file every commit is undone, so the file
// keeps its bytes and rows, and on a sound one the work is committed.
#include "data/Backend.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "data/IntegrityCheck.h"
#include "tests/support/TestHome.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtTest>

using namespace kt;

namespace {
QByteArray sha(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

// Garbage over the root page of `object` (a table or an index the writes
// below never touch), the file folded into one first.
void damage(const QString &path, const QString &object)
{
    qint64 root = 0, pageSize = 0;
    {
        QSqlDatabase db = openRegister(path, QStringLiteral("damage"));
        exec(db, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        root = scalar(db, QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = ?"), {object}).toLongLong();
        pageSize = scalar(db, QStringLiteral("PRAGMA page_size")).toLongLong();
    }
    closeConnection(QStringLiteral("damage"));
    QVERIFY2(root > 1, qPrintable(object));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    f.seek((root - 1) * pageSize);
    f.write(QByteArray(int(pageSize), '\x5a'));
}

int subjects(const QString &path)
{
    int n = -1;
    {
        QSqlDatabase db = openRegister(path, QStringLiteral("count"));
        n = scalar(db, QStringLiteral("SELECT count(*) FROM data_subject")).toInt();
    }
    closeConnection(QStringLiteral("count"));
    return n;
}
} // namespace

class TestIntegrityCheck : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { KT_FILES_ONLY(); }

    // How the work commits: one explicit transaction, the program's
    // transaction guard, single statements outside any transaction.
    void commitsWaitForTheCheck_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("damaged");
        for (const char *how : {"begin-commit", "guard", "autocommit"}) {
            QTest::newRow(QByteArray(how) + ", sound file") << QString::fromLatin1(how) << false;
            QTest::newRow(QByteArray(how) + ", damaged file") << QString::fromLatin1(how) << true;
        }
    }
    void commitsWaitForTheCheck()
    {
        QFETCH(QString, how);
        QFETCH(bool, damaged);
        test::TestHome home;
        const QString path = home.baseFile();
        const int before = subjects(path);
        if (damaged)
            damage(path, QStringLiteral("dict_okved"));
        const QByteArray bytes = sha(path);
        bool committed = false;
        QStringList problems;
        bool refused = false;
        {
            QSqlDatabase db = openRegister(path, QStringLiteral("work"));
            const auto check = IntegrityCheck::start(db);
            QVERIFY(check);
            const QString insert = QStringLiteral("INSERT INTO data_subject (id_subject, name, inn) VALUES (%1, 'Проба', '7700000000')");
            try {
                if (how == u"begin-commit") {
                    exec(db, QStringLiteral("BEGIN"));
                    exec(db, insert.arg(900001));
                    exec(db, insert.arg(900002));
                    exec(db, QStringLiteral("COMMIT"));
                } else if (how == u"guard") {
                    Transaction tx(db);
                    exec(db, insert.arg(900001));
                    exec(db, insert.arg(900002));
                    tx.commit();
                } else {
                    exec(db, insert.arg(900001));
                    exec(db, insert.arg(900002));
                }
                committed = true;
                // A commit that went through has waited for the check.
                QVERIFY(check->done());
            } catch (const DbError &e) {
                QVERIFY2(damaged, qPrintable(e.message()));
                if (inTransaction(db))
                    exec(db, QStringLiteral("ROLLBACK"));
            }
            problems = check->problems();
            refused = check->refusedCommit();
        }
        closeConnection(QStringLiteral("work"));
        QCOMPARE(committed, !damaged);
        QCOMPARE(refused, damaged);
        QCOMPARE(problems.isEmpty(), !damaged);
        if (damaged) {
            QCOMPARE(sha(path), bytes);
            // The rows the check never read are still there, the new ones are not.
            QCOMPARE(subjects(path), before);
        } else {
            QCOMPARE(subjects(path), before + 2);
        }
    }
};

QTEST_GUILESS_MAIN(TestIntegrityCheck)
#include "test_integrity_check.moc"
