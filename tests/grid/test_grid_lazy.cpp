// A grid that is not shown yet (on a page not opened) makes its title filter
// editors only when it is shown or asked for one: the heading is as high
// before as after, the editors stand under their columns and filter.
#include "grid/Grid.h"

#include <QLineEdit>
#include <QTabWidget>
#include <QTest>

using namespace kt;

class TestGridLazy : public QObject {
    Q_OBJECT
private slots:
    void editorsMadeWhenShown()
    {
        MemoryRowSource source({{"name", Field::Text}, {"cnt", Field::Integer}});
        source.setRows({{"Ёлка", 1}, {"Сосна", 2}, {"Ель", 3}});
        QTabWidget tabs;
        auto *first = new QWidget;
        auto *grid = new Grid;
        grid->setColumns({GridColumn("name", "Группа|Наименование", Field::Text, 160), GridColumn("cnt", "Кол-во", Field::Integer, 60)});
        grid->setSource(&source);
        tabs.addTab(first, QStringLiteral("Первая"));
        tabs.addTab(grid, QStringLiteral("Таблица"));
        tabs.resize(500, 300);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        QVERIFY(!grid->isVisible());
        QVERIFY(grid->gridHeader()->findChildren<QLineEdit *>().isEmpty());
        const int before = grid->gridHeader()->sizeHint().height();

        tabs.setCurrentIndex(1);
        QCoreApplication::processEvents();
        const QList<QLineEdit *> edits = grid->gridHeader()->findChildren<QLineEdit *>();
        QCOMPARE(edits.size(), 2);
        QCOMPARE(grid->gridHeader()->sizeHint().height(), before);
        FilterEdit *name = grid->gridHeader()->filterEdit(0);
        QVERIFY(name && name->isVisible());
        QCOMPARE(name->x(), grid->gridHeader()->sectionViewportPosition(0));
        QCOMPARE(name->width(), grid->columnWidth(0));
        QCOMPARE(name->y() + name->height(), grid->gridHeader()->sizeHint().height());
        name->setText(QStringLiteral("ель"));
        grid->gridHeader()->applyFilterText(0);
        QCOMPARE(grid->gridModel()->rowCount(), 1);

        // Asked for on a grid never shown: made then.
        Grid hidden;
        hidden.setColumns({GridColumn("name", "Наименование")});
        hidden.setSource(&source);
        QVERIFY(hidden.gridHeader()->filterEdit(0));
        hidden.gridHeader()->filterEdit(0)->setText(QStringLiteral("сосна"));
        hidden.gridHeader()->applyFilterText(0);
        QCOMPARE(hidden.gridModel()->rowCount(), 1);
    }
};

QTEST_MAIN(TestGridLazy)
#include "test_grid_lazy.moc"
