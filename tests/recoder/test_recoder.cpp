// The OKVED recoding utility: new codes of stored codes, the classifier copy,
// the already-recoded register, runs that stop or fail (the register stays as
// it was), the window, the command line and the delivered reference file; the
// codes of a register whose classifier is current; a register of a newer
// version or under another run's lock refused; a register on a server.
#include "RecoderWindow.h"
#include "Recoding.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "data/Register.h"
#include "data/RunLock.h"
#include "tests/support/PgTest.h"
#include "tests/support/TestHome.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>
#include <QtTest>

using recoder::RecodeRun;
using Keys = QList<std::pair<QString, QString>>;
using Rows = QList<QVariantList>;

namespace {

void sql(const QSqlDatabase &db, const QString &text, const QVariantList &values = {})
{
    QSqlQuery q(db);
    if (!q.prepare(text))
        qFatal("%s: %s", qPrintable(text), qPrintable(q.lastError().text()));
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec())
        qFatal("%s: %s", qPrintable(text), qPrintable(q.lastError().text()));
}

// Gives the whole result as a list of rows, each a list of values in column order. A query without
// hits gives an empty list, so a caller that takes first() must know that a row exists. The query
// object dies on return, which leaves no open cursor to hold a lock or keep the connection busy.
Rows select(const QSqlDatabase &db, const QString &text)
{
    QSqlQuery q(db);
    if (!q.exec(text))
        qFatal("%s: %s", qPrintable(text), qPrintable(q.lastError().text()));
    Rows rows;
    while (q.next()) {
        QVariantList r;
        for (int i = 0; i < q.record().count(); ++i)
            r << q.value(i);
        rows << r;
    }
    return rows;
}

// A reference file as the recoder reads it.
void makeReference(const QString &path, const Rows &classifier, const Keys &keys07, const Keys &keys01,
                   bool with07 = true)
{
    const QString name = QStringLiteral("make-reference");
    {
        // The handle lives in its own block because removeDatabase below needs every QSqlDatabase
        // copy and query of the connection gone; otherwise Qt warns that the connection is still
        // in use and its queries stop working.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QVERIFY(db.open());
        sql(db, QStringLiteral("create table dict_okved (id_okved INTEGER, id_parent INTEGER, name TEXT, OKVED TEXT)"));
        for (const QVariantList &r : classifier)
            sql(db, QStringLiteral("insert into dict_okved values (?, ?, ?, ?)"), r);
        // Left out, the table makes a run fail with its name in the message. A call with with07
        // false must then pass no 2007 keys, since the inserts below would meet a missing table
        // and end the program.
        if (with07)
            sql(db, QStringLiteral("create table dict_okved07 (old2007 TEXT, okved2 TEXT)"));
        sql(db, QStringLiteral("create table dict_okved01 (old2001 TEXT, okved2 TEXT)"));
        for (const auto &[o, n] : keys07)
            sql(db, QStringLiteral("insert into dict_okved07 values (?, ?)"), {o, n});
        for (const auto &[o, n] : keys01)
            sql(db, QStringLiteral("insert into dict_okved01 values (?, ?)"), {o, n});
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// Blanks, a tab and CR LF surround some names and codes, so a plain copy would differ from the
// trimmed one the tests expect. The first row is a section without a code (null). Four rows
// against the two of a Fixture's register matter: a register that also has four counts as recoded
// already.
const Rows kReferenceClassifier = {
    {1, 0, QStringLiteral("  СЕЛЬСКОЕ ХОЗЯЙСТВО "), QVariant()},
    {2, 1, QStringLiteral("Растениеводство\t"), QStringLiteral(" 01 ")},
    {3, 2, QStringLiteral("Выращивание однолетних культур"), QStringLiteral("01.1\r\n")},
    {4, 3, QStringLiteral("Выращивание зерновых"), QStringLiteral("01.11")},
};

// 01.11.1 stands in both key tables with different new codes, 01.11 here and 01.13 in the 2001
// table, so a result shows which table was asked first. The blanks around the new code must not
// reach the register.
const Keys kKeys07 = {
    {QStringLiteral("01.11.1"), QStringLiteral(" 01.11 ")},
    {QStringLiteral("22.11"), QStringLiteral("58.11")},
};
// The order of the rows counts: 51.70 has two keys and the first, 46.90, must win. "55.30 " is
// stored with its trailing blank and 52.11 without one, which shows that old codes are looked up
// as stored: "55.30 " is found, while "52.11 " is not.
const Keys kKeys01 = {
    {QStringLiteral("01.11.1"), QStringLiteral("01.13")},
    {QStringLiteral("15.11"), QStringLiteral("\t10.11 ")},
    {QStringLiteral("52.11"), QStringLiteral("47.11")},
    {QStringLiteral("55.30 "), QStringLiteral("56.10")},
    {QStringLiteral("51.70"), QStringLiteral("46.90")},
    {QStringLiteral("51.70"), QStringLiteral("46.19")},
};

// A register (the delivered schema) with an old two-row classifier and the
// given codes on subjects 1.. and objects 1.. (objects only where the code fits
// their column), and a reference file beside it.
struct Fixture {
    kt::test::TestHome home;
    QString target;
    QString reference;

    // With no codes the register has no added subjects or objects and the fixture serves mainly
    // for its reference file. with07 false leaves the 2007 table out altogether, which differs
    // from a table without keys.
    explicit Fixture(const QVariantList &codes = {}, bool with07 = true)
    {
        target = home.basePath();
        reference = QDir(home.dir()).filePath(QStringLiteral("okved.db"));
        makeReference(reference, kReferenceClassifier, with07 ? kKeys07 : Keys{}, kKeys01, with07);
        QSqlDatabase db = home.db();
        // A new register comes with the full current classifier. Two rows in its place differ in
        // number from the reference's four, so a run has work to do; tests that want a recoded
        // register add two more rows.
        sql(db, QStringLiteral("delete from dict_okved"));
        sql(db, QStringLiteral("insert into dict_okved values (10, 0, 'Сельское хозяйство', '01')"));
        sql(db, QStringLiteral("insert into dict_okved values (11, 10, 'Растениеводство', '01.1')"));
        int id = 0;
        for (const QVariant &c : codes) {
            ++id;
            // The number ids start at 1 and give each subject a ten-digit INN of its own: id 3
            // becomes 2900000003. The sum is done in a type wider than 32 bits, which a value this
            // large needs.
            sql(db, QStringLiteral("insert into data_subject (id_subject, INN, name, OKVED) values (?, ?, ?, ?)"),
                {id, QString::number(2900000000 + id), QStringLiteral("Субъект %1").arg(id), c});
            // The object column rejects codes of more than 50 characters. A longer code therefore
            // gets a subject but no object, and the id is not reused, so an object always has the
            // id of its subject. A null code goes to both.
            if (c.isNull() || c.toString().size() <= 50)
                sql(db, QStringLiteral("insert into data_object (id_object, id_subject, OKVED_object, name, vd, soc) "
                                       "values (?, ?, ?, ?, 0, 0)"),
                    {id, id, c, QStringLiteral("Объект %1").arg(id)});
        }
    }

    QSqlDatabase db() { return home.db(); }
    // A snapshot to compare before and after a run. The classifier rows come first in stored
    // order, then the subjects, then the objects, so a caller that knows the number of classifier
    // rows can cut them off with mid(). Names and other columns of subjects and objects are not
    // part of it.
    Rows state()
    {
        Rows all = select(db(), QStringLiteral("select id_okved, id_parent, name, OKVED from dict_okved order by rowid"));
        all += select(db(), QStringLiteral("select id_subject, OKVED from data_subject order by id_subject"));
        all += select(db(), QStringLiteral("select id_object, OKVED_object from data_object order by id_object"));
        return all;
    }
};

// Repeats the digits 0 to 9 until n characters are reached: 12 gives 012345678901. Each step adds
// one character, so the length is exactly n, and the changing digits show where a cut was made.
QString longCode(int n)
{
    QString s;
    for (int i = 0; s.size() < n; ++i)
        s += QString::number(i % 10);
    return s;
}

// The outcome of one run of the recoder program; code is -1 when it crashed, which matches none of
// the exit codes 0, 1 and 2 that the tests expect.
struct CliRun {
    int code;
    QString out, err;
};
// Runs the built program as a separate process, so it opens the register through its own
// connection and meets locks held by the test as another program's. The wait is bounded at two
// minutes. Both streams are decoded as UTF-8, because the messages are Russian.
CliRun recoderCli(const QStringList &args)
{
    QProcess p;
    p.start(kt::test::binDir() + QStringLiteral("/recoder"), args);
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// Answers the next message box with OK and records its text and icon.
struct BoxWatch {
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Counts the boxes answered, so a test can wait for the first or second one, or check that
    // none appeared. The text and icon are those of the latest box.
    int seen = 0;
    QTimer timer;
    BoxWatch()
    {
        // Polling is needed because a modal box runs an event loop of its own and the code that
        // opened it waits for the answer; the timer still fires inside that loop. The handler
        // holds a pointer to this object, so the watch has to outlive the boxes it answers and
        // cannot be moved.
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                text = box->text();
                icon = box->icon();
                ++seen;
                box->button(QMessageBox::Ok)->click();
            }
        });
        timer.start();
    }
};

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the slot of the same name. Each test sets up a register of its own, so no
// test depends on what an earlier one wrote.
class TestRecoder : public QObject {
    Q_OBJECT
private slots:
    void newCode_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("expected");
        QTest::addColumn<QString>("source"); // 2007, 2001, ! or none (null, not touched)

        // Both samples have 60 characters. An unknown code is stored as "!" and its first 49
        // characters, 50 in all. In blank49 the 49th character is the blank: 48 digits, a blank,
        // 11 digits. The cut leaves that blank at the end, and a second trim must remove it,
        // giving "!" and 48 digits.
        const QString c60 = longCode(60);
        QString blank49 = longCode(48) + QStringLiteral(" ") + longCode(11);
        QTest::newRow("in both tables: the 2007 key, trimmed") << QVariant(QStringLiteral("01.11.1")) << QVariant(QStringLiteral("01.11")) << "2007";
        QTest::newRow("2007 table only") << QVariant(QStringLiteral("22.11")) << QVariant(QStringLiteral("58.11")) << "2007";
        QTest::newRow("2001 table, key trimmed") << QVariant(QStringLiteral("15.11")) << QVariant(QStringLiteral("10.11")) << "2001";
        QTest::newRow("the first of two keys") << QVariant(QStringLiteral("51.70")) << QVariant(QStringLiteral("46.90")) << "2001";
        QTest::newRow("unknown 52.48.39") << QVariant(QStringLiteral("52.48.39")) << QVariant(QStringLiteral("!52.48.39")) << "!";
        // The key 52.11 exists, but the lookup uses the stored text with its blank and misses.
        // Trimming happens only for the marked result, hence "!52.11" and not 47.11.
        QTest::newRow("trailing blank looked up with it") << QVariant(QStringLiteral("52.11 ")) << QVariant(QStringLiteral("!52.11")) << "!";
        QTest::newRow("key stored with the blank") << QVariant(QStringLiteral("55.30 ")) << QVariant(QStringLiteral("56.10")) << "2001";
        QTest::newRow("leading tab and blank") << QVariant(QStringLiteral("\t 52.48.39")) << QVariant(QStringLiteral("!52.48.39")) << "!";
        QTest::newRow("empty") << QVariant(QString(QLatin1String(""))) << QVariant(QStringLiteral("!")) << "!";
        // A null code stays null and is not counted, neither as recoded nor as marked.
        QTest::newRow("null kept") << QVariant() << QVariant() << "none";
        QTest::newRow("60 characters") << QVariant(c60) << QVariant(QStringLiteral("!") + c60.left(49)) << "!";
        QTest::newRow("cut at a blank, trimmed again")
            << QVariant(blank49) << QVariant(QStringLiteral("!") + blank49.left(48)) << "!";
        // The length counts characters, not UTF-16 units. The first of 52 letters is replaced by a
        // character that takes two units, so the text has 52 characters in 53 units. The result
        // keeps 49 of them after the mark: that character and 48 letters, 50 characters in 51
        // units.
        QTest::newRow("49 characters outside the basic plane")
            << QVariant(QString(52, u'x').replace(0, 1, QStringLiteral("\U0001F600")))
            << QVariant(QStringLiteral("!\U0001F600") + QString(48, u'x')) << "!";
    }
    // Puts one code on one subject and, where it fits, on one object, runs the recoder and checks
    // both the stored result and the counters. Subject and object have to get the same new code.
    void newCode()
    {
        QFETCH(QVariant, stored);
        QFETCH(QVariant, expected);
        QFETCH(QString, source);
        Fixture f({stored});
        RecodeRun run(f.target, f.reference);
        QCOMPARE(run.run(), RecodeRun::Outcome::Done);
        QVERIFY2(run.error().isEmpty(), qPrintable(run.error()));

        // Null is compared apart from the text, because toString() makes a null and an empty
        // string look alike. A failed check leaves only the lambda, yet Qt Test still marks the
        // test as failed.
        auto same = [&](const QVariant &got) {
            QCOMPARE(got.isNull(), expected.isNull());
            QCOMPARE(got.toString(), expected.toString());
        };
        const Rows subject = select(f.db(), QStringLiteral("select OKVED from data_subject"));
        QCOMPARE(subject.size(), 1);
        same(subject.first().first());
        const bool objectToo = stored.isNull() || stored.toString().size() <= 50;
        if (objectToo) {
            const Rows object = select(f.db(), QStringLiteral("select OKVED_object from data_object"));
            QCOMPARE(object.size(), 1);
            same(object.first().first());
        }
        // The number of codes the counters must add up to: 0 for null, 2 when subject and object
        // both hold the code, 1 when it was too long for an object. One source accounts for the
        // full number and the other two stay at 0; the 60-character code gives marked 1, by2007 0
        // and by2001 0.
        const int codes = source == QLatin1String("none") ? 0 : (objectToo ? 2 : 1);
        const RecodeRun::Counts c = run.counts();
        QCOMPARE(c.subjects + c.objects, codes);
        QCOMPARE(c.by2007, source == QLatin1String("2007") ? codes : 0);
        QCOMPARE(c.by2001, source == QLatin1String("2001") ? codes : 0);
        QCOMPARE(c.marked, source == QLatin1String("!") ? codes : 0);
    }

    // The two old rows have ids 10 and 11 and the reference has ids 1 to 4, so a merge would show
    // at once: the result must hold exactly the reference's rows, trimmed, in their stored order.
    void classifierReplacedByPosition()
    {
        Fixture f({QStringLiteral("22.11")});
        RecodeRun run(f.target, f.reference);
        QList<int> phases;
        connect(&run, &RecodeRun::phaseChanged, [&](int p) { phases << p; });
        QList<int> percents;
        connect(&run, &RecodeRun::progressChanged, [&](int p) { percents << p; });
        QCOMPARE(run.run(), RecodeRun::Outcome::Done);
        const Rows expected = {
            {1, 0, QStringLiteral("СЕЛЬСКОЕ ХОЗЯЙСТВО"), QVariant()},
            {2, 1, QStringLiteral("Растениеводство"), QStringLiteral("01")},
            {3, 2, QStringLiteral("Выращивание однолетних культур"), QStringLiteral("01.1")},
            {4, 3, QStringLiteral("Выращивание зерновых"), QStringLiteral("01.11")},
        };
        const Rows got = select(f.db(), QStringLiteral("select id_okved, id_parent, name, OKVED from dict_okved order by rowid"));
        QCOMPARE(got.size(), expected.size());
        // Values are compared as text, so the integer type the driver returns does not matter.
        // Text cannot tell null from empty, which is why the section's code is checked for null
        // separately below.
        for (int i = 0; i < got.size(); ++i)
            for (int j = 0; j < 4; ++j)
                QCOMPARE(got.at(i).at(j).toString(), expected.at(i).at(j).toString());
        QVERIFY(got.at(0).at(3).isNull());
        QCOMPARE(run.counts().classifierRows, 4);
        QCOMPARE(phases, (QList<int>{0, 1, 2, 3}));
        // 4 classifier rows, 1 subject, 1 object.
        QCOMPARE(percents, (QList<int>{25, 50, 75, 100, 100, 100}));
    }

    // Equal row counts alone decide this outcome here: the four classifier rows differ from the
    // reference's in ids and names. The run still trims the blanks around the classifier's codes,
    // but leaves its names and the codes of subjects and objects alone.
    void alreadyRecoded()
    {
        // The target's classifier has as many rows as the reference's.
        Fixture f({QStringLiteral("01.11.1"), QStringLiteral("52.48.39 ")});
        sql(f.db(), QStringLiteral("insert into dict_okved values (12, 11, ' Выращивание ', ' 01.11 ')"));
        sql(f.db(), QStringLiteral("insert into dict_okved values (13, 12, 'Выращивание риса', '01.12\t ')"));
        const Rows before = f.state();
        RecodeRun run(f.target, f.reference);
        QCOMPARE(run.run(), RecodeRun::Outcome::AlreadyRecoded);
        const Rows classifier = select(f.db(), QStringLiteral("select id_okved, name, OKVED from dict_okved order by rowid"));
        QCOMPARE(classifier.size(), 4);
        QCOMPARE(classifier.at(2), (QVariantList{12, QStringLiteral(" Выращивание "), QStringLiteral("01.11")}));
        // The fixed statement trims blanks (spaces), as the register's SQL trim does.
        QCOMPARE(classifier.at(3).at(2).toString(), QStringLiteral("01.12\t"));
        const Rows after = f.state();
        // The first four rows of a snapshot are the classifier, whose codes the run has just
        // trimmed, so the comparison starts behind them.
        QCOMPARE(after.mid(4), before.mid(4)); // subject and object codes kept
    }

    void failuresLeaveTheRegisterAsItWas_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<RecodeRun::Outcome>("outcome");
        QTest::addColumn<QString>("message");
        QTest::newRow("stopped during the classifier copy") << "stop0" << RecodeRun::Outcome::Stopped << "";
        QTest::newRow("stopped after the first subject") << "stop1" << RecodeRun::Outcome::Stopped << "";
        QTest::newRow("stopped during the objects") << "stop2" << RecodeRun::Outcome::Stopped << "";
        QTest::newRow("a new code the objects reject") << "long key" << RecodeRun::Outcome::Failed << "CHECK";
        QTest::newRow("reference without dict_okved07") << "no 07" << RecodeRun::Outcome::Failed << "dict_okved07";
        QTest::newRow("reference missing") << "no reference" << RecodeRun::Outcome::Failed << "Не найден справочный файл";
        QTest::newRow("reference not a database") << "text reference" << RecodeRun::Outcome::Failed << "okved.db";
        QTest::newRow("target missing") << "no target" << RecodeRun::Outcome::Failed << "Не найден файл базы данных";
        QTest::newRow("target not a register") << "foreign target" << RecodeRun::Outcome::Failed << "не является файлом картотеки";
        QTest::newRow("target damaged") << "damaged target" << RecodeRun::Outcome::Failed << "поврежден";
    }
    // Each kind spoils the reference or the target, or stops the run from its own progress signal.
    // The register of the fixture is compared before and after in all cases, also where the run
    // was given another file as target.
    void failuresLeaveTheRegisterAsItWas()
    {
        QFETCH(QString, kind);
        QFETCH(RecodeRun::Outcome, outcome);
        QFETCH(QString, message);
        // One code for each way of recoding: 22.11 has a 2007 key, 15.11 a 2001 key and 52.48.39
        // none. Three subjects and three objects also leave work undone when a run stops at the
        // first of them.
        Fixture f({QStringLiteral("22.11"), QStringLiteral("15.11"), QStringLiteral("52.48.39")}, kind != QLatin1String("no 07"));
        QString target = f.target;
        if (kind == QLatin1String("long key")) {
            // Subjects take it (150 characters), objects do not (50): the run fails at the first object.
            QSqlDatabase ref = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("long-key"));
            ref.setDatabaseName(f.reference);
            QVERIFY(ref.open());
            sql(ref, QStringLiteral("update dict_okved07 set okved2 = ? where old2007 = '22.11'"), {longCode(60)});
            ref.close();
            // Assigning an empty handle drops the last reference to the connection, which
            // removeDatabase on the next line requires.
            ref = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("long-key"));
        } else if (kind == QLatin1String("no reference")) {
            QVERIFY(QFile::remove(f.reference));
        } else if (kind == QLatin1String("text reference")) {
            QVERIFY(QFile::remove(f.reference));
            QFile t(f.reference);
            QVERIFY(t.open(QIODevice::WriteOnly));
            t.write("old,okved2\n");
        } else if (kind == QLatin1String("no target")) {
            target = QDir(f.home.dir()).filePath(QStringLiteral("missing.db"));
        } else if (kind == QLatin1String("foreign target")) {
            target = QDir(f.home.dir()).filePath(QStringLiteral("notes.db"));
            QFile t(target);
            QVERIFY(t.open(QIODevice::WriteOnly));
            t.write("not a register\n");
        }
        QByteArray damagedBefore;
        if (kind == QLatin1String("damaged target")) {
            // A whole copy of the register with the page type of its last page
            // overwritten: it opens and has its tables, but its pages are broken.
            target = QDir(f.home.dir()).filePath(QStringLiteral("damaged.db"));
            {
                QSqlDatabase t = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("copy"));
                t.setDatabaseName(f.target);
                QVERIFY(t.open());
                QSqlQuery q(t);
                // "vacuum into" writes the complete content into one new file, including changes
                // that may still sit in a journal beside the original, so the copy can be damaged
                // and compared byte by byte on its own. The target file must not exist yet with
                // content.
                q.prepare(QStringLiteral("vacuum into ?"));
                q.addBindValue(target);
                QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
                // Releases the prepared statement before the connection closes; a live query would
                // also keep removeDatabase from working cleanly.
                q = QSqlQuery();
                t.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("copy"));
            QFile d(target);
            QVERIFY(d.open(QIODevice::ReadWrite));
            // The calculation takes pages of 4096 bytes: a file of 40960 bytes has 10 pages, and
            // the last begins at byte 36864. More than two pages are required so that the damage
            // stays away from the first page, which holds the file header and the root of the
            // schema.
            const qint64 pages = d.size() / 4096;
            QVERIFY(pages > 2);
            QVERIFY(d.seek((pages - 1) * 4096));
            // The type of a b-tree page is its first byte, and 0xFF is none of the types SQLite
            // knows. The file header is untouched, so the file still opens and the damage shows
            // only when the page itself is examined.
            d.write(QByteArray(16, char(0xFF)));
            d.close();
            QVERIFY(d.open(QIODevice::ReadOnly));
            damagedBefore = d.readAll();
        }
        const Rows before = f.state();
        // Read as bytes, so that even a rewrite with equal rows would show. The list is empty
        // where the case has removed the file.
        const QByteArray referenceBefore = [&] {
            QFile r(f.reference);
            return r.open(QIODevice::ReadOnly) ? r.readAll() : QByteArray();
        }();

        RecodeRun run(target, f.reference);
        int phase = -1;
        connect(&run, &RecodeRun::phaseChanged, [&](int p) { phase = p; });
        // The signal arrives while run() is working, so stop() is called from inside the run. With
        // four classifier rows 50 percent means two copied rows, which is the count checked below.
        // "stop2" fires at the first object, when the classifier and all subjects have already
        // been changed and must be undone.
        connect(&run, &RecodeRun::progressChanged, [&](int percent) {
            if ((kind == QLatin1String("stop0") && phase == 0 && percent >= 50) ||
                (kind == QLatin1String("stop1") && phase == 1) || (kind == QLatin1String("stop2") && phase == 2))
                run.stop();
        });
        QCOMPARE(run.run(), outcome);
        QVERIFY2(run.error().contains(message), qPrintable(run.error()));
        if (kind == QLatin1String("stop0"))
            QCOMPARE(run.counts().classifierRows, 2); // stopped after the current row
        if (kind == QLatin1String("stop1"))
            QCOMPARE(run.counts().subjects, 1);

        QCOMPARE(f.state(), before);
        QFile r(f.reference);
        QCOMPARE(r.exists(), kind != QLatin1String("no reference"));
        if (r.open(QIODevice::ReadOnly))
            QCOMPARE(r.readAll(), referenceBefore);
        // SQLite creates a missing file when it opens one for writing, so the run has to check for
        // the file first and must not leave an empty one behind.
        if (kind == QLatin1String("no target"))
            QVERIFY(!QFile::exists(target));
        if (kind == QLatin1String("damaged target")) {
            QFile d(target);
            QVERIFY(d.open(QIODevice::ReadOnly));
            QCOMPARE(d.readAll(), damagedBefore);
        }
        // The register is usable at once: a new run does the whole work.
        if (outcome == RecodeRun::Outcome::Stopped) {
            // A stop belongs to one RecodeRun, so a new object starts afresh. Three recoded
            // subjects show that the first run left neither a lock nor a half-done classifier,
            // which would have ended this one as already recoded.
            RecodeRun again(target, f.reference);
            QCOMPARE(again.run(), RecodeRun::Outcome::Done);
            QCOMPARE(again.counts().subjects, 3);
        }
    }

    // Checks the window at rest: title, fixed size, button texts, the ranges of the bars and their
    // placement. No run is started; the fixture provides just the reference path.
    void window()
    {
        Fixture f;
        recoder::RecoderWindow w(f.reference);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.windowTitle(), QStringLiteral("Перекодировка ОКВЭД"));
        QCOMPARE(w.size(), QSize(421, 117));
        QCOMPARE(w.openButton()->text(), QStringLiteral("Открыть БД"));
        QCOMPARE(w.closeButton()->text(), QStringLiteral("Закрыть"));
        QCOMPARE(w.phaseBar()->minimum(), 0);
        QCOMPARE(w.phaseBar()->maximum(), 3);
        QCOMPARE(w.rowBar()->minimum(), 0);
        QCOMPARE(w.rowBar()->maximum(), 100);
        // Everything lies inside the client area, the bars above the buttons.
        for (QWidget *child : {static_cast<QWidget *>(w.phaseBar()), static_cast<QWidget *>(w.rowBar()),
                               static_cast<QWidget *>(w.openButton()), static_cast<QWidget *>(w.closeButton())})
            QVERIFY(w.rect().contains(child->geometry()));
        QVERIFY(w.phaseBar()->geometry().bottom() < w.rowBar()->geometry().top());
        QVERIFY(w.rowBar()->geometry().bottom() < w.openButton()->geometry().top());
        QVERIFY(!w.openButton()->geometry().intersects(w.closeButton()->geometry()));
        // Setting RECODER_SCREENSHOT to a file path saves a picture of the window; the ending of
        // the path chooses the image format. The bars are moved to 1 of 3 and 60 percent first, so
        // that the picture shows a run under way.
        const QString shot = qEnvironmentVariable("RECODER_SCREENSHOT");
        if (!shot.isEmpty()) {
            w.phaseBar()->setValue(1);
            w.rowBar()->setValue(60);
            QVERIFY(w.grab().save(shot));
        }
    }

    // "Открыть БД": the file dialog's types in Russian (with the program's
    // translation); "Отмена" there ends as before (its message, then the
    // window closes).
    void openDialogInRussian()
    {
        // Loads the Russian texts of Qt's own widgets from the Qt installation. The translator has
        // to be installed before the dialog is built, because widgets take their texts when they
        // are created.
        QTranslator qtTexts;
        QVERIFY(qtTexts.load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
        QCoreApplication::installTranslator(&qtTexts);
        Fixture f;
        QTemporaryDir dir;
        // The dialog needs at least one entry whose type can be read, and an otherwise empty
        // folder makes this one the first row.
        QDir(dir.path()).mkdir(QStringLiteral("Картотеки"));
        const QString before = QDir::currentPath();
        QDir::setCurrent(dir.path());  // the dialog opens in the current folder
        recoder::RecoderWindow w(f.reference);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QString folderType;
        bool seen = false;
        auto *timer = new QTimer(&w);
        // The modal windows keep the click below from returning, so this timer serves them from
        // inside their event loops. It first reads the file list and rejects the dialog, then
        // accepts the message box that follows and stops itself.
        connect(timer, &QTimer::timeout, &w, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                timer->stop();
                box->accept();
                return;
            }
            auto *dlg = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dlg || seen)
                return;
            auto *tree = dlg->findChild<QTreeView *>(QStringLiteral("treeView"));
            // The file model fills its list in the background, so the first ticks can find it
            // empty; the handler then simply waits for the next tick.
            if (!tree || tree->model()->rowCount(tree->rootIndex()) == 0)
                return;
            seen = true;
            // Column 2 of Qt's file system model is the type, after name and size. The text is
            // fetched before the dialog is rejected, since the view may not exist afterwards.
            folderType = tree->model()->index(0, 2, tree->rootIndex()).data().toString();
            dlg->reject();
        });
        timer->start(20);
        w.openButton()->click();
        // The translator and the current folder apply to the whole program. Both are put back
        // before the checks, because a failed check leaves the function at once and later tests
        // would run with them.
        QCoreApplication::removeTranslator(&qtTexts);
        QDir::setCurrent(before);
        QVERIFY(seen);
        QCOMPARE(folderType, QStringLiteral("Папка"));
    }

    void windowOutcomes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("icon");
        QTest::addColumn<bool>("closes");
        QTest::newRow("recoded") << "run" << "Готово!" << int(QMessageBox::Question) << true;
        QTest::newRow("already recoded") << "already" << "Справочник ОКВЭД уже обновлен" << int(QMessageBox::NoIcon) << true;
        QTest::newRow("dialog cancelled") << "cancel" << "Готово!" << int(QMessageBox::Question) << true;
        QTest::newRow("not a register") << "foreign" << "не является файлом картотеки" << int(QMessageBox::Critical) << false;
    }
    // Takes the window through a press of the button, the run and its message, with the file
    // chooser replaced. The closes column tells whether the window goes away once the box is
    // answered or stays open for another try.
    void windowOutcomes()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(int, icon);
        QFETCH(bool, closes);
        Fixture f({QStringLiteral("22.11"), QStringLiteral("52.48.39")});
        QString target = f.target;
        if (kind == QLatin1String("already")) {
            sql(f.db(), QStringLiteral("insert into dict_okved values (12, 11, 'x', '01.11')"));
            sql(f.db(), QStringLiteral("insert into dict_okved values (13, 11, 'y', '01.12')"));
        } else if (kind == QLatin1String("cancel")) {
            // An empty path from the chooser stands for a cancelled dialog. It ends with the same
            // message and icon as a finished run.
            target.clear();
        } else if (kind == QLatin1String("foreign")) {
            target = QDir(f.home.dir()).filePath(QStringLiteral("notes.db"));
            QFile t(target);
            QVERIFY(t.open(QIODevice::WriteOnly));
            t.write("not a register\n");
        }
        recoder::RecoderWindow w(f.reference);
        int asked = 0;
        w.setFileChooser([&](QWidget *) {
            ++asked;
            return target;
        });
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The watch must exist before the click, because a box may open while the click is still
        // being handled and nothing else would answer it.
        BoxWatch box;
        QTest::mouseClick(w.openButton(), Qt::LeftButton);
        // A second press while the run works is ignored.
        if (w.isVisible())
            QTest::mouseClick(w.openButton(), Qt::LeftButton);
        // The result may come after the click has returned. QTRY_COMPARE keeps the event loop
        // turning until the box has been answered or its time limit is over; a plain comparison
        // could look too early.
        QTRY_COMPARE(box.seen, 1);
        QVERIFY2(box.text.contains(text), qPrintable(box.text));
        QCOMPARE(int(box.icon), icon);
        QTRY_COMPARE(w.isVisible(), !closes);
        QVERIFY(!w.isRunning());
        QCOMPARE(asked, 1);
        if (kind == QLatin1String("run")) {
            QCOMPARE(w.phaseBar()->value(), 3);
            QCOMPARE(w.rowBar()->value(), 100);
            const Rows codes = select(f.db(), QStringLiteral("select OKVED from data_subject order by id_subject"));
            QCOMPARE(codes, (Rows{{QStringLiteral("58.11")}, {QStringLiteral("!52.48.39")}}));
        }
        if (!closes) {
            // After an error the window takes another file.
            QTest::mouseClick(w.openButton(), Qt::LeftButton);
            QTRY_COMPARE(box.seen, 2);
            QCOMPARE(asked, 2);
        }
    }

    void windowClosedDuringARun()
    {
        Fixture f({QStringLiteral("22.11"), QStringLiteral("52.48.39")});
        const Rows before = f.state();
        // Another program holds the register for writing: the run waits for it.
        sql(f.db(), QStringLiteral("begin immediate"));
        recoder::RecoderWindow w(f.reference);
        int asked = 0;
        w.setFileChooser([&](QWidget *) {
            ++asked;
            return f.target;
        });
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        BoxWatch box;
        QTest::mouseClick(w.openButton(), Qt::LeftButton);
        QVERIFY(w.isRunning());
        QTest::mouseClick(w.openButton(), Qt::LeftButton);
        QCOMPARE(asked, 1);
        // Closing during a run only asks for a stop. The window may not go before the run has
        // ended, which it cannot do while the lock is held.
        QTest::mouseClick(w.closeButton(), Qt::LeftButton);
        // The window answers and stays until the run has stopped.
        QTest::qWait(100);
        QVERIFY(w.isVisible());
        QVERIFY(w.isRunning());
        // Frees the register, after which the run gets its turn, sees the request and ends. The
        // window then closes by itself, with no message box and nothing changed in the register.
        sql(f.db(), QStringLiteral("rollback"));
        QTRY_VERIFY(!w.isVisible());
        QVERIFY(!w.isRunning());
        QCOMPARE(box.seen, 0);
        QCOMPARE(f.state(), before);
    }

    // The exit codes form three groups: 0 for help, a finished run and a register recoded already,
    // 1 for a run that fails, 2 for arguments the program cannot accept.
    void commandLine_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says");
        QTest::newRow("help") << "help" << 0 << "--load-keys";
        QTest::newRow("recoded") << "run" << 0 << "Готово!";
        QTest::newRow("already recoded") << "already" << 0 << "Справочник ОКВЭД уже обновлен";
        QTest::newRow("target missing") << "missing" << 1 << "Не найден файл базы данных";
        QTest::newRow("failed run") << "no 07" << 1 << "dict_okved07";
        QTest::newRow("unknown edition") << "edition" << 2 << "2001 или 2007";
        QTest::newRow("stray argument") << "stray" << 2 << "Лишние параметры";
    }
    void commandLine()
    {
        QFETCH(QString, kind);
        QFETCH(int, code);
        QFETCH(QString, says);
        Fixture f({QStringLiteral("22.11"), QStringLiteral("52.48.39")}, kind != QLatin1String("no 07"));
        if (kind == QLatin1String("already")) {
            sql(f.db(), QStringLiteral("insert into dict_okved values (12, 11, 'x', '01.11')"));
            sql(f.db(), QStringLiteral("insert into dict_okved values (13, 11, 'y', '01.12')"));
        }
        const QStringList target = {QStringLiteral("--target"), f.target, QStringLiteral("--reference"), f.reference};
        QStringList args;
        if (kind == QLatin1String("help"))
            args = {QStringLiteral("--help")};
        else if (kind == QLatin1String("missing"))
            args = {QStringLiteral("--target"), f.target + QStringLiteral(".none"), QStringLiteral("--reference"), f.reference};
        else if (kind == QLatin1String("edition"))
            args = {QStringLiteral("--load-keys"), QStringLiteral("2005"), QStringLiteral("keys.csv")};
        else if (kind == QLatin1String("stray"))
            args = target + QStringList{QStringLiteral("extra")};
        else
            args = target;
        // Taken after the case has prepared its register, so the comparison at the end shows just
        // what the program did.
        const Rows before = f.state();
        const CliRun r = recoderCli(args);
        QCOMPARE(r.code, code);
        QVERIFY2((r.out + r.err).contains(says), qPrintable(r.out + r.err));
        if (kind == QLatin1String("run")) {
            // Each code stands on a subject and an object, so 22.11 counts twice under the 2007
            // keys and 52.48.39 twice as marked, four codes in all.
            QVERIFY2(r.out.contains(QStringLiteral("Перекодировано кодов субъектов: 2, объектов: 2")), qPrintable(r.out));
            QVERIFY2(r.out.contains(QStringLiteral("По ключам 2007: 2, по ключам 2001: 0, помечено «!»: 2")), qPrintable(r.out));
            QCOMPARE(select(f.db(), QStringLiteral("select OKVED_object from data_object order by id_object")),
                     (Rows{{QStringLiteral("58.11")}, {QStringLiteral("!52.48.39")}}));
        } else if (kind != QLatin1String("already")) {
            QCOMPARE(f.state(), before);
        }
    }

    void loadKeys_data()
    {
        QTest::addColumn<QString>("edition");
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says");
        QTest::addColumn<Keys>("table"); // the edition's table afterwards
        const Keys unchanged07 = kKeys07;
        // The byte order mark must not become part of the header, nor CR part of a value. The
        // quotes keep the blank in "52.11 ", which matters because old codes are looked up with
        // their blanks. The empty last line is skipped, so two keys are loaded.
        QTest::newRow("2007 keys, BOM, CR LF, quotes")
            << "2007" << QByteArray("\xEF\xBB\xBFold,okved2\r\n52.48.39,47.78.9\r\n\"52.11 \",\"47.11\"\r\n\r\n") << 0
            << "загружено: 2" << Keys{{QStringLiteral("52.48.39"), QStringLiteral("47.78.9")}, {QStringLiteral("52.11 "), QStringLiteral("47.11")}};
        // Loading replaces the edition's table instead of adding to it, so a file with just the
        // header leaves no keys.
        QTest::newRow("header only empties the table") << "2007" << QByteArray("old,okved2\n") << 0 << "загружено: 0" << Keys{};
        QTest::newRow("new code not in the classifier: loaded, warned")
            << "2007" << QByteArray("old,okved2\n01.11.1,99.99.99\n") << 0 << "кода 99.99.99 нет" << Keys{{QStringLiteral("01.11.1"), QStringLiteral("99.99.99")}};
        QTest::newRow("semicolons") << "2007" << QByteArray("old;okved2\n52.48.39;47.78.9\n") << 1 << "old,okved2" << unchanged07;
        QTest::newRow("three values") << "2007" << QByteArray("old,okved2\n52.48.39,47.78.9,x\n") << 1 << "строка 2" << unchanged07;
        QTest::newRow("empty new code") << "2007" << QByteArray("old,okved2\n52.48.39,47.78.9\n52.11, \n") << 1 << "строка 3" << unchanged07;
        QTest::newRow("unclosed quote") << "2007" << QByteArray("old,okved2\n\"52.48.39,47.78.9\n") << 1 << "кавычки" << unchanged07;
        // The bytes C0 and C1 occur nowhere in valid UTF-8, so the file is refused instead of
        // loaded with replacement characters.
        QTest::newRow("not UTF-8") << "2007" << QByteArray("old,okved2\n52.48.39,\xC0\xC1\n") << 1 << "UTF-8" << unchanged07;
        QTest::newRow("2001 keys") << "2001" << QByteArray("old,okved2\n52.48.39,47.78.9\n") << 0 << "загружено: 1"
                                   << Keys{{QStringLiteral("52.48.39"), QStringLiteral("47.78.9")}};
    }
    void loadKeys()
    {
        QFETCH(QString, edition);
        QFETCH(QByteArray, csv);
        QFETCH(int, code);
        QFETCH(QString, says);
        QFETCH(Keys, table);
        Fixture f({QStringLiteral("52.48.39"), QStringLiteral("52.11 ")});
        // The real classifier, so that the check of new codes means something.
        QVERIFY(QFile::remove(f.reference));
        QVERIFY(QFile::copy(kt::test::binDir() + QStringLiteral("/okved.db"), f.reference));
        // A copy takes over the permissions of its source, and the delivered file may be
        // read-only, while this test and the program both write to the copy.
        QFile::setPermissions(f.reference, QFile::ReadOwner | QFile::WriteOwner);
        {
            QSqlDatabase ref = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("keys-before"));
            ref.setDatabaseName(f.reference);
            QVERIFY(ref.open());
            // The 2007 table gets two known keys first. A refused file must leave exactly these,
            // which tells "unchanged" from "emptied".
            sql(ref, QStringLiteral("delete from dict_okved07"));
            for (const auto &[o, n] : kKeys07)
                sql(ref, QStringLiteral("insert into dict_okved07 values (?, ?)"), {o, n});
            ref.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("keys-before"));
        const QString keys = QDir(f.home.dir()).filePath(QStringLiteral("keys.csv"));
        QFile k(keys);
        QVERIFY(k.open(QIODevice::WriteOnly));
        k.write(csv);
        k.close();

        const CliRun r = recoderCli({QStringLiteral("--reference"), f.reference, QStringLiteral("--load-keys"), edition, keys});
        QCOMPARE(r.code, code);
        QVERIFY2((r.out + r.err).contains(says), qPrintable(r.out + r.err));

        Keys got;
        {
            QSqlDatabase ref = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("keys-after"));
            ref.setDatabaseName(f.reference);
            QVERIFY(ref.open());
            const QString t = edition == QLatin1String("2001") ? QStringLiteral("dict_okved01") : QStringLiteral("dict_okved07");
            // The table name cannot be a bound value, so it is put into the text; it is one of two
            // constants. Reading in rowid order also checks that the keys keep the order of the
            // file, on which the choice between double keys depends.
            for (const QVariantList &row : select(ref, QStringLiteral("select * from %1 order by rowid").arg(t)))
                got.append({row.at(0).toString(), row.at(1).toString()});
            // A successful load also leaves one record for the edition in keys_source, naming the
            // file the keys came from.
            if (code == 0) {
                const Rows source = select(ref, QStringLiteral("select source from keys_source where edition = '%1'").arg(edition));
                QCOMPARE(source.size(), 1);
                QVERIFY(source.first().first().toString().contains(QStringLiteral("keys.csv")));
            }
            ref.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("keys-after"));
        QCOMPARE(got, table);

        // The loaded keys are the ones the run uses.
        if (code == 0 && edition == QLatin1String("2007") && !table.isEmpty() && table.first().first == QLatin1String("52.48.39")) {
            // Of the data rows just the first meets the condition. The register's two classifier
            // rows differ from the reference's number, so the run goes ahead; 52.48.39 becomes
            // 47.78.9, and "52.11 " finds its key because the quoted blank was kept.
            const CliRun run = recoderCli({QStringLiteral("--target"), f.target, QStringLiteral("--reference"), f.reference});
            QCOMPARE(run.code, 0);
            QCOMPARE(select(f.db(), QStringLiteral("select OKVED from data_subject order by id_subject")),
                     (Rows{{QStringLiteral("47.78.9")}, {QStringLiteral("47.11")}}));
        }
    }

    // A register whose classifier is current but whose codes are old: with
    // --recode-codes its codes are recoded, those of the current classifier
    // and those marked before kept; without it the register is recoded
    // already and keeps its codes.
    void codesOfACurrentClassifier_data()
    {
        QTest::addColumn<bool>("option");
        QTest::addColumn<QString>("says");
        QTest::addColumn<QStringList>("subjects");
        QTest::newRow("without the option") << false << "Справочник ОКВЭД уже обновлен"
                                            << QStringList{"01.11", " 01.1 ", "22.11", "15.11", "!52.48", "52.48.39"};
        // Three of the six codes are kept: 01.11, " 01.1 " and "!52.48". Each is on a subject and
        // an object, which makes the 6 of the message. " 01.1 " is recognised in spite of its
        // blanks and still stored unchanged.
        QTest::newRow("--recode-codes") << true << "Оставлено кодов текущего справочника: 6"
                                        << QStringList{"01.11", " 01.1 ", "58.11", "10.11", "!52.48", "!52.48.39"};
    }
    void codesOfACurrentClassifier()
    {
        QFETCH(bool, option);
        QFETCH(QString, says);
        QFETCH(QStringList, subjects);
        Fixture f({QStringLiteral("01.11"), QStringLiteral(" 01.1 "), QStringLiteral("22.11"), QStringLiteral("15.11"),
                   QStringLiteral("!52.48"), QStringLiteral("52.48.39")});
        // Two more rows bring the classifier to four like the reference's, so the register counts
        // as current. They also add 01.11 to the codes it knows.
        sql(f.db(), QStringLiteral("insert into dict_okved values (12, 11, 'x', '01.11')"));
        sql(f.db(), QStringLiteral("insert into dict_okved values (13, 11, 'y', '01.12')"));
        const Rows classifier = select(f.db(), QStringLiteral("select * from dict_okved order by rowid"));
        QStringList args{QStringLiteral("--target"), f.target, QStringLiteral("--reference"), f.reference};
        if (option)
            args << QStringLiteral("--recode-codes");
        const CliRun r = recoderCli(args);
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains(says), qPrintable(r.out));
        // The other three codes are each counted for a subject and an object: 22.11 by a 2007 key,
        // 15.11 by a 2001 key and 52.48.39 marked, 2 apiece.
        if (option)
            QVERIFY2(r.out.contains(QStringLiteral("По ключам 2007: 2, по ключам 2001: 2, помечено «!»: 2")), qPrintable(r.out));
        QStringList got, objects;
        for (const QVariantList &row : select(f.db(), QStringLiteral("select OKVED from data_subject order by id_subject")))
            got << row.first().toString();
        for (const QVariantList &row : select(f.db(), QStringLiteral("select OKVED_object from data_object order by id_object")))
            objects << row.first().toString();
        QCOMPARE(got, subjects);
        QCOMPARE(objects, subjects);
        // The classifier stays (its codes trimmed, as a recoded one's).
        QCOMPARE(select(f.db(), QStringLiteral("select * from dict_okved order by rowid")), classifier);
        // A second run with the option keeps what the first one marked (never
        // "!!") and the codes of the current classifier.
        if (option) {
            // Only positions 0, 4 and 5 are checked. The new codes 58.11 and 10.11 at positions 2
            // and 3 are not in this four-row classifier, so the rule tested here does not cover
            // them.
            const CliRun again = recoderCli(args);
            QVERIFY2(again.code == 0, qPrintable(again.err));
            const Rows codes = select(f.db(), QStringLiteral("select OKVED from data_subject order by id_subject"));
            QCOMPARE(codes.at(0).first().toString(), QStringLiteral("01.11"));
            QCOMPARE(codes.at(4).first().toString(), QStringLiteral("!52.48"));
            QCOMPARE(codes.at(5).first().toString(), QStringLiteral("!52.48.39"));
        }
    }

    // Refused before anything is written: a register of a newer version, a
    // register another program's run holds.
    void refusedRegisters_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("says");
        QTest::newRow("a newer version") << "newer" << "создан более новой версией программы";
        QTest::newRow("another run holds it") << "locked" << "Расчет уже запущен!";
    }
    void refusedRegisters()
    {
        QFETCH(QString, kind);
        QFETCH(QString, says);
        Fixture f({QStringLiteral("22.11")});
        if (kind == QLatin1String("newer"))
            sql(f.db(), QStringLiteral("pragma user_version = %1").arg(kt::kSchemaVersion + 1));
        // The lock is taken in the "locked" case alone. It lives until the end of the function, so
        // this process still holds it while the recoder runs as another one.
        std::optional<kt::RunLock> lock;
        if (kind == QLatin1String("locked"))
            lock.emplace(kt::RunLock::acquire(f.target, QStringLiteral("Запустить расчет")));
        const Rows before = f.state();
        const CliRun r = recoderCli({QStringLiteral("--target"), f.target, QStringLiteral("--reference"), f.reference});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(says), qPrintable(r.err));
        QCOMPARE(f.state(), before);
        // state() does not read the version, so it is checked here: a refused run may neither
        // lower a newer number nor raise the current one.
        QCOMPARE(select(f.db(), QStringLiteral("pragma user_version")).first().first().toInt(),
                 kind == QLatin1String("newer") ? kt::kSchemaVersion + 1 : kt::kSchemaVersion);
    }

    // A register on a PostgreSQL server, named by its address: recoded as
    // a file is; refused while another program's run holds it, and when it
    // is of a newer version.
    void serverRegister()
    {
        KT_REQUIRE_PG();
        kt::test::PgDatabase server(QStringLiteral("recoder"));
        kt::createRegister(server.uri(), kt::RegisterKind::Working);
        // Needed for its reference file alone; the register under test is the one on the server.
        Fixture f;
        const QString conn = QStringLiteral("recoder-server");
        {
            QSqlDatabase db = kt::openRegister(server.uri(), conn);
            sql(db, QStringLiteral("delete from dict_okved"));
            sql(db, QStringLiteral("insert into dict_okved values (10, 0, 'Сельское хозяйство', '01')"));
            sql(db, QStringLiteral("insert into data_subject (id_subject, INN, name, OKVED) values (1, '2900000001', 'Субъект', '22.11'),"
                                   " (2, '2900000002', 'Другой', '52.48.39')"));
            // The server's schema has boolean columns where the file has 0 and 1, hence false for
            // vd and soc.
            sql(db, QStringLiteral("insert into data_object (id_object, id_subject, OKVED_object, name, vd, soc, OKATO, code_ter) "
                                   "values (1, 1, '15.11', 'Объект', false, false, 0, 0)"));
        }
        const QStringList args{QStringLiteral("--target"), server.uri(), QStringLiteral("--reference"), f.reference};
        {
            // The outer block bounds the life of the lock: the refused run happens inside it, and
            // the next run can start because the lock is gone at its end. The database handle is
            // in an inner block, while the lock taken through it has to last longer.
            std::optional<kt::RunLock> lock;
            {
                QSqlDatabase db = kt::openRegister(server.uri(), conn);
                lock.emplace(kt::RunLock::acquire(db, QStringLiteral("Запустить расчет")));
            }
            const CliRun r = recoderCli(args);
            QCOMPARE(r.code, 1);
            QVERIFY2(r.err.contains(QStringLiteral("Расчет уже запущен!")) && r.err.contains(QStringLiteral("картотека ")), qPrintable(r.err));
        }
        CliRun r = recoderCli(args);
        QVERIFY2(r.code == 0 && r.out.contains(QStringLiteral("Готово!")), qPrintable(r.out + r.err));
        {
            QSqlDatabase db = kt::openRegister(server.uri(), conn);
            // The results match those of a file: 22.11 by its 2007 key, 52.48.39 marked, and the
            // object's 15.11 by its 2001 key.
            QCOMPARE(select(db, QStringLiteral("select OKVED from data_subject order by id_subject")),
                     (Rows{{QStringLiteral("58.11")}, {QStringLiteral("!52.48.39")}}));
            QCOMPARE(select(db, QStringLiteral("select OKVED_object from data_object")), (Rows{{QStringLiteral("10.11")}}));
            QCOMPARE(select(db, QStringLiteral("select count(*) from dict_okved")).first().first().toInt(), 4);
            // On a server the version is a row in register_version, where a file has its
            // user_version. One above the current number must make the next run refuse the
            // register.
            sql(db, QStringLiteral("update register_version set version = %1").arg(kt::kSchemaVersion + 1));
        }
        r = recoderCli(args);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("более новой версией")), qPrintable(r.err));
        // The named connection was opened several times above under the same name; it is closed
        // once all handles and queries on it are out of scope.
        kt::closeConnection(conn);
    }

    void deliveredReference()
    {
        kt::test::TestHome home;
        const QString path = kt::test::binDir() + QStringLiteral("/okved.db");
        QVERIFY(QFile::exists(path));
        const QString name = QStringLiteral("delivered-reference");
        {
            QSqlDatabase ref = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            ref.setDatabaseName(path);
            // Read-only, because this is the delivered file itself and not a copy, and loadKeys
            // copies from it too. Connect options take effect only when set before open().
            ref.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            QVERIFY(ref.open());
            // The same current classifier as a new register's.
            const Rows mine = select(ref, QStringLiteral("select id_okved, id_parent, name, OKVED from dict_okved order by rowid"));
            const Rows registers = select(home.db(), QStringLiteral("select id_okved, id_parent, name, OKVED from dict_okved order by rowid"));
            QCOMPARE(mine.size(), 2950);
            QCOMPARE(mine, registers);
            QCOMPARE(select(ref, QStringLiteral("select count(*) from dict_okved07")).first().first().toInt(), 0);
            // Derived 2001 keys: every one leads to a code of the classifier, one key per old code.
            QVERIFY(select(ref, QStringLiteral("select count(*) from dict_okved01")).first().first().toInt() > 400);
            // Sections have no code, and the null filter is essential: in SQL a value compared by
            // "not in" with a list that holds a null is never true, so without the filter the
            // count would be 0 even with wrong keys.
            QCOMPARE(select(ref, QStringLiteral("select count(*) from dict_okved01 where okved2 not in "
                                                "(select OKVED from dict_okved where OKVED is not null)"))
                         .first().first().toInt(),
                     0);
            // The difference is 0 just when no old code repeats. count(distinct) also passes over
            // nulls, so a key without an old code would show up as well.
            QCOMPARE(select(ref, QStringLiteral("select count(*) - count(distinct old2001) from dict_okved01")).first().first().toInt(), 0);
            // Same names: "Выращивание табака и махорки"; levels kept where a name repeats down a branch.
            for (const auto &[o, n] : Keys{{QStringLiteral("01.11.4"), QStringLiteral("01.15")},
                                           {QStringLiteral("16"), QStringLiteral("12")},
                                           {QStringLiteral("16.00"), QStringLiteral("12.00")},
                                           {QStringLiteral("02.01.1"), QStringLiteral("02.20")}})
                QCOMPARE(select(ref, QStringLiteral("select okved2 from dict_okved01 where old2001 = '%1'").arg(o)),
                         (Rows{{n}}));
            ref.close();
        }
        QSqlDatabase::removeDatabase(name);
        // A new register already holds the current classifier.
        const CliRun r = recoderCli({QStringLiteral("--target"), home.basePath()});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains(QStringLiteral("Справочник ОКВЭД уже обновлен")), qPrintable(r.out + r.err));
    }
};

// The generated main creates the application object that the window tests need. The moc file is
// included below because the Q_OBJECT class is defined in a source file instead of a header.
QTEST_MAIN(TestRecoder)
#include "test_recoder.moc"
