// The in-memory table and its driver: loading, master-detail, posts and
// deletes written at once, refusals that keep the row pending, a post writing
// only the changed fields, loading off the calling thread, the write guard.
#include "data/DataDriver.h"
#include "data/Db.h"
#include "data/MemTable.h"
#include "tests/support/TestHome.h"

#include <QSignalSpy>
#include <QtTest>

using namespace kt;

namespace {
// Subjects with objects: the objects table is the master, the rulings its
// detail.
void fill(const QSqlDatabase &db)
{
    exec(db, QStringLiteral("INSERT INTO data_object (id_object, id_subject, name, vd, soc) VALUES (1, 7, 'a', 0, 0), (2, 7, 'b', 0, 0), (3, 7, 'c', 0, 0), (4, 8, 'other', 0, 0)"));
    exec(db, QStringLiteral("INSERT INTO data_ruling VALUES (1, '2024-01-02', 'П-1', 'x', 0), (1, NULL, 'П-2', NULL, 0), (2, '2024-03-04', 'П-3', '', 0), (4, NULL, 'П-9', NULL, 0)"));
}

struct Pair {
    DataDriver objectsDriver{QStringLiteral("objects")}, rulingsDriver{QStringLiteral("rulings")};
    MemTable objects{QStringLiteral("objects")}, rulings{QStringLiteral("rulings")};
    explicit Pair(const QSqlDatabase &db)
    {
        objectsDriver.setDatabase(db);
        objectsDriver.setSelectSql(QStringLiteral("select * from data_object where id_subject = :id_subject order by id_object"));
        objectsDriver.setHook([](DataDriver &d, DataDriver::Command, const Record *) { d.setParam(QStringLiteral("id_subject"), 7); });
        objects.setDriver(&objectsDriver);
        rulingsDriver.setDatabase(db);
        rulingsDriver.setSelectSql(QStringLiteral("select t.* from data_ruling t join data_object o on o.id_object = t.id_object where o.id_subject = :id_subject"));
        rulingsDriver.setInsertSql(QStringLiteral("insert into data_ruling values (:id_object, :date_ruling, :number_ruling, :comment_ruling, :id_vd)"));
        rulingsDriver.setUpdateSql(QStringLiteral("update data_ruling set date_ruling = :date_ruling, comment_ruling = :comment_ruling where id_object = :id_object and number_ruling = :number_ruling"));
        rulingsDriver.setDeleteSql(QStringLiteral("delete from data_ruling where id_object = :id_object and number_ruling = :number_ruling"));
        rulingsDriver.setHook([](DataDriver &d, DataDriver::Command c, const Record *r) {
            d.setParam(QStringLiteral("id_subject"), 7);
            if (c == DataDriver::Command::Select)
                return;
            for (const char *f : {"id_object", "date_ruling", "number_ruling", "comment_ruling", "id_vd"})
                d.setParam(QString::fromLatin1(f), paramValue(r->value(QString::fromLatin1(f))));
        });
        rulings.setDriver(&rulingsDriver);
        rulings.declareField(QStringLiteral("date_ruling"), Field::Date);
        rulings.declareField(QStringLiteral("number_ruling"), Field::Text, 100);
        rulings.setMaster(&objects, {QStringLiteral("id_object")}, {QStringLiteral("id_object")});
        objects.open();
        rulings.open();
    }
};

QStringList numbers(const MemTable &t)
{
    QStringList out;
    for (int r = 0; r < t.recordCount(); ++r)
        out << t.valueAt(r, t.fieldIndex(QStringLiteral("number_ruling"))).toString();
    return out;
}
} // namespace

class TestMemTable : public QObject {
    Q_OBJECT
private slots:
    void detailFollowsMaster()
    {
        test::TestHome home;
        QSqlDatabase db = home.db();
        fill(db);
        Pair p(db);
        QCOMPARE(p.objects.recordCount(), 3);           // the other subject's object is not loaded
        QCOMPARE(p.rulings.loadedCount(), 3);
        QCOMPARE(numbers(p.rulings), QStringList({"П-1", "П-2"}));
        QCOMPARE(p.rulings.value(QStringLiteral("date_ruling")).toDate(), QDate(2024, 1, 2));
        QVERIFY(p.rulings.value(QStringLiteral("comment_ruling")).isNull() == false);
        p.rulings.next();
        QVERIFY(p.rulings.value(QStringLiteral("date_ruling")).isNull());
        p.objects.next();
        QCOMPARE(numbers(p.rulings), QStringList({"П-3"}));
        QCOMPARE(p.rulings.recNo(), 1);
        p.objects.last();
        QCOMPARE(p.rulings.recordCount(), 0);
        QCOMPARE(p.rulings.recNo(), 0);
        QVERIFY(p.objects.locate({QStringLiteral("name")}, {QStringLiteral("a")}));
        QCOMPARE(p.rulings.recordCount(), 2);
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
        try {
            p.rulings.setValue(field, value);
            p.rulings.post();
        } catch (const DbError &e) {
            thrown = true;
            QVERIFY(!e.message().isEmpty());
        }
        QVERIFY(thrown);
        QCOMPARE(p.rulings.state(), MemTable::State::Insert);
        QCOMPARE(p.rulings.value(QStringLiteral("number_ruling")).toString(), QStringLiteral("Н-1"));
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
        QCOMPARE(DataDriver::parameterNames(QStringLiteral("update t set a = ':x', \"Р_air\" = :Р_air where b=:b and c = :b")),
                 QStringList({"Р_air", "b", "b"}));
        test::TestHome home;
        QSqlDatabase db = home.db();
        DataDriver d(QStringLiteral("d"));
        d.setDatabase(db);
        d.setDeleteSql(QStringLiteral("delete from data_ruling where id_object = :id_object"));
        d.setHook([](DataDriver &, DataDriver::Command, const Record *) {});  // sets nothing
        QVERIFY_THROWS_EXCEPTION(DbError, d.execute(DataDriver::Command::Delete, Record()));
        QVERIFY_THROWS_EXCEPTION(DbError, d.execute(DataDriver::Command::Insert, Record()));  // no insert statement
    }

    void narrowedUpdate_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QStringList>("changed");
        QTest::addColumn<QString>("expected");
        const QString subj = QStringLiteral("update data_subject set name = :name, adr_street = :adr_street, R_class_806 = :R_class_806 where id_subject = :id_subject");
        QTest::newRow("one column") << subj << QStringList{"ADR_STREET"}
                                    << QStringLiteral("update data_subject set adr_street = :adr_street where id_subject = :id_subject");
        QTest::newRow("two columns") << subj << QStringList{"name", "R_class_806"}
                                     << QStringLiteral("update data_subject set name = :name, R_class_806 = :R_class_806 where id_subject = :id_subject");
        QTest::newRow("nothing changed") << subj << QStringList{} << QString();
        QTest::newRow("only the key changed") << subj << QStringList{"id_subject"} << QString();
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
        QCOMPARE(scalar(db, QStringLiteral("SELECT date_ruling || '/' || comment_ruling FROM data_ruling WHERE number_ruling = 'П-1'")).toString(),
                 QStringLiteral("2025-06-07/computed"));
        // Setting a value to what it was writes nothing.
        exec(db, QStringLiteral("UPDATE data_ruling SET date_ruling = '2000-01-01' WHERE number_ruling = 'П-1'"));
        p.rulings.setValue(QStringLiteral("date_ruling"), QDate(2025, 6, 7));
        p.rulings.post();
        QCOMPARE(scalar(db, QStringLiteral("SELECT date_ruling FROM data_ruling WHERE number_ruling = 'П-1'")).toString(),
                 QStringLiteral("2000-01-01"));
        // Clearing a value is a change.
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
        p.objects.setAsyncOpen(true);
        p.objects.close();
        p.objects.open();
        // Closed while the rows are read; the detail follows when they are in.
        QVERIFY(p.objects.isLoading() && !p.objects.isOpen());
        bool done = false;
        p.objects.whenLoaded([&](bool ok) { done = ok; });
        QTRY_VERIFY(done);
        QVERIFY(p.objects.isOpen() && !p.objects.isLoading());
        QCOMPARE(p.objects.recordCount(), 3);
        QCOMPARE(numbers(p.rulings), QStringList({"П-1", "П-2"}));
        QCOMPARE(loading.count(), 2);
        // A reopen while loading drops the first load: one set of rows, the
        // latest.
        p.objects.open();
        exec(db, QStringLiteral("INSERT INTO data_object (id_object, id_subject, name, vd, soc) VALUES (5, 7, 'd', 0, 0)"));
        p.objects.open();
        int calls = 0;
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

    void writeGuardRefusesEveryChange()
    {
        test::TestHome home;
        QSqlDatabase db = home.db();
        fill(db);
        Pair p(db);
        bool running = true;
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
        MemTable::setWriteGuard({});
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM data_ruling WHERE comment_ruling = 'y'")).toInt(), 1);
    }
};

QTEST_GUILESS_MAIN(TestMemTable)
#include "test_memtable.moc"
