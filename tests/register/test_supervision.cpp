// Supervision data of an object through the pages: violations controls
// follow the activity types, a renamed ruling or licence keeps one stored
// row under its new number, single-row pages start their row on typing, and
// the production formulas.
#include "register/SupervisionPages.h"
#include "tests/register/TypeText.h"
#include "tests/register/test_objects_fixture.h"

#include <QDateTimeEdit>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableView>
#include <QToolBar>
#include <QtTest>

using namespace kt;
using kt::test::typeCell;

namespace {
// Matches the object name exactly and returns the first hit among the actions put directly on the
// bar, or null when none carries that name.
QAction *navAction(QToolBar *bar, const char *name)
{
    for (QAction *a : bar->actions())
        if (a->objectName() == QLatin1String(name))
            return a;
    return nullptr;
}
} // namespace

// Each test builds its own fixture and pages, so rows saved by one test are not seen by the next.
class TestSupervision : public QObject {
    Q_OBJECT
private slots:
    void violationsFollowTheActivityTypes()
    {
        test::ObjectsFixture f;
        reg::ViolationsPage page(f.ctx);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Nothing is linked to the first object yet, so the grid and its navigator both start
        // disabled.
        QVERIFY(!page.grid()->isEnabled());
        QVERIFY(!page.navigator()->isEnabled());
        // The page is not reloaded after the link; the next check passes only if it notices the
        // new activity type by itself.
        QVERIFY(reg::linkActivityType(f.ctx, 1, QStringLiteral("Производство"), 1, &page));
        QVERIFY(page.grid()->isEnabled());
        // The expected row count is read from the dictionary, so adding articles there does not
        // break the test. The grid has to list every article of the law, with or without a count.
        const int articles = f.count(QStringLiteral("select count(*) from dict_article_of_law where id_type_law = 1"));
        QCOMPARE(page.grid()->model()->rowCount(), articles);
        QCOMPARE(page.grid()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Cтатьи законодательства"));
        // Column 2 stays in the model and is only hidden in the view, so model column numbers
        // still count it.
        QVERIFY(page.grid()->isColumnHidden(2));
        // A count typed and saved by the navigator reaches the register.
        typeCell(page.grid(), 0, 1, QStringLiteral("4"));
        navAction(page.navigator(), "navPost")->trigger();
        // The sum runs over all of the object's rows, so it also shows that the save stored no
        // stray counts beside the typed 4.
        QCOMPARE(f.count(QStringLiteral("select sum(number_of_voilations) from data_statistic_voilations where id_object = 10")), 4);
        // The other object has no activity types: grid disabled again.
        f.data->Mem_objects.next();
        QVERIFY(!page.grid()->isEnabled());
    }

    // The same scenario runs for two tables of like shape. The flag picks the grid, the navigator
    // and the ending of the comment column, comment_ruling or comment_license.
    void renamedNumberKeepsOneRow_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("number");
        QTest::addColumn<bool>("ruling");
        QTest::newRow("ruling") << QStringLiteral("data_ruling") << QStringLiteral("number_ruling") << true;
        QTest::newRow("licence") << QStringLiteral("data_license") << QStringLiteral("number_license") << false;
    }
    void renamedNumberKeepsOneRow()
    {
        QFETCH(QString, table);
        QFETCH(QString, number);
        QFETCH(bool, ruling);
        test::ObjectsFixture f;
        exec(f.db, QStringLiteral("insert into %1 values (10, '2024-03-01', 'П-7', 'старый', 0)").arg(table));
        // Object 20 holds the same number on purpose: a save that looked up the row by number
        // alone would change this one too.
        exec(f.db, QStringLiteral("insert into %1 values (20, '2024-03-01', 'П-7', 'чужой', 0)").arg(table));
        // The data is opened again after the direct inserts, so that the page finds the new rows.
        f.data->open();
        reg::InspectionsPage page(f.ctx);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QTableView *grid = ruling ? page.rulingGrid() : page.licenseGrid();
        QToolBar *nav = ruling ? page.rulingNavigator() : page.licenseNavigator();
        // Two rows are stored but one is shown, because the grid is limited to the current object.
        QCOMPARE(grid->model()->rowCount(), 1);
        // Grid columns run number, date, comment, while the insert above gives the date before the
        // number. Number and comment are both changed before a single save.
        typeCell(grid, 0, 0, QStringLiteral("П-8"));
        typeCell(grid, 0, 2, QStringLiteral("новый"));
        navAction(nav, "navPost")->trigger();
        // Ends inside its where clause, so that further conditions can be appended with "and".
        const QString rows = QStringLiteral("select count(*) from %1 where id_object = 10").arg(table);
        // A count of 1 rules out a save that inserts П-8 and leaves П-7 behind; the next check
        // proves that the remaining row has the new number.
        QCOMPARE(f.count(rows), 1);
        QCOMPARE(f.count(rows + QStringLiteral(" and %1 = 'П-8'").arg(number)), 1);
        QCOMPARE(scalar(f.db, QStringLiteral("select comment_%1 from %2 where id_object = 10")
                                  .arg(ruling ? QStringLiteral("ruling") : QStringLiteral("license"), table))
                     .toString(),
                 QStringLiteral("новый"));
        // Another object's row of the same number is untouched.
        QCOMPARE(f.count(QStringLiteral("select count(*) from %1 where id_object = 20 and %2 = 'П-7'").arg(table, number)), 1);
        // Renamed twice, then deleted: the stored row follows every step.
        typeCell(grid, 0, 0, QStringLiteral("П-9"));
        // This save has to find the row under П-8, the number stored last, and not under П-7 as
        // first loaded. The delete that follows must likewise look for П-9.
        navAction(nav, "navPost")->trigger();
        QCOMPARE(f.count(rows + QStringLiteral(" and %1 = 'П-9'").arg(number)), 1);
        navAction(nav, "navDelete")->trigger();
        QCOMPARE(f.count(rows), 0);
        // A new row by the navigator: insert, type, save.
        navAction(nav, "navInsert")->trigger();
        typeCell(grid, 0, 0, QStringLiteral("1/24"));
        typeCell(grid, 0, 1, QStringLiteral("05.04.2024"));
        navAction(nav, "navPost")->trigger();
        // id_vd was never typed; the new row must get its 0 from the program.
        QCOMPARE(f.count(rows + QStringLiteral(" and %1 = '1/24' and id_vd = 0").arg(number)), 1);
    }

    void typingStartsTheSingleRow()
    {
        test::ObjectsFixture f;
        reg::InspectionsPage page(f.ctx);
        reg::PopulationPage population(f.ctx);
        page.show();
        population.show();
        QLineEdit *count = page.countEdit();
        count->setFocus();
        kt::test::typeText(count, QStringLiteral("3"));
        // Typing one character is enough to start the row: the table is in its insert state with
        // no navigator button pressed.
        QVERIFY(f.data->Table_lastInspection.state() == MemTable::State::Insert);
        kt::test::typeText(page.dateEdit(), QStringLiteral("12.02.2024"));
        QLineEdit *water = population.editor(reg::PopulationPage::Water);
        kt::test::typeText(water, QStringLiteral("120"));
        // One call saves the pending rows of both pages, the inspection and the population, which
        // live in different tables.
        f.data->postRightPages();  // the right-hand page changed
        // The date typed as 12.02.2024 is day first and is stored as 2024-02-12.
        QCOMPARE(f.count(QStringLiteral("select count(*) from data_last_inspection where id_object = 10 and id_vd = 0"
                                        " and number_of_inspections = 3 and date_last_inspection = '2024-02-12'")), 1);
        QCOMPARE(f.count(QStringLiteral("select P_water from Data_Object_population where Id_Object = 10 and id_vd = 0")), 120);
        // The next object shows its own (empty) row.
        f.data->Mem_objects.next();
        // Moving to the next object must clear the editors; text left over here could be saved
        // under the wrong object.
        QCOMPARE(count->text(), QString());
        QCOMPARE(water->text(), QString());
    }

    void productionFormulas()
    {
        test::ObjectsFixture f;
        QVERIFY(reg::linkActivityType(f.ctx, 4, QStringLiteral("Торговля"), 1, nullptr));
        reg::PopulationPage page(f.ctx);
        page.show();
        QLineEdit *v = page.editor(reg::PopulationPage::ProductV);
        v->setFocus();
        // The decimal sign is typed as a comma; the check on V below expects the number 24.6.
        kt::test::typeText(v, QStringLiteral("24,6"));
        // No navigator or page change follows, so the stored values below can only come from this
        // key press.
        QTest::keyClick(v, Qt::Key_Return);  // Enter: the formula and the save at once
        QCOMPARE(page.editor(reg::PopulationPage::ProductConsumers)->text(), QStringLiteral("1"));
        QCOMPARE(f.count(QStringLiteral("select P_customers_product from Data_Object_population where Id_Object = 10")), 1);
        // One Enter writes two tables: the computed count goes to Data_Object_population, the
        // typed volume to Data_customers_product.
        QCOMPARE(scalar(f.db, QStringLiteral("select V from Data_customers_product where id_object = 10")).toDouble(), 24.6);
        QLineEdit *food = page.editor(reg::PopulationPage::FoodV);
        food->setFocus();
        kt::test::typeText(food, QStringLiteral("9126"));
        QTest::keyClick(food, Qt::Key_Return);
        // The second formula works from its own field: a volume of 9126 gives 2 consumers, where
        // 24,6 gave 1 above.
        QCOMPARE(f.count(QStringLiteral("select P_customers_food from Data_Object_population where Id_Object = 10")), 2);
        QCOMPARE(page.editor(reg::PopulationPage::ProductRef)->text(), QStringLiteral("246000"));
        QCOMPARE(page.editor(reg::PopulationPage::FoodRef)->text(), QStringLiteral("9125000"));
        QVERIFY(page.editor(reg::PopulationPage::FoodRef)->isReadOnly());
    }
};

QTEST_MAIN(TestSupervision)
#include "test_supervision.moc"
