// Sort by a text column, a two-column filter and a scroll through the grid,
// on 100,000 rows x 20 columns: the grid's model against Qt's
// QSortFilterProxyModel over a plain table model holding the same rows.
//   bench_grid [--rows N] [--screenshot FILE.png]
#include "grid/Grid.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <cstdio>

using namespace kt;

namespace {

// Shared by the generator, the baseline model, readAll and the column width loop, so all of them
// agree on the width. The column type boundaries 6, 13 and 17 are repeated in benchFields and
// benchRows and must change together.
constexpr int kCols = 20;

// The type follows from the position: columns 0 to 5 are text, 6 to 12 integers, 13 to 16 floats
// and 17 to 19 dates.
QList<Field> benchFields()
{
    QList<Field> f;
    for (int c = 0; c < kCols; ++c) {
        Field::Type t = c < 6 ? Field::Text : c < 13 ? Field::Integer : c < 17 ? Field::Float : Field::Date;
        f.append({QStringLiteral("f%1").arg(c), t, 0});
    }
    return f;
}

// Fills each row by the same column ranges as benchFields. The seed is fixed, so two runs with the
// same row count time the same data.
QList<QVariantList> benchRows(int n)
{
    // The words mix capital and small initials, which gives the case-insensitive sort real work.
    // Three of the 18 contain "ка" (Ёлка, кафе, Аптека), and these decide how many rows the text
    // filter keeps.
    static const QStringList words{"Ёлка", "берёза", "Сосна", "ООО", "Магазин", "кафе", "Школа", "ИП", "Аптека",
                                   "завод", "Больница", "Рынок", "склад", "Торговый", "Дом", "детский", "сад", "Баня"};
    QRandomGenerator rng(20240601);
    QList<QVariantList> rows;
    rows.reserve(n);
    for (int r = 0; r < n; ++r) {
        QVariantList row;
        row.reserve(kCols);
        for (int c = 0; c < kCols; ++c) {
            if (c < 6) {
                QString s;
                // k is drawn once, before the loop, so a cell gets one to four words joined by
                // spaces.
                for (int w = 0, k = 1 + int(rng.bounded(4)); w < k; ++w)
                    s += (w ? QStringLiteral(" ") : QString()) + words.at(int(rng.bounded(int(words.size()))));
                row.append(s);
            } else if (c < 13) {
                // Values run from 0 to 999, so the filter "greater than 500" keeps 501 to 999,
                // about half of the rows.
                row.append(qlonglong(rng.bounded(1000)));
            } else if (c < 17) {
                row.append(rng.generateDouble() * 1000.0);
            } else {
                // An offset of 0 to 8999 days gives dates from 2000-01-01 to 2024-08-21.
                row.append(QDate(2000, 1, 1).addDays(int(rng.bounded(9000))));
            }
        }
        rows.append(row);
    }
    return rows;
}

// The baseline's source: the same rows as a plain table model.
class PlainModel : public QAbstractTableModel {
public:
    // Keeps a reference and copies nothing, so the list passed in must outlive the model; a
    // temporary would leave it dangling.
    explicit PlainModel(const QList<QVariantList> &rows) : m_rows(rows) {}
    // A table has no child rows: for a valid parent Qt expects 0 here, otherwise a cell would look
    // like the root of another table.
    int rowCount(const QModelIndex &p = {}) const override { return p.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex &p = {}) const override { return p.isValid() ? 0 : kCols; }
    QVariant data(const QModelIndex &i, int role) const override
    {
        // Both roles give the raw value, so numbers reach the proxy as numbers; other roles (font,
        // alignment, colour) get an empty value and the view uses its defaults.
        if (role != Qt::DisplayRole && role != Qt::EditRole)
            return {};
        return m_rows.at(i.row()).at(i.column());
    }

private:
    const QList<QVariantList> &m_rows;
};

// The same two-column filter: column 0 contains "ка" (any letter case) and
// column 6 is greater than 500.
class BaselineProxy : public QSortFilterProxyModel {
public:
    // Off at the start, so that the sort steps run over all the rows.
    bool on = false;
    // Changing the flag alone would leave the old rows shown; invalidateFilter makes the proxy ask
    // filterAcceptsRow again.
    void apply(bool v)
    {
        on = v;
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override
    {
        if (!on)
            return true;
        // The row number passed in is the source's, not the proxy's, so the cells must be read
        // from the source model. The text is tested first, and column 6 is read just for the rows
        // that pass it.
        const QAbstractItemModel *m = sourceModel();
        if (!m->index(row, 0, parent).data().toString().contains(QStringLiteral("ка"), Qt::CaseInsensitive))
            return false;
        return m->index(row, 6, parent).data().toLongLong() > 500;
    }
};

// Reads the time since the last start or restart without stopping the timer.
double ms(QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

// Until a sort made by a worker is shown (the time counted is until then).
void settle(GridModel *m)
{
    // Returns at once if no ordering is under way. Events are processed while waiting, because a
    // blocked event loop could not take delivery of the worker's result.
    while (m->isOrdering())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// Scrolls a view through the whole list in `steps` evenly spaced pages,
// painting each; returns milliseconds.
double scroll(QTableView &view, int steps)
{
    // steps must be above zero, as it is a divisor. Both ends are included, so 300 steps paint 301
    // pages.
    QElapsedTimer t;
    t.start();
    QScrollBar *bar = view.verticalScrollBar();
    for (int s = 0; s <= steps; ++s) {
        // The product is formed before the division and so needs 64 bits: a maximum of 10,000,000
        // at step 300 gives 3,000,000,000, more than an int holds.
        bar->setValue(int(qint64(bar->maximum()) * s / steps));
        // grab renders the page at once, which puts the painting inside the measured time; a mere
        // update would be left to the event loop.
        view.viewport()->grab();
    }
    return ms(t);
}

// Reads the shown text of every cell (what a full scroll asks of the model).
double readAll(const QAbstractItemModel &m)
{
    // The clock is read before the test of total. A sum of lengths is not negative, so the test
    // prints nothing, but it uses the sum and thereby keeps the reads from being optimised away.
    QElapsedTimer t;
    t.start();
    qint64 total = 0;
    for (int r = 0, n = m.rowCount(); r < n; ++r)
        for (int c = 0; c < kCols; ++c)
            total += m.data(m.index(r, c), Qt::DisplayRole).toString().size();
    const double out = ms(t);
    if (total < 0)
        std::puts("");
    return out;
}

// The ratio is proxy over grid, so above 1 the grid is faster: 50 ms against 200 ms prints 4.00.
void line(const char *what, double grid, double base)
{
    std::printf("%-34s grid %9.1f ms   proxy %9.1f ms   proxy/grid %6.2f\n", what, grid, base, base / grid);
}

// A separate mode with four fixed rows and no timing. The result becomes the exit code of the
// program: 0 when the picture of the grid was saved, 1 otherwise.
int screenshot(const QString &path)
{
    // Declared before the grid, which is given its address, so it is destroyed after the grid.
    MemoryRowSource src({{"name", Field::Text}, {"inn", Field::Text}, {"ogrn", Field::Text}, {"cat", Field::Text},
                         {"cnt", Field::Integer}, {"risk", Field::Float}, {"d", Field::Date}, {"chk", Field::Boolean}});
    src.setRows({{"ООО «Ёлка»", "7701234567", "1027700000011", "1", 3, 0.0001234, QDate(2021, 3, 9), true},
                 {"ИП Берёзкин А. А.", "770200000001", QVariant(), "2", 1, 12345.5, QDate(2020, 12, 31), false},
                 {"АО «Сосна»", "7703000000", "1037700000022", "3", 12, 2.0, QDate(2019, 5, 1), true},
                 {"ООО «Кафе у дома»", "7704000000", "1047700000033", "1", 2, 0.5, QDate(2022, 7, 15), false}});
    GridColumn cat("cat", "Субъект|Категория", Field::Text, 90);
    cat.keys = {"1", "2", "3"};
    cat.items = {"Юр. лицо", "ИП", "Иное"};
    GridColumn risk("risk", "Риск|Значение|Риск", Field::Float, 130);
    risk.format = "# ##0.0000000";
    GridColumn chk("chk", "Отм.", Field::Boolean, 40);
    chk.checkBox = true;
    Grid grid;
    grid.setColumns({GridColumn("name", "Субъект|Наименование", Field::Text, 170), cat,
                     GridColumn("inn", "Регистрация|ИНН", Field::Text, 110),
                     GridColumn("ogrn", "Регистрация|ОГРН", Field::Text, 120),
                     GridColumn("cnt", "Кол-во объектов", Field::Integer, 70), risk,
                     GridColumn("d", "Риск|Дата", Field::Date, 85), chk});
    grid.setSource(&src);
    grid.resize(880, 230);
    grid.show();
    // Setting the text from code does not emit the signals of typing or of finished editing, hence
    // the explicit applyFilterText after it.
    grid.gridHeader()->filterEdit(0)->setText(QStringLiteral("ооо"));
    grid.gridHeader()->applyFilterText(0);
    grid.gridModel()->sort(4, Qt::DescendingOrder);
    grid.selectRow(0);
    QApplication::processEvents();
    FindDialog find(&grid);  // and the find dialog beside it
    find.textEdit()->setText(QStringLiteral("кафе"));
    find.show();
    find.findNext();
    QApplication::processEvents();
    // The suffix goes before the last dot, so shot.png gives shot_find.png beside it; the path is
    // expected to have an extension.
    QString findPath = path;
    findPath.insert(findPath.lastIndexOf(u'.'), QStringLiteral("_find"));
    find.grab().save(findPath);
    return grid.grab().save(path) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (const qsizetype i = args.indexOf("--screenshot"); i > 0 && i + 1 < args.size())
        return screenshot(args.at(i + 1));
    int n = 100000;
    if (const qsizetype i = args.indexOf("--rows"); i > 0 && i + 1 < args.size())
        n = args.at(i + 1).toInt();

    // Built before any clock starts. PlainModel refers to this very list, so it has to live until
    // the end of main.
    const QList<QVariantList> rows = benchRows(n);
    std::printf("%d rows x %d columns\n", n, kCols);

    MemoryRowSource src(benchFields());
    src.setRows(rows);
    QList<GridColumn> cols;
    for (const Field &f : benchFields()) {
        // The number after the "f" divided by 5 picks the group: f7 gives 7 / 5 = 1 and the title
        // "Группа 1|f7", so the 20 columns form four groups of five.
        cols.append(GridColumn(f.name, QStringLiteral("Группа %1|%2").arg(f.name.mid(1).toInt() / 5).arg(f.name), f.type, 80));
        if (f.type == Field::Float)
            cols.last().format = QStringLiteral("# ##0.00");  // as the register's float columns are shown
    }
    Grid grid;
    grid.setColumns(cols);
    grid.resize(1200, 800);
    QElapsedTimer t;
    t.start();
    // Rows and columns are already set, so just the attaching is timed.
    grid.setSource(&src);
    const double load = ms(t);

    PlainModel plain(rows);
    BaselineProxy proxy;
    // A proxy compares with case by default, which would be a different sort from the one wanted
    // here.
    proxy.setSortCaseSensitivity(Qt::CaseInsensitive);
    QTableView view;
    view.resize(1200, 800);
    t.restart();
    proxy.setSourceModel(&plain);
    view.setModel(&proxy);
    const double baseLoad = ms(t);
    line("attach model", load, baseLoad);

    GridModel *m = grid.gridModel();
    t.restart();
    m->sort(0, Qt::AscendingOrder);
    // The grid's sort may still be running in a worker when sort returns, so the clock is read
    // after settle; the proxy's sort is finished on return.
    settle(m);
    const double sortGrid = ms(t);
    t.restart();
    proxy.sort(0, Qt::AscendingOrder);
    const double sortBase = ms(t);
    line("sort by text column", sortGrid, sortBase);

    t.restart();
    m->sort(1, Qt::DescendingOrder);
    settle(m);
    const double sort2Grid = ms(t);
    t.restart();
    proxy.sort(1, Qt::DescendingOrder);
    const double sort2Base = ms(t);
    line("sort by another text column", sort2Grid, sort2Base);

    t.restart();
    // One entry for each column, by index; the untouched ones stay default-made and just 0 and 6
    // carry a condition, the same pair as in BaselineProxy.
    QList<ColumnFilter> filters(cols.size());
    filters[0] = parseTitleFilter(QStringLiteral("ка"), cols[0]);
    filters[6] = parseTitleFilter(QStringLiteral("> 500"), cols[6]);
    m->setColumnFilters(filters);
    settle(m);
    const double filtGrid = ms(t);
    t.restart();
    proxy.apply(true);
    const double filtBase = ms(t);
    line("two-column filter (sorted)", filtGrid, filtBase);
    std::printf("%-34s grid %9d      proxy %9d\n", "rows after filter", m->rowCount(), proxy.rowCount());
    // Different counts would mean that the two filters do different work and their times cannot be
    // compared.
    if (m->rowCount() != proxy.rowCount())
        std::printf("MISMATCH of filtered row counts\n");

    t.restart();
    m->setColumnFilters({});
    settle(m);
    const double unfGrid = ms(t);
    t.restart();
    proxy.apply(false);
    const double unfBase = ms(t);
    line("clear filter (sorted)", unfGrid, unfBase);

    // Each call starts its own timer, so the unspecified order in which C++ evaluates the
    // arguments does not mix the two times. The filters are cleared by now, so all rows are read.
    line("read every shown cell", readAll(*m), readAll(proxy));
    // the same page: row height, column widths, no row numbers
    view.verticalHeader()->setDefaultSectionSize(grid.rowHeight());
    view.verticalHeader()->hide();
    for (int c = 0; c < kCols; ++c)
        view.setColumnWidth(c, grid.columnWidth(c));
    grid.show();
    view.show();
    // Lets the pending show and layout events run before the first round, so their cost stays out
    // of it and the scroll bars have their ranges.
    QApplication::processEvents();
    // rounds taken in turn, the best of each (the machine may be shared)
    double sg = 1e18, sb = 1e18;
    for (int round = 0; round < 3; ++round) {
        sg = qMin(sg, scroll(grid, 300));
        sb = qMin(sb, scroll(view, 300));
    }
    line("scroll through, 300 pages painted", sg, sb);
    return 0;
}
