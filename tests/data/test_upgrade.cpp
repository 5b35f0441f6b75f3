// Schema versions: an older register is upgraded on open with a copy kept
// beside it, a failed step leaves the file as it was, a newer one is refused
// untouched.
#include "data/Connections.h"
#include "data/Db.h"
#include "data/Register.h"
#include "data/Upgrade.h"
#include "tests/support/TestHome.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

using namespace kt;

namespace {
QByteArray md5(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toHex();
}

// The rows of every table, as text, in a fixed order.
QString dump(const QSqlDatabase &db)
{
    QString out;
    QSqlQuery t(db);
    t.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"));
    while (t.next()) {
        const QString table = t.value(0).toString();
        QSqlQuery r(db);
        r.exec(QStringLiteral("SELECT * FROM \"%1\" ORDER BY 1, 2").arg(table));
        out += table + u'\n';
        while (r.next()) {
            QStringList cells;
            for (int i = 0; i < r.record().count(); ++i)
                cells << r.value(i).toString();
            out += cells.join(u'|') + u'\n';
        }
    }
    return out;
}

void setVersion(const QString &path, int version)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        exec(db, QStringLiteral("PRAGMA user_version = %1").arg(version));
        exec(db, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
}

void fill(const QSqlDatabase &db)
{
    exec(db, QStringLiteral("INSERT INTO data_subject (id_subject, name, inn) VALUES (1, 'ООО «Ромашка»', '7701234567')"));
    exec(db, QStringLiteral("INSERT INTO data_object (id_object, id_subject, name, OKATO, code_ter, vd, soc) VALUES (1, 1, 'Магазин', 4500000000, 77, 0, 0)"));
}
} // namespace

class TestUpgrade : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { closeConnection(QStringLiteral("u")); }

    // Version 1 to 3 in two steps: every row kept, the version recorded, the
    // steps' own change made, and the copy beside the file holds version 1
    // with the same rows.
    void upgradesStepByStepKeepingRows()
    {
        test::TestHome home;
        QString before;
        {
            QSqlDatabase db = openRegister(home.basePath(), QStringLiteral("u"));
            fill(db);
            before = dump(db);
        }
        closeConnection(QStringLiteral("u"));
        QSqlDatabase db = openRegister(home.basePath(), QStringLiteral("u"));
        // The test's own steps start from version 1.
        exec(db, QStringLiteral("PRAGMA user_version = 1"));
        QList<int> ran;
        const std::vector<UpgradeStep> steps = {
            {2, [&](const QSqlDatabase &d) { ran << 2; exec(d, QStringLiteral("CREATE INDEX ix_upgrade_name ON data_subject(name)")); }},
            {1, [&](const QSqlDatabase &) { ran << 1; }},
        };
        QCOMPARE(upgradeRegister(db, home.basePath(), 3, steps), 1);
        QCOMPARE(ran, (QList<int>{1, 2}));
        QCOMPARE(schemaVersion(db), 3);
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name='ix_upgrade_name'")).toInt(), 1);
        QString after = dump(db);
        QCOMPARE(after, before);

        const QString backup = upgradeBackupPath(home.basePath(), 1);
        QVERIFY(QFile::exists(backup));
        {
            QSqlDatabase b = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bak"));
            b.setDatabaseName(backup);
            QVERIFY(b.open());
            QCOMPARE(scalar(b, QStringLiteral("PRAGMA user_version")).toInt(), 1);
            QCOMPARE(dump(b), before);
            b.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bak"));
        // Nothing more to do the second time.
        QCOMPARE(upgradeRegister(db, home.basePath(), 3, steps), 3);
        QCOMPARE(ran.size(), 2);
    }

    // A step that fails, or a missing step: the file keeps its rows and its
    // version.
    void failedOrMissingStepLeavesTheFile_data()
    {
        QTest::addColumn<bool>("missing");
        QTest::newRow("failing step") << false;
        QTest::newRow("missing step") << true;
    }
    void failedOrMissingStepLeavesTheFile()
    {
        QFETCH(bool, missing);
        test::TestHome home;
        QSqlDatabase db = openRegister(home.basePath(), QStringLiteral("u"));
        fill(db);
        // The test's own steps start from version 1.
        exec(db, QStringLiteral("PRAGMA user_version = 1"));
        const QString before = dump(db);
        std::vector<UpgradeStep> steps = {
            {1, [](const QSqlDatabase &d) { exec(d, QStringLiteral("DELETE FROM data_object")); }},
            {2, [](const QSqlDatabase &d) { exec(d, QStringLiteral("INSERT INTO no_such_table VALUES (1)")); }},
        };
        if (missing)
            steps.pop_back();
        bool refused = false;
        try {
            upgradeRegister(db, home.basePath(), 3, steps);
        } catch (const DbError &e) {
            refused = true;
            QVERIFY2(e.message().contains(home.basePath()), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QStringLiteral("файл не изменен")), qPrintable(e.message()));
        }
        QVERIFY(refused);
        QCOMPARE(schemaVersion(db), 1);
        QCOMPARE(dump(db), before);
    }

    // A file of a newer schema is refused with a clear message, its bytes
    // unchanged; the program's own version opens as it is.
    void newerVersionRefusedUnchanged()
    {
        test::TestHome home;
        setVersion(home.basePath(), kSchemaVersion + 1);
        const QByteArray sum = md5(home.basePath());
        bool refused = false;
        try {
            openRegister(home.basePath(), QStringLiteral("u"));
        } catch (const DbError &e) {
            refused = true;
            QVERIFY2(e.message().contains(QStringLiteral("более новой версией")), qPrintable(e.message()));
            QVERIFY2(e.message().contains(home.basePath()), qPrintable(e.message()));
        }
        QVERIFY(refused);
        QVERIFY(!QSqlDatabase::contains(QStringLiteral("u")));
        QCOMPARE(md5(home.basePath()), sum);
        QVERIFY(!QFile::exists(upgradeBackupPath(home.basePath(), kSchemaVersion + 1)));
    }

    // Opening the register as the programs do runs this program's steps: a
    // file that records an older version comes out at the current one with
    // its rows (with version 1 current, the delivered file opens unchanged).
    void openBringsTheFileToTheCurrentVersion()
    {
        test::TestHome home;
        {
            QSqlDatabase db = openRegister(home.basePath(), QStringLiteral("u"));
            fill(db);
        }
        closeConnection(QStringLiteral("u"));
        setVersion(home.basePath(), upgradeSteps().empty() ? kSchemaVersion : upgradeSteps().front().from);
        QSqlDatabase db = openRegister(home.basePath(), QStringLiteral("u"));
        QCOMPARE(schemaVersion(db), kSchemaVersion);
        QCOMPARE(scalar(db, QStringLiteral("SELECT name FROM data_subject WHERE id_subject = 1")).toString(),
                 QStringLiteral("ООО «Ромашка»"));
        QCOMPARE(scalar(db, QStringLiteral("SELECT OKATO FROM data_object WHERE id_object = 1")).toLongLong(), 4500000000LL);
    }
};

QTEST_MAIN(TestUpgrade)
#include "test_upgrade.moc"
