// The synthetic register generator and the delivered demonstration reference
// data it works over.
#include "generator/Generator.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "data/Register.h"
#include "tests/support/TestHome.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

using namespace kt;

namespace {

// Generates registers and checks the result almost wholly with SQL. One register is filled once,
// before the tests, and the invariant tests only read it; the tests for repeatable output and for
// the command line create registers of their own. Many checks count the rows that break a rule and
// expect 0, while others ask for more than 0 to prove that a wanted irregularity really occurs.
// This list names the tables that go into the digest used to compare two registers.
const QStringList kRegisterTables = {
    "data_subject", "data_object", "dict_join", "data_statistic_voilations", "Data_Object_population",
    "data_last_inspection", "data_inpection_statistics", "data_license", "data_ruling", "Data_Object_work",
    "Data_customers_service", "Data_population_air", "Data_population_soil", "Data_customers_product",
    "Data_customers_food"};

// A digest of every register table's rows in storage order.
QByteArray dump(const QSqlDatabase &db)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    for (const QString &t : kRegisterTables) {
        // Sorting by rowid fixes the order, so two registers give the same digest only if their
        // rows were also stored in the same sequence.
        QSqlQuery q = exec(db, QStringLiteral("select * from %1 order by rowid").arg(t));
        // The table name is hashed too, so the same rows held in a different table change the
        // digest.
        h.addData(t.toUtf8());
        while (q.next()) {
            // Each value ends with a separator byte, which keeps "ab","c" apart from "a","bc".
            // NULL gets a byte of its own, so it differs from an empty text.
            for (int i = 0; i < q.record().count(); ++i)
                h.addData((q.value(i).isNull() ? QStringLiteral("\x01") : q.value(i).toString() + u'\x02').toUtf8());
            h.addData("\n");
        }
    }
    return h.result();
}

qint64 count(const QSqlDatabase &db, const QString &sql) { return scalar(db, sql).toLongLong(); }

} // namespace

// Qt Test runs initTestCase before the other slots and the _data slots before their tests. A new
// test may read the shared register but should not write to it, because the exact counts elsewhere
// depend on it staying as generated.
class TestGenerator : public QObject {
    Q_OBJECT

    test::TestHome home;
    QSqlDatabase big;  // one generated register shared by the invariant tests

    // The name serves both as file name and as connection name, so each call within the run needs
    // a different one.
    QSqlDatabase freshRegister(const QString &name)
    {
        const QString path = QDir(home.dir()).filePath(name + QStringLiteral(".db"));
        createRegister(path, RegisterKind::Working);
        return openRegister(path, name, RegisterKind::Working);
    }

private slots:
    // Fills the shared register and compares the counts that the generator reports with what is
    // really in the tables.
    void initTestCase()
    {
        big = home.db();
        gen::Options opt;
        opt.subjects = 1500;
        opt.seed = 42;
        // A fixed day keeps the dates independent of the clock. supervisionRows repeats this day
        // in its SQL, so the two must change together.
        opt.today = QDate(2024, 1, 1);
        const gen::Stats s = gen::generate(big, opt);
        QCOMPARE(s.subjects, 1500);
        // vd tells the two kinds of object apart, 0 for real and 1 for pseudo-objects, and the
        // generator reports them separately.
        QCOMPARE(s.objects, count(big, "select count(*) from data_object where vd = 0"));
        QCOMPARE(s.pseudoObjects, count(big, "select count(*) from data_object where vd = 1"));
        QCOMPARE(s.violations, count(big, "select count(*) from data_statistic_voilations"));
    }

    // Valid numbers of each length, and the same kinds of number with one digit, the length or one
    // character spoiled.
    void checkDigits_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<bool>("inn");
        QTest::addColumn<bool>("valid");
        QTest::newRow("INN of a legal entity") << "7707083893" << true << true;
        QTest::newRow("INN of another legal entity") << "7736050003" << true << true;
        QTest::newRow("INN of a person") << "500100732259" << true << true;
        QTest::newRow("INN, last digit wrong") << "7707083894" << true << false;
        // A 12-digit INN ends in two check digits. This row spoils the first of them and the next
        // row the second, so both have to be tested.
        QTest::newRow("INN of a person, 11th digit wrong") << "500100732269" << true << false;
        QTest::newRow("INN of a person, 12th digit wrong") << "500100732258" << true << false;
        QTest::newRow("INN of 11 digits") << "77070838930" << true << false;
        QTest::newRow("INN with a letter") << "77070838a3" << true << false;
        QTest::newRow("INN empty") << "" << true << false;
        // The last digit is the rest of the others divided by 11: 102770013219 leaves 5.
        QTest::newRow("OGRN") << "1027700132195" << false << true;
        // 102770000002 leaves 10 when divided by 11, which is no single digit; its last digit, 0,
        // is used.
        QTest::newRow("OGRN, remainder 10 gives 0") << "1027700000020" << false << true;
        // The 15-digit form divides by 13 instead: 30450011600015 leaves 7. In the next row
        // 30450011600005 leaves 10, which again gives 0.
        QTest::newRow("OGRNIP") << "304500116000157" << false << true;
        QTest::newRow("OGRNIP, remainder 10 gives 0") << "304500116000050" << false << true;
        QTest::newRow("OGRN, last digit wrong") << "1027700132196" << false << false;
        QTest::newRow("OGRNIP, last digit wrong") << "304500116000158" << false << false;
        QTest::newRow("OGRN of 14 digits") << "10277001321950" << false << false;
        // The length is right, 13 characters, but the last one is not a digit.
        QTest::newRow("OGRN with a blank") << "102770013219 " << false << false;
    }
    void checkDigits()
    {
        QFETCH(QString, number);
        QFETCH(bool, inn);
        QFETCH(bool, valid);
        QCOMPARE(inn ? gen::isValidInn(number) : gen::isValidOgrn(number), valid);
        // Cuts the check digits off and has them computed again: two for a 12-digit INN, otherwise
        // one. The stems left over have 9, 10, 12 or 14 digits, so the length alone tells which
        // kind of number to complete.
        if (valid)
            QCOMPARE(gen::withCheckDigits(number.left(number.size() - (number.size() == 12 && inn ? 2 : 1))), number);
    }

    // The same seed must give the same register, another seed a different one, and a second run
    // must add to a register without clashing.
    void deterministicForSeed()
    {
        QSqlDatabase a = freshRegister("seedA"), b = freshRegister("seedB"), c = freshRegister("seedC");
        gen::Options opt;
        opt.subjects = 150;
        opt.seed = 7;
        opt.today = QDate(2024, 3, 1);
        gen::generate(a, opt);
        gen::generate(b, opt);
        // Only the seed differs from the first two runs, so a changed digest can come from nothing
        // else in the options.
        opt.seed = 8;
        gen::generate(c, opt);
        QCOMPARE(dump(a), dump(b));
        QVERIFY(dump(a) != dump(c));
        // A second run on the same register continues its identifiers.
        opt.seed = 7;
        // Register a now gets seed 7 for the second time. Starting the numbering afresh would
        // repeat its ids and INNs; 150 and 150 subjects must give 300 different ones.
        gen::generate(a, opt);
        QCOMPARE(count(a, "select count(*) from data_subject"), 300);
        QCOMPARE(count(a, "select count(distinct id_subject) from data_subject"), 300);
        QCOMPARE(count(a, "select count(distinct id_object) from data_object"), count(a, "select count(*) from data_object"));
        QCOMPARE(count(a, "select count(distinct id_vd) from dict_join"), count(a, "select count(*) from dict_join"));
        QCOMPARE(count(a, "select count(distinct INN) from data_subject"), 300);
    }

    // Checks number lengths, leading digits and the form of activity for each subject, telling
    // persons from entities by the name.
    void subjectsHaveValidNumbers()
    {
        QSqlQuery q = exec(big, "select INN, OGRN, id_form_of_activity, name from data_subject");
        int entities = 0, persons = 0;
        while (q.next()) {
            const QString inn = q.value(0).toString(), ogrn = q.value(1).toString(), name = q.value(3).toString();
            QVERIFY2(gen::isValidInn(inn), qPrintable(inn));
            QVERIFY2(gen::isValidOgrn(ogrn), qPrintable(ogrn));
            // The prefix includes the blank, so a name whose first word merely starts with these
            // letters is not taken for a person.
            const bool person = name.startsWith(QStringLiteral("ИП "));
            QCOMPARE(inn.size(), person ? 12 : 10);
            QCOMPARE(ogrn.size(), person ? 15 : 13);
            QVERIFY(ogrn.startsWith(person ? u'3' : u'1'));
            // The form may be missing, as NULL or 0. If it is given, it must be 2 for a person and
            // 1 for an entity; the last check of this test asks that some are missing.
            if (!q.value(2).isNull() && q.value(2).toInt() != 0)
                QCOMPARE(q.value(2).toInt(), person ? 2 : 1);
            (person ? persons : entities)++;
        }
        QVERIFY(entities > persons);
        QVERIFY(persons > 50);
        QCOMPARE(count(big, "select count(distinct INN) from data_subject"), 1500);
        QVERIFY(count(big, "select count(*) from data_subject where id_form_of_activity is null or id_form_of_activity = 0") > 0);
    }

    // Checks how many objects a subject has, where they lie and whether their codes exist in the
    // reference tables.
    void objectsPerSubject()
    {
        // The vd condition stands in the join and not in the where clause, so a subject without
        // real objects stays in the result with n = 0 and is caught by n < 1.
        QCOMPARE(count(big, "select count(*) from (select s.id_subject, count(o.id_object) n from data_subject s "
                            "left join data_object o on o.id_subject = s.id_subject and o.vd = 0 group by s.id_subject) "
                            "where n < 1 or n > 10"), 0);
        // The stored counter matches the real objects.
        QCOMPARE(count(big, "select count(*) from data_subject s where obj_count <> "
                            "(select count(*) from data_object o where o.id_subject = s.id_subject and o.vd = 0)"), 0);
        // Shows that the upper part of the range 1 to 10 is really used, which the check above
        // would not notice.
        QVERIFY(count(big, "select max(n) from (select count(*) n from data_object where vd = 0 group by id_subject)") >= 8);
        // Mostly the home region, its real districts; a few elsewhere or without district.
        const qint64 objects = count(big, "select count(*) from data_object where vd = 0");
        const qint64 home = count(big, "select count(*) from data_object where vd = 0 and code_ter = 29 "
                                       "and OKATO between 1100000000 and 1199999999");
        // More than nine tenths but not the whole: of 5000 objects, at least 4501 and at most 4999
        // lie in the home region.
        QVERIFY(home > objects * 9 / 10);
        QVERIFY(home < objects);
        QVERIFY(count(big, "select count(*) from data_object where vd = 0 and OKATO = 0") > 0);
        // 0 means no district and is left out; other codes must be found in the district table.
        QCOMPARE(count(big, "select count(*) from data_object o where vd = 0 and OKATO <> 0 "
                            "and not exists (select 1 from dict_okato k where k.dist_code = o.OKATO)"), 0);
        QCOMPARE(count(big, "select count(*) from data_object o where OKVED_object is not null "
                            "and not exists (select 1 from dict_okved k where k.OKVED = o.OKVED_object)"), 0);
        QCOMPARE(count(big, "select count(*) from data_object where vd = 1 and code_ter <> 0"), 0);
        QVERIFY(count(big, "select count(*) from data_object where vd = 1") > 20);
    }

    // Checks the links between objects and classes, and the violation rows that hang on each link.
    void linksAndViolationRows()
    {
        // Each link: an existing leaf class under its own law, and either one
        // row per article of that law, or (deliberately, rarely) none.
        QCOMPARE(count(big, "select count(*) from dict_join j left join dict_ved_class c on c.id_ved_class = j.id_ved_class "
                            "where c.id_ved_class is null or c.id_type_law <> j.id_type_law "
                            "or exists (select 1 from dict_ved_class k where k.parent = j.id_ved_class)"), 0);
        const qint64 links = count(big, "select count(*) from dict_join");
        // Links without a violation row. They must exist but stay below one in fifty, so 1000
        // links allow at most 19.
        const qint64 bare = count(big, "select count(*) from dict_join j where not exists "
                                       "(select 1 from data_statistic_voilations v where v.id_vd = j.id_vd)");
        QVERIFY(bare > 0);
        QVERIFY(bare < links / 50);
        // Compares the number of different articles found under a link with the number its law
        // has. Links without rows are left out here, as they are allowed above.
        QCOMPARE(count(big, "select count(*) from dict_join j where exists (select 1 from data_statistic_voilations v where v.id_vd = j.id_vd) "
                            "and (select count(distinct v.id_article_of_law) from data_statistic_voilations v join dict_article_of_law a "
                            "on a.id_article_of_law = v.id_article_of_law and a.id_type_law = j.id_type_law where v.id_vd = j.id_vd) "
                            "<> (select count(*) from dict_article_of_law a where a.id_type_law = j.id_type_law)"), 0);
        // A violation row repeats the object, class and law of its link; the copies must agree
        // with the link.
        QCOMPARE(count(big, "select count(*) from data_statistic_voilations v join dict_join j on j.id_vd = v.id_vd "
                            "where v.id_object <> j.id_object or v.id_ved_class <> j.id_ved_class or v.id_type_law <> j.id_type_law "
                            "or v.chk <> 0"), 0);
        // The comparison above counts different articles and would miss a repeated one; together
        // the two checks mean exactly one row per article.
        QCOMPARE(count(big, "select count(*) from (select id_vd, id_article_of_law from data_statistic_voilations "
                            "group by id_vd, id_article_of_law having count(*) > 1)"), 0);
        QVERIFY(count(big, "select count(*) from data_statistic_voilations where number_of_voilations > 0") > links / 10);
        QVERIFY(count(big, "select count(*) from dict_join where id_type_law = 2") > 0);
    }

    // Checks which links the supervision tables refer to, then that the irregular cases appear in
    // the data.
    void supervisionRows()
    {
        // Real objects' rows carry id_vd 0; a pseudo-object's rows carry one
        // of its own links.
        for (const char *t : {"Data_Object_population", "data_last_inspection", "data_inpection_statistics", "data_ruling", "data_license"}) {
            const QString table = QString::fromLatin1(t);
            // Counts both ways of breaking the rule: a real object whose row names a link, and a
            // pseudo-object whose row names no link or one of another object.
            QCOMPARE(count(big, QStringLiteral("select count(*) from %1 d join data_object o on o.id_object = d.id_object "
                                               "where (o.vd = 0 and d.id_vd <> 0) or (o.vd = 1 and not exists "
                                               "(select 1 from dict_join j where j.id_vd = d.id_vd and j.id_object = d.id_object))").arg(table)), 0);
            QVERIFY2(count(big, QStringLiteral("select count(*) from %1").arg(table)) > 0, t);
        }
        QVERIFY(count(big, "select count(*) from Data_Object_population d join data_object o on o.id_object = d.id_object where o.vd = 1") > 0);
        // Quirks a real register has: objects without population, with two
        // population rows, empty counts.
        QVERIFY(count(big, "select count(*) from data_object o where vd = 0 and not exists "
                           "(select 1 from Data_Object_population p where p.Id_Object = o.id_object)") > 0);
        // Two population rows for one real object, so code that reads this table cannot expect a
        // single row per object.
        QVERIFY(count(big, "select count(*) from (select Id_Object from Data_Object_population where id_vd = 0 "
                           "group by Id_Object having count(*) = 2)") > 0);
        // The quoted column begins with a Cyrillic letter that looks like the Latin P of its
        // neighbours; retyped in Latin it would be a different name.
        QVERIFY(count(big, "select count(*) from Data_Object_population where P_work is null or P_customers_service is null "
                           "or P_customers_product is null or P_customers_food is null or \"Р_air\" is null "
                           "or P_water is null or P_soil is null") > 0);
        QVERIFY(count(big, "select count(*) from Data_Object_population where \"Р_air\" > 0") > 0);
        // Tests with violations are a part of the tests made, so they can never be the larger
        // number.
        QVERIFY(count(big, "select count(*) from data_inpection_statistics where number_of_labtest_violations > number_of_labtext") == 0);
        // The day given to the generator, as ISO text, which sorts in date order. No inspection
        // may fall on that day or later.
        QVERIFY(count(big, "select count(*) from data_last_inspection where date_last_inspection >= '2024-01-01'") == 0);
        QVERIFY(count(big, "select count(*) from (select id_object from data_license group by id_object having count(*) >= 2)") > 0);
        for (const char *t : {"Data_Object_work", "Data_customers_service", "Data_population_air", "Data_population_soil",
                              "Data_customers_product", "Data_customers_food"})
            QVERIFY2(count(big, QStringLiteral("select count(*) from %1").arg(QString::fromLatin1(t))) > 0, t);
    }

    // The demonstration reference tables hang together.
    void referenceData()
    {
        QSqlDatabase db = big;
        // Joins each class to its parent, so one pass can compare its path with the path built
        // from the parent's.
        QSqlQuery q = exec(db, "select c.id_ved_class, c.path, p.path, c.parent from dict_ved_class c "
                               "left join dict_ved_class p on p.id_ved_class = c.parent");
        int classes = 0;
        while (q.next()) {
            ++classes;
            // A path is the parent's path, the own id and a point; parent 0 marks a top class.
            // Class 7 under a class with path "3." must have "3.7.".
            const QString expected = (q.value(3).toInt() == 0 ? QString() : q.value(2).toString()) + q.value(0).toString() + u'.';
            QCOMPARE(q.value(1).toString(), expected);
        }
        QVERIFY(classes > 40);
        // The pattern needs three points, which is a class at least three levels deep.
        QVERIFY(count(db, "select count(*) from dict_ved_class where path like '%.%.%.'") > 0);
        QCOMPARE(count(db, "select count(*) from dict_ved_class where work not between 0 and 2 or cust not between 0 and 2 "
                           "or pop not between 0 and 2 or child not between 0 and 2 or zpp not between 0 and 2 "
                           "or epid not between 0 and 2 or norm <= 0 or P <= 0 or P > 1 or U <= 0 or U > 1"), 0);
        // Every class: its selectors, work conditions, and damage and frequency
        // rows for every article of its law.
        QCOMPARE(count(db, "select count(*) from dict_ved_class c where (select count(*) from dict_vd_pop s where s.id_ved_class = c.id_ved_class) <> 1 "
                           "or (select count(*) from dict_work w where w.id_ved_class = c.id_ved_class) <> 1"), 0);
        // Pairs each class with the articles of its law and counts the pairs that lack a damage
        // row or a frequency row.
        QCOMPARE(count(db, "select count(*) from dict_ved_class c join dict_article_of_law a on a.id_type_law = c.id_type_law "
                           "where not exists (select 1 from Health_demage h where h.id_ved_class = c.id_ved_class and h.id_article_of_law = a.id_article_of_law) "
                           "or not exists (select 1 from Frequencies f where f.id_ved_class = c.id_ved_class and f.id_article_of_law = a.id_article_of_law)"), 0);
        QCOMPARE(count(db, "select count(*) from dict_vd_pop where work not in (1,2,3) or service not in (1,2,3) or food not in (1,2,3) "
                           "or prod not in (1,2,3) or air not in (1,2,3) or water not in (1,2,3) or soil not in (1,2,3)"), 0);
        // The five shares must add up to 1; the tolerance allows for rounding in floating-point
        // sums.
        QCOMPARE(count(db, "select count(*) from dict_work where abs(q1 + q2 + q3 + q4 + q5 - 1) > 0.0001"), 0);
        // The scale: six decree-806 categories, in class order by label, with
        // falling lower borders.
        const QStringList names = {"чрезвычайно высокий риск", "высокий риск", "значительный риск", "средний риск",
                                   "умеренный риск", "низкий риск"};
        // Sorted by label text, the order that the calculation uses, so each label has to begin
        // with its class number.
        QSqlQuery s = exec(db, "select name, border from Scale order by name");
        // Starts above the borders so that the first row passes; after that each border must be
        // strictly lower than the one before.
        double previous = 1e9;
        for (int k = 0; k < names.size(); ++k) {
            QVERIFY(s.next());
            QVERIFY2(s.value(0).toString().startsWith(QString::number(k + 1)) && s.value(0).toString().endsWith(u' ' + names[k]),
                     qPrintable(s.value(0).toString()));
            QVERIFY(s.value(1).toDouble() < previous);
            previous = s.value(1).toDouble();
        }
        // Ends the set: exactly as many scale rows as names, not more.
        QVERIFY(!s.next());
        // With the next line this means a single row whose six factors are all positive.
        QCOMPARE(count(db, "select count(*) from Power where work > 0 and cust > 0 and pop > 0 and child > 0 and zpp > 0 and epid > 0"), 1);
        QCOMPARE(count(db, "select count(*) from Power"), 1);
        QVERIFY(count(db, "select count(*) from dict_type") >= 3);
    }

    // Exit code 0 goes with the requested number of subjects, and 2 with refused arguments and a
    // register left without subjects.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("rc");
        QTest::addColumn<int>("subjects");
        QTest::newRow("generates") << QStringList{"gen", "--subjects", "20", "--seed", "3"} << 0 << 20;
        QTest::newRow("no count") << QStringList{"gen"} << 2 << 0;
        QTest::newRow("count not a number") << QStringList{"gen", "--subjects", "many"} << 2 << 0;
        QTest::newRow("count zero") << QStringList{"gen", "--subjects", "0"} << 2 << 0;
        QTest::newRow("bad seed") << QStringList{"gen", "--subjects", "5", "--seed", "-1"} << 2 << 0;
    }
    // Runs the command-line program as a separate process on a new register and then opens that
    // register to see what was written.
    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(int, rc);
        QFETCH(int, subjects);
        // The data tag goes into the file name, with blanks turned into hyphens, so each data row
        // works on its own file.
        const QString path = QDir(home.dir()).filePath(QStringLiteral("cli-%1.db").arg(QTest::currentDataTag()).replace(u' ', u'-'));
        createRegister(path, RegisterKind::Working);
        QProcess p;
        p.start(QDir(test::binDir()).filePath(QStringLiteral("kartoteka-cli")), QStringList{"--db", path} + args);
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), rc);
        // A refused call must explain itself on the error output. The expected count of 20 is
        // written out because just one data row succeeds; a second one would need its own number.
        if (rc != 0)
            QVERIFY(!p.readAllStandardError().isEmpty());
        else
            QVERIFY(QString::fromUtf8(p.readAllStandardOutput()).contains(QStringLiteral("Субъектов: 20")));
        QSqlDatabase db = openRegister(path, QStringLiteral("cli"), RegisterKind::Working);
        QCOMPARE(count(db, "select count(*) from data_subject"), subjects);
        // The local handle is released before the connection is closed, since Qt expects no copy
        // in use when a connection is removed. The next data row opens one under the same name.
        db = QSqlDatabase();
        closeConnection(QStringLiteral("cli"));
    }
};

QTEST_GUILESS_MAIN(TestGenerator)
#include "test_generator.moc"
