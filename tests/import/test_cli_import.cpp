// kartoteka-cli import-db, import-xlsx and clear: log lines on standard
// output, the duplicate rule, exit statuses, the run lock.
#include "data/Connections.h"
#include "data/Db.h"
#include "data/Register.h"
#include "data/RunLock.h"
#include "tests/import/RegisterFixture.h"
#include "tests/import/WorkbookFixture.h"
#include "tests/support/TestHome.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace kt;

namespace {
// What one run leaves behind: the exit status and both streams as text, kept apart because results
// are checked in out and refusals in err.
struct Out {
    int rc;
    QString out, err;
};
// Runs the program in the test's home (KARTOTEKA_HOME): a register on a
// server stages there, never in the build's delivered DB/Load.db.
Out cli(const test::TestHome &home, const QStringList &args)
{
    QProcess p;
    // The child gets the whole environment of the test, so whatever it needs to start is still
    // there, and only the home is replaced.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KARTOTEKA_HOME"), home.dir());
    p.setProcessEnvironment(env);
    p.start(test::binDir() + QStringLiteral("/kartoteka-cli"), args);
    p.waitForFinished(60000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}
// Opens the register anew for each query and closes it again, so the number comes from what the
// program has committed.
qint64 count(const QString &path, const char *sql)
{
    QSqlDatabase db = openRegister(path, QStringLiteral("check"));
    const qint64 n = scalar(db, QString::fromUtf8(sql)).toLongLong();
    // The handle is emptied first: Qt wants no live copy of a QSqlDatabase when its connection is
    // removed by name.
    db = QSqlDatabase();
    closeConnection(QStringLiteral("check"));
    return n;
}
} // namespace

class TestCliImport : public QObject {
    Q_OBJECT
private slots:
    // The steps build on one another in one register: subjects go from 1 to 2 to 3 to 0, objects
    // from 0 to 2 to 0. A step put in between shifts the counts expected after it.
    void commands()
    {
        test::TestHome home;
        {
            QSqlDatabase w = home.db();
            test::addSourceSubject(w, 1, QStringLiteral("6600000035"));
        }
        kt::closeConnection(QStringLiteral("test"));
        QTemporaryDir dir;
        const QString src = dir.filePath(QStringLiteral("other.db"));
        createRegister(src, RegisterKind::Working);
        {
            QSqlDatabase s = openRegister(src, QStringLiteral("src"));
            // The same INN as the registered subject makes this one the duplicate; the next one is
            // new.
            test::addSourceSubject(s, 1, QStringLiteral("6600000035"));
            test::addSourceSubject(s, 2, QStringLiteral("6600000042"));
            test::addSourceObject(s, 1, 1, {1});
            test::addSourceObject(s, 2, 2, {2});
        }
        closeConnection(QStringLiteral("src"));
        const QString db = home.basePath();

        // An unknown duplicate rule ends with status 2 and imports nothing. Had it imported, the
        // next run would find both subjects registered and report none added.
        Out r = cli(home, {QStringLiteral("--db"), db, QStringLiteral("import-db"), src, QStringLiteral("--on-duplicate"), QStringLiteral("sometimes")});
        QCOMPARE(r.rc, 2);
        r = cli(home, {QStringLiteral("--db"), db, QStringLiteral("import-db"), src, QStringLiteral("--on-duplicate"), QStringLiteral("add")});
        QCOMPARE(r.rc, 0);
        // Progress as the runs show it, the log, and what was done.
        QCOMPARE(r.out, QStringLiteral("Импорт: 50%\nИмпорт: 100%\n\nГотово!\n"
                                       "Субъектов добавлено: 1; уже зарегистрированных: 1 (дополнено объектами: 1, объекты заменены: 0, "
                                       "пропущено как дубликаты: 0); объектов загружено: 2; строк отклонено базой данных: 0; "
                                       "ошибок в журнале: 0\n"));
        QCOMPARE(count(db, "select count(*) from data_object"), 2);  // A's object added to A, B's with B
        // Two and not three: the file's first subject was matched by INN to the registered one.
        QCOMPARE(count(db, "select count(*) from data_subject"), 2);
        // The subject the object was added to counts it at once.
        QCOMPARE(count(db, "select obj_count from data_subject where INN = '6600000035'"), 1);

        // Refused files and a run held by another program.
        r = cli(home, {QStringLiteral("--db"), db, QStringLiteral("import-db"), home.loadPath()});
        QCOMPARE(r.rc, 1);
        QVERIFY(r.err.contains(QStringLiteral("Неверная база данных")));
        {
            // The lock is held to the end of this block, so the child's clearing meets it and is
            // refused. The block has to end before the commands below, which are expected to get
            // through to their own results.
            const RunLock held = RunLock::acquire(home.db(), QStringLiteral("Запустить расчет"));
            r = cli(home, {QStringLiteral("--db"), db, QStringLiteral("clear"), QStringLiteral("--yes")});
            QCOMPARE(r.rc, 1);
            QVERIFY(r.err.contains(QStringLiteral("Расчет уже запущен!")));
        }

        // A wrong workbook: "Шаблон неверен", nothing changed.
        test::InputBook bad;
        // One trailing blank in the name of the third sheet is enough for the template check to
        // refuse the whole book.
        bad.names[2] = QStringLiteral("Надзор ");
        const QString book = dir.filePath(QStringLiteral("bad.xlsx"));
        bad.save(book);
        r = cli(home, {QStringLiteral("--db"), db, QStringLiteral("import-xlsx"), book});
        QCOMPARE(r.rc, 1);
        QVERIFY(r.err.contains(QStringLiteral("Шаблон неверен")));
        QVERIFY2(r.err.contains(QFileInfo(book).absoluteFilePath()), qPrintable(r.err));
        QCOMPARE(count(db, "select count(*) from data_object"), 2);

        // A good one, with the staging file beside the register.
        test::InputBook good;
        // Row 3 is the first data row. The tenth value is the registration date, and day 32 of
        // month 13 is no date: the log gets one error, only one of the two subjects is added, and
        // the exit status is still 0.
        good.row(0, 3, {QStringLiteral("6600000028"), QVariant(), QStringLiteral("1"), QStringLiteral("Субъект C"), QVariant(), QVariant(),
                        QVariant(), QVariant(), QVariant(), QStringLiteral("32.13.2001")});
        good.row(0, 4, {QStringLiteral("6600000010"), QVariant(), QStringLiteral("1"), QStringLiteral("Субъект D")});
        const QString goodBook = dir.filePath(QStringLiteral("good.xlsx"));
        good.save(goodBook);
        r = cli(home, {QStringLiteral("--db"), db, QStringLiteral("import-xlsx"), goodBook});
        QCOMPARE(r.rc, 0);
        QVERIFY2(r.out.contains(QStringLiteral("Ошибка: Субъект ИНН 6600000028 неверная дата государственной регистрации\n")), qPrintable(r.out));
        QVERIFY2(r.out.endsWith(QStringLiteral("\nГотово!\nСубъектов добавлено: 1; уже зарегистрированных: 0 (дополнено объектами: 0, "
                                               "объекты заменены: 0, пропущено как дубликаты: 0); объектов загружено: 0; "
                                               "строк отклонено базой данных: 0; ошибок в журнале: 1\n")),
                 qPrintable(r.out));
        QCOMPARE(count(db, "select count(*) from data_subject"), 3);

        // Without --yes the clearing is refused as a wrong call, with status 2, and the three
        // subjects stay.
        r = cli(home, {QStringLiteral("--db"), db, QStringLiteral("clear")});
        QCOMPARE(r.rc, 2);
        QCOMPARE(count(db, "select count(*) from data_subject"), 3);
        r = cli(home, {QStringLiteral("--db"), db, QStringLiteral("clear"), QStringLiteral("--yes")});
        QCOMPARE(r.rc, 0);
        // Counts cannot be negative, so a sum of 0 means that both tables are empty.
        QCOMPARE(count(db, "select count(*) from data_subject") + count(db, "select count(*) from data_object"), 0);
    }
};

QTEST_GUILESS_MAIN(TestCliImport)
#include "test_cli_import.moc"
