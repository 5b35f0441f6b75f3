/*
 * Builds the register's pages for objects and for the activity types linked to them, and runs
 * their add, edit and delete commands. The pages share the datasets in ObjectsContext::data, so a
 * change made on one page is a change to the rows the others show, and a command first checks that
 * its dataset is open. A new row goes through append, setValue and post, with its id drawn from
 * the identifier connection just before the post. If that fails the row is cancelled, so that no
 * dataset is left in insert state. Where the number of rows decides which controls are usable,
 * checkRecCount is called afterwards.
 */
#include "register/ObjectsPage.h"

#include "data/RegisterRows.h"
#include "data/Dictionaries.h"
#include "data/Db.h"
#include "data/MaxId.h"
#include "dictionaries/dict_ved_class.h"
#include "register/Dst_Src.h"
#include "register/EditObject.h"
#include "grid/ErrorBox.h"
#include "grid/MemTableSource.h"

#include <QAction>
#include <QHeaderView>
#include <QMessageBox>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

namespace kt::reg {

namespace {
GridColumn col(const char *field, const QString &caption, bool hidden = false, int width = 100)
{
    // A hidden column is still part of the grid; only its visible flag is off at the start.
    GridColumn c = kt::fieldColumn(field, caption, width, true);
    c.visible = !hidden;
    return c;
}

// A grid of the tab: whole rows, one at a time, browse-only unless a column
// says otherwise.
Grid *makeGrid(QWidget *parent, const char *name, kt::MemTable &table, const QList<GridColumn> &columns,
               bool filterRow = false)
{
    Grid *g = kt::tableGrid(table, columns, parent, QString::fromLatin1(name));
    // The title filter row where a list can be long (a subject's objects).
    g->gridHeader()->setFilterRowVisible(filterRow);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    g->setRowHeight(18);
    g->horizontalHeader()->setStretchLastSection(true);
    return g;
}

QAction *command(QToolBar *bar, const QString &caption, QStyle::StandardPixmap icon, const char *name)
{
    // The object name gives each button a fixed handle that does not depend on its caption.
    QAction *a = bar->addAction(bar->style()->standardIcon(icon), caption);
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

QToolBar *makeBar(QWidget *parent)
{
    auto *bar = new QToolBar(parent);
    bar->setIconSize(QSize(16, 16));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    return bar;
}

// The classification window of the main window (created at start), or one
// made for the page's window when none exists yet.
TForm3 *classesOf(const ObjectsContext &ctx, QWidget *parent)
{
    // The window given in the context wins, then one already living under the same top-level
    // window.
    if (ctx.classes)
        return ctx.classes;
    QWidget *top = parent->window();
    if (auto *existing = top->findChild<TForm3 *>())
        return existing;
    // The new window is handed the top-level window as its parent, so the next call finds it with
    // findChild and does not create a second one.
    return new TForm3(ctx.db, top);
}
} // namespace

QString lawShortName(const QSqlDatabase &db, const QVariant &idTypeLaw)
{
    return kt::dicts::lawShortName(db, idTypeLaw);
}

QList<GridColumn> linkColumns(const QSqlDatabase &db)
{
    // The law types are read once, and the display function keeps its own copy of the names.
    // Painting a cell therefore needs no query, but a type added later shows up only when the
    // columns are built again. Null gives a blank cell, and an id missing from the list is shown
    // as its number, so an unknown 7 reads "7".
    QHash<qlonglong, QString> names;
    for (const auto &[id, name] : kt::dicts::lawTypes(db))
        names.insert(id.toLongLong(), name);
    GridColumn type = col("id_type_law", QStringLiteral("Тип"), false, 60);
    type.bold = true;
    type.display = [names](const QVariant &v) { return v.isNull() ? QString() : names.value(v.toLongLong(), v.toString()); };
    return {type, col("name", QStringLiteral("Ведомственная классификация"), false, 300)};
}

// ---------------------------------------------------------------- objects

ObjectsPage::ObjectsPage(const ObjectsContext &context, QWidget *parent) : QWidget(parent), m_ctx(context)
{
    setObjectName(QStringLiteral("ObjectsPage"));
    // One editor dialog serves both adding and editing; AddObject and EditObject bind it to the
    // dataset each time before they show it.
    m_editor = new TForm9(m_ctx.db, this);
    m_editor->setPickers(m_ctx.okved, m_ctx.regions);
    // This is the one column of the grid that clears readOnly, so the flag can be ticked in the
    // list without opening the editor.
    GridColumn soc = col("soc", QStringLiteral("Высокая гигиеническая значимость"));
    soc.checkBox = true;
    soc.readOnly = false;
    m_grid = makeGrid(this, "DBGridEh_objects", m_ctx.data->Mem_objects,
                      {col("id_object", QStringLiteral("№"), false, 50),
                       col("name", QStringLiteral("Наименование объекта"), false, 240),
                       col("OKVED_object", QStringLiteral("ОКВЭД")), col("code_ter", QStringLiteral("Код региона")),
                       col("OKATO", QString(), true), col("oktmo", QStringLiteral("ОКТМО"), true),
                       col("dist_name", QStringLiteral("Муниципальное образование"), true),
                       col("adr_MO", QStringLiteral("Населенный пункт")), col("adr_street", QStringLiteral("Улица")),
                       col("adr_building", QStringLiteral("№ дома")), col("adr_index", QStringLiteral("Индекс"), true),
                       soc},
                      true);
    connect(m_grid, &QTableView::doubleClicked, this, &ObjectsPage::EditObject);

    auto *bar = makeBar(this);
    m_add = command(bar, QStringLiteral("Добавить"), QStyle::SP_FileDialogNewFolder, "objAdd");
    m_edit = command(bar, QStringLiteral("Редактировать"), QStyle::SP_FileDialogDetailedView, "objEdit");
    m_delete = command(bar, QStringLiteral("Удалить"), QStyle::SP_TrashIcon, "objDelete");
    connect(m_add, &QAction::triggered, this, &ObjectsPage::AddObject);
    connect(m_edit, &QAction::triggered, this, &ObjectsPage::EditObject);
    connect(m_delete, &QAction::triggered, this, &ObjectsPage::DeleteObject);

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(bar);
    lay->addWidget(m_grid, 1);

    // The record number follows the grid's shown order (after a title sort).
    connect(m_grid, &Grid::currentSourceRowChanged, this, &ObjectsPage::emitPosition);
    // A reset can change the number of rows and the current place, so the position is sent again
    // then as well.
    connect(m_grid->gridModel(), &QAbstractItemModel::modelReset, this, &ObjectsPage::emitPosition);
}

QString ObjectsPage::positionText() const
{
    // With the list closed there is no position, and the text is empty.
    if (!m_ctx.data->Mem_objects.isOpen())
        return {};
    return m_grid->positionText();
}

void ObjectsPage::emitPosition() { emit positionChanged(positionText()); }

void ObjectsPage::changeObjCount(int delta)
{
    // Needs an open subjects list standing on a row with an id; without these the count is left
    // alone. `delta` is +1 after an added object and -1 after a deleted one.
    kt::MemTable *s = m_ctx.subjects;
    if (!s || !s->isOpen() || s->isEmpty())
        return;
    // The count is kept by its own statement on what the register holds (the
    // list's copy may be older); the list then shows the register's value.
    const QVariant id = s->value(QStringLiteral("id_subject"));
    if (id.isNull())
        return;
    // An invalid result means there is no count to show, and the list keeps the number it has.
    const QVariant count = kt::rows::changeObjectCount(m_ctx.db, id, delta);
    if (count.isValid())
        s->assignStored({QStringLiteral("obj_count")}, {count});
}

void ObjectsPage::AddObject()
{
    kt::MemTable &objects = m_ctx.data->Mem_objects;
    if (!objects.isOpen())
        return;
    // The dataset must be in insert state before the editor is bound to it. The flag gets a
    // definite false here, so it is not null if the user leaves it untouched.
    if (!guarded(this, [&] {
            objects.append();
            objects.setValue(QStringLiteral("soc"), false);
        }))
        return;
    m_editor->bind(&objects);
    if (m_editor->exec() == QDialog::Accepted) {
        guarded(this, [&] {
            // The id is drawn only after the dialog was accepted, so a cancelled one uses up no
            // number. `vd` false marks an ordinary object, unlike the pseudo-object that AddVd
            // makes.
            objects.setValue(QStringLiteral("id_object"), kt::nextObjectId(m_ctx.idDb));
            objects.setValue(QStringLiteral("vd"), false);
            objects.post();
            // Reached only when the post did not throw, so a refused object is not counted.
            changeObjCount(+1);
        });
    }
    // Covers both a dismissed dialog and a post that was refused: in either case the unfinished
    // row is still there and has to go.
    if (objects.state() == kt::MemTable::State::Insert)
        objects.cancel();
    emitPosition();
    m_ctx.data->checkRecCount(objects);
}

void ObjectsPage::EditObject()
{
    kt::MemTable &objects = m_ctx.data->Mem_objects;
    if (!objects.isOpen() || objects.isEmpty())
        return;
    // The row is put into edit state before the dialog opens; if that is refused, there is nothing
    // to edit and the dialog does not appear.
    if (!guarded(this, [&] { objects.edit(); }))
        return;
    m_editor->bind(&objects);
    if (m_editor->exec() == QDialog::Accepted) {
        // A refused post drops the typed changes, so the dataset does not stay in edit state
        // behind a closed dialog.
        if (!guarded(this, [&] { objects.post(); }))
            objects.cancel();
    } else {
        objects.cancel();
    }
}

void ObjectsPage::DeleteObject()
{
    kt::MemTable &objects = m_ctx.data->Mem_objects;
    // The question is asked only when there is a row to delete, and No is the default button, so a
    // stray Enter deletes nothing.
    if (objects.isOpen() && !objects.isEmpty()
        && QMessageBox::question(this, QStringLiteral("Подтверждение"), QStringLiteral("Удалить объект?"),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes) {
        guarded(this, [&] {
            objects.remove();
            // Comes after remove in the same guarded action: if the removal throws, the count
            // stays as it was.
            changeObjCount(-1);
        });
        emitPosition();
    }
    m_ctx.data->checkRecCount(objects);
}

// ---------------------------------------------------------------- links

bool linkActivityType(const ObjectsContext &ctx, int idVedClass, const QString &name, const QVariant &idTypeLaw,
                      QWidget *parent)
{
    // A link belongs to the current object, so there must be one. The result is false without it,
    // for a duplicate and for a refused write; only a posted link gives true.
    kt::MemTable &objects = ctx.data->Mem_objects;
    kt::MemTable &links = ctx.data->Table_join;
    if (!objects.isOpen() || objects.isEmpty() || !links.isOpen())
        return false;
    // The visible links are those of the current object.
    const int classField = links.fieldIndex(QStringLiteral("id_ved_class"));
    // The check covers the rows now visible in the dataset, so the same class may still be linked
    // to another object.
    for (int r = 0; r < links.recordCount(); ++r) {
        if (links.valueAt(r, classField).toInt() == idVedClass) {
            QMessageBox::information(parent, QStringLiteral("Информация"),
                                     QStringLiteral("Данный вид деятельности уже существует."));
            return false;
        }
    }
    // Drawing the id is part of the guarded action, so a failure on the identifier connection is
    // handled like a refused post.
    const bool ok = guarded(parent, [&] {
        links.append();
        links.setValue(QStringLiteral("id_ved_class"), idVedClass);
        links.setValue(QStringLiteral("name"), name);
        links.setValue(QStringLiteral("id_type_law"), idTypeLaw);
        links.setValue(QStringLiteral("id_vd"), kt::nextLinkId(ctx.idDb));
        links.post();
    });
    // After a failure the half-filled row would otherwise stay as the dataset's insert row.
    if (links.state() == kt::MemTable::State::Insert)
        links.cancel();
    return ok;
}

bool addActivityType(const ObjectsContext &ctx, bool editablePicker, QWidget *parent)
{
    // The picker may be shared with other callers, so its mode is set before each use and not
    // assumed from the last one.
    TForm3 *picker = classesOf(ctx, parent);
    picker->setMode(editablePicker ? TForm3::Mode::PickerEditable : TForm3::Mode::Picker);
    if (picker->exec() != QDialog::Accepted)
        return false;
    // The dialog can be accepted with no class current, for which currentClass gives an empty
    // result; nothing is linked then.
    const auto chosen = picker->currentClass();
    if (!chosen)
        return false;
    return linkActivityType(ctx, chosen->id_ved_class, chosen->name, chosen->id_type_law, parent);
}

LinksPanel::LinksPanel(const ObjectsContext &context, QWidget *parent) : QWidget(parent), m_ctx(context)
{
    setObjectName(QStringLiteral("LinksPanel"));
    // Shows the same Table_join dataset as the upper grid of ActivityTypePage, with the same
    // columns.
    m_grid = makeGrid(this, "DBGridEh_links", m_ctx.data->Table_join, linkColumns(m_ctx.db));
    auto *bar = makeBar(this);
    m_add = command(bar, QStringLiteral("Добавить"), QStyle::SP_FileDialogNewFolder, "linkAdd");
    m_delete = command(bar, QStringLiteral("Удалить"), QStyle::SP_TrashIcon, "linkDelete");
    connect(m_add, &QAction::triggered, this, &LinksPanel::AddLink);
    connect(m_delete, &QAction::triggered, this, &LinksPanel::DeleteLink);
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(bar);
    lay->addWidget(m_grid, 1);
    // checkRecCount: the toolbar and the grid follow the editors.
    connect(m_ctx.data, &kt::ObjectsTabData::editorsEnabled, this, [this, bar](bool on) {
        bar->setEnabled(on);
        m_grid->setEnabled(on);
    });
}

// The picker opens in its editable mode here, while AddVd uses the plain one.
void LinksPanel::AddLink() { addActivityType(m_ctx, true, this); }

void LinksPanel::DeleteLink()
{
    kt::MemTable &links = m_ctx.data->Table_join;
    if (!links.isOpen() || links.isEmpty())
        return;
    // No question is asked before the link goes. The controls for violations are refreshed even
    // after a refusal, so they match whatever rows remain.
    guarded(this, [&] { links.remove(); });
    m_ctx.data->refreshViolationsControls();
}

// ---------------------------------------------------------------- activity types

ActivityTypePage::ActivityTypePage(const ObjectsContext &context, QWidget *parent) : QWidget(parent), m_ctx(context)
{
    setObjectName(QStringLiteral("ActivityTypePage"));
    // The upper grid lists the activity types and the lower one the objects in
    // MemTable_vd_Objects. Each has its own toolbar, placed directly above it.
    m_grid = makeGrid(this, "DBGridEh_vd", m_ctx.data->Table_join, linkColumns(m_ctx.db));
    m_objectsGrid = makeGrid(
        this, "DBGridEh_vd_objects", m_ctx.data->MemTable_vd_Objects,
        {col("name", QStringLiteral("Наименование объекта"), false, 220), col("OKVED_object", QStringLiteral("ОКВЭД")),
         col("code_ter", QStringLiteral("Код региона")), col("OKATO", QStringLiteral("ОКАТО"), true),
         col("adr_MO", QStringLiteral("Населенный пункт")), col("adr_street", QStringLiteral("Улица")),
         col("adr_building", QStringLiteral("№ дома")), col("adr_index", QStringLiteral("Индекс"), true)});

    auto *bar = makeBar(this);
    m_add = command(bar, QStringLiteral("Добавить"), QStyle::SP_FileDialogNewFolder, "vdAdd");
    m_delete = command(bar, QStringLiteral("Удалить"), QStyle::SP_TrashIcon, "vdDelete");
    auto *bar2 = makeBar(this);
    m_objects = command(bar2, QStringLiteral("Oбъекты"), QStyle::SP_DirIcon, "vdObjects");
    m_deleteObject = command(bar2, QStringLiteral("Удалить объект"), QStyle::SP_TrashIcon, "vdDeleteObject");
    connect(m_add, &QAction::triggered, this, &ActivityTypePage::AddVd);
    connect(m_delete, &QAction::triggered, this, &ActivityTypePage::DeleteVd);
    connect(m_objects, &QAction::triggered, this, &ActivityTypePage::ShowObjects);
    connect(m_deleteObject, &QAction::triggered, this, &ActivityTypePage::DeleteLinkedObject);
    // Created once with the page and reused, so ShowObjects only has to open it.
    m_distribution = new TForm12(m_ctx.data, m_ctx.idDb, this);

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(bar);
    lay->addWidget(m_grid, 1);
    lay->addWidget(bar2);
    lay->addWidget(m_objectsGrid, 1);
}

void ActivityTypePage::AddVd()
{
    // The class is chosen before anything is written, so a cancelled picker leaves no
    // pseudo-object behind.
    TForm3 *picker = classesOf(m_ctx, this);
    picker->setMode(TForm3::Mode::Picker);
    if (picker->exec() != QDialog::Accepted)
        return;
    const auto chosen = picker->currentClass();
    if (!chosen)
        return;
    kt::MemTable &objects = m_ctx.data->Mem_objects;
    // Only an empty list gets the pseudo-object. The first activity type creates it, and the
    // second finds one row and is linked to the current object. With the list closed this step is
    // skipped, and linkActivityType then returns without writing.
    if (objects.isOpen() && objects.isEmpty()) {
        // The subject's activity types live on one pseudo-object.
        const bool made = guarded(this, [&] {
            objects.append();
            // currentSubject is a callback that may not be set; calling it then would throw, so
            // the field gets a null value instead.
            objects.setValue(QStringLiteral("id_subject"), m_ctx.data->currentSubject ? m_ctx.data->currentSubject() : QVariant());
            objects.setValue(QStringLiteral("code_ter"), 0);
            objects.setValue(QStringLiteral("id_object"), kt::nextObjectId(m_ctx.idDb));
            // Marks the row as the holder of activity types; AddObject writes false here.
            objects.setValue(QStringLiteral("vd"), true);
            objects.setValue(QStringLiteral("soc"), false);
            objects.post();
        });
        // Without the object there is nothing to link to, so the row is dropped and the command
        // ends.
        if (!made) {
            objects.cancel();
            return;
        }
        m_ctx.data->checkRecCount(objects);
    }
    // Runs after the object is posted, because it needs a current object. It shows its own
    // messages for a duplicate or a refused write.
    linkActivityType(m_ctx, chosen->id_ved_class, chosen->name, chosen->id_type_law, this);
    m_ctx.data->checkRecCount(m_ctx.data->Table_join);
}

void ActivityTypePage::DeleteVd()
{
    kt::MemTable &links = m_ctx.data->Table_join;
    // An empty or closed list is passed over, but the controls are still re-evaluated below.
    if (links.isOpen() && !links.isEmpty())
        guarded(this, [&] { links.remove(); });
    m_ctx.data->checkRecCount(links);
}

void ActivityTypePage::ShowObjects()
{
    kt::MemTable &links = m_ctx.data->Table_join;
    // The window needs at least one activity type to work with, so it does not open on an empty
    // list.
    if (!links.isOpen() || links.isEmpty())
        return;
    m_distribution->exec();
}

void ActivityTypePage::DeleteLinkedObject()
{
    // Removes the current row of the lower grid without asking first. Unlike DeleteObject, it
    // makes no call to change the subject's object count.
    kt::MemTable &linked = m_ctx.data->MemTable_vd_Objects;
    if (linked.isOpen() && !linked.isEmpty())
        guarded(this, [&] { linked.remove(); });
}

} // namespace kt::reg
