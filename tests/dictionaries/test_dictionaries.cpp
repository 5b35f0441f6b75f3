// The dictionary windows on a temporary register: the classification tree,
// OKVED, law articles, region codes, and the drop-down placement.

#include "data/Db.h"
#include "dictionaries/Dict_Article_of_Law.h"
#include "grid/Grid.h"
#include "dictionaries/Dict_OKVED.h"
#include "dictionaries/Placement.h"
#include "dictionaries/dict_ter.h"
#include "dictionaries/dict_ved_class.h"
#include "tests/dictionaries/ModalHelper.h"
#include "tests/support/TestHome.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTreeView>
#include <QtTest>

using kt::test::answerMessageBox;

namespace {

// Every row of a tree model in display order (expanded or not): column `col`.
QStringList allRows(const QAbstractItemModel *m, int col = 0, const QModelIndex &parent = {})
{
    // The walk is pre-order: a row, then its whole subtree, then the next sibling. An empty model
    // gives an empty list.
    QStringList out;
    for (int r = 0; r < m->rowCount(parent); ++r) {
        // Children hang under column 0 by Qt's convention, so the recursion needs this index even
        // when the text comes from another column.
        const QModelIndex i = m->index(r, 0, parent);
        out << m->index(r, col, parent).data().toString();
        out << allRows(m, col, i);
    }
    return out;
}

// Rows the user can see: every ancestor of the row expanded.
bool reachable(const QTreeView *tree, const QModelIndex &i)
{
    // The row's own expanded state does not matter, just that of the rows above it. A top-level
    // row has no valid parent and passes at once.
    for (QModelIndex p = i.parent(); p.isValid(); p = p.parent())
        if (!tree->isExpanded(p))
            return false;
    return true;
}

// Finds the first row with exactly this text, case included, at any depth. No hit gives an invalid
// index, because value(0) on an empty list returns a default one.
QModelIndex findRow(const QAbstractItemModel *m, const QString &text, int col = 0)
{
    const QModelIndexList hits = m->match(m->index(0, col), Qt::DisplayRole, text, 1, Qt::MatchExactly | Qt::MatchRecursive);
    return hits.value(0);
}

// Callers depend on this pair of events: the view compares a double-click with the row pressed
// before it, so the plain click on the same spot has to come first.
void doubleClick(QAbstractItemView *view, const QModelIndex &i)
{
    // Scroll before measuring: visualRect is in viewport coordinates, and a point outside the
    // viewport would hit no row.
    view->scrollTo(i);
    const QPoint p = view->visualRect(i).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, p);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, p);
}

} // namespace

// Each test that needs data makes its own TestHome and takes the database from it, so the fixtures
// can empty whole tables without upsetting another test. The fixtures are plain private methods
// because QtTest would run a private slot as a test of its own.
class TestDictionaries : public QObject {
    Q_OBJECT

private slots:
    void placement_data();
    void placement();

    void classSearchTimer();
    void classSearch_data();
    void classSearch();
    void classLawAndPicker();
    void classNorms();
    void classPaths();

    void okvedLocate();
    void okvedDoubleClick();
    void okvedDeliveredTree();

    void articles();
    void regions();

private:
    void classFixture(QSqlDatabase db);
    void okvedFixture(QSqlDatabase db);
};

// ---------------------------------------------------------------- placement

void TestDictionaries::placement_data()
{
    QTest::addColumn<QRect>("workArea");
    QTest::addColumn<QPoint>("host");
    QTest::addColumn<int>("hostHeight");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("expected");
    const QRect wa(0, 0, 1280, 1000);
    // The list starts one pixel under the host: 200 + 22 + 1 = 223.
    QTest::newRow("below the host") << wa << QPoint(100, 200) << 22 << QSize(300, 250) << QRect(100, 223, 300, 250);
    // 1100 + 300 would pass the right edge at 1280, so the left side moves back to 1280 - 300 =
    // 980.
    QTest::newRow("shifted left at the right edge") << wa << QPoint(1100, 200) << 22 << QSize(300, 250)
                                                    << QRect(980, 223, 300, 250);
    // A width of 600 is cut to the 400 available and the list starts at the area's own left edge,
    // 50. Vertically nothing changes: 100 + 20 + 1 = 121.
    QTest::newRow("wider than the work area") << QRect(50, 0, 400, 1000) << QPoint(100, 100) << 20 << QSize(600, 200)
                                              << QRect(50, 121, 400, 200);
    // Below, from 923, there are 1000 - 923 = 77 pixels for a height of 250; above there are 900.
    // The list goes up and ends at the host's top: 900 - 250 = 650.
    QTest::newRow("above the host near the bottom") << wa << QPoint(100, 900) << 22 << QSize(300, 250)
                                                    << QRect(100, 650, 300, 250);
    // 700 fits on neither side. Below has 1000 - 423 = 577 and above has 400, so the larger side
    // wins and the height is cut to 577.
    QTest::newRow("stays below with more room below") << wa << QPoint(100, 400) << 22 << QSize(300, 700)
                                                      << QRect(100, 423, 300, 577);
    // Here the larger side is above: 700 - 30 = 670 against 1000 - 723 = 277 below. The height is
    // cut from 900 to 670 and the top is the area's top, 30, not 0.
    QTest::newRow("above, cut at the top edge") << QRect(0, 30, 1280, 970) << QPoint(10, 700) << 22 << QSize(300, 900)
                                                << QRect(10, 30, 300, 670);
    // A screen to the left of the main one has negative coordinates. The host starts at -1500,
    // outside the area, so the list is moved right to -1280.
    QTest::newRow("work area not at the origin") << QRect(-1280, 0, 1280, 1000) << QPoint(-1500, 100) << 22
                                                 << QSize(300, 200) << QRect(-1280, 123, 300, 200);
}

void TestDictionaries::placement()
{
    QFETCH(QRect, workArea);
    QFETCH(QPoint, host);
    QFETCH(int, hostHeight);
    QFETCH(QSize, size);
    QFETCH(QRect, expected);
    QCOMPARE(kt::dropDownPlacement(workArea, host, hostHeight, size), expected);
}

// ------------------------------------------------------- classification

void TestDictionaries::classFixture(QSqlDatabase db)
{
    // The delivered classes go first, so that the tests can compare exact row counts and lists.
    kt::exec(db, QStringLiteral("delete from dict_ved_class"));
    const QString ins = QStringLiteral(
        "insert into dict_ved_class (id_ved_class, parent, name, id_type_law, work, cust, pop, norm, path) "
        "values (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    const QVariant nul;
    // The tree is 12 > 34 > (56, 57) and 7 > 8, with 0 as the parent of a top row. Row 99 names a
    // parent, 555, that does not exist. The apostrophe, the percent sign and the capitals in the
    // names serve the search tests; changing a name changes their expected lists.
    const QList<QVariantList> rows{
        {12, 0, "Торговля", 1, 1, 1, 0, 4.0, nul},
        {34, 12, "Магазины д'Артаньяна", 2, 1, 1, 0, 2.0, nul},
        {56, 34, "Продажа ХЛЕБА на 100% своя", 3, 0, 1, 0, nul, nul},
        {57, 34, "Продажа молока", nul, 0, 1, 1, 1.5, nul},
        {7, 0, "Общественное питание", 1, 1, 1, 1, 3.0, nul},
        {8, 7, "Кафе и хлебные лавки", 1, 1, 1, 1, 3.0, nul},
        {99, 555, "Вне дерева", 1, 0, 0, 0, nul, "старый."},
    };
    for (const QVariantList &r : rows)
        kt::exec(db, ins, r);
}

void TestDictionaries::classSearchTimer()
{
    kt::test::TestHome home;
    QSqlDatabase db = home.db();
    classFixture(db);
    TForm3 f(db);
    f.show();
    // One search with the empty box runs half a second after creation.
    QTRY_COMPARE_WITH_TIMEOUT(f.searchRuns(), 1, 3000);
    // All seven fixture rows are shown, including 99, whose parent is absent.
    QCOMPARE(allRows(f.tree()->model()).size(), 7);

    // Three letters and a fourth within 500 ms: one search, for all four.
    kt::test::typeText(f.searchBox(), QStringLiteral("хле"));
    kt::test::typeText(f.searchBox(), QStringLiteral("б"));
    // No event loop wait separates the two typings, so the count is still that of the opening
    // search.
    QCOMPARE(f.searchRuns(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(f.searchRuns(), 2, 3000);
    // Longer than the 500 ms delay, so a separate search left over from the first three letters
    // would show up in the count.
    QTest::qWait(700);
    QCOMPARE(f.searchRuns(), 2);
    QVERIFY(!f.searchTimer()->isActive());

    // Matches in any letter case, with their ancestors, expanded; the first
    // match is current.
    const QStringList shown = allRows(f.tree()->model());
    // "хлеб" is in 56 and 8. Rows 12, 34 and 7 are there just as their ancestors, while 57 and 99
    // drop out.
    QCOMPARE(shown, QStringList({"Торговля", "Магазины д'Артаньяна", "Продажа ХЛЕБА на 100% своя",
                                 "Общественное питание", "Кафе и хлебные лавки"}));
    const QModelIndex bread = findRow(f.tree()->model(), QStringLiteral("Продажа ХЛЕБА на 100% своя"));
    QVERIFY(reachable(f.tree(), bread));
    // The current row is the first match, 56, and not the first row shown, which is its ancestor
    // 12.
    QCOMPARE(f.currentClass()->id_ved_class, 56);

    // Blanks only: the whole tree again.
    f.searchBox()->setText(QStringLiteral("   "));
    QTRY_COMPARE_WITH_TIMEOUT(f.searchRuns(), 3, 3000);
    QCOMPARE(allRows(f.tree()->model()).size(), 7);

    // The minus button empties the box and so clears the search.
    f.searchBox()->setText(QStringLiteral("молок"));
    QTRY_COMPARE_WITH_TIMEOUT(f.searchRuns(), 4, 3000);
    // One match, 57, plus its ancestors 12 and 34 makes three rows.
    QCOMPARE(allRows(f.tree()->model()).size(), 3);
    // The action is looked up by its object name, so renaming it in the window breaks this test.
    auto *clear = f.searchBox()->findChild<QAction *>(QStringLiteral("ClearSearch"));
    QVERIFY(clear);
    clear->trigger();
    QCOMPARE(f.searchBox()->text(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(f.searchRuns(), 5, 3000);
    QCOMPARE(allRows(f.tree()->model()).size(), 7);

    // The filter stays for the next opening.
    f.searchBox()->setText(QStringLiteral("кафе"));
    QTRY_COMPARE_WITH_TIMEOUT(f.searchRuns(), 6, 3000);
    f.hide();
    f.show();
    // Read right after show(), with no wait for a timer: the filtered rows must already be in
    // place.
    QCOMPARE(allRows(f.tree()->model()), QStringList({"Общественное питание", "Кафе и хлебные лавки"}));
    QCOMPARE(f.currentClass()->id_ved_class, 8);
}

void TestDictionaries::classSearch_data()
{
    QTest::addColumn<QString>("text");
    // Holds the rows that contain the text, in tree order, without the ancestors shown along with
    // them.
    QTest::addColumn<QStringList>("matches");
    QTest::newRow("apostrophe") << "'" << QStringList{"Магазины д'Артаньяна"};
    // Taken as a LIKE wildcard, the percent sign would match every name; as a plain character it
    // is in one.
    QTest::newRow("percent") << "%" << QStringList{"Продажа ХЛЕБА на 100% своя"};
    // As a LIKE wildcard an underscore stands for any one character and would match the names
    // here; none of them contains a real one.
    QTest::newRow("underscore is literal") << "_" << QStringList{};
    QTest::newRow("trimmed, case folded") << "  ПРОДАЖА " << QStringList{"Продажа ХЛЕБА на 100% своя", "Продажа молока"};
    QTest::newRow("nothing") << "ёжик" << QStringList{};
}

void TestDictionaries::classSearch()
{
    QFETCH(QString, text);
    QFETCH(QStringList, matches);
    kt::test::TestHome home;
    QSqlDatabase db = home.db();
    classFixture(db);
    TForm3 f(db);
    f.searchBox()->setText(text);
    // The text is set right after creation, when the opening search may still be pending, so the
    // number of runs is left open. What counts is that one has run and none is waiting.
    QTRY_VERIFY_WITH_TIMEOUT(f.searchRuns() >= 1 && !f.searchTimer()->isActive(), 3000);
    // The shown rows are the matches and their ancestors; the matching rows are
    // exactly those containing the text.
    const QStringList shown = allRows(f.tree()->model());
    QStringList found;
    // Ancestors are dropped by applying the expected rule again: for "%" the window shows 12, 34
    // and 56, and 56 alone remains.
    for (const QString &s : shown)
        if (s.contains(text.trimmed(), Qt::CaseInsensitive))
            found << s;
    QCOMPARE(found, matches);
    // Without this check a tree of non-matching rows would pass, since the filter above would
    // leave nothing of it.
    if (matches.isEmpty())
        QVERIFY(shown.isEmpty());
    else
        QCOMPARE(f.currentClass()->name, matches.first());
}

void TestDictionaries::classLawAndPicker()
{
    kt::test::TestHome home;
    QSqlDatabase db = home.db();
    classFixture(db);
    TForm3 f(db);
    f.setMode(TForm3::Mode::Picker);
    f.show();
    f.tree()->expandAll();
    const QAbstractItemModel *m = f.tree()->model();
    // The name is searched in the first column, then the law is read from the same row. Type 1
    // shows as СЭБ; 2, 3 and null show as ЗПП.
    auto law = [&](const QString &name) { return findRow(m, name).siblingAtColumn(TForm3::ColLaw).data().toString(); };
    QCOMPARE(law(QStringLiteral("Торговля")), QStringLiteral("СЭБ"));            // 1
    QCOMPARE(law(QStringLiteral("Магазины д'Артаньяна")), QStringLiteral("ЗПП"));  // 2
    QCOMPARE(law(QStringLiteral("Продажа ХЛЕБА на 100% своя")), QStringLiteral("ЗПП"));  // 3
    QCOMPARE(law(QStringLiteral("Продажа молока")), QStringLiteral("ЗПП"));      // null
    QVERIFY(f.tree()->isHeaderHidden());
    QVERIFY(f.tree()->isColumnHidden(TForm3::ColNorm));

    // A double-click on a branch picks that branch.
    doubleClick(f.tree(), findRow(m, QStringLiteral("Магазины д'Артаньяна")));
    QCOMPARE(f.result(), int(QDialog::Accepted));
    QVERIFY(!f.isVisible());
    // The class is read after the window has closed, as a caller of the picker would do, so hiding
    // must not clear the current row.
    const auto c = f.currentClass();
    QVERIFY(c);
    QCOMPARE(c->id_ved_class, 34);
    QCOMPARE(c->name, QStringLiteral("Магазины д'Артаньяна"));
    QCOMPARE(c->id_type_law.toInt(), 2);

    // In the norms mode a double-click keeps the window open.
    f.setMode(TForm3::Mode::Norms);
    // The pick above left the result at Accepted, and show() does not reset it; the last check
    // would fail without this.
    f.setResult(0);
    f.show();
    QVERIFY(!f.tree()->isColumnHidden(TForm3::ColNorm));
    doubleClick(f.tree(), findRow(m, QStringLiteral("Торговля")));
    QVERIFY(f.isVisible());
    QVERIFY(f.result() != QDialog::Accepted);
}

void TestDictionaries::classNorms()
{
    kt::test::TestHome home;
    QSqlDatabase db = home.db();
    classFixture(db);
    TForm3 f(db);
    f.setMode(TForm3::Mode::Norms);
    f.show();
    f.tree()->expandAll();
    // Changed elsewhere after the window loaded: the post writes the window's
    // cust, work and pop back.
    kt::exec(db, QStringLiteral("update dict_ved_class set cust = 0, work = 0, pop = 1 where id_ved_class = 57"));

    // A plain QModelIndex is kept over both edits, so the test relies on a post leaving the
    // model's rows in place, without a reset.
    const QModelIndex milk = findRow(f.tree()->model(), QStringLiteral("Продажа молока")).siblingAtColumn(TForm3::ColNorm);
    // Edits the norm as a user would: opens the cell's editor, replaces its text and presses
    // Return. Without selectAll the new digits could join the old value.
    auto typeNorm = [&](const QString &text) {
        f.tree()->setCurrentIndex(milk);
        f.tree()->edit(milk);
        auto *ed = qobject_cast<QLineEdit *>(f.tree()->indexWidget(milk));
        QVERIFY(ed);
        ed->selectAll();
        kt::test::typeText(ed, text);
        QTest::keyClick(ed, Qt::Key_Return);
        QCoreApplication::processEvents();  // the editor commits through a queued call
    };
    // A decimal comma is accepted: "2,75" is stored as the number 2.75.
    typeNorm(QStringLiteral("2,75"));
    QSqlQuery q = kt::exec(db, QStringLiteral("select norm, cust, work, pop from dict_ved_class where id_ved_class = 57"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toDouble(), 2.75);
    // cust is the column that tells the two sources apart: the update above set 0, the window had
    // loaded 1. work (0) and pop (1) are the same in both.
    QCOMPARE(q.value(1).toInt(), 1);
    QCOMPARE(q.value(2).toInt(), 0);
    QCOMPARE(q.value(3).toInt(), 1);
    QCOMPARE(milk.data(Qt::EditRole).toDouble(), 2.75);

    // Text that is no number: a clear message and nothing written.
    auto box = answerMessageBox(QMessageBox::Ok);
    // The answer is set up before this edit because a modal box may run its own event loop and
    // keep the call from returning; the helper's timer then fires inside that loop.
    typeNorm(QStringLiteral("два"));
    QTRY_VERIFY(box->seen);
    QVERIFY(box->text.contains(QStringLiteral("два")));
    // The value is still that of the first edit, 2.75, not the fixture's 1.5.
    QCOMPARE(kt::scalar(db, QStringLiteral("select norm from dict_ved_class where id_ved_class = 57")).toDouble(), 2.75);
}

void TestDictionaries::classPaths()
{
    kt::test::TestHome home;
    QSqlDatabase db = home.db();
    classFixture(db);
    TForm3 f(db);
    auto *button = f.findChild<QPushButton *>(QStringLiteral("Add_id"));
    QVERIFY(button);
    QVERIFY(!button->isVisible());
    // click() works on an enabled button that is not on screen, so the window need not be shown.
    button->click();
    auto path = [&](int id) {
        return kt::scalar(db, QStringLiteral("select path from dict_ved_class where id_ved_class = ?"), {id}).toString();
    };
    // A path lists the keys from the top row down, each followed by a dot. Row 56 has parent 34,
    // which has parent 12, which has parent 0, giving "12.34.56."
    QCOMPARE(path(12), QStringLiteral("12."));
    QCOMPARE(path(34), QStringLiteral("12.34."));
    QCOMPARE(path(56), QStringLiteral("12.34.56."));
    QCOMPARE(path(8), QStringLiteral("7.8."));
    QCOMPARE(path(99), QStringLiteral("старый."));  // its parent chain does not lead to the top
}

// ------------------------------------------------------------------ OKVED

void TestDictionaries::okvedFixture(QSqlDatabase db)
{
    kt::exec(db, QStringLiteral("delete from dict_okved"));
    const QVariant nul;
    // The tree is 1 > 2 > (3, 4) and 5 > (6, 7). One section has a NULL code, the other an empty
    // one. Row 6 has 55 in its name but not in its code, which separates a search by name from one
    // by code.
    const QList<QVariantList> rows{
        {1, 0, "ГОСТИНИЦЫ И РЕСТОРАНЫ", nul},
        {2, 1, "Деятельность гостиниц", "55.1"},
        {3, 2, "Деятельность гостиниц с ресторанами", "55.11"},
        {4, 2, "Деятельность гостиниц без ресторанов", "55.12"},
        {5, 0, "ОБРАБАТЫВАЮЩИЕ ПРОИЗВОДСТВА", ""},
        {6, 5, "Производство труб диаметром 55 мм", "24.20"},
        {7, 5, "Производство одежды", "14.1"},
    };
    for (const QVariantList &r : rows)
        kt::exec(db, QStringLiteral("insert into dict_okved (id_okved, id_parent, name, OKVED) values (?, ?, ?, ?)"), r);
}

void TestDictionaries::okvedLocate()
{
    kt::test::TestHome home;
    QSqlDatabase db = home.db();
    okvedFixture(db);
    TForm5 f(db);
    f.show();
    // Fetched once and used to the end, so locate and the searches must refill this model rather
    // than replace it.
    const QAbstractItemModel *m = f.tree()->model();
    QCOMPARE(allRows(m).size(), 7);

    // A known code: only that class (under its ancestors), current, with the
    // code in the box, and no search started.
    f.searchBox()->setText(QStringLiteral("одежд"));
    // The text set just before leaves a search pending. locate has to drop it and must not start
    // one by changing the box itself, or the located branch would be replaced after the delay.
    f.locate(QStringLiteral("  55.11 "));
    QCOMPARE(f.searchBox()->text(), QStringLiteral("55.11"));
    // The first entry is the section, whose NULL code reads as an empty string.
    QCOMPARE(allRows(m, TForm5::ColCode), QStringList({"", "55.1", "55.11"}));
    QCOMPARE(f.currentCode(), QStringLiteral("55.11"));
    QVERIFY(reachable(f.tree(), f.tree()->currentIndex()));
    QTest::qWait(700);
    QCOMPARE(f.searchRuns(), 0);
    QCOMPARE(allRows(m, TForm5::ColCode), QStringList({"", "55.1", "55.11"}));

    // Typing then searches by name or code: 55 in a code or in a name.
    f.searchBox()->setText(QStringLiteral("55"));
    QTRY_COMPARE_WITH_TIMEOUT(f.searchRuns(), 1, 3000);
    // 24.20 is found by its name, the three others by code; the two empty strings are the sections
    // above them. 14.1 has 55 in neither place.
    QCOMPARE(allRows(m, TForm5::ColCode), QStringList({"", "55.1", "55.11", "55.12", "", "24.20"}));
    // The section comes first in the tree but does not match, so the first real match is current.
    QCOMPARE(f.currentCode(), QStringLiteral("55.1"));

    // An empty code: the whole tree, the box keeps its text.
    f.locate(QStringLiteral("   "));
    QCOMPARE(allRows(m).size(), 7);
    // Box and tree may differ after this call: the text "55" stays although no filter is applied.
    QCOMPARE(f.searchBox()->text(), QStringLiteral("55"));

    // A code the classifier lacks: an empty tree, the code in the box.
    f.locate(QStringLiteral("99.99"));
    QCOMPARE(m->rowCount(), 0);
    QCOMPARE(f.searchBox()->text(), QStringLiteral("99.99"));
    QCOMPARE(f.currentCode(), QString());
}

void TestDictionaries::okvedDoubleClick()
{
    kt::test::TestHome home;
    QSqlDatabase db = home.db();
    okvedFixture(db);
    TForm5 f(db);
    f.show();
    f.tree()->expandAll();
    const QAbstractItemModel *m = f.tree()->model();
    // Sections without a code (NULL or empty) pick nothing.
    for (const char *section : {"ГОСТИНИЦЫ И РЕСТОРАНЫ", "ОБРАБАТЫВАЮЩИЕ ПРОИЗВОДСТВА"}) {
        doubleClick(f.tree(), findRow(m, QString::fromUtf8(section)));
        QVERIFY(f.isVisible());
        QVERIFY(f.result() != QDialog::Accepted);
    }
    doubleClick(f.tree(), findRow(m, QStringLiteral("Производство одежды")));
    QCOMPARE(f.result(), int(QDialog::Accepted));
    QCOMPARE(f.currentCode(), QStringLiteral("14.1"));
}

void TestDictionaries::okvedDeliveredTree()
{
    kt::test::TestHome home;
    QSqlDatabase db = home.db();
    TForm5 f(db);
    const int rows = kt::scalar(db, QStringLiteral("select count(*) from dict_okved")).toInt();
    // Guards the comparisons below, which an empty classifier would pass as 0 = 0.
    QVERIFY(rows > 2000);
    // This counts what was loaded, the next line what a walk from the root reaches. A row loaded
    // but not attached to the tree would make the two differ.
    QCOMPARE(f.rowCountLoaded(), rows);
    QCOMPARE(allRows(f.tree()->model()).size(), rows);  // every row has its place in the tree
    f.locate(QStringLiteral("55.10"));
    QCOMPARE(f.currentCode(), QStringLiteral("55.10"));
    QCOMPARE(f.currentName(), QStringLiteral("Деятельность гостиниц и прочих мест для временного проживания"));
}

// --------------------------------------------------------------- articles

void TestDictionaries::articles()
{
    kt::test::TestHome home;
    QSqlDatabase db = home.db();
    // Taken before the insert, as the new article's key is expected to be this + 1.
    const int maxId = kt::scalar(db, QStringLiteral("select max(id_article_of_law) from dict_article_of_law")).toInt();
    QVERIFY(maxId > 0);
    {
        TForm4 f(db);
        f.show();
        QCOMPARE(f.articleCount(), kt::scalar(db, QStringLiteral("select count(*) from dict_article_of_law")).toInt());
        // A new article gets the largest key + 1 when it is posted.
        f.insertRow();
        QVERIFY(f.inserting());
        QAbstractItemModel *m = f.grid()->model();
        // The row being inserted is the last one in the model.
        const int r = m->rowCount() - 1;
        // The quotes must reach the table unchanged; the query below reads them back.
        QVERIFY(m->setData(m->index(r, TForm4::ColShort), QStringLiteral("ст. 99 'особая'")));
        QVERIFY(m->setData(m->index(r, TForm4::ColWork), Qt::Checked, Qt::CheckStateRole));
        // the existing articles are not edited here
        QVERIFY(!(m->flags(m->index(0, TForm4::ColShort)) & Qt::ItemIsEditable));
        QVERIFY(f.postRow());
        QSqlQuery q = kt::exec(db, QStringLiteral("select short_name, work, cust_food from dict_article_of_law "
                                                  "where id_article_of_law = ?"), {maxId + 1});
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("ст. 99 'особая'"));
        QCOMPARE(q.value(1).toInt(), 1);
        // This box was not touched before the post and is stored as 0.
        QCOMPARE(q.value(2).toInt(), 0);
        // The posted article stays current, and the two deleteRow calls below act on it.
        QCOMPARE(f.currentArticleId(), std::optional<int>(maxId + 1));

        // Delete asks first; Cancel keeps the article, OK removes it.
        auto no = answerMessageBox(QMessageBox::Cancel);
        f.deleteRow();
        // Checked without waiting: deleteRow returns after the question has been answered.
        QVERIFY(no->seen);
        QCOMPARE(no->text, QStringLiteral("Удалить запись?"));
        QCOMPARE(kt::scalar(db, QStringLiteral("select count(*) from dict_article_of_law where id_article_of_law = ?"), {maxId + 1}).toInt(), 1);
        auto yes = answerMessageBox(QMessageBox::Ok);
        f.deleteRow();
        QVERIFY(yes->seen);
        QCOMPARE(kt::scalar(db, QStringLiteral("select count(*) from dict_article_of_law where id_article_of_law = ?"), {maxId + 1}).toInt(), 0);

        // A double-click on an article picks it.
        f.setCurrentArticle(1);
        doubleClick(f.grid(), f.grid()->currentIndex());
        QCOMPARE(f.result(), int(QDialog::Accepted));
        QCOMPARE(f.currentArticleId(), std::optional<int>(1));
    }
    // On an empty table a double-click closes with Cancel.
    kt::exec(db, QStringLiteral("delete from dict_article_of_law"));
    // Made after the delete, so this window loads an empty table.
    TForm4 f(db);
    f.show();
    // Rejected is 0, which is also a dialog's starting result. With -1 in place, a 0 afterwards
    // proves that the double-click set it.
    f.setResult(-1);
    // There is no row to aim at, so the event goes to a fixed point of the empty viewport.
    QTest::mouseDClick(f.grid()->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(f.result(), int(QDialog::Rejected));
    QVERIFY(!f.isVisible());
    // The first article of an empty table gets key 1.
    if (kt::test::onServer())
        QSKIP("a server register never hands out an identifier again (its numbering goes on after the deleted "
              "articles): key 1 for the first article of an emptied table holds on a file only");
    f.insertRow();
    QVERIFY(f.postRow());
    // With no largest key the numbering starts as if it were 0, and 0 + 1 = 1.
    QCOMPARE(kt::scalar(db, QStringLiteral("select max(id_article_of_law) from dict_article_of_law")).toInt(), 1);
}

// ---------------------------------------------------------------- regions

void TestDictionaries::regions()
{
    kt::test::TestHome home;
    QSqlDatabase db = home.db();
    TForm15 f(db);
    f.show();
    QVERIFY(f.locateCode(QStringLiteral("77")));
    QCOMPARE(f.currentName(), QStringLiteral("г. Москва"));
    QVERIFY(!f.locateCode(QStringLiteral("777")));
    // A failed search returns false and leaves the current row alone, so the code is still 77.
    QCOMPARE(f.currentCode(), QStringLiteral("77"));  // kept

    // A click on the "Код" title sorts by the code as a number.
    QHeaderView *h = f.grid()->horizontalHeader();
    // The section's viewport position follows scrolling and column order, so the click lands on
    // the code title wherever it stands.
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(TForm15::ColCode) + 5, 5));
    const QAbstractItemModel *m = f.grid()->model();
    QStringList firstCodes;
    for (int r = 0; r < 3; ++r)
        firstCodes << m->index(r, TForm15::ColCode).data().toString();
    // Sorted as text, "10" would come before "2". As numbers, codes 1 to 9 fill rows 0 to 8 and 10
    // is in row 9.
    QCOMPARE(firstCodes, QStringList({"1", "2", "3"}));
    QCOMPARE(m->index(9, TForm15::ColCode).data().toString(), QStringLiteral("10"));
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(TForm15::ColName) + 5, 5));
    // Compared by the rules of the locale, as for names on screen; equal neighbours are allowed.
    QVERIFY(QString::localeAwareCompare(m->index(0, 0).data().toString(), m->index(1, 0).data().toString()) <= 0);

    // Positioned on a code, a double-click on another row gives that row.
    QVERIFY(f.locateCode(QStringLiteral("50")));
    // The top row under the name order set above; its code is read from the model again after the
    // pick.
    const QModelIndex other = f.grid()->model()->index(0, 0);
    doubleClick(f.grid(), other);
    QCOMPARE(f.result(), int(QDialog::Accepted));
    QCOMPARE(f.currentCode(), other.siblingAtColumn(TForm15::ColCode).data().toString());
}

// Supplies main() with a QApplication, which the widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestDictionaries)
#include "test_dictionaries.moc"
