/*
 * Shows a dialog with a grid of figures per class and three pie charts, for the whole register or
 * for one activity type chosen in a list. Showing the window or changing the choice calls
 * startRead, which opens the tables asynchronously under a new generation number. Each finished
 * load reports to tableLoaded, and the last one of the current generation runs finishRead, which
 * fills the list and the pies. The structure pie is drawn from the grid's current row and is
 * redrawn alone on a click or Enter. The loaded signal marks the end of a read, whether it
 * succeeded or not.
 */
#include "reports/chart1.h"

#include "data/Db.h"
#include "data/ResultQueries.h"
#include "grid/Grid.h"
#include "grid/MemTableSource.h"

#include <QAction>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPieSeries>
#include <QPieSlice>
#include <QVBoxLayout>

namespace kt::charts {

// Formats a share with one decimal and the Russian decimal comma: 1 of 8 gives "12,5 %". A total
// of zero gives "0,0 %" instead of a division by zero.
QString percentText(double value, double total)
{
    const double p = total > 0 ? value * 100.0 / total : 0.0;
    return QLocale(QLocale::Russian).toString(p, 'f', 1) + QStringLiteral(" %");
}

// Returns one flag per value, in the same order: true when the value's share of the total reaches
// kLabelShare. Negative values count as 0, as they do in setSlices, and with a total of 0 every
// flag is false.
QList<bool> labelsBeside(const QList<double> &values)
{
    double total = 0;
    for (double v : values)
        total += std::max(0.0, v);
    QList<bool> out;
    for (double v : values)
        out << (total > 0 && std::max(0.0, v) >= kLabelShare * total);
    return out;
}

} // namespace kt::charts

using namespace kt;

namespace {

// Builds a chart view holding a single empty pie series. That series stays for the life of the
// chart and is only refilled, which is what lets pieOf take the first series and setSlices use it
// without a test. The view owns the chart, and the chart owns the series.
QChartView *pieView(const QString &title, QWidget *parent)
{
    auto *chart = new QChart;
    chart->setTitle(title);
    chart->addSeries(new QPieSeries(chart));
    chart->legend()->setAlignment(Qt::AlignRight);
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->setMargins(QMargins(4, 4, 4, 4));
    auto *view = new QChartView(chart, parent);
    view->setRenderHint(QPainter::Antialiasing);
    return view;
}

QPieSeries *pieOf(QChartView *view)
{
    const QList<QAbstractSeries *> s = view->chart()->series();
    return s.isEmpty() ? nullptr : qobject_cast<QPieSeries *>(s.first());
}

// Makes a read-only numeric grid column with seven decimals. The caption is decoded as UTF-8
// because it is Cyrillic, while the field name is plain Latin.
GridColumn number(const char *field, const char *caption, int width)
{
    GridColumn c(QString::fromLatin1(field), QString::fromUtf8(caption), Field::Float, width);
    c.readOnly = true;
    c.format = QStringLiteral("# ##0.0000000");
    return c;
}

} // namespace

TForm17::TForm17(const QSqlDatabase &db, QWidget *parent) : QDialog(parent), m_db(db)
{
    setObjectName(QStringLiteral("Form17"));
    setWindowTitle(QStringLiteral("Графики"));
    resize(1100, 760);

    auto *top = new QVBoxLayout(this);
    top->setContentsMargins(6, 6, 6, 6);
    top->addWidget(new QLabel(QStringLiteral("Виды деятельности"), this));
    auto *choice = new QHBoxLayout;
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setMaxVisibleItems(20);
    // The list opens 20 rows high in every style (some styles would
    // otherwise open it as tall as the screen).
    ComboBox1->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
    ComboBox1->setMinimumWidth(520);
    choice->addWidget(ComboBox1);
    m_state = new QLabel(this);
    choice->addWidget(m_state);
    choice->addStretch(1);
    top->addLayout(choice);

    // Upper half: the class grid and the structure pie; lower half: the risk
    // and subjects pies.
    auto *upper = new QHBoxLayout;
    DBGridEh1 = new Grid(this);
    DBGridEh1->setObjectName(QStringLiteral("DBGridEh1"));
    DBGridEh1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGridEh1->setSelectionMode(QAbstractItemView::SingleSelection);
    GridColumn klass(QStringLiteral("klass"), QStringLiteral("Класс"), Field::Text, 70);
    klass.readOnly = true;
    DBGridEh1->setColumns({klass, number("pop", "Население под воздействием", 180),
                           number("service", "Потребители услуг", 140), number("work", "Работники", 120)});
    upper->addWidget(DBGridEh1, 1);
    Chart1 = pieView(QStringLiteral("Распределение риска"), this);
    Chart1->setObjectName(QStringLiteral("Chart1"));
    upper->addWidget(Chart1, 1);
    auto *lower = new QHBoxLayout;
    DBChart7 = pieView(QStringLiteral("Распределение риска"), this);
    DBChart7->setObjectName(QStringLiteral("DBChart7"));
    DBChart8 = pieView(QStringLiteral("Распределение субьектов"), this);
    DBChart8->setObjectName(QStringLiteral("DBChart8"));
    lower->addWidget(DBChart7, 1);
    lower->addWidget(DBChart8, 1);
    top->addLayout(upper, 1);
    top->addLayout(lower, 1);

    // The result sets and the activity types: read-only, each read off the
    // window's thread on a connection of its own; the path of the chosen
    // type is their parameter.
    for (int i = 0; i < TableCount; ++i) {
        MemTable &t = table(i);
        t.setParent(this);
        m_drivers[i] = DataDriver(t.name() + QStringLiteral("Driver"));
        m_drivers[i].setDatabase(m_db);
        // The hook passes the path as it stands when a command is run, not as it was when the hook
        // was set, so startRead has to store m_path before it opens a table.
        m_drivers[i].setHook([this](DataDriver &d, DataDriver::Command, const Record *) {
            d.setParam(QStringLiteral("path"), m_path);
        });
        t.setDriver(&m_drivers[i]);
        t.setAsyncOpen(true);
        connect(&t, &MemTable::loadFailed, this, [this, i](const QString &message) {
            // An error counts only if the table was last opened by the current read, and the first
            // error is the one kept, so one failed read brings up one message.
            if (m_openedIn[i] == m_generation && m_error.isEmpty())
                m_error = message;
        });
    }
    m_drivers[Types].setSelectSql(queries::chartActivityTypes());
    // The field names declared here are the ones finishRead and refreshStructure look up later; a
    // change to one has to be made in both places.
    ADOQuery1.declareField(QStringLiteral("klass"), Field::Text);
    for (const char *f : {"work", "service", "pop"})
        ADOQuery1.declareField(QString::fromLatin1(f), Field::Float);
    Q_chart2.declareField(QStringLiteral("klass"), Field::Text);
    Q_chart2.declareField(QStringLiteral("risk"), Field::Float);
    Q_chart3.declareField(QStringLiteral("Klass"), Field::Text);
    Q_chart3.declareField(QStringLiteral("subject_count"), Field::Integer);
    m_types.declareField(QStringLiteral("name"), Field::Text);
    m_types.declareField(QStringLiteral("path"), Field::Text);
    m_types.declareField(QStringLiteral("id_type_law"), Field::Text);
    m_source = new MemTableSource(ADOQuery1, DBGridEh1);

    // The structure pie follows the grid on a click and on Enter only.
    connect(DBGridEh1, &QAbstractItemView::clicked, this, &TForm17::refreshStructure);
    // The filter catches Enter in the grid. Moving through the rows with the arrow keys alone
    // leaves the pie as it is.
    DBGridEh1->installEventFilter(this);

    // An index of -1 means that nothing is chosen and starts no read. The row number indexes paths
    // directly, so the list and paths must be filled in step; an empty path stands for the whole
    // register.
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            startRead(false, index < paths.size() ? paths.at(index) : QString());
    });

    for (QChartView *view : {Chart1, DBChart7, DBChart8}) {
        auto *menu = new QMenu(view);
        QAction *copy = menu->addAction(QStringLiteral("Копировать"));
        // The actions are kept in the order of the loop: Chart1, DBChart7, DBChart8.
        copyActions << copy;
        connect(copy, &QAction::triggered, this, [this, view] { copyChart(view); });
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QWidget::customContextMenuRequested, menu,
                [menu, view](const QPoint &p) { menu->popup(view->mapToGlobal(p)); });
    }
}

// The tables drop their reads still running when they go.
TForm17::~TForm17() = default;

// Maps an index to its table; m_drivers and m_openedIn use the same numbering. The three result
// sets come first and the activity types last, because startRead uses Types as the number of
// tables to open when the list is not read again.
MemTable &TForm17::table(int i)
{
    MemTable *const tables[TableCount] = {&ADOQuery1, &Q_chart2, &Q_chart3, &m_types};
    return *tables[i];
}

// Each show event reads everything again, and if there are activity types the choice goes back to
// the first row.
void TForm17::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The list of activity types and the charts of the whole register.
    startRead(true, QString());
}

bool TForm17::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == DBGridEh1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            refreshStructure();
            // Returning true ends the handling of the key here, so the grid does not act on it as
            // well.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TForm17::startRead(bool withTypes, const QString &path)
{
    // A read under way is dropped: the tables it opens again drop their
    // loads, and what the others bring in is not waited for.
    const quint64 generation = ++m_generation;
    m_path = path;
    m_withTypes = withTypes;
    m_error.clear();
    const bool subtree = !path.isEmpty();
    // With an empty path the queries are asked for in their form without a subtree; otherwise they
    // are limited by the path that the drivers' hook supplies.
    m_drivers[0].setSelectSql(queries::chartStructure(subtree));
    m_drivers[1].setSelectSql(queries::chartRisk(subtree));
    m_drivers[2].setSelectSql(queries::chartSubjects(subtree));
    m_state->setText(QStringLiteral("Загрузка..."));
    const int count = withTypes ? TableCount : Types;
    // The full count is set before the first table is opened. Counting up inside the loop could
    // reach zero too early if one load ended before the next was started.
    m_pending = count;
    for (int i = 0; i < count; ++i) {
        MemTable &t = table(i);
        // Set before open, so that a failure reported while the table is opening is already
        // matched to this read.
        m_openedIn[i] = generation;
        try {
            t.open();
        } catch (const DbError &e) {
            if (m_error.isEmpty())
                m_error = e.message();
        }
        // This is asked for after a failed open too, since the count expects one call per table.
        // The generation is captured by value, so that a late call can be told from a current one.
        t.whenLoaded([this, generation](bool) { tableLoaded(generation); });
    }
}

void TForm17::tableLoaded(quint64 generation)
{
    // If the choice changes while two loads of generation 5 are under way, their calls still carry
    // 5 while m_generation is 6. They return here and leave the new read's count alone.
    if (generation != m_generation || m_pending == 0)
        return;  // a newer read took its place
    if (--m_pending == 0)
        finishRead();
}

void TForm17::finishRead()
{
    m_state->clear();
    // On an error the list and the pies keep what they showed before. The message box is modal, so
    // loaded is emitted only after the user closes it.
    if (!m_error.isEmpty()) {
        QMessageBox::critical(this, QStringLiteral("Ошибка"), m_error);
        emit loaded();
        return;
    }
    if (m_withTypes) {
        // Without the blocker, filling the list and setting its row would signal a change of
        // choice and start another read from inside this one. It stays in force until the end of
        // the block, so setCurrentIndex(0) is silent as well.
        const QSignalBlocker block(ComboBox1);
        ComboBox1->clear();
        paths.clear();
        // Row 0 and its empty path are added together, which puts every activity type at the same
        // position in both lists.
        ComboBox1->addItem(QStringLiteral("Все"));
        paths << QString();
        const int name = m_types.fieldIndex(QStringLiteral("name")), path = m_types.fieldIndex(QStringLiteral("path")),
                  law = m_types.fieldIndex(QStringLiteral("id_type_law"));
        const int types = m_types.isOpen() ? m_types.recordCount() : 0;
        for (int r = 0; r < types; ++r) {
            // The field was declared as text, hence the comparison with "1"; any other value gets
            // the second prefix.
            ComboBox1->addItem((m_types.valueAt(r, law).toString() == u"1" ? QStringLiteral("СЭБ - ") : QStringLiteral("ЗПП - "))
                               + m_types.valueAt(r, name).toString());
            paths << m_types.valueAt(r, path).toString();
        }
        if (types == 0) {
            // Nothing computed: nothing is chosen and the charts are empty.
            ComboBox1->setCurrentIndex(-1);
            ADOQuery1.close();
            Q_chart2.close();
            Q_chart3.close();
            clearCharts();
            emit loaded();
            return;
        }
        // The charts just read were asked for with an empty path, which is what row 0 stands for,
        // so no further read is needed.
        ComboBox1->setCurrentIndex(0);
    }
    fillPie(DBChart7, Q_chart2, QStringLiteral("klass"), QStringLiteral("risk"));
    fillPie(DBChart8, Q_chart3, QStringLiteral("Klass"), QStringLiteral("subject_count"));
    // This comes after the load because the structure pie takes its numbers from the grid's
    // current row in the new data.
    refreshStructure();
    emit loaded();
}

// Replaces all slices of a pie and decides where each percentage is shown. For values 60, 39 and 1
// the total is 100 and the labels are "60,0 %", "39,0 %" and "1,0 %". An empty list leaves an
// empty pie.
void TForm17::setSlices(QChartView *chart, const QList<QPair<QString, double>> &slices)
{
    QPieSeries *series = pieOf(chart);
    series->clear();
    double total = 0;
    // Negative values add nothing here and become slices of 0 below, so the percentages are taken
    // from the same numbers that are drawn.
    for (const auto &s : slices)
        total += std::max(0.0, s.second);
    // Colours that tell neighbouring classes apart.
    static const QColor palette[] = {QColor(0x4e79a7), QColor(0xf28e2b), QColor(0xe15759), QColor(0x76b7b2),
                                     QColor(0x59a14f), QColor(0xedc948), QColor(0xb07aa1), QColor(0xff9da7),
                                     QColor(0x9c755f), QColor(0xbab0ac)};
    int n = 0;
    for (const auto &s : slices) {
        QPieSlice *slice = series->append(s.first, std::max(0.0, s.second));
        // The name is kept as a property because the slice's label is overwritten with the
        // percentage further down; sliceNames reads it from there too.
        slice->setProperty("sliceName", s.first);
        // The ten colours repeat, so the eleventh slice has the colour of the first.
        slice->setColor(palette[n++ % std::size(palette)]);
        slice->setBorderColor(Qt::white);
    }
    // The legend names the slices; a slice big enough shows its percentage
    // beside it on a leader line, a smaller one in the legend after its name
    // (so that no two labels overlap).
    const QList<QLegendMarker *> markers = chart->chart()->legend()->markers(series);
    const QList<QPieSlice *> all = series->slices();
    QList<double> values;
    for (const QPieSlice *slice : all)
        values << slice->value();
    const QList<bool> beside = charts::labelsBeside(values);
    for (int i = 0; i < all.size(); ++i) {
        QPieSlice *slice = all.at(i);
        const QString percent = charts::percentText(slice->value(), total);
        const QString name = slice->property("sliceName").toString();
        slice->setLabel(percent);
        slice->setLabelPosition(QPieSlice::LabelOutside);
        slice->setLabelArmLengthFactor(0.12);
        slice->setLabelVisible(beside.at(i));
        // A pie's marker shows its slice's label by default, which is the percentage here, so the
        // name has to be put in explicitly.
        if (i < markers.size())
            markers.at(i)->setLabel(beside.at(i) ? name : name + QStringLiteral(" — ") + percent);
    }
}

// Draws one slice per table record, in record order. A closed table or a field that is not found
// empties the pie, so no slices of an earlier read remain.
void TForm17::fillPie(QChartView *chart, const MemTable &table, const QString &labelField, const QString &valueField)
{
    QList<QPair<QString, double>> slices;
    const int l = table.fieldIndex(labelField), v = table.fieldIndex(valueField);
    if (table.isOpen() && l >= 0 && v >= 0)
        for (int r = 0; r < table.recordCount(); ++r)
            slices.append({table.valueAt(r, l).toString(), table.valueAt(r, v).toDouble()});
    setSlices(chart, slices);
}

// Splits the figures of the grid's current row into three slices: 1, 1 and 2 give 25, 25 and 50
// percent. With no current row or no data the pie is emptied.
void TForm17::refreshStructure()
{
    QList<QPair<QString, double>> slices;
    const int row = DBGridEh1->currentSourceRow();
    if (ADOQuery1.isOpen() && !ADOQuery1.isEmpty() && row >= 0) {
        slices = {{QStringLiteral("Работники"), m_source->valueAt(row, QStringLiteral("work")).toDouble()},
                  {QStringLiteral("Потребилели"), m_source->valueAt(row, QStringLiteral("service")).toDouble()},
                  {QStringLiteral("Население"), m_source->valueAt(row, QStringLiteral("pop")).toDouble()}};
    }
    setSlices(Chart1, slices);
}

void TForm17::clearCharts()
{
    for (QChartView *view : {Chart1, DBChart7, DBChart8})
        setSlices(view, {});
}

void TForm17::copyChart(QChartView *chart)
{
    // Grabs the widget as it is drawn, so the picture has the view's present size and includes the
    // title and the legend.
    QApplication::clipboard()->setImage(chart->grab().toImage());
}

QStringList TForm17::sliceNames(QChartView *chart)
{
    QStringList out;
    if (QPieSeries *s = pieOf(chart))
        for (const QPieSlice *slice : s->slices())
            out << slice->property("sliceName").toString();
    return out;
}

// Goes through the legend's markers rather than the slices, so it gives the texts as shown there,
// with the percentage added for small slices.
QStringList TForm17::legendLabels(QChartView *chart)
{
    QStringList out;
    if (QPieSeries *s = pieOf(chart))
        for (QLegendMarker *m : chart->chart()->legend()->markers(s))
            out << m->label();
    return out;
}

// A slice without a visible label gives an empty text instead of being left out, which keeps the
// positions equal to those of sliceNames and sliceValues.
QStringList TForm17::shownLabels(QChartView *chart)
{
    QStringList out;
    if (QPieSeries *s = pieOf(chart))
        for (const QPieSlice *slice : s->slices())
            out << (slice->isLabelVisible() ? slice->label() : QString());
    return out;
}

// Gives the percentage of every slice, also where the label is hidden and the legend shows it
// instead.
QStringList TForm17::sliceLabels(QChartView *chart)
{
    QStringList out;
    if (QPieSeries *s = pieOf(chart))
        for (const QPieSlice *slice : s->slices())
            out << slice->label();
    return out;
}

// These are the values as drawn, so a negative input appears here as 0.
QList<double> TForm17::sliceValues(QChartView *chart)
{
    QList<double> out;
    if (QPieSeries *s = pieOf(chart))
        for (const QPieSlice *slice : s->slices())
            out << slice->value();
    return out;
}
