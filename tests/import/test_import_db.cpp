// The import from another register file: renumbering, layouts of older
// files, missing tables, refused files, the duplicate rules, "Прервать", and
// legacy Access files read through mdbtools.
#include "data/Connections.h"
#include "data/Db.h"
#include "data/History.h"
#include "data/MaxId.h"
#include "data/Register.h"
#include "import/DbImport.h"
#include "import/SourceDb.h"
#include "tests/import/RegisterFixture.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace kt;
using namespace kt::imp;

namespace {

// A throwaway working register to import from. `dir` is declared first, so it is destroyed last,
// after the destructor body has closed the file inside it. The connection name is fixed, so two
// Sources must not be alive together.
struct Source {
    QTemporaryDir dir;
    QString path;
    QSqlDatabase db;
    explicit Source(const QString &name = QStringLiteral("source.db"))
    {
        path = dir.filePath(name);
        createRegister(path, RegisterKind::Working);
        db = openRegister(path, QStringLiteral("source"));
    }
    // The member is reset before the close because Qt expects no QSqlDatabase copy to be alive
    // when a named connection is removed. After `done()` both steps run a second time here, so
    // closing a name that is already closed must be harmless.
    ~Source() { db = QSqlDatabase(); closeConnection(QStringLiteral("source")); }
    // Closes the file so that the import reads everything written.
    void done() { db = QSqlDatabase(); closeConnection(QStringLiteral("source")); }
};

// Takes the place of the import window: it keeps what the run reports and answers its questions.
// The callbacks capture `this`, so a Recorder must stay where it is and outlive the import it was
// wired to.
struct Recorder {
    QStringList log, warnings, asked;
    QList<int> answers;  // the dialog's answers in turn (last one repeats)
    bool tick = false;   // the check box as the user leaves it
    void wire(Run &run)
    {
        run.log = [this](const QString &l) { log << l; };
        run.warning = [this](const QString &w) { warnings << w; };
        // Called for an INN that is already registered. The return value is the choice and `*all`
        // carries the check box, so both are set on each call.
        run.askDuplicate = [this](const QString &inn, bool *all) {
            asked << inn;
            *all = tick;
            // With {ReplaceObjects, SkipSubject} the first call takes ReplaceObjects off the list,
            // and later calls find one entry and return SkipSubject without removing it. With no
            // answers given the subject is skipped.
            return answers.isEmpty() ? int(SkipSubject) : (answers.size() > 1 ? answers.takeFirst() : answers.first());
        };
    }
};

// Also used to read a single identifier, not just a count. A null result converts to 0, so an
// expected 0 does not tell "no value" from a real zero.
qint64 count(const QSqlDatabase &db, const QString &sql, const QVariantList &v = {}) { return scalar(db, sql, v).toLongLong(); }

} // namespace

class TestImportDb : public QObject {
    Q_OBJECT
private slots:
    // All INNs new: identifiers renumbered after the register's (links too,
    // after the register's largest link: the source's link identifiers are
    // distinct), every row copied.
    void renumbersAndCopiesEverything()
    {
        test::TestHome home;
        QSqlDatabase w = home.db();
        // The three kinds of identifier start from different values on purpose. Subjects shift by
        // 100 + 1 = 101, objects by 50 + 1 = 51 and links by 40 + 1 = 41, so an offset applied to
        // the wrong column shows up.
        test::addSourceSubject(w, 100, QStringLiteral("7700000000"));
        test::addSourceObject(w, 100, 50, {40});
        // Read before the import, since afterwards the maximum would already include the copied
        // links.
        const int b = scalar(w, QStringLiteral("select max(id_vd) from dict_join")).toInt() + 1;  // 41
        Source src;
        test::addSourceSubject(src.db, 1, QStringLiteral("6600000001"));
        test::addSourceSubject(src.db, 2, QStringLiteral("6600000002"));
        test::addSourceObject(src.db, 1, 1, {1, 2});
        test::addSourceObject(src.db, 1, 2, {3, 4});
        test::addSourceObject(src.db, 2, 3, {5});
        src.done();

        // The register already holds a subject and an object with their rows, so the table checks
        // further down compare differences, not totals.
        const auto before = test::counts(w);
        Run run;
        Recorder rec;
        rec.wire(run);
        DbImportStats stats;
        QCOMPARE(importRegister(src.path, w, run, {}, &stats), DbImportOutcome::Completed);
        // No source INN is registered in `w`, so the duplicate question must not come up at all.
        QVERIFY(rec.asked.isEmpty());
        QCOMPARE(rec.log, (QStringList{QString(), QStringLiteral("Готово!")}));

        // Subjects 1, 2 -> 1 + 101, 2 + 101; objects 1..3 -> + 51.
        QCOMPARE(count(w, "select count(*) from data_subject where id_subject in (102, 103)"), 2);
        // Object 1 becomes 1 + 51 = 52 and must follow its subject to 1 + 101 = 102. Object 3
        // becomes 54 and follows subject 2 to 103, which shows that the foreign key is shifted
        // together with the key it points to.
        QCOMPARE(count(w, "select id_subject from data_object where id_object = 52"), 102);
        QCOMPARE(count(w, "select id_subject from data_object where id_object = 54"), 103);
        // Links: the source's identifiers + b, for every object.
        QCOMPARE(count(w, "select count(*) from dict_join where id_object = 52 and id_vd in (?, ?)", {1 + b, 2 + b}), 2);
        QCOMPARE(count(w, "select count(*) from dict_join where id_object = 53 and id_vd in (?, ?)", {3 + b, 4 + b}), 2);
        QCOMPARE(count(w, "select count(*) from dict_join where id_object = 54 and id_vd = ?", {5 + b}), 1);
        // Compares distinct with total over old and new rows together, so a copied link that met
        // the register's own link 40 would fail here too.
        QCOMPARE(count(w, "select count(distinct id_vd) from dict_join"), count(w, "select count(*) from dict_join"));
        // id_vd 0 stays 0 outside the violations; a link's id_vd is mapped;
        // in the violations the link base is always added.
        QCOMPARE(count(w, "select count(*) from data_last_inspection where id_object = 52 and id_vd = 0"), 1);
        QCOMPARE(count(w, "select count(*) from data_last_inspection where id_object = 52 and id_vd = ?", {1 + b}), 1);
        // Here the source's id_vd 0 becomes 0 + 41 = 41, unlike in data_last_inspection, where 0
        // stays 0.
        QCOMPARE(count(w, "select count(*) from data_statistic_voilations where id_object = 52 and id_vd = ?", {b}), 1);

        // Row counts: every row of the three objects, less the product row
        // without a value.
        const auto after = test::counts(w);
        // The violations get one row for each of the five links and one more for each of the three
        // objects, hence 5 + 3. The inspections get two rows per object, one with id_vd 0 and one
        // tied to a link.
        const QMap<QString, qint64> added{{"data_subject", 2}, {"data_object", 3}, {"dict_join", 5},
                                          {"data_statistic_voilations", 5 + 3}, {"Data_Object_population", 3},
                                          {"data_last_inspection", 6}, {"data_inpection_statistics", 3}, {"data_license", 3},
                                          {"data_ruling", 3}, {"Data_Object_work", 3}, {"Data_customers_service", 3},
                                          {"Data_population_air", 3}, {"Data_population_soil", 3}, {"Data_customers_product", 3},
                                          {"Data_customers_food", 3}};
        // The expected differences are all above zero, so a table that the import passed over
        // fails here. The keys have to be spelled as `test::counts` spells them.
        for (auto it = added.begin(); it != added.end(); ++it)
            QCOMPARE(after.value(it.key()) - before.value(it.key()), it.value());
        QCOMPARE(stats.subjectsAdded, 2);
        QCOMPARE(stats.objects, 3);
        // Values 16-20 of the working layout: obj_count, soc false, category, year, 0.
        QSqlQuery q = exec(w, QStringLiteral("select obj_count, soc, category, year, R_class_806, R_class_mr, date_registration, name"
                                             " from data_subject where id_subject = 102"));
        QVERIFY(q.next());
        // Subject 1 came with two objects, 52 and 53, yet 1 is expected: the column is not a count
        // of the objects copied.
        QCOMPARE(q.value(0).toInt(), 1);
        QCOMPARE(q.value(1).toInt(), 0);
        QCOMPARE(q.value(2).toString(), QStringLiteral("2"));
        QCOMPARE(q.value(3).toInt(), 2025);
        QCOMPARE(q.value(4).toInt(), 0);
        QCOMPARE(q.value(5).toInt(), 0);
        // Dates are kept as ISO text, so the value is compared as a string.
        QCOMPARE(q.value(6).toString(), QStringLiteral("2001-02-03"));
        QCOMPARE(q.value(7).toString(), QStringLiteral("Субъект 1"));
    }

    // Older layouts of the source tables, told by their number of fields.
    void layouts_data()
    {
        QTest::addColumn<QStringList>("dropSubject");
        QTest::addColumn<QStringList>("dropObject");
        QTest::addColumn<bool>("imported");
        QTest::addColumn<QString>("category");
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("soc");
        QTest::newRow("20 fields") << QStringList{} << QStringList{} << true << "2" << 2025 << 1;
        QTest::newRow("19 fields") << QStringList{"R_class_806"} << QStringList{} << true << "2" << 2025 << 1;
        QTest::newRow("18 fields") << QStringList{"year", "R_class_806"} << QStringList{} << true << "2" << 0 << 1;
        QTest::newRow("16 fields") << QStringList{"soc", "category", "year", "R_class_806"} << QStringList{} << true << "" << 0 << 1;
        QTest::newRow("11-field objects") << QStringList{} << QStringList{"soc"} << true << "2" << 2025 << 0;
        QTest::newRow("17 fields: not written") << QStringList{"year", "R_class_806", "category"} << QStringList{} << false << "" << 0 << 0;
    }
    void layouts()
    {
        QFETCH(QStringList, dropSubject);
        QFETCH(QStringList, dropObject);
        QFETCH(bool, imported);
        QFETCH(QString, category);
        QFETCH(int, year);
        QFETCH(int, soc);
        test::TestHome home;
        QSqlDatabase w = home.db();
        Source src;
        test::addSourceSubject(src.db, 1, QStringLiteral("6600000001"));
        test::addSourceObject(src.db, 1, 1, {1}, 1);
        // An older layout: its columns dropped (the connection's history
        // triggers name them).
        history::detach(src.db);
        for (const QString &c : dropSubject)
            exec(src.db, QStringLiteral("ALTER TABLE data_subject DROP COLUMN %1").arg(c));
        for (const QString &c : dropObject)
            exec(src.db, QStringLiteral("ALTER TABLE data_object DROP COLUMN %1").arg(c));
        src.done();
        Run run;
        Recorder rec;
        rec.wire(run);
        QCOMPARE(importRegister(src.path, w, run), DbImportOutcome::Completed);
        QCOMPARE(count(w, "select count(*) from data_subject"), imported ? 1 : 0);
        if (!imported) {
            // The failed insert is logged with its statement; nothing hangs
            // under the subject that is not there.
            QVERIFY(rec.log.first().startsWith(QStringLiteral("insert into data_subject values (")));
            QCOMPARE(count(w, "select count(*) from data_object"), 0);
            return;
        }
        QSqlQuery q = exec(w, QStringLiteral("select category, year, soc from data_subject"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), category);
        QCOMPARE(q.value(1).toInt(), year);
        QCOMPARE(q.value(2).toInt(), 0);
        QCOMPARE(count(w, "select soc from data_object"), soc);
    }

    // An empty `warning` marks a table that the import can do without. A filled one means that the
    // run stops there, and `objects` says how many objects had been written by then.
    void missingTables_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<int>("objects");
        QTest::newRow("no data_ruling") << "data_ruling" << "" << 3;
        // The missing table is noticed while the first object is being copied, so that object's
        // row exists and the other two never arrive.
        QTest::newRow("no Data_Object_work") << "Data_Object_work" << "таблица Data_Object_work не найдена" << 1;
        // Without subjects there is nothing to hang objects under, so the count stays at 0.
        QTest::newRow("no data_subject") << "data_subject" << "таблица data_subject не найдена" << 0;
    }
    void missingTables()
    {
        QFETCH(QString, table);
        QFETCH(QString, warning);
        QFETCH(int, objects);
        test::TestHome home;
        QSqlDatabase w = home.db();
        Source src;
        test::addSourceSubject(src.db, 1, QStringLiteral("6600000001"));
        test::addSourceSubject(src.db, 2, QStringLiteral("6600000002"));
        test::addSourceObject(src.db, 1, 1, {1});
        test::addSourceObject(src.db, 1, 2, {2});
        test::addSourceObject(src.db, 2, 3, {3});
        exec(src.db, QStringLiteral("DROP TABLE %1").arg(table));
        src.done();
        Run run;
        Recorder rec;
        rec.wire(run);
        // Kept in a variable because the expected outcome depends on the data row. The checks that
        // hold for each row come first.
        const auto outcome = importRegister(src.path, w, run);
        QCOMPARE(count(w, "select count(*) from data_object"), objects);
        // Looks at the last two lines only, so earlier messages are allowed. The closing lines are
        // written even when the run was cut short.
        QCOMPARE(rec.log.mid(rec.log.size() - 2), (QStringList{QString(), QStringLiteral("Готово!")}));
        if (warning.isEmpty()) {
            QCOMPARE(outcome, DbImportOutcome::Completed);
            QVERIFY(rec.warnings.isEmpty());
            QCOMPARE(count(w, "select count(*) from data_ruling"), 0);
            // One licence row for each of the three objects: leaving out the rulings does not stop
            // the object's other tables from being copied.
            QCOMPARE(count(w, "select count(*) from data_license"), 3);
            return;
        }
        QCOMPARE(rec.warnings, QStringList{warning});
        // Aborted does not have to come from the user: a missing required table ends the run with
        // the same outcome. What was written before it is not rolled back.
        QCOMPARE(outcome, DbImportOutcome::Aborted);
        if (objects == 1) {
            // The first object keeps the rows of the tables before the missing one.
            QCOMPARE(count(w, "select count(*) from Data_customers_service"), 1);
            QCOMPARE(count(w, "select count(*) from Data_population_air"), 0);
        }
    }

    // Files that are not a register to import from: refused or a clear
    // error, and the register untouched.
    void refused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("content");  // register, staging, other, text, mdb:FILE
        QTest::addColumn<int>("expected");     // 0 refused, 1 error, 2 accepted
        QTest::newRow("Load.db") << "Load.db" << "register" << 0;
        QTest::newRow("Load.mdb") << "Load.mdb" << "register" << 0;
        QTest::newRow("load.db differs in case") << "load.db" << "register" << 2;
        QTest::newRow("staging file renamed") << "copy.db" << "staging" << 0;
        QTest::newRow("another program's SQLite file") << "other.db" << "other" << 0;
        QTest::newRow("a text file") << "notes.db" << "text" << 1;
        QTest::newRow("an Access file of another program") << "nwind.mdb" << "mdb:nwind.mdb" << 0;
    }
    void refused()
    {
        QFETCH(QString, name);
        QFETCH(QString, content);
        QFETCH(int, expected);
        test::TestHome home;
        QSqlDatabase w = home.db();
        test::addSourceSubject(w, 1, QStringLiteral("7700000000"));
        const QString before = test::dump(w);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        if (content == u"register") {
            createRegister(path, RegisterKind::Working);
            QSqlDatabase s = openRegister(path, QStringLiteral("source"));
            test::addSourceSubject(s, 1, QStringLiteral("6600000001"));
            s = QSqlDatabase();
            closeConnection(QStringLiteral("source"));
        } else if (content == u"staging") {
            createRegister(path, RegisterKind::Staging);
        } else if (content == u"other") {
            QSqlDatabase s = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
            s.setDatabaseName(path);
            QVERIFY(s.open());
            exec(s, QStringLiteral("CREATE TABLE notes (id INTEGER, text TEXT)"));
            s.close();
            s = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("other"));
        } else if (content == u"text") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("just some notes, not a database\n");
        } else {
            const QString src = test::sourceDir() + QStringLiteral("/../shared/refdata/mdb/") + content.mid(4);
            if (!QFile::exists(src))
                QSKIP("the sample Access files are not there");
            QVERIFY(QFile::copy(src, path));
        }
        Run run;
        Recorder rec;
        rec.wire(run);
        int got = -1;
        try {
            got = importRegister(path, w, run) == DbImportOutcome::Refused ? 0 : 2;
        } catch (const SourceError &e) {
            got = 1;
            QVERIFY(e.message().contains(name));
        }
        QCOMPARE(got, expected);
        if (expected == 0) {
            // The refusal names the file and why it is no register.
            QCOMPARE(rec.warnings.size(), 1);
            const QString head = QStringLiteral("Неверная база данных: %1 — ").arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
            QVERIFY2(rec.warnings.first().startsWith(head) && rec.warnings.first().size() > head.size() + 10,
                     qPrintable(rec.warnings.first()));
        }
        if (expected != 2)
            QCOMPARE(test::dump(w), before);
        else
            QCOMPARE(count(w, "select count(*) from data_subject"), 2);
    }

    // Registered INNs: the dialog's answers and its check box.
    void duplicates_data()
    {
        // Each row gives the dialog's answers, then what they should lead to. A starts with two
        // objects and the source brings one more, so skipping leaves 2, adding gives 3 and
        // replacing leaves 1.
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<bool>("tick");
        QTest::addColumn<int>("asked");
        QTest::addColumn<qint64>("objectsOfA");    // objects of the registered subject A after the run
        QTest::addColumn<bool>("oldObjectsStay");
        // With the box ticked the answer for A also settles B, so there is one question. Unticked,
        // as in the next row, B is asked about separately.
        QTest::newRow("skip, for all") << QList<int>{SkipSubject} << true << 1 << qint64(2) << true;
        QTest::newRow("skip, each asked") << QList<int>{SkipSubject} << false << 2 << qint64(2) << true;
        QTest::newRow("add, for all") << QList<int>{AddObjects} << true << 1 << qint64(3) << true;
        QTest::newRow("replace, for all") << QList<int>{ReplaceObjects} << true << 1 << qint64(1) << false;
        // 0 is none of the three choices. It has to act like a skip for that one subject, with B
        // still asked about.
        QTest::newRow("closed without an answer") << QList<int>{0} << false << 2 << qint64(2) << true;
        // Two different answers show that each choice applies to its own subject: B's skip does
        // not undo or repeat the replacement of A.
        QTest::newRow("replace A, skip B") << QList<int>{ReplaceObjects, SkipSubject} << false << 2 << qint64(1) << false;
    }
    void duplicates()
    {
        QFETCH(QList<int>, answers);
        QFETCH(bool, tick);
        QFETCH(int, asked);
        QFETCH(qint64, objectsOfA);
        QFETCH(bool, oldObjectsStay);
        test::TestHome home;
        QSqlDatabase w = home.db();
        // The registered names differ from those in the source, so an overwritten subject row can
        // be told by its name.
        test::addSourceSubject(w, 1, QStringLiteral("A"), QStringLiteral("зарегистрированный А"));
        test::addSourceSubject(w, 2, QStringLiteral("B"), QStringLiteral("зарегистрированный Б"));
        test::addSourceObject(w, 1, 1, {1});
        test::addSourceObject(w, 1, 2, {2});
        test::addSourceObject(w, 2, 3, {3});
        Source src;
        test::addSourceSubject(src.db, 1, QStringLiteral("A"));
        // New and registered INNs alternate (A, C, B, D), so a new subject follows each duplicate.
        // An answer that leaked into the next subject would cost C or D its objects.
        test::addSourceSubject(src.db, 2, QStringLiteral("C"));
        test::addSourceSubject(src.db, 3, QStringLiteral("B"));
        test::addSourceSubject(src.db, 4, QStringLiteral("D"));
        // Subject, object and link share the number s. These collide with numbers 1 to 3 in the
        // register, so copying them unshifted would not work.
        for (int s = 1; s <= 4; ++s)
            test::addSourceObject(src.db, s, s, {s});
        src.done();
        Run run;
        Recorder rec;
        rec.answers = answers;
        rec.tick = tick;
        rec.wire(run);
        QCOMPARE(importRegister(src.path, w, run), DbImportOutcome::Completed);
        QCOMPARE(rec.asked.size(), asked);
        QCOMPARE(rec.asked.first(), QStringLiteral("A"));
        QCOMPARE(count(w, "select count(*) from data_object where id_subject = 1"), objectsOfA);
        // The registered subject's own row is never changed.
        QCOMPARE(scalar(w, QStringLiteral("select name from data_subject where inn = 'A'")).toString(), QStringLiteral("зарегистрированный А"));
        // Whatever the answers, A and B stay and C and D are added: 2 + 2 = 4.
        QCOMPARE(count(w, "select count(*) from data_subject"), 4);
        // New subjects after the duplicates come with their objects.
        QCOMPARE(count(w, "select count(*) from data_object o join data_subject s on s.id_subject = o.id_subject where s.inn in ('C', 'D')"), 2);
        // Replaced objects leave nothing behind, rulings and licences included.
        for (const QString &t : test::registerTables().mid(1))
            QCOMPARE(count(w, QStringLiteral("select count(*) from %1 where id_object in (1, 2)").arg(t)) > 0, oldObjectsStay);
    }

    // Link identifiers: the source's + the register's largest at the start,
    // however many objects come (no adding up over the objects); an object
    // whose links would meet identifiers already given (an older file that
    // repeats one) has its links after the largest one so far.
    void linkIdentifiers()
    {
        test::TestHome home;
        QSqlDatabase w = home.db();
        test::addSourceSubject(w, 100, QStringLiteral("7700000000"));
        test::addSourceObject(w, 100, 50, {40});
        const int b = scalar(w, QStringLiteral("select max(id_vd) from dict_join")).toInt() + 1;
        Source src;
        // Dropped before the rows go in, because object 2 repeats link 1 of object 1 and the
        // source must be able to hold both.
        exec(src.db, QStringLiteral("DROP INDEX dict_join_vd"));
        test::addSourceSubject(src.db, 1, QStringLiteral("6600000001"));
        test::addSourceObject(src.db, 1, 1, {1, 2});
        test::addSourceObject(src.db, 1, 2, {1});  // repeats 1
        test::addSourceObject(src.db, 1, 3, {3});
        // Many objects with many links.
        for (int o = 10; o < 130; ++o)
            test::addSourceObject(src.db, 1, o, {1000 + 5 * o, 1001 + 5 * o, 1002 + 5 * o, 1003 + 5 * o, 1004 + 5 * o});
        src.done();
        Run run;
        Recorder rec;
        rec.wire(run);
        QCOMPARE(importRegister(src.path, w, run), DbImportOutcome::Completed);
        // Takes an object number of the source and returns its links in the source's numbering.
        // The object is found at its number + 51, and `b` is taken off each link, so an unshifted
        // link reads as it did in the source.
        auto links = [&](int object) {
            QStringList ids;
            QSqlQuery q = exec(w, QStringLiteral("select id_vd from dict_join where id_object = ? order by id_vd"), {object + 51});
            while (q.next())
                ids << QString::number(q.value(0).toLongLong() - b);
            return ids.join(u',');
        };
        QCOMPARE(links(1), QStringLiteral("1,2"));
        // 1 + b was given to object 1, so this object starts from the largest link so far plus
        // one: (2 + b) + 1 + 1 = 4 + b.
        QCOMPARE(links(2), QStringLiteral("4"));  // after the largest so far (2 + b), + its own 1
        // 3 + b is below the 4 + b given to object 2 but still free, so the ordinary offset
        // applies. Links need to be unique, not rising from object to object.
        QCOMPARE(links(3), QStringLiteral("3"));
        QCOMPARE(links(129), QStringLiteral("1645,1646,1647,1648,1649"));
        // The extra shift for object 2 stays with that object. Had it carried over to the later
        // ones, the maximum would lie above b + 1649.
        QCOMPARE(count(w, "select max(id_vd) from dict_join"), b + 1649);
        QCOMPARE(count(w, "select count(distinct id_vd) from dict_join"), count(w, "select count(*) from dict_join"));
        // Every link's violation rows (article 1 here) carry its new identifier.
        QCOMPARE(count(w, "select count(*) from data_statistic_voilations v where v.id_article_of_law = 1 and not exists "
                          "(select 1 from dict_join j where j.id_vd = v.id_vd and j.id_object = v.id_object)"), 0);
    }

    // "Прервать": the run ends before its next record; what was copied stays.
    void abortKeepsWhatWasDone()
    {
        test::TestHome home;
        QSqlDatabase w = home.db();
        test::addSourceSubject(w, 1, QStringLiteral("B"));
        Source src;
        test::addSourceSubject(src.db, 1, QStringLiteral("A"));
        test::addSourceSubject(src.db, 2, QStringLiteral("B"));
        test::addSourceSubject(src.db, 3, QStringLiteral("C"));
        for (int s = 1; s <= 3; ++s)
            test::addSourceObject(src.db, s, s, {s});
        src.done();
        Run run;
        Recorder rec;
        rec.wire(run);
        // Replaces the callback set by `wire`, so it has to come after it. The flag is raised
        // before the answer is returned, which means that the run sees both at once.
        run.askDuplicate = [&run](const QString &, bool *) {
            run.abort = true;  // "Прервать" pressed while the dialog was up
            return int(AddObjects);
        };
        // The answer was AddObjects, but the abort wins: nothing is added for B, and C is never
        // reached.
        QCOMPARE(importRegister(src.path, w, run), DbImportOutcome::Aborted);
        QCOMPARE(count(w, "select count(*) from data_subject"), 2);  // B and A
        QCOMPARE(count(w, "select count(*) from data_object"), 1);   // A's object only
        // A was finished before the question about B, so its object has its dependent rows too,
        // and not just the main row.
        QCOMPARE(count(w, "select count(*) from data_ruling"), 1);
        QCOMPARE(rec.log.last(), QStringLiteral("Готово!"));
    }

    // Legacy Access files through mdbtools: tables, rows, dates, texts.
    void accessReading()
    {
        const QString dir = test::sourceDir() + QStringLiteral("/../shared/refdata/mdb/");
        if (!QFile::exists(dir + QStringLiteral("nwind.mdb")))
            QSKIP("the sample Access files are not there");
        // The two samples stand for both results: nwind.mdb needs a code page to decode its texts,
        // DateTestDatabase.mdb does not. That is why only the first is opened with one below.
        QVERIFY(accessNeedsCodePage(dir + QStringLiteral("nwind.mdb")));
        QVERIFY(!accessNeedsCodePage(dir + QStringLiteral("DateTestDatabase.mdb")));
        {
            auto src = openSource(dir + QStringLiteral("nwind.mdb"), QStringLiteral("CP1252"));
            QCOMPARE(src->kind(), SourceDb::Access);
            // The table is asked for in small letters here and as "Customers" below, so table
            // names are matched without regard to case. Field names behave the same way with
            // "companyname".
            QVERIFY(src->hasTable(QStringLiteral("customers")));
            // A table name with an umlaut comes out right only if names are decoded with the given
            // code page, not just the field values.
            QVERIFY(src->tables().contains(QStringLiteral("Umsätze")));
            const auto rows = src->rows(QStringLiteral("Customers"));
            QCOMPARE(int(rows.size()), 91);
            QCOMPARE(src->fieldCount(QStringLiteral("Customers")), 11);
            QStringList names;
            for (const SourceRow &r : rows)
                names << r.value(QStringLiteral("companyname")).toString();
            QVERIFY(names.contains(QStringLiteral("Comércio Mineiro")));
            // The second and third arguments narrow the rows to those where the field equals the
            // value, here a text key. The date samples below do the same with a number.
            const auto one = src->rows(QStringLiteral("Customers"), QStringLiteral("CustomerID"), QStringLiteral("FOLKO"));
            QCOMPARE(int(one.size()), 1);
            QCOMPARE(one.front().value(QStringLiteral("City")).toString(), QStringLiteral("Bräcke"));
            // An unknown table is an exception and not an empty list, so a caller cannot mistake
            // it for a table without rows.
            QVERIFY_THROWS_EXCEPTION(SourceError, src->rows(QStringLiteral("no such table")));
        }
        {
            auto src = openSource(dir + QStringLiteral("DateTestDatabase.mdb"));
            const auto rows = src->rows(QStringLiteral("DateTest"), QStringLiteral("IDCol"), 1);
            QCOMPARE(int(rows.size()), 1);
            // A date value without a time is returned as bare ISO text, the form in which the
            // register keeps its dates.
            QCOMPARE(rows.front().value(QStringLiteral("DateCol")).toString(), QStringLiteral("2021-12-02"));
            // Days outside the library's own text range are read exactly.
            const auto far = src->rows(QStringLiteral("DateTest"), QStringLiteral("IDCol"), 2);
            // Access counts days from 1899-12-30, so the expected text is worked out from the day
            // number: 2958101 days later is 9999-01-01.
            QCOMPARE(far.front().value(QStringLiteral("DateTimeCol")).toString(),
                     QDate(1899, 12, 30).addDays(2958101).toString(Qt::ISODate));
            const auto old = src->rows(QStringLiteral("DateTest"), QStringLiteral("IDCol"), 3);
            // This date lies before day 0, so its stored day number is negative and must be
            // counted backwards.
            QCOMPARE(old.front().value(QStringLiteral("DateTimeCol")).toString(), QStringLiteral("1898-01-01"));
            const auto lines = src->rows(QStringLiteral("DateTest"), QStringLiteral("IDCol"), 6);
            // The line break inside the text must survive as CR LF and must not end the row.
            QCOMPARE(lines.front().value(QStringLiteral("LongTextCol")).toString(), QStringLiteral("New line\r\nin field"));
        }
    }
};

// No widget is used here, so a plain QCoreApplication is enough. The generated moc file has to be
// included after the class, because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestImportDb)
#include "test_import_db.moc"
