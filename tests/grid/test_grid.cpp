// The grid: heading layout of "|" captions, the title filter row (typed text
// -> operator structure -> rows), sorting by type, find, copy, formats and
// the layout kept in an INI file.
#include "grid/Grid.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <QTest>

using namespace kt;

namespace {

// name, category (pick list), count, risk, date, flag
struct Fixture {
    MemoryRowSource source{{{"name", Field::Text}, {"category", Field::Text}, {"cnt", Field::Integer},
                            {"risk", Field::Float}, {"d", Field::Date}, {"chk", Field::Boolean}}};
    Grid grid;
    Fixture()
    {
        source.setRows({
            {"Ёлка", "1", 17, 1234.5, QDate(2021, 3, 9), true},
            {"берёза", "2", 9, 0.25, QDate(2020, 12, 31), false},
            {"Сосна", "1", 170, -3.0, QDate(2021, 1, 10), true},
            {"ель", QVariant(), 7, QVariant(), QVariant(), false},
            {"ЁЛКА", "3", 9, 2.0, QDate(2019, 5, 1), false},
        });
        GridColumn cat("category", "Регистрация|Категория", Field::Text);
        cat.keys = {"1", "2", "3"};
        cat.items = {"Первая", "Вторая", "Третья"};
        GridColumn risk("risk", "Риск|Значение|Риск", Field::Float);
        risk.format = "# ##0.0000000";
        GridColumn chk("chk", "Отметка", Field::Boolean, 40);
        chk.checkBox = true;
        grid.setColumns({GridColumn("name", "Наименование"), cat, GridColumn("cnt", "Регистрация|Кол-во", Field::Integer),
                         risk, GridColumn("d", "Риск|Дата", Field::Date), chk});
        grid.setSource(&source);
        grid.resize(800, 300);
    }
    QStringList column(int c) const
    {
        QStringList out;
        for (int r = 0; r < grid.gridModel()->rowCount(); ++r)
            out.append(grid.gridModel()->cellText(r, c));
        return out;
    }
};

// Types a text the way a keyboard does (QTest::keyClicks takes Latin-1 only).
void typeText(QWidget *w, const QString &text)
{
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

// Cells as "row:text" with [colspan] and {rowspan} when above 1.
QString describe(const QList<HeadingCell> &cells)
{
    QStringList out;
    for (const HeadingCell &c : cells) {
        QString s = QString::number(c.row) + u':' + c.text;
        if (c.colSpan > 1)
            s += QStringLiteral("[%1]").arg(c.colSpan);
        if (c.rowSpan > 1)
            s += QStringLiteral("{%1}").arg(c.rowSpan);
        out.append(s);
    }
    return out.join(u' ');
}

} // namespace

class TestGrid : public QObject {
    Q_OBJECT
private slots:
    void heading_data();
    void heading();
    void headerWidget();
    void headerWrapsCaptions_data();
    void headerWrapsCaptions();
    void valueListPick();
    void titleFilterSyntax_data();
    void titleFilterSyntax();
    void filterRowTyping();
    void sorting_data();
    void sorting();
    void stableOnManyRows();
    void sortByClick();
    void findForward();
    void copyAndFormats();
    void layoutPersistence();
    void rowBeingInsertedStaysLast_data();
    void rowBeingInsertedStaysLast();
};

void TestGrid::heading_data()
{
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QString>("cells");
    QTest::addColumn<int>("rows");
    QTest::newRow("one level") << QStringList{"a", "b"} << "0:a 0:b" << 1;
    QTest::newRow("A|x A|y B") << QStringList{"A|x", "A|y", "B"} << "0:A[2] 0:B{2} 1:x 1:y" << 2;
    QTest::newRow("A|x B A|y") << QStringList{"A|x", "B", "A|y"} << "0:A 0:B{2} 0:A 1:x 1:y" << 2;
    QTest::newRow("three beside one") << QStringList{"A|B|C", "D"} << "0:A 0:D{3} 1:B 2:C" << 3;
    QTest::newRow("segment j only") << QStringList{"A|x|p", "B|x|q", "B|y"}
                                    << "0:A 0:B[2] 1:x[2] 1:y{2} 2:p 2:q" << 3;
}

void TestGrid::heading()
{
    QFETCH(QStringList, captions);
    QFETCH(QString, cells);
    QFETCH(int, rows);
    int n = 0;
    QCOMPARE(describe(headingCells(captions, &n)), cells);
    QCOMPARE(n, rows);
}

void TestGrid::headerWidget()
{
    Fixture f;
    f.grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.grid));
    GridHeader *h = f.grid.gridHeader();
    QCOMPARE(h->headingRowCount(), 3);  // "Риск|Значение|Риск"
    // the filter editors stand under the heading rows, one per column, at the column
    FilterEdit *e = h->filterEdit(3);
    QVERIFY(e && e->isVisible());
    QCOMPARE(e->y(), 3 * h->levelHeight());
    QCOMPARE(e->x(), h->sectionViewportPosition(3));
    QVERIFY(e->toolTip().contains("like"));
    // hiding the three-level column leaves two heading rows; moving keeps editors on their columns
    f.grid.setColumnVisible(3, false);
    QCOMPARE(h->headingRowCount(), 2);
    QVERIFY(!h->filterEdit(3)->isVisible());
    h->moveSection(h->visualIndex(0), 5);  // to the end
    QCOMPARE(h->filterEdit(0)->x(), h->sectionViewportPosition(0));
    QCOMPARE(f.grid.visibleCaptions().last(), QString("Наименование"));
    // scrolled sideways, the editors stay under their columns
    f.grid.resize(250, 200);
    QApplication::processEvents();
    f.grid.horizontalScrollBar()->setValue(f.grid.horizontalScrollBar()->maximum());
    QApplication::processEvents();
    QVERIFY(h->offset() > 0);
    QCOMPARE(h->filterEdit(0)->x(), h->sectionViewportPosition(0));
}

void TestGrid::headerWrapsCaptions_data()
{
    // A caption too long for its column is wrapped into the heading (which
    // grows when its rows cannot hold the lines); a single word wider than
    // the column, or more than four lines, is cut instead.
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("other");  // the second column's caption
    QTest::addColumn<QString>("width");  // "words": the widest word fits, "half": it does not, "wide"
    QTest::addColumn<bool>("grows");
    QTest::newRow("three lines in one row") << "Высокая гигиеническая значимость" << "Код" << "words" << true;
    QTest::newRow("wide enough") << "Высокая гигиеническая значимость" << "Код" << "wide" << false;
    QTest::newRow("one word too wide") << "Наименованиеобъектанадзора" << "Код" << "half" << false;
    QTest::newRow("two lines in two rows") << "Кол-во объектов" << "Адрес|Индекс" << "words" << false;
    QTest::newRow("four lines in two rows") << "Гигиена труда (радиационная гигиена) (Работники)" << "Адрес|Индекс"
                                            << "words" << true;
}

void TestGrid::headerWrapsCaptions()
{
    QFETCH(QString, caption);
    QFETCH(QString, other);
    QFETCH(QString, width);
    QFETCH(bool, grows);
    MemoryRowSource source{{{"a", Field::Integer}, {"b", Field::Text}}};
    source.setRows({{1, "x"}});
    Grid grid;
    grid.setColumns({GridColumn("a", caption, Field::Integer, 600), GridColumn("b", other)});
    grid.setSource(&source);
    grid.resize(900, 200);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    GridHeader *h = grid.gridHeader();
    const int plain = h->headingRowCount() * h->levelHeight();
    QCOMPARE(h->headingHeight(), plain);  // 600 px hold every caption on one line
    int widest = 0;
    for (const QString &word : caption.split(u' '))
        widest = qMax(widest, h->fontMetrics().horizontalAdvance(word));
    grid.setColumnWidth(0, width == u"words" ? widest + 12 : width == u"half" ? widest / 2 : 600);
    QApplication::processEvents();
    QCOMPARE(h->headingHeight() > plain, grows);
    // the filter row stands under the heading, the rows under the filter row
    QCOMPARE(h->filterEdit(0)->y(), h->headingHeight());
    QVERIFY(h->height() >= h->headingHeight() + h->filterEdit(0)->height());
    // widened again, the heading is as before
    grid.setColumnWidth(0, 600);
    QApplication::processEvents();
    QCOMPARE(h->headingHeight(), plain);
}

void TestGrid::valueListPick()
{
    Fixture f;
    f.grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.grid));
    // the drop-down lists the shown values; a pick applies at once
    QStringList listed;
    QTimer::singleShot(0, this, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (QAction *a : menu->actions())
            if (!a->isSeparator())
                listed << a->text();
        for (QAction *a : menu->actions())
            if (a->text() == "Вторая")
                menu->setActiveAction(a);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    emit f.grid.gridHeader()->filterEdit(1)->dropDownRequested(1);
    QCOMPARE(listed, (QStringList{"(Все)", "(Пусто)", "(Не пусто)", "Вторая", "Первая", "Третья"}));
    QCOMPARE(f.grid.gridHeader()->filterEdit(1)->text(), QString("Вторая"));
    QCOMPARE(f.column(0), QStringList{"берёза"});
}

void TestGrid::titleFilterSyntax_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("op1");
    QTest::addColumn<QVariantList>("values1");
    QTest::addColumn<int>("relation");
    QTest::addColumn<int>("op2");
    QTest::addColumn<QVariantList>("values2");
    QTest::addColumn<QStringList>("rows");  // names of the rows shown
    const QVariantList none;
    QTest::newRow("text contains") << 0 << "ёлк" << int(CfLike) << QVariantList{"%ёлк%"} << 0 << 0 << none
                                   << QStringList{"Ёлка", "ЁЛКА"};
    QTest::newRow("text equals") << 0 << "= ель" << int(CfEq) << QVariantList{"ель"} << 0 << 0 << none << QStringList{"ель"};
    QTest::newRow("text like") << 0 << "like с*" << int(CfLike) << QVariantList{"с*"} << 0 << 0 << none << QStringList{"Сосна"};
    QTest::newRow("text not like") << 0 << "NOT LIKE %ё%" << int(CfNotLike) << QVariantList{"%ё%"} << 0 << 0 << none
                                   << QStringList{"Сосна", "ель"};
    QTest::newRow("text or") << 0 << "сосна or ель" << int(CfLike) << QVariantList{"%сосна%"} << int(CfOr) << int(CfLike)
                             << QVariantList{"%ель%"} << QStringList{"Сосна", "ель"};
    QTest::newRow("quoted or") << 0 << "'a or b'" << int(CfLike) << QVariantList{"%a or b%"} << 0 << 0 << none << QStringList{};
    QTest::newRow("number equals") << 2 << "17" << int(CfEq) << QVariantList{17LL} << 0 << 0 << none << QStringList{"Ёлка"};
    QTest::newRow("number range") << 2 << ">= 9 and < 100" << int(CfGe) << QVariantList{9LL} << int(CfAnd) << int(CfLt)
                                  << QVariantList{100LL} << QStringList{"Ёлка", "берёза", "ЁЛКА"};
    QTest::newRow("number in") << 2 << "in (7, 170)" << int(CfIn) << QVariantList{7LL, 170LL} << 0 << 0 << none
                               << QStringList{"Сосна", "ель"};
    QTest::newRow("number not in") << 2 << "not in 9,7" << int(CfNotIn) << QVariantList{9LL, 7LL} << 0 << 0 << none
                                   << QStringList{"Ёлка", "Сосна"};
    QTest::newRow("float comma") << 3 << "<= 0,25" << int(CfLe) << QVariantList{0.25} << 0 << 0 << none
                                 << QStringList{"берёза", "Сосна"};
    QTest::newRow("float grouped") << 3 << "1 234,5" << int(CfEq) << QVariantList{1234.5} << 0 << 0 << none << QStringList{"Ёлка"};
    QTest::newRow("date after") << 4 << "> 31.12.2020" << int(CfGt) << QVariantList{QDate(2020, 12, 31)} << 0 << 0 << none
                                << QStringList{"Ёлка", "Сосна"};
    QTest::newRow("is empty") << 4 << "пусто" << int(CfIsEmpty) << none << 0 << 0 << none << QStringList{"ель"};
    QTest::newRow("is not empty") << 1 << "не пусто" << int(CfIsNotEmpty) << none << 0 << 0 << none
                                  << QStringList{"Ёлка", "берёза", "Сосна", "ЁЛКА"};
    QTest::newRow("pick name -> key") << 1 << "первая" << int(CfEq) << QVariantList{"1"} << 0 << 0 << none
                                      << QStringList{"Ёлка", "Сосна"};
    QTest::newRow("pick in names") << 1 << "in (Вторая, Третья)" << int(CfIn) << QVariantList{"2", "3"} << 0 << 0 << none
                                   << QStringList{"берёза", "ЁЛКА"};
    QTest::newRow("bool") << 5 << "да" << int(CfEq) << QVariantList{true} << 0 << 0 << none << QStringList{"Ёлка", "Сосна"};
}

void TestGrid::titleFilterSyntax()
{
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(int, op1);
    QFETCH(QVariantList, values1);
    QFETCH(int, relation);
    QFETCH(int, op2);
    QFETCH(QVariantList, values2);
    QFETCH(QStringList, rows);
    Fixture f;
    FilterEdit *e = f.grid.gridHeader()->filterEdit(column);
    typeText(e, text);
    QTest::keyClick(e, Qt::Key_Return);  // Enter applies at once
    QVERIFY2(!e->invalid(), qPrintable(e->property("filterError").toString()));
    const ColumnFilter cf = f.grid.gridModel()->columnFilter(column);
    QCOMPARE(cf.first.op, op1);
    QCOMPARE(cf.first.values, values1);
    QCOMPARE(cf.relation, relation);
    QCOMPARE(cf.second.op, op2);
    QCOMPARE(cf.second.values, values2);
    QCOMPARE(f.column(0), rows);
}

void TestGrid::filterRowTyping()
{
    Fixture f;
    GridHeader *h = f.grid.gridHeader();
    h->setFilterDelay(30);
    QSignalSpy changed(&f.grid, &Grid::titleFiltersChanged);
    // applied after the typing pause, without Enter
    typeText(h->filterEdit(2), "9");
    QCOMPARE(f.grid.gridModel()->rowCount(), 5);
    QTRY_COMPARE(f.grid.gridModel()->rowCount(), 2);  // 9 equals 9, not 170 or 17
    QCOMPARE(changed.count(), 1);
    // two columns combine with AND
    typeText(h->filterEdit(0), "ёлка");
    QTest::keyClick(h->filterEdit(0), Qt::Key_Enter);
    QCOMPARE(f.column(0), QStringList{"ЁЛКА"});
    // a value that does not fit the column marks the editor and drops that column's filter
    h->filterEdit(2)->setText("> abc");
    h->applyFilterText(2);
    QVERIFY(h->filterEdit(2)->invalid());
    QVERIFY(h->filterEdit(2)->property("filterError").toString().contains("abc"));
    QVERIFY(!f.grid.gridModel()->columnFilter(2).isSet());
    QCOMPARE(f.column(0), (QStringList{"Ёлка", "ЁЛКА"}));
    // with local filtering off the grid keeps all rows but still holds the filters
    f.grid.gridModel()->setLocalFiltering(false);
    QCOMPARE(f.grid.gridModel()->rowCount(), 5);
    QVERIFY(f.grid.gridModel()->columnFilter(0).isSet());
    const Filter all = f.grid.gridModel()->titleFilter();
    QVERIFY(all.ok());
    QVERIFY(all.matches(QVariantList{"ёЛКа"}));
    h->clearFilters();
    QVERIFY(!f.grid.gridModel()->columnFilter(0).isSet());
}

void TestGrid::sorting_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("ascending");   // names in order
    QTest::addColumn<QStringList>("descending");
    // text: Unicode case folding (Ё = ё), equal keys keep source order (Ёлка before ЁЛКА both ways)
    QTest::newRow("text") << 0 << QStringList{"берёза", "ель", "Сосна", "Ёлка", "ЁЛКА"}
                          << QStringList{"Ёлка", "ЁЛКА", "Сосна", "ель", "берёза"};
    // pick list sorts by the shown name; empty first
    QTest::newRow("pick list") << 1 << QStringList{"ель", "берёза", "Ёлка", "Сосна", "ЁЛКА"}
                               << QStringList{"ЁЛКА", "Ёлка", "Сосна", "берёза", "ель"};
    // numbers numerically (9 before 17 before 170), ties stable
    QTest::newRow("integer") << 2 << QStringList{"ель", "берёза", "ЁЛКА", "Ёлка", "Сосна"}
                             << QStringList{"Сосна", "Ёлка", "берёза", "ЁЛКА", "ель"};
    QTest::newRow("float") << 3 << QStringList{"ель", "Сосна", "берёза", "ЁЛКА", "Ёлка"}
                           << QStringList{"Ёлка", "ЁЛКА", "берёза", "Сосна", "ель"};
    QTest::newRow("date") << 4 << QStringList{"ель", "ЁЛКА", "берёза", "Сосна", "Ёлка"}
                          << QStringList{"Ёлка", "Сосна", "берёза", "ЁЛКА", "ель"};
    QTest::newRow("boolean") << 5 << QStringList{"берёза", "ель", "ЁЛКА", "Ёлка", "Сосна"}
                             << QStringList{"Ёлка", "Сосна", "берёза", "ель", "ЁЛКА"};
}

void TestGrid::sorting()
{
    QFETCH(int, column);
    QFETCH(QStringList, ascending);
    QFETCH(QStringList, descending);
    Fixture f;
    f.grid.gridModel()->sort(column, Qt::AscendingOrder);
    QCOMPARE(f.column(0), ascending);
    f.grid.gridModel()->sort(column, Qt::DescendingOrder);
    QCOMPARE(f.column(0), descending);
}

void TestGrid::stableOnManyRows()
{
    // many equal keys: each group keeps the source order, in both directions
    MemoryRowSource src({{"k", Field::Text}, {"id", Field::Integer}});
    for (int i = 0; i < 300; ++i)
        src.appendRow({i % 3 == 0 ? "Б" : (i % 3 == 1 ? "а" : "А"), i});
    GridModel m;
    m.setColumns({GridColumn("k", "K"), GridColumn("id", "Id", Field::Integer)});
    m.setSource(&src);
    for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        m.sort(0, order);
        QCOMPARE(m.cellText(0, 0).toLower(), QString(order == Qt::AscendingOrder ? "а" : "б"));
        for (int r = 1; r < m.rowCount(); ++r) {
            const bool sameKey = m.cellText(r, 0).toLower() == m.cellText(r - 1, 0).toLower();
            if (sameKey)
                QVERIFY2(m.rawValue(r, 1).toInt() > m.rawValue(r - 1, 1).toInt(), qPrintable(QString::number(r)));
        }
    }
}

void TestGrid::sortByClick()
{
    Fixture f;
    f.grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.grid));
    GridHeader *h = f.grid.gridHeader();
    f.grid.setCurrentSourceRow(2);  // Сосна
    // a click on the leaf cell of "Кол-во" (heading row 1 of 3) sorts; a second click reverses
    const QPoint leaf(h->sectionViewportPosition(2) + 10, int(1.5 * h->levelHeight()));
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, leaf);
    QCOMPARE(f.grid.gridModel()->sortColumn(), 2);
    QCOMPARE(f.column(2), (QStringList{"7", "9", "9", "17", "170"}));
    QCOMPARE(f.grid.currentSourceRow(), 2);  // the grid stays on its row
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, leaf);
    QCOMPARE(f.grid.gridModel()->sortOrder(), Qt::DescendingOrder);
    QCOMPARE(f.column(2).first(), QString("170"));
    // a click on the group cell "Регистрация" does not sort by the column under it
    f.grid.gridModel()->sort(-1);
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(2) + 10, 3));
    QCOMPARE(f.grid.gridModel()->sortColumn(), -1);
}

void TestGrid::findForward()
{
    Fixture f;
    f.grid.show();
    f.grid.setCurrentSourceRow(1);
    // Ctrl+F in the grid opens the modal dialog "Поиск"
    QString shown;
    QTimer::singleShot(0, this, [&] {
        if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            shown = d->windowTitle();
            d->reject();
        }
    });
    f.grid.setFocus();
    QTest::keyClick(&f.grid, Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(shown, QString("Поиск"));
    QCOMPARE(f.grid.currentSourceRow(), 1);
    FindDialog dlg(&f.grid);
    QCOMPARE(dlg.windowTitle(), QString("Поиск"));
    typeText(dlg.textEdit(), "ёлк");
    // forward from the current row (берёза) finds ЁЛКА, not the first row Ёлка
    QVERIFY(dlg.findNext());
    QCOMPARE(f.grid.currentSourceRow(), 4);
    QVERIFY(!dlg.findNext());  // nothing further down
    QVERIFY(dlg.statusLabel()->text().contains("ёлк"));
    QCOMPARE(f.grid.currentSourceRow(), 4);
    dlg.directionBox()->setCurrentIndex(1);  // up
    QVERIFY(dlg.findNext());
    QCOMPARE(f.grid.currentSourceRow(), 0);
    // whole cell, in one column, on the shown text of a pick list and a format
    f.grid.setCurrentSourceRow(0);
    QVERIFY(f.grid.findNext("первая", 1, true, true));
    QCOMPARE(f.grid.currentSourceRow(), 2);
    QVERIFY(!f.grid.findNext("1", 1, true, false));  // the key is not what the grid shows
    f.grid.setCurrentSourceRow(0);
    QVERIFY(f.grid.findNext("0,2500000", -1, true, true));
    QCOMPARE(f.grid.currentSourceRow(), 1);
    QVERIFY(!f.grid.findNext("ёлк", -1, true, true));  // part of a cell is no whole-cell match
}

void TestGrid::copyAndFormats()
{
    Fixture f;
    const GridModel *m = f.grid.gridModel();
    QCOMPARE(m->cellText(0, 3), QString("1 234,5000000"));
    QCOMPARE(m->cellText(2, 3), QString("-3,0000000"));
    QCOMPARE(m->cellText(0, 1), QString("Первая"));
    QCOMPARE(m->cellText(0, 4), QString("09.03.2021"));
    QCOMPARE(m->data(m->index(0, 5), Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QCOMPARE(formatNumber(1234567.891, "#,##0.00"), QString("1 234 567,89"));
    QCOMPARE(formatNumber(0.5, "0.##"), QString("0,5"));
    QCOMPARE(formatNumber(-0.001, "0.00"), QString("0,00"));
    QCOMPARE(formatNumber(999.999, "# ##0.00"), QString("1 000,00"));
    // edits go through the column's type; a value that does not fit is refused
    QSignalSpy rejected(m, &GridModel::editRejected);
    QVERIFY(f.grid.gridModel()->setData(m->index(1, 3), "2,75"));
    QCOMPARE(f.source.rows().at(1).at(3).toDouble(), 2.75);
    QVERIFY(!f.grid.gridModel()->setData(m->index(1, 2), "x1"));
    QCOMPARE(rejected.count(), 1);
    QCOMPARE(f.source.rows().at(1).at(2).toInt(), 9);
    // copy: the selected rows, visible columns in display order, tabs, CR LF
    f.grid.setColumnVisible(4, false);
    f.grid.gridHeader()->moveSection(f.grid.gridHeader()->visualIndex(0), 1);
    f.grid.selectRow(3);
    f.grid.selectionModel()->select(m->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QCOMPARE(f.grid.markedRows(), (QList<int>{0, 3}));
    f.grid.setFocus();
    QTest::keyClick(&f.grid, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(),
             QString("Первая\tЁлка\t17\t1 234,5000000\tTrue\r\n\tель\t7\t\tFalse\r\n"));
}

void TestGrid::layoutPersistence()
{
    QTemporaryDir dir;
    const QString ini = dir.filePath("profile.Ini");
    {
        Fixture f;
        GridHeader *h = f.grid.gridHeader();
        h->moveSection(h->visualIndex(3), 0);  // "risk" first
        f.grid.setColumnWidth(3, 222);
        f.grid.setColumnWidth(0, 55);
        f.grid.setColumnVisible(0, false);
        f.grid.setRowHeight(31);
        f.grid.saveLayout(ini, "DBGridEh1");
    }
    {
        // one readable group per grid
        QSettings s(ini, QSettings::IniFormat);
        QVERIFY(s.childGroups().contains("Grid.DBGridEh1"));
        QCOMPARE(s.value("Grid.DBGridEh1/Order").toString().section(u',', 0, 0), QString("risk"));
        QVERIFY(s.value("Grid.DBGridEh1/Widths").toString().contains("risk:222"));
    }
    Fixture g;
    g.grid.restoreLayout(ini, "DBGridEh1");
    GridHeader *h = g.grid.gridHeader();
    QCOMPARE(h->logicalIndex(0), 3);
    QCOMPARE(g.grid.columnWidth(3), 222);
    QVERIFY(g.grid.isColumnHidden(0));
    QCOMPARE(g.grid.rowHeight(), 31);
    QCOMPARE(g.grid.visibleCaptions().first(), QString("Риск|Значение|Риск"));
    g.grid.setColumnVisible(0, true);  // comes back with its saved width
    QCOMPARE(g.grid.columnWidth(0), 55);
    // a grid that keeps visibility and widths only leaves its columns in place
    {
        Fixture w;
        w.grid.gridHeader()->moveSection(w.grid.gridHeader()->visualIndex(3), 0);
        w.grid.setColumnWidth(3, 150);
        w.grid.saveLayout(ini, "DBGridEh2", Grid::ColumnVisibility | Grid::ColumnWidths);
    }
    Fixture w;
    w.grid.restoreLayout(ini, "DBGridEh2", Grid::ColumnVisibility | Grid::ColumnWidths);
    QCOMPARE(w.grid.gridHeader()->logicalIndex(0), 0);
    QCOMPARE(w.grid.columnWidth(3), 150);
    // a grid without saved layout keeps its described one
    Fixture k;
    k.grid.restoreLayout(ini, "Other");
    QCOMPARE(k.grid.gridHeader()->logicalIndex(0), 0);
    QCOMPARE(k.grid.columnWidth(3), 100);
    // the keys an older version wrote in the window's group are read once,
    // and the next save writes the grid's own group with the sort
    {
        QSettings s(ini, QSettings::IniFormat);
        s.beginGroup("Form2");
        s.setValue("DBGridEh9/Columns", QStringList{"cnt", "name", "category", "risk", "d", "chk"});
        s.setValue("DBGridEh9/Ordered", true);
        s.setValue("DBGridEh9/Widths", QStringList{"77", "120", "90", "100", "100", "40"});
        s.setValue("DBGridEh9/Visible", QStringList{"1", "1", "0", "1", "1", "1"});
        Fixture old;
        old.grid.restoreLayout(s, "DBGridEh9");
        QCOMPARE(old.grid.gridHeader()->logicalIndex(0), 2);
        QCOMPARE(old.grid.columnWidth(2), 77);
        QVERIFY(old.grid.isColumnHidden(1));
        QCOMPARE(s.group(), QString("Form2"));
        old.grid.gridModel()->sort(2, Qt::DescendingOrder);
        old.grid.saveLayout(s, "DBGridEh9");
        QCOMPARE(s.group(), QString("Form2"));
        QVERIFY(!s.contains("DBGridEh9/Columns"));
    }
    {
        QSettings s(ini, QSettings::IniFormat);
        QCOMPARE(s.value("Grid.DBGridEh9/Sort").toString(), QString("cnt desc"));
        QCOMPARE(s.value("Grid.DBGridEh9/Hidden").toString(), QString("category"));
        Fixture again;
        again.grid.restoreLayout(s, "DBGridEh9");
        QCOMPARE(again.grid.gridModel()->sortColumn(), 2);
        QCOMPARE(again.grid.gridModel()->sortOrder(), Qt::DescendingOrder);
        QCOMPARE(again.grid.gridModel()->cellText(0, 2), QString("170"));
    }
}

// A source whose last row is being inserted (as a dataset in insert state
// shows it).
class PendingSource : public MemoryRowSource {
public:
    using MemoryRowSource::MemoryRowSource;
    int pendingRow() const override { return rowCount() - 1; }
};

void TestGrid::rowBeingInsertedStaysLast_data()
{
    QTest::addColumn<bool>("aside");
    QTest::newRow("sorted here") << false;
    QTest::newRow("sorted by a worker") << true;
}

void TestGrid::rowBeingInsertedStaysLast()
{
    QFETCH(bool, aside);
    PendingSource source({{"name", Field::Text}, {"cnt", Field::Integer}});
    source.setRows({{"б", 2}, {"а", 1}, {"в", 3}, {QVariant(), QVariant()}});
    Grid grid;
    grid.setColumns({GridColumn("name", "Наименование"), GridColumn("cnt", "Кол-во", Field::Integer)});
    grid.gridModel()->setAsyncSortRows(aside ? 1 : 1000000);
    grid.setSource(&source);
    GridModel *m = grid.gridModel();
    for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        m->sort(0, order);
        QTRY_VERIFY(!m->isOrdering());
        QCOMPARE(m->rowCount(), 4);
        QCOMPARE(m->sourceRow(3), 3);  // the new row, empty, last in both orders
        QCOMPARE(m->gridRow(3), 3);
        QCOMPARE(m->cellText(0, 0), order == Qt::AscendingOrder ? QString("а") : QString("в"));
        for (int r = 0; r < 4; ++r)
            QCOMPARE(m->gridRow(m->sourceRow(r)), r);
    }
    // filtered out or not, it stays
    m->setColumnFilter(1, parseTitleFilter("> 2", m->column(1)));
    QTRY_VERIFY(!m->isOrdering());
    QCOMPARE(m->rowCount(), 2);
    QCOMPARE(m->sourceRow(1), 3);
    QCOMPARE(m->gridRow(0), -1);
}

QTEST_MAIN(TestGrid)
#include "test_grid.moc"
