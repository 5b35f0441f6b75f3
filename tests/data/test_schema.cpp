// The register's tables, columns, their physical order, size limits and views.
#include "data/Connections.h"
#include "data/Db.h"
#include "data/Register.h"
#include "tests/support/TestHome.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

using namespace kt;

class TestSchema : public QObject {
    Q_OBJECT
private:
    static QStringList columns(const QSqlDatabase &db, const QString &table)
    {
        QStringList out;
        // cid is the column's position in the table, so ordering by it gives the order that an
        // INSERT without a column list follows.
        QSqlQuery q = exec(db, QStringLiteral("SELECT name FROM pragma_table_info(?) ORDER BY cid"), {table});
        while (q.next())
            out << q.value(0).toString();
        return out;
    }

private slots:
    // cols is one string with a single space between names, since the test splits on that space; a
    // doubled space would produce an empty name. positional set to true adds the insert without a
    // column list, while false stops after comparing names and order.
    void columnOrder_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("cols");
        QTest::addColumn<bool>("positional");
        QTest::newRow("data_subject") << "data_subject"
            << "id_subject INN name OKVED adr_MO adr_index adr_street adr_building OGRN date_registration date_begin "
               "date_end id_form_of_activity id_type R_class_mr obj_count soc category year R_class_806" << true;
        QTest::newRow("data_object") << "data_object"
            << "id_object id_subject OKVED_object name OKATO adr_index adr_MO adr_street adr_building code_ter vd soc" << true;
        QTest::newRow("dict_join") << "dict_join" << "id_ved_class id_object id_type_law id_vd" << true;
        QTest::newRow("violations") << "data_statistic_voilations"
            << "id_object id_article_of_law id_ved_class id_type_law number_of_voilations chk id_vd" << true;
        // The first letter of Р_air is the Cyrillic one, unlike the Latin P of the names around
        // it. Retyping it in Latin makes the row fail, as cyrillicAirColumn shows.
        QTest::newRow("population") << "Data_Object_population"
            << "Id_Object P_work P_customers_service P_customers_product P_customers_food Р_air P_water P_soil id_vd" << true;
        QTest::newRow("last inspection") << "data_last_inspection"
            << "id_object date_last_inspection number_of_inspections id_vd" << true;
        QTest::newRow("lab tests") << "data_inpection_statistics"
            << "id_object number_of_labtext number_of_labtest_violations id_vd" << true;
        QTest::newRow("license") << "data_license" << "id_object date_license number_license comment_license id_vd" << true;
        QTest::newRow("ruling") << "data_ruling" << "id_object date_ruling number_ruling comment_ruling id_vd" << true;
        QTest::newRow("risk_each_obj") << "risk_each_obj"
            << "id_subject id_object id_ved_class R R_class L S Rang plan work_h cust_h pop_h child_h zpp_h epid_h "
               "Rw Rs Rp Rf Rair Rsoil Rwater" << true;
        QTest::newRow("risk_obj") << "risk_obj"
            << "id_subject id_ved_class R R_class L S Rang Rw Rs Rp Rf Rair Rsoil Rwater" << true;
        QTest::newRow("risk_806") << "risk_806" << "id_subject id_object id_ved_class P U M K L R R_class" << true;
        QTest::newRow("risk_vd") << "risk_vd" << "id_subject id_ved_class R R_class L S rang" << true;
        QTest::newRow("dict_okved") << "dict_okved" << "id_okved id_parent name OKVED" << true;
        QTest::newRow("work calc") << "Data_Object_work" << "id N Population_name t1 t2 id_vd id_object" << false;
        QTest::newRow("service calc") << "Data_customers_service" << "id Type_name V T t2 id_vd id_object" << false;
        QTest::newRow("air calc") << "Data_population_air" << "id Type_name r p klass id_vd id_object" << false;
        QTest::newRow("soil calc") << "Data_population_soil" << "id Type_name r p id_vd id_object" << false;
        QTest::newRow("product calc") << "Data_customers_product" << "id V C id_vd id_object" << false;
        QTest::newRow("food calc") << "Data_customers_food" << "id V M id_vd id_object" << false;
        QTest::newRow("classification") << "dict_ved_class"
            << "id_ved_class parent name id_type_law work cust pop child zpp epid norm path P U" << false;
        QTest::newRow("articles") << "dict_article_of_law"
            << "id_article_of_law parent short_name full_name id_type_law cust_food cust_product cust_service work "
               "pop_water pop_soil pop_air cust pop" << false;
        QTest::newRow("Health_demage") << "Health_demage" << "id_article_of_law id_ved_class child grown all" << false;
        QTest::newRow("dict_work") << "dict_work" << "id_ved_class R1 R2 R3 R4 R5 q1 q2 q3 q4 q5" << false;
        QTest::newRow("dict_okato") << "dict_okato" << "dist_code dist_name OKTMO" << false;
    }
    // Works in two steps: the names must match in number, spelling and order, and then, for
    // positional tables, a full row is written and read back by position.
    void columnOrder()
    {
        QFETCH(QString, table);
        QFETCH(QString, cols);
        QFETCH(bool, positional);
        test::TestHome home;
        QSqlDatabase db = home.db();
        // The length of this list also sets how many placeholders and values the insert gets, so
        // the comparison of names has to pass first for the insert to fit the table.
        const QStringList expected = cols.split(u' ');
        QCOMPARE(columns(db, table), expected);
        if (!positional)
            return;
        // A positional insert of the documented order stores each value in its column.
        QStringList marks;
        QVariantList values;
        // Flag columns get 1 instead of their position. In data_object, vd is the eleventh column
        // and would otherwise get 11, and valuesThatDoNotFit expects vd to refuse even a 2.
        auto isFlag = [](const QString &c) { return c == QLatin1String("soc") || c == QLatin1String("vd") || c == QLatin1String("chk"); };
        for (int i = 0; i < expected.size(); ++i) {
            marks << QStringLiteral("?");
            // A date column needs a real ISO date, so its position becomes the day, padded to two
            // digits: date_registration, tenth in data_subject, gets 2020-01-10 and date_begin
            // gets 2020-01-11. That keeps neighbouring dates different and holds for positions up
            // to 31.
            if (expected[i].startsWith(QLatin1String("date_")))
                values << QVariant(QStringLiteral("2020-01-%1").arg(i + 1, 2, 10, QChar(u'0')));
            else if (isFlag(expected[i]))
                values << QVariant(1);
            else
                values << QVariant(i + 1);
        }
        // Only the table name and the question marks are spliced into the text, because an
        // identifier cannot be bound; the values go in as parameters.
        exec(db, QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(table, marks.join(u',')), values);
        // Some of these tables, such as dict_okved, are delivered with rows, so the new row has to
        // be picked out by its rowid. last_insert_rowid() belongs to the connection, so no other
        // insert may come between the two statements.
        QSqlQuery q = exec(db, QStringLiteral("SELECT * FROM %1 WHERE rowid = last_insert_rowid()").arg(table));
        QVERIFY(q.next());
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(q.value(i), values[i]);
    }

    // Two names that look alike on screen must stay different to the database: the one with the
    // Cyrillic first letter stores and returns 95, and the Latin one is refused both bare and
    // quoted.
    void cyrillicAirColumn()
    {
        test::TestHome home;
        QSqlDatabase db = home.db();
        exec(db, QStringLiteral("INSERT INTO Data_Object_population (Id_Object, \"Р_air\", id_vd) VALUES (1, 95, 0)"));
        QCOMPARE(scalar(db, QStringLiteral("SELECT \"Р_air\" FROM Data_Object_population")).toInt(), 95);
        QVERIFY_THROWS_EXCEPTION(DbError, exec(db, QStringLiteral("SELECT P_air FROM Data_Object_population")));
        // The quoted form is tested separately because SQLite can be set up to read an unknown
        // name in double quotes as a string literal. The query would then succeed and return the
        // name as text, hiding the mistake.
        QVERIFY_THROWS_EXCEPTION(DbError, exec(db, QStringLiteral("SELECT \"P_air\" FROM Data_Object_population")));
    }

    // Each statement has one placeholder for the value under test. The length limits are tried in
    // pairs, the longest text accepted and one character more refused: 50 and 51 for INN, 255 and
    // 256 for name.
    void valuesThatDoNotFit_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("INN of 50") << "INSERT INTO data_subject (id_subject, INN) VALUES (1, ?)" << QVariantList{QString(50, u'1')} << true;
        QTest::newRow("INN of 51") << "INSERT INTO data_subject (id_subject, INN) VALUES (1, ?)" << QVariantList{QString(51, u'1')} << false;
        // 255 Cyrillic letters take 510 bytes in UTF-8, so accepting them shows that the limit
        // counts characters and not bytes.
        QTest::newRow("Cyrillic name of 255") << "INSERT INTO data_subject (id_subject, name) VALUES (1, ?)" << QVariantList{QString(255, u'Ж')} << true;
        QTest::newRow("Cyrillic name of 256") << "INSERT INTO data_subject (id_subject, name) VALUES (1, ?)" << QVariantList{QString(256, u'Ж')} << false;
        QTest::newRow("ruling number of 101") << "INSERT INTO data_ruling (id_object, number_ruling, id_vd) VALUES (1, ?, 0)" << QVariantList{QString(101, u'7')} << false;
        QTest::newRow("text into an integer") << "INSERT INTO data_object (id_object, code_ter) VALUES (1, ?)" << QVariantList{QStringLiteral("abc")} << false;
        // Digits given as text are accepted because they convert to a number without loss, while
        // abc in the row before has no such conversion.
        QTest::newRow("digits into an integer") << "INSERT INTO data_object (id_object, code_ter) VALUES (1, ?)" << QVariantList{QStringLiteral("29")} << true;
        // 29 February exists in 2020, a leap year, so a check that allowed only 28 days would fail
        // here.
        QTest::newRow("ISO date") << "INSERT INTO data_subject (id_subject, date_begin) VALUES (1, ?)" << QVariantList{QStringLiteral("2020-02-29")} << true;
        QTest::newRow("not a date") << "INSERT INTO data_subject (id_subject, date_begin) VALUES (1, ?)" << QVariantList{QStringLiteral("31.02.2020")} << false;
        QTest::newRow("Yes/No 2") << "INSERT INTO data_object (id_object, vd) VALUES (1, ?)" << QVariantList{2} << false;
        // The value is above 2147483647, so the column has to keep more than 32 bits. The cast
        // picks a type that QVariant can hold directly.
        QTest::newRow("12-digit OKATO") << "INSERT INTO data_object (id_object, OKATO) VALUES (1, ?)" << QVariantList{qlonglong(45286565000)} << true;
    }
    void valuesThatDoNotFit()
    {
        QFETCH(QString, sql);
        QFETCH(QVariantList, values);
        QFETCH(bool, accepted);
        test::TestHome home;
        QSqlDatabase db = home.db();
        bool ok = true;
        // Only DbError counts as a refusal. An exception of another type leaves the test and is
        // reported as a failure, not taken for a value that did not fit.
        try {
            exec(db, sql, values);
        } catch (const DbError &) {
            ok = false;
        }
        QCOMPARE(ok, accepted);
    }

    // staging tells which database holds the view: false reads it from the home's working
    // register, true from the staging file, which the test opens itself.
    void viewsHaveTheirColumns_data()
    {
        QTest::addColumn<bool>("staging");
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("cols");
        QTest::newRow("Query2") << false << "Query2" << "id_subject mr";
        QTest::newRow("yyy3") << false << "yyy3" << "num code_ter id_object";
        QTest::newRow("fff") << false << "fff" << "num id_object V M";
        QTest::newRow("fff1") << false << "fff1" << "num id_object V C";
        QTest::newRow("fff2") << false << "fff2" << "num id_object V T t22";
        QTest::newRow("fff3") << false << "fff3" << "num id_object N t1 t23";
        QTest::newRow("fff4") << false << "fff4" << "num id_object klass r p";
        QTest::newRow("fff5") << false << "fff5" << "num id_object r p";
        QTest::newRow("obj_count") << true << "obj_count"
            << "id_subject inn name OKVED adr_MO adr_index adr_street adr_building OGRN date_registration date_begin "
               "date_end id_form_of_activity id_type Objects_count category";
        QTest::newRow("q_data_object") << true << "q_data_object"
            << "id_subject id_object id name OKVED_object OKATO adr_index adr_MO adr_street adr_building code_ter vd soc";
        QTest::newRow("q_dict_join") << true << "q_dict_join" << "id_ved_class id_object id_type_law id_vd id";
        QTest::newRow("q_data_statistic_voilations") << true << "q_data_statistic_voilations"
            << "id_object id_article_of_law id_ved_class id_type_law number_of_voilations chk id_vd";
        QTest::newRow("q_data_last_inspection") << true << "q_data_last_inspection" << "id_object date_last_inspection number_of_inspections";
        QTest::newRow("q_data_inpection_statistics") << true << "q_data_inpection_statistics"
            << "id_object number_of_labtext number_of_labtest_violations";
        // The view gives its key as id_object although the table spells it Id_Object. SQL ignores
        // the difference, but the comparison of names here does not.
        QTest::newRow("q_Data_Object_population") << true << "q_Data_Object_population"
            << "id_object P_work P_customers_service P_customers_product P_customers_food Р_air P_water P_soil";
    }
    void viewsHaveTheirColumns()
    {
        QFETCH(bool, staging);
        QFETCH(QString, view);
        QFETCH(QString, cols);
        test::TestHome home;
        // The staging file gets a connection name of its own, so it can be open beside the home's
        // connection and be closed separately.
        QSqlDatabase db = staging ? openRegister(home.loadPath(), QStringLiteral("staging"), RegisterKind::Staging) : home.db();
        {
            // The inner braces end the query before closeConnection runs, because Qt does not
            // expect a connection to be removed while a query still uses it.
            QSqlQuery q = exec(db, QStringLiteral("SELECT * FROM %1").arg(view));
            QStringList names;
            // The record describes the columns of the SELECT even when it returns no rows, so the
            // views need no data for this check.
            for (int i = 0; i < q.record().count(); ++i)
                names << q.record().fieldName(i);
            QCOMPARE(names, cols.split(u' '));
        }
        // Only the connection opened here is closed here; the one from home.db() is left to the
        // home.
        if (staging)
            closeConnection(QStringLiteral("staging"));
    }

    void calculatorRowsNumberedPerObject()
    {
        // The export's numbered rows: the n-th rows of an object's calculator
        // tables share num n; yyy3 lists each number once per real object.
        test::TestHome home;
        QSqlDatabase db = home.db();
        // Object 7 is the ordinary one. Object 8 has vd 1 and code_ter 0, and is there to show
        // that yyy3 leaves it out although it gets a calculator row too.
        exec(db, QStringLiteral("INSERT INTO data_object (id_object, id_subject, code_ter, vd) VALUES (7, 1, 29, 0), (8, 1, 0, 1)"));
        // N becomes 10, 11 and 12, so a row's N tells which insert it came from.
        for (int i = 0; i < 3; ++i)
            exec(db, QStringLiteral("INSERT INTO Data_Object_work (N, t1, t2, id_vd, id_object) VALUES (?, 8, 250, 0, 7)"), {10 + i});
        exec(db, QStringLiteral("INSERT INTO Data_customers_food (V, M, id_vd, id_object) VALUES (100, 912.5, 0, 7)"));
        exec(db, QStringLiteral("INSERT INTO Data_customers_food (V, M, id_vd, id_object) VALUES (5, 912.5, 0, 8)"));
        // Object 7 has three work rows and one food row. The food row shares number 1 with the
        // first work row, so the list is 1,2,3 and not 1,1,2,3. The inner SELECT sorts because
        // group_concat alone promises no order.
        QCOMPARE(scalar(db, QStringLiteral("SELECT group_concat(num) FROM (SELECT num FROM yyy3 WHERE id_object = 7 ORDER BY num)")).toString(),
                 QStringLiteral("1,2,3"));
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM yyy3 WHERE id_object = 8")).toInt(), 0);
        // Number 3 is the third work row inserted, whose N is 10 + 2 = 12, so the numbering
        // follows the order of insertion.
        QCOMPARE(scalar(db, QStringLiteral("SELECT N FROM fff3 WHERE id_object = 7 AND num = 3")).toInt(), 12);
        // t23 carries the t2 of the work row, 250, and not its t1, 8.
        QCOMPARE(scalar(db, QStringLiteral("SELECT t23 FROM fff3 WHERE id_object = 7 AND num = 1")).toInt(), 250);
    }

    void deliveredRegister()
    {
        // The delivered register holds the reference data and no subjects.
        test::TestHome home;
        QSqlDatabase db = home.db();
        // A change of kSchemaVersion has to come with a delivered register that carries the same
        // user_version, or this fails.
        QCOMPARE(scalar(db, QStringLiteral("PRAGMA user_version")).toInt(), kSchemaVersion);
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM data_subject")).toInt(), 0);
        QCOMPARE(scalar(db, QStringLiteral("SELECT Short_name FROM dict_type_law WHERE id_type_law = 2")).toString(), QStringLiteral("ЗПП"));
        // These counts pin the reference data: adding or removing an article of either law type
        // means changing the figure here as well.
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM dict_article_of_law WHERE id_type_law = 1")).toInt(), 15);
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM dict_article_of_law WHERE id_type_law = 2")).toInt(), 2);
        // Only the first 29 characters are compared, exactly the length of the expected text; a
        // longer or shorter sample needs the number changed with it.
        QCOMPARE(scalar(db, QStringLiteral("SELECT name FROM dict_okved WHERE OKVED = '56.10'")).toString().left(29),
                 QStringLiteral("Деятельность ресторанов и усл"));
        QCOMPARE(scalar(db, QStringLiteral("SELECT name FROM dict_ter WHERE code = 29")).toString(), QStringLiteral("Архангельская область"));
        QCOMPARE(scalar(db, QStringLiteral("SELECT dist_name FROM dict_okato WHERE dist_code = 1100000000")).toString(),
                 QStringLiteral("Архангельская область"));
        // Codes of regions beyond 21 do not fit 32 bits and are kept whole.
        QVERIFY(scalar(db, QStringLiteral("SELECT count(*) FROM dict_okato WHERE dist_code > 2147483647")).toInt() > 1000);
    }

    // Three files must be refused: staging opened as working, working opened as staging, and one
    // that is no database. All three tries use the connection name x, which works only if a failed
    // open gives the name back.
    void staleIsNotARegister()
    {
        test::TestHome home;
        // The staging file is not a working register and the other way round.
        QVERIFY_THROWS_EXCEPTION(DbError, openRegister(home.loadPath(), QStringLiteral("x"), RegisterKind::Working));
        QVERIFY_THROWS_EXCEPTION(DbError, openRegister(home.basePath(), QStringLiteral("x"), RegisterKind::Staging));
        QFile junk(home.dir() + QStringLiteral("/junk.db"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("this is not a database at all, just some bytes of text");
        // Closing flushes the buffered text to disk, so that openRegister meets a file with
        // content and not an empty one.
        junk.close();
        // Written as try and catch because the exception's text is checked too: the message has to
        // name the file that could not be opened.
        try {
            openRegister(junk.fileName(), QStringLiteral("x"));
            QFAIL("a text file opened as a register");
        } catch (const DbError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("junk.db")), qPrintable(e.message()));
        }
        // A refused open must not leave its connection registered, or a later open under the same
        // name would clash with it.
        QVERIFY(!QSqlDatabase::contains(QStringLiteral("x")));
    }
};

// The guiless main runs on a QCoreApplication, so the test needs no display. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSchema)
#include "test_schema.moc"
