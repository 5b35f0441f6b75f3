// The roles of a server register: init-db --roles and grant make a reader,
// an inspector and a planner; each may do exactly its level from the command
// line and through the engine's statements, a refusal is one sentence naming
// the right and the role that has it (the server's words under
// "Подробности:"), the planner runs without the right to create tables, and
// an older register is upgraded by its owner only (the table its upgrade
// makes gets the roles' rights).
#include "data/Backend.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "data/Register.h"
#include "data/RegisterRights.h"
#include "tests/support/PgTest.h"
#include "tests/support/TestHome.h"

#include <QProcess>
#include <QtTest>

using namespace kt;
using namespace kt::test;

namespace {
// The exit code and the two streams are kept apart because the tests look for a result in out and
// for a refusal in err.
struct Run {
    int code;
    QString out, err;
};
// Runs the program in a process of its own and waits up to 300000 ms, five minutes, for it to end.
// Both streams are decoded as UTF-8 because the tests compare Russian sentences.
Run cli(const QStringList &args)
{
    QProcess p;
    p.start(binDir() + QStringLiteral("/kartoteka-cli"), args);
    p.waitForFinished(300000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// A register with its roles, a few subjects, and a login user per level.
struct RoleRegister {
    // The order matters: the database member is ready before this body runs, init-db --roles
    // prepares the register, gen fills it with the 20 subjects that the "reader: stats" row
    // expects, and a level is granted once its login user exists. A failed step stops the whole
    // program with qFatal, since a QVERIFY here would merely return from the constructor and leave
    // the tests running on a half-made register.
    explicit RoleRegister(const QString &tag) : database(tag)
    {
        Run r = cli({QStringLiteral("init-db"), QStringLiteral("--roles"), database.uri()});
        if (r.code != 0)
            qFatal("init-db --roles: %s", qPrintable(r.err));
        r = cli({QStringLiteral("--db"), database.uri(), QStringLiteral("gen"), QStringLiteral("--subjects"), QStringLiteral("20"),
                 QStringLiteral("--seed"), QStringLiteral("1")});
        if (r.code != 0)
            qFatal("gen: %s", qPrintable(r.err));
        const QString conn = QStringLiteral("roles-admin");
        {
            // The handle lives in a block of its own so that it is gone before closeConnection: Qt
            // wants no QSqlDatabase object of a connection left when that connection is removed.
            QSqlDatabase db = connectServerForTest(database.uri(), conn);
            for (const QString &level : {QStringLiteral("reader"), QStringLiteral("inspector"), QStringLiteral("planner")}) {
                const QString user = userOf(level);
                // PostgreSQL roles belong to the whole server and not to one database, so a user
                // of this name may already exist, and CREATE ROLE has no IF NOT EXISTS. The name
                // is bound as a value in the query, but has to be put into the text of CREATE
                // ROLE, where PostgreSQL takes no parameters.
                if (scalar(db, QStringLiteral("SELECT count(*) FROM pg_roles WHERE rolname = ?"), {user}).toInt() == 0)
                    exec(db, QStringLiteral("CREATE ROLE %1 LOGIN").arg(user));
            }
        }
        closeConnection(conn);
        for (const QString &level : {QStringLiteral("reader"), QStringLiteral("inspector"), QStringLiteral("planner")}) {
            // Levels are given through the program's own grant command, run as the owner, so each
            // test also depends on what that command really grants.
            r = cli({QStringLiteral("--db"), database.uri(), QStringLiteral("grant"), userOf(level), level});
            if (r.code != 0)
                qFatal("grant: %s", qPrintable(r.err));
        }
    }
    // One user per level, told apart by the level's first letter: reader gives "_ur", inspector
    // "_ui" and planner "_up" after the database name. A new level starting with r, i or p would
    // share a user with an old one.
    QString userOf(const QString &level) const { return database.name() + QStringLiteral("_u") + level.left(1); }
    // The owner has no user made here: it connects by the database's own URI, while the other
    // levels get the same URI with their user put in.
    QString uriOf(const QString &level) const { return level == QLatin1String("owner") ? database.uri() : uriForUser(database.uri(), userOf(level)); }
    PgDatabase database;
};

// Built at the first call and then kept for the rest of the program, so the register is generated
// once for many test rows. What a planner's run writes stays for the rows after it, and a test
// that changes a user's level has to give it back.
RoleRegister &shared()
{
    static RoleRegister r(QStringLiteral("roles"));
    return r;
}

// Both texts are the end of a refusal sentence, full stop included: commandLine looks for them
// inside the first line of the error, which must itself end with a full stop.
const QString kPlannerNeeded = QStringLiteral("нужна роль планировщика картотеки, ее дает администратор картотеки.");
const QString kOwnerOnly = QStringLiteral("это может только владелец картотеки.");
} // namespace

class TestPgRoles : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before the first test function, so the need for a server is checked
    // before shared() tries to build a register on it.
    void initTestCase() { KT_REQUIRE_PG(); }

    // What the command line lets each level do; a refused command writes
    // nothing and says which role it needs in one sentence.
    void commandLine_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        // Searched for in the standard output when the expected code is 0 and in the error output
        // otherwise; an empty text means that the exit code alone is checked.
        QTest::addColumn<QString>("said");
        const QStringList risk{QStringLiteral("risk")}, ranks{QStringLiteral("ranks")}, plan{QStringLiteral("plan")};
        const QStringList stats{QStringLiteral("stats")}, rights{QStringLiteral("rights")};
        QTest::newRow("reader: stats") << "reader" << stats << 0 << "data_subject\t20";
        QTest::newRow("reader: its rights") << "reader" << rights << 0 << "роль читателя (reader)";
        // OUT, like USER in the grant row below, is a placeholder: the export path lies in a
        // temporary directory that exists only while the row runs, and the user's name comes from
        // the register.
        QTest::newRow("reader: the export") << "reader" << QStringList{"export", "OUT"} << 0 << "";
        QTest::newRow("reader: risk") << "reader" << risk << 1 << kPlannerNeeded;
        QTest::newRow("inspector: its rights") << "inspector" << rights << 0 << "роль инспектора (inspector)";
        QTest::newRow("inspector: risk") << "inspector" << risk << 1 << kPlannerNeeded;
        QTest::newRow("inspector: ranks") << "inspector" << ranks << 1 << kPlannerNeeded;
        QTest::newRow("inspector: clear") << "inspector" << QStringList{"clear", "--yes"} << 1 << kPlannerNeeded;
        QTest::newRow("inspector: grant") << "inspector" << QStringList{"grant", "USER", "planner"} << 1 << kOwnerOnly;
        QTest::newRow("planner: its rights") << "planner" << rights << 0 << "роль планировщика (planner)";
        QTest::newRow("planner: risk") << "planner" << risk << 0 << "Расчет завершен";
        QTest::newRow("planner: ranks") << "planner" << ranks << 0 << "";
        QTest::newRow("planner: plan") << "planner" << plan << 0 << "";
        QTest::newRow("planner: roles") << "planner" << QStringList{"roles"} << 1 << kOwnerOnly;
        QTest::newRow("owner: its rights") << "owner" << rights << 0 << "владелец (owner)";
    }
    void commandLine()
    {
        QFETCH(QString, level);
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, said);
        RoleRegister &reg = shared();
        QTemporaryDir dir;
        // QFETCH gave this row its own copy of the arguments, so they can be replaced in place.
        // USER becomes the inspector's own user, which makes the grant row an inspector trying to
        // raise itself to planner.
        for (QString &a : args)
            if (a == QLatin1String("OUT"))
                a = dir.filePath(QStringLiteral("export.xlsx"));
            else if (a == QLatin1String("USER"))
                a = reg.userOf(QStringLiteral("inspector"));
        const QString conn = QStringLiteral("roles-check");
        QStringList before;
        {
            // The dumps are taken through the owner's connection, so they do not depend on the
            // rights of the level under test. The two tables are joined into one list and compared
            // with a second dump after a refusal.
            QSqlDatabase db = connectServerForTest(reg.database.uri(), conn);
            before = tableDump(db, QStringLiteral("risk_obj")) + tableDump(db, QStringLiteral("data_subject"));
        }
        closeConnection(conn);
        const Run r = cli(QStringList{QStringLiteral("--db"), reg.uriOf(level)} + args);
        QVERIFY2(r.code == code, qPrintable(r.out + r.err));
        if (!said.isEmpty())
            QVERIFY2((code == 0 ? r.out : r.err).contains(said), qPrintable(r.out + r.err));
        // Every row with a nonzero code is a refusal for want of a right, so the shape of the
        // message is checked on the code alone. A row for wrong usage, which exits with 2, would
        // fail here and belongs in usage().
        if (code != 0) {
            // One sentence, the server's words below it; nothing changed.
            const QString first = r.err.section(u'\n', 0, 0);
            // The needed role has to stand in the first sentence itself; finding it further down
            // among the details is not enough.
            QVERIFY2(first.startsWith(QStringLiteral("Сервер отказал: у пользователя ") + reg.userOf(level) + QStringLiteral(" нет права "))
                         && first.endsWith(u'.') && first.contains(said),
                     qPrintable(r.err));
            QVERIFY2(!first.contains(QLatin1String("ERROR")) && !first.contains(QLatin1String("permission denied")), qPrintable(r.err));
            // 42501 is PostgreSQL's SQLSTATE for insufficient privilege. Finding it shows that the
            // server itself refused, and that its words are kept below the plain sentence.
            QVERIFY2(r.err.section(u'\n', 1, 1).startsWith(QStringLiteral("Подробности: ")) && r.err.contains(QLatin1String("42501")),
                     qPrintable(r.err));
            // Dumped again only after a refusal, since the planner's permitted runs may change
            // these tables.
            QStringList after;
            {
                QSqlDatabase db = connectServerForTest(reg.database.uri(), conn);
                after = tableDump(db, QStringLiteral("risk_obj")) + tableDump(db, QStringLiteral("data_subject"));
            }
            closeConnection(conn);
            QCOMPARE(after, before);
        }
    }

    // The engine's statements on each level's tables: allowed exactly to
    // its level and above; a refusal names the role that has the right.
    void statements_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("sql");
        // A piece of the expected refusal, such as "инспектора", in the grammatical form it has in
        // the sentence.
        QTest::addColumn<QString>("needs");  // empty: allowed
        // Setting the name to itself needs the UPDATE right but leaves the value as it was.
        const QString editSubject = QStringLiteral("UPDATE data_subject SET name = name WHERE id_subject = 1");
        const QString addObject = QStringLiteral("INSERT INTO data_object (id_object, id_subject, name, OKATO, code_ter, vd, soc)"
                                                 " VALUES (900001, 1, 'Проба', 0, 0, false, false)");
        // The object added by the row before is already rolled back, so this matches nothing by
        // that insert; the DELETE right is needed all the same.
        const QString dropObject = QStringLiteral("DELETE FROM data_object WHERE id_object = 900001");
        const QString addWork = QStringLiteral("INSERT INTO Data_Object_work (id_object, N) VALUES (900001, 1)");
        // PostgreSQL checks table rights before it looks at rows, so a condition that matches
        // nothing, like this one or WHERE false below, still tells an allowed level from a refused
        // one.
        const QString clearRisk = QStringLiteral("DELETE FROM risk_obj WHERE id_subject = -1");
        const QString editScale = QStringLiteral("UPDATE Scale SET border = border WHERE false");
        // An insert with ON CONFLICT DO UPDATE needs both the INSERT and the UPDATE right in
        // PostgreSQL, even when no key conflicts, so one statement tests both.
        const QString addKey = QStringLiteral("INSERT INTO register_ids (key_name, last_id) VALUES ('roles-test', 1)"
                                              " ON CONFLICT (key_name) DO UPDATE SET last_id = register_ids.last_id");
        const QString editVersion = QStringLiteral("UPDATE register_version SET version = version");
        const QString read = QStringLiteral("SELECT count(*) FROM Query2");
        const QString makeTable = QStringLiteral("CREATE TABLE roles_probe (n integer)");
        QTest::newRow("reader reads a view") << "reader" << read << "";
        QTest::newRow("reader edits a subject") << "reader" << editSubject << "инспектора";
        QTest::newRow("reader hands out a key") << "reader" << addKey << "инспектора";
        QTest::newRow("inspector edits a subject") << "inspector" << editSubject << "";
        QTest::newRow("inspector hands out a key") << "inspector" << addKey << "";
        QTest::newRow("inspector adds an object") << "inspector" << addObject << "";
        QTest::newRow("inspector adds a numbered row") << "inspector" << addWork << "";
        QTest::newRow("inspector deletes an object") << "inspector" << dropObject << "";
        QTest::newRow("inspector clears risk") << "inspector" << clearRisk << "планировщика";
        QTest::newRow("inspector edits the scale") << "inspector" << editScale << "планировщика";
        QTest::newRow("planner clears risk") << "planner" << clearRisk << "";
        QTest::newRow("planner edits the scale") << "planner" << editScale << "";
        QTest::newRow("planner edits the version") << "planner" << editVersion << "владелец";
        QTest::newRow("planner makes a table") << "planner" << makeTable << "владелец";
    }
    void statements()
    {
        QFETCH(QString, level);
        QFETCH(QString, sql);
        QFETCH(QString, needs);
        RoleRegister &reg = shared();
        const QString conn = QStringLiteral("roles-") + level;
        // Kept outside the block so that the checks come after the connection is closed: a failing
        // QVERIFY2 returns at once and would otherwise skip the closing.
        QString error;
        {
            QSqlDatabase db = connectServerForTest(reg.uriOf(level), conn);
            // Each statement runs in a transaction that is rolled back, so rows do not build on
            // each other and the shared register stays as it was. This holds for CREATE TABLE too,
            // which PostgreSQL can roll back.
            exec(db, QStringLiteral("BEGIN"));
            try {
                exec(db, sql);
            } catch (const DbError &e) {
                // The exception is caught here so that the rollback still runs; after an error
                // PostgreSQL refuses further statements in the transaction until it is ended.
                error = e.message();
            }
            exec(db, QStringLiteral("ROLLBACK"));
        }
        closeConnection(conn);
        if (needs.isEmpty()) {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            return;
        }
        const QString first = error.section(u'\n', 0, 0);
        QVERIFY2(first.startsWith(QStringLiteral("Сервер отказал: у пользователя ") + reg.userOf(level) + QStringLiteral(" нет права ")),
                 qPrintable(error));
        QVERIFY2(first.contains(needs), qPrintable(error));
        QVERIFY2(error.section(u'\n', 1, 1).startsWith(QStringLiteral("Подробности: ")), qPrintable(error));
    }

    // The register's history (a table the history's upgrade makes, rows
    // numbered by a sequence): everyone reads it, inspectors and planners
    // add entries, nobody changes them, only the owner trims.
    void historyTable_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("allowed");
        const QString add = QStringLiteral("INSERT INTO register_history (action) VALUES ('правка')");
        const QString change = QStringLiteral("UPDATE register_history SET action = 'другое'");
        const QString trim = QStringLiteral("DELETE FROM register_history");
        const QString read = QStringLiteral("SELECT count(*) FROM register_history");
        QTest::newRow("reader reads") << "reader" << read << true;
        QTest::newRow("reader adds") << "reader" << add << false;
        QTest::newRow("inspector adds") << "inspector" << add << true;
        QTest::newRow("inspector changes") << "inspector" << change << false;
        QTest::newRow("planner adds") << "planner" << add << true;
        QTest::newRow("planner changes") << "planner" << change << false;
        QTest::newRow("planner trims") << "planner" << trim << false;
        QTest::newRow("owner trims") << "owner" << trim << true;
    }
    void historyTable()
    {
        QFETCH(QString, level);
        QFETCH(QString, sql);
        QFETCH(bool, allowed);
        RoleRegister &reg = shared();
        const QString admin = QStringLiteral("roles-history");
        {
            QSqlDatabase db = connectServerForTest(reg.database.uri(), admin);
            // to_regclass gives NULL for a missing table instead of an error. Whichever row runs
            // first makes the table, so a single row can also be run alone.
            if (scalar(db, QStringLiteral("SELECT to_regclass('register_history') IS NULL")).toBool()) {
                // BIGSERIAL takes its numbers from a sequence, and a sequence has rights of its
                // own in PostgreSQL. The rows that add entries therefore need more than INSERT on
                // the table.
                exec(db, QStringLiteral("CREATE TABLE register_history (id BIGSERIAL PRIMARY KEY, action TEXT)"));
                grantTable(db, QStringLiteral("register_history"));
            }
        }
        closeConnection(admin);
        const QString conn = QStringLiteral("history-") + level;
        QString error;
        {
            QSqlDatabase db = connectServerForTest(reg.uriOf(level), conn);
            exec(db, QStringLiteral("BEGIN"));
            try {
                exec(db, sql);
            } catch (const DbError &e) {
                error = e.message();
            }
            exec(db, QStringLiteral("ROLLBACK"));
        }
        closeConnection(conn);
        // One comparison covers both directions: an allowed statement that failed and a forbidden
        // one that went through.
        QVERIFY2(error.isEmpty() == allowed, qPrintable(error));
        if (!allowed)
            QVERIFY2(error.startsWith(QStringLiteral("Сервер отказал: у пользователя ")), qPrintable(error));
    }

    // The rights the programs read are the levels given.
    void rightsRead()
    {
        RoleRegister &reg = shared();
        for (const auto &[level, expected] : {std::pair{QStringLiteral("reader"), RightsLevel::Reader},
                                              std::pair{QStringLiteral("inspector"), RightsLevel::Inspector},
                                              std::pair{QStringLiteral("planner"), RightsLevel::Planner},
                                              std::pair{QStringLiteral("owner"), RightsLevel::Owner}}) {
            const QString conn = QStringLiteral("rights-") + level;
            {
                // Opened with openRegister, not with the plain test connection used for raw SQL,
                // and each level's rights are read through its own user's connection.
                QSqlDatabase db = openRegister(reg.uriOf(level), conn);
                const RegisterRights r = readRights(db);
                QVERIFY(r.server);
                QCOMPARE(int(r.level), int(expected));
            }
            closeConnection(conn);
        }
        // "none" takes every level back: the user is left without rights.
        const QString user = reg.userOf(QStringLiteral("reader"));
        QCOMPARE(cli({QStringLiteral("--db"), reg.database.uri(), QStringLiteral("grant"), user, QStringLiteral("none")}).code, 0);
        const Run r = cli({QStringLiteral("--db"), reg.uriOf(QStringLiteral("reader")), QStringLiteral("stats")});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("нет права")), qPrintable(r.err));
        // The register is shared, so the reader gets its level back; the stats call after it shows
        // that a level taken away can be given again.
        QCOMPARE(cli({QStringLiteral("--db"), reg.database.uri(), QStringLiteral("grant"), user, QStringLiteral("reader")}).code, 0);
        QCOMPARE(cli({QStringLiteral("--db"), reg.uriOf(QStringLiteral("reader")), QStringLiteral("stats")}).code, 0);
    }

    // A register of the version before the lock table came with its
    // upgrade: a planner may not upgrade it (told who may), the owner does
    // once, and the planner then runs without any right to create tables.
    void upgradeByTheOwnerOnly()
    {
        // A register of its own, because dropping the lock table and lowering the version would
        // spoil the shared one. The different tag also keeps its users apart from the shared ones.
        RoleRegister reg(QStringLiteral("rolesup"));
        const QString conn = QStringLiteral("roles-up");
        {
            QSqlDatabase db = connectServerForTest(reg.database.uri(), conn);
            // Dropping the table and setting the version back to 2 together make the register look
            // old, so that the next program to open it finds an upgrade to do.
            exec(db, QStringLiteral("DROP TABLE register_run_lock"));
            exec(db, QStringLiteral("UPDATE register_version SET version = 2"));
        }
        closeConnection(conn);
        // The risk run is within a planner's level, as commandLine shows, so what is refused here
        // is the upgrade that has to come before it.
        Run r = cli({QStringLiteral("--db"), reg.uriOf(QStringLiteral("planner")), QStringLiteral("risk")});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("может только владелец картотеки")), qPrintable(r.err));
        // A command that just reads is enough: the owner's opening of the register performs the
        // upgrade, which the version check below confirms.
        r = cli({QStringLiteral("--db"), reg.uriOf(QStringLiteral("owner")), QStringLiteral("stats")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        {
            QSqlDatabase db = connectServerForTest(reg.uriOf(QStringLiteral("planner")), conn);
            QCOMPARE(recordedSchemaVersion(db), kSchemaVersion);
            // Asked through the planner's connection, as these functions speak of the current user
            // when none is named. CREATE on the schema would let it make tables there; CREATE on
            // the database would let it make a schema of its own to put them in.
            QVERIFY(!scalar(db, QStringLiteral("SELECT has_schema_privilege(current_schema(), 'CREATE')")).toBool());
            QVERIFY(!scalar(db, QStringLiteral("SELECT has_database_privilege(current_database(), 'CREATE')")).toBool());
        }
        closeConnection(conn);
        // The same command that failed before the upgrade now succeeds, so the upgraded register
        // gives the planner what a run needs. The inspector's refusal below shows that the upgrade
        // did not open runs to lower levels.
        r = cli({QStringLiteral("--db"), reg.uriOf(QStringLiteral("planner")), QStringLiteral("risk")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        r = cli({QStringLiteral("--db"), reg.uriOf(QStringLiteral("inspector")), QStringLiteral("risk")});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(kPlannerNeeded), qPrintable(r.err));
    }

    // Usage: a level that is not one, roles of a file register.
    void usage()
    {
        // Code 2 stands for wrong arguments, here an unknown level and then a missing one, as
        // against 1 for a well-formed command that was refused or failed.
        QCOMPARE(cli({QStringLiteral("--db"), shared().database.uri(), QStringLiteral("grant"), QStringLiteral("x"), QStringLiteral("admin")}).code, 2);
        QCOMPARE(cli({QStringLiteral("--db"), shared().database.uri(), QStringLiteral("grant"), QStringLiteral("x")}).code, 2);
        TestHome home;
        // The command is well formed but its register is a file, so it ends with 1 and an
        // explanation, whereas init-db --roles with a file path counts as wrong usage and ends
        // with 2.
        const Run r = cli({QStringLiteral("--db"), home.basePath(), QStringLiteral("roles")});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("только у картотеки на сервере")), qPrintable(r.err));
        QCOMPARE(cli({QStringLiteral("init-db"), QStringLiteral("--roles"), home.basePath() + QStringLiteral(".new")}).code, 2);
    }
};

QTEST_GUILESS_MAIN(TestPgRoles)
#include "test_pg_roles.moc"
