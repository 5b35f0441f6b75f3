// The objects tab's datasets on a small register: opening for a subject, the
// violation rows of a new link, the object-mode population row, the object
// cascade and the mode switch.
#include "data/Cascades.h"
#include "data/Db.h"
#include "data/ObjectsTabData.h"
#include "tests/support/TestHome.h"

#include <QtTest>

using namespace kt;

namespace {
// Subject 1: objects 10 and 11 (real) and 12 (its activity-type pseudo-object);
// object 10 has link 100 (law 1) with two violation rows; subject 2 owns
// object 20 with everything, which no step may touch.
void fill(const QSqlDatabase &db)
{
    // Two owners are needed: the tab is opened for subject 1 only, and the rows of subject 2 show
    // whether a step reaches too far.
    exec(db, QStringLiteral("INSERT INTO data_subject (id_subject, name) VALUES (1, 's1'), (2, 's2')"));
    exec(db, QStringLiteral("INSERT INTO data_object (id_object, id_subject, name, OKATO, code_ter, vd, soc) VALUES"
                            " (10, 1, 'a', 0, 0, false, false), (11, 1, 'b', 0, 0, false, false), (12, 1, 'vd', 0, 0, true, false),"
                            " (20, 2, 'x', 0, 0, false, false)"));
    // The values go in by position: class, object, law, link id. Object 11 is left without a link
    // on purpose, so that it can show the empty case and take a new one.
    exec(db, QStringLiteral("INSERT INTO dict_join VALUES (5, 10, 1, 100), (6, 12, 2, 120), (5, 20, 1, 200)"));
    exec(db, QStringLiteral("INSERT INTO data_statistic_voilations VALUES (10, 1, 5, 1, 3, false, 100), (10, 2, 5, 1, 0, false, 100), (20, 1, 5, 1, 1, false, 200)"));
    // Objects 10 and 20 get identical detail rows, so a delete that forgets its object condition
    // also lowers the count for object 20.
    for (int o : {10, 20}) {
        // The closing 0 is id_vd: in object mode a detail row hangs on the object itself and names
        // no link.
        exec(db, QStringLiteral("INSERT INTO Data_Object_population VALUES (?, 1, 2, 3, 4, 5, 6, 7, 0)"), {o});
        exec(db, QStringLiteral("INSERT INTO data_last_inspection VALUES (?, '2024-01-02', 1, 0)"), {o});
        exec(db, QStringLiteral("INSERT INTO data_inpection_statistics VALUES (?, 10, 1, 0)"), {o});
        exec(db, QStringLiteral("INSERT INTO data_license VALUES (?, '2024-01-02', 'Л-1', '', 0)"), {o});
        exec(db, QStringLiteral("INSERT INTO data_ruling VALUES (?, '2024-01-02', 'П-1', '', 0)"), {o});
        for (const char *t : {"Data_Object_work", "Data_customers_service", "Data_population_air", "Data_population_soil",
                              "Data_customers_product", "Data_customers_food"})
            exec(db, QStringLiteral("INSERT INTO %1 (id_vd, id_object) VALUES (0, ?)").arg(QString::fromLatin1(t)), {o});
    }
    // Here id_vd is 120, the link of pseudo-object 12, so activity-type mode can find this row
    // through the link. The nines tell it apart from the rows above.
    exec(db, QStringLiteral("INSERT INTO Data_Object_population VALUES (12, 9, 9, 9, 9, 9, 9, 9, 120)"));
}

// Sums the matching rows over all the detail tables. The condition is pasted unchanged into each
// query, so it may only use columns that every one of them has, such as id_object. The callers
// check data_object separately.
int rows(const QSqlDatabase &db, const QString &where)
{
    int n = 0;
    for (const QString &t : objectDetailTables())
        n += scalar(db, QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(t, where)).toInt();
    return n;
}

// An opened tab that records its signals. The order in the constructor matters: the subject
// callback and both connections are in place before open(), so what is emitted while opening is
// recorded too.
struct Tab {
    ObjectsTabData data;
    QList<bool> editors, violations;
    explicit Tab(const QSqlDatabase &db) : data(db)
    {
        data.currentSubject = [] { return QVariant(1); };
        QObject::connect(&data, &ObjectsTabData::editorsEnabled, [this](bool on) { editors << on; });
        QObject::connect(&data, &ObjectsTabData::violationsControlsEnabled, [this](bool on) { violations << on; });
        data.open();
    }
};
} // namespace

// Every test makes its own home and register, so none depends on the rows or the order of another.
class TestObjectsData : public QObject {
    Q_OBJECT
private slots:
    void openingFollowsTheCurrentObject()
    {
        test::TestHome home;
        QSqlDatabase db = home.db();
        // The register must be filled before Tab is built, because the constructor already opens
        // the datasets.
        fill(db);
        Tab t(db);
        ObjectsTabData &d = t.data;
        // loadedCount() also counts rows hidden by the filter: objects 10, 11 and 12 are loaded,
        // while only 10 and 11 are visible.
        QCOMPARE(d.Mem_objects.loadedCount(), 3);
        QCOMPARE(d.Mem_objects.recordCount(), 2);  // object mode: the pseudo-object is filtered out
        QCOMPARE(d.Mem_objects.value(QStringLiteral("id_object")).toInt(), 10);
        QCOMPARE(d.Table_join.recordCount(), 1);
        QCOMPARE(d.Table_statistic_voilations.recordCount(), 2);
        QCOMPARE(d.Table_population.recordCount(), 1);
        QCOMPARE(d.Mem_data_license.recordCount(), 1);
        // Only the final state counts, so the last recorded value is compared, however many
        // signals opening gave.
        QCOMPARE(t.editors.last(), true);
        QCOMPARE(t.violations.last(), true);
        d.Mem_objects.next();  // object 11: no links, nothing below it
        for (MemTable *m : d.modeDetails())
            QCOMPARE(m->recordCount(), 0);
        // The violation rows depend on the current link. Object 11 has none, so the list empties
        // and its controls go off.
        QCOMPARE(d.Table_statistic_voilations.recordCount(), 0);
        QCOMPARE(t.violations.last(), false);
    }

    void newLinkCreatesOneViolationRowPerArticle()
    {
        test::TestHome home;
        QSqlDatabase db = home.db();
        fill(db);
        Tab t(db);
        ObjectsTabData &d = t.data;
        // Record numbers start at 1 and count visible rows: 2 is object 11, the second after 10.
        d.Mem_objects.setRecNo(2);  // object 11
        // id_object is deliberately not set here; the query after post() checks that the new link
        // took 11 from the current object.
        d.Table_join.append();
        d.Table_join.setValue(QStringLiteral("id_ved_class"), 7);
        d.Table_join.setValue(QStringLiteral("id_type_law"), 2);
        d.Table_join.setValue(QStringLiteral("id_vd"), 300);
        d.Table_join.post();
        QCOMPARE(scalar(db, QStringLiteral("select id_object from dict_join where id_vd = 300")).toInt(), 11);
        // The expected articles are read from the dictionary, so the test holds whatever articles
        // law 2 lists there.
        QList<int> expected;
        QSqlQuery a = exec(db, QStringLiteral("SELECT id_article_of_law FROM dict_article_of_law WHERE id_type_law = 2 ORDER BY id_article_of_law"));
        while (a.next())
            expected << a.value(0).toInt();
        QVERIFY(expected.size() >= 2);
        QList<int> stored, shown;
        QSqlQuery v = exec(db, QStringLiteral("select id_article_of_law, number_of_voilations, chk, id_object, id_ved_class, id_type_law"
                                              " from data_statistic_voilations where id_vd = 300 order by id_article_of_law"));
        while (v.next()) {
            stored << v.value(0).toInt();
            // A fresh violation row starts with no violations and unchecked, and carries the
            // object, class and law of its link: 11, 7 and 2.
            QCOMPARE(v.value(1).toInt(), 0);
            QCOMPARE(v.value(2).toInt(), 0);
            QCOMPARE(v.value(3).toInt(), 11);
            QCOMPARE(v.value(4).toInt(), 7);
            QCOMPARE(v.value(5).toInt(), 2);
        }
        // Both lists are ordered by article, so a missing, extra or doubled row makes them differ.
        QCOMPARE(stored, expected);
        // The open dataset must show the new rows in the same order without being reopened.
        for (int r = 0; r < d.Table_statistic_voilations.recordCount(); ++r)
            shown << d.Table_statistic_voilations.valueAt(r, d.Table_statistic_voilations.fieldIndex(QStringLiteral("id_article_of_law"))).toInt();
        QCOMPARE(shown, expected);
        QVERIFY(!d.Table_statistic_voilations.value(QStringLiteral("short_name")).toString().isEmpty());
        QCOMPARE(t.violations.last(), true);
    }

    void objectModePopulationRowHasNoLink()
    {
        test::TestHome home;
        QSqlDatabase db = home.db();
        fill(db);
        Tab t(db);
        ObjectsTabData &d = t.data;
        d.Mem_objects.setRecNo(2);
        d.Table_population.append();
        d.Table_population.setValue(QStringLiteral("P_work"), 42);
        // The first letter of this field name is Cyrillic, unlike the Latin one in P_work; retyped
        // in Latin it would name a different column.
        d.Table_population.setValue(QStringLiteral("Р_air"), 5);
        d.Table_population.post();
        QSqlQuery q = exec(db, QStringLiteral("select P_work, P_soil, \"Р_air\", id_vd from Data_Object_population where Id_Object = 11"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 42);
        QCOMPARE(q.value(1).toInt(), 0);  // null gives 0
        QCOMPARE(q.value(2).toInt(), 5);
        QCOMPARE(q.value(3).toInt(), 0);
        // One post() must store exactly one row.
        QVERIFY(!q.next());
    }

    void objectCascadeRemovesWhatTheObjectOwns()
    {
        test::TestHome home;
        QSqlDatabase db = home.db();
        fill(db);
        // Counted before the removal; this covers pseudo-object 12 of the same subject as well as
        // object 20.
        const int otherBefore = rows(db, QStringLiteral("id_object <> 10"));
        Tab t(db);
        ObjectsTabData &d = t.data;
        QCOMPARE(d.Mem_objects.value(QStringLiteral("id_object")).toInt(), 10);
        d.Mem_objects.remove();
        QCOMPARE(rows(db, QStringLiteral("id_object = 10")), 0);
        QCOMPARE(scalar(db, QStringLiteral("select count(*) from data_object where id_object = 10")).toInt(), 0);
        QCOMPARE(rows(db, QStringLiteral("id_object <> 10")), otherBefore);
        // Of the two visible objects one is left, and the cursor lands on it.
        QCOMPARE(d.Mem_objects.recordCount(), 1);
        QCOMPARE(d.Mem_objects.value(QStringLiteral("id_object")).toInt(), 11);
    }

    void refusedObjectCascadeKeepsEverything()
    {
        // The rulings cannot be written: the object's delete fails half-way
        // and is undone, in the register and in the tab's lists.
        test::TestHome home;
        QSqlDatabase db = home.db();
        fill(db);
        const int before = rows(db, QStringLiteral("id_object = 10"));
        Tab t(db);
        ObjectsTabData &d = t.data;
        QCOMPARE(d.Table_statistic_voilations.recordCount(), 2);
        // With the table renamed, the cascade's statement on data_ruling fails, which forces the
        // error in the middle of the delete.
        exec(db, QStringLiteral("ALTER TABLE data_ruling RENAME TO data_ruling_kept"));
        QVERIFY_THROWS_EXCEPTION(DbError, d.Mem_objects.remove());
        // The name has to be back before the second remove() below, which needs the table to
        // succeed.
        exec(db, QStringLiteral("ALTER TABLE data_ruling_kept RENAME TO data_ruling"));
        QCOMPARE(rows(db, QStringLiteral("id_object = 10")), before);
        QCOMPARE(scalar(db, QStringLiteral("select count(*) from data_object where id_object = 10")).toInt(), 1);
        // The lists in memory must match the undone register: object 10 is current again and its
        // details are still shown.
        QCOMPARE(d.Mem_objects.recordCount(), 2);
        QCOMPARE(d.Mem_objects.value(QStringLiteral("id_object")).toInt(), 10);
        QCOMPARE(d.Table_join.recordCount(), 1);
        QCOMPARE(d.Table_statistic_voilations.recordCount(), 2);
        QCOMPARE(d.Table_population.recordCount(), 1);
        QCOMPARE(d.Table_lastInspection.recordCount(), 1);
        // Then it goes, with all it owns.
        d.Mem_objects.remove();
        QCOMPARE(rows(db, QStringLiteral("id_object = 10")), 0);
    }

    void modeSwitchChangesFilterAndMasters()
    {
        test::TestHome home;
        QSqlDatabase db = home.db();
        fill(db);
        Tab t(db);
        ObjectsTabData &d = t.data;
        QList<bool> chrome;
        // Connected after opening, so the list holds only what the mode switches emit.
        QObject::connect(&d, &ObjectsTabData::activityTypeChromeShown, [&](bool on) { chrome << on; });
        QVERIFY(d.switchMode(ObjectsTabData::ActivityTypeMode));
        QVERIFY(d.TabLoaded);
        QCOMPARE(chrome, QList<bool>({false}));
        // The filter is now reversed: only pseudo-object 12 is visible.
        QCOMPARE(d.Mem_objects.recordCount(), 1);
        QCOMPARE(d.Mem_objects.value(QStringLiteral("id_object")).toInt(), 12);
        QCOMPARE(d.Table_join.value(QStringLiteral("id_vd")).toInt(), 120);
        // The details change master: they now follow the current link by id_vd instead of the
        // object.
        for (MemTable *m : d.modeDetails()) {
            QCOMPARE(m->master(), &d.Table_join);
            QCOMPARE(m->masterFields(), QStringList({"id_vd"}));
        }
        QCOMPARE(d.Table_population.recordCount(), 1);
        QCOMPARE(d.Table_population.value(QStringLiteral("P_work")).toInt(), 9);
        // Real objects linked to the link's activity type (class 6: none).
        QVERIFY(d.MemTable_vd_Objects.isOpen());
        QCOMPARE(d.MemTable_vd_Objects.recordCount(), 0);
        // A lab-test row in this mode belongs to the link.
        d.Table_inspect_Stat.append();
        d.Table_inspect_Stat.setValue(QStringLiteral("number_of_labtext"), 3);
        d.Table_inspect_Stat.post();
        // The row was posted with only a number; object 12 and link 120 were filled in from the
        // current records.
        QCOMPARE(scalar(db, QStringLiteral("select id_vd from data_inpection_statistics where id_object = 12")).toInt(), 120);

        QVERIFY(d.switchMode(ObjectsTabData::ObjectMode));
        QCOMPARE(chrome, QList<bool>({false, true}));
        QCOMPARE(d.Mem_objects.recordCount(), 2);
        for (MemTable *m : d.modeDetails())
            QCOMPARE(m->master(), &d.Mem_objects);
        // Object 10 is meant here: its products row has id_vd 0, and object 11 has none.
        QCOMPARE(d.ADOTable_products.recordCount(), 1);  // now following the object itself
        // While TabLoaded is false, switchMode() declines and returns false.
        d.TabLoaded = false;
        QVERIFY(!d.switchMode(ObjectsTabData::ActivityTypeMode));
    }
};

// The guiless main runs without a display, as the datasets are tested without widgets.
QTEST_GUILESS_MAIN(TestObjectsData)
#include "test_objects_data.moc"
