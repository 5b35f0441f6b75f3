/*
 * Builds the three read-only result lists and keeps them in step with the window. One index runs
 * through all the arrays: 0 is QueryRisk, 1 is QueryRisk2 and 2 is QueryRisk806, so an entry must
 * keep its place in each of them. The constructor joins a driver to each table and the table to
 * its grid through a MemTableSource, then opens the tables, whose rows arrive later. Re-reads go
 * through reopen(), and whenLoaded() lets a caller such as RiskRuns wait for several tables at
 * once.
 */
#include "app/ResultTabs.h"

#include "app/Grids.h"
#include "app/MainUnit.h"
#include "data/ResultQueries.h"
#include "data/Db.h"
#include "register/SubjectsColumns.h"
#include "grid/Grid.h"
#include "grid/MemTableSource.h"

#include <QSettings>

namespace kt::app {

namespace {

// "СЭБ/ЗПП": the law type of the activity as its short word.
GridColumn lawColumn()
{
    GridColumn c = readOnlyColumn("id_type_law", QStringLiteral("СЭБ/ЗПП"), Field::Integer, 60);
    // Keys and items pair up by position: 1 reads "СЭБ" and 2 reads "ЗПП", so a new law type needs
    // an entry at the same place in both lists.
    c.keys = {1, 2};
    c.items = {QStringLiteral("СЭБ"), QStringLiteral("ЗПП")};
    return c;
}

GridColumn riskColumn(const char *field, const QString &caption, const QString &format)
{
    GridColumn c = readOnlyColumn(field, caption, Field::Float, 100);
    c.format = format;
    return c;
}

// The activity-type risks are small fractions (a subject's risk of 0.0005,
// a decree-806 risk of 0.00005): nine decimals keep five of their digits,
// and the column holds them with room for a whole part.
const QString kVdRiskFormat = QStringLiteral("# ##0.000000000");

QList<GridColumn> addressColumns()
{
    GridColumn soc = readOnlyColumn("soc", QStringLiteral("Высокая гигиеническая значимость"), Field::Boolean, 90);
    soc.checkBox = true;
    GridColumn region = readOnlyColumn("code_ter", QStringLiteral("Код района"), Field::Integer, 60);
    // The district code starts hidden. Visibility is part of the layout saved for the object-risk
    // grid, so a restored layout can differ from this default.
    region.visible = false;
    return {readOnlyColumn("OKATO", QStringLiteral("Адрес объекта|ОКАТО"), Field::Integer, 95),
            readOnlyColumn("OKTMO", QStringLiteral("Адрес объекта|ОКТМО"), Field::Text, 95),
            readOnlyColumn("adr_MO", QStringLiteral("Адрес объекта|Населенный пункт"), Field::Text, 130),
            readOnlyColumn("adr_street", QStringLiteral("Адрес объекта|Улица"), Field::Text, 130),
            readOnlyColumn("adr_building", QStringLiteral("Адрес объекта|№ дома"), Field::Text, 60),
            readOnlyColumn("adr_index", QStringLiteral("Адрес объекта|Индекс"), Field::Text, 60),
            soc,
            region};
}

QList<GridColumn> labColumns()
{
    GridColumn last = readOnlyColumn("date_last_inspection", QStringLiteral("Дата последней проверки"), Field::Date, 90);
    last.format = QStringLiteral("dd.MM.yyyy");
    return {readOnlyColumn("number_of_labtext", QStringLiteral("Лабораторные исследования|Всего"), Field::Integer, 70),
            readOnlyColumn("number_of_labtest_violations", QStringLiteral("Лабораторные исследования|Не соответствует нормам"),
                Field::Integer, 100),
            readOnlyColumn("number_of_inspections", QStringLiteral("Количество проверок за последние 3 года"), Field::Integer, 100),
            last};
}

QList<GridColumn> populationColumns(bool withWorkers)
{
    QList<GridColumn> c;
    if (withWorkers)
        c << readOnlyColumn("P_work", QStringLiteral("Население под воздействием|Работники"), Field::Integer);
    // The first letter of Р_air is Cyrillic, unlike the Latin P of its neighbours; retyping it
    // would change the field name the column asks for.
    c << readOnlyColumn("P_customers_service", QStringLiteral("Население под воздействием|Потребители услуг"), Field::Integer)
      << readOnlyColumn("P_customers_product", QStringLiteral("Население под воздействием|Потребители непищевой продукции"), Field::Integer)
      << readOnlyColumn("P_customers_food", QStringLiteral("Население под воздействием|Потребители пищевой продукции"), Field::Integer)
      << readOnlyColumn("Р_air", QStringLiteral("Население под воздействием|Атмосферный воздух"), Field::Integer)
      << readOnlyColumn("P_water", QStringLiteral("Население под воздействием|Питьевая вода"), Field::Integer)
      << readOnlyColumn("P_soil", QStringLiteral("Население под воздействием|Почва"), Field::Integer);
    return c;
}

void declareResultFields(MemTable &t)
{
    // These types match the columns that show the fields: a check box for soc and a dd.MM.yyyy
    // date for the last inspection. The activity-type list gets them too, though its columns show
    // neither.
    t.declareField(QStringLiteral("soc"), Field::Boolean);
    t.declareField(QStringLiteral("date_last_inspection"), Field::Date);
}

// The parts of the layout kept per grid: all of it.
const int kLayoutParts = Grid::WholeLayout;

} // namespace

QList<GridColumn> objectRiskColumns()
{
    QList<GridColumn> c = {readOnlyColumn("subj_name", QStringLiteral("Наименование субъекта"), Field::Text, 200),
                           readOnlyColumn("INN", QStringLiteral("ИНН"), Field::Text, kt::subjects::identifierWidth(12, 90)),
                           readOnlyColumn("ogrn", QStringLiteral("ОГРН"), Field::Text, kt::subjects::identifierWidth(15, 110)),
                           readOnlyColumn("id_type", QStringLiteral("Тип"), Field::Text, 60),
                           lawColumn(),
                           readOnlyColumn("vd_name", QStringLiteral("Вид деятельности"), Field::Text, 200),
                           readOnlyColumn("obj_name", QStringLiteral("Наименование объекта"), Field::Text, 160)};
    c += addressColumns();
    // The risk has seven decimals here and nine in the decree-806 list: 0.00005 reads 0.0000500
    // here and 0.000050000 there.
    c += {riskColumn("R", QStringLiteral("Риск"), QStringLiteral("# ##0.0000000")),
          readOnlyColumn("Rang", QStringLiteral("Ранг внутри класса"), Field::Integer, 70),
          readOnlyColumn("plan", QStringLiteral("Год"), Field::Integer, 50)};
    c += labColumns();
    c += populationColumns(true);
    const char *hours[6][2] = {{"work_h", "Гигиена труда (радиационная гигиена) (Работники)"},
                               {"cust_h", "Гигиена питания, (потребители продукции)"},
                               {"pop_h", "Коммунальная гигиена (население)"},
                               {"child_h", "Гигиена детей и подростков"},
                               {"zpp_h", "Защита прав потребителей"},
                               {"epid_h", "Эпидемиология"}};
    for (const auto &h : hours) {
        // The captions are plain UTF-8 bytes, so they are decoded before being joined: epid_h
        // becomes "Остаток ресурса, ч|Эпидемиология".
        GridColumn hc = readOnlyColumn(h[0], QStringLiteral("Остаток ресурса, ч|") + QString::fromUtf8(h[1]), Field::Float, 110);
        hc.format = QStringLiteral("# ##0.0");  // as the planning grid shows them
        c += hc;
    }
    return c;
}

QList<GridColumn> risk806Columns()
{
    QList<GridColumn> c = {readOnlyColumn("subj_name", QStringLiteral("Наименование субъекта"), Field::Text, 200),
                           readOnlyColumn("INN", QStringLiteral("ИНН"), Field::Text, kt::subjects::identifierWidth(12, 90)),
                           readOnlyColumn("ogrn", QStringLiteral("ОГРН"), Field::Text, kt::subjects::identifierWidth(15, 110)),
                           readOnlyColumn("id_type", QStringLiteral("Тип"), Field::Text, 60),
                           readOnlyColumn("vd_name", QStringLiteral("Вид деятельности"), Field::Text, 200),
                           readOnlyColumn("obj_name", QStringLiteral("Наименование объекта"), Field::Text, 160),
                           readOnlyColumn("OKVED_object", QStringLiteral("ОКВЭД"), Field::Text, 70)};
    c += addressColumns();
    c += riskColumn("R", QStringLiteral("Риск"), QStringLiteral("# ##0.000000000"));
    c += labColumns();
    c += populationColumns(true);
    return c;
}

QList<GridColumn> vdRiskColumns()
{
    QList<GridColumn> c = {readOnlyColumn("vd_name", QStringLiteral("Вид деятельности"), Field::Text, 200),
                           readOnlyColumn("name", QStringLiteral("Наименование субъекта"), Field::Text, 200),
                           readOnlyColumn("inn", QStringLiteral("ИНН"), Field::Text, kt::subjects::identifierWidth(12, 90)),
                           readOnlyColumn("id_type", QStringLiteral("Тип"), Field::Text, 60),
                           lawColumn(),
                           riskColumn("R1", QStringLiteral("Риск МР"), kVdRiskFormat),
                           riskColumn("R2", QStringLiteral("Риск 806"), kVdRiskFormat)};
    c += populationColumns(false);
    return c;
}

ResultTabs::ResultTabs(TForm2 *w) : QObject(w), m_window(w)
{
    MemTable *tables[3] = {&QueryRisk, &QueryRisk2, &QueryRisk806};
    const QString texts[3] = {queries::queryRiskMaxVariant(w->ADOConnection()), queries::queryRisk2(), queries::queryRisk806()};
    const QList<GridColumn> cols[3] = {vdRiskColumns(), objectRiskColumns(), risk806Columns()};
    QTableView *views[3] = {w->vdRiskGrid, w->objectRiskGrid, w->risk806Grid};
    // The navigators of tabs 2..6: the hidden tab, tab 3, object risk,
    // planning, decree 806, all objects.
    const int navigators[3] = {1, 2, 4};
    // The activity-type list has no refresh action here, hence the null that the loop tests for;
    // it is re-read through reopenQueryRisk().
    QAction *refresh[3] = {nullptr, w->riskObjRefresh, w->r806Refresh};
    QAction *find[3] = {w->tab3Find, w->riskObjFind, w->r806Find};
    // Status panels: the activity-type and decree-806 lists write panel 1,
    // the object-risk list panel 3 (the position in the grid's order).
    const int panels[3] = {1, 3, 1};

    for (int i = 0; i < 3; ++i) {
        MemTable &t = *tables[i];
        // The tables are members, not heap objects. Their own destructors run before QObject
        // deletes its children and take them off the child list, so the parent does not delete
        // them again.
        t.setParent(this);
        // The assignment replaces the whole driver, so the database and the select text must be
        // set after it and before the table is opened.
        m_drivers[i] = DataDriver(t.name() + QStringLiteral("Driver"));
        m_drivers[i].setDatabase(w->ADOConnection());
        m_drivers[i].setSelectSql(texts[i]);
        t.setDriver(&m_drivers[i]);
        declareResultFields(t);
        // The lists are read off the window's thread (the grid shows its
        // loading state meanwhile).
        t.setAsyncOpen(true);
        // A failure during the background read arrives as this signal; the catch blocks around
        // open() only see what open() itself throws.
        connect(&t, &MemTable::loadFailed, w, [w](const QString &message) { w->showError(message); });

        Grid *grid = qobject_cast<Grid *>(views[i]);
        Q_ASSERT(grid);
        m_grids[i] = grid;
        grid->setColumns(cols[i]);
        m_sources[i] = new MemTableSource(t, grid);

        // A window with fewer navigators leaves the list without one: with four of them, indexes 1
        // and 2 are bound and 4 is skipped.
        if (navigators[i] < w->resultNavigators.size()) {
            w->resultNavigators.at(navigators[i])->setTable(&t);
            w->resultNavigators.at(navigators[i])->setGrid(grid);
        }
        if (refresh[i]) {
            refresh[i]->setEnabled(true);
            // Here t refers to a member table, so the captured reference outlives the loop; i and
            // grid are loop locals and are captured by value in the connections below.
            connect(refresh[i], &QAction::triggered, this, [this, &t] { reopen(t); });
        }
        // The tab's button and Ctrl+F inside the grid open the find dialog.
        find[i]->setEnabled(true);
        find[i]->setShortcut(QKeySequence::Find);
        // All three actions use the same keys. This context limits each to the focus of a widget
        // it was added to, which is why the grid gets the action below; a window-wide context
        // could make the keys ambiguous.
        find[i]->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        grid->addAction(find[i]);
        // The local array find hides the method of the same name, so this-> is required.
        connect(find[i], &QAction::triggered, this, [this, grid] { this->find(grid); });
        connect(grid, &QAbstractItemView::doubleClicked, this,
                [this, i](const QModelIndex &index) { navigate(i, index.row()); });

        const int panel = panels[i];
        // Only the shown list writes its position (a list re-read on another
        // tab leaves the panels alone).
        const int tab = i == 0 ? TForm2::TabVdRisk : i == 1 ? TForm2::TabObjectRisk : TForm2::TabRisk806;
        // Writes the one-based current row and the row count of the grid's model: the third of 40
        // rows gives "3 из 40", and no current row gives "0 из 40". A closed table clears the
        // panel instead.
        auto position = [w, grid, &t, panel, tab] {
            if (w->PageControl1->currentIndex() != tab)
                return;
            if (!t.isOpen()) {
                w->setPanelText(panel, QString());
                return;
            }
            const int row = grid->currentIndex().isValid() ? grid->currentIndex().row() + 1 : 0;
            w->setPanelText(panel, QString::number(row) + QStringLiteral(" из ")
                                       + QString::number(grid->gridModel()->rowCount()));
        };
        connect(grid, &Grid::currentSourceRowChanged, w, position);
        connect(&t, &MemTable::loadingChanged, w, position);
        // Changes made while the list was hidden were not written, and two lists share panel 1, so
        // the text is written anew when the tab is shown.
        connect(w->PageControl1, &QTabWidget::currentChanged, w, [position, tab](int index) {
            if (index == tab)
                position();
        });
    }

    // The lists show the results of the last runs from the start on.
    for (MemTable *t : tables) {
        // Each open has its own try, so one failing list does not keep the others closed.
        try {
            t->open();
        } catch (const DbError &e) {
            w->showError(e.message());
        }
    }
    // At start the panels show the subjects and objects lists (the lists'
    // positions are written when their rows are in and the user moves).
    for (MemTable *t : tables)
        t->whenLoaded([w](bool) {
            // The rows may come in after the user has changed tabs; the panels then belong to the
            // list being shown and are left alone.
            if (w->PageControl1->currentIndex() == TForm2::TabSubjects) {
                w->showSubjectPosition();
                w->setPanelText(3, QString());
            }
        });
    w->showSubjectPosition();
    w->setPanelText(3, QString());
}

// Counts the tables down in a counter shared by the callbacks: with two tables it goes from 2 to 1
// to 0, and the last one runs `then`. A failed load counts as well, since the flag is ignored. An
// empty list runs `then` before returning. RiskRuns::done() ends its run inside `then`, so a table
// that did not call back would leave the run busy.
void ResultTabs::whenLoaded(const QList<MemTable *> &tables, std::function<void()> then)
{
    auto left = std::make_shared<int>(int(tables.size()));
    if (tables.isEmpty()) {
        then();
        return;
    }
    for (MemTable *t : tables)
        t->whenLoaded([left, then](bool) {
            if (--*left == 0)
                then();
        });
}

// Closing first makes the open a new read. A caller that waits for the rows must reopen before it
// calls whenLoaded(), as RiskRuns::done() does. If open() throws, the error is shown and nothing
// is passed on to the caller.
void ResultTabs::reopen(MemTable &table)
{
    try {
        table.close();
        table.open();
    } catch (const DbError &e) {
        m_window->showError(e.message());
    }
}

void ResultTabs::reopenQueryRisk() { reopen(QueryRisk); }
void ResultTabs::reopenQueryRisk2() { reopen(QueryRisk2); }
void ResultTabs::reopenQueryRisk806() { reopen(QueryRisk806); }

// The activity-type list (0) goes to the row's subject, the object lists to
// its subject and object.
void ResultTabs::navigate(int list, int gridRow)
{
    const MemTableSource *source = m_sources[list];
    if (!source->table().isOpen())
        return;
    // The grid can be sorted and filtered, so its row number is turned into the table's row before
    // any value is read.
    const int row = m_grids[list]->gridModel()->sourceRow(gridRow);
    const QVariant s = source->valueAt(row, QStringLiteral("id_subject"));
    if (s.isNull())
        return;
    // For list 0 the object stays an empty QVariant, which counts as null, so -1 is passed for "no
    // object", just as for an object row without an id.
    const QVariant o = list != 0 ? source->valueAt(row, QStringLiteral("id_object")) : QVariant();
    m_window->goToSubjectObject(s.toInt(), o.isNull() ? -1 : o.toInt());
}

void ResultTabs::find(Grid *grid)
{
    // A grid that is not one of the three matches no index, and the call does nothing.
    for (int i = 0; i < 3; ++i)
        if (m_grids[i] == grid && m_sources[i]->table().isOpen())
            grid->showFindDialog();
}

void ResultTabs::saveLayout(QSettings &settings) const
{
    // The decree-806 grid is left out here and in restoreLayout(). The object name is the settings
    // key, so renaming a grid object loses its saved layout.
    for (const Grid *grid : {m_grids[0], m_grids[1]})
        grid->saveLayout(settings, grid->objectName(), kLayoutParts);
}

void ResultTabs::restoreLayout(QSettings &settings)
{
    for (Grid *grid : {m_grids[0], m_grids[1]})
        grid->restoreLayout(settings, grid->objectName(), kLayoutParts);
}

} // namespace kt::app
