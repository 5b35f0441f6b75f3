// Big sorts made by a worker: the order they give is the one a sort on the
// window's thread gives (text, pick list, numbers with NULLs, dates, both
// directions, after a title filter); the rows stay as shown meanwhile; a
// newer reset or sort drops the older order; the current row is kept.
#include "grid/Grid.h"

#include <QRandomGenerator>
#include <numeric>
#include <QSignalSpy>
#include <QTest>

using namespace kt;

namespace {

constexpr int kRows = 3000;

QList<Field> fields()
{
    return {{"name", Field::Text}, {"category", Field::Text}, {"risk", Field::Float}, {"d", Field::Date}};
}

QList<QVariantList> rows(quint32 seed)
{
    QRandomGenerator g(seed);
    const QStringList names = {"Ёлка", "ель", "берёза", "Сосна", "ЁЛКА", "", "дуб", "Дуб"};
    QList<QVariantList> out;
    for (int r = 0; r < kRows; ++r) {
        const QString name = names.at(int(g.bounded(names.size()))) + QString::number(g.bounded(40));
        out.append({g.bounded(10) == 0 ? QVariant() : QVariant(name),
                    g.bounded(5) == 0 ? QVariant() : QVariant(QString::number(g.bounded(1, 4))),
                    g.bounded(6) == 0 ? QVariant() : QVariant(double(g.bounded(100)) / 8),
                    g.bounded(7) == 0 ? QVariant() : QVariant(QDate(2020, 1, 1).addDays(g.bounded(500)))});
    }
    return out;
}

QList<GridColumn> columns()
{
    GridColumn cat("category", "Категория", Field::Text);
    cat.keys = {"1", "2", "3"};
    cat.items = {"Первая", "Вторая", "Третья"};
    return {GridColumn("name", "Наименование"), cat, GridColumn("risk", "Риск", Field::Float), GridColumn("d", "Дата", Field::Date)};
}

std::vector<int> shownOrder(const GridModel &m)
{
    std::vector<int> out;
    for (int r = 0; r < m.rowCount(); ++r)
        out.push_back(m.sourceRow(r));
    return out;
}

bool waitOrdered(GridModel &m)
{
    if (!m.isOrdering())
        return true;
    QSignalSpy spy(&m, &GridModel::orderingChanged);
    return spy.wait(10000) && !m.isOrdering();
}

} // namespace

class TestSortAside : public QObject {
    Q_OBJECT
private slots:
    void sameOrderAsOnThisThread_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("descending");
        QTest::addColumn<QString>("filter");  // on the name column
        QTest::newRow("text") << 0 << false << "";
        QTest::newRow("text descending") << 0 << true << "";
        QTest::newRow("pick list") << 1 << false << "";
        QTest::newRow("number with NULLs descending") << 2 << true << "";
        QTest::newRow("date") << 3 << false << "";
        QTest::newRow("number after a filter") << 2 << false << "%уб%";
    }
    void sameOrderAsOnThisThread()
    {
        QFETCH(int, column);
        QFETCH(bool, descending);
        QFETCH(QString, filter);
        MemoryRowSource source(fields());
        source.setRows(rows(7));
        GridModel here, aside;
        here.setAsyncSortRows(0);
        aside.setAsyncSortRows(100);
        for (GridModel *m : {&here, &aside}) {
            m->setColumns(columns());
            m->setSource(&source);
            if (!filter.isEmpty()) {
                ColumnFilter f;
                f.first.op = CfLike;
                f.first.values = {filter};
                m->setColumnFilter(0, f);
            }
        }
        const Qt::SortOrder order = descending ? Qt::DescendingOrder : Qt::AscendingOrder;
        here.sort(column, order);
        QVERIFY(!here.isOrdering());
        const std::vector<int> before = shownOrder(aside);
        QSignalSpy resets(&aside, &QAbstractItemModel::modelReset);
        aside.sort(column, order);
        if (int(before.size()) > 100) {
            // The rows as shown until the worker's order comes.
            QVERIFY(aside.isOrdering());
            QCOMPARE(shownOrder(aside), before);
            QCOMPARE(resets.count(), 0);
        }
        QVERIFY(waitOrdered(aside));
        QCOMPARE(shownOrder(aside), shownOrder(here));
        QVERIFY(shownOrder(here) != before);
        // A reset of the source sorts aside again, the rows in their own
        // order meanwhile.
        source.setRows(rows(8));
        here.sourceReset();
        aside.sourceReset();
        QVERIFY(waitOrdered(aside));
        QCOMPARE(shownOrder(aside), shownOrder(here));
    }

    void newerRequestWins()
    {
        MemoryRowSource source(fields());
        source.setRows(rows(3));
        GridModel m;
        m.setAsyncSortRows(100);
        m.setColumns(columns());
        m.setSource(&source);
        m.sort(0);
        QVERIFY(m.isOrdering());
        // Another sort before the first one's order came: only the last counts.
        m.sort(2, Qt::DescendingOrder);
        source.setRows(rows(4));
        m.sourceReset();
        QVERIFY(m.isOrdering());
        std::vector<int> identity(static_cast<size_t>(kRows));
        std::iota(identity.begin(), identity.end(), 0);
        QCOMPARE(shownOrder(m), identity);
        QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
        QVERIFY(waitOrdered(m));
        QTest::qWait(100);
        QCOMPARE(resets.count(), 1);
        GridModel here;
        here.setAsyncSortRows(0);
        here.setColumns(columns());
        here.setSource(&source);
        here.sort(2, Qt::DescendingOrder);
        QCOMPARE(shownOrder(m), shownOrder(here));
        // Back to the source order: at once, nothing left to come.
        m.sort(-1);
        QVERIFY(!m.isOrdering());
        QCOMPARE(shownOrder(m), identity);
    }

    // A row edited while its column is sorted aside: the keys the worker
    // made are not kept, so later sorts see the edit.
    void editWhileSortingAside()
    {
        MemoryRowSource source(fields());
        source.setRows(rows(9));
        GridModel m;
        m.setAsyncSortRows(100);
        m.setColumns(columns());
        m.setSource(&source);
        m.sort(2);
        QVERIFY(m.isOrdering());
        QString error;
        QVERIFY(source.setValue(17, 2, QVariant(1e9), &error));
        m.sourceRowChanged(17);
        QVERIFY(waitOrdered(m));
        m.sort(2, Qt::DescendingOrder);
        QVERIFY(waitOrdered(m));
        QCOMPARE(m.sourceRow(0), 17);
        // And a filter after a sort aside uses its keys: the same order as
        // sorting here.
        ColumnFilter f;
        f.first.op = CfLike;
        f.first.values = {QStringLiteral("%ель%")};
        m.setColumnFilter(0, f);
        QVERIFY(waitOrdered(m));
        GridModel here;
        here.setAsyncSortRows(0);
        here.setColumns(columns());
        here.setSource(&source);
        here.setColumnFilter(0, f);
        here.sort(2, Qt::DescendingOrder);
        QCOMPARE(shownOrder(m), shownOrder(here));
    }

    void currentRowKept()
    {
        MemoryRowSource source(fields());
        source.setRows(rows(5));
        Grid grid;
        grid.gridModel()->setAsyncSortRows(100);
        grid.setColumns(columns());
        grid.setSource(&source);
        grid.setCurrentSourceRow(1234);
        QCOMPARE(grid.currentSourceRow(), 1234);
        grid.gridModel()->sort(0, Qt::DescendingOrder);
        QVERIFY(waitOrdered(*grid.gridModel()));
        QCOMPARE(grid.currentSourceRow(), 1234);
        QVERIFY(grid.currentIndex().row() != 1234);
    }

    // A small list sorts at once.
    void smallListAtOnce()
    {
        MemoryRowSource source(fields());
        source.setRows(rows(6).mid(0, 50));
        GridModel m;
        m.setAsyncSortRows(100);
        m.setColumns(columns());
        m.setSource(&source);
        m.sort(0);
        QVERIFY(!m.isOrdering());
        QCOMPARE(m.sortColumn(), 0);
        QCOMPARE(m.asyncSortRows(), 100);
    }
};

QTEST_MAIN(TestSortAside)
#include "test_sort_aside.moc"
