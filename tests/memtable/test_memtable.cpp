// The in-memory table and its driver: loading, master-detail, posts and
// deletes written at once, refusals that keep the row pending.
#include "data/DataDriver.h"
#include "data/Db.h"
#include "data/MemTable.h"
#include "tests/support/TestHome.h"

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
};

QTEST_GUILESS_MAIN(TestMemTable)
#include "test_memtable.moc"
