// The charts window "Графики": the activity-type list and its paths, the
// three result sets for the whole register and for a subtree (subclasses in,
// siblings with the same leading digits out), the labels of the pies, the
// structure pie following a click and Enter only, "Копировать", and an empty
// risk_each_obj.
#include "app/MainUnit.h"
#include "data/Db.h"
#include "grid/Grid.h"
#include "reports/chart1.h"
#include "tests/dictionaries/ModalHelper.h"
#include "tests/support/TestHome.h"

#include <QApplication>
#include <QChartView>
#include <QClipboard>
#include <QComboBox>
#include <QLegend>
#include <QLegendMarker>
#include <QPainter>
#include <QSqlQuery>
#include <QSignalSpy>
#include <QtTest>

using namespace kt;

namespace {

// Subjects 1, 2, 3 of classes 1, 2, 3. Object risk rows (the delivered
// classification): 10 and 12 of subject 1 under "1." and "1.101." (class 1),
// 11 of subject 1 and 20 of subject 2 under "1.101." (class 2), 21 of
// subject 2 under the sibling "10." (class 1), 30 of subject 3 under the
// consumer-rights class "12.1201." with a risk of 0 (class 3).
void fixture(const QSqlDatabase &db)
{
    // R_class_mr is the subject's own class, kept apart from the R_class of its objects. Subject 2
    // is of class 2 yet has an object of class 1, so a count by the wrong column gives other
    // numbers.
    exec(db, QStringLiteral("INSERT INTO data_subject (id_subject, name, INN, R_class_mr) VALUES"
                            " (1, 'Альфа', '1', 1), (2, 'Бета', '2', 2), (3, 'Гамма', '3', 3)"));
    // Each R is the sum of its seven parts, for object 10: 0.1 + 0.1 + 0.05 + 0.05 + 0.05 + 0.03 +
    // 0.02 = 0.4. The expected values below are sums over these rows, so a changed number here
    // changes them too.
    exec(db, QStringLiteral(
                 "INSERT INTO risk_each_obj (id_subject, id_object, id_ved_class, R, R_class, Rw, Rs, Rp, Rf, Rair, Rsoil, Rwater)"
                 " VALUES (1, 10, 1, 0.4, 1, 0.1, 0.1, 0.05, 0.05, 0.05, 0.03, 0.02),"
                 " (1, 12, 101, 0.05, 1, 0.01, 0.01, 0.01, 0.01, 0.01, 0, 0),"
                 " (1, 11, 101, 0.2, 2, 0.05, 0.1, 0, 0, 0.05, 0, 0),"
                 " (2, 20, 101, 0.1, 2, 0.1, 0, 0, 0, 0, 0, 0),"
                 " (2, 21, 10, 0.3, 1, 0.3, 0, 0, 0, 0, 0, 0),"
                 " (3, 30, 1201, 0, 3, 0, 0, 0, 0, 0, 0, 0)"));
}

// The spy is made before show() so that it is connected in time, but wait() counts only signals
// that come after it is called. The window therefore has to report loaded from the event loop, not
// from inside show(). False means 10 seconds passed without it.
bool showAndWait(TForm17 &w)
{
    QSignalSpy spy(&w, &TForm17::loaded);
    w.show();
    return spy.wait(10000);
}

// The index must differ from the current one: QComboBox reports no change when the same index is
// set again, and the wait would run out.
bool choose(TForm17 &w, int index)
{
    QSignalSpy spy(&w, &TForm17::loaded);
    w.ComboBox1->setCurrentIndex(index);
    return spy.wait(10000);
}

// The sizes are compared first, so the loop can index both lists. The tolerance takes up the
// rounding of sums such as 0.4 + 0.05 + 0.3, which need not equal the literal 0.75 exactly.
bool near(const QList<double> &a, const QList<double> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (std::abs(a[i] - b[i]) > 1e-9)
            return false;
    return true;
}

// Returns the text as the grid shows it, decimal comma and trailing zeros included, in row order.
// The column is found by its field name, so moving columns does not disturb the tests.
QStringList gridColumn(TForm17 &w, const char *field)
{
    GridModel *m = w.DBGridEh1->gridModel();
    QStringList out;
    for (int r = 0; r < m->rowCount(); ++r)
        out << m->cellText(r, m->columnOfField(QString::fromLatin1(field)));
    return out;
}

// Slice names in pie order, compared letter for letter. By the fixture's numbers the slices are
// Rw, then Rs + Rp + Rf, then Rair + Rsoil + Rwater: object 10 alone gives 0.1, 0.2 and 0.1.
const QStringList kStructure = {QStringLiteral("Работники"), QStringLiteral("Потребилели"), QStringLiteral("Население")};

} // namespace

// Each test builds its own TestHome before its window, so the window is destroyed first. Rows are
// put in before the window is shown, because showing it is what starts the read.
class TestCharts : public QObject {
    Q_OBJECT
private slots:
    void emptyRiskGivesOnlyAll()
    {
        test::TestHome home;
        QSqlDatabase db = home.db();
        TForm17 w(db);
        // loaded has to come for an empty table as well, otherwise this wait fails.
        QVERIFY(showAndWait(w));
        QCOMPARE(w.ComboBox1->count(), 1);
        QCOMPARE(w.ComboBox1->itemText(0), QStringLiteral("Все"));
        // With no results nothing is selected, though "Все" is in the list. With data the same
        // entry is selected at index 0.
        QCOMPARE(w.ComboBox1->currentIndex(), -1);
        for (QChartView *c : {w.Chart1, w.DBChart7, w.DBChart8})
            QVERIFY(TForm17::sliceValues(c).isEmpty());
        QCOMPARE(w.DBGridEh1->gridModel()->rowCount(), 0);

        // Shown again after the results were cleared, the window shows no
        // charts of results that are gone.
        w.hide();
        // The rows go in while the window is hidden, so the second show passes only if it reads
        // the table anew.
        fixture(db);
        QVERIFY(showAndWait(w));
        // Three slices, because class 3 keeps its slice although its risk is 0.
        QCOMPARE(TForm17::sliceValues(w.DBChart7).size(), 3);
        w.hide();
        exec(db, QStringLiteral("DELETE FROM risk_each_obj"));
        QVERIFY(showAndWait(w));
        QCOMPARE(w.ComboBox1->count(), 1);
        QCOMPARE(w.ComboBox1->currentIndex(), -1);
        for (QChartView *c : {w.Chart1, w.DBChart7, w.DBChart8})
            QVERIFY(TForm17::sliceValues(c).isEmpty());
        QCOMPARE(w.DBGridEh1->gridModel()->rowCount(), 0);
    }

    void listAndWholeRegister()
    {
        test::TestHome home;
        fixture(home.db());
        TForm17 w(home.db());
        QVERIFY(showAndWait(w));
        QStringList items;
        for (int i = 0; i < w.ComboBox1->count(); ++i)
            items << w.ComboBox1->itemText(i);
        // Five entries: "Все" and one for each distinct class in the risk rows, so the three rows
        // of class 101 give a single entry. The order is neither by id nor by path.
        QCOMPARE(items, QStringList({"Все", "СЭБ - Бытовые и коммунальные услуги", "СЭБ - Производство мяса и мясной продукции",
                                     "СЭБ - Производство пищевых продуктов и напитков", "ЗПП - Розничная продажа товаров"}));
        // paths runs parallel to the list: the entry at an index has its path at the same index,
        // and "Все" has an empty one. The other tests use this to turn a path into a list index.
        QCOMPARE(w.paths, QStringList({"", "10.", "1.101.", "1.", "12.1201."}));
        QCOMPARE(w.ComboBox1->currentIndex(), 0);
        QCOMPARE(w.ComboBox1->maxVisibleItems(), 20);

        // The lower pies: labels " - " + class + " Класс", slices with their
        // percentage; subjects counted by their own class.
        QCOMPARE(TForm17::sliceNames(w.DBChart7), QStringList({" - 1 Класс", " - 2 Класс", " - 3 Класс"}));
        // Class 1 is 0.4 + 0.05 + 0.3 = 0.75, class 2 is 0.2 + 0.1 = 0.3, class 3 is 0. Of the
        // total 1.05 that makes 71.4 %, 28.6 % and 0 %.
        QVERIFY(near(TForm17::sliceValues(w.DBChart7), {0.75, 0.3, 0}));
        QCOMPARE(TForm17::sliceLabels(w.DBChart7), QStringList({"71,4 %", "28,6 %", "0,0 %"}));
        // The empty slice's percentage is in the legend, not on the pie.
        QCOMPARE(TForm17::shownLabels(w.DBChart7), QStringList({"71,4 %", "28,6 %", ""}));
        QCOMPARE(TForm17::legendLabels(w.DBChart7),
                 QStringList({" - 1 Класс", " - 2 Класс", " - 3 Класс — 0,0 %"}));
        QCOMPARE(TForm17::sliceNames(w.DBChart8), QStringList({" - 1 Класс", " - 2 Класс", " - 3 Класс"}));
        // One subject for each R_class_mr. Counting subjects by the class of their objects would
        // give 2, 2, 1 instead.
        QVERIFY(near(TForm17::sliceValues(w.DBChart8), {1, 1, 1}));
        // The class grid's labels begin with the class number; the structure
        // pie shows its current (first) row.
        QCOMPARE(gridColumn(w, "klass"), QStringList({"1 Класс", "2 Класс", "3 Класс"}));
        // The sums of Rw by object class: 0.1 + 0.01 + 0.3 = 0.41 and 0.05 + 0.1 = 0.15. The class
        // with no risk keeps its row here.
        QCOMPARE(gridColumn(w, "work"), QStringList({"0,4100000", "0,1500000", "0,0000000"}));
        QCOMPARE(TForm17::sliceNames(w.Chart1), kStructure);
        // The three parts of class 1 add up to its slice in the risk pie: 0.41 + 0.23 + 0.11 =
        // 0.75.
        QVERIFY(near(TForm17::sliceValues(w.Chart1), {0.41, 0.23, 0.11}));
    }

    // riskNames serves both lower pies. In a subtree the subjects are counted by the class of
    // their objects, each once per class: under "1." objects 10 and 12 are both of subject 1,
    // giving 1 for class 1, while 11 and 20 give 2 for class 2. Subject 1 is thus counted in both
    // classes.
    void subtree_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("riskNames");
        QTest::addColumn<QList<double>>("risk");
        QTest::addColumn<QList<double>>("subjects");
        QTest::addColumn<QStringList>("gridClasses");
        QTest::addColumn<QList<double>>("structure");
        // "1." takes in its subclass "1.101." and not the sibling "10.".
        QTest::newRow("class with its subclasses") << "1." << QStringList{" - 1 Класс", " - 2 Класс"}
                                                   << QList<double>{0.45, 0.3} << QList<double>{1, 2}
                                                   << QStringList{"1 Класс", "2 Класс"} << QList<double>{0.11, 0.23, 0.11};
        // Only object 21 is left. Its subject is of class 2 by itself, but the pie shows class 1,
        // the object's class.
        QTest::newRow("sibling with the same leading digit") << "10." << QStringList{" - 1 Класс"} << QList<double>{0.3}
                                                             << QList<double>{1} << QStringList{"1 Класс"}
                                                             << QList<double>{0.3, 0, 0};
        QTest::newRow("subclass alone") << "1.101." << QStringList{" - 1 Класс", " - 2 Класс"} << QList<double>{0.05, 0.3}
                                        << QList<double>{1, 2} << QStringList{"1 Класс", "2 Класс"}
                                        << QList<double>{0.01, 0.03, 0.01};
        // Risk 0 everywhere: the lower pies, but no class grid rows and no
        // structure.
        QTest::newRow("all risks zero") << "12.1201." << QStringList{" - 3 Класс"} << QList<double>{0} << QList<double>{1}
                                        << QStringList{} << QList<double>{};
    }
    void subtree()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, riskNames);
        QFETCH(QList<double>, risk);
        QFETCH(QList<double>, subjects);
        QFETCH(QStringList, gridClasses);
        QFETCH(QList<double>, structure);
        test::TestHome home;
        fixture(home.db());
        TForm17 w(home.db());
        QVERIFY(showAndWait(w));
        // indexOf gives -1 for a path that is not in the list. Index 0 is refused too: it is
        // "Все", already current after the first show, so choosing it would start nothing.
        const int index = int(w.paths.indexOf(path));
        QVERIFY(index > 0);
        QVERIFY(choose(w, index));
        QCOMPARE(TForm17::sliceNames(w.DBChart7), riskNames);
        // On failure the first value is printed; value(0) gives 0 for an empty list instead of
        // failing.
        QVERIFY2(near(TForm17::sliceValues(w.DBChart7), risk), qPrintable(QString::number(TForm17::sliceValues(w.DBChart7).value(0))));
        QCOMPARE(TForm17::sliceNames(w.DBChart8), riskNames);
        QVERIFY(near(TForm17::sliceValues(w.DBChart8), subjects));
        QCOMPARE(gridColumn(w, "klass"), gridClasses);
        // An empty structure means a pie with no slices at all, so no names are expected either,
        // rather than three names with zeros.
        QCOMPARE(TForm17::sliceNames(w.Chart1), structure.isEmpty() ? QStringList() : kStructure);
        QVERIFY(near(TForm17::sliceValues(w.Chart1), structure));
        // Back to "Все".
        QVERIFY(choose(w, 0));
        QVERIFY(near(TForm17::sliceValues(w.DBChart7), {0.75, 0.3, 0}));
    }

    // A choice made while the previous one is still being read: only the
    // last one's charts come in, and the window says so once.
    void newerChoiceDropsTheOlderRead()
    {
        test::TestHome home;
        fixture(home.db());
        TForm17 w(home.db());
        QVERIFY(showAndWait(w));
        QSignalSpy spy(&w, &TForm17::loaded);
        // No events are processed between the two choices, so the first read is still under way
        // when the second choice is made. busy() confirms that before the list changes again.
        w.ComboBox1->setCurrentIndex(int(w.paths.indexOf(QStringLiteral("1."))));
        QVERIFY(w.busy());
        w.ComboBox1->setCurrentIndex(int(w.paths.indexOf(QStringLiteral("10."))));
        QVERIFY(spy.wait(10000));
        // The wait above ends at the first loaded. This pause gives a late signal of the dropped
        // read time to arrive and be counted below.
        QTest::qWait(200);  // the charts lay out their legends
        QCOMPARE(spy.count(), 1);
        QVERIFY(!w.busy());
        // The read for "1." would have given two slices, 0.45 and 0.3.
        QVERIFY(near(TForm17::sliceValues(w.DBChart7), {0.3}));
        QCOMPARE(gridColumn(w, "klass"), QStringList({"1 Класс"}));
    }

    // Sets that cannot be read: one message with the database's text, the
    // window answering again afterwards.
    void failedReadShownOnce()
    {
        test::TestHome home;
        fixture(home.db());
        TForm17 w(home.db());
        QVERIFY(showAndWait(w));
        // With the table renamed the queries fail, and the database's message names the missing
        // table, which is looked for below.
        exec(home.db(), QStringLiteral("ALTER TABLE risk_each_obj RENAME TO risk_gone"));
        // Set up before the choice, because the box appears while the wait below is processing
        // events and must be answered there.
        auto seen = test::answerMessageBox(QMessageBox::Ok);
        QSignalSpy spy(&w, &TForm17::loaded);
        w.ComboBox1->setCurrentIndex(1);
        // loaded is expected after a failed read too, so whoever waits for it is not left hanging.
        QVERIFY(spy.wait(10000));
        QVERIFY(seen->seen);
        QVERIFY2(seen->text.contains(QStringLiteral("risk_each_obj")), qPrintable(seen->text));
        QTest::qWait(200);  // the charts lay out their legends
        QCOMPARE(spy.count(), 1);
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(!w.busy());
        // The table gets its name back before the next choice. The list stands at index 1, so
        // going to 0 is a real change and starts a new read.
        exec(home.db(), QStringLiteral("ALTER TABLE risk_gone RENAME TO risk_each_obj"));
        QVERIFY(choose(w, 0));
        QVERIFY(near(TForm17::sliceValues(w.DBChart7), {0.75, 0.3, 0}));
    }

    void structurePieFollowsClickAndEnterOnly()
    {
        test::TestHome home;
        fixture(home.db());
        TForm17 w(home.db());
        QVERIFY(showAndWait(w));
        QVERIFY(choose(w, int(w.paths.indexOf(QStringLiteral("1.")))));
        // Rows of the class grid under "1.": class 1 from objects 10 and 12, class 2 from 11 and
        // 20. For class 2 that is 0.05 + 0.1 = 0.15, then 0.1, then 0.05.
        const QList<double> first = {0.11, 0.23, 0.11}, second = {0.15, 0.1, 0.05};
        QVERIFY(near(TForm17::sliceValues(w.Chart1), first));
        w.DBGridEh1->setFocus();
        QTest::keyClick(w.DBGridEh1, Qt::Key_Down);
        QCOMPARE(w.DBGridEh1->currentIndex().row(), 1);
        // The arrow key moved the current row, but the pie still shows the row before it.
        QVERIFY(near(TForm17::sliceValues(w.Chart1), first));
        QTest::keyClick(w.DBGridEh1, Qt::Key_Return);
        QVERIFY(near(TForm17::sliceValues(w.Chart1), second));
        QTest::keyClick(w.DBGridEh1, Qt::Key_Up);
        QVERIFY(near(TForm17::sliceValues(w.Chart1), second));
        // The Up key has already made row 0 current while the pie shows row 1. The click therefore
        // changes no current row, and the pie has to follow the click itself. visualRect is in
        // viewport coordinates, so the click goes to the viewport.
        const QRect cell = w.DBGridEh1->visualRect(w.DBGridEh1->gridModel()->index(0, 1));
        QTest::mouseClick(w.DBGridEh1->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(w.DBGridEh1->currentIndex().row(), 0);
        QVERIFY(near(TForm17::sliceValues(w.Chart1), first));
    }

    void labelsBesideTheSlices_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QList<bool>>("beside");
        QTest::newRow("all big") << QList<double>{5, 3, 2} << QList<bool>{true, true, true};
        QTest::newRow("small ones between big ones") << QList<double>{0.2, 90, 4.3, 1.7, 3.8}
                                                     << QList<bool>{false, true, false, false, false};
        // These two rows pin the limit: 8 of 100 still gets its label beside the slice, 7.9 of 100
        // does not.
        QTest::newRow("just the share") << QList<double>{8, 92} << QList<bool>{true, true};
        QTest::newRow("just below the share") << QList<double>{7.9, 92.1} << QList<bool>{false, true};
        QTest::newRow("one slice") << QList<double>{1} << QList<bool>{true};
        // The total is 0 here, so a share cannot be worked out by division and no slice is
        // labelled.
        QTest::newRow("nothing to share") << QList<double>{0, 0} << QList<bool>{false, false};
        // -5 is taken as 0, which leaves a total of 2 and half the pie for each of the others.
        QTest::newRow("a negative counts as nothing") << QList<double>{-5, 1, 1} << QList<bool>{false, true, true};
    }
    void labelsBesideTheSlices()
    {
        QFETCH(QList<double>, values);
        QFETCH(QList<bool>, beside);
        const QList<bool> got = charts::labelsBeside(values);
        QCOMPARE(got, beside);
        // Two labelled slices are never closer than the share around the pie
        // (their labels' leader lines leave at least that far apart).
        double total = 0;
        // Negatives are cut to 0 as in the cases above, so that the positions match the pie's.
        for (double v : values)
            total += std::max(0.0, v);
        QList<double> mids;
        double at = 0;
        for (int i = 0; i < values.size(); ++i) {
            const double v = std::max(0.0, values.at(i));
            // The division is reached only for a labelled slice, so a total of 0 does not get here
            // as long as the comparison above holds.
            if (got.at(i))
                mids << (at + v / 2) / total;
            at += v;
        }
        // The middles of two labelled slices are at least half of each apart, hence no less than
        // one full share. For 8 and 92 they lie at 0.04 and 0.54. The small allowance is for
        // rounding.
        for (int i = 1; i < mids.size(); ++i)
            QVERIFY(mids.at(i) - mids.at(i - 1) >= charts::kLabelShare - 1e-12);
    }

    // Small slices: their percentages in the legend, the list of activity
    // types opening 20 rows high (pictures in KT_SCREENSHOT_DIR when set).
    void smallSlicesAndTheOpenList()
    {
        test::TestHome home;
        QSqlDatabase db = home.db();
        exec(db, QStringLiteral("INSERT INTO data_subject (id_subject, name, INN, R_class_mr) VALUES"
                                " (1, 'Альфа', '1', 1), (2, 'Бета', '2', 2), (3, 'Гамма', '3', 3), (4, 'Дельта', '4', 4),"
                                " (5, 'Эпсилон', '5', 5)"));
        // Classes 1..5 with 0.2 %, 90 %, 4.3 %, 1.7 %, 3.8 % of the risk, over
        // more than 20 activity types.
        const double risk[5] = {0.2, 90, 4.3, 1.7, 3.8};
        // Real ids are taken from the dictionary, so that each risk row belongs to a known
        // activity type. The count is checked before ids.at(i) is used below.
        QSqlQuery types = exec(db, QStringLiteral("SELECT id_ved_class FROM dict_ved_class ORDER BY id_ved_class LIMIT 30"));
        QList<int> ids;
        while (types.next())
            ids << types.value(0).toInt();
        QCOMPARE(ids.size(), 30);
        // i % 5 spreads the 30 objects evenly, six to a class, and each carries a sixth of the
        // class's risk: for class 2 six times 15 gives 90. Subject and class have the same number.
        for (int i = 0; i < 30; ++i)
            exec(db, QStringLiteral("INSERT INTO risk_each_obj (id_subject, id_object, id_ved_class, R, R_class, Rw, Rs, Rp, Rf,"
                                    " Rair, Rsoil, Rwater) VALUES (?, ?, ?, ?, ?, ?, 0, 0, 0, 0, 0, 0)"),
                 {i % 5 + 1, 100 + i, ids.at(i), risk[i % 5] / 6, i % 5 + 1, risk[i % 5] / 6});
        TForm17 w(db);
        w.resize(1100, 760);
        QVERIFY(showAndWait(w));
        // "Все" and more than 20 types, so the list has more entries than the 20 it may show at
        // once.
        QVERIFY(w.ComboBox1->count() > 21);
        QCOMPARE(TForm17::shownLabels(w.DBChart7), QStringList({"", "90,0 %", "", "", ""}));
        QCOMPARE(TForm17::legendLabels(w.DBChart7),
                 QStringList({" - 1 Класс — 0,2 %", " - 2 Класс", " - 3 Класс — 4,3 %", " - 4 Класс — 1,7 %",
                              " - 5 Класс — 3,8 %"}));
        QTest::qWait(200);  // the charts lay out their legends
        // Without the variable no pictures are written; the checks run either way.
        const QString shots = qEnvironmentVariable("KT_SCREENSHOT_DIR");
        if (!shots.isEmpty())
            w.grab().save(QDir(shots).filePath(QStringLiteral("charts-small-slices.png")));
        w.ComboBox1->showPopup();
        QAbstractItemView *list = w.ComboBox1->view();
        QTRY_VERIFY(list->isVisible());
        const int row = list->sizeHintForRow(0);
        QVERIFY(row > 0);
        // Whole division drops a partly visible row, so a viewport a few pixels short of 20 rows
        // counts as 19, which is allowed.
        const int rows = list->viewport()->height() / row;
        QVERIFY2(rows >= 19 && rows <= 20, qPrintable(QString::number(rows)));
        QVERIFY(list->window()->height() < w.height());
        // The open list drawn over the window's picture.
        if (!shots.isEmpty()) {
            // The open list is a window of its own and is not in w.grab(), so it is grabbed
            // separately and painted at its place, converted from screen to window coordinates.
            QImage shot = w.grab().toImage();
            QPainter p(&shot);
            p.drawPixmap(w.mapFromGlobal(list->window()->mapToGlobal(QPoint(0, 0))), list->window()->grab());
            // Painting has to be finished before the image is saved.
            p.end();
            shot.save(QDir(shots).filePath(QStringLiteral("charts-open-list.png")));
        }
        w.ComboBox1->hidePopup();
    }

    void copyPutsThePictureOnTheClipboard()
    {
        test::TestHome home;
        fixture(home.db());
        TForm17 w(home.db());
        QVERIFY(showAndWait(w));
        // The same order as copyActions: action i is checked against chart i.
        const QList<QChartView *> charts = {w.Chart1, w.DBChart7, w.DBChart8};
        QCOMPARE(w.copyActions.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(w.copyActions[i]->text(), QStringLiteral("Копировать"));
            // Cleared on each pass, so that a picture left by the previous action cannot pass for
            // this one's.
            QApplication::clipboard()->clear();
            w.copyActions[i]->trigger();
            const QImage image = QApplication::clipboard()->image();
            QVERIFY(!image.isNull());
            const QImage expected = charts[i]->grab().toImage();
            QCOMPARE(image.size(), expected.size());
            // The picture is that chart's (it differs from the other charts).
            QCOMPARE(image.convertToFormat(QImage::Format_RGB32), expected.convertToFormat(QImage::Format_RGB32));
        }
        QVERIFY(QApplication::clipboard()->image() != w.Chart1->grab().toImage());
    }

    // "Графики" on the object-risk page opens the window made at start,
    // modally, with the register's charts.
    void openedFromTheObjectRiskPage()
    {
        test::TestHome home;
        fixture(home.db());
        // The main window is given no database here, so the home and its rows are in place before
        // it is made.
        TForm2 main;
        QVERIFY(main.Form17);
        QVERIFY(main.riskObjCharts->isEnabled());
        int items = -1;
        bool modal = false;
        // The callback runs while trigger() below is held in the modal window's event loop, so it
        // has to be registered first. It writes to locals that outlive that call.
        auto seen = test::whenBox<TForm17>([&](TForm17 *w) {
            modal = w->isModal();
            QSignalSpy spy(w, &TForm17::loaded);
            // The read may already be finished by now, and then no further loaded would come to
            // wait for.
            if (w->busy())
                spy.wait(10000);
            items = w->ComboBox1->count();
            // Closing the window ends its modal loop and lets trigger() return.
            w->reject();
        });
        main.riskObjCharts->trigger();
        QVERIFY(seen->seen);
        QVERIFY(modal);
        // "Все" and the four classes of the fixture; -1 would mean the callback did not get this
        // far.
        QCOMPARE(items, 5);
    }
};

QTEST_MAIN(TestCharts)
#include "test_charts.moc"
