// Objects and activity types through the windows: the object editor with
// add, edit, cancel, the region check and obj_count, the in-place check box,
// deleting the last object,
// duplicate activity types, the district search's start and codes of every
// region, the distribution window's links written at once and its title
// filter row, computed subject columns kept by unrelated posts, and a
// production figure typed for an object without activity types.
#include "dictionaries/dict_ved_class.h"
#include "register/DistrictPicker.h"
#include "register/Dst_Src.h"
#include "register/EditObject.h"
#include "register/SupervisionPages.h"
#include "tests/register/TypeText.h"
#include "tests/register/test_objects_fixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>
#include <QtTest>

using namespace kt;

// The tests drive the pages and dialogs on a fresh ObjectsFixture per run, then compare three
// places: the in-memory datasets, the database tables and the text or state of the widgets. Modal
// windows block their caller, so an answer is armed with onModal or answerMessage before the call
// that opens the window; a handler armed later would not run. The district picker is answered
// through its static runner instead. Subject 1 with objects 10 and 11 is current at the start, and
// subject 2 with object 20 shows whether a statement reaches too far.
class TestObjects : public QObject {
    Q_OBJECT
private slots:
    // Cancel is checked in the dataset, in data_object and in obj_count, because an object added
    // in one place and missed in another would leave the counter wrong. Browse state shows that no
    // half-entered row is left behind for a later post.
    void addObjectCancelAndOk()
    {
        test::ObjectsFixture f;
        reg::ObjectsPage page(f.ctx);
        // Cancel: nothing changes.
        test::onModal<TForm9>([](TForm9 *e) {
            e->nameEdit()->setText(QStringLiteral("Новый"));
            e->cancelButton()->click();
        });
        page.AddObject();
        QCOMPARE(f.data->Mem_objects.recordCount(), 2);
        QCOMPARE(f.count(QStringLiteral("select count(*) from data_object where id_subject = 1")), 2);
        QCOMPARE(f.count(QStringLiteral("select obj_count from data_subject where id_subject = 1")), 2);
        QCOMPARE(f.data->Mem_objects.state(), MemTable::State::Browse);

        // OK without a region code is refused and the editor stays open;
        // with one, the object is written and obj_count follows.
        auto warning = std::make_shared<QString>();
        // The handlers nest: the outer one presses OK, the refusal box opens inside that click,
        // and the inner one corrects the region and presses OK again. The inner handler has to be
        // armed before the click that opens the box, since that click does not return while the
        // box is up.
        test::onModal<TForm9>([warning](TForm9 *e) {
            kt::test::typeText(e->nameEdit(), QStringLiteral("Кафе «У Ани»"));
            e->regionEdit()->clear();
            test::onModal<QMessageBox>([warning, e](QMessageBox *box) {
                *warning = box->text();
                box->button(QMessageBox::Ok)->click();
                // QVERIFY returns from this lambda alone, so a closed editor fails the test
                // without the second OK being pressed.
                QVERIFY(e->isVisible());
                kt::test::typeText(e->regionEdit(), QStringLiteral("29"));
                e->okButton()->click();
            });
            e->okButton()->click();
        });
        page.AddObject();
        QCOMPARE(*warning, QStringLiteral("Не указан код региона"));
        QCOMPARE(f.data->Mem_objects.recordCount(), 3);
        // The fixture's highest id is 20 and belongs to subject 2, so 21 shows that numbering runs
        // across subjects. The flag vd = false marks a real object, as opposed to the
        // pseudo-object that the activity type page creates.
        QCOMPARE(f.count(QStringLiteral("select count(*) from data_object where id_object = 21 and id_subject = 1"
                                        " and name = 'Кафе «У Ани»' and code_ter = 29 and vd = false and soc = false")), 1);
        QCOMPARE(f.count(QStringLiteral("select obj_count from data_subject where id_subject = 1")), 3);
        // The position text proves two things at once: the new row is counted, and it has become
        // the current one.
        QCOMPARE(page.positionText(), QStringLiteral("3 из 3"));
    }

    // Cancel and OK run one after the other on the same object, so the second editor also shows
    // whether the first one left anything in the dataset.
    void editAndToggleInPlace()
    {
        test::ObjectsFixture f;
        reg::ObjectsPage page(f.ctx);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // "Отмена" in the editor leaves the object as it was; "Ok" writes it.
        test::onModal<TForm9>([](TForm9 *e) {
            e->nameEdit()->setText(QStringLiteral("Другое"));
            e->cancelButton()->click();
        });
        page.EditObject();
        QCOMPARE(scalar(f.db, QStringLiteral("select name from data_object where id_object = 10")).toString(),
                 QStringLiteral("Магазин"));
        test::onModal<TForm9>([](TForm9 *e) {
            // The cancelled text must be gone from the dataset and not just from the database,
            // otherwise this editor would open with it.
            QCOMPARE(e->nameEdit()->text(), QStringLiteral("Магазин"));
            e->nameEdit()->setText(QStringLiteral("Магазин № 2"));
            e->socBox()->setChecked(true);
            e->okButton()->click();
        });
        page.EditObject();
        QCOMPARE(f.count(QStringLiteral("select count(*) from data_object where id_object = 10 and name = 'Магазин № 2' and soc = true")), 1);
        // The check box column toggles in place and is posted at once; the
        // other cells stay read-only.
        QTableView *grid = page.grid();
        const int socColumn = page.model()->columnOfField(QStringLiteral("soc"));
        // Row 1 is object 11, while the editor has just worked on object 10. The check box must
        // therefore change the row it stands in and not the one edited before.
        const QModelIndex cell = grid->model()->index(1, socColumn);
        QVERIFY(!(grid->model()->flags(grid->model()->index(1, 1)) & Qt::ItemIsEditable));
        QVERIFY(grid->model()->setData(cell, Qt::Checked, Qt::CheckStateRole));
        // The query returns a boolean, and count() turns it into a number, so 1 stands for true
        // here.
        QCOMPARE(f.count(QStringLiteral("select soc from data_object where id_object = 11")), 1);
        QCOMPARE(f.data->Mem_objects.state(), MemTable::State::Browse);
        QVERIFY(grid->isColumnHidden(page.model()->columnOfField(QStringLiteral("dist_name"))));
    }

    // Three pages share one ObjectsTabData through f.ctx. Objects are deleted on the first, and
    // the effect is looked for on the other two.
    void deletingTheLastObjectDisablesTheEditors()
    {
        test::ObjectsFixture f;
        reg::ObjectsPage page(f.ctx);
        reg::PopulationPage population(f.ctx);
        reg::InspectionsPage inspections(f.ctx);
        // The enabled state is set up by hand once, as a starting point. No such call follows the
        // deletions, so the disabling checked at the end has to come from DeleteObject itself.
        f.data->checkRecCount(f.data->Mem_objects);
        QVERIFY(population.editor(reg::PopulationPage::Work)->isEnabled());
        // "No" keeps the object.
        auto no = test::answerMessage(QMessageBox::No);
        page.DeleteObject();
        QCOMPARE(*no, QStringLiteral("Удалить объект?"));
        QCOMPARE(f.data->Mem_objects.recordCount(), 2);
        // An armed answer serves a single message box, so it is armed again in each pass. The
        // passes take the subject from two objects to one and then to none.
        for (int i = 0; i < 2; ++i) {
            // The returned text is dropped, which does no harm: the handler holds its own share of
            // the string until the box is answered.
            test::answerMessage(QMessageBox::Yes);
            page.DeleteObject();
        }
        QCOMPARE(f.data->Mem_objects.recordCount(), 0);
        QCOMPARE(f.count(QStringLiteral("select count(*) from data_object where id_subject = 1")), 0);
        QCOMPARE(f.count(QStringLiteral("select obj_count from data_subject where id_subject = 1")), 0);
        QCOMPARE(f.count(QStringLiteral("select count(*) from data_object where id_subject = 2")), 1);
        QVERIFY(!population.editor(reg::PopulationPage::Work)->isEnabled());
        QVERIFY(!population.calcButton(reg::CalcWindow::Kind::Air)->isEnabled());
        QVERIFY(!inspections.dateEdit()->isEnabled());
    }

    // An activity type may stand once per object but may repeat across objects. A link also brings
    // one violations row per article of law, and both have to appear and disappear together.
    void sameActivityTypeTwice()
    {
        test::ObjectsFixture f;
        reg::LinksPanel links(f.ctx);
        // Through the classification picker: class 2 on object 10.
        test::onModal<TForm3>([](TForm3 *picker) {
            // If the class is not in the picker, the dialog is rejected so that AddLink returns;
            // the record count after it then fails instead of the test hanging in an open window.
            if (picker->setCurrentClass(2))
                picker->accept();
            else
                picker->reject();
        });
        links.AddLink();
        QCOMPARE(f.data->Table_join.recordCount(), 1);
        const int vd = f.data->Table_join.value(QStringLiteral("id_vd")).toInt();
        QCOMPARE(vd, 1);
        QCOMPARE(f.count(QStringLiteral("select count(*) from dict_join where id_object = 10 and id_ved_class = 2")), 1);
        // The expected number is read from the dictionary, so the test does not depend on how many
        // articles it holds. The check for more than zero keeps the comparison below from passing
        // as 0 = 0.
        const int articles = f.count(QStringLiteral("select count(*) from dict_article_of_law where id_type_law = 1"));
        QVERIFY(articles > 0);
        QCOMPARE(f.count(QStringLiteral("select count(*) from data_statistic_voilations where id_vd = ?"), {vd}), articles);
        // The same class again on the same object is refused.
        auto refused = test::answerMessage();
        // The link function is called directly, without the picker, so the refusal is proved to
        // lie in the function and to be reported by its false result as well as by the message.
        QVERIFY(!reg::linkActivityType(f.ctx, 2, QStringLiteral("Общественное питание"), 1, &links));
        QCOMPARE(*refused, QStringLiteral("Данный вид деятельности уже существует."));
        QCOMPARE(f.count(QStringLiteral("select count(*) from dict_join where id_ved_class = 2")), 1);
        // On the other object of the subject it is allowed.
        f.data->Mem_objects.next();
        QVERIFY(reg::linkActivityType(f.ctx, 2, QStringLiteral("Общественное питание"), 1, &links));
        QCOMPARE(f.count(QStringLiteral("select count(*) from dict_join where id_ved_class = 2")), 2);
        // "Удалить" removes the current link and its violations at once.
        links.DeleteLink();
        QCOMPARE(f.count(QStringLiteral("select count(*) from dict_join where id_object = 11")), 0);
        QCOMPARE(f.count(QStringLiteral("select count(*) from data_statistic_voilations where id_object = 11")), 0);
    }

    // Object 10 is stored with OKATO 0, so the search falls back to 1100000000. Object 11 has its
    // own 1140100000 and the search opens there.
    void districtSearchStart_data()
    {
        QTest::addColumn<int>("object");
        QTest::addColumn<QString>("start");
        QTest::newRow("OKATO 0 starts at home") << 10 << QStringLiteral("1100000000");
        QTest::newRow("own district") << 11 << QStringLiteral("1140100000");
    }
    void districtSearchStart()
    {
        QFETCH(int, object);
        QFETCH(QString, start);
        test::ObjectsFixture f;
        QVERIFY(f.data->Mem_objects.locate({QStringLiteral("id_object")}, {object}));
        TForm9 editor(f.db);
        // The row is put into edit state before the editor is bound to it, since the values are
        // later written back to this same row and posted.
        f.data->Mem_objects.edit();
        editor.bind(&f.data->Mem_objects);
        QString startedAt;
        // The runner takes the place of the picker's modal run and returns its dialog code. The
        // starting code is read first, because typing into the search box may move the current
        // row.
        reg::DistrictPicker::runner = [&](reg::DistrictPicker &p) {
            startedAt = p.currentOkato();
            // The user searches by name and picks the city.
            kt::test::typeText(p.searchBox(), QStringLiteral("архангельск"));
            return p.locate(QStringLiteral("1140100000")) ? int(QDialog::Accepted) : int(QDialog::Rejected);
        };
        editor.SpeedButton2Click();
        // The runner is static and this lambda refers to local variables, so it must be cleared
        // before they go out of scope; a later picker would otherwise use dead references.
        reg::DistrictPicker::runner = nullptr;
        QCOMPARE(startedAt, start);
        QCOMPARE(editor.okatoEdit()->text(), QStringLiteral("1140100000"));
        QCOMPARE(editor.districtEdit()->text(), QStringLiteral("Архангельск"));
        // One choice in the picker fills three values together: the code, the name and the OKTMO,
        // which come from the same district row.
        QCOMPARE(editor.oktmo(), QStringLiteral("11701000"));
        // Nothing chosen keeps the values.
        reg::DistrictPicker::runner = [](reg::DistrictPicker &) { return int(QDialog::Rejected); };
        editor.SpeedButton2Click();
        reg::DistrictPicker::runner = nullptr;
        QCOMPARE(editor.okatoEdit()->text(), QStringLiteral("1140100000"));
        // The editor is not closed with its OK button here, so the test does the two steps itself:
        // the fields go into the row first, and post then writes the row to the database.
        editor.writeRow();
        f.data->Mem_objects.post();
        // The value 1140100000 is below the int limit of 2147483647, so count() can carry it.
        QCOMPARE(f.count(QStringLiteral("select OKATO from data_object where id_object = ?"), {object}), 1140100000);
    }

    // In activity type mode the page works on a pseudo-object with vd = true, which holds the
    // class, while the distribution window links real objects to that class. AddVd has to come
    // first, as it creates the class the window distributes.
    void distributionWritesEveryMove()
    {
        test::ObjectsFixture f;
        QVERIFY(f.data->switchMode(ObjectsTabData::ActivityTypeMode));
        reg::ActivityTypePage page(f.ctx);
        QCOMPARE(f.data->Mem_objects.recordCount(), 0);  // no pseudo-object yet
        test::onModal<TForm3>([](TForm3 *picker) {
            if (picker->setCurrentClass(3))
                picker->accept();
            else
                picker->reject();
        });
        page.AddVd();
        // Adding the first activity type creates the pseudo-object, since the dataset was empty a
        // moment ago.
        QCOMPARE(f.count(QStringLiteral("select count(*) from data_object where id_subject = 1 and vd = true")), 1);
        QCOMPARE(f.data->Table_join.recordCount(), 1);

        TForm12 *w = page.distribution();
        w->show();  // loads the unlinked objects
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QCOMPARE(w->totalLabel()->text(), QStringLiteral("Всего: 2"));
        QCOMPARE(w->chosenLabel()->text(), QStringLiteral("Выбрано: 0"));
        // Double-click links the clicked object at once.
        QTableView *upper = w->upperGrid();
        const QRect cell = upper->visualRect(upper->model()->index(0, 0));
        // The view accepts a double-click on a cell that was pressed before, so a plain click goes
        // first. Events go to the viewport because visualRect gives viewport coordinates.
        QTest::mouseClick(upper->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(upper->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(w->chosenLabel()->text(), QStringLiteral("Выбрано: 1"));
        // The total covers linked and free objects together: one chosen and one free still make 2.
        QCOMPARE(w->totalLabel()->text(), QStringLiteral("Всего: 2"));
        // The limit to ids 10 and 11 leaves out the pseudo-object's own link to class 3, which
        // would raise the count to 2.
        QCOMPARE(f.count(QStringLiteral("select count(*) from dict_join where id_ved_class = 3 and id_object in (10, 11)")), 1);
        // The link's id is kept now, because its row is gone after the unlinking and the
        // violations have to be looked up by it once more.
        const int vd = f.data->MemTable_vd_Objects.value(QStringLiteral("id_vd")).toInt();
        QVERIFY(f.count(QStringLiteral("select count(*) from data_statistic_voilations where id_vd = ?"), {vd}) > 0);
        QCOMPARE(f.data->MemTable_vd_Objects.recordCount(), 1);
        QCOMPARE(w->freeObjects().recordCount(), 1);
        // Delete in the lower grid unlinks it at once.
        QTableView *lower = w->lowerGrid();
        lower->selectRow(0);
        // The key goes to the grid and acts on the row selected just before.
        QTest::keyClick(lower, Qt::Key_Delete);
        QCOMPARE(w->chosenLabel()->text(), QStringLiteral("Выбрано: 0"));
        QCOMPARE(f.count(QStringLiteral("select count(*) from dict_join where id_ved_class = 3 and id_object in (10, 11)")), 0);
        QCOMPARE(f.count(QStringLiteral("select count(*) from data_statistic_voilations where id_vd = ?"), {vd}), 0);
        QCOMPARE(w->freeObjects().recordCount(), 2);
    }

    void districtFoundByCodeAndName_data()
    {
        QTest::addColumn<QString>("search");
        // Codes are 64-bit here: Moscow's 4500000000 is above the int limit of 2147483647 and
        // would be cut off in an int column.
        QTest::addColumn<qlonglong>("code");
        QTest::addColumn<QString>("name");
        const QString moscow = QStringLiteral("Город Москва столица Российской Федерации город федерального значения");
        QTest::newRow("Moscow by code") << QStringLiteral("4500000000") << 4500000000LL << moscow;
        QTest::newRow("Moscow by name") << QStringLiteral("москва столица") << 4500000000LL << moscow;
        QTest::newRow("Arkhangelsk region by code") << QStringLiteral("1100000000") << 1100000000LL
                                                    << QStringLiteral("Архангельская область");
        QTest::newRow("Arkhangelsk region by name") << QStringLiteral("архангельская обл") << 1100000000LL
                                                    << QStringLiteral("Архангельская область");
    }
    void districtFoundByCodeAndName()
    {
        QFETCH(QString, search);
        QFETCH(qlonglong, code);
        QFETCH(QString, name);
        test::ObjectsFixture f;
        QVERIFY(f.data->Mem_objects.locate({QStringLiteral("id_object")}, {10}));
        TForm9 editor(f.db);
        f.data->Mem_objects.edit();
        editor.bind(&f.data->Mem_objects);
        // The value -1 stays if the picker is not opened at all, and the check for at least one
        // row then fails.
        int found = -1;
        reg::DistrictPicker::runner = [&](reg::DistrictPicker &p) {
            kt::test::typeText(p.searchBox(), search);
            // The row count is taken right after typing, before locate, so it shows that the
            // search text itself leaves rows in the grid. A name may match several districts,
            // hence at least one and not exactly one.
            found = p.grid()->model()->rowCount();
            return p.locate(QString::number(code)) ? int(QDialog::Accepted) : int(QDialog::Rejected);
        };
        editor.SpeedButton2Click();
        reg::DistrictPicker::runner = nullptr;
        QVERIFY(found >= 1);
        QCOMPARE(editor.okatoEdit()->text(), QString::number(code));
        QCOMPARE(editor.districtEdit()->text(), name);
        editor.writeRow();
        f.data->Mem_objects.post();
        // The stored code is read as a 64-bit number instead of through count(), which converts to
        // int.
        QCOMPARE(scalar(f.db, QStringLiteral("select OKATO from data_object where id_object = 10")).toLongLong(), code);
    }

    // The subjects list is read once and can grow stale while other statements change the table. A
    // post must therefore write the changed fields alone; writing the whole row would put the old
    // copies back.
    void computedSubjectColumnsSurviveUnrelatedPosts()
    {
        test::ObjectsFixture f;
        // A run wrote the classes after the list was read: the list's copy
        // holds the old values.
        exec(f.db, QStringLiteral("UPDATE data_subject SET R_class_806 = 3, R_class_mr = 2, soc = true WHERE id_subject = 1"));
        // The list still holds null for the class while the table holds 3. This confirms that a
        // post of the full row would be noticed below.
        QVERIFY(f.subjects.value(QStringLiteral("R_class_806")).isNull());
        // Editing the street writes the street alone.
        f.subjects.setValue(QStringLiteral("adr_street"), QStringLiteral("ул. Лесная"));
        f.subjects.post();
        QCOMPARE(f.count(QStringLiteral("select count(*) from data_subject where id_subject = 1 and adr_street = 'ул. Лесная'"
                                        " and R_class_806 = 3 and R_class_mr = 2 and soc = true")), 1);
        // Adding an object: obj_count by its own statement, nothing else.
        exec(f.db, QStringLiteral("UPDATE data_subject SET obj_count = 5 WHERE id_subject = 1"));
        reg::ObjectsPage page(f.ctx);
        test::onModal<TForm9>([](TForm9 *e) {
            kt::test::typeText(e->nameEdit(), QStringLiteral("Киоск"));
            e->regionEdit()->setText(QStringLiteral("29"));
            e->okButton()->click();
        });
        page.AddObject();
        QCOMPARE(f.count(QStringLiteral("select count(*) from data_subject where id_subject = 1 and obj_count = 6"
                                        " and R_class_806 = 3 and R_class_mr = 2 and soc = true and adr_street = 'ул. Лесная'")), 1);
        // The list's own copy has to pick up the new number as well, going from 2 to 6.
        QCOMPARE(f.subjects.value(QStringLiteral("obj_count")).toInt(), 6);
        // A post without a change writes nothing.
        exec(f.db, QStringLiteral("UPDATE data_subject SET name = 'другое' WHERE id_subject = 1"));
        f.subjects.edit();
        f.subjects.post();
        QCOMPARE(scalar(f.db, QStringLiteral("select name from data_subject where id_subject = 1")).toString(),
                 QStringLiteral("другое"));
    }

    void productionWithoutActivityTypeRefusedOnce_data()
    {
        // The editor is passed as an int and cast back to the page's enum in the test, which
        // spares registering the enum as a meta type.
        QTest::addColumn<int>("editor");
        QTest::addColumn<QString>("table");
        QTest::newRow("production") << int(reg::PopulationPage::ProductV) << QStringLiteral("Data_customers_product");
        QTest::newRow("food") << int(reg::PopulationPage::FoodV) << QStringLiteral("Data_customers_food");
    }
    void productionWithoutActivityTypeRefusedOnce()
    {
        QFETCH(int, editor);
        QFETCH(QString, table);
        test::ObjectsFixture f;
        QVERIFY(f.data->Mem_objects.locate({QStringLiteral("id_object")}, {10}));
        QCOMPARE(f.data->Table_join.recordCount(), 0);  // object 10 has no activity types
        reg::PopulationPage page(f.ctx);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QLineEdit *edit = page.editor(reg::PopulationPage::Editor(editor));
        QVERIFY(edit->isEnabled());
        auto messages = std::make_shared<QStringList>();
        // Every message box that opens is answered and counted.
        QTimer closer;
        closer.setInterval(5);
        QObject::connect(&closer, &QTimer::timeout, [messages] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                *messages << box->text();
                box->accept();
            }
        });
        closer.start();
        edit->setFocus();
        kt::test::typeText(edit, QStringLiteral("125"));
        QTest::keyClick(edit, Qt::Key_Return);
        closer.stop();
        // Comparing the entire list checks the text and the number of boxes together: one typed
        // figure, one message.
        QCOMPARE(*messages, QStringList{QStringLiteral("У объекта нет видов деятельности: сначала добавьте вид деятельности")});
        // The refused figure is taken out of the field, so nothing is left there to be refused
        // again when the field loses focus.
        QCOMPARE(edit->text(), QString());
        // A table name cannot be a bound parameter, so it is joined to the text; it comes from the
        // test's own data rows.
        QCOMPARE(f.count(QStringLiteral("select count(*) from ") + table), 0);
        QCOMPARE(f.count(QStringLiteral("select count(*) from Data_Object_population where Id_Object = 10")), 0);
    }

    // The filter changes which object stands in which row, so linking has to go from the visible
    // row to the object behind it.
    void distributionTitleFilterRow()
    {
        test::ObjectsFixture f;
        QVERIFY(f.data->switchMode(ObjectsTabData::ActivityTypeMode));
        reg::ActivityTypePage page(f.ctx);
        test::onModal<TForm3>([](TForm3 *picker) {
            if (picker->setCurrentClass(3))
                picker->accept();
            else
                picker->reject();
        });
        page.AddVd();
        TForm12 *w = page.distribution();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QTableView *upper = w->upperGrid();
        QCOMPARE(upper->model()->rowCount(), 2);
        auto *name = w->upperFilterRow()->findChild<QLineEdit *>(QStringLiteral("filter_name"));
        QVERIFY(name && name->isVisible());
        // The filter edit stands under its column.
        const QPoint column = upper->viewport()->mapTo(w, QPoint(upper->columnViewportPosition(0), 0));
        QCOMPARE(name->mapTo(w, QPoint(0, 0)).x(), column.x());
        kt::test::typeText(name, QStringLiteral("скл"));
        // The filter may take effect a little after the typing, so the row count is polled and not
        // read once. The lower-case text finding "Склад" shows that letter case does not matter.
        QTRY_COMPARE(upper->model()->rowCount(), 1);
        QCOMPARE(upper->model()->index(0, 0).data().toString(), QStringLiteral("Склад"));
        // A filtered row is linked as the user sees it.
        upper->selectRow(0);
        w->linkSelected();
        QCOMPARE(f.count(QStringLiteral("select count(*) from dict_join where id_ved_class = 3 and id_object = 11")), 1);
        name->selectAll();
        QTest::keyClick(name, Qt::Key_Backspace);  // the filter emptied as a user does
        // With the filter still on there is nothing left to show, since "Склад" has been linked.
        // Once it is emptied, the grid goes from no rows to one.
        QTRY_COMPARE(upper->model()->rowCount(), 1);  // Магазин is left
        // No check depends on this picture.
        w->grab().save(QStringLiteral("/tmp/distribution_filter.png"));
    }
};

// The widgets need a full QApplication, which this macro creates. The moc include below it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestObjects)
#include "test_objects.moc"
