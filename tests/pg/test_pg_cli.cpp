// kartoteka-cli on a PostgreSQL server: init-db in an empty database only, in
// one transaction; copy-register from a file to the server and back giving
// every table as it was, refusing a target with register rows, and leaving
// the target as it was when a row does not fit.
#include "data/Backend.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "data/Register.h"
#include "tests/support/PgTest.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QtTest>

using namespace kt;
using namespace kt::test;

namespace {
struct Run {
    int code;
    QString out, err;
};
Run cli(const QStringList &args)
{
    QProcess p;
    p.start(binDir() + QStringLiteral("/kartoteka-cli"), args);
    p.waitForFinished(300000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// Every relation of a server database with its kind and (tables) number
// of rows: what must stay as it was after a refusal.
QStringList serverState(const QString &uri)
{
    const QString conn = QStringLiteral("state");
    QStringList out;
    {
        QSqlDatabase db = connectServerForTest(uri, conn);
        QSqlQuery q = exec(db, QStringLiteral("SELECT n.nspname, c.relname, c.relkind FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                                              "WHERE n.nspname NOT IN ('pg_catalog', 'information_schema') AND n.nspname NOT LIKE 'pg\\_toast%' "
                                              "AND c.relkind IN ('r', 'v', 'i', 'S', 'c') ORDER BY 1, 2"));
        // Read whole before counting: a server connection runs one query
        // at a time, and a second one would cut the first one's rows off.
        QList<QStringList> relations;
        while (q.next())
            relations.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toString()});
        q = QSqlQuery();
        for (const QStringList &r : relations) {
            QString line = r[0] + u'.' + r[1] + u' ' + r[2];
            if (r[2] == QLatin1String("r"))
                line += u' ' + scalar(db, QStringLiteral("SELECT count(*) FROM %1.%2").arg(r[0], r[1])).toString();
            out << line;
        }
    }
    closeConnection(conn);
    return out;
}
} // namespace

class TestPgCli : public QObject {
    Q_OBJECT

private slots:
    // Wrong command lines are refused with status 2 before anything is
    // opened or made (no server needed).
    void copyUsage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("nothing") << QStringList{"copy-register"};
        QTest::newRow("no target") << QStringList{"copy-register", "a.db"};
        QTest::newRow("three registers") << QStringList{"copy-register", "a.db", "b.db", "c.db"};
        QTest::newRow("an unknown option") << QStringList{"copy-register", "--fast", "a.db", "b.db"};
        QTest::newRow("the same file twice") << QStringList{"copy-register", "a.db", "./a.db"};
        QTest::newRow("the same server register twice")
            << QStringList{"copy-register", "postgresql://u@h/r", "postgresql://u:secret@h/r"};
        QTest::newRow("a malformed URI") << QStringList{"copy-register", "a.db", "postgresql://h:99999/r"};
    }

    void copyUsage()
    {
        QFETCH(QStringList, args);
        QTemporaryDir dir;
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(binDir() + QStringLiteral("/kartoteka-cli"), args);
        QVERIFY(p.waitForFinished(60000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        const int code = p.exitCode();
        if (args.size() == 3 && args[2].startsWith(QLatin1String("postgresql://h:")))
            QCOMPARE(code, 1);  // a name that cannot be a register: refused as such
        else
            QVERIFY2(code == 2, qPrintable(err));
        QVERIFY2(!err.contains(QLatin1String("secret")), qPrintable(err));
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    // The risk runs name a subject that is not there with the register's
    // name, its password masked (the password given in the address itself).
    void unknownSubjectMasksPassword()
    {
        KT_REQUIRE_PG();
        PgDatabase server(QStringLiteral("mask"));
        QCOMPARE(cli({QStringLiteral("init-db"), server.uri()}).code, 0);
        const QString secret = QStringLiteral("Sekr3tPw42");
        QString uri = server.uri();
        const qsizetype at = uri.indexOf(u'@');
        const qsizetype colon = uri.indexOf(u':', uri.indexOf(QLatin1String("://")) + 3);
        if (at < 0 || (colon > 0 && colon < at))
            QSKIP("the test server's address names no user or carries a password of its own");
        uri.insert(at, u':' + secret);
        for (const QStringList &c : QList<QStringList>{{"risk", "--subject", "999"}, {"risk806", "--subject", "999"},
                                                         {"risk-vd", "--subject", "999"}, {"risk", "--inn", "7701"}}) {
            const Run r = cli(QStringList{QStringLiteral("--db"), uri} + c);
            QVERIFY2(r.code == 1, qPrintable(c.join(u' ') + u'\n' + r.err));
            QVERIFY2(!(r.out + r.err).contains(secret), qPrintable(r.out + r.err));
            // Refused for the subject when the server let the user in
            // (a server that checks passwords refuses the made-up one).
            if (!r.err.contains(QLatin1String("password")))
                QVERIFY2(r.err.contains(QStringLiteral("не найден в картотеке postgresql://")) && r.err.contains(QStringLiteral(":***@")),
                         qPrintable(r.err));
        }
    }

    void initDb()
    {
        KT_REQUIRE_PG();
        PgDatabase server(QStringLiteral("init"));
        Run r = cli({QStringLiteral("init-db"), server.uri()});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(server.name()), qPrintable(r.out));
        r = cli({QStringLiteral("--db"), server.uri(), QStringLiteral("stats")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("data_subject\t0")) && r.out.contains(QStringLiteral("dict_article_of_law\t17"))
                     && r.out.contains(QStringLiteral("dict_okato\t2810")),
                 qPrintable(r.out));

        // A second init-db refuses and changes nothing.
        {
            const QString conn = QStringLiteral("init");
            QSqlDatabase db = openRegister(server.uri(), conn);
            exec(db, QStringLiteral("INSERT INTO data_subject (id_subject, name) VALUES (1, 'Проба')"));
        }
        closeConnection(QStringLiteral("init"));
        const QStringList before = serverState(server.uri());
        r = cli({QStringLiteral("init-db"), server.uri()});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("не пуста")) && r.err.contains(server.name()), qPrintable(r.err));
        QCOMPARE(serverState(server.uri()), before);
    }

    void initDbRefusesForeignTables()
    {
        KT_REQUIRE_PG();
        PgDatabase server(QStringLiteral("foreign"));
        {
            QSqlDatabase db = connectServerForTest(server.uri(), QStringLiteral("f"));
            exec(db, QStringLiteral("CREATE SCHEMA accounts"));
            exec(db, QStringLiteral("CREATE TABLE accounts.ledger (n integer)"));
            exec(db, QStringLiteral("INSERT INTO accounts.ledger VALUES (7)"));
        }
        closeConnection(QStringLiteral("f"));
        const QStringList before = serverState(server.uri());
        const Run r = cli({QStringLiteral("init-db"), server.uri()});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("accounts.ledger")), qPrintable(r.err));
        QCOMPARE(serverState(server.uri()), before);
    }

    // A failure on the way (a type already named like the last table) leaves
    // nothing of the register behind: the whole schema is one transaction.
    void initDbIsOneTransaction()
    {
        KT_REQUIRE_PG();
        PgDatabase server(QStringLiteral("atomic"));
        exec(connectServerForTest(server.uri(), QStringLiteral("a")), QStringLiteral("CREATE TYPE risk_vd AS (x integer)"));
        closeConnection(QStringLiteral("a"));
        const QStringList before = serverState(server.uri());
        QCOMPARE(before, QStringList{QStringLiteral("public.risk_vd c")});
        const Run r = cli({QStringLiteral("init-db"), server.uri()});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("risk_vd")), qPrintable(r.err));
        QCOMPARE(serverState(server.uri()), before);
    }

    void copyRoundTrip()
    {
        KT_REQUIRE_PG();
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("first.db")), back = dir.filePath(QStringLiteral("back.db"));
        QCOMPARE(cli({QStringLiteral("init-db"), first}).code, 0);
        Run r = cli({QStringLiteral("--db"), first, QStringLiteral("gen"), QStringLiteral("--subjects"), QStringLiteral("40"),
                     QStringLiteral("--seed"), QStringLiteral("5")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        r = cli({QStringLiteral("--db"), first, QStringLiteral("risk")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // Values at the edges of the types: NULL and empty text, Cyrillic
        // and quotes, 64-bit OKATO, floats that print long, both Yes/No,
        // dates at the ends of the calendar, an edited dictionary row.
        {
            QSqlDatabase db = openRegister(first, QStringLiteral("edges"));
            exec(db, QStringLiteral("INSERT INTO data_subject (id_subject, INN, name, OKVED, date_registration, date_begin, soc, category) "
                                    "VALUES (9001, '', NULL, 'Ёлка \"и\" ''ко''', '0001-01-01', '9999-12-31', 1, NULL), "
                                    "(9002, NULL, '', ?, '2024-02-29', NULL, 0, '')"),
                 {QString(150, u'Щ')});
            exec(db, QStringLiteral("INSERT INTO data_object (id_object, id_subject, name, OKATO, vd, soc) VALUES "
                                    "(9001, 9001, 'Объект', 9223372036854775807, 1, 0), (9002, 9001, NULL, NULL, NULL, 1)"));
            exec(db, QStringLiteral("INSERT INTO Data_customers_product (id, V, C, id_vd, id_object) VALUES (90000, 0.1, 1e-300, 0, 9001), "
                                    "(90001, -2.5e300, 0.30000000000000004, 0, 9001)"));
            exec(db, QStringLiteral("UPDATE dict_type SET name = 'Изменено' WHERE id_type = 1"));
        }
        closeConnection(QStringLiteral("edges"));

        PgDatabase server(QStringLiteral("copy"));
        QCOMPARE(cli({QStringLiteral("init-db"), server.uri()}).code, 0);
        r = cli({QStringLiteral("copy-register"), first, server.uri()});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("data_subject: 42 строк")) && r.out.contains(QStringLiteral("Скопировано таблиц: 33")),
                 qPrintable(r.out));
        r = cli({QStringLiteral("copy-register"), server.uri(), back});
        QVERIFY2(r.code == 0, qPrintable(r.err));

        QSqlDatabase a = openRegister(first, QStringLiteral("a"));
        QSqlDatabase pg = openRegister(server.uri(), QStringLiteral("pg"));
        // The copy ends with the tables' statistics (ANALYZE counts their
        // rows; a table only written by COPY has none).
        QCOMPARE(scalar(pg, QStringLiteral("SELECT reltuples FROM pg_class WHERE relname = 'data_subject'")).toDouble(), 42.0);
        QVERIFY(scalar(pg, QStringLiteral("SELECT count(*) FROM pg_class WHERE relname IN ('data_object', 'dict_join', 'risk_obj')"
                                          " AND reltuples > 0")).toInt() == 3);
        QSqlDatabase b = openRegister(back, QStringLiteral("b"));
        const QStringList tables = registerTables(a);
        QCOMPARE(registerTables(b), tables);
        int nonEmpty = 0;
        for (const QString &t : tables) {
            const QStringList rows = tableDump(a, t);
            nonEmpty += rows.isEmpty() ? 0 : 1;
            if (t == QLatin1String("register_history")) {
                // The history comes along whole; each copy adds its entry.
                auto withoutCopies = [](QStringList lines, int copies) {
                    const QStringList own = lines.filter(QRegularExpression(QStringLiteral("^copy\\|")));
                    for (const QString &c : own)
                        lines.removeOne(c);
                    return own.size() == copies ? lines : QStringList{QStringLiteral("copies: %1").arg(own.size())};
                };
                QCOMPARE(withoutCopies(tableDump(pg, t), 1), rows);
                QCOMPARE(withoutCopies(tableDump(b, t), 2), rows);
                continue;
            }
            QCOMPARE(tableDump(pg, t), rows);
            QCOMPARE(tableDump(b, t), rows);
        }
        QVERIFY2(nonEmpty >= 25, qPrintable(QString::number(nonEmpty)));
        // The stored queries give the same rows on both back ends.
        QSqlQuery views = exec(a, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY name"));
        QStringList viewNames;
        while (views.next())
            viewNames << views.value(0).toString();
        views = QSqlQuery();
        QVERIFY(viewNames.size() >= 8);
        for (const QString &v : viewNames) {
            const QStringList rows = tableDump(a, v);
            QVERIFY2(!rows.isEmpty(), qPrintable(v));
            QCOMPARE(tableDump(pg, v), rows);
        }
        // The same rows in the same order in the file made back (rowid order).
        QCOMPARE(lines(b, QStringLiteral("SELECT id_subject FROM data_subject ORDER BY rowid")),
                 lines(a, QStringLiteral("SELECT id_subject FROM data_subject ORDER BY rowid")));
        // Numbering goes on after the copied keys on both.
        exec(pg, QStringLiteral("INSERT INTO Data_customers_product (V) VALUES (1)"));
        QCOMPARE(scalar(pg, QStringLiteral("SELECT max(id) FROM Data_customers_product")).toInt(), 90002);
        exec(b, QStringLiteral("INSERT INTO Data_customers_product (V) VALUES (1)"));
        QCOMPARE(scalar(b, QStringLiteral("SELECT max(id) FROM Data_customers_product")).toInt(), 90002);
        a = pg = b = QSqlDatabase();
        for (const char *c : {"a", "pg", "b"})
            closeConnection(QString::fromLatin1(c));

        // A target with register rows is refused and kept.
        const QStringList before = serverState(server.uri());
        r = cli({QStringLiteral("copy-register"), first, server.uri()});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("не пуста")), qPrintable(r.err));
        QCOMPARE(serverState(server.uri()), before);
        // ... as is an existing file, and the register itself.
        r = cli({QStringLiteral("copy-register"), server.uri(), back});
        QCOMPARE(r.code, 1);
        r = cli({QStringLiteral("copy-register"), first, first});
        QCOMPARE(r.code, 2);
    }

    // A row that the server refuses (a day SQLite's date check lets pass)
    // stops the copy naming the table and row; the target stays empty; a new
    // file made for a failed copy is removed.
    void copyFailureLeavesTargetAsItWas()
    {
        KT_REQUIRE_PG();
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("bad.db"));
        QCOMPARE(cli({QStringLiteral("init-db"), file}).code, 0);
        {
            QSqlDatabase db = openRegister(file, QStringLiteral("bad"));
            exec(db, QStringLiteral("INSERT INTO data_subject (id_subject, name) VALUES (1, 'А'), (2, 'Б')"));
            exec(db, QStringLiteral("INSERT INTO data_last_inspection (id_object, date_last_inspection) VALUES (1, '2023-01-05'), (2, '2023-02-30')"));
        }
        closeConnection(QStringLiteral("bad"));
        PgDatabase server(QStringLiteral("fail"));
        QCOMPARE(cli({QStringLiteral("init-db"), server.uri()}).code, 0);
        const QStringList before = serverState(server.uri());
        Run r = cli({QStringLiteral("copy-register"), file, server.uri()});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("data_last_inspection")) && r.err.contains(QStringLiteral("строка 2"))
                     && r.err.contains(QStringLiteral("2023-02-30")),
                 qPrintable(r.err));
        QCOMPARE(serverState(server.uri()), before);

        // Server to a new file: the file does not stay when the copy fails
        // (here a server register whose INN column was widened by hand).
        {
            QSqlDatabase db = openRegister(server.uri(), QStringLiteral("wide"));
            exec(db, QStringLiteral("ALTER TABLE data_subject ALTER COLUMN INN TYPE varchar(80)"));
            exec(db, QStringLiteral("INSERT INTO data_subject (id_subject, INN) VALUES (1, ?)"), {QString(60, u'7')});
        }
        closeConnection(QStringLiteral("wide"));
        const QString made = dir.filePath(QStringLiteral("made.db"));
        r = cli({QStringLiteral("copy-register"), server.uri(), made});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("data_subject")), qPrintable(r.err));
        QVERIFY(!QFile::exists(made));
        QVERIFY(!QFile::exists(made + QStringLiteral("-wal")));
        QVERIFY(!QFile::exists(made + QStringLiteral("-lock")));
        // A database that is no register is refused before anything is made.
        PgDatabase empty(QStringLiteral("noregister"));
        r = cli({QStringLiteral("copy-register"), empty.uri(), made});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("не является картотекой")), qPrintable(r.err));
        QVERIFY(!QFile::exists(made));
    }

private:
    static QStringList lines(const QSqlDatabase &db, const QString &sql)
    {
        QStringList out;
        QSqlQuery q = exec(db, sql);
        while (q.next())
            out << q.value(0).toString();
        return out;
    }
};

QTEST_GUILESS_MAIN(TestPgCli)
#include "test_pg_cli.moc"
