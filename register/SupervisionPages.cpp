/*
 * Builds the pages that edit violations, inspections and population figures of the current object
 * or activity type. The widgets work on datasets shared through ObjectsContext: line edits are
 * bound by bindSingleRowEditor, which copies typed text into the row and row changes back into the
 * edit, while grids with navigators edit several rows. Signals of the tab data enable, disable or
 * hide the widgets. On the population page, the production formulas and the calculator dialogs
 * both end in setPopulation, which writes one field of the population row. The bindings are
 * connected before the formulas, so a typed value is in its row when a formula runs.
 */
#include "register/SupervisionPages.h"

#include "data/RegisterRows.h"
#include "data/Db.h"
#include "register/Population.h"
#include "grid/ErrorBox.h"
#include "grid/GridNavigator.h"
#include "grid/MemTableSource.h"

#include <QDate>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

namespace kt::reg {

namespace pop = kt::population;
using kt::NavigatorButton;

// Lets the user change a number by which stored rows are found. It remembers the number at the
// start of an edit and, just before the post, renames the stored row from the old number to the
// new one. The hooks belong to the table and not to a page, so call this once per table: a second
// call would chain another hook that repeats the rename.
void keepNumberOnRename(kt::MemTable &table, const QSqlDatabase &db, const QString &tableName,
                        const QString &numberField)
{
    // The number a row had when it was loaded (or last written), taken when
    // the row goes into edit state: the buffer is then still the stored row.
    auto loaded = std::make_shared<QVariant>();
    QObject::connect(&table, &kt::MemTable::stateChanged, &table, [&table, loaded, numberField] {
        // Captured only while nothing is held, so a repeated signal during the same edit cannot
        // replace the old number by a typed one. A null number is held as an empty string, which
        // leaves a null variant to mean "not captured". Leaving the edit state clears it for the
        // next row.
        if (table.state() == kt::MemTable::State::Edit && loaded->isNull())
            *loaded = table.value(numberField).isNull() ? QVariant(QString()) : table.value(numberField);
        else if (table.state() != kt::MemTable::State::Edit)
            *loaded = QVariant();
    });
    // beforePost holds a single function, so the earlier one is kept and called first. If it
    // throws, no rename takes place.
    auto previous = table.beforePost;
    table.beforePost = [previous, loaded, db, tableName, numberField](kt::MemTable &t) {
        if (previous)
            previous(t);
        // An inserted row is not in Edit state and has no stored number to rename, so it passes
        // straight through.
        if (t.state() != kt::MemTable::State::Edit || loaded->isNull())
            return;
        const QString before = loaded->toString();
        const QVariant now = t.value(numberField);
        // Compared as text, so a null and an empty number count as equal. Changing 12 to 15 goes
        // on with before = "12"; editing only the comment stops here.
        if (now.toString() == before)
            return;
        const QVariant object = kt::paramInt(t.value(QStringLiteral("id_object")));
        const QVariant vd = kt::paramInt(t.value(QStringLiteral("id_vd")));
        // Object, activity type and old number together point at the stored row. This runs inside
        // the post, so an exception from here keeps the line below from recording the new number.
        // Once recorded, a second post attempt in the same edit finds no difference and does not
        // rename again.
        kt::rows::renameNumber(db, tableName, numberField, kt::paramValue(now), object, vd, before);
        // The stored row now carries the new number.
        *loaded = now.isNull() ? QVariant(QString()) : now;
    };
}

// Ties one line edit to one field of the table's current row, in both directions. Three closures
// share the work: show copies the row into the edit, write copies the edit into the row, and
// noMasterRow refuses typing that has no row to belong to. The table is captured by reference and
// has to outlive the edit; the connections end with the edit, which is their context object.
void bindSingleRowEditor(QLineEdit *edit, kt::MemTable &table, const QString &field, kt::Field::Type type)
{
    // Only integers get a validator, limited to 0 up to the largest 32-bit signed value. Float
    // fields take free text here.
    if (type == kt::Field::Integer)
        edit->setValidator(new QIntValidator(0, 2147483647, edit));
    if (type == kt::Field::Date)
        edit->setPlaceholderText(QStringLiteral("дд.мм.гггг"));
    // Set while the editor writes into the row: the row's signals must not
    // put the old value back over what is being typed.
    auto writing = std::make_shared<bool>(false);
    auto show = [edit, &table, field, type, writing] {
        if (*writing)
            return;
        QString text;
        // A row just appended counts as present through isEditing(), even if the table still
        // reports itself empty. Without a row, or with a null value, the edit is blank.
        if (table.isOpen() && (!table.isEmpty() || table.isEditing())) {
            const QVariant v = table.value(field);
            if (!v.isNull())
                text = type == kt::Field::Date ? v.toDate().toString(QStringLiteral("dd.MM.yyyy")) : v.toString();
        }
        // setText moves the cursor to the end, so equal text is left alone.
        if (edit->text() != text)
            edit->setText(text);
        // Needed even when the text was equal, since setText was then not called to clear the
        // flag. The flag tells editingFinished whether the user has typed something; text that
        // came from the row must not be written back.
        edit->setModified(false);
    };
    for (auto sig : {&kt::MemTable::currentChanged, &kt::MemTable::rowsReset, &kt::MemTable::stateChanged})
        QObject::connect(&table, sig, edit, show);
    QObject::connect(&table, &kt::MemTable::rowChanged, edit, show);
    // Called with final = false on each keystroke and with final = true when editing ends. Blank
    // text stands for null, which clears the field.
    auto write = [edit, &table, field, type](bool final) {
        if (!table.isOpen())
            return;
        const QString text = edit->text().trimmed();
        QVariant value;
        if (!text.isEmpty()) {
            if (type == kt::Field::Date) {
                // While 05.03.2024 is being typed, "05.03" does not parse and is skipped without a
                // message. If the field is left in that state, the final call throws and the user
                // is told.
                const QDate d = QDate::fromString(text, QStringLiteral("dd.MM.yyyy"));
                if (!d.isValid()) {
                    if (final)
                        throw kt::DbError(QStringLiteral("\"%1\" не является датой").arg(text));
                    return;  // still being typed
                }
                value = d;
            } else {
                value = text;
            }
        }
        // Clearing the edit on an empty page must not create a row, so a null value returns before
        // the append. With a row already in edit the append is skipped, or each letter would start
        // another row.
        if (!table.isEditing() && table.isEmpty()) {
            if (value.isNull())
                return;
            table.append();  // typing into an empty page starts the row
        }
        table.setValue(field, value);
    };
    // A row of a detail table needs its master's row (production and food
    // figures belong to an activity type of the object): without one the
    // typing is refused, with one message until the master's rows change.
    auto refused = std::make_shared<bool>(false);
    // A new or reloaded master row may now allow the typing, or deserve a fresh message, so the
    // flag is cleared.
    if (kt::MemTable *master = table.master()) {
        for (auto sig : {&kt::MemTable::rowsReset, &kt::MemTable::currentChanged})
            QObject::connect(master, sig, edit, [refused] { *refused = false; });
    }
    auto noMasterRow = [&table] {
        const kt::MemTable *m = table.master();
        // True only for a detail table that is open, empty and not being edited while its master
        // is closed or empty. Tables without a master are not restricted.
        return m && !table.isEditing() && table.isOpen() && table.isEmpty() && (!m->isOpen() || m->isEmpty());
    };
    // textEdited comes from the user's typing only, not from setText, so show does not trigger
    // this handler.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, write, writing, refused, noMasterRow] {
        if (noMasterRow()) {
            edit->setText(QString());
            edit->setModified(false);
            if (!*refused) {
                *refused = true;
                showError(edit, QStringLiteral("У объекта нет видов деятельности: сначала добавьте вид деятельности"));
            }
            return;
        }
        *writing = true;
        // The flag has to be reset afterwards, so this relies on guarded returning normally: an
        // exception passing through would leave show blocked for good.
        guarded(edit, [&] { write(false); });
        *writing = false;
    });
    QObject::connect(edit, &QLineEdit::editingFinished, edit, [edit, write, writing] {
        // Tabbing through an untouched field writes nothing and so starts no row.
        if (edit->isModified()) {
            *writing = true;
            guarded(edit, [&] { write(true); });
            *writing = false;
        }
        // Cleared after a refused value as well, so leaving the field once more without typing
        // does not repeat the message.
        edit->setModified(false);
    });
}

namespace {
// An editable column of the default width; the fourth argument is false here and true for the
// columns the user may not type into.
GridColumn editableCol(const char *field, const QString &caption)
{
    return kt::fieldColumn(field, caption, 100, false);
}

// An editing grid of the tab: the columns share the width.
Grid *makeEditGrid(QWidget *parent, const char *name, kt::MemTable &table, const QList<GridColumn> &columns)
{
    // The object name also serves to find the grid among its parent's children. Cells are selected
    // singly, as each is edited on its own.
    Grid *g = kt::tableGrid(table, columns, parent, QString::fromLatin1(name));
    g->setSelectionBehavior(QAbstractItemView::SelectItems);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    g->setRowHeight(18);
    g->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    g->gridHeader()->setFilterRowVisible(false);  // a few rows of one object
    return g;
}

// Shared by the ruling and licence grids. The violations page has its own set without insert and
// delete, because there only the counts of given rows are edited.
const QList<NavigatorButton> kEditNav = {{NavigatorButton::Insert, QStringLiteral("Вставить")},
                                         {NavigatorButton::Delete, QStringLiteral("Удалить")},
                                         {NavigatorButton::Post, QStringLiteral("Сохранить")},
                                         {NavigatorButton::Cancel, QStringLiteral("Отменить изменения")}};
} // namespace

// ---------------------------------------------------------------- violations

ViolationsPage::ViolationsPage(const ObjectsContext &context, QWidget *parent) : QWidget(parent), m_ctx(context)
{
    setObjectName(QStringLiteral("ViolationsPage"));
    m_links = new LinksPanel(m_ctx, this);
    GridColumn article = kt::fieldColumn("short_name", QStringLiteral("Cтатьи законодательства"), 100, true);
    GridColumn chk = kt::fieldColumn("chk", QStringLiteral(" "), 20, true);
    // Kept as a column of the grid but not displayed.
    chk.visible = false;
    auto *lower = new QWidget(this);
    kt::MemTable &violations = m_ctx.data->Table_statistic_voilations;
    m_grid = makeEditGrid(lower, "DBGridEh_violations", violations,
                          {article, editableCol("number_of_voilations", QStringLiteral("Количество нарушений")), chk});
    m_navigator = kt::makeNavigator(lower, m_grid, violations,
                                    {{NavigatorButton::Prior, QString()},
                                     {NavigatorButton::Next, QString()},
                                     {NavigatorButton::Post, QStringLiteral("Сохранить")},
                                     {NavigatorButton::Cancel, QStringLiteral("Отменить изменения")}});
    auto *ll = new QVBoxLayout(lower);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->addWidget(m_navigator);
    ll->addWidget(m_grid, 1);
    auto *split = new QSplitter(Qt::Vertical, this);
    split->addWidget(m_links);
    split->addWidget(lower);
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(split);
    connect(m_ctx.data, &kt::ObjectsTabData::violationsControlsEnabled, this, [this](bool on) {
        m_grid->setEnabled(on);
        m_navigator->setEnabled(on);
    });
    connect(m_ctx.data, &kt::ObjectsTabData::activityTypeChromeShown, this, [this, split](bool shown) {
        m_links->setVisible(shown);
        // Handle 1 lies between the two parts; handle 0 is the one QSplitter keeps hidden. Hiding
        // the links alone would not state what becomes of the bar, so both follow the same signal.
        split->handle(1)->setVisible(shown);
    });
    // Comes after the connections, so that whatever state it signals reaches the grid and
    // navigator just built.
    m_ctx.data->refreshViolationsControls();
}

// ---------------------------------------------------------------- inspections

InspectionsPage::InspectionsPage(const ObjectsContext &context, QWidget *parent) : QWidget(parent), m_ctx(context)
{
    setObjectName(QStringLiteral("InspectionsPage"));
    kt::ObjectsTabData *d = m_ctx.data;
    m_date = new QLineEdit(this);
    m_date->setObjectName(QStringLiteral("date_last_inspection"));
    m_count = new QLineEdit(this);
    m_count->setObjectName(QStringLiteral("number_of_inspections"));
    m_lab = new QLineEdit(this);
    m_lab->setObjectName(QStringLiteral("number_of_labtext"));
    m_labViolations = new QLineEdit(this);
    m_labViolations->setObjectName(QStringLiteral("number_of_labtest_violations"));
    // Date and count are two fields of one row in Table_lastInspection, and the two laboratory
    // figures share a row of Table_inspect_Stat. Typing into either edit of a pair on an empty
    // page starts the row for both.
    bindSingleRowEditor(m_date, d->Table_lastInspection, QStringLiteral("date_last_inspection"), kt::Field::Date);
    bindSingleRowEditor(m_count, d->Table_lastInspection, QStringLiteral("number_of_inspections"), kt::Field::Integer);
    bindSingleRowEditor(m_lab, d->Table_inspect_Stat, QStringLiteral("number_of_labtext"), kt::Field::Integer);
    bindSingleRowEditor(m_labViolations, d->Table_inspect_Stat, QStringLiteral("number_of_labtest_violations"),
                        kt::Field::Integer);

    auto *g1 = new QGroupBox(QStringLiteral(" Данные о плановых и внеплановых проверках "), this);
    auto *f1 = new QFormLayout(g1);
    f1->addRow(QStringLiteral("Дата последней плановой проверки"), m_date);
    f1->addRow(QStringLiteral("Количество проверок за последние 3 года"), m_count);
    auto *g2 = new QGroupBox(QStringLiteral(" Количество исследований с применением лабораторно-инструментальных методов "), this);
    auto *f2 = new QFormLayout(g2);
    f2->addRow(QStringLiteral("Всего"), m_lab);
    f2->addRow(QStringLiteral("Из них не соответствуют нормативу"), m_labViolations);

    // The number column is editable in the grid below, so each table needs the rename hook before
    // a user can post a changed number.
    keepNumberOnRename(d->Mem_data_ruling, m_ctx.db, QStringLiteral("data_ruling"), QStringLiteral("number_ruling"));
    keepNumberOnRename(d->Mem_data_license, m_ctx.db, QStringLiteral("data_license"), QStringLiteral("number_license"));
    const QList<GridColumn> rulings = {editableCol("number_ruling", QStringLiteral("№ постановления")),
                                       editableCol("date_ruling", QStringLiteral("Дата")),
                                       editableCol("comment_ruling", QStringLiteral("Комментарий"))};
    const QList<GridColumn> licences = {editableCol("number_license", QStringLiteral("     №     лицензии")),
                                        editableCol("date_license", QStringLiteral("Дата")),
                                        editableCol("comment_license", QStringLiteral("Комментарий"))};
    auto *g3 = new QGroupBox(QStringLiteral(" Постановления по делу об административном правонарушении"), this);
    m_rulingGrid = makeEditGrid(g3, "DBGridEh_ruling", d->Mem_data_ruling, rulings);
    m_rulingNav = kt::makeNavigator(g3, m_rulingGrid, d->Mem_data_ruling, kEditNav);
    auto *l3 = new QVBoxLayout(g3);
    l3->addWidget(m_rulingNav);
    l3->addWidget(m_rulingGrid, 1);
    auto *g4 = new QGroupBox(QStringLiteral(" Решение о приостановлении и(или) об аннулировании лицензии"), this);
    m_licenseGrid = makeEditGrid(g4, "DBGridEh_license", d->Mem_data_license, licences);
    m_licenseNav = kt::makeNavigator(g4, m_licenseGrid, d->Mem_data_license, kEditNav);
    auto *l4 = new QVBoxLayout(g4);
    l4->addWidget(m_licenseNav);
    l4->addWidget(m_licenseGrid, 1);

    auto *lay = new QVBoxLayout(this);
    lay->addWidget(g1);
    lay->addWidget(g2);
    lay->addWidget(g3, 1);
    lay->addWidget(g4, 1);
    connect(d, &kt::ObjectsTabData::editorsEnabled, this, [this](bool on) {
        for (QLineEdit *e : {m_date, m_count, m_lab, m_labViolations})
            e->setEnabled(on);
    });
}

// ---------------------------------------------------------------- population

PopulationPage::PopulationPage(const ObjectsContext &context, QWidget *parent) : QWidget(parent), m_ctx(context)
{
    setObjectName(QStringLiteral("PopulationPage"));
    kt::ObjectsTabData *d = m_ctx.data;
    // names[i] goes to m_edits[i], so this order must follow the Editor enumerators used as
    // indexes below. The object names are not always the dataset's field names: V_product and
    // V_food are both bound to a field called V.
    const char *names[11] = {"P_work", "P_customers_service", "V_product", "ref_product", "P_customers_product",
                             "V_food", "ref_food", "P_customers_food", "P_air", "P_water", "P_soil"};
    for (int i = 0; i < 11; ++i) {
        m_edits[i] = new QLineEdit(this);
        m_edits[i]->setObjectName(QString::fromLatin1(names[i]));
    }
    // The two reference figures are constants of the formulas. They are shown for information,
    // bound to no dataset, and skipped when the editors are enabled or disabled.
    m_edits[ProductRef]->setText(QString::number(pop::kProductBasket));
    m_edits[ProductRef]->setReadOnly(true);
    m_edits[FoodRef]->setText(QString::number(pop::kFoodMass));
    m_edits[FoodRef]->setReadOnly(true);
    auto popField = [&](Editor e, const QString &f) {
        bindSingleRowEditor(m_edits[e], d->Table_population, f, kt::Field::Integer);
    };
    popField(Work, QStringLiteral("P_work"));
    popField(Service, QStringLiteral("P_customers_service"));
    popField(ProductConsumers, QStringLiteral("P_customers_product"));
    popField(FoodConsumers, QStringLiteral("P_customers_food"));
    // The first letter of this field name is Cyrillic, unlike the Latin one in the object name
    // above. Retyping it in Latin would name a different field.
    popField(Air, QStringLiteral("Р_air"));
    popField(Water, QStringLiteral("P_water"));
    popField(Soil, QStringLiteral("P_soil"));
    // Production volume is a Float here while the food volume below is an Integer and therefore
    // accepts only whole numbers.
    bindSingleRowEditor(m_edits[ProductV], d->ADOTable_products, QStringLiteral("V"), kt::Field::Float);
    bindSingleRowEditor(m_edits[FoodV], d->ADOTable_food, QStringLiteral("V"), kt::Field::Integer);

    const QSqlDatabase db = m_ctx.db;
    // Indexed by Kind, whose values must stay within 0 to 3: the buttons below cast their loop
    // counter back to Kind, and runCalculator uses it to pick the target field.
    m_calcs[int(CalcWindow::Kind::Workers)] = new TForm10(db, this);
    m_calcs[int(CalcWindow::Kind::Service)] = new TForm11(db, this);
    m_calcs[int(CalcWindow::Kind::Air)] = new TForm13(db, this);
    m_calcs[int(CalcWindow::Kind::Soil)] = new TForm14(db, this);
    for (int k = 0; k < 4; ++k) {
        m_calcButtons[k] = new QPushButton(QStringLiteral("..."), this);
        m_calcButtons[k]->setObjectName(QStringLiteral("calc%1").arg(k));
        m_calcButtons[k]->setFixedWidth(28);
        connect(m_calcButtons[k], &QPushButton::clicked, this, [this, k] { runCalculator(CalcWindow::Kind(k)); });
    }

    auto *g1 = new QGroupBox(QStringLiteral(" Kоличество населения под воздействием "), this);
    auto *grid1 = new QGridLayout(g1);
    // Shared by both grids through the reference capture of add, which moves it on by one after
    // each line; it is set back to 0 before the second group.
    int row = 0;
    auto add = [&](QGridLayout *g, const QString &caption, Editor e, QPushButton *b = nullptr) {
        auto *l = new QLabel(caption, this);
        l->setWordWrap(true);
        g->addWidget(l, row, 0);
        g->addWidget(m_edits[e], row, 1);
        if (b)
            g->addWidget(b, row, 2);
        ++row;
    };
    add(grid1, QStringLiteral("Работники"), Work, m_calcButtons[int(CalcWindow::Kind::Workers)]);
    add(grid1, QStringLiteral("Потребители услуг"), Service, m_calcButtons[int(CalcWindow::Kind::Service)]);
    add(grid1, QStringLiteral("Годовое производство непродовольственных товаров, млн. руб"), ProductV);
    add(grid1, QStringLiteral("Стоимость потребительской корзины непродовольственных товаров в РФ за последний год, тыс. руб"),
        ProductRef);
    add(grid1, QStringLiteral("Потребители непродовольственных товаров:"), ProductConsumers);
    add(grid1, QStringLiteral("Годовое производство\nпродовольственных товаров, тонн"), FoodV);
    add(grid1, QStringLiteral("Фактическая масса потребления\nпродовольственных товаров в РФ за последний год, кг"), FoodRef);
    add(grid1, QStringLiteral("Потребители продовольственных товаров:"), FoodConsumers);
    grid1->setColumnStretch(0, 3);
    grid1->setColumnStretch(1, 1);
    auto *g2 = new QGroupBox(QStringLiteral(" Жители населенных пунктов, находящиеся в зоне воздействия загрязнения "), this);
    auto *grid2 = new QGridLayout(g2);
    row = 0;
    add(grid2, QStringLiteral("атмосферного воздуха"), Air, m_calcButtons[int(CalcWindow::Kind::Air)]);
    add(grid2, QStringLiteral("водных объектов"), Water);
    add(grid2, QStringLiteral("почв"), Soil, m_calcButtons[int(CalcWindow::Kind::Soil)]);
    grid2->setColumnStretch(0, 3);
    grid2->setColumnStretch(1, 1);
    auto *lay = new QVBoxLayout(this);
    lay->addWidget(g1);
    lay->addWidget(g2);
    lay->addStretch();

    // The formulas run on leaving the production field or its reference
    // field, and on Enter (which also saves the population row).
    connect(m_edits[ProductV], &QLineEdit::editingFinished, this, [this] {
        // Enter also emits editingFinished, but with the focus still in the field. That case is
        // left to the returnPressed handler, which saves too; this one serves leaving the field.
        if (!m_edits[ProductV]->hasFocus())
            productFormula(false);
    });
    connect(m_edits[ProductV], &QLineEdit::returnPressed, this, [this] { productFormula(true); });
    connect(m_edits[ProductRef], &QLineEdit::editingFinished, this, [this] { productFormula(false); });
    connect(m_edits[FoodV], &QLineEdit::editingFinished, this, [this] {
        if (!m_edits[FoodV]->hasFocus())
            foodFormula(false);
    });
    connect(m_edits[FoodV], &QLineEdit::returnPressed, this, [this] { foodFormula(true); });
    connect(m_edits[FoodRef], &QLineEdit::editingFinished, this, [this] { foodFormula(false); });

    connect(d, &kt::ObjectsTabData::editorsEnabled, this, [this](bool on) {
        for (int i = 0; i < 11; ++i)
            if (i != ProductRef && i != FoodRef)
                m_edits[i]->setEnabled(on);
        for (QPushButton *b : m_calcButtons)
            b->setEnabled(on);
    });
}

// Writes one figure into the population row without posting it; the caller decides when to save.
// An empty page gets its row first, unless one is already being edited.
void PopulationPage::setPopulation(const QString &field, qint64 value)
{
    kt::MemTable &p = m_ctx.data->Table_population;
    if (!p.isEditing() && p.isEmpty())
        p.append();
    p.setValue(field, value);
}

// Computes a number of consumers from a production figure and puts it into the target field. The
// production row is posted first, then the text is parsed and passed through f, and the result is
// saved only with saveNow. An exception at any of these steps leads to the catch below.
void PopulationPage::formula(kt::MemTable &production, QLineEdit *value, const QString &target, qint64 (*f)(double),
                             bool saveNow)
{
    const QString text = value->text().trimmed();
    // A blank production figure leaves the consumers' number as it was, since nothing can be
    // computed from it.
    if (text.isEmpty())
        return;
    kt::MemTable &p = m_ctx.data->Table_population;
    try {
        production.postIfEditing();
        bool ok = false;
        const double v = pop::parseNumber(text, &ok);
        // The message begins with a quotation mark on purpose of the test in the catch, which uses
        // that mark to tell a text error from a database refusal.
        if (!ok)
            throw kt::DbError(QStringLiteral("\"%1\" не является числом").arg(text));
        setPopulation(target, f(v));
        if (saveNow)
            p.post();
    } catch (const kt::DbError &e) {
        // A failing step cancels the population edit, without a message
        // (a database refusal of a save is shown).
        const bool dbRefusal = saveNow && p.isEditing() && !e.message().startsWith(QLatin1Char('"'));
        // Shown only when a save was asked for, the population row is in edit and the message is
        // not one of the quoted text errors. On simply leaving the field the edit is cancelled
        // silently.
        if (dbRefusal)
            showError(this, e.message());
        // Discards the whole pending population row, including other figures typed into it but not
        // yet posted.
        p.cancel();
    }
}

void PopulationPage::productFormula(bool saveNow)
{
    formula(m_ctx.data->ADOTable_products, m_edits[ProductV], QStringLiteral("P_customers_product"), pop::productConsumers,
            saveNow);
}

void PopulationPage::foodFormula(bool saveNow)
{
    formula(m_ctx.data->ADOTable_food, m_edits[FoodV], QStringLiteral("P_customers_food"), pop::foodConsumers, saveNow);
}

// Runs one calculator dialog for the current object or activity type and stores its result. The
// steps depend on each other: the query and owner are set, then the rows are opened, then the
// dialog is shown, and its value is read only after it was accepted.
void PopulationPage::runCalculator(CalcWindow::Kind kind)
{
    kt::ObjectsTabData *d = m_ctx.data;
    CalcWindow *calc = m_calcs[int(kind)];
    const bool objectMode = d->mode() == kt::ObjectsTabData::ObjectMode;
    QVariant object, vd;
    if (objectMode) {
        if (!d->Mem_objects.isOpen() || d->Mem_objects.isEmpty())
            return;
        object = kt::paramInt(d->Mem_objects.value(QStringLiteral("id_object")));
        // In object mode the figures belong to the object as a whole, marked by an activity type
        // of 0.
        vd = 0;
        // The query text is completed by appending the id as digits: for object 17 it ends in 17.
        // It must therefore end where a number can follow. toLongLong turns a null id into 0.
        calc->setQuery(calc->objectQuery() + QString::number(object.toLongLong()));
    } else {
        if (!d->Table_join.isOpen() || d->Table_join.isEmpty())
            return;
        object = kt::paramInt(d->Table_join.value(QStringLiteral("id_object")));
        vd = kt::paramInt(d->Table_join.value(QStringLiteral("id_vd")));
        // Here the rows are chosen by the id_vd of the link, while the object id is passed on only
        // as part of the owner.
        calc->setQuery(calc->linkQuery() + QString::number(vd.toLongLong()));
    }
    calc->setOwner(object, vd);
    // If the rows cannot be opened, the dialog is not shown and the population row stays
    // untouched.
    if (!guarded(this, [calc] { calc->openRows(); }))
        return;
    if (calc->exec() != QDialog::Accepted)
        return;
    // In the order of Kind. The air field begins with a Cyrillic letter, which is why the name is
    // decoded with fromUtf8 below; fromLatin1 would garble it.
    static const char *targets[4] = {"P_work", "P_customers_service", "Р_air", "P_soil"};
    const qint64 value = calc->populationValue();
    // Set and posted in one go, so an accepted result is saved at once, along with any other
    // pending figures of the same row.
    guarded(this, [&] {
        setPopulation(QString::fromUtf8(targets[int(kind)]), value);
        d->Table_population.post();
    });
}

} // namespace kt::reg
