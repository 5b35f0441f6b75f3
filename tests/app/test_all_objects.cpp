// The all-objects tab of the main window: the plain and the duplicates list
// (which objects a duplicate group takes in), the toggle, the deletion of
// selected objects with all their rows, the grid's columns and behaviour,
// the status panels, the double-click to the object and the saved layout.
#include "app/MainUnit.h"
#include "data/Backend.h"
#include "data/Cascades.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "data/Home.h"
#include "data/ResultQueries.h"
#include "grid/Grid.h"
#include "register/AllObjects.h"
#include "tests/dictionaries/ModalHelper.h"
#include "tests/support/TestHome.h"

#include <QHeaderView>
#include <QSet>
#include <QSignalSpy>
#include <QtTest>

using namespace kt;

namespace {

// Subject 1 "Альфа": 10 and 11 equal in the eight columns; 12 differs from
// them only in the building; 30 and 31 equal but with a null postal index;
// 40 and 41 equal with an empty postal index; 50 equal to the pseudo-object
// 51. Subject 2 "Бета": 20 equal to 10 in everything but the subject.
void fixture(const QSqlDatabase &db)
{
    exec(db, QStringLiteral("INSERT INTO data_subject (id_subject, name, INN, OGRN, id_type, obj_count, R_class_mr, soc)"
                            " VALUES (1, 'Альфа', '7701000001', '1027700000001', 'ЮЛ', 7, 0, FALSE),"
                            " (2, 'Бета', '7702000002', '1027700000002', 'ЮЛ', 1, 0, FALSE)"));
    const char *rows[] = {
        "10, 1, '56.10', 'Кафе', '101000', 'Москва', 'Тверская', '1', 45",
        "11, 1, '56.10', 'Кафе', '101000', 'Москва', 'Тверская', '1', 45",
        "12, 1, '56.10', 'Кафе', '101000', 'Москва', 'Тверская', '2', 45",
        "20, 2, '56.10', 'Кафе', '101000', 'Москва', 'Тверская', '1', 45",
        "30, 1, '47.11', 'Магазин', NULL, 'Москва', 'Арбат', '5', 45",
        "31, 1, '47.11', 'Магазин', NULL, 'Москва', 'Арбат', '5', 45",
        "40, 1, '47.11', 'Киоск', '', 'Москва', 'Арбат', '7', 45",
        "41, 1, '47.11', 'Киоск', '', 'Москва', 'Арбат', '7', 45",
        "50, 1, '10.11', 'Цех', '101001', 'Москва', 'Заводская', '3', 45",
    };
    for (const char *r : rows)
        exec(db, QStringLiteral("INSERT INTO data_object (id_object, id_subject, OKVED_object, name, adr_index, adr_MO,"
                                " adr_street, adr_building, code_ter, OKATO, vd, soc) VALUES (%1, 45000000, FALSE, FALSE)")
                     .arg(QString::fromUtf8(r)));
    exec(db, QStringLiteral("INSERT INTO data_object (id_object, id_subject, OKVED_object, name, adr_index, adr_MO,"
                            " adr_street, adr_building, code_ter, OKATO, vd, soc)"
                            " VALUES (51, 1, '10.11', 'Цех', '101001', 'Москва', 'Заводская', '3', 45, 0, TRUE, FALSE)"));
    // Every object has a row in each detail table.
    // Every object has a row in each detail table (its link numbered after
    // the object).
    for (int id : {10, 11, 12, 20, 30, 31, 40, 41, 50, 51})
        for (const QString &t : objectDetailTables())
            exec(db, QStringLiteral("INSERT INTO %1 (id_object, id_vd) VALUES (%2, %3)")
                         .arg(t).arg(id).arg(t == u"dict_join" ? id : 0));
    exec(db, QStringLiteral("UPDATE data_inpection_statistics SET number_of_labtext = 4, number_of_labtest_violations = 1"
                            " WHERE id_object = 10"));
    exec(db, QStringLiteral("UPDATE data_last_inspection SET date_last_inspection = '2023-05-04', number_of_inspections = 2"
                            " WHERE id_object = 10"));
    exec(db, QStringLiteral("UPDATE Data_Object_population SET P_work = 12, \"Р_air\" = 300 WHERE Id_Object = 10"));
}

GridModel *model(const TForm2 &w) { return qobject_cast<Grid *>(w.allObjectsGrid)->gridModel(); }

// Presses a command and waits for the list to be read.
bool runAndWait(TForm2 &w, QAction *action)
{
    QSignalSpy spy(w.allObjects, &reg::AllObjects::loaded);
    action->trigger();
    return spy.wait(10000) || spy.count() > 0;
}

// The objects the grid lists, top to bottom.
QList<int> listed(const TForm2 &w)
{
    QList<int> ids;
    GridModel *m = model(w);
    const int c = m->columnOfField(QStringLiteral("id_object"));
    for (int r = 0; r < m->rowCount(); ++r)
        ids << m->rawValue(r, c).toInt();
    return ids;
}

int gridRowOf(const TForm2 &w, int idObject) { return int(listed(w).indexOf(idObject)); }

int rowsOf(const QSqlDatabase &db, int idObject)
{
    int n = scalar(db, QStringLiteral("SELECT count(*) FROM data_object WHERE id_object = ?"), {idObject}).toInt();
    for (const QString &t : objectDetailTables())
        n += scalar(db, QStringLiteral("SELECT count(*) FROM %1 WHERE id_object = ?").arg(t), {idObject}).toInt();
    return n;
}

void selectObjects(TForm2 &w, const QList<int> &ids)
{
    QItemSelectionModel *sel = w.allObjectsGrid->selectionModel();
    sel->clearSelection();
    for (int id : ids)
        sel->select(model(w)->index(gridRowOf(w, id), 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

} // namespace

// The fixture in a home's register, which the window then opens (on the
// server back end a database of the test server, named as --db names it).
void prepare(test::TestHome &home)
{
    fixture(home.db());
    if (test::onServer())
        home::setRegisterOverride(home.basePath());
}

class TestAllObjects : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { home::setRegisterOverride(QString()); }
    void duplicatesList_data()
    {
        QTest::addColumn<int>("object");
        QTest::addColumn<bool>("listed");
        QTest::newRow("equal pair, first") << 10 << true;
        QTest::newRow("equal pair, second") << 11 << true;
        QTest::newRow("building differs") << 12 << false;
        QTest::newRow("other subject") << 20 << false;
        QTest::newRow("null postal index") << 30 << false;
        QTest::newRow("null postal index, twin") << 31 << false;
        QTest::newRow("empty postal index") << 40 << true;
        QTest::newRow("empty postal index, twin") << 41 << true;
        QTest::newRow("real object beside its pseudo-object") << 50 << true;
        QTest::newRow("pseudo-object") << 51 << false;
    }
    void duplicatesList()
    {
        QFETCH(int, object);
        QFETCH(bool, listed);
        test::TestHome home;
        prepare(home);
        TForm2 w;
        QTRY_VERIFY(w.TableSubject.isOpen());  // the subjects load off the window's thread
        w.allDuplicates->setChecked(false);
        QVERIFY(runAndWait(w, w.allDuplicates));
        QVERIFY(w.allDuplicates->isChecked());
        QCOMPARE(::listed(w).contains(object), listed);
        // Each group stands together (ordered by subject, activity code, name ...).
        QCOMPARE(::listed(w), QList<int>({50, 40, 41, 10, 11}));
    }

    void plainListAndToggleTwice()
    {
        test::TestHome home;
        prepare(home);
        TForm2 w;
        QTRY_VERIFY(w.TableSubject.isOpen());  // the subjects load off the window's thread
        w.show();
        // Nothing is read before the first "Обновить".
        QVERIFY(!w.allObjects->All_Objects.isOpen());
        QCOMPARE(model(w)->rowCount(), 0);
        QVERIFY(runAndWait(w, w.allRefresh));
        const QList<int> all = {10, 11, 12, 30, 31, 40, 41, 50, 20};
        QCOMPARE(listed(w), all);
        GridModel *m = model(w);
        const int r10 = gridRowOf(w, 10);
        auto text = [&](int row, const char *field) { return m->cellText(row, m->columnOfField(QString::fromUtf8(field))); };
        QCOMPARE(text(r10, "subj_name"), QStringLiteral("Альфа"));
        QCOMPARE(text(r10, "inn"), QStringLiteral("7701000001"));
        QCOMPARE(text(r10, "ogrn"), QString());  // the plain list has no OGRN
        QCOMPARE(text(r10, "obj_name"), QStringLiteral("Кафе"));
        QCOMPARE(text(r10, "date_last_inspection"), QStringLiteral("04.05.2023"));
        QCOMPARE(text(r10, "number_of_labtext"), QStringLiteral("4"));
        QCOMPARE(text(r10, "p_work"), QStringLiteral("12"));
        QCOMPARE(text(r10, "Р_air"), QStringLiteral("300"));

        // The read runs in another thread: the command returns with the list
        // closed, and the rows come afterwards.
        QSignalSpy spy(w.allObjects, &reg::AllObjects::loaded);
        w.allDuplicates->trigger();
        QVERIFY(!w.allObjects->All_Objects.isOpen());
        QVERIFY(spy.wait(10000));
        QCOMPARE(listed(w), QList<int>({50, 40, 41, 10, 11}));
        QCOMPARE(text(0, "ogrn"), QStringLiteral("1027700000001"));
        // The second click returns to the full list.
        QVERIFY(runAndWait(w, w.allDuplicates));
        QVERIFY(!w.allDuplicates->isChecked());
        QCOMPARE(listed(w), all);

        // Two clicks in a row: only the last read is shown.
        QSignalSpy twice(w.allObjects, &reg::AllObjects::loaded);
        w.allDuplicates->trigger();
        w.allDuplicates->trigger();
        QVERIFY(twice.wait(10000));
        QVERIFY(QTest::qWaitFor([&] { return !w.allObjects->busy(); }, 10000));
        QCOMPARE(twice.count(), 1);
        QCOMPARE(listed(w), all);
    }

    void gridColumnsAndBehaviour()
    {
        test::TestHome home;
        prepare(home);
        TForm2 w;
        QTRY_VERIFY(w.TableSubject.isOpen());  // the subjects load off the window's thread
        w.show();
        QVERIFY(runAndWait(w, w.allRefresh));
        GridModel *m = model(w);
        QCOMPARE(m->columnCount(), 24);
        QStringList fields;
        for (const GridColumn &c : m->columns())
            fields << c.field;
        QCOMPARE(fields, QStringList({"subj_name", "inn", "ogrn", "id_type", "id_object", "obj_name", "OKATO", "adr_MO",
                                      "adr_street", "adr_building", "adr_index", "soc", "code_ter", "number_of_labtext",
                                      "number_of_labtest_violations", "number_of_inspections", "date_last_inspection",
                                      "p_work", "P_customers_service", "P_customers_product", "P_customers_food",
                                      "Р_air", "P_water", "P_soil"}));
        auto caption = [&](const char *f) { return m->column(m->columnOfField(QString::fromUtf8(f))).caption; };
        // Latin "OKATO" and the Latin K of " Kоличество".
        QCOMPARE(caption("OKATO"), QStringLiteral("Физический адрес объекта|OKATO"));
        QVERIFY(caption("OKATO").endsWith(QLatin1String("OKATO")));
        QCOMPARE(caption("p_work"), QStringLiteral(" Kоличество населения под воздействием|Работники"));
        QCOMPARE(caption("p_work").at(1), QChar(u'K'));
        QCOMPARE(caption("P_customers_food"),
                 QStringLiteral(" Kоличество населения под воздействием|Потребители товаров|продовольственных"));
        QCOMPARE(caption("Р_air"),
                 QStringLiteral(" Жители населенных пунктов, находящиеся в зоне воздействия загрязнения|атмосферного воздуха"));
        QCOMPARE(caption("number_of_labtest_violations"),
                 QStringLiteral("Лабораторные испытания|Кол-во испытаний не соответствующих нормативам"));
        QVERIFY(w.allObjectsGrid->isColumnHidden(m->columnOfField(QStringLiteral("code_ter"))));
        QVERIFY(m->column(m->columnOfField(QStringLiteral("soc"))).checkBox);

        // Read-only, whole rows, several at once, alternating tint.
        for (int c = 0; c < m->columnCount(); ++c)
            QVERIFY(!(m->flags(m->index(0, c)) & Qt::ItemIsEditable));
        QCOMPARE(w.allObjectsGrid->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(w.allObjectsGrid->selectionMode(), QAbstractItemView::ExtendedSelection);
        QVERIFY(w.allObjectsGrid->alternatingRowColors());

        // Status panels: panel 1 emptied, panel 3 the position in the grid.
        w.setPanelText(1, QStringLiteral("x"));
        w.allObjectsGrid->setCurrentIndex(m->index(2, 0));
        QCOMPARE(w.panel(1)->text(), QString());
        QCOMPARE(w.panel(3)->text(), QStringLiteral("3 из 9"));
        // A title filter narrows the list and the count.
        m->setColumnFilter(m->columnOfField(QStringLiteral("subj_name")),
                           parseTitleFilter(QStringLiteral("бет"), m->column(m->columnOfField(QStringLiteral("subj_name")))));
        QCOMPARE(listed(w), QList<int>({20}));
        QCOMPARE(w.panel(3)->text(), QStringLiteral("1 из 1"));
        m->setColumnFilter(m->columnOfField(QStringLiteral("subj_name")), ColumnFilter());

        // A double-click goes to the row's subject and object on tab 1.
        const int r = gridRowOf(w, 11);
        emit w.allObjectsGrid->doubleClicked(m->index(r, 0));
        QCOMPARE(w.PageControl1->currentIndex(), int(TForm2::TabObjects));
        QCOMPARE(w.TableSubject.value(QStringLiteral("id_subject")).toInt(), 1);
        QCOMPARE(w.objects()->Mem_objects.value(QStringLiteral("id_object")).toInt(), 11);
    }

    void layoutIsKept()
    {
        test::TestHome home;
        prepare(home);
        int movedTo = -1;
        {
            TForm2 w;
            QTRY_VERIFY(w.TableSubject.isOpen());  // the subjects load off the window's thread
            w.show();
            QHeaderView *h = w.allObjectsGrid->horizontalHeader();
            const int obj = model(w)->columnOfField(QStringLiteral("obj_name"));
            h->moveSection(h->visualIndex(obj), 0);
            w.allObjectsGrid->setColumnWidth(obj, 321);
            w.allObjectsGrid->setColumnHidden(model(w)->columnOfField(QStringLiteral("inn")), true);
            movedTo = h->visualIndex(obj);
            w.close();
        }
        TForm2 w;
        QTRY_VERIFY(w.TableSubject.isOpen());  // the subjects load off the window's thread
        QHeaderView *h = w.allObjectsGrid->horizontalHeader();
        const int obj = model(w)->columnOfField(QStringLiteral("obj_name"));
        QCOMPARE(h->visualIndex(obj), movedTo);
        QCOMPARE(w.allObjectsGrid->columnWidth(obj), 321);
        QVERIFY(w.allObjectsGrid->isColumnHidden(model(w)->columnOfField(QStringLiteral("inn"))));
    }

    void deletingBothRowsOfAPair()
    {
        test::TestHome home;
        QSqlDatabase db = home.db();
        prepare(home);
        TForm2 w;
        QTRY_VERIFY(w.TableSubject.isOpen());  // the subjects load off the window's thread
        w.show();
        const int count1 = w.TableSubject.value(QStringLiteral("obj_count1")).toInt();
        QVERIFY(runAndWait(w, w.allDuplicates));
        QCOMPARE(listed(w), QList<int>({50, 40, 41, 10, 11}));

        // Selected 11 first, then 10: deleted from the last selected.
        selectObjects(w, {11, 10});
        QCOMPARE(w.allObjects->selectedObjects(), QList<int>({10, 11}));
        // "No" deletes nothing.
        auto no = test::answerMessageBox(QMessageBox::No);
        w.allDelete->trigger();
        QVERIFY(no->seen);
        QCOMPARE(no->text, QStringLiteral("Удалить выделенные строки?"));
        QCOMPARE(rowsOf(db, 10), 14);
        QVERIFY(!w.allObjects->busy());

        QSignalSpy deleted(w.allObjects, &reg::AllObjects::deleted);
        QSignalSpy loaded(w.allObjects, &reg::AllObjects::loaded);
        auto yes = test::answerMessageBox(QMessageBox::Yes);
        w.allDelete->trigger();
        QVERIFY(yes->seen);
        QVERIFY(deleted.wait(10000));
        QCOMPARE(deleted.first().first().toInt(), 2);
        QVERIFY(loaded.wait(10000));
        // Both objects and every row of theirs are gone; the others stay.
        QCOMPARE(rowsOf(db, 10), 0);
        QCOMPARE(rowsOf(db, 11), 0);
        for (int id : {12, 20, 30, 40, 50, 51})
            QCOMPARE(rowsOf(db, id), 14);
        // The list was read again, without a selection.
        QCOMPARE(listed(w), QList<int>({50, 40, 41}));
        QVERIFY(w.allObjectsGrid->selectionModel()->selectedRows().isEmpty());
        // The subjects keep their object counts until the list is refreshed.
        QCOMPARE(scalar(db, QStringLiteral("SELECT obj_count FROM data_subject WHERE id_subject = 1")).toInt(), 7);
        QVERIFY(w.TableSubject.locate({QStringLiteral("id_subject")}, {1}));
        QCOMPARE(w.TableSubject.value(QStringLiteral("obj_count1")).toInt(), count1);
        w.actRefresh->trigger();
        QTRY_VERIFY(w.TableSubject.isOpen());  // read again off the window's thread
        QVERIFY(w.TableSubject.locate({QStringLiteral("id_subject")}, {1}));
        QCOMPARE(w.TableSubject.value(QStringLiteral("obj_count1")).toInt(), count1 - 2);

        // With nothing selected "Удалить" asks nothing.
        bool asked = false;
        QTimer::singleShot(0, [&asked] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                asked = true;
                box->reject();
            }
        });
        w.allObjectsGrid->clearSelection();
        w.allDelete->trigger();
        QTest::qWait(20);
        QVERIFY(!asked);
        QVERIFY(!w.allObjects->busy());
    }

    // A read the register refuses is shown in the error box; the list stays
    // closed and the next "Обновить" reads it again.
    void failingReadIsShown()
    {
        test::TestHome home;
        QSqlDatabase db = home.db();
        prepare(home);
        TForm2 w;
        QTRY_VERIFY(w.TableSubject.isOpen());  // the subjects load off the window's thread
        QStringList errors;
        w.onMessage = [&](const QString &m) { errors << m; };
        exec(db, QStringLiteral("ALTER TABLE data_last_inspection RENAME TO data_last_inspection_gone"));
        auto box = test::answerMessageBox(QMessageBox::Ok);
        QVERIFY(runAndWait(w, w.allRefresh));
        QVERIFY(box->seen);
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().contains(QStringLiteral("data_last_inspection")));
        QVERIFY(!w.allObjects->All_Objects.isOpen());
        QCOMPARE(w.panel(3)->text(), QString());
        exec(db, QStringLiteral("ALTER TABLE data_last_inspection_gone RENAME TO data_last_inspection"));
        QVERIFY(runAndWait(w, w.allRefresh));
        QCOMPARE(listed(w).size(), 9);
    }

    // A register made before the duplicates index gets it when opened.
    void olderRegisterGetsTheIndex()
    {
        KT_FILES_ONLY();
        test::TestHome home;
        {
            QSqlDatabase db = home.db(QStringLiteral("old"));
            exec(db, QStringLiteral("DROP INDEX data_object_duplicates"));
            exec(db, QStringLiteral("PRAGMA user_version = 1"));
        }
        closeConnection(QStringLiteral("old"));
        TForm2 w;
        QTRY_VERIFY(w.TableSubject.isOpen());  // the subjects load off the window's thread
        QCOMPARE(scalar(w.ADOConnection(), QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'index'"
                                                           " AND name = 'data_object_duplicates'")).toInt(), 1);
        QSqlQuery plan = exec(w.ADOConnection(), QStringLiteral("EXPLAIN QUERY PLAN ") + queries::allObjectsDuplicates());
        QString text;
        while (plan.next())
            text += plan.value(3).toString() + u'\n';
        QVERIFY2(text.contains(QStringLiteral("COVERING INDEX data_object_duplicates")), qPrintable(text));
    }

    void failingDeletionStopsAndKeepsTheRest()
    {
        test::TestHome home;
        QSqlDatabase db = home.db();
        prepare(home);
        // The register refuses to delete object 40.
        if (isPostgres(db)) {
            exec(db, QStringLiteral("CREATE FUNCTION keep40() RETURNS trigger LANGUAGE plpgsql AS"
                                    " $$ BEGIN IF OLD.id_object = 40 THEN RAISE EXCEPTION 'объект 40 не удаляется'; END IF;"
                                    " RETURN OLD; END $$"));
            exec(db, QStringLiteral("CREATE TRIGGER keep40 BEFORE DELETE ON data_object FOR EACH ROW EXECUTE FUNCTION keep40()"));
        } else {
            exec(db, QStringLiteral("CREATE TRIGGER keep40 BEFORE DELETE ON data_object WHEN old.id_object = 40"
                                    " BEGIN SELECT RAISE(ABORT, 'объект 40 не удаляется'); END"));
        }
        TForm2 w;
        QTRY_VERIFY(w.TableSubject.isOpen());  // the subjects load off the window's thread
        QStringList errors;
        w.onMessage = [&](const QString &m) { errors << m; };
        QVERIFY(runAndWait(w, w.allDuplicates));
        selectObjects(w, {41, 40, 11});
        QCOMPARE(w.allObjects->selectedObjects(), QList<int>({11, 40, 41}));
        QSignalSpy deleted(w.allObjects, &reg::AllObjects::deleted);
        auto yes = test::answerMessageBox(QMessageBox::Yes);
        w.allDelete->trigger();
        QVERIFY(yes->seen);
        auto closeError = test::answerMessageBox(QMessageBox::Ok);
        QVERIFY(deleted.wait(10000));
        QVERIFY(closeError->seen);
        QCOMPARE(deleted.first().first().toInt(), 1);
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().contains(QStringLiteral("объект 40 не удаляется")));
        // 11 went; 40 keeps every row (its deletion was undone whole); the
        // deletion stopped before 41.
        QCOMPARE(rowsOf(db, 11), 0);
        QCOMPARE(rowsOf(db, 40), 14);
        QCOMPARE(rowsOf(db, 41), 14);
        QVERIFY(QTest::qWaitFor([&] { return !w.allObjects->busy(); }, 10000));
        QCOMPARE(listed(w), QList<int>({50, 40, 41}));
    }
};

QTEST_MAIN(TestAllObjects)
#include "test_all_objects.moc"
