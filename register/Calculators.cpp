/*
 * Lets the user edit group rows for one of four population calculations and turns them into one
 * figure. The kind picks the table, title and columns, and that one column list drives the
 * declared fields, the insert and update texts and their parameters. The caller gives a query and
 * an owner, then opens the rows. Each post passes through checkRow, which limits the numbers and
 * fills the keys. The figure comes from the rows in memory: rowValue for one, sum over them,
 * populationValue for the final conversion.
 */
#include "register/Calculators.h"

#include "data/Db.h"
#include "data/CalculatorRows.h"
#include "data/MaxId.h"
#include "register/Population.h"
#include "grid/ErrorBox.h"
#include "grid/GridNavigator.h"
#include "grid/MemTableSource.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

namespace kt::reg {

namespace pop = kt::population;
using kt::NavigatorButton;

namespace {
struct Spec {
    const char *table;
    QString caption;
    QList<GridColumn> columns;
};

GridColumn editable(const char *field, const QString &caption)
{
    return kt::fieldColumn(field, caption, 200, false);
}

// typeOf, checkRow and rowValue look these field names up again, so a renamed field must change
// there too. Soil leaves the switch for the final return, which gives every path a result.
Spec specOf(CalcWindow::Kind kind)
{
    const QString group = QStringLiteral("Название группы");
    const QString shifts = QStringLiteral("Количество рабочих смен в году");
    const QString zone = QStringLiteral("размер ориентировочной нормативной СЗЗ, м");
    const QString density = QStringLiteral("плотность населения, чел./км2");
    switch (kind) {
    case CalcWindow::Kind::Workers:
        return {"Data_Object_work", QStringLiteral("Cведения о работающем населении"),
                {editable("Population_name", group),
                 editable("N", QStringLiteral("Штатная численность работников")),
                 editable("t1", QStringLiteral("Среднее время работы в течение суток, ч")),
                 editable("t2", shifts)}};
    case CalcWindow::Kind::Service:
        return {"Data_customers_service", QStringLiteral("Потребители услуг "),
                {editable("Type_name", group),
                 editable("V", QStringLiteral("Кол-во мест, на которых выполняется услуга / Кол-во выполняемых услуг")),
                 editable("T", QStringLiteral("Длительность рабочей смены / Длительность 1 услуги, ч")),
                 editable("t2", shifts)}};
    case CalcWindow::Kind::Air:
        return {"Data_population_air",
                QStringLiteral("Населении, находящегося в зоне воздействия загрязнений атмосферного воздуха"),
                {editable("Type_name", group), editable("klass", QStringLiteral("Класс опасности")),
                 editable("r", zone), editable("p", density)}};
    case CalcWindow::Kind::Soil:
        break;
    }
    return {"Data_population_soil", QStringLiteral("Населении, находящегося в зоне воздействия загрязнений почв"),
            {editable("Type_name", group), editable("r", zone), editable("p", density)}};
}
} // namespace

CalcWindow::CalcWindow(Kind kind, const QSqlDatabase &db, QWidget *parent)
    : QDialog(parent), m_kind(kind), m_db(db), m_rows(QStringLiteral("ADOQuery")), m_driver(QStringLiteral("calc"))
{
    const Spec spec = specOf(kind);
    m_tableName = QString::fromLatin1(spec.table);
    setWindowTitle(spec.caption);
    setObjectName(QStringLiteral("CalcWindow"));
    // This list feeds the field declarations, the insert and update texts and the parameter loop
    // in the hook, so a column added in specOf reaches all of them.
    for (const GridColumn &c : spec.columns)
        m_columns << c.field;

    // Declared types: names of groups are texts of 50, the rest numbers.
    for (const QString &f : m_columns)
        m_rows.declareField(f, typeOf(f), typeOf(f) == kt::Field::Text ? 50 : 0);
    // The three keys have no grid column, but checkRow writes them and the hook reads them, so
    // they are declared apart from m_columns.
    m_rows.declareField(QStringLiteral("id"), kt::Field::Integer);
    m_rows.declareField(QStringLiteral("id_vd"), kt::Field::Integer);
    m_rows.declareField(QStringLiteral("id_object"), kt::Field::Integer);

    m_driver.setDatabase(m_db);
    m_driver.setInsertSql(kt::calcrows::insertSql(m_tableName, m_columns));
    m_driver.setUpdateSql(kt::calcrows::updateSql(m_tableName, m_columns));
    m_driver.setDeleteSql(kt::calcrows::deleteSql(m_tableName));
    // Fills a command's parameters from its record. A select takes none here, a delete needs just
    // the id, and insert and update go on to the data columns and owner keys.
    m_driver.setHook([this](kt::DataDriver &d, kt::DataDriver::Command c, const kt::Record *r) {
        if (c == kt::DataDriver::Command::Select)
            return;
        d.setParam(QStringLiteral("id"), kt::paramInt(r->value(QStringLiteral("id"))));
        if (c == kt::DataDriver::Command::Delete)
            return;
        for (const QString &f : m_columns) {
            const QVariant v = r->value(f);
            d.setParam(f, typeOf(f) == kt::Field::Text ? kt::paramValue(v) : v.isNull() ? QVariant() : v);
        }
        d.setParam(QStringLiteral("id_vd"), kt::paramInt(r->value(QStringLiteral("id_vd"))));
        d.setParam(QStringLiteral("id_object"), kt::paramInt(r->value(QStringLiteral("id_object"))));
    });
    m_rows.setDriver(&m_driver);
    m_rows.applyLimits(m_tableName);
    m_rows.beforePost = [this](kt::MemTable &) { checkRow(); };

    m_grid = kt::tableGrid(m_rows, spec.columns, this, QStringLiteral("DBGridEh1"));
    m_grid->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setRowHeight(20);
    m_grid->gridHeader()->setFilterRowVisible(false);
    // The columns share the width; long captions wrap in the heading.
    m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);

    m_navigator = kt::makeNavigator(this, m_grid, m_rows,
                                {{NavigatorButton::Insert, QStringLiteral("Вставить")},
                                 {NavigatorButton::Delete, QStringLiteral("Удалить")},
                                 {NavigatorButton::Post, QStringLiteral("Сохранить")},
                                 {NavigatorButton::Cancel, QStringLiteral("Отменить изменения")},
                                 {NavigatorButton::Refresh, QStringLiteral("Обновить")}},
                                [this] {
                                    // openRows closes the rows first, so a row still being edited
                                    // is posted before the list is read again.
                                    m_rows.postIfEditing();
                                    openRows();
                                });
    m_navigator->setObjectName(QStringLiteral("DBNavigator1"));

    m_ok = new QPushButton(QStringLiteral("Ok"), this);
    m_ok->setObjectName(QStringLiteral("Button1"));
    m_cancel = new QPushButton(QStringLiteral("Отмена"), this);
    m_cancel->setObjectName(QStringLiteral("Button2"));
    connect(m_ok, &QPushButton::clicked, this, &CalcWindow::Button1Click);
    connect(m_cancel, &QPushButton::clicked, this, &CalcWindow::Button2Click);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    auto *lay = new QVBoxLayout(this);
    lay->addWidget(m_navigator);
    lay->addWidget(m_grid, 1);
    lay->addLayout(buttons);
    resize(860, 380);
}

// Ignores case, which lets the column T be found as t. For Service that field holds fractions, so
// half an hour is 0.5; t1 and p hold fractions too, the two group names are texts, and other
// fields are whole numbers.
kt::Field::Type CalcWindow::typeOf(const QString &field) const
{
    const QString f = field.toLower();
    if (f == QLatin1String("population_name") || f == QLatin1String("type_name"))
        return kt::Field::Text;
    if (f == QLatin1String("t1") || (f == QLatin1String("t") && m_kind == Kind::Service) || f == QLatin1String("p"))
        return kt::Field::Float;
    return kt::Field::Integer;
}

QString CalcWindow::objectQuery() const
{
    return kt::calcrows::objectQuery(m_tableName);
}

QString CalcWindow::linkQuery() const { return kt::calcrows::linkQuery(m_tableName); }

// m_query keeps the text as given, while the driver gets what ordered makes of it. The rows stay
// closed until openRows, so the old query's rows are not shown under the new one.
void CalcWindow::setQuery(const QString &sql)
{
    m_rows.close();
    m_query = sql;
    m_driver.setSelectSql(kt::calcrows::ordered(sql));
}

// Only remembers the keys; checkRow copies them into a row when it is posted, so they must be set
// before the user can save.
void CalcWindow::setOwner(const QVariant &idObject, const QVariant &idVd)
{
    m_idObject = idObject;
    m_idVd = idVd;
}

void CalcWindow::openRows()
{
    m_rows.close();
    m_rows.open();
    m_rows.first();
}

// Works on the row while it is being posted: limits first, then the owner, then the id. Air and
// Soil rows skip the limits, having neither hours nor shifts.
void CalcWindow::checkRow()
{
    // Values beyond a day or a year are corrected and the row is saved.
    if (m_kind == Kind::Workers || m_kind == Kind::Service) {
        const QString hours = m_kind == Kind::Workers ? QStringLiteral("t1") : QStringLiteral("T");
        // The hours are rounded before the comparison: 24.3 counts as 24 and stays as typed, 24.8
        // counts as 25 and is replaced with 24. The shifts below are whole numbers and are
        // compared directly.
        if (pop::roundHalfEven(pop::num(m_rows.value(hours))) > 24) {
            kt::showError(this, m_kind == Kind::Workers
                                      ? QStringLiteral("Среднее время работы в течение суток не может быть болше 24 ч.")
                                      : QStringLiteral("Длительность рабочей смены/Длительность 1 услуги не может быть болше 24 ч."));
            m_rows.setValue(hours, 24);
        }
        if (pop::num(m_rows.value(QStringLiteral("t2"))) > 365) {
            kt::showError(this, QStringLiteral("Количество рабочих смен в году не может быть болше 365"));
            m_rows.setValue(QStringLiteral("t2"), 365);
        }
    }
    m_rows.setValue(QStringLiteral("id_object"), m_idObject);
    m_rows.setValue(QStringLiteral("id_vd"), m_idVd);
    // An id is taken at the moment of saving, not while the user types. An edited row, or a new
    // one that already holds an id, keeps what it has.
    if (m_rows.state() == kt::MemTable::State::Insert && m_rows.value(QStringLiteral("id")).isNull())
        m_rows.setValue(QStringLiteral("id"),
                        kt::nextCalculatorRowId(m_db, m_tableName));
}

// Finds the fields by name and hands them to the formula of the kind. Air and Soil share one
// formula on r and p, so klass of an Air row does not affect the result.
double CalcWindow::rowValue(int row) const
{
    auto v = [&](const char *f) { return m_rows.valueAt(row, m_rows.fieldIndex(QString::fromLatin1(f))); };
    switch (m_kind) {
    case Kind::Workers:
        return pop::workersRow(v("N"), v("t1"), v("t2"));
    case Kind::Service:
        return pop::serviceRow(v("V"), v("T"), v("t2"));
    case Kind::Air:
    case Kind::Soil:
        break;
    }
    return pop::zoneRow(v("r"), v("p"));
}

// Closed rows give 0, so this can be called before openRows.
double CalcWindow::sum() const
{
    double s = 0;
    if (!m_rows.isOpen())
        return 0;
    for (int i = 0; i < m_rows.recordCount(); ++i)
        s += rowValue(i);
    return s;
}

// The conversion is applied once, to the total and not to each row, so fractions of several rows
// add up before they become a whole number.
qint64 CalcWindow::populationValue() const
{
    return (m_kind == Kind::Air || m_kind == Kind::Soil) ? pop::zoneFromSum(sum()) : pop::countFromSum(sum());
}

// Text in an open cell editor is moved into the row first, or the post would miss it. The window
// closes only when guarded reports that the post succeeded.
void CalcWindow::Button1Click()
{
    m_grid->commitEditor();
    if (guarded(this, [this] { m_rows.postIfEditing(); }))
        accept();
}

// Drops just the row still being edited; rows posted earlier, for instance through the navigator,
// are not taken back.
void CalcWindow::Button2Click()
{
    m_rows.cancel();
    reject();
}

} // namespace kt::reg
