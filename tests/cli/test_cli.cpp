// kartoteka-cli as a user runs it: refusals of wrong files, init-db, stats.
#include "data/Connections.h"
#include "data/Db.h"
#include "tests/support/TestHome.h"

#include <QProcess>
#include <QtTest>

// Starts the built program as a separate process and judges it by its exit code, its two outputs
// and the bytes of the files it was given. Each test has a TestHome of its own.
class TestCli : public QObject {
    Q_OBJECT
private:
    struct Run {
        int code;
        QString out, err;
    };
    // Blocks until the program ends, for at most two minutes, and decodes both outputs as UTF-8,
    // since the messages are Russian.
    static Run cli(const QStringList &args)
    {
        QProcess p;
        p.start(kt::test::binDir() + QStringLiteral("/kartoteka-cli"), args);
        p.waitForFinished(120000);
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }

private slots:
    void refusesWrongFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        // Empty content means that the test writes nothing: the path is used as it stands in the
        // home folder.
        QTest::newRow("missing") << "missing.db" << QByteArray();
        QTest::newRow("text file") << "notes.txt" << QByteArray("just some text, not a register\n");
        QTest::newRow("staging file as register") << "DB/Load.db" << QByteArray();
    }
    void refusesWrongFiles()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        kt::test::TestHome home;
        const QString path = home.dir() + u'/' + file;
        if (!content.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        const Run r = cli({QStringLiteral("--db"), path, QStringLiteral("stats")});
        QVERIFY(r.code != 0);
        // The message has to name the file by the full path that was passed.
        QVERIFY2(r.err.contains(path), qPrintable(r.err));
        // A refused file must come through untouched, so its bytes are read back.
        if (!content.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), content);
        }
    }

    void initDbAndStats()
    {
        kt::test::TestHome home;
        const QString path = home.dir() + QStringLiteral("/fresh.db");
        Run r = cli({QStringLiteral("init-db"), path});
        QCOMPARE(r.code, 0);
        r = cli({QStringLiteral("--db"), path, QStringLiteral("stats")});
        QCOMPARE(r.code, 0);
        // stats prints the table name, a tab and the row count. A fresh register has no subjects
        // but already holds 17 rows of dict_article_of_law.
        QVERIFY(r.out.contains(QStringLiteral("data_subject\t0")));
        QVERIFY(r.out.contains(QStringLiteral("dict_article_of_law\t17")));
        // A second init-db refuses and keeps the file.
        const QByteArray before = [&] { QFile f(path); f.open(QIODevice::ReadOnly); return f.readAll(); }();
        // The lambda above has closed its QFile by now, so the program meets a file that this test
        // does not hold open.
        r = cli({QStringLiteral("init-db"), path});
        QVERIFY(r.code != 0);
        QVERIFY2(r.err.contains(path), qPrintable(r.err));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
        // The staging kind opens only as a staging file.
        r = cli({QStringLiteral("init-db"), QStringLiteral("--staging"), home.dir() + QStringLiteral("/stage.db")});
        QCOMPARE(r.code, 0);
    }

    void homeOption()
    {
        // --home points the programs at another folder's DB/Base.db.
        kt::test::TestHome home;
        {
            QSqlDatabase db = home.db();
            kt::exec(db, QStringLiteral("INSERT INTO data_subject (id_subject) VALUES (1), (2), (3)"));
        }
        // The database handle went out of scope with the block above. Only then can the connection
        // be closed, and the program reads the three rows from a file nobody else has open.
        kt::closeConnection(QStringLiteral("test"));
        const Run r = cli({QStringLiteral("--home"), home.dir(), QStringLiteral("stats")});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains(QStringLiteral("data_subject\t3")), qPrintable(r.out));
    }
};

// No widgets are used, so the test runs without a display.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
