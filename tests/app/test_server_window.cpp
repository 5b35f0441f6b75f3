// The main window on a register of a PostgreSQL server: the register named in
// profile.Ini or by --db, the title and status bar naming it (its password
// masked), the password dialog (asked, declined, refused and asked again),
// passwords never written to profile.Ini or a log, a server that cannot be
// reached, and the window's work on the server (lists, editing, "Обновить",
// worker threads' own connections). The tests that need a server skip
// without KARTOTEKA_TEST_PG; the password tests use its TCP login
// (KARTOTEKA_TEST_PG_TCP, KARTOTEKA_TEST_PG_PASSWORD).
#include "app/MainUnit.h"
#include "app/PasswordDialog.h"
#include "app/RiskRuns.h"
#include "app/Startup.h"
#include "data/Backend.h"
#include "data/Connections.h"
#include "data/CopyRegister.h"
#include "data/Db.h"
#include "data/Home.h"
#include "data/Register.h"
#include "data/RunLock.h"
#include "data/RegisterName.h"
#include "data/ServerRegister.h"
#include "grid/Grid.h"
#include "register/AllObjects.h"
#include "register/SubjectsList.h"
#include "tests/support/RiskRunFixture.h"
#include "tests/support/PgTest.h"
#include "tests/support/TestHome.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QDialogButtonBox>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kt;
using namespace kt::test;

namespace {

class EnvVar {
public:
    EnvVar(const char *name, const QByteArray &value, bool set = true)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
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

// The register of the --db option for one test.
struct RegisterOption {
    explicit RegisterOption(const QString &name) { home::setRegisterOverride(name); }
    ~RegisterOption() { home::setRegisterOverride(QString()); }
};

// Everything Qt's message handler hears (the program's log) while it lives.
class LogCapture {
public:
    LogCapture()
    {
        s_self = this;
        m_old = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            QMutexLocker lock(&s_mutex);
            if (s_self)
                s_self->m_text += text + u'\n';
        });
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_old);
        QMutexLocker lock(&s_mutex);
        s_self = nullptr;
    }
    QString text() const
    {
        QMutexLocker lock(&s_mutex);
        return m_text;
    }

private:
    static inline LogCapture *s_self = nullptr;
    static inline QMutex s_mutex;
    QtMessageHandler m_old = nullptr;
    QString m_text;
};

// Closes every message box that opens while it lives and keeps its text.
class BoxRecorder {
public:
    BoxRecorder()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                texts << box->text();
                if (QAbstractButton *b = box->button(answer))
                    b->click();
                else
                    box->accept();
            }
        });
        m_timer.start();
    }
    QStringList texts;
    QMessageBox::StandardButton answer = QMessageBox::Ok;  // pressed where the box has it

private:
    QTimer m_timer;
};

// Answers the password dialogs one after the other: a text is typed and
// "Подключиться" pressed, a null text presses "Отмена". What each dialog
// showed is kept.
class DialogAnswers {
public:
    struct Seen {
        QString registerText, reason, detail;
        QLineEdit::EchoMode echo;
        bool splashShown;
    };
    explicit DialogAnswers(QStringList answers) : m_answers(std::move(answers))
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto *d = qobject_cast<app::PasswordDialog *>(QApplication::activeModalWidget());
            if (!d || d->property("answered").toBool())
                return;
            d->setProperty("answered", true);
            bool splash = false;
            for (QWidget *t : QApplication::topLevelWidgets())
                splash = splash || (t->objectName() == QLatin1String("Splash") && t->isVisible());
            seen.append({d->registerLabel()->text(), d->reasonLabel()->text(),
                         d->detailLabel()->isVisibleTo(d) ? d->detailLabel()->text() : QString(), d->passwordEdit()->echoMode(),
                         splash});
            const QString answer = m_answers.isEmpty() ? QString() : m_answers.takeFirst();
            if (answer.isNull()) {
                d->reject();
                return;
            }
            // (QTest types Latin letters only.)
            d->passwordEdit()->setText(answer);
            d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        });
        m_timer.start();
    }
    QList<Seen> seen;

private:
    QStringList m_answers;
    QTimer m_timer;
};

void writeProfile(const QString &registerText)
{
    QSettings s(home::profileIni(), QSettings::IniFormat);
    s.setValue(QStringLiteral("Database/Register"), registerText);
    s.sync();
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A register on the test server: a new database with the schema and the
// reference data, and a few subjects with objects.
struct ServerRegisterFixture {
    explicit ServerRegisterFixture(const QString &tag) : database(tag)
    {
        createRegister(database.uri(), RegisterKind::Working);
        const QString conn = QStringLiteral("fixture-") + tag;
        {
            QSqlDatabase db = openRegister(database.uri(), conn);
            exec(db, QStringLiteral("INSERT INTO data_subject (id_subject, name, INN, OGRN) VALUES (1, 'Альфа', '7701', '1027'), "
                                    "(2, 'Бета', '7702', '1028')"));
            exec(db, QStringLiteral("INSERT INTO data_object (id_object, id_subject, name, OKATO, code_ter, vd, soc) VALUES "
                                    "(10, 1, 'Цех', 0, 0, false, false), (21, 2, 'Склад', 0, 0, false, false), (22, 2, 'Магазин', 0, 0, false, false)"));
        }
        closeConnection(conn);
    }
    // The same database through the TCP login (password and TLS required).
    QString tcpUri() const
    {
        RegisterName n = RegisterName::parse(qEnvironmentVariable("KARTOTEKA_TEST_PG_TCP"));
        n.setDatabase(database.name());
        return n.storable();
    }
    PgDatabase database;
};

// A TCP port of this machine where nothing listens.
int closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 1;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

void runFixture(const QSqlDatabase &db) { kt::test::riskRunFixture(db); }

// Every table of a register, dumped.
QMap<QString, QStringList> registerDump(const QSqlDatabase &db)
{
    QMap<QString, QStringList> out;
    // The history's entries carry their own times and users (the copy into
    // the server adds one): compared by the history's own tests.
    for (const QString &t : registerTables(db))
        if (t.compare(QLatin1String("register_history"), Qt::CaseInsensitive) != 0)
            out.insert(t.toLower(), tableDump(db, t));
    return out;
}

} // namespace

class TestServerWindow : public QObject {
    Q_OBJECT
private slots:
    void init() { setPasswordProvider({}); }

    void registerOption_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("taken");
        QTest::addColumn<QStringList>("left");
        const QString uri = QStringLiteral("postgresql://inspector@srv:5432/region59");
        QTest::newRow("none") << QStringList{"kartoteka", "--exit-after-start"} << true << QString()
                              << QStringList{"kartoteka", "--exit-after-start"};
        QTest::newRow("a URI") << QStringList{"kartoteka", "--db", uri, "--exit-after-start"} << true << uri
                               << QStringList{"kartoteka", "--exit-after-start"};
        QTest::newRow("--db=URI") << QStringList{"kartoteka", "--db=" + uri} << true << uri << QStringList{"kartoteka"};
        QTest::newRow("a relative file") << QStringList{"kartoteka", "--db", "x/Base.db"} << true
                                         << QDir::current().absoluteFilePath(QStringLiteral("x/Base.db")) << QStringList{"kartoteka"};
        QTest::newRow("no value") << QStringList{"kartoteka", "--db"} << false << QString() << QStringList{"kartoteka", "--db"};
        QTest::newRow("an empty value") << QStringList{"kartoteka", "--db="} << false << QString() << QStringList{"kartoteka", "--db="};
    }
    void registerOption()
    {
        QFETCH(QStringList, args);
        TestHome home;
        RegisterOption reset{QString()};
        QTEST(home::takeRegisterOption(args), "ok");
        QTEST(args, "left");
        QFETCH(QString, taken);
        QCOMPARE(home::registerName(), taken.isEmpty() ? home.basePath() : taken);
    }

    // A file register named in profile.Ini (relative to the home) or by the
    // option: the window opens it and names it in its title and status bar.
    void fileRegisterFromProfileAndOption()
    {
        TestHome home;
        QVERIFY(QDir(home.dir()).mkpath(QStringLiteral("other")));
        const QString other = QDir(home.dir()).filePath(QStringLiteral("other/Region.db"));
        QVERIFY(QFile::copy(home.basePath(), other));
        {
            QSqlDatabase db = openRegister(other, QStringLiteral("other"));
            exec(db, QStringLiteral("INSERT INTO data_subject (id_subject, name) VALUES (7, 'Другая')"));
        }
        closeConnection(QStringLiteral("other"));
        writeProfile(QStringLiteral("other/Region.db"));
        QCOMPARE(home::registerName(), other);
        {
            app::StartupResult r = app::start({}, false);
            QVERIFY2(r.mainWindow, qPrintable(r.error));
            std::unique_ptr<TForm2> w(r.mainWindow);
            const QString shown = QDir::toNativeSeparators(other);
            QCOMPARE(w->windowTitle(), TForm2::caption() + QStringLiteral(" — ") + shown);
            QCOMPARE(w->registerPanel()->text(), shown);
            QVERIFY(w->statusBar()->isAncestorOf(w->registerPanel()));
            QTRY_VERIFY(w->TableSubject.isOpen());
            QCOMPARE(w->TableSubject.recordCount(), 1);
            w->close();
        }
        // The option wins over the setting.
        RegisterOption option(home.basePath());
        app::StartupResult r = app::start({}, false);
        QVERIFY2(r.mainWindow, qPrintable(r.error));
        std::unique_ptr<TForm2> w(r.mainWindow);
        QCOMPARE(w->registerPanel()->text(), QDir::toNativeSeparators(home.basePath()));
        QTRY_VERIFY(w->TableSubject.isOpen());
        QCOMPARE(w->TableSubject.recordCount(), 0);
    }

    // The program itself: "kartoteka --db URI" opens the server register
    // (the socket login, no password), "--db" without a register is a usage
    // error, a server that cannot be reached ends it with status 1 and the
    // message on stderr.
    void programWithTheOption()
    {
        KT_REQUIRE_PG();
        TestHome home;
        ServerRegisterFixture server(QStringLiteral("win_prog"));
        auto run = [&](const QStringList &args, QString *out, QString *err) {
            QProcess p;
            p.setProgram(QDir(binDir()).filePath(QStringLiteral("kartoteka")));
            p.setArguments(QStringList{QStringLiteral("--home"), home.dir()} + args);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            p.setProcessEnvironment(env);
            p.start();
            if (!p.waitForFinished(60000))
                return -1;
            *out = QString::fromLocal8Bit(p.readAllStandardOutput());
            *err = QString::fromLocal8Bit(p.readAllStandardError());
            return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        };
        QString out, err;
        QCOMPARE(run({QStringLiteral("--db"), server.database.uri(), QStringLiteral("--exit-after-start")}, &out, &err), 0);
        QVERIFY2(out.contains(QStringLiteral("Картотека открыта: ") + server.database.uri()), qPrintable(out + err));
        QCOMPARE(run({QStringLiteral("--db")}, &out, &err), 2);
        QVERIFY2(err.contains(QStringLiteral("--db")), qPrintable(err));
        const QString away = QStringLiteral("postgresql://inspector:Секрет-7@127.0.0.1:%1/region59").arg(closedPort());
        QCOMPARE(run({QStringLiteral("--db"), away, QStringLiteral("--exit-after-start")}, &out, &err), 1);
        QVERIFY2(err.contains(QStringLiteral("Не удалось подключиться к картотеке postgresql://inspector:***@127.0.0.1:")), qPrintable(err));
        QVERIFY(!err.contains(QStringLiteral("Секрет-7")) && !out.contains(QStringLiteral("Секрет-7")));
    }

    // profile.Ini names a server register: the window opens it, its title
    // and status bar name it; the option names another and wins.
    void serverRegisterFromProfileAndOption()
    {
        KT_REQUIRE_PG();
        TestHome home;
        ServerRegisterFixture server(QStringLiteral("win_profile"));
        writeProfile(server.database.uri());
        BoxRecorder boxes;
        {
            app::StartupResult r = app::start({}, false);
            QVERIFY2(r.mainWindow, qPrintable(r.error));
            std::unique_ptr<TForm2> w(r.mainWindow);
            QVERIFY(isPostgres(w->ADOConnection()));
            QVERIFY(isPostgres(w->ADOConnection1()));
            QCOMPARE(w->windowTitle(), TForm2::caption() + QStringLiteral(" — ") + server.database.uri());
            QCOMPARE(w->registerPanel()->text(), server.database.uri());
            QTRY_VERIFY(w->TableSubject.isOpen());
            QCOMPARE(w->TableSubject.recordCount(), 2);
            w->close();
        }
        QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join(u'\n')));
        // The option names the file register.
        RegisterOption option(home.basePath());
        app::StartupResult r = app::start({}, false);
        QVERIFY2(r.mainWindow, qPrintable(r.error));
        std::unique_ptr<TForm2> w(r.mainWindow);
        QVERIFY(!isPostgres(w->ADOConnection()));
    }

    // The password of the TCP login: asked in the dialog (the register named
    // without password, the entry masked), declined, refused and asked
    // again with the server's words, refused every time. It never reaches
    // profile.Ini, a message or the log; the window's other connections and
    // its worker threads log in without asking again.
    void passwordDialog_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<QStringList>("reasons");
        const QString right = QStringLiteral("<right>");
        QTest::newRow("asked once") << QStringList{right} << true << QStringList{"Сервер требует пароль"};
        QTest::newRow("declined") << QStringList{QString()} << false << QStringList{"Сервер требует пароль"};
        QTest::newRow("wrong, then right") << QStringList{"неверный-Пароль-1", right} << true
                                           << QStringList{"Сервер требует пароль", "Пароль не подошел"};
        QTest::newRow("wrong every time") << QStringList{"неверный-1", "неверный-2", "неверный-3"} << false
                                          << QStringList{"Сервер требует пароль", "Пароль не подошел", "Пароль не подошел"};
    }
    void passwordDialog()
    {
        KT_REQUIRE_PG();
        const QByteArray password = qgetenv("KARTOTEKA_TEST_PG_PASSWORD");
        if (qEnvironmentVariableIsEmpty("KARTOTEKA_TEST_PG_TCP") || password.isEmpty())
            QSKIP("KARTOTEKA_TEST_PG_TCP and KARTOTEKA_TEST_PG_PASSWORD name no TCP login with a password");
        QFETCH(QStringList, answers);
        QFETCH(bool, opened);
        QFETCH(QStringList, reasons);
        const QStringList typed = answers;
        for (QString &a : answers)
            if (a == QLatin1String("<right>"))
                a = QString::fromUtf8(password);
        QTemporaryDir dir;
        EnvVar noPassword("PGPASSWORD", {}, false);
        EnvVar noPassFile("PGPASSFILE", dir.filePath(QStringLiteral("none")).toLocal8Bit());
        TestHome home;
        ServerRegisterFixture server(QStringLiteral("win_pw"));
        const QString tcp = server.tcpUri();
        writeProfile(tcp);
        const QByteArray profileBefore = fileBytes(home::profileIni());
        app::installPasswordDialog();
        LogCapture log;
        BoxRecorder boxes;
        DialogAnswers dialogs(answers);
        app::StartupResult r = app::start({}, false);
        std::unique_ptr<TForm2> w(r.mainWindow);
        QCOMPARE(bool(w), opened);
        QCOMPARE(dialogs.seen.size(), reasons.size());
        for (int i = 0; i < reasons.size(); ++i) {
            const auto &seen = dialogs.seen.at(i);
            QCOMPARE(seen.registerText, tcp);
            QCOMPARE(seen.echo, QLineEdit::Password);
            QVERIFY(!seen.splashShown);  // the splash steps aside for the question
            QCOMPARE(seen.reason, reasons.at(i));
            // A refused password is followed by the server's words.
            QCOMPARE(seen.detail.contains(QLatin1String("password authentication failed")), i > 0);
        }
        QString messages = r.error;
        if (w) {
            QVERIFY(isPostgres(w->ADOConnection1()));
            QCOMPARE(w->registerPanel()->text(), tcp);
            // TLS, as the server offers it (this login requires it).
            const QString tls = QStringLiteral("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
            QVERIFY(scalar(w->ADOConnection(), tls).toBool());
            QVERIFY(scalar(w->ADOConnection1(), tls).toBool());
            QTRY_VERIFY(w->TableSubject.isOpen());
            QCOMPARE(w->TableSubject.recordCount(), 2);
            // Worker threads: a copy of the window's connection, and the
            // register opened again by its address (as the runs do).
            const QString address = registerAddress(w->ADOConnection());
            QVERIFY(!address.contains(QString::fromUtf8(password)));
            QStringList results;
            QThread *worker = QThread::create([&] {
                try {
                    {
                        const QSqlDatabase probe = cloneForThread(kMainConnection, QStringLiteral("probe"));
                        results << scalar(probe, QStringLiteral("SELECT count(*) FROM data_subject")).toString()
                                       + (scalar(probe, tls).toBool() ? QStringLiteral(" tls") : QString());
                    }
                    const QString name = QStringLiteral("probe-run");
                    results << scalar(openRegister(address, name), QStringLiteral("SELECT count(*) FROM data_object")).toString();
                    closeConnection(name);
                    closeConnection(QStringLiteral("probe-%1").arg(quintptr(QThread::currentThreadId())));
                } catch (const DbError &e) {
                    results << e.message();
                }
            });
            worker->start();
            QTRY_VERIFY(worker->isFinished());
            delete worker;
            QCOMPARE(results, QStringList({"2 tls", "3"}));
            QCOMPARE(dialogs.seen.size(), reasons.size());  // nobody asked again
            w->close();
            w.reset();
        } else {
            QCOMPARE(r.cancelled, answers.last().isNull());
            // The register named (a password masked).
            QVERIFY2(r.error.contains(tcp.mid(tcp.indexOf(u'@'))), qPrintable(r.error));
            QVERIFY2(r.error.contains(r.cancelled ? QStringLiteral("пароль не введен") : QStringLiteral("Пароль не подошел")),
                     qPrintable(r.error));
        }
        // profile.Ini: the setting as it was, no password in it (the layout
        // saved on closing included).
        const QByteArray profileAfter = fileBytes(home::profileIni());
        if (!opened)
            QCOMPARE(profileAfter, profileBefore);
        QSettings s(home::profileIni(), QSettings::IniFormat);
        QCOMPARE(s.value(QStringLiteral("Database/Register")).toString(), tcp);
        messages += log.text();
        for (const QString &a : std::as_const(answers)) {
            if (a.isEmpty())
                continue;
            QVERIFY(!profileAfter.contains(a.toUtf8()));
            QVERIFY(!messages.contains(a));
            for (const auto &seen : std::as_const(dialogs.seen))
                QVERIFY(!seen.detail.contains(a));
        }
        Q_UNUSED(typed);
        forgetServerPassword(RegisterName::parse(tcp));
        setPasswordProvider({});
    }

    // A password written into profile.Ini by hand opens the register without
    // a question, and is taken out of the file at once.
    void passwordInProfileTakenOut()
    {
        KT_REQUIRE_PG();
        const QByteArray password = qgetenv("KARTOTEKA_TEST_PG_PASSWORD");
        if (qEnvironmentVariableIsEmpty("KARTOTEKA_TEST_PG_TCP") || password.isEmpty())
            QSKIP("KARTOTEKA_TEST_PG_TCP and KARTOTEKA_TEST_PG_PASSWORD name no TCP login with a password");
        QTemporaryDir dir;
        EnvVar noPassword("PGPASSWORD", {}, false);
        EnvVar noPassFile("PGPASSFILE", dir.filePath(QStringLiteral("none")).toLocal8Bit());
        TestHome home;
        ServerRegisterFixture server(QStringLiteral("win_pwini"));
        const QString tcp = server.tcpUri();
        const qsizetype at = tcp.indexOf(u'@');
        writeProfile(tcp.left(at) + u':' + QString::fromUtf8(QUrl::toPercentEncoding(QString::fromUtf8(password))) + tcp.mid(at));
        BoxRecorder boxes;
        DialogAnswers dialogs({});  // a question would be declined
        app::StartupResult r = app::start({}, false);
        QVERIFY2(r.mainWindow, qPrintable(r.error));
        std::unique_ptr<TForm2> w(r.mainWindow);
        QCOMPARE(dialogs.seen.size(), 0);
        QCOMPARE(w->registerPanel()->text(), tcp);
        QVERIFY(!fileBytes(home::profileIni()).contains(password));
        QSettings s(home::profileIni(), QSettings::IniFormat);
        QCOMPARE(s.value(QStringLiteral("Database/Register")).toString(), tcp);
        w->close();
        QVERIFY(!fileBytes(home::profileIni()).contains(password));
        forgetServerPassword(RegisterName::parse(tcp));
    }

    // A server that cannot be reached (nothing listens on the port): the
    // message names the register with its password masked, the start ends,
    // nothing is written. Needs no server.
    void unreachableServer_data()
    {
        QTest::addColumn<bool>("fromProfile");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        const QString port = QString::number(closedPort());
        QTest::newRow("profile.Ini") << true << "postgresql://inspector@127.0.0.1:" + port + "/region59"
                                     << "postgresql://inspector@127.0.0.1:" + port + "/region59";
        QTest::newRow("--db with a password") << false << "postgresql://inspector:Секрет-42@127.0.0.1:" + port + "/region59"
                                              << "postgresql://inspector:***@127.0.0.1:" + port + "/region59";
        QTest::newRow("a malformed name") << true << "postgresql://inspector:Секрет-42@127.0.0.1:99999/region59"
                                          << "postgresql://inspector:***@127.0.0.1:99999/region59";
    }
    void unreachableServer()
    {
        QFETCH(bool, fromProfile);
        QFETCH(QString, name);
        QFETCH(QString, shown);
        TestHome home;
        std::unique_ptr<RegisterOption> option;
        if (fromProfile)
            writeProfile(name);
        else
            option = std::make_unique<RegisterOption>(name);
        const QByteArray profileBefore = fileBytes(home::profileIni());
        const QByteArray baseBefore = fileBytes(home.basePath());
        LogCapture log;
        BoxRecorder boxes;
        app::StartupResult r = app::start({}, true);
        QVERIFY(!r.mainWindow);
        QVERIFY(!r.cancelled);
        QVERIFY2(r.error.contains(shown), qPrintable(r.error));
        QVERIFY(!r.error.contains(QStringLiteral("Секрет-42")));
        QVERIFY(!log.text().contains(QStringLiteral("Секрет-42")));
        QCOMPARE(boxes.texts, QStringList{r.error});
        QCOMPARE(fileBytes(home::profileIni()), profileBefore);
        QCOMPARE(fileBytes(home.basePath()), baseBefore);
        for (QWidget *t : QApplication::topLevelWidgets())
            QVERIFY2(!t->isVisible(), t->metaObject()->className());
    }

    // The window's work on a server register: the subjects list, editing
    // and posting, the objects tab, "Обновить" showing a second program's
    // rows.
    void windowWorksOnServer()
    {
        KT_REQUIRE_PG();
        TestHome home;
        ServerRegisterFixture server(QStringLiteral("win_work"));
        RegisterOption option(server.database.uri());
        BoxRecorder boxes;
        app::StartupResult r = app::start({}, false);
        QVERIFY2(r.mainWindow, qPrintable(r.error));
        std::unique_ptr<TForm2> w(r.mainWindow);
        QTRY_VERIFY(w->TableSubject.isOpen());
        QCOMPARE(w->TableSubject.recordCount(), 2);
        QCOMPARE(w->panel(1)->text(), QStringLiteral("1 из 2"));

        // Another program on the same register.
        const QString other = QStringLiteral("other-program");
        QSqlDatabase db = openRegister(server.database.uri(), other);

        // A subject's edit is posted to the server.
        QVERIFY(w->TableSubject.locate({QStringLiteral("id_subject")}, {1}));
        w->TableSubject.edit();
        w->TableSubject.setValue(QStringLiteral("adr_street"), QStringLiteral("ул. Серверная"));
        w->TableSubject.post();
        QCOMPARE(scalar(db, QStringLiteral("SELECT adr_street FROM data_subject WHERE id_subject = 1")).toString(),
                 QStringLiteral("ул. Серверная"));

        // The objects tab shows the subject's objects; an edit is posted on
        // leaving it.
        QVERIFY(w->requestTab(TForm2::TabObjects));
        QCOMPARE(w->objects()->Mem_objects.recordCount(), 1);
        QCOMPARE(w->objects()->Mem_objects.value(QStringLiteral("name")).toString(), QStringLiteral("Цех"));
        w->objects()->Mem_objects.edit();
        w->objects()->Mem_objects.setValue(QStringLiteral("name"), QStringLiteral("Цех № 2"));
        QVERIFY(w->requestTab(TForm2::TabSubjects));
        QCOMPARE(scalar(db, QStringLiteral("SELECT name FROM data_object WHERE id_object = 10")).toString(),
                 QStringLiteral("Цех № 2"));

        // "Обновить" shows the other program's new subject.
        exec(db, QStringLiteral("INSERT INTO data_subject (id_subject, name, INN) VALUES (3, 'Гамма', '7703')"));
        w->actRefresh->trigger();
        QTRY_COMPARE(w->TableSubject.recordCount(), 3);
        QVERIFY(w->TableSubject.locate({QStringLiteral("id_subject")}, {3}));
        QCOMPARE(w->TableSubject.value(QStringLiteral("name")).toString(), QStringLiteral("Гамма"));
        // "Все объекты": the list read, a selected object deleted by a worker
        // thread on its own connection to the server.
        QVERIFY(w->requestTab(TForm2::TabAllObjects));
        {
            QSignalSpy loaded(w->allObjects, &reg::AllObjects::loaded);
            w->allRefresh->trigger();
            QVERIFY(loaded.count() > 0 || loaded.wait(10000));
        }
        GridModel *model = qobject_cast<Grid *>(w->allObjectsGrid)->gridModel();
        const int idColumn = model->columnOfField(QStringLiteral("id_object"));
        int row = -1;
        for (int i = 0; i < model->rowCount(); ++i)
            if (model->rawValue(i, idColumn).toInt() == 22)
                row = i;
        QVERIFY(row >= 0);
        w->allObjectsGrid->selectionModel()->select(model->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QSignalSpy deleted(w->allObjects, &reg::AllObjects::deleted);
        boxes.answer = QMessageBox::Yes;
        w->allDelete->trigger();
        QVERIFY(deleted.count() > 0 || deleted.wait(10000));
        QCOMPARE(deleted.first().first().toInt(), 1);
        QCOMPARE(boxes.texts.takeFirst(), QStringLiteral("Удалить выделенные строки?"));
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM data_object WHERE id_object = 22")).toInt(), 0);
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM data_object")).toInt(), 2);

        db = QSqlDatabase();
        closeConnection(other);
        w->close();
        QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join(u'\n')));
    }

    // A run of another program on the same server register holds its
    // advisory lock: a run started from the window is refused, saying so,
    // and writes nothing; once the other run ends the window's run goes.
    void runOfAnotherProgramRefused()
    {
        KT_REQUIRE_PG();
        TestHome home;
        runFixture(home.db());
        PgDatabase database(QStringLiteral("win_lock"));
        createRegister(database.uri(), RegisterKind::Working);
        const QString other = QStringLiteral("other-program");
        QSqlDatabase db = openRegister(database.uri(), other);
        copyRegister(home.db(), db);
        closeConnection(QStringLiteral("test"));
        RegisterOption option(database.uri());
        BoxRecorder boxes;
        app::StartupResult r = app::start({}, false);
        QVERIFY2(r.mainWindow, qPrintable(r.error));
        std::unique_ptr<TForm2> w(r.mainWindow);
        QTRY_VERIFY(w->TableSubject.isOpen());
        {
            RunLock held = RunLock::tryAcquire(db, QStringLiteral("Запустить расчет"));
            QVERIFY(held.held());
            w->actRunRisk->trigger();
            QVERIFY(!w->IsRunning);
            QVERIFY(!w->riskRuns->busy());
            QCOMPARE(boxes.texts.size(), 1);
            QVERIFY2(boxes.texts.first().startsWith(QStringLiteral("Расчет уже запущен!\nКартотека: ") + database.uri()),
                     qPrintable(boxes.texts.first()));
            QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM risk_each_obj")).toInt(), 0);
        }
        boxes.texts.clear();
        QSignalSpy spy(w->riskRuns, &app::RiskRuns::finished);
        w->actRunRisk->trigger();
        QVERIFY(QTest::qWaitFor([&] { return spy.count() >= 1 && !w->riskRuns->busy(); }, 30000));
        QCOMPARE(spy.first().first().toBool(), true);
        QVERIFY(scalar(db, QStringLiteral("SELECT count(*) FROM risk_each_obj")).toInt() > 0);
        db = QSqlDatabase();
        closeConnection(other);
        w->close();
        QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join(u'\n')));
    }

    // The address of a server connection that openRegister did not open (a
    // password in its name): another thread opens the same register by it,
    // and the address never holds the password.
    void addressOfAServerConnection()
    {
        KT_REQUIRE_PG();
        const QByteArray password = qgetenv("KARTOTEKA_TEST_PG_PASSWORD");
        if (qEnvironmentVariableIsEmpty("KARTOTEKA_TEST_PG_TCP") || password.isEmpty())
            QSKIP("KARTOTEKA_TEST_PG_TCP and KARTOTEKA_TEST_PG_PASSWORD name no TCP login with a password");
        QTemporaryDir dir;
        EnvVar noPassword("PGPASSWORD", {}, false);
        EnvVar noPassFile("PGPASSFILE", dir.filePath(QStringLiteral("none")).toLocal8Bit());
        ServerRegisterFixture server(QStringLiteral("win_addr"));
        RegisterName name = RegisterName::parse(server.tcpUri());
        name.setPassword(QString::fromUtf8(password));
        const QString conn = QStringLiteral("direct");
        QString address;
        {
            QSqlDatabase db = connectServer(name, conn);
            address = registerAddress(db);
        }
        closeConnection(conn);
        QVERIFY(!address.contains(QString::fromUtf8(password)));
        const RegisterName back = RegisterName::parse(address);
        QCOMPARE(back.database(), name.database());
        QCOMPARE(back.hosts(), name.hosts());
        QCOMPARE(back.user(), name.user());
        QString count;
        QThread *worker = QThread::create([&] {
            try {
                count = scalar(openRegister(address, QStringLiteral("addr-worker")), QStringLiteral("SELECT count(*) FROM data_subject")).toString();
            } catch (const DbError &e) {
                count = e.message();
            }
            closeConnection(QStringLiteral("addr-worker"));
        });
        worker->start();
        QTRY_VERIFY(worker->isFinished());
        delete worker;
        QCOMPARE(count, QStringLiteral("2"));
        forgetServerPassword(back);
    }

    // A run started from the window on a server register: it ends as on a
    // file ("Расчет завершен", the lists re-read) and leaves the same rows
    // in every table as the same run on the file it was copied from.
    void runsFromTheWindow_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("Запустить расчет") << "actRunRisk";
        QTest::newRow("Запустить расчет 806") << "actRunRisk806";
        QTest::newRow("Расчет рангов") << "actRanks";
        QTest::newRow("Расчет риска (по видам деятельности)") << "actRisk";
    }
    void runsFromTheWindow()
    {
        KT_REQUIRE_PG();
        QFETCH(QString, command);
        TestHome home;
        runFixture(home.db());
        PgDatabase database(QStringLiteral("win_run"));
        createRegister(database.uri(), RegisterKind::Working);
        {
            QSqlDatabase target = openRegister(database.uri(), QStringLiteral("run-target"));
            copyRegister(home.db(), target);
        }
        closeConnection(QStringLiteral("run-target"));
        closeConnection(QStringLiteral("test"));

        auto runOn = [&](const QString &registerName, QMap<QString, QStringList> *dump) {
            RegisterOption option(registerName);
            BoxRecorder boxes;
            app::StartupResult r = app::start({}, false);
            QVERIFY2(r.mainWindow, qPrintable(r.error));
            std::unique_ptr<TForm2> w(r.mainWindow);
            QTRY_VERIFY(w->TableSubject.isOpen());
            QSignalSpy spy(w->riskRuns, &app::RiskRuns::finished);
            QAction *action = nullptr;
            const QList<QPair<QString, QAction *>> actions = {{QStringLiteral("actRunRisk"), w->actRunRisk},
                                                              {QStringLiteral("actRunRisk806"), w->actRunRisk806},
                                                              {QStringLiteral("actRanks"), w->actRanks},
                                                              {QStringLiteral("actRisk"), w->actRisk}};
            for (const auto &[n, a] : actions)
                if (n == command)
                    action = a;
            action->trigger();
            const bool ended = QTest::qWaitFor([&] { return spy.count() >= 1 && !w->riskRuns->busy(); }, 30000);
            QVERIFY2(ended, qPrintable(registerName + u' ' + w->panel(4)->text() + u' ' + boxes.texts.join(u'\n')));
            QCOMPARE(spy.first().first().toBool(), true);
            QVERIFY(!w->IsRunning);
            // (The ranks and the activity-type run keep their last progress
            // text.)
            if (command != u"actRanks" && command != u"actRisk")
                QCOMPARE(w->panel(4)->text(), QStringLiteral("Расчет завершен"));
            *dump = registerDump(w->ADOConnection());
            w->close();
            QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join(u'\n')));
        };
        QMap<QString, QStringList> onFile, onServer;
        runOn(home.basePath(), &onFile);
        if (QTest::currentTestFailed())
            return;
        runOn(database.uri(), &onServer);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(onServer.keys(), onFile.keys());
        for (auto it = onFile.cbegin(); it != onFile.cend(); ++it)
            QCOMPARE(onServer.value(it.key()), it.value());
    }
};

QTEST_MAIN(TestServerWindow)
#include "test_server_window.moc"
