// Identifier allocation, the subject and object cascades, register creation.
#include "data/Backend.h"
#include "data/Cascades.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "data/MaxId.h"
#include "data/MemTable.h"
#include "data/Register.h"
#include "data/SubjectsTable.h"
#include "tests/support/TestHome.h"

#include <QSqlQuery>
#include <QtTest>

using namespace kt;

namespace {
// One object with a row in every table it owns (calculator rows for the
// object itself and for one of its links).
void fillObject(const QSqlDatabase &db, int subject, int object, int vd)
{
    // The flags are written as false and not 0 because PostgreSQL does not take an integer for a
    // boolean column, while SQLite reads the word as 0.
    exec(db, QStringLiteral("INSERT INTO data_object (id_object, id_subject, name, OKATO, code_ter, vd, soc) VALUES (?, ?, 'o', 0, 29, false, false)"),
         {object, subject});
    // These inserts rely on the physical column order. Here it is class 5, the object, law type 1
    // and the link, so reordering the columns would put the ids in the wrong places.
    exec(db, QStringLiteral("INSERT INTO dict_join VALUES (5, ?, 1, ?)"), {object, vd});
    exec(db, QStringLiteral("INSERT INTO data_statistic_voilations VALUES (?, 1, 5, 1, 2, false, ?)"), {object, vd});
    exec(db, QStringLiteral("INSERT INTO Data_Object_population VALUES (?, 1, 2, 3, 4, 5, 6, 7, 0)"), {object});
    exec(db, QStringLiteral("INSERT INTO data_last_inspection VALUES (?, '2024-01-02', 1, 0)"), {object});
    exec(db, QStringLiteral("INSERT INTO data_inpection_statistics VALUES (?, 10, 1, 0)"), {object});
    exec(db, QStringLiteral("INSERT INTO data_license VALUES (?, '2024-01-02', 'Л-1', '', 0)"), {object});
    exec(db, QStringLiteral("INSERT INTO data_ruling VALUES (?, '2024-01-02', 'П-1', '', 0)"), {object});
    // Link 0 stands for the object itself and vd for one of its links, so each calculator table
    // gets two rows per object. A cascade that cleared only one of the two kinds would leave six
    // rows behind.
    for (int link : {0, vd}) {
        exec(db, QStringLiteral("INSERT INTO Data_Object_work (N, t1, t2, id_vd, id_object) VALUES (1, 8, 250, ?, ?)"), {link, object});
        exec(db, QStringLiteral("INSERT INTO Data_customers_service (V, T, t2, id_vd, id_object) VALUES (1, 8, 250, ?, ?)"), {link, object});
        exec(db, QStringLiteral("INSERT INTO Data_population_air (r, p, klass, id_vd, id_object) VALUES (100, 1000, 1, ?, ?)"), {link, object});
        exec(db, QStringLiteral("INSERT INTO Data_population_soil (r, p, id_vd, id_object) VALUES (100, 1000, ?, ?)"), {link, object});
        exec(db, QStringLiteral("INSERT INTO Data_customers_product (V, C, id_vd, id_object) VALUES (1, 24.6, ?, ?)"), {link, object});
        exec(db, QStringLiteral("INSERT INTO Data_customers_food (V, M, id_vd, id_object) VALUES (1, 912.5, ?, ?)"), {link, object});
    }
}

// Counts through objectDetailTables(), then adds the object's own row. A table filled by
// fillObject but absent from that list lowers the sum below kRowsPerObject; a table added to the
// list without an insert in fillObject goes unnoticed.
int rowsOf(const QSqlDatabase &db, int object)
{
    int n = 0;
    for (const QString &t : objectDetailTables())
        n += scalar(db, QStringLiteral("SELECT count(*) FROM %1 WHERE id_object = ?").arg(t), {object}).toInt();
    return n + scalar(db, QStringLiteral("SELECT count(*) FROM data_object WHERE id_object = ?"), {object}).toInt();
}

// Comes to 20 and has to change together with fillObject.
constexpr int kRowsPerObject = 7 + 12 + 1;  // seven single tables, six calculators twice, the object
} // namespace

// The cascade tests share one pattern: fillObject writes a known number of rows, the cascade runs,
// and rowsOf must give either 0 or the full kRowsPerObject, with no partial count accepted.
class TestStore : public QObject {
    Q_OBJECT
private slots:
    // MaxId gives the next free identifier, one above the largest. Gaps are not filled, so 5, 100
    // and 7 give 101. A max over no rows and a max over NULL keys are both NULL, and both give 1.
    void maxId_data()
    {
        QTest::addColumn<QString>("fill");
        QTest::addColumn<int>("expected");
        QTest::newRow("empty table") << "" << 1;
        QTest::newRow("one subject") << "INSERT INTO data_subject (id_subject) VALUES (1)" << 2;
        QTest::newRow("gaps") << "INSERT INTO data_subject (id_subject) VALUES (5), (100), (7)" << 101;
        QTest::newRow("only null keys") << "INSERT INTO data_subject (id_subject, name) VALUES (NULL, 'x')" << 1;
    }
    void maxId()
    {
        QFETCH(QString, fill);
        QFETCH(int, expected);
        test::TestHome home;
        QSqlDatabase db = home.db();
        if (!fill.isEmpty())
            exec(db, fill);
        QCOMPARE(MaxId(db, QStringLiteral("select max(id_subject) from data_subject")), expected);
    }

    // A failed query has to throw. If it gave 1, as an empty table does, the caller could hand out
    // an identifier already in use.
    void maxIdFailurePropagates()
    {
        test::TestHome home;
        QVERIFY_THROWS_EXCEPTION(DbError, MaxId(home.db(), QStringLiteral("select max(id_subject) from no_such_table")));
    }

    void subjectCascade()
    {
        test::TestHome home;
        QSqlDatabase db = home.db();
        exec(db, QStringLiteral("INSERT INTO data_subject (id_subject, name) VALUES (1, 'a'), (2, 'b')"));
        fillObject(db, 1, 10, 100);
        fillObject(db, 1, 11, 101);
        fillObject(db, 1, 12, 102);
        fillObject(db, 2, 20, 200);
        // Makes sure that the rows were really written; otherwise the zeros expected after the
        // cascade would prove nothing.
        QCOMPARE(rowsOf(db, 10), kRowsPerObject);

        cascadeSubject(db, 1);
        for (int o : {10, 11, 12})
            QCOMPARE(rowsOf(db, o), 0);
        // Subject 2's object is the control: a DELETE with too wide a condition would empty it
        // too.
        QCOMPARE(rowsOf(db, 20), kRowsPerObject);
        // The subject row is the list's to delete.
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM data_subject")).toInt(), 2);
        // With true the cascade deletes the subject's own row as well. The count drops from 2 to
        // 1, and the smallest id, 1, shows that the row left is the one the first call kept.
        cascadeSubject(db, 2, true);
        QCOMPARE(rowsOf(db, 20), 0);
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM data_subject")).toInt(), 1);
        QCOMPARE(scalar(db, QStringLiteral("SELECT min(id_subject) FROM data_subject")).toInt(), 1);
    }

    // data_subject stays empty here, so the cascade has only the object's id to work from. Object
    // 11 belongs to the same subject and must keep all its rows.
    void objectCascade()
    {
        test::TestHome home;
        QSqlDatabase db = home.db();
        fillObject(db, 1, 10, 100);
        fillObject(db, 1, 11, 101);
        cascadeObjectById(db, 10);
        QCOMPARE(rowsOf(db, 10), 0);
        QCOMPARE(rowsOf(db, 11), kRowsPerObject);
    }

    // The three ways to start a cascade. Text other than object or subject takes the last branch,
    // the list's remove().
    void cascadeFailureLeavesEverything_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("object cascade") << "object";
        QTest::newRow("subject cascade") << "subject";
        QTest::newRow("subject deleted from the list") << "list";
    }
    void cascadeFailureLeavesEverything()
    {
        // A cascade that fails half-way (the rulings, the eleventh of its
        // tables, cannot be written) leaves the register as it was, on a
        // server too, where a failed statement spoils its whole transaction.
        QFETCH(QString, how);
        test::TestHome home;
        QSqlDatabase db = home.db();
        exec(db, QStringLiteral("INSERT INTO data_subject (id_subject, name, soc) VALUES (1, 'a', false)"));
        fillObject(db, 1, 10, 100);
        fillObject(db, 1, 11, 101);
        MemTable list;
        DataDriver driver;
        subjects::setupTableSubject(list, driver, db);
        list.open();
        QCOMPARE(list.recordCount(), 1);
        // Renaming makes statements on data_ruling fail but keeps its rows, so they can still be
        // counted once the name is restored.
        exec(db, QStringLiteral("ALTER TABLE data_ruling RENAME TO data_ruling_kept"));
        if (how == u"object")
            QVERIFY_THROWS_EXCEPTION(DbError, cascadeObjectById(db, 10));
        else if (how == u"subject")
            QVERIFY_THROWS_EXCEPTION(DbError, cascadeSubject(db, 1, true));
        else
            QVERIFY_THROWS_EXCEPTION(DbError, list.remove());
        // The connection is usable at once, outside any transaction.
        QVERIFY(!inTransaction(db));
        // Has to come before the counts, because rowsOf reads data_ruling by its usual name.
        exec(db, QStringLiteral("ALTER TABLE data_ruling_kept RENAME TO data_ruling"));
        QCOMPARE(rowsOf(db, 10), kRowsPerObject);
        QCOMPARE(rowsOf(db, 11), kRowsPerObject);
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM data_subject")).toInt(), 1);
        // The list in memory must agree with the database: a refused delete keeps the subject on
        // screen as well as in the table.
        QCOMPARE(list.recordCount(), 1);
        // Once it can, the list's delete removes the subject with all it owns,
        // in one transaction.
        list.remove();
        QCOMPARE(list.recordCount(), 0);
        QCOMPARE(rowsOf(db, 10) + rowsOf(db, 11), 0);
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM data_subject")).toInt(), 0);
    }

    void createNeverOverwrites()
    {
        test::TestHome home;
        const QString path = home.dir() + QStringLiteral("/DB/New.db");
        createRegister(path, RegisterKind::Working);
        {
            // The braces release this handle before closeConnection, since Qt wants no
            // QSqlDatabase copies alive when a connection is removed.
            QSqlDatabase db = openRegister(path, QStringLiteral("new"));
            exec(db, QStringLiteral("INSERT INTO data_subject (id_subject) VALUES (1)"));
        }
        closeConnection(QStringLiteral("new"));
        // An existing file is refused for both kinds, whatever it holds, and the subject written
        // above must still be there when it is opened again.
        QVERIFY_THROWS_EXCEPTION(DbError, createRegister(path, RegisterKind::Working));
        QVERIFY_THROWS_EXCEPTION(DbError, createRegister(path, RegisterKind::Staging));
        QSqlDatabase db = openRegister(path, QStringLiteral("new"));
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM data_subject")).toInt(), 1);
        // This handle is still in scope, so it is emptied by hand before its connection is closed.
        db = QSqlDatabase();
        closeConnection(QStringLiteral("new"));
    }

    void csvQuoting()
    {
        // Covers a comma and doubled quotes inside a quoted field, a line break inside quotes,
        // empty fields, and both line endings. The final line end must not add a third row.
        const CsvTable t = parseCsv(QStringLiteral("a,b,c\n1,\"x, \"\"y\"\"\",\n\"multi\nline\",,3\r\n"));
        QCOMPARE(t.header, (QStringList{"a", "b", "c"}));
        QCOMPARE(t.rows.size(), 2);
        // The doubled quotes become single ones, and the comma at the end of the line makes an
        // empty third field.
        QCOMPARE(t.rows[0], (QStringList{"1", "x, \"y\"", ""}));
        // The last field is 3 alone, so the carriage return is taken as part of the line ending
        // and not as text.
        QCOMPARE(t.rows[1], (QStringList{"multi\nline", "", "3"}));
    }
};

QTEST_GUILESS_MAIN(TestStore)
#include "test_store.moc"
