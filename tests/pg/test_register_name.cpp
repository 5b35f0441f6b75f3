// Register names: file paths and PostgreSQL URIs parsed into the driver's
// connection settings, passwords masked in every text; on the test server
// the password comes from the environment, a password file or the prompt,
// TLS is used when the server offers it, and no message shows a password.
#include "data/Connections.h"
#include "data/Db.h"
#include "data/RegisterName.h"
#include "data/ServerRegister.h"
#include "tests/support/PgTest.h"

#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace kt;
using namespace kt::test;

namespace {
// Sets or clears an environment variable for the life of the object.
class EnvVar {
public:
    EnvVar(const char *name, const QByteArray &value, bool set = true) : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        if (set)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~EnvVar()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};
} // namespace

class TestRegisterName : public QObject {
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("server");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QStringList>("hosts");
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<QString>("options");   // without the application name
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("storable");

        QTest::newRow("a file") << "/home/ivan/DB/Base.db" << false << "" << "" << "" << QStringList() << QStringList() << ""
                                << "/home/ivan/DB/Base.db" << "/home/ivan/DB/Base.db";
        QTest::newRow("a relative file") << "DB/Base.db" << false << "" << "" << "" << QStringList() << QStringList() << ""
                                         << "DB/Base.db" << "DB/Base.db";
        QTest::newRow("a file named like a server") << "postgresql.db" << false << "" << "" << "" << QStringList() << QStringList()
                                                    << "" << "postgresql.db" << "postgresql.db";
        QTest::newRow("local socket folder")
            << "postgresql://postgres@/kartoteka?host=/tmp/kt-pg.1&port=5433" << true << "postgres" << "" << "kartoteka"
            << QStringList{"/tmp/kt-pg.1"} << QStringList{"5433"} << "host='/tmp/kt-pg.1';port='5433';sslmode='prefer'"
            << "postgresql://postgres@/kartoteka?host=/tmp/kt-pg.1&port=5433"
            << "postgresql://postgres@/kartoteka?host=/tmp/kt-pg.1&port=5433";
        QTest::newRow("port before the socket folder")
            << "postgresql:///kartoteka?port=5433&host=/run/postgresql" << true << "" << "" << "kartoteka"
            << QStringList{"/run/postgresql"} << QStringList{"5433"} << "host='/run/postgresql';port='5433';sslmode='prefer'"
            << "postgresql:///kartoteka?host=/run/postgresql&port=5433" << "postgresql:///kartoteka?host=/run/postgresql&port=5433";
        QTest::newRow("socket folder in the authority, percent-encoded")
            << "postgresql://%2Fvar%2Frun%2Fpostgresql/region" << true << "" << "" << "region"
            << QStringList{"/var/run/postgresql"} << QStringList{""} << "host='/var/run/postgresql';sslmode='prefer'"
            << "postgresql:///region?host=/var/run/postgresql" << "postgresql:///region?host=/var/run/postgresql";
        QTest::newRow("password, port, TLS mode and a timeout")
            << "postgresql://ivan:s3cr%40t@db.example.org:6543/region?sslmode=require&connect_timeout=5" << true << "ivan"
            << "s3cr@t" << "region" << QStringList{"db.example.org"} << QStringList{"6543"}
            << "host='db.example.org';port='6543';sslmode='require';connect_timeout='5'"
            << "postgresql://ivan:***@db.example.org:6543/region?sslmode=require&connect_timeout=5"
            << "postgresql://ivan@db.example.org:6543/region?sslmode=require&connect_timeout=5";
        QTest::newRow("password as a parameter")
            << "postgres://ivan@db/region?password=qwerty" << true << "ivan" << "qwerty" << "region" << QStringList{"db"}
            << QStringList{""} << "host='db';sslmode='prefer'" << "postgres://ivan:***@db/region" << "postgres://ivan@db/region";
        QTest::newRow("IPv6 address") << "postgres://[::1]:5432/r" << true << "" << "" << "r" << QStringList{"::1"}
                                      << QStringList{"5432"} << "host='::1';port='5432';sslmode='prefer'"
                                      << "postgres://[::1]:5432/r" << "postgres://[::1]:5432/r";
        QTest::newRow("two servers") << "postgresql://a:1,b:2/r?target_session_attrs=read-write" << true << "" << "" << "r"
                                     << QStringList{"a", "b"} << QStringList{"1", "2"}
                                     << "host='a,b';port='1,2';target_session_attrs='read-write';sslmode='prefer'"
                                     << "postgresql://a:1,b:2/r?target_session_attrs=read-write"
                                     << "postgresql://a:1,b:2/r?target_session_attrs=read-write";
        QTest::newRow("Cyrillic database, scheme in capitals")
            << "POSTGRESQL://u@h/%D0%A0%D0%B5%D0%B3%D0%B8%D0%BE%D0%BD" << true << "u" << "" << QStringLiteral("Регион")
            << QStringList{"h"} << QStringList{""} << "host='h';sslmode='prefer'"
            << "postgresql://u@h/%D0%A0%D0%B5%D0%B3%D0%B8%D0%BE%D0%BD" << "postgresql://u@h/%D0%A0%D0%B5%D0%B3%D0%B8%D0%BE%D0%BD";
        QTest::newRow("a quote in an option value") << "postgresql://h/r?application_name=o'k" << true << "" << "" << "r"
                                                    << QStringList{"h"} << QStringList{""}
                                                    << "host='h';application_name='o\\'k';sslmode='prefer'"
                                                    << "postgresql://h/r?application_name=o%27k" << "postgresql://h/r?application_name=o%27k";
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(bool, server);
        EnvVar noMode("PGSSLMODE", {}, false);
        EnvVar noTimeout("PGCONNECT_TIMEOUT", {}, false);
        const RegisterName n = RegisterName::parse(text);
        QCOMPARE(n.isServer(), server);
        QCOMPARE(RegisterName::isServerName(text), server);
        QTEST(n.display(), "display");
        QTEST(n.storable(), "storable");
        if (!server) {
            QCOMPARE(n.filePath(), text);
            return;
        }
        QTEST(n.user(), "user");
        QTEST(n.password(), "password");
        QTEST(n.database(), "database");
        QTEST(n.hosts(), "hosts");
        QTEST(n.ports(), "ports");
        QString options = n.connectOptions();
        options.remove(QRegularExpression(QStringLiteral(";fallback_application_name='[^']*'")));
        // A server that does not answer is given up after a while, unless
        // the name says how long to wait.
        const QString timeout = QStringLiteral(";connect_timeout='%1'").arg(RegisterName::kDefaultConnectTimeout);
        QCOMPARE(options.endsWith(timeout), n.parameter(QStringLiteral("connect_timeout")).isEmpty());
        if (options.endsWith(timeout))
            options.chop(timeout.size());
        QTEST(options, "options");
        // What is kept never holds the password, and reads back the same.
        const RegisterName back = RegisterName::parse(n.storable());
        QVERIFY(!back.hasPassword());
        QCOMPARE(back.hosts(), n.hosts());
        QCOMPARE(back.database(), n.database());
        QCOMPARE(back.parameters(), n.parameters());
        if (n.hasPassword()) {
            QVERIFY(!n.display().contains(n.password()));
            QVERIFY(!n.storable().contains(n.password()));
        }
    }

    void sslModeFromTheEnvironment()
    {
        {
            EnvVar mode("PGSSLMODE", "require");
            QCOMPARE(RegisterName::parse(QStringLiteral("postgresql://h/r")).sslMode(), QStringLiteral("require"));
            QCOMPARE(RegisterName::parse(QStringLiteral("postgresql://h/r?sslmode=disable")).sslMode(), QStringLiteral("disable"));
        }
        EnvVar none("PGSSLMODE", {}, false);
        QCOMPARE(RegisterName::parse(QStringLiteral("postgresql://h/r")).sslMode(), QStringLiteral("prefer"));
    }

    void malformed_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("says");
        QTest::newRow("port too large") << "postgresql://h:99999/r" << "порт «99999»";
        QTest::newRow("port not a number") << "postgresql://h:abc/r" << "порт «abc»";
        QTest::newRow("unknown parameter") << "postgresql://h/r?colour=1" << "«colour»";
        QTest::newRow("unknown TLS mode") << "postgresql://h/r?sslmode=always" << "«always»";
        QTest::newRow("a path after the database") << "postgresql://h/r/x" << "знака /";
        QTest::newRow("a raw @ in the password") << "postgresql://u:p@ss@h/r" << "%40";
        QTest::newRow("a parameter without a value") << "postgresql://u@h/r?sslmode" << "имя=значение";
        QTest::newRow("a semicolon in a value") << "postgresql://h/r?application_name=a;b" << "знак ;";
        QTest::newRow("an unclosed IPv6 address") << "postgresql://[::1/r" << "]";
        QTest::newRow("ports and hosts differ") << "postgresql://a:1,b:2/r?port=1,2,3" << "портов указано 3";
    }

    void malformed()
    {
        QFETCH(QString, text);
        QFETCH(QString, says);
        try {
            RegisterName::parse(text);
            QFAIL("accepted");
        } catch (const DbError &e) {
            QVERIFY2(e.message().contains(says), qPrintable(e.message()));
            QVERIFY2(e.message().startsWith(QStringLiteral("Неверный адрес картотеки")), qPrintable(e.message()));
            QVERIFY2(!e.message().contains(QLatin1String("p@ss")) && !e.message().contains(QLatin1String(":ss@")), qPrintable(e.message()));
        }
    }

    void mask_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("masked");
        QTest::newRow("URI in a message") << "Ошибка postgresql://u:secret@h/r конец" << "Ошибка postgresql://u:***@h/r конец";
        QTest::newRow("password with a raw @") << "postgresql://u:p@ss@h/r" << "postgresql://u:***@h/r";
        QTest::newRow("postgres:// scheme") << "postgres://u:secret@h:5/r" << "postgres://u:***@h:5/r";
        QTest::newRow("query parameter") << "postgresql://h/r?sslmode=require&password=secret&connect_timeout=1"
                                         << "postgresql://h/r?sslmode=require&password=***&connect_timeout=1";
        QTest::newRow("TLS key password") << "postgresql://h/r?sslpassword=secret" << "postgresql://h/r?sslpassword=***";
        QTest::newRow("conninfo quoted") << "host='h' password='se cr\\'et' dbname='r'" << "host='h' password=*** dbname='r'";
        QTest::newRow("conninfo plain") << "password=secret dbname=r" << "password=*** dbname=r";
        QTest::newRow("two URIs") << "из postgresql://a:x1@h/r в postgresql://b:x2@g/s" << "из postgresql://a:***@h/r в postgresql://b:***@g/s";
        QTest::newRow("no password") << "postgresql://u@h:5432/r?sslmode=prefer" << "postgresql://u@h:5432/r?sslmode=prefer";
        QTest::newRow("no URI") << "Пароль не подошел: файл /tmp/a:b@c" << "Пароль не подошел: файл /tmp/a:b@c";
    }

    void mask()
    {
        QFETCH(QString, text);
        QTEST(maskPasswords(text), "masked");
    }

    // On the test server: the socket without a password; TCP with the
    // password from PGPASSWORD, a password file or the prompt, over TLS.
    void serverLogins()
    {
        KT_REQUIRE_PG();
        const QString tcp = qEnvironmentVariable("KARTOTEKA_TEST_PG_TCP");
        const QByteArray password = qgetenv("KARTOTEKA_TEST_PG_PASSWORD");
        if (tcp.isEmpty() || password.isEmpty())
            QSKIP("KARTOTEKA_TEST_PG_TCP and KARTOTEKA_TEST_PG_PASSWORD name no TCP login (scripts/pg-test-server sets them)");
        QTemporaryDir dir;
        const QString conn = QStringLiteral("login");
        EnvVar noFile("PGPASSFILE", dir.filePath(QStringLiteral("none")).toLocal8Bit());
        EnvVar noPassword("PGPASSWORD", {}, false);
        EnvVar noMode("PGSSLMODE", {}, false);
        auto tls = [&](const QString &uri) {
            const bool on = scalar(connectServer(RegisterName::parse(uri), conn),
                                   QStringLiteral("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()")).toBool();
            closeConnection(conn);
            return on;
        };
        auto refusal = [&](const QString &uri) {
            try {
                connectServer(RegisterName::parse(uri), conn);
            } catch (const DbError &e) {
                closeConnection(conn);
                return e.message();
            }
            closeConnection(conn);
            return QString();
        };

        // The socket: no password, no TLS.
        QCOMPARE(tls(pgTestUri()), false);

        // No password anywhere: refused, saying where one comes from.
        QString why = refusal(tcp);
        QVERIFY2(why.contains(QLatin1String("PGPASSWORD")) && why.contains(QLatin1String(".pgpass")), qPrintable(why));
        QVERIFY2(why.contains(tcp), qPrintable(why));

        // A wrong password in the name: refused, the password masked.
        why = refusal(buildWith(tcp, QStringLiteral("wrong-Пароль-42")));
        QVERIFY2(why.contains(QStringLiteral("Пароль не подошел")), qPrintable(why));
        QVERIFY2(!why.contains(QStringLiteral("wrong-Пароль-42")) && why.contains(QLatin1String(":***@")), qPrintable(why));

        // PGPASSWORD; TLS taken because the server offers it.
        {
            EnvVar pw("PGPASSWORD", password);
            QCOMPARE(tls(tcp), true);
            // A client that refuses TLS is refused by this server.
            why = refusal(tcp + QStringLiteral("?sslmode=disable"));
            QVERIFY2(why.contains(QLatin1String("no encryption")), qPrintable(why));
        }

        // The password file.
        {
            const QString pass = dir.filePath(QStringLiteral("pgpass"));
            QFile f(pass);
            QVERIFY(f.open(QIODevice::WriteOnly));
            const RegisterName n = RegisterName::parse(tcp);
            f.write(QStringLiteral("%1:%2:*:%3:").arg(n.hosts().first(), n.ports().first(), n.user()).toUtf8() + password + "\n");
            f.close();
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            EnvVar file("PGPASSFILE", pass.toLocal8Bit());
            QCOMPARE(tls(tcp), true);
        }

        // The prompt: asked once, the answer used and never kept in the name.
        int asked = 0;
        QString reason;
        setPasswordProvider([&](const RegisterName &name, const QString &r, QString *answer) {
            ++asked;
            reason = r;
            *answer = QString::fromUtf8(password);
            return !name.hasPassword();
        });
        {
            QSqlDatabase db = connectServer(RegisterName::parse(tcp), conn);
            QCOMPARE(scalar(db, QStringLiteral("SELECT 1")).toInt(), 1);
            // A second connection of a worker thread logs in the same way.
            QSqlDatabase worker = cloneForThread(db, QStringLiteral("worker"));
            QCOMPARE(scalar(worker, QStringLiteral("SELECT 2")).toInt(), 2);
            const QString workerName = worker.connectionName();
            worker = QSqlDatabase();
            closeConnection(workerName);
        }
        closeConnection(conn);
        setPasswordProvider({});
        QCOMPARE(asked, 1);
        QCOMPARE(reason, QStringLiteral("Сервер требует пароль"));
    }

    // A database that is no register, a staging base for a register and back.
    void notARegister()
    {
        KT_REQUIRE_PG();
        PgDatabase empty(QStringLiteral("name"));
        try {
            openRegister(empty.uri(), QStringLiteral("nr"));
            QFAIL("an empty database opened as a register");
        } catch (const DbError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("не является картотекой")) && e.message().contains(empty.name()), qPrintable(e.message()));
        }
        QVERIFY(!QSqlDatabase::contains(QStringLiteral("nr")));
    }

private:
    static QString buildWith(const QString &uri, const QString &password)
    {
        // postgresql://user@host... -> postgresql://user:password@host...
        const qsizetype at = uri.indexOf(u'@');
        return uri.left(at) + u':' + QString::fromUtf8(QUrl::toPercentEncoding(password)) + uri.mid(at);
    }
};

QTEST_GUILESS_MAIN(TestRegisterName)
#include "test_register_name.moc"
