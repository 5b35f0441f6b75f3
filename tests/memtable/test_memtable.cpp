// The in-memory table and its driver: loading, master-detail, posts and
// deletes written at once, refusals that keep the row pending, a post writing
// only the changed fields, loading off the calling thread, the write guard,
// and two programs on one register (a row changed meanwhile is refused).
#include "data/Backend.h"
#include "data/DataDriver.h"
#include "data/Db.h"
#include "data/MemTable.h"
#include "tests/support/PgTest.h"
#include "tests/support/TestHome.h"

#include <QSignalSpy>
#include <QtTest>

using namespace kt;

namespace {
// Subjects with objects: the objects table is the master, the rulings its
// detail.
void fill(const QSqlDatabase &db)
{
    // Objects 1 to 3 belong to subject 7 and object 4 to subject 8, so a select for subject 7 must
    // give three of the four rows.
    exec(db, QStringLiteral("INSERT INTO data_object (id_object, id_subject, name, vd, soc) VALUES (1, 7, 'a', false, false), (2, 7, 'b', false, false), (3, 7, 'c', false, false), (4, 8, 'other', false, false)"));
    // Object 1 has two rulings, object 2 one, object 3 none and object 4 one. The table therefore
    // holds four rows, three of them under subject 7, and the counts in the tests below rest on
    // these numbers. NULL and empty comments are both present.
    exec(db, QStringLiteral("INSERT INTO data_ruling VALUES (1, '2024-01-02', 'П-1', 'x', 0), (1, NULL, 'П-2', NULL, 0), (2, '2024-03-04', 'П-3', '', 0), (4, NULL, 'П-9', NULL, 0)"));
}

// The tables are given plain pointers to the drivers. Members are destroyed in reverse order of
// declaration, so declaring the drivers first keeps them alive until both tables are gone.
struct Pair {
    DataDriver objectsDriver{QStringLiteral("objects")}, rulingsDriver{QStringLiteral("rulings")};
    MemTable objects{QStringLiteral("objects")}, rulings{QStringLiteral("rulings")};
    // Wires driver to table for both sides, links them, then opens the master before the detail.
    // When it returns, object 1 is current and the detail shows П-1 and П-2, which is the starting
    // point most tests assume.
    explicit Pair(const QSqlDatabase &db)
    {
        objectsDriver.setDatabase(db);
        objectsDriver.setSelectSql(QStringLiteral("select * from data_object where id_subject = :id_subject order by id_object"));
        objectsDriver.setHook([](DataDriver &d, DataDriver::Command, const Record *) { d.setParam(QStringLiteral("id_subject"), 7); });
        objects.setDriver(&objectsDriver);
        rulingsDriver.setDatabase(db);
        // A ruling row is tied to its subject only through its object, hence the join. The
        // ordering puts П-1 before П-2, so the first current ruling is П-1 in every test.
        rulingsDriver.setSelectSql(QStringLiteral("select t.* from data_ruling t join data_object o on o.id_object = t.id_object where o.id_subject = :id_subject order by t.id_object, t.number_ruling"));
        rulingsDriver.setInsertSql(QStringLiteral("insert into data_ruling values (:id_object, :date_ruling, :number_ruling, :comment_ruling, :id_vd)"));
        // The key fields stand only in the where clause, so a post can change the date and the
        // comment but never the object or the number of a ruling.
        rulingsDriver.setUpdateSql(QStringLiteral("update data_ruling set date_ruling = :date_ruling, comment_ruling = :comment_ruling where id_object = :id_object and number_ruling = :number_ruling"));
        rulingsDriver.setDeleteSql(QStringLiteral("delete from data_ruling where id_object = :id_object and number_ruling = :number_ruling"));
        // The hook runs for every command and fills the parameters by name. A select needs the
        // subject alone and returns before the record is touched; the writing commands take their
        // values from the record, and one list of five fields serves insert, update and delete
        // alike.
        rulingsDriver.setHook([](DataDriver &d, DataDriver::Command c, const Record *r) {
            d.setParam(QStringLiteral("id_subject"), 7);
            if (c == DataDriver::Command::Select)
                return;
            for (const char *f : {"id_object", "date_ruling", "number_ruling", "comment_ruling", "id_vd"})
                d.setParam(QString::fromLatin1(f), paramValue(r->value(QString::fromLatin1(f))));
        });
        rulings.setDriver(&rulingsDriver);
        // The register gives dates as text such as 2024-01-02 in a file; the declaration makes the
        // field a date, which is why the tests read it with toDate() and why a text that is no
        // date can be refused.
        rulings.declareField(QStringLiteral("date_ruling"), Field::Date);
        // The length of 100 is what the refusal test runs into with a text of 101 characters.
        rulings.declareField(QStringLiteral("number_ruling"), Field::Text, 100);
        rulings.setMaster(&objects, {QStringLiteral("id_object")}, {QStringLiteral("id_object")});
        objects.open();
        rulings.open();
    }
};

// Collects the numbers of the visible rows, those that the master link and the filter let through.
// It reads by row index and does not move the current row, so a test can call it between steps
// without disturbing the state it checks.
QStringList numbers(const MemTable &t)
{
    QStringList out;
    for (int r = 0; r < t.recordCount(); ++r)
        out << t.valueAt(r, t.fieldIndex(QStringLiteral("number_ruling"))).toString();
    return out;
}
} // namespace

// Qt Test runs each private slot as a test, once per row of the slot with the same name and the
// ending _data where there is one. Apart from the reader comparison and the pure text checks, a
// test makes its own TestHome and database, so no rows carry over from one test to another.
class TestMemTable : public QObject {
    Q_OBJECT
private slots:
    // A register file's rows read straight from SQLite are the rows Qt's
    // driver reads: the same fields (declared, typed from the columns,
    // calculated) and the same values of the same types, NULLs, texts of
    // any script, numbers in text columns and expressions included.
    void fileReaderGivesTheDriversRows_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QVariantList>("values");
        // Beyond the plain columns, the select has results with no declared column type: an
        // arithmetic expression, a window count, a constant NULL and a joined text. Both readers
        // must arrive at the same type for these too.
        const QString all = QStringLiteral("SELECT id, n, r, t, b, d, u, n * 1.5 AS half, count(*) OVER () AS cnt, NULL AS empty_col,"
                                           " '№ ' || t AS label FROM mix");
        QTest::newRow("every row") << all + QStringLiteral(" ORDER BY id") << QVariantList{};
        // Only row 3 matches: it has the small ё and an id above 1. Row 1 is kept out by its id,
        // row 2 has a NULL text and row 4 an empty one.
        QTest::newRow("bound values") << all + QStringLiteral(" WHERE t LIKE ? AND id > ? ORDER BY id DESC")
                                      << QVariantList{QStringLiteral("%ё%"), 1};
        // With no rows to look at, the field list is still compared, so the types must agree
        // without any value to infer them from.
        QTest::newRow("no row") << all + QStringLiteral(" WHERE id < ?") << QVariantList{0};
    }
    void fileReaderGivesTheDriversRows()
    {
        KT_FILES_ONLY();
        QFETCH(QString, sql);
        QFETCH(QVariantList, values);
        QTemporaryDir dir;
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("mix"));
        db.setDatabaseName(dir.filePath(QStringLiteral("mix.db")));
        QVERIFY(db.open());
        // The last column has no type, so SQLite stores in it whatever it is given, unconverted.
        exec(db, QStringLiteral("CREATE TABLE mix (id INTEGER, n INTEGER, r REAL, t TEXT, b BOOLEAN, d TEXT, u)"));
        // The values try SQLite's typing: the text 42 becomes a number in the INTEGER column,
        // while 12 stays text in the untyped one and the word true stays text in the BOOLEAN one.
        // There are also an integer beyond 32 bits, a character outside the basic plane, a date
        // not in ISO form, empty texts and a blob.
        const QList<QVariantList> rows = {
            {1, 7, 2.5, QStringLiteral("Ёлка"), 1, QStringLiteral("2024-02-29"), QStringLiteral("12")},
            {2, QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant()},
            {3, QStringLiteral("42"), 3, QStringLiteral("ёж «Север» 𝔸"), 0, QStringLiteral("01.03.2023"), 4.25},
            {4, -9000000000LL, 1e-300, QString(""), QStringLiteral("true"), QString(""), QByteArray("\x01\x02")},
        };
        for (const QVariantList &r : rows)
            exec(db, QStringLiteral("INSERT INTO mix VALUES (?,?,?,?,?,?,?)"), r);
        // N differs in case from the column n, and the last field has no column in the select at
        // all, so the readers must also agree on name matching and on calculated fields.
        const QList<Field> declared = {{QStringLiteral("N"), Field::Integer, 0}, {QStringLiteral("d"), Field::Date, 0},
                                       {QStringLiteral("b"), Field::Boolean, 0}, {QStringLiteral("t"), Field::Text, 40},
                                       {QStringLiteral("calculated"), Field::Float, 0}};
        MemTable::Rows viaDriver, direct;
        try {
            QSqlQuery q = exec(db, sql, values);
            viaDriver = MemTable::readRows(q, declared);
            // Assigning an empty query ends the first statement, so no read is left open on the
            // connection when the second reader starts.
            q = QSqlQuery();
            direct = MemTable::readRowsFile(db, sql, values, declared);
        } catch (const DbError &e) {
            QFAIL(qPrintable(e.message()));
        }
        // The sizes are compared before the loops because the loops index both results by the
        // bounds of one.
        QCOMPARE(direct.fields.size(), viaDriver.fields.size());
        for (int i = 0; i < direct.fields.size(); ++i) {
            QCOMPARE(direct.fields.at(i).name, viaDriver.fields.at(i).name);
            QCOMPARE(int(direct.fields.at(i).type), int(viaDriver.fields.at(i).type));
            QCOMPARE(direct.fields.at(i).size, viaDriver.fields.at(i).size);
        }
        QCOMPARE(direct.rows.size(), viaDriver.rows.size());
        for (int r = 0; r < direct.rows.size(); ++r)
            for (int c = 0; c < direct.fields.size(); ++c) {
                const QVariant a = direct.rows.at(r).at(c), b = viaDriver.rows.at(r).at(c);
                // Type and null state are checked besides equality, because QVariant converts
                // between numeric types when comparing: an integer 3 and a floating 3.0 would pass
                // as equal.
                QVERIFY2(a.typeId() == b.typeId() && a.isNull() == b.isNull() && a == b,
                         qPrintable(QStringLiteral("row %1, %2: %3 (%4) against %5 (%6)")
                                        .arg(r).arg(direct.fields.at(c).name, a.toString(), QString::fromLatin1(a.typeName()),
                                             b.toString(), QString::fromLatin1(b.typeName()))));
            }
        // A last value of 1 marks the bound values case. The exact count is checked there because
        // two readers that both dropped the row would still agree with each other.
        if (!values.isEmpty() && values.last() == QVariant(1))
            QCOMPARE(direct.rows.size(), 1);
        db.close();
        // The handle must let go of the connection before removeDatabase(), or Qt warns that it is
        // still in use.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("mix"));
    }

    void detailFollowsMaster()
    {
        test::TestHome home;
        QSqlDatabase db = home.db();
        fill(db);
        Pair p(db);
        QCOMPARE(p.objects.recordCount(), 3);           // the other subject's object is not loaded
        // loadedCount() counts the rulings held for the whole subject, two of object 1 and one of
        // object 2, while recordCount() counts those under the current master row.
        QCOMPARE(p.rulings.loadedCount(), 3);
        QCOMPARE(numbers(p.rulings), QStringList({"П-1", "П-2"}));
        QCOMPARE(p.rulings.value(QStringLiteral("date_ruling")).toDate(), QDate(2024, 1, 2));
        QVERIFY(p.rulings.value(QStringLiteral("comment_ruling")).isNull() == false);
        p.rulings.next();
        QVERIFY(p.rulings.value(QStringLiteral("date_ruling")).isNull());
        p.objects.next();
        QCOMPARE(numbers(p.rulings), QStringList({"П-3"}));
        // The detail stood on its second row before the master moved; a new master row puts it
        // back on the first.
        QCOMPARE(p.rulings.recNo(), 1);
        p.objects.last();
        QCOMPARE(p.rulings.recordCount(), 0);
        // Row numbers start at 1, so 0 means that there is no current row, as for object 3 with no
        // rulings.
        QCOMPARE(p.rulings.recNo(), 0);
        QVERIFY(p.objects.locate({QStringLiteral("name")}, {QStringLiteral("a")}));
        QCOMPARE(p.rulings.recordCount(), 2);
        // Without the link all three loaded rulings become visible, with no new read asked for
        // here.
        p.rulings.detachMaster();
        QCOMPARE(p.rulings.recordCount(), 3);
    }

    void postAndDeleteReachTheDatabaseAtOnce()
    {
        test::TestHome home;
        QSqlDatabase db = home.db();
        fill(db);
        Pair p(db);
        p.objects.setRecNo(3);  // object 3, no rulings yet
        p.rulings.append();
        QCOMPARE(p.rulings.value(QStringLiteral("id_object")).toInt(), 3);  // set by the link
        p.rulings.setValue(QStringLiteral("number_ruling"), QStringLiteral("Н-5"));
        p.rulings.setValue(QStringLiteral("date_ruling"), QDate(2025, 5, 6));
        p.rulings.setValue(QStringLiteral("id_vd"), 0);
        p.rulings.post();
        // Read from the database and not from the table, to show that post() wrote the row at
        // once.
        QCOMPARE(scalar(db, QStringLiteral("select date_ruling from data_ruling where id_object = 3 and number_ruling = 'Н-5'")).toString(),
                 QStringLiteral("2025-05-06"));
        QCOMPARE(p.rulings.recordCount(), 1);

        p.rulings.setValue(QStringLiteral("comment_ruling"), QStringLiteral("исправлено"));  // edit from browse
        QCOMPARE(p.rulings.state(), MemTable::State::Edit);
        p.objects.first();  // scrolling the master posts the detail's edit
        QCOMPARE(scalar(db, QStringLiteral("select comment_ruling from data_ruling where id_object = 3")).toString(),
                 QStringLiteral("исправлено"));

        QCOMPARE(p.rulings.recordCount(), 2);
        p.rulings.remove();
        QCOMPARE(numbers(p.rulings), QStringList({"П-2"}));
        QCOMPARE(scalar(db, QStringLiteral("select count(*) from data_ruling where number_ruling = 'П-1'")).toInt(), 0);
        // Only the rows under the current master go: П-2, since П-1 is already removed. П-3 and
        // Н-5 are loaded in the same table but hidden by the link, and must survive.
        p.rulings.deleteAll();
        QCOMPARE(scalar(db, QStringLiteral("select count(*) from data_ruling where id_object = 1")).toInt(), 0);
        QCOMPARE(scalar(db, QStringLiteral("select count(*) from data_ruling")).toInt(), 3);  // objects 2, 3, 4 keep theirs
    }

    void refusalsKeepTheRowPending_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("text longer than the field") << "number_ruling" << QVariant(QString(101, u'x'));
        QTest::newRow("not a date") << "date_ruling" << QVariant(QStringLiteral("32.13.2024"));
        // Pair declares no size for this field, unlike number_ruling with its 100.
        QTest::newRow("database check") << "comment_ruling" << QVariant(QString(300, u'y'));
    }
    void refusalsKeepTheRowPending()
    {
        QFETCH(QString, field);
        QFETCH(QVariant, value);
        test::TestHome home;
        QSqlDatabase db = home.db();
        fill(db);
        Pair p(db);
        p.rulings.append();
        p.rulings.setValue(QStringLiteral("number_ruling"), QStringLiteral("Н-1"));
        bool thrown = false;
        // A refusal may come from setValue() or only from post(), so both stand in the same try
        // block and either one counts.
        try {
            p.rulings.setValue(field, value);
            p.rulings.post();
        } catch (const DbError &e) {
            thrown = true;
            QVERIFY(!e.message().isEmpty());
        }
        QVERIFY(thrown);
        QCOMPARE(p.rulings.state(), MemTable::State::Insert);
        // In the case of the long text this also shows that the refused value did not replace the
        // earlier one.
        QCOMPARE(p.rulings.value(QStringLiteral("number_ruling")).toString(), QStringLiteral("Н-1"));
        // The four rulings from fill() and no more: the refused row left nothing in the database.
        QCOMPARE(scalar(db, QStringLiteral("select count(*) from data_ruling")).toInt(), 4);
        p.rulings.cancel();
        QCOMPARE(numbers(p.rulings), QStringList({"П-1", "П-2"}));
    }

    void filterExpression()
    {
        test::TestHome home;
        QSqlDatabase db = home.db();
        fill(db);
        Pair p(db);
        p.objects.setFiltered(true);
        p.objects.setFilter(QStringLiteral("[name] <> 'a' AND [id_object] >= 2"));
        // Object 1 fails on its name; objects 2 and 3 pass both conditions. The current row was
        // object 1, so the table has to move to object 2.
        QCOMPARE(p.objects.recordCount(), 2);
        QCOMPARE(p.objects.value(QStringLiteral("id_object")).toInt(), 2);
        QCOMPARE(numbers(p.rulings), QStringList({"П-3"}));  // the detail follows the new current row
        QVERIFY_THROWS_EXCEPTION(DbError, p.objects.setFilter(QStringLiteral("[name] LIKE")));
        QCOMPARE(p.objects.recordCount(), 2);  // the previous filter stays
        p.objects.setFiltered(false);
        QCOMPARE(p.objects.recordCount(), 3);
    }

    void parametersAreBoundByName()
    {
        // A colon inside a string literal starts no parameter. Names come in order of appearance,
        // and a repeated one is listed each time, as b is here.
        QCOMPARE(DataDriver::parameterNames(QStringLiteral("update t set a = ':x', \"Р_air\" = :Р_air where b=:b and c = :b")),
                 QStringList({"Р_air", "b", "b"}));
        test::TestHome home;
        QSqlDatabase db = home.db();
        DataDriver d(QStringLiteral("d"));
        d.setDatabase(db);
        d.setDeleteSql(QStringLiteral("delete from data_ruling where id_object = :id_object"));
        d.setHook([](DataDriver &, DataDriver::Command, const Record *) {});  // sets nothing
        // A parameter left unset is an error. Bound as NULL instead, the condition would match no
        // row and the delete would quietly do nothing.
        QVERIFY_THROWS_EXCEPTION(DbError, d.execute(DataDriver::Command::Delete, Record()));
        QVERIFY_THROWS_EXCEPTION(DbError, d.execute(DataDriver::Command::Insert, Record()));  // no insert statement
    }

    void narrowedUpdate_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QStringList>("changed");
        QTest::addColumn<QString>("expected");
        const QString subj = QStringLiteral("update data_subject set name = :name, adr_street = :adr_street, R_class_806 = :R_class_806 where id_subject = :id_subject");
        // The changed name is in capitals and the column in small letters: names are matched
        // without regard to case.
        QTest::newRow("one column") << subj << QStringList{"ADR_STREET"}
                                    << QStringLiteral("update data_subject set adr_street = :adr_street where id_subject = :id_subject");
        QTest::newRow("two columns") << subj << QStringList{"name", "R_class_806"}
                                     << QStringLiteral("update data_subject set name = :name, R_class_806 = :R_class_806 where id_subject = :id_subject");
        // An empty result means that there is nothing to write.
        QTest::newRow("nothing changed") << subj << QStringList{} << QString();
        // The key occurs only in the where clause, so no assignment is left and the result is
        // empty again.
        QTest::newRow("only the key changed") << subj << QStringList{"id_subject"} << QString();
        // The assignment to x is kept because its expression uses the changed y, though no column
        // has that name. The comma inside coalesce() must not be taken for the end of an
        // assignment.
        QTest::newRow("quoted column, parameter named differently")
            << QStringLiteral("update t set \"Р_air\" = :Р_air, V = :v, x = coalesce(:y, 0) where a = :a")
            << QStringList{"Р_air", "y"} << QStringLiteral("update t set \"Р_air\" = :Р_air, x = coalesce(:y, 0) where a = :a");
        QTest::newRow("parameter alone names the field") << QStringLiteral("update t set V = :v, C = :c where id = :id")
                                                         << QStringList{"c"} << QStringLiteral("update t set C = :c where id = :id");
    }
    void narrowedUpdate()
    {
        QFETCH(QString, sql);
        QFETCH(QStringList, changed);
        QFETCH(QString, expected);
        QCOMPARE(DataDriver::narrowUpdate(sql, changed), expected);
    }

    void postWritesOnlyTheChangedFields()
    {
        test::TestHome home;
        QSqlDatabase db = home.db();
        fill(db);
        Pair p(db);
        // Another writer changes the comment after the list was read.
        exec(db, QStringLiteral("UPDATE data_ruling SET comment_ruling = 'computed' WHERE number_ruling = 'П-1'"));
        QCOMPARE(p.rulings.value(QStringLiteral("number_ruling")).toString(), QStringLiteral("П-1"));
        p.rulings.setValue(QStringLiteral("date_ruling"), QDate(2025, 6, 7));
        p.rulings.post();
        // The date is ours and the comment is the other writer's. Had post() sent all fields, the
        // old comment x would have overwritten it.
        QCOMPARE(scalar(db, QStringLiteral("SELECT date_ruling || '/' || comment_ruling FROM data_ruling WHERE number_ruling = 'П-1'")).toString(),
                 QStringLiteral("2025-06-07/computed"));
        // Setting a value to what it was writes nothing.
        exec(db, QStringLiteral("UPDATE data_ruling SET date_ruling = '2000-01-01' WHERE number_ruling = 'П-1'"));
        // The comparison is with the value this table holds, already 2025-06-07 from the post
        // above, and not with what the register now has. So no update is sent and 2000-01-01
        // stays.
        p.rulings.setValue(QStringLiteral("date_ruling"), QDate(2025, 6, 7));
        p.rulings.post();
        QCOMPARE(scalar(db, QStringLiteral("SELECT date_ruling FROM data_ruling WHERE number_ruling = 'П-1'")).toString(),
                 QStringLiteral("2000-01-01"));
        // Clearing a value is a change (after a refresh: the register's date
        // is another writer's now).
        p.rulings.close();
        // The reopening brings the loaded date up to 2000-01-01, so the clearing below starts from
        // what the register holds.
        p.rulings.open();
        p.rulings.setValue(QStringLiteral("date_ruling"), QVariant());
        p.rulings.post();
        QVERIFY(scalar(db, QStringLiteral("SELECT date_ruling FROM data_ruling WHERE number_ruling = 'П-1'")).isNull());
    }

    void loadsOffTheCallingThread()
    {
        test::TestHome home;
        QSqlDatabase db = home.db();
        fill(db);
        Pair p(db);
        QSignalSpy loading(&p.objects, &MemTable::loadingChanged);
        // Switched on only now: the opens in Pair have run already, so what follows tests the
        // reopening alone.
        p.objects.setAsyncOpen(true);
        p.objects.close();
        p.objects.open();
        // Closed while the rows are read; the detail follows when they are in.
        QVERIFY(p.objects.isLoading() && !p.objects.isOpen());
        bool done = false;
        p.objects.whenLoaded([&](bool ok) { done = ok; });
        // The wait runs the event loop, through which the result of the load reaches this thread;
        // a plain sleep here would not do.
        QTRY_VERIFY(done);
        QVERIFY(p.objects.isOpen() && !p.objects.isLoading());
        QCOMPARE(p.objects.recordCount(), 3);
        QCOMPARE(numbers(p.rulings), QStringList({"П-1", "П-2"}));
        // One signal when the loading starts and one when it ends.
        QCOMPARE(loading.count(), 2);
        // A reopen while loading drops the first load: one set of rows, the
        // latest.
        p.objects.open();
        // The row is added between the two opens, so only the second load is certain to see all
        // four objects.
        exec(db, QStringLiteral("INSERT INTO data_object (id_object, id_subject, name, vd, soc) VALUES (5, 7, 'd', false, false)"));
        p.objects.open();
        int calls = 0;
        // A success adds 1 and a failure 100, so the total can be 1 only after a single successful
        // call: a failed load cannot pass for a good one.
        p.objects.whenLoaded([&](bool ok) { calls += ok ? 1 : 100; });
        QTRY_COMPARE(calls, 1);
        QCOMPARE(p.objects.recordCount(), 4);
        // A failing select is reported and the table stays closed.
        QSignalSpy failed(&p.objects, &MemTable::loadFailed);
        p.objectsDriver.setSelectSql(QStringLiteral("select * from no_such_table where id_subject = :id_subject"));
        p.objects.open();
        QTRY_COMPARE(failed.count(), 1);
        QVERIFY(!p.objects.isOpen() && !p.objects.isLoading());
        QVERIFY(failed.first().first().toString().contains(QStringLiteral("no_such_table")));
    }

    // Two programs on one register (two connections): what one posts, the
    // other sees on its next read; a change of a row the other changed or
    // removed meanwhile is refused, writing nothing.
    void changedMeanwhileIsRefused_data()
    {
        QTest::addColumn<QString>("theirs");   // what the other program did to ruling П-1
        QTest::addColumn<QString>("ours");     // then this one: "update" or "delete"
        QTest::addColumn<QString>("refusal");  // the refusal's text, empty when none
        const QString changed = rowChangedText(), removed = rowRemovedText();
        QTest::newRow("update after their update")
            << "UPDATE data_ruling SET comment_ruling = 'их' WHERE number_ruling = 'П-1'" << "update" << changed;
        // Their change is to the date and ours to the comment, so the update is accepted and both
        // changes stand.
        QTest::newRow("update after their update of another field")
            << "UPDATE data_ruling SET date_ruling = '2020-02-02' WHERE number_ruling = 'П-1'" << "update" << QString();
        QTest::newRow("update after their delete")
            << "DELETE FROM data_ruling WHERE number_ruling = 'П-1'" << "update" << removed;
        // A delete is stricter than an update: the same change of the date that lets our new
        // comment through is enough to refuse the removal of the row.
        QTest::newRow("delete after their update")
            << "UPDATE data_ruling SET date_ruling = '2020-02-02' WHERE number_ruling = 'П-1'" << "delete" << changed;
        // The row is already gone, which is what the delete was after, so this is no conflict.
        QTest::newRow("delete after their delete")
            << "DELETE FROM data_ruling WHERE number_ruling = 'П-1'" << "delete" << QString();
        QTest::newRow("update after their change of another row")
            << "UPDATE data_ruling SET comment_ruling = 'их' WHERE number_ruling = 'П-2'" << "update" << QString();
    }
    void changedMeanwhileIsRefused()
    {
        QFETCH(QString, theirs);
        QFETCH(QString, ours);
        QFETCH(QString, refusal);
        test::TestHome home;
        QSqlDatabase mine = home.db(QStringLiteral("mine")), other = home.db(QStringLiteral("other"));
        fill(mine);
        // The rows are read here, before the other program's statement runs, so the table goes on
        // with the old ones.
        Pair p(mine);
        QCOMPARE(p.rulings.value(QStringLiteral("number_ruling")).toString(), QStringLiteral("П-1"));
        exec(other, theirs);
        // Taken after their change and before ours, so an equal dump later proves that our refused
        // change wrote nothing.
        const QStringList before = test::tableDump(mine, QStringLiteral("data_ruling"));
        QString message;
        // Only a ConflictError is caught. Any other error leaves the test as a failure, and with
        // no refusal the message stays empty, as the data rows expect.
        try {
            if (ours == u"update") {
                p.rulings.setValue(QStringLiteral("comment_ruling"), QStringLiteral("наш"));
                p.rulings.post();
            } else {
                p.rulings.remove();
            }
        } catch (const ConflictError &e) {
            message = e.message();
        }
        QCOMPARE(message, refusal);
        if (!refusal.isEmpty()) {
            // Nothing written; an edit stays to be repeated after a refresh.
            QCOMPARE(test::tableDump(mine, QStringLiteral("data_ruling")), before);
            // A refused update keeps the edit open with the user's value; a delete never opened
            // one, so the table is still browsing.
            QCOMPARE(p.rulings.state(), ours == u"update" ? MemTable::State::Edit : MemTable::State::Browse);
            // The refusal leaves the loaded list alone, so П-1 is still shown even when the other
            // program has deleted it.
            QCOMPARE(numbers(p.rulings), QStringList({"П-1", "П-2"}));
            p.rulings.cancel();
            p.rulings.close();
            p.rulings.open();
            // After the refresh the other program's text is visible, and the same edit passes
            // because it now starts from the current row.
            if (ours == u"update" && refusal == rowChangedText()) {
                QCOMPARE(p.rulings.value(QStringLiteral("comment_ruling")).toString(), QStringLiteral("их"));
                p.rulings.setValue(QStringLiteral("comment_ruling"), QStringLiteral("наш"));
                p.rulings.post();  // the refreshed row is the register's
            } else if (ours == u"delete") {
                p.rulings.remove();
            }
        }
        // Read over the other connection, so the result is what has really reached the shared
        // register.
        const QString left = scalar(other, QStringLiteral("SELECT count(*) FROM data_ruling WHERE number_ruling = 'П-1'")).toString();
        const QVariant comment = scalar(other, QStringLiteral("SELECT comment_ruling FROM data_ruling WHERE number_ruling = 'П-1'"));
        // An update refused because the row was removed has no comment left to compare, so that
        // case is checked by neither branch.
        if (ours == u"delete")
            QCOMPARE(left, QStringLiteral("0"));
        else if (refusal != rowRemovedText())
            QCOMPARE(comment.toString(), QStringLiteral("наш"));
    }

    void rowHeldByAnotherWriterIsRefusedAfterTheWait()
    {
        // The other program's transaction holds ruling П-1 (a file: the
        // file's write lock); this one's post waits, then is refused, the row
        // kept in edit, and goes through once the other is done.
        test::TestHome home;
        QSqlDatabase mine = home.db(QStringLiteral("mine")), other = home.db(QStringLiteral("other"));
        fill(mine);
        Pair p(mine);
        const bool server = isPostgres(mine);
        // The wait is static and so shared by all drivers; it is made short to keep the test
        // quick. For a file the limit is SQLite's own busy timeout, set on this connection alone.
        DataDriver::setLockWait(300);
        if (!server)
            exec(mine, QStringLiteral("PRAGMA busy_timeout = 300"));
        // IMMEDIATE takes the file's write lock at once, where a plain BEGIN in SQLite waits for
        // the first write. On the server the UPDATE below locks the row.
        exec(other, server ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"));
        // Their change is to the date and ours to the comment, so the refusal comes from the lock
        // and not from a conflict of values.
        exec(other, QStringLiteral("UPDATE data_ruling SET date_ruling = '2020-02-02' WHERE number_ruling = 'П-1'"));
        QString message;
        try {
            p.rulings.setValue(QStringLiteral("comment_ruling"), QStringLiteral("наш"));
            p.rulings.post();
        } catch (const DbError &e) {
            message = e.message();
        }
        // Set back before the checks, because a failing QCOMPARE returns from the function and
        // would leave the short wait to later tests.
        DataDriver::setLockWait(10000);
        if (server)
            QCOMPARE(message, rowBusyText());
        else
            QVERIFY2(message.contains(QStringLiteral("занят другой программой")), qPrintable(message));
        QCOMPARE(p.rulings.state(), MemTable::State::Edit);
        // The refused post must not leave a transaction open on our connection.
        QVERIFY(!inTransaction(mine));
        exec(other, QStringLiteral("ROLLBACK"));
        // No value is set again: the pending edit is posted as it stood.
        p.rulings.post();
        QCOMPARE(scalar(other, QStringLiteral("SELECT comment_ruling FROM data_ruling WHERE number_ruling = 'П-1'")).toString(),
                 QStringLiteral("наш"));
    }

    void anotherProgramSeesPostedRowsOnRefresh()
    {
        test::TestHome home;
        QSqlDatabase mine = home.db(QStringLiteral("mine")), other = home.db(QStringLiteral("other"));
        fill(mine);
        // Both programs read the register before anything is posted, so q holds three rulings of
        // its own.
        Pair p(mine), q(other);
        p.objects.setRecNo(3);
        p.rulings.append();
        p.rulings.setValue(QStringLiteral("number_ruling"), QStringLiteral("Н-7"));
        p.rulings.setValue(QStringLiteral("id_vd"), 0);
        p.rulings.post();
        p.objects.first();
        p.rulings.setValue(QStringLiteral("comment_ruling"), QStringLiteral("новое"));
        p.rulings.post();
        QCOMPARE(q.rulings.loadedCount(), 3);  // read before: unchanged until a refresh
        q.objects.close();
        q.objects.open();
        q.rulings.close();
        q.rulings.open();
        // The three loaded before and the new Н-7.
        QCOMPARE(q.rulings.loadedCount(), 4);
        q.objects.setRecNo(3);
        QCOMPARE(numbers(q.rulings), QStringList({"Н-7"}));
        q.objects.first();
        QCOMPARE(q.rulings.value(QStringLiteral("comment_ruling")).toString(), QStringLiteral("новое"));
    }

    void writeGuardRefusesEveryChange()
    {
        test::TestHome home;
        QSqlDatabase db = home.db();
        fill(db);
        Pair p(db);
        bool running = true;
        // The guard is static and applies to every table. It refuses by throwing, before the
        // change begins, so the state stays Browse; it looks at the flag on each call, which lets
        // the test lift the ban later without setting a new guard.
        MemTable::setWriteGuard([&running] {
            if (running)
                throw DbError(QStringLiteral("Расчет запущен!"));
        });
        QVERIFY_THROWS_EXCEPTION(DbError, p.rulings.setValue(QStringLiteral("comment_ruling"), QStringLiteral("y")));
        QVERIFY_THROWS_EXCEPTION(DbError, p.rulings.append());
        QVERIFY_THROWS_EXCEPTION(DbError, p.rulings.remove());
        QCOMPARE(p.rulings.state(), MemTable::State::Browse);
        // Browsing and reloading stay free.
        p.objects.next();
        p.objects.close();
        p.objects.open();
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM data_ruling")).toInt(), 4);
        running = false;
        p.rulings.setValue(QStringLiteral("comment_ruling"), QStringLiteral("y"));
        p.rulings.post();
        // The guard holds a reference to the local flag, so it must be cleared before the function
        // returns and the flag is gone.
        MemTable::setWriteGuard({});
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM data_ruling WHERE comment_ruling = 'y'")).toInt(), 1);
    }
};

// Creates a QCoreApplication without a GUI, which gives the event loop that the waits of the
// loading test run.
QTEST_GUILESS_MAIN(TestMemTable)
#include "test_memtable.moc"
