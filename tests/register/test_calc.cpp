// The population figures: the formulas and row values (a table of cases),
// and the calculators through their windows: rows saved with their owner,
// the range checks with their messages, OK sums into the population row,
// "Отмена" keeping the saved rows but not the value.
#include "register/Calculators.h"
#include "register/Population.h"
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
namespace pop = kt::population;

namespace {
// Appends a row through the window's own insert action and types the values in column order, so
// cells[0] lands in column 0. Columns past the end of the list keep what the insertion gave them.
// A cell without an editor fails the test but leaves only typeCell, so the loop still goes on to
// the next value.
void addRow(reg::CalcWindow &w, const QStringList &cells)
{
    w.navigator()->actions().first()->trigger();  // "Вставить"
    // Read after the trigger, because the inserted row is taken to be the last one in the model.
    const int row = w.model()->rowCount() - 1;
    for (int c = 0; c < cells.size(); ++c)
        typeCell(w.grid(), row, c, cells.at(c));
}
} // namespace

// The formulas are checked directly. The window slots build their own fixture and page, drive the
// calculator from a handler, and compare stored rows with SQL.
class TestCalc : public QObject {
    Q_OBJECT
private slots:
    // What a, b and c mean depends on kind; arguments a formula does not take are left at 0.0.
    void formulas_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("a");
        QTest::addColumn<double>("b");
        QTest::addColumn<double>("c");
        QTest::addColumn<double>("expected");
        QTest::newRow("non-food 24.6") << "product" << 24.6 << 0.0 << 0.0 << 1.0;
        QTest::newRow("non-food 246") << "product" << 246.0 << 0.0 << 0.0 << 1.0;
        // Just past a step: 246 still gives 1 consumer and 246.1 gives 2, so a fraction rounds up.
        // The food rows do the same at 9125 and 9126.
        QTest::newRow("non-food 246.1") << "product" << 246.1 << 0.0 << 0.0 << 2.0;
        QTest::newRow("food 912") << "food" << 912.0 << 0.0 << 0.0 << 1.0;
        QTest::newRow("food 9125") << "food" << 9125.0 << 0.0 << 0.0 << 1.0;
        QTest::newRow("food 9126") << "food" << 9126.0 << 0.0 << 0.0 << 2.0;
        QTest::newRow("workers 10x8hx365") << "workers" << 10.0 << 8.0 << 365.0 << 3.0;
        // 3 x 12 x 365 = 13140, which over the 8760 hours of a year is 1.5 and rounds to 2. The
        // next row gives 21900 / 8760 = 2.5, also 2: ties go to the even number.
        QTest::newRow("workers 3x12hx365 = 1.5 -> 2") << "workers" << 3.0 << 12.0 << 365.0 << 2.0;
        QTest::newRow("workers 5x12hx365 = 2.5 -> 2") << "workers" << 5.0 << 12.0 << 365.0 << 2.0;
        // 3π x 100² x 1000 = 94247779.6, rounded to a whole number.
        QTest::newRow("air r=100 p=1000") << "zone" << 100.0 << 1000.0 << 0.0 << 94247780.0;
        QTest::newRow("air r=0") << "zone" << 0.0 << 1000.0 << 0.0 << 0.0;
        // The sum is divided by a million and rounded up: 94.2 becomes 95, while exactly 1000000
        // stays 1.
        QTest::newRow("air sum 94247780 -> 95") << "zonesum" << 94247780.0 << 0.0 << 0.0 << 95.0;
        QTest::newRow("air sum 1000000 -> 1") << "zonesum" << 1000000.0 << 0.0 << 0.0 << 1.0;
        QTest::newRow("air sum 0 -> 0") << "zonesum" << 0.0 << 0.0 << 0.0 << 0.0;
        QTest::newRow("half even 0.5") << "round" << 0.5 << 0.0 << 0.0 << 0.0;
        QTest::newRow("half even 3.5") << "round" << 3.5 << 0.0 << 0.0 << 4.0;
    }
    void formulas()
    {
        QFETCH(QString, kind);
        QFETCH(double, a);
        QFETCH(double, b);
        QFETCH(double, c);
        QFETCH(double, expected);
        // The expected values are all zero or more, so a kind that matches no branch fails instead
        // of passing by chance.
        double got = -1;
        if (kind == "product")
            got = double(pop::productConsumers(a));
        else if (kind == "food")
            got = double(pop::foodConsumers(a));
        else if (kind == "workers")
            got = pop::workersRow(a, b, c);
        else if (kind == "zone")
            got = pop::zoneRow(a, b);
        else if (kind == "zonesum")
            got = double(pop::zoneFromSum(a));
        else if (kind == "round")
            got = pop::roundHalfEven(a);
        // QCOMPARE compares doubles with a relative tolerance, so an expected 0 passes for an
        // exact 0 but not for a tiny remainder.
        QCOMPARE(got, expected);
        QCOMPARE(pop::kThreePi, 9.42477796076938);
    }

    // Follows two rows from typing to the Data_Object_work table, then their sum to the population
    // row and the page's field.
    void workersThroughThePage()
    {
        test::ObjectsFixture f;
        reg::PopulationPage page(f.ctx);
        reg::CalcWindow *w = page.calculator(reg::CalcWindow::Kind::Workers);
        QCOMPARE(w->windowTitle(), QStringLiteral("Cведения о работающем населении"));
        // The title starts with a Latin C, not the Cyrillic letter that looks the same, so the
        // code unit is checked as well as the text.
        QCOMPARE(w->windowTitle().at(0).unicode(), ushort('C'));
        QStringList hints;
        for (QAction *a : w->navigator()->actions())
            hints << a->toolTip();
        // The order matters to addRow, which triggers the first action to insert a row.
        QCOMPARE(hints, (QStringList{QStringLiteral("Вставить"), QStringLiteral("Удалить"), QStringLiteral("Сохранить"),
                                     QStringLiteral("Отменить изменения"), QStringLiteral("Обновить")}));
        // Set up before runCalculator, because the window is driven while that call is running.
        test::onModal<reg::CalcWindow>([](reg::CalcWindow *calc) {
            addRow(*calc, {QStringLiteral("Продавцы"), QStringLiteral("10"), QStringLiteral("8"), QStringLiteral("365")});
            addRow(*calc, {QStringLiteral("Кассиры"), QStringLiteral("10"), QStringLiteral("8"), QStringLiteral("365")});
            calc->okButton()->click();
        });
        page.runCalculator(reg::CalcWindow::Kind::Workers);
        // The test typed no id_object or id_vd, so finding both rows under 10 and 0 shows that the
        // owner was filled in on saving.
        QCOMPARE(f.count(QStringLiteral("select count(*) from Data_Object_work where id_object = 10 and id_vd = 0"
                                        " and N = 10 and t1 = 8 and t2 = 365")), 2);
        // Rows are rounded before they are summed: 10 x 8 x 365 / 8760 = 3.33 gives 3, and 3 + 3 =
        // 6. Rounding the total of 6.67 would give 7.
        QCOMPARE(f.count(QStringLiteral("select P_work from Data_Object_population where Id_Object = 10 and id_vd = 0")), 6);
        QCOMPARE(page.editor(reg::PopulationPage::Work)->text(), QStringLiteral("6"));
        // The other object's calculator starts empty.
        f.data->Mem_objects.next();
        // objectQuery() ends where the object's id belongs, so appending 11 selects the other
        // object's rows.
        w->setQuery(w->objectQuery() + QStringLiteral("11"));
        w->openRows();
        QCOMPARE(w->rows().recordCount(), 0);
    }

    // In these cases one number is above its limit. The check query expects that number lowered to
    // the limit and its neighbour unchanged. The kind travels as an int and is cast back, so the
    // enum needs no metatype.
    void rangeChecksCorrectAndSave_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("check");
        // The cells are the name, V, T and t2; T goes from 30 to 24.
        QTest::newRow("service 30 hours")
            << int(reg::CalcWindow::Kind::Service) << QStringList{"Зал", "5", "30", "300"}
            << QStringLiteral("Длительность рабочей смены/Длительность 1 услуги не может быть болше 24 ч.")
            << QStringLiteral("select count(*) from Data_customers_service where T = 24 and t2 = 300 and id_object = 10");
        // The cells are the name, N, t1 and t2; t1 goes from 25 to 24.
        QTest::newRow("workers 25 hours")
            << int(reg::CalcWindow::Kind::Workers) << QStringList{"Смена", "4", "25", "200"}
            << QStringLiteral("Среднее время работы в течение суток не может быть болше 24 ч.")
            << QStringLiteral("select count(*) from Data_Object_work where t1 = 24 and t2 = 200 and id_object = 10");
        QTest::newRow("workers 400 shifts")
            << int(reg::CalcWindow::Kind::Workers) << QStringList{"Смена", "4", "8", "400"}
            << QStringLiteral("Количество рабочих смен в году не может быть болше 365")
            << QStringLiteral("select count(*) from Data_Object_work where t1 = 8 and t2 = 365 and id_object = 10");
    }
    void rangeChecksCorrectAndSave()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, cells);
        QFETCH(QString, message);
        QFETCH(QString, check);
        test::ObjectsFixture f;
        reg::PopulationPage page(f.ctx);
        // Shared with the handler, which copies the message out so that it can be compared after
        // the window has closed.
        auto seen = std::make_shared<QString>();
        test::onModal<reg::CalcWindow>([cells, seen](reg::CalcWindow *calc) {
            // Enter in the cell posts the row at once: the message, the
            // correction; Ok then closes.
            auto text = test::answerMessage();
            addRow(*calc, cells);
            calc->okButton()->click();
            *seen = *text;
            // The first Ok may leave the window open, and runCalculator would then not return; a
            // second click closes it.
            if (calc->isVisible())
                calc->okButton()->click();
        });
        page.runCalculator(reg::CalcWindow::Kind(kind));
        QCOMPARE(*seen, message);
        QCOMPARE(f.count(check), 1);
    }

    // A value that does not fit its column is refused when the row is
    // posted, with the field, the value and what fits; nothing is saved.
    void valuesThatDoNotFit_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("table");  // and the condition of a row holding the value
        // The limits in the messages group thousands with no-break spaces, so 1 000 000 is put
        // together from pieces; ordinary spaces would not match.
        const QChar nb(0x00A0);
        QTest::newRow("hazard class 9") << int(reg::CalcWindow::Kind::Air) << QStringList{"Жилая застройка", "9", "100", "1000"}
            << QStringLiteral("Поле klass (класс опасности (0 — не указан)): значение «9» не подходит (0 или целое число от 1 до 5)")
            << "Data_population_air where klass = 9";
        QTest::newRow("negative staff") << int(reg::CalcWindow::Kind::Workers) << QStringList{"Смена", "-4", "8", "200"}
            << QStringLiteral("Поле N (штатная численность работников): значение «-4» не подходит (целое число от 0 до 1") + nb
                   + QStringLiteral("000") + nb + QStringLiteral("000)")
            << "Data_Object_work where N = -4";
        QTest::newRow("places beyond the country") << int(reg::CalcWindow::Kind::Service) << QStringList{"Зал", "200000000", "8", "300"}
            << QStringLiteral("Поле V (мест или услуг): значение «200000000» не подходит (целое число от 0 до 100") + nb + QStringLiteral("000")
                   + nb + QStringLiteral("000)")
            << "Data_customers_service where V = 200000000";
    }
    void valuesThatDoNotFit()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, cells);
        QFETCH(QString, message);
        QFETCH(QString, table);
        test::ObjectsFixture f;
        reg::PopulationPage page(f.ctx);
        // The table column holds a table name together with its where clause, so it completes the
        // statement as it is.
        const QString rows = QStringLiteral("select count(*) from %1").arg(table);
        auto seen = std::make_shared<QString>();
        test::onModal<reg::CalcWindow>([cells, seen](reg::CalcWindow *calc) {
            auto text = test::answerMessage();
            addRow(*calc, cells);
            *seen = *text;
            calc->cancelButton()->click();
        });
        page.runCalculator(reg::CalcWindow::Kind(kind));
        QCOMPARE(*seen, message);
        // "Отмена" keeps rows that were already posted, as cancelKeepsRowsButNotTheValue shows, so
        // a count of 0 means that the row was refused.
        QCOMPARE(f.count(rows), 0);
    }

    // Runs the air calculator twice on one fixture: the first run is cancelled after its row is
    // saved, the second finds that row and confirms it.
    void cancelKeepsRowsButNotTheValue()
    {
        test::ObjectsFixture f;
        reg::PopulationPage page(f.ctx);
        test::onModal<reg::CalcWindow>([](reg::CalcWindow *calc) {
            QCOMPARE(calc->windowTitle(),
                     QStringLiteral("Населении, находящегося в зоне воздействия загрязнений атмосферного воздуха"));
            addRow(*calc, {QStringLiteral("Район"), QStringLiteral("2"), QStringLiteral("100"), QStringLiteral("1000")});
            // Leaving the row saves it.
            calc->rows().postIfEditing();
            QCOMPARE(calc->sum(), 94247780.0);
            // 94247780 over a million is 94.2, rounded up to 95.
            QCOMPARE(calc->populationValue(), qint64(95));
            calc->cancelButton()->click();
        });
        page.runCalculator(reg::CalcWindow::Kind::Air);
        QCOMPARE(f.count(QStringLiteral("select count(*) from Data_population_air where id_object = 10 and id_vd = 0 and r = 100")), 1);
        // Cancelling creates no population row at all, not even one with an empty value.
        QCOMPARE(f.count(QStringLiteral("select count(*) from Data_Object_population where Id_Object = 10")), 0);
        QCOMPARE(page.editor(reg::PopulationPage::Air)->text(), QString());
        // Ok then writes 95 into Р_air.
        test::onModal<reg::CalcWindow>([](reg::CalcWindow *calc) {
            // The row saved in the cancelled run is loaded again, so Ok has something to sum
            // without any typing.
            QCOMPARE(calc->rows().recordCount(), 1);
            calc->okButton()->click();
        });
        page.runCalculator(reg::CalcWindow::Kind::Air);
        // This column name begins with a Cyrillic Р and is quoted; P_work above begins with a
        // Latin letter.
        QCOMPARE(f.count(QStringLiteral("select \"Р_air\" from Data_Object_population where Id_Object = 10 and id_vd = 0")), 95);
    }
};

QTEST_MAIN(TestCalc)
#include "test_calc.moc"
