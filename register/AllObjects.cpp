/*
 * Fills a grid with the register's objects from an in-memory table that is read in the background,
 * and deletes the selected objects on a worker thread. A refresh chooses the query by the
 * duplicates toggle and opens the table; when the rows are there, the position is written to the
 * panel and loaded() is emitted. A deletion collects ids from the selection, asks for
 * confirmation, works through its own database connection and ends with a new refresh. While it
 * runs, m_deleting keeps out both a refresh and a second deletion, and the destructor waits for
 * the worker.
 */
#include "register/AllObjects.h"

#include "data/Cascades.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "data/ResultQueries.h"
#include "grid/Grid.h"
#include "grid/MemTableSource.h"

#include <QAction>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace kt::reg {

namespace {

// A connection name no other thread uses.
QString workerConnectionName(const char *purpose)
{
    // Qt keeps connection names in one list for the whole process, and a connection may be used
    // only in the thread that created it. The counter gives each call a fresh name:
    // "all-objects-delete-0", then "all-objects-delete-1".
    static std::atomic_int counter{0};
    return QStringLiteral("%1-%2").arg(QString::fromLatin1(purpose)).arg(counter.fetch_add(1));
}

// Heading parts are separated by a bar, and the columns of one group repeat the same leading part.
// Keeping that part in one constant stops the group's headings from drifting apart.
const QString kAddress = QStringLiteral("Физический адрес объекта|");
const QString kLab = QStringLiteral("Лабораторные испытания|");
// The first letter of " Kоличество" is a Latin K.
const QString kPeople = QStringLiteral(" Kоличество населения под воздействием|");
const QString kResidents = QStringLiteral(" Жители населенных пунктов, находящиеся в зоне воздействия загрязнения|");

} // namespace

// The constructor uses this list twice, for the grid's columns and for the table's fields, so a
// column added here is declared in both. The names must match the fields of the queries letter for
// letter: "Р_air" begins with a Cyrillic letter, "P_water" with a Latin one.
QList<GridColumn> allObjectsColumns()
{
    GridColumn soc = readOnlyColumn("soc", QStringLiteral("Высокая гигиеническая значимость"), Field::Boolean, 90);
    soc.checkBox = true;
    GridColumn region = readOnlyColumn("code_ter", QStringLiteral("Код региона"), Field::Integer, 60);
    // The region code stays a declared field and a column, but starts out hidden.
    region.visible = false;
    GridColumn last = readOnlyColumn("date_last_inspection", QStringLiteral("Дата последней проверки"), Field::Date, 90);
    last.format = QStringLiteral("dd.MM.yyyy");
    return {readOnlyColumn("subj_name", QStringLiteral("Наименование субъекта"), Field::Text, 200),
            readOnlyColumn("inn", QStringLiteral("ИНН"), Field::Text, 105),
            readOnlyColumn("ogrn", QStringLiteral("ОГРН"), Field::Text, 130),
            readOnlyColumn("id_type", QStringLiteral("Тип"), Field::Text, 60),
            readOnlyColumn("id_object", QStringLiteral("№"), Field::Integer, 60),
            readOnlyColumn("obj_name", QStringLiteral("Наименование объекта"), Field::Text, 180),
            // The "OKATO" heading is in Latin letters.
            readOnlyColumn("OKATO", kAddress + QStringLiteral("OKATO"), Field::Integer, 95),
            readOnlyColumn("adr_MO", kAddress + QStringLiteral("Населенный пункт"), Field::Text, 130),
            readOnlyColumn("adr_street", kAddress + QStringLiteral("Улица"), Field::Text, 130),
            readOnlyColumn("adr_building", kAddress + QStringLiteral("Дом"), Field::Text, 50),
            readOnlyColumn("adr_index", kAddress + QStringLiteral("Индекс"), Field::Text, 60),
            soc,
            region,
            readOnlyColumn("number_of_labtext", kLab + QStringLiteral("Кол-во"), Field::Integer, 60),
            readOnlyColumn("number_of_labtest_violations", kLab + QStringLiteral("Кол-во испытаний не соответствующих нормативам"),
                Field::Integer, 130),
            readOnlyColumn("number_of_inspections", QStringLiteral("Количество проверок за последние 3 года"), Field::Integer, 100),
            last,
            readOnlyColumn("p_work", kPeople + QStringLiteral("Работники"), Field::Integer, 80),
            readOnlyColumn("P_customers_service", kPeople + QStringLiteral("Потребители услуг"), Field::Integer, 80),
            readOnlyColumn("P_customers_product", kPeople + QStringLiteral("Потребители товаров|непродовольственных"),
                Field::Integer, 110),
            readOnlyColumn("P_customers_food", kPeople + QStringLiteral("Потребители товаров|продовольственных"), Field::Integer, 110),
            readOnlyColumn("Р_air", kResidents + QStringLiteral("атмосферного воздуха"), Field::Integer, 90),
            readOnlyColumn("P_water", kResidents + QStringLiteral("водных объектов"), Field::Integer, 90),
            readOnlyColumn("P_soil", kResidents + QStringLiteral("почв"), Field::Integer, 90)};
}

// Sets up the table, the grid and the actions without reading anything; the list stays closed
// until refresh() is called. The refresh, duplicates and remove actions are used unchecked and
// must exist, while find and the callbacks may be left empty.
AllObjects::AllObjects(Context context, QObject *parent) : QObject(parent), m_ctx(std::move(context))
{
    All_Objects.setParent(this);
    m_driver.setDatabase(m_ctx.db);
    m_driver.setSelectSql(queries::allObjects());
    All_Objects.setDriver(&m_driver);
    // With this, open() returns before the rows have arrived. A failure can thus come in two ways,
    // through loadFailed below or as a DbError thrown in refresh(), and both clear the loading
    // text from panel 3.
    All_Objects.setAsyncOpen(true);
    connect(&All_Objects, &MemTable::loadFailed, this, [this](const QString &message) {
        if (m_ctx.setPanel)
            m_ctx.setPanel(3, QString());
        if (m_ctx.showError)
            m_ctx.showError(message);
    });
    // Every field with its type, so that both texts give the same fields (the
    // plain one leaves "ogrn" empty) whatever the first rows hold.
    for (const GridColumn &c : allObjectsColumns())
        All_Objects.declareField(c.field, c.type);
    // These two have no column, so the loop above does not cover them. The double click reads
    // id_subject.
    All_Objects.declareField(QStringLiteral("id_subject"), Field::Integer);
    All_Objects.declareField(QStringLiteral("OKVED_object"), Field::Text);

    Grid *grid = m_ctx.grid;
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Whole rows are selected because selectedObjects() asks for selectedRows(), which leaves out
    // rows selected only in part.
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid->setAlternatingRowColors(true);
    grid->setColumns(allObjectsColumns());
    m_source = new MemTableSource(All_Objects, grid);

    connect(m_ctx.refresh, &QAction::triggered, this, &AllObjects::refresh);
    // Each click flips the toggle, then the list is read again.
    m_ctx.duplicates->setCheckable(true);
    connect(m_ctx.duplicates, &QAction::triggered, this, &AllObjects::refresh);
    connect(m_ctx.remove, &QAction::triggered, this, &AllObjects::deleteSelected);
    if (m_ctx.find) {
        m_ctx.find->setShortcut(QKeySequence::Find);
        // The shortcut works only while the grid or a child of it has the focus, which is why the
        // action is also added to the grid.
        m_ctx.find->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        grid->addAction(m_ctx.find);
        connect(m_ctx.find, &QAction::triggered, this, [this] {
            if (All_Objects.isOpen())
                m_ctx.grid->showFindDialog();
        });
    }
    connect(grid, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        if (!All_Objects.isOpen() || !m_ctx.goToObject)
            return;
        // The clicked row is a position in the view; it has to be turned into the table's row
        // before values are read from the source.
        const int row = m_ctx.grid->gridModel()->sourceRow(index.row());
        const QVariant s = m_source->valueAt(row, QStringLiteral("id_subject"));
        const QVariant o = m_source->valueAt(row, QStringLiteral("id_object"));
        // A row that lacks either id leads nowhere, so the double click does nothing.
        if (!s.isNull() && !o.isNull())
            m_ctx.goToObject(s.toInt(), o.toInt());
    });
    connect(grid, &Grid::currentSourceRowChanged, this, &AllObjects::writePosition);
    updateActions();
}

AllObjects::~AllObjects()
{
    // Disconnecting comes first, so that a finished signal cannot reach an object that is being
    // destroyed. The wait lasts until the worker has gone through all its ids, as it has no stop
    // flag. The watcher is deleted here because its finished handler will no longer do so.
    for (QFutureWatcherBase *w : std::as_const(m_watchers)) {
        w->disconnect(this);
        w->waitForFinished();
        delete w;
    }
}

// The action's check mark is the only record of the mode; there is no second flag to keep in step.
bool AllObjects::duplicatesOnly() const { return m_ctx.duplicates->isChecked(); }

// Must be called after each change of m_deleting, since nothing else brings the actions into line
// with it.
void AllObjects::updateActions()
{
    m_ctx.refresh->setEnabled(!m_deleting);
    m_ctx.duplicates->setEnabled(!m_deleting);
    m_ctx.remove->setEnabled(!m_deleting);
    if (m_ctx.find)
        m_ctx.find->setEnabled(true);
}

// Scrolling the list empties panel 1 and shows the position in panel 3.
void AllObjects::writePosition()
{
    if (!m_ctx.setPanel || !All_Objects.isOpen())
        return;
    const QModelIndex cur = m_ctx.grid->currentIndex();
    // Counted from 1 in the order shown: view row 4 of 120 gives "5 из 120", and no current row
    // gives 0.
    const int row = cur.isValid() ? cur.row() + 1 : 0;
    m_ctx.setPanel(1, QString());
    m_ctx.setPanel(3, QString::number(row) + QStringLiteral(" из ")
                          + QString::number(m_ctx.grid->gridModel()->rowCount()));
}

void AllObjects::refresh()
{
    // The finished handler of a deletion has to clear m_deleting before it calls refresh(), or the
    // list would not be read again.
    if (m_deleting)
        return;
    // Read off the window's thread by the table itself: a read still under
    // way is dropped, the rows shown so far are freed in another thread.
    m_driver.setSelectSql(duplicatesOnly() ? queries::allObjectsDuplicates() : queries::allObjects());
    if (m_ctx.setPanel)
        m_ctx.setPanel(3, QStringLiteral("Загрузка..."));
    try {
        All_Objects.open();
    } catch (const DbError &e) {
        if (m_ctx.setPanel)
            m_ctx.setPanel(3, QString());
        if (m_ctx.showError)
            m_ctx.showError(e.message());
    }
    // One signal for the reads that the last one replaced.
    if (m_waiting)
        return;
    // Set before whenLoaded() so that the callback, even if called at once, leaves it false. While
    // it is true, further refreshes add no callback: three quick clicks end in one loaded().
    m_waiting = true;
    All_Objects.whenLoaded([this](bool) {
        m_waiting = false;
        writePosition();
        emit loaded();
    });
}

QList<int> AllObjects::selectedObjects() const
{
    QList<int> ids;
    if (!All_Objects.isOpen())
        return ids;
    // The rows in the order they were selected; deleted from the last one.
    const QModelIndexList rows = m_ctx.grid->selectionModel()->selectedRows();
    // One object can stand in several selected rows but is taken once: ids 7, 9, 7 are walked
    // backwards and give 7, 9. The index is signed, so the loop ends at -1 and an empty selection
    // skips it.
    for (qsizetype i = rows.size() - 1; i >= 0; --i) {
        const int row = m_ctx.grid->gridModel()->sourceRow(rows.at(i).row());
        const QVariant id = m_source->valueAt(row, QStringLiteral("id_object"));
        if (!id.isNull() && !ids.contains(id.toInt()))
            ids << id.toInt();
    }
    return ids;
}

void AllObjects::deleteSelected()
{
    if (m_deleting || !All_Objects.isOpen() || All_Objects.isEmpty())
        return;
    // Collected before the question is shown. The dialog runs its own event loop, in which the
    // list may be reloaded, yet what gets deleted is what was selected when the command was given.
    const QList<int> ids = selectedObjects();
    if (ids.isEmpty())
        return;
    // Refused while a run holds the register.
    try {
        // Checked before asking, so the user does not confirm something that is then refused.
        MemTable::checkWrite();
    } catch (const DbError &e) {
        if (m_ctx.showError)
            m_ctx.showError(e.message());
        return;
    }
    if (QMessageBox::question(m_ctx.grid->window(), QStringLiteral("Подтверждение"),
                              QStringLiteral("Удалить выделенные строки?"), QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No)
        != QMessageBox::Yes)
        return;
    startDelete(ids);
}

void AllObjects::startDelete(const QList<int> &ids)
{
    // The grid stops repainting until the deletion ends.
    m_deleting = true;
    updateActions();
    m_ctx.grid->setUpdatesEnabled(false);
    if (All_Objects.isLoading())
        All_Objects.close();  // the list is read again after the deletion
    // Shared by the worker, which writes it, and the timer's lambda, which reads it; the shared
    // pointer keeps it alive until the last of them lets go.
    auto progress = std::make_shared<std::atomic_int>(0);
    // Only the address goes to the worker. The connection in m_ctx.db belongs to this thread, so
    // the worker opens another one.
    const QString path = registerAddress(m_ctx.db);  // a file or a server register
    // The count deleted so far, in panel 3.
    const int total = int(ids.size());
    auto showProgress = [this, progress, total] {
        if (m_ctx.setPanel)
            m_ctx.setPanel(3, QStringLiteral("Удаление: %1 из %2").arg(progress->load()).arg(total));
    };
    showProgress();
    // Drops the lambda of the previous deletion, which would go on showing its old counter and
    // total.
    m_progressTimer.disconnect();
    connect(&m_progressTimer, &QTimer::timeout, this, showProgress);
    m_progressTimer.start(200);

    auto *watcher = new QFutureWatcher<Deleted>;
    m_watchers << watcher;
    ++m_running;
    // Connected before setFuture(), so that even a very short deletion cannot finish unnoticed.
    // The handler runs in this object's thread and may touch the grid.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        m_watchers.removeAll(watcher);
        --m_running;
        const Deleted result = watcher->future().takeResult();
        watcher->deleteLater();
        m_deleting = false;
        m_progressTimer.stop();
        updateActions();
        m_ctx.grid->setUpdatesEnabled(true);
        if (!result.error.isEmpty() && m_ctx.showError)
            m_ctx.showError(result.error);
        m_ctx.grid->clearSelection();
        // Emitted after a failure too, with the number of objects done before it.
        emit deleted(result.done);
        refresh();
    });
    // Everything is captured by value and "this" is left out, so the worker touches no member of
    // the object.
    watcher->setFuture(QtConcurrent::run([path, ids, progress]() {
        Deleted out;
        const QString name = workerConnectionName("all-objects-delete");
        try {
            QSqlDatabase db = openRegister(path, name);
            // The first error ends the loop: if the third of five ids fails, done is 2, the error
            // text is kept and the last two are not tried.
            for (int id : ids) {
                cascadeObjectById(db, id);
                progress->store(++out.done);
            }
        } catch (const DbError &e) {
            out.error = e.message();
        }
        // Reached after an error as well. The db handle has gone out of scope with the try block
        // by now, as Qt requires before a connection is removed.
        closeConnection(name);
        return out;
    }));
}

void AllObjects::saveLayout(QSettings &settings) const
{
    // The grid's object name is the key of the stored layout, so it must be set before saving and
    // be the same when restoring.
    m_ctx.grid->saveLayout(settings, m_ctx.grid->objectName(), Grid::WholeLayout);
}

void AllObjects::restoreLayout(QSettings &settings)
{
    m_ctx.grid->restoreLayout(settings, m_ctx.grid->objectName(), Grid::WholeLayout);
}

} // namespace kt::reg
