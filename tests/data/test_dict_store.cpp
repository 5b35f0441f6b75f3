// The dictionaries' store and the register's identifiers: the next keys of
// every table, the classification's paths, articles and types written with
// bound values, a refused statement leaving the table as it was.
#include "data/CalculatorRows.h"
#include "data/Db.h"
#include "data/Dictionaries.h"
#include "data/MaxId.h"
#include "tests/support/TestHome.h"

#include <QSqlQuery>
#include <QtTest>

using namespace kt;

// Runs the dictionaries' store against throwaway registers: each test opens its own TestHome,
// changes rows through the store's functions or plain SQL, and reads them back with direct
// SELECTs. Reading the columns directly matters because a writer and a reader sharing one mistake
// would still agree with each other. Key functions are checked on an emptied table and on one with
// gaps, refusals by the DbError they throw and, for an article, by the unchanged row count.
class TestDictStore : public QObject {
    Q_OBJECT
private slots:
    void nextIds_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("key");
        // Picks the function under test in nextIds(). Both calculator tables carry 5 because one
        // function serves them and takes the table name as an argument.
        QTest::addColumn<int>("which");
        QTest::newRow("subject") << "data_subject" << "id_subject" << 0;
        QTest::newRow("object") << "data_object" << "id_object" << 1;
        QTest::newRow("link") << "dict_join" << "id_vd" << 2;
        QTest::newRow("article") << "dict_article_of_law" << "id_article_of_law" << 3;
        QTest::newRow("type") << "dict_type" << "id_type" << 4;
        QTest::newRow("workers calculator") << "Data_Object_work" << "id" << 5;
        QTest::newRow("soil calculator") << "Data_population_soil" << "id" << 5;
    }
    void nextIds()
    {
        QFETCH(QString, table);
        QFETCH(QString, key);
        QFETCH(int, which);
        test::TestHome home;
        QSqlDatabase db = home.db();
        // The return type is deduced, so all six functions must return the same type for this to
        // compile.
        auto next = [&] {
            switch (which) {
            case 0: return nextSubjectId(db);
            case 1: return nextObjectId(db);
            case 2: return nextLinkId(db);
            case 3: return nextArticleId(db);
            case 4: return nextTypeId(db);
            default: return nextCalculatorRowId(db, table);
            }
        };
        // Table and column names cannot be bound as values, so they are put into the text; they
        // come only from the rows above.
        exec(db, QStringLiteral("DELETE FROM %1").arg(table));
        QCOMPARE(next(), 1);
        // The largest key stands in the middle, so the expected 42 is 41 + 1. Counting rows or
        // taking the last one inserted would both give 4.
        exec(db, QStringLiteral("INSERT INTO %1 (%2) VALUES (7), (41), (3)").arg(table, key));
        QCOMPARE(next(), 42);
    }

    void calculatorTableOutsideTheFourRefused()
    {
        test::TestHome home;
        // A real table with an integer key, yet still refused: the name must be one of the
        // calculators' own, not merely exist.
        QVERIFY_THROWS_EXCEPTION(DbError, nextCalculatorRowId(home.db(), QStringLiteral("data_subject")));
        QVERIFY_THROWS_EXCEPTION(DbError, nextCalculatorRowId(home.db(), QStringLiteral("x; drop table data_subject")));
        QCOMPARE(calcrows::deleteSql(QStringLiteral("Data_Object_work")),
                 QStringLiteral("delete from Data_Object_work where id = :id"));
    }

    void classificationPaths()
    {
        // 1 -> 2 -> 3, 4 at the top; 5 under itself and 6 under a missing
        // parent and the loop 7 <-> 8 are not reached.
        test::TestHome home;
        QSqlDatabase db = home.db();
        exec(db, QStringLiteral("DELETE FROM dict_ved_class"));
        exec(db, QStringLiteral("INSERT INTO dict_ved_class (id_ved_class, parent, name, path) VALUES "
                                "(1, 0, 'a', 'old'), (2, 1, 'b', NULL), (3, 2, 'c', NULL), (4, 0, 'd', NULL),"
                                " (5, 5, 'e', 'kept'), (6, 99, 'f', NULL),"
                                " (7, 8, 'g', NULL), (8, 7, 'h', NULL)"));
        // The result counts the rows given a path: 1, 2, 3 and 4. Row 3 gets "1.2.3.", its
        // ancestors' numbers from the top down, then its own, each followed by a dot.
        QCOMPARE(dicts::rebuildVedClassPaths(db), 4);
        QCOMPARE(scalar(db, QStringLiteral("SELECT path FROM dict_ved_class WHERE id_ved_class = 3")).toString(),
                 QStringLiteral("1.2.3."));
        QCOMPARE(scalar(db, QStringLiteral("SELECT path FROM dict_ved_class WHERE id_ved_class = 4")).toString(),
                 QStringLiteral("4."));
        QCOMPARE(scalar(db, QStringLiteral("SELECT path FROM dict_ved_class WHERE id_ved_class = 5")).toString(),
                 QStringLiteral("kept"));
        QVERIFY(scalar(db, QStringLiteral("SELECT path FROM dict_ved_class WHERE id_ved_class = 6")).isNull());
        // Rows that no path reaches are still listed, so all eight come back.
        QCOMPARE(dicts::vedClasses(db).size(), 8);
        QVERIFY(scalar(db, QStringLiteral("SELECT path FROM dict_ved_class WHERE id_ved_class = 7")).isNull());

        // The four values land in norm, cust, work and pop; joined in that order they read
        // 2.5/101, so swapping work with a neighbour would show.
        dicts::postVedClassNorm(db, 3, 2.5, 1, 0, 1);
        QCOMPARE(scalar(db, QStringLiteral("SELECT norm || '/' || cust || work || pop FROM dict_ved_class WHERE id_ved_class = 3"))
                     .toString(),
                 QStringLiteral("2.5/101"));
    }

    void articlesAndTypesBound()
    {
        test::TestHome home;
        QSqlDatabase db = home.db();
        const int before = dicts::articles(db).size();
        const bool flags[7] = {true, false, false, true, false, false, true};
        // The apostrophe and bracket would end the literal if the name were pasted into the
        // statement. Bound, it comes back character for character.
        const QString quoted = QStringLiteral("ст. 1'); DELETE FROM dict_article_of_law; --");
        const int id = dicts::addArticle(db, QString(), quoted, flags);
        QCOMPARE(dicts::articles(db).size(), before + 1);
        // A null QString must be stored as NULL, not as an empty text.
        QVERIFY(scalar(db, QStringLiteral("SELECT short_name FROM dict_article_of_law WHERE id_article_of_law = ?"), {id}).isNull());
        QCOMPARE(scalar(db, QStringLiteral("SELECT full_name FROM dict_article_of_law WHERE id_article_of_law = ?"), {id}).toString(),
                 quoted);
        {
            // The inner block ends this query before the later statements write to the same table.
            QSqlQuery q = exec(db, QStringLiteral("SELECT cust_food, cust_service, work, pop_water FROM dict_article_of_law"
                                                  " WHERE id_article_of_law = ?"), {id});
            QVERIFY(q.next());
            QString stored;
            for (int f = 0; f < 4; ++f)
                stored += q.value(f).toBool() ? u'1' : u'0';
            QCOMPARE(stored, QStringLiteral("1011"));
        }
        // Without this flag a list lacking the new article would pass, since the loop would
        // compare nothing.
        bool found = false;
        for (const dicts::ArticleRow &a : dicts::articles(db)) {
            if (a.id.toInt() != id)
                continue;
            found = true;
            for (int f = 0; f < 7; ++f)
                QCOMPARE(a.flags[f], flags[f]);
        }
        QVERIFY(found);
        // A short name over 50 characters is refused by the table: nothing added.
        QVERIFY_THROWS_EXCEPTION(DbError, dicts::addArticle(db, QString(51, u'x'), QString(), flags));
        QCOMPARE(dicts::articles(db).size(), before + 1);
        dicts::deleteArticle(db, id);
        QCOMPARE(dicts::articles(db).size(), before);

        const int type = dicts::addSubjectType(db, QStringLiteral("ООО \"Ромашка\"'"));
        // Relies on subjectTypes() listing the newest type last.
        QCOMPARE(dicts::subjectTypes(db).last().name, QStringLiteral("ООО \"Ромашка\"'"));
        QCOMPARE(dicts::subjectTypes(db).last().id, type);
        dicts::deleteSubjectType(db, type);
        for (const dicts::TypeRow &t : dicts::subjectTypes(db))
            QVERIFY(t.id != type);
    }
};

// Supplies a main() without a GUI application, so no display is needed. The .moc include below it
// is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestDictStore)
#include "test_dict_store.moc"
