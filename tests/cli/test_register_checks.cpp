// What the command line checks before it writes: a register that lacks a
// table or a column, damaged sources of import-db and copy-register, copies
// that appear whole or not at all, clearing as one transaction, and the
// server register's run lock respected by the report and the export.
#include "data/Connections.h"
#include "data/Db.h"
#include "data/Register.h"
#include "data/RunLock.h"
#include "tests/import/RegisterFixture.h"
#include "tests/support/PgTest.h"
#include "tests/support/TestHome.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace kt;

namespace {
struct Out {
    int rc;
    QString out, err;
};
Out cli(const QStringList &args, const QString &home = {})
{
    QProcess p;
    if (!home.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KARTOTEKA_HOME"), home);
        p.setProcessEnvironment(env);
    }
    p.start(test::binDir() + QStringLiteral("/kartoteka-cli"), args);
    p.waitForFinished(120000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

QByteArray digest(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Runs statements on a register file through a connection of its own, then
// folds its log into the file, so that the file alone holds the register.
void onFile(const QString &path, const QStringList &statements)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        for (const QString &sql : statements) {
            QSqlQuery q(db);
            QVERIFY2(q.exec(sql), qPrintable(sql + u' ' + q.lastError().text()));
        }
        QSqlQuery(db).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
}

qint64 countOf(const QString &path, const QString &sql)
{
    qint64 n = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count"));
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql) && q.next())
                n = q.value(0).toLongLong();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("count"));
    return n;
}

// A register file with `subjects` generated subjects.
QString generated(const QString &path, int subjects)
{
    QFile::copy(test::binDir() + QStringLiteral("/DB/Base.db"), path);
    QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const Out r = cli({QStringLiteral("--db"), path, QStringLiteral("gen"), QStringLiteral("--subjects"), QString::number(subjects),
                       QStringLiteral("--seed"), QStringLiteral("1")});
    if (r.rc != 0)
        qWarning("gen: %s", qPrintable(r.err));
    onFile(path, {});
    return path;
}

// The drop of one column of a register table (SQLite rebuilds the table
// without it; the views that read the column are left to fail).
QStringList dropColumn(const QString &table, const QString &column, const QString &path)
{
    QStringList columns;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("cols"));
        db.setDatabaseName(path);
        db.open();
        QSqlQuery q(db);
        q.exec(QStringLiteral("SELECT name FROM pragma_table_info('%1')").arg(table));
        while (q.next())
            if (q.value(0).toString() != column)
                columns << q.value(0).toString();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("cols"));
    return {QStringLiteral("PRAGMA legacy_alter_table = ON"),
            QStringLiteral("CREATE TABLE kt_rebuilt AS SELECT %1 FROM %2").arg(columns.join(u','), table),
            QStringLiteral("DROP TABLE %1").arg(table), QStringLiteral("ALTER TABLE kt_rebuilt RENAME TO %1").arg(table)};
}
} // namespace

class TestRegisterChecks : public QObject {
    Q_OBJECT
    // Registers generated once and copied by the cases: 5 subjects, 3, 60.
    QTemporaryDir m_made;
    QString m_five, m_three, m_sixty;

    QString copyOf(const QString &made, const QString &path)
    {
        QFile::copy(made, path);
        QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        return path;
    }

private slots:
    void initTestCase()
    {
        m_five = generated(m_made.filePath(QStringLiteral("five.db")), 5);
        m_three = generated(m_made.filePath(QStringLiteral("three.db")), 3);
        m_sixty = generated(m_made.filePath(QStringLiteral("sixty.db")), 60);
    }

    // Every writing command (and the export) refuses a register that lacks
    // a table, a view or a column the programs use, naming it, and leaves
    // the file byte for byte as it was.
    void incompleteRegisterRefused_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("column");  // empty: the whole table (or view) is dropped
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("missing");
        QTest::newRow("clear without risk_vd") << "risk_vd" << "" << QStringList{"clear", "--yes"} << "таблица risk_vd";
        QTest::newRow("export without data_subject.OKVED")
            << "data_subject" << "OKVED" << QStringList{"export", "OUT"} << "столбец data_subject.OKVED";
        QTest::newRow("risk without risk_obj.R_class") << "risk_obj" << "R_class" << QStringList{"risk"} << "столбец risk_obj.R_class";
        QTest::newRow("ranks without a view") << "Query2" << "" << QStringList{"ranks"} << "представление Query2";
        QTest::newRow("plan without data_last_inspection")
            << "data_last_inspection" << "" << QStringList{"plan"} << "таблица data_last_inspection";
        QTest::newRow("import-db without data_object.code_ter")
            << "data_object" << "code_ter" << QStringList{"import-db", "SOURCE"} << "столбец data_object.code_ter";
        QTest::newRow("import-xlsx without dict_join") << "dict_join" << "" << QStringList{"import-xlsx", "BOOK"} << "таблица dict_join";
        QTest::newRow("gen without data_subject.INN") << "data_subject" << "INN" << QStringList{"gen", "--subjects", "3"}
                                                      << "столбец data_subject.INN";
    }
    void incompleteRegisterRefused()
    {
        KT_FILES_ONLY();
        QFETCH(QString, table);
        QFETCH(QString, column);
        QFETCH(QStringList, command);
        QFETCH(QString, missing);
        QTemporaryDir dir;
        const QString db = copyOf(m_five, dir.filePath(QStringLiteral("Base.db")));
        QStringList damage;
        if (!column.isEmpty())
            damage = dropColumn(table, column, db);
        else if (table == u"Query2")
            damage << QStringLiteral("DROP VIEW Query2");
        else
            damage << QStringLiteral("DROP TABLE %1").arg(table);
        onFile(db, damage);
        const QString source = copyOf(m_three, dir.filePath(QStringLiteral("source.db")));
        const QString out = dir.filePath(QStringLiteral("out.xlsx"));
        for (QString &a : command) {
            if (a == u"OUT")
                a = out;
            else if (a == u"SOURCE")
                a = source;
            else if (a == u"BOOK")
                a = dir.filePath(QStringLiteral("book.xlsx"));
        }
        if (command.contains(dir.filePath(QStringLiteral("book.xlsx"))))
            QVERIFY(cli({QStringLiteral("--db"), source, QStringLiteral("export"), dir.filePath(QStringLiteral("book.xlsx"))}).rc == 0);
        const QByteArray before = digest(db);
        const Out r = cli(QStringList{QStringLiteral("--db"), db} + command, dir.path());
        QCOMPARE(r.rc, 1);
        QVERIFY2(r.err.contains(missing), qPrintable(r.err));
        QVERIFY2(r.err.contains(db), qPrintable(r.err));
        QCOMPARE(digest(db), before);
        QVERIFY(!QFileInfo::exists(db + QStringLiteral("-wal")) || QFileInfo(db + QStringLiteral("-wal")).size() == 0);
        QVERIFY(!QFileInfo::exists(out));
        // The complete register is not refused.
        QVERIFY(cli({QStringLiteral("--db"), source, QStringLiteral("clear"), QStringLiteral("--yes")}).rc == 0);
    }

    // A damaged source is refused naming it, before anything is written;
    // the target stays as it was (a new file of copy-register is not made).
    void damagedSourceRefused_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("damage");
        for (const char *c : {"import-db", "copy-register"})
            for (const char *d : {"page overwritten", "cut short"})
                QTest::addRow("%s, %s", c, d) << QString::fromLatin1(c) << QString::fromLatin1(d);
    }
    void damagedSourceRefused()
    {
        KT_FILES_ONLY();
        QFETCH(QString, command);
        QFETCH(QString, damage);
        QTemporaryDir dir;
        const QString source = copyOf(m_sixty, dir.filePath(QStringLiteral("source.db")));
        {
            QFile f(source);
            QVERIFY(f.open(QIODevice::ReadWrite));
            const qint64 size = f.size();
            QVERIFY(size > 200 * 1024);
            if (damage == u"cut short") {
                QVERIFY(f.resize(size / 2));
            } else {
                // A page of the subjects' rows or their index, well inside the
                // file, written over.
                f.seek((size / 4096 / 3) * 4096);
                f.write(QByteArray(4096, '\x5a'));
            }
        }
        const QString target = dir.filePath(QStringLiteral("target.db"));
        QByteArray before;
        QStringList args;
        if (command == u"import-db") {
            copyOf(m_three, target);
            before = digest(target);
            args = {QStringLiteral("--db"), target, QStringLiteral("import-db"), source};
        } else {
            args = {QStringLiteral("copy-register"), source, target};
        }
        const Out r = cli(args);
        QCOMPARE(r.rc, 1);
        QVERIFY2(r.err.contains(source), qPrintable(r.err));
        if (command == u"import-db") {
            QCOMPARE(digest(target), before);
            QCOMPARE(countOf(target, QStringLiteral("select count(*) from data_subject")), 3);
        } else {
            QVERIFY(!QFileInfo::exists(target));
        }
        QVERIFY2(!r.out.contains(QStringLiteral("Готово!")), qPrintable(r.out));
    }

    // A register is no source of its own.
    void importIntoItselfRefused()
    {
        KT_FILES_ONLY();
        QTemporaryDir dir;
        const QString db = copyOf(m_five, dir.filePath(QStringLiteral("Base.db")));
        const QByteArray before = digest(db);
        for (const QString &name : {db, dir.path() + QStringLiteral("/./Base.db")}) {
            const Out r = cli({QStringLiteral("--db"), db, QStringLiteral("import-db"), name, QStringLiteral("--on-duplicate"),
                               QStringLiteral("add")});
            QCOMPARE(r.rc, 1);
            QVERIFY2(r.err.contains(QStringLiteral("сама в себя")), qPrintable(r.err));
        }
        QCOMPARE(digest(db), before);
    }

    // copy-register into a file: killed half-way or failed, no file under
    // the target's name; done, the file is there whole.
    void copyWholeOrNothing()
    {
        KT_FILES_ONLY();
        QTemporaryDir dir;
        const QString source = generated(dir.filePath(QStringLiteral("source.db")), 3000);
        const QString target = dir.filePath(QStringLiteral("copy.db"));
        // Killed once it has copied a table.
        {
            QProcess p;
            p.start(test::binDir() + QStringLiteral("/kartoteka-cli"), {QStringLiteral("copy-register"), source, target});
            QByteArray seen;
            while (!seen.contains(" строк\n") && p.state() != QProcess::NotRunning) {
                p.waitForReadyRead(100);
                seen += p.readAllStandardOutput();
            }
            QVERIFY2(p.state() != QProcess::NotRunning, seen.constData());
            p.kill();
            p.waitForFinished();
            QVERIFY(!QFileInfo::exists(target));
        }
        // Failed: a row of the source that the new register refuses (the
        // source was written around its checks).
        const QString bad = dir.filePath(QStringLiteral("bad.db"));
        QVERIFY(QFile::copy(source, bad));
        onFile(bad, {QStringLiteral("PRAGMA ignore_check_constraints = ON"),
                     QStringLiteral("UPDATE data_object SET name = printf('%.300c', 'x') WHERE id_object = (SELECT max(id_object) FROM data_object)")});
        Out r = cli({QStringLiteral("copy-register"), bad, target});
        QCOMPARE(r.rc, 1);
        QVERIFY(!QFileInfo::exists(target));
        // Retried from a sound source: the copy is there, whole.
        r = cli({QStringLiteral("copy-register"), source, target});
        QVERIFY2(r.rc == 0, qPrintable(r.err));
        QCOMPARE(countOf(target, QStringLiteral("select count(*) from data_subject")), 3000);
        QCOMPARE(countOf(target, QStringLiteral("select count(*) from data_object")),
                 countOf(source, QStringLiteral("select count(*) from data_object")));
        // Nothing is left of the killed and the failed copies.
        const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        QVERIFY2(left.filter(QStringLiteral(".copy.db.")).isEmpty(), qPrintable(left.join(u' ')));
    }

    // "Очистить БД" is one transaction on a file too: a statement that fails
    // half-way leaves every row in place.
    void clearFailingHalfWayLeavesRegisterWhole()
    {
        KT_FILES_ONLY();
        QTemporaryDir dir;
        const QString db = generated(dir.filePath(QStringLiteral("Base.db")), 20);
        onFile(db, {QStringLiteral("INSERT INTO data_license (id_object, number_license, id_vd) VALUES (1, 'Л-1', 0)"),
                    QStringLiteral("CREATE TRIGGER kt_refuse BEFORE DELETE ON data_license BEGIN SELECT RAISE(ABORT, 'удаление запрещено'); END")});
        const qint64 subjects = countOf(db, QStringLiteral("select count(*) from data_subject"));
        const qint64 objects = countOf(db, QStringLiteral("select count(*) from data_object"));
        const qint64 links = countOf(db, QStringLiteral("select count(*) from dict_join"));
        QVERIFY(subjects == 20 && objects > 0 && links > 0);
        const Out r = cli({QStringLiteral("--db"), db, QStringLiteral("clear"), QStringLiteral("--yes")});
        QCOMPARE(r.rc, 1);
        QVERIFY2(r.err.contains(QStringLiteral("удаление запрещено")), qPrintable(r.err));
        QCOMPARE(countOf(db, QStringLiteral("select count(*) from data_subject")), subjects);
        QCOMPARE(countOf(db, QStringLiteral("select count(*) from data_object")), objects);
        QCOMPARE(countOf(db, QStringLiteral("select count(*) from dict_join")), links);
        QCOMPARE(countOf(db, QStringLiteral("select count(*) from data_license")), 1);
    }

    // Two imports into two registers of one home at once: each stages in
    // its register's own staging file, both finish.
    void twoImportsIntoTwoRegistersOfOneHome()
    {
        KT_FILES_ONLY();
        QTemporaryDir home;
        QDir(home.path()).mkpath(QStringLiteral("DB"));
        const QString first = home.filePath(QStringLiteral("DB/Base.db")), second = home.filePath(QStringLiteral("DB/region2.db"));
        QVERIFY(QFile::copy(test::binDir() + QStringLiteral("/DB/Base.db"), first));
        QVERIFY(QFile::copy(test::binDir() + QStringLiteral("/DB/Base.db"), second));
        QVERIFY(QFile::copy(test::binDir() + QStringLiteral("/DB/Load.db"), home.filePath(QStringLiteral("DB/Load.db"))));
        for (const QString &f : {first, second, home.filePath(QStringLiteral("DB/Load.db"))})
            QFile(f).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        const QString source = generated(home.filePath(QStringLiteral("source.db")), 600);
        const QString book = home.filePath(QStringLiteral("book.xlsx"));
        QCOMPARE(cli({QStringLiteral("--db"), source, QStringLiteral("export"), book}).rc, 0);
        QProcess a, b;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KARTOTEKA_HOME"), home.path());
        for (QProcess *p : {&a, &b})
            p->setProcessEnvironment(env);
        a.start(test::binDir() + QStringLiteral("/kartoteka-cli"), {QStringLiteral("--db"), first, QStringLiteral("import-xlsx"), book});
        b.start(test::binDir() + QStringLiteral("/kartoteka-cli"), {QStringLiteral("--db"), second, QStringLiteral("import-xlsx"), book});
        QVERIFY(a.waitForFinished(120000) && b.waitForFinished(120000));
        const QString errA = QString::fromUtf8(a.readAllStandardError()), errB = QString::fromUtf8(b.readAllStandardError());
        QVERIFY2(a.exitCode() == 0, qPrintable(errA));
        QVERIFY2(b.exitCode() == 0, qPrintable(errB));
        QCOMPARE(countOf(first, QStringLiteral("select count(*) from data_subject")), 600);
        QCOMPARE(countOf(second, QStringLiteral("select count(*) from data_subject")), 600);
        QCOMPARE(countOf(second, QStringLiteral("select count(*) from data_object")),
                 countOf(first, QStringLiteral("select count(*) from data_object")));
        // The second register's staging file beside it; the first one's is
        // the home's DB/Load.db.
        QVERIFY(QFileInfo::exists(home.filePath(QStringLiteral("DB/region2.Load.db"))));
        QVERIFY(countOf(home.filePath(QStringLiteral("DB/Load.db")), QStringLiteral("select count(*) from data_subject")) == 600);
    }

    // An old register: upgraded once with a line naming the copy it kept.
    void upgradeTold()
    {
        KT_FILES_ONLY();
        QTemporaryDir dir;
        const QString db = copyOf(m_three, dir.filePath(QStringLiteral("Base.db")));
        onFile(db, {QStringLiteral("DROP INDEX data_object_duplicates"), QStringLiteral("PRAGMA user_version = 1")});
        Out r = cli({QStringLiteral("--db"), db, QStringLiteral("stats")});
        QCOMPARE(r.rc, 0);
        QCOMPARE(r.out.count(QStringLiteral("обновлена до версии")), 1);
        QVERIFY2(r.out.contains(QDir::toNativeSeparators(db + QStringLiteral(".v1.bak"))), qPrintable(r.out));
        QVERIFY(QFileInfo::exists(db + QStringLiteral(".v1.bak")));
        r = cli({QStringLiteral("--db"), db, QStringLiteral("stats")});
        QCOMPARE(r.rc, 0);
        QVERIFY(!r.out.contains(QStringLiteral("версии схемы")));
    }

    // A server register: the report and the export wait for no run; they are
    // refused while another program's run holds the register.
    void serverReportsRefusedDuringRun()
    {
        KT_REQUIRE_PG();
        test::PgDatabase server(QStringLiteral("runlock"));
        createRegister(server.uri(), RegisterKind::Working);
        QTemporaryDir dir;
        QSqlDatabase db = openRegister(server.uri(), QStringLiteral("holder"));
        const QString out = dir.filePath(QStringLiteral("out.xlsx"));
        {
            const RunLock held = RunLock::acquire(db, QStringLiteral("Запустить расчет"));
            for (const QStringList &args : {QStringList{QStringLiteral("export"), out},
                                            QStringList{QStringLiteral("report"), QStringLiteral("subjects"), out}}) {
                const Out r = cli(QStringList{QStringLiteral("--db"), server.uri()} + args);
                QCOMPARE(r.rc, 1);
                QVERIFY2(r.err.contains(QStringLiteral("Расчет уже запущен!")) && r.err.contains(QStringLiteral("Запустить расчет")),
                         qPrintable(r.err));
                QVERIFY(!QFileInfo::exists(out));
            }
        }
        const Out r = cli({QStringLiteral("--db"), server.uri(), QStringLiteral("export"), out});
        QVERIFY2(r.rc == 0, qPrintable(r.err));
        QVERIFY(QFileInfo::exists(out));
        db = QSqlDatabase();
        closeConnection(QStringLiteral("holder"));
    }

    // A server register that lacks a column is refused the same way, before
    // anything is written.
    void incompleteServerRegisterRefused()
    {
        KT_REQUIRE_PG();
        test::PgDatabase server(QStringLiteral("incomplete"));
        createRegister(server.uri(), RegisterKind::Working);
        {
            QSqlDatabase db = openRegister(server.uri(), QStringLiteral("damage"));
            test::addSourceSubject(db, 1, QStringLiteral("7700000001"));
            exec(db, QStringLiteral("ALTER TABLE data_subject DROP COLUMN okved CASCADE"));
        }
        closeConnection(QStringLiteral("damage"));
        for (const QStringList &args : {QStringList{QStringLiteral("clear"), QStringLiteral("--yes")}, QStringList{QStringLiteral("risk")}}) {
            const Out r = cli(QStringList{QStringLiteral("--db"), server.uri()} + args);
            QCOMPARE(r.rc, 1);
            QVERIFY2(r.err.contains(QStringLiteral("столбец data_subject.OKVED")), qPrintable(r.err));
        }
        QSqlDatabase db = openRegister(server.uri(), QStringLiteral("check"));
        QCOMPARE(scalar(db, QStringLiteral("select count(*) from data_subject")).toInt(), 1);
        db = QSqlDatabase();
        closeConnection(QStringLiteral("check"));
    }

    // copy-register into an empty server database makes the register there
    // (no init-db first); one that holds rows is refused unchanged.
    void copyIntoEmptyServerDatabase()
    {
        KT_REQUIRE_PG();
        QTemporaryDir dir;
        const QString source = generated(dir.filePath(QStringLiteral("source.db")), 30);
        test::PgDatabase server(QStringLiteral("emptycopy"));
        Out r = cli({QStringLiteral("copy-register"), source, server.uri()});
        QVERIFY2(r.rc == 0, qPrintable(r.err));
        QVERIFY(r.out.contains(QStringLiteral("Картотека создана в пустой базе")));
        QSqlDatabase db = openRegister(server.uri(), QStringLiteral("copied"));
        QCOMPARE(scalar(db, QStringLiteral("select count(*) from data_subject")).toLongLong(), 30);
        QCOMPARE(scalar(db, QStringLiteral("select count(*) from data_object")).toLongLong(),
                 countOf(source, QStringLiteral("select count(*) from data_object")));
        db = QSqlDatabase();
        closeConnection(QStringLiteral("copied"));
        r = cli({QStringLiteral("copy-register"), source, server.uri()});
        QCOMPARE(r.rc, 1);
        QVERIFY2(r.err.contains(QStringLiteral("не пуста")), qPrintable(r.err));
        // A failed copy into an empty database leaves it empty.
        test::PgDatabase second(QStringLiteral("emptyfail"));
        const QString bad = dir.filePath(QStringLiteral("bad.db"));
        QVERIFY(QFile::copy(source, bad));
        onFile(bad, {QStringLiteral("PRAGMA ignore_check_constraints = ON"),
                     QStringLiteral("UPDATE data_object SET name = printf('%.300c', 'x') WHERE id_object = (SELECT max(id_object) FROM data_object)")});
        r = cli({QStringLiteral("copy-register"), bad, second.uri()});
        QCOMPARE(r.rc, 1);
        QSqlDatabase raw = test::connectServerForTest(second.uri(), QStringLiteral("raw"));
        QCOMPARE(scalar(raw, QStringLiteral("select count(*) from information_schema.tables where table_schema = current_schema()")).toInt(), 0);
        raw = QSqlDatabase();
        closeConnection(QStringLiteral("raw"));
    }
};

QTEST_GUILESS_MAIN(TestRegisterChecks)
#include "test_register_checks.moc"
