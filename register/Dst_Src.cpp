/*
 * Shows two grids over in-memory tables, free objects above and linked ones below, and moves rows
 * between them. The constructor prepares the query for the upper table, and showing the window
 * runs it through reload. Double-click, Delete and drag and drop end in linkSelected or
 * unlinkSelected, which collect object ids from the selection, change the shared linked table one
 * row at a time and then reload the upper list and the counters. The event filter turns mouse
 * movement into a drag whose data names only the source grid, so the rows moved are those selected
 * when the queued move runs.
 */
#include "register/Dst_Src.h"

#include "data/RegisterRows.h"
#include "data/Db.h"
#include "data/MaxId.h"
#include "data/ObjectsTabData.h"
#include "grid/ErrorBox.h"
#include "grid/Grid.h"
#include "grid/MemTableSource.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

using kt::Grid;
using kt::GridColumn;

namespace {
// Data type private to this window's drags. The payload is "upper" or "lower", the grid the drag
// began in, and carries no row ids.
const char *kMime = "application/x-kartoteka-objects";

// One column set serves both grids, so a row looks the same before and after a move. OKATO and
// adr_index are present but hidden.
QList<GridColumn> objectColumns()
{
    auto c = [](const char *f, const char *caption, bool hidden = false, int width = 100) {
        GridColumn g = kt::fieldColumn(f, QString::fromUtf8(caption), width, true);
        g.visible = !hidden;
        return g;
    };
    return {c("name", "Наименование объекта", false, 220), c("OKVED_object", "ОКВЭД"), c("code_ter", "Код региона"),
            c("OKATO", "ОКАТО", true), c("adr_MO", "Населенный пункт"), c("adr_street", "Улица"),
            c("adr_building", "№ дома"), c("adr_index", "Индекс", true)};
}

// A grid of the window: whole rows, several at a time, dragged to the other
// grid; sorted by a click on a title.
Grid *makeView(QWidget *parent, const char *name, kt::MemTable &table, const QList<GridColumn> &cols)
{
    Grid *v = kt::tableGrid(table, cols, parent, QString::fromLatin1(name));
    v->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Double-click moves a row here, so it must not open a cell editor.
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->setRowHeight(18);
    v->horizontalHeader()->setStretchLastSection(true);
    v->setAcceptDrops(true);
    v->viewport()->setAcceptDrops(true);
    return v;
}
} // namespace

TForm12::TForm12(kt::ObjectsTabData *data, const QSqlDatabase &idDb, QWidget *parent)
    : QDialog(parent), m_data(data), m_idDb(idDb)
{
    setWindowTitle(QStringLiteral("Объекты"));
    setObjectName(QStringLiteral("Form12"));
    // The free list is read over the connection the Mem_objects driver uses; idDb stands in only
    // when that table has no driver.
    m_freeDriver.setDatabase(data->Mem_objects.driver() ? data->Mem_objects.driver()->database() : idDb);
    m_freeDriver.setSelectSql(kt::rows::freeObjectsSql());
    // The subject and activity type are looked up each time the hook runs, not captured when it is
    // set, so a reload follows whatever rows are current then. With no subject callback, or no
    // activity row, a null value is passed on.
    m_freeDriver.setHook([this](kt::DataDriver &d, kt::DataDriver::Command, const kt::Record *) {
        d.setParam(QStringLiteral("id_subject"), kt::paramInt(m_data->currentSubject ? m_data->currentSubject() : QVariant()));
        d.setParam(QStringLiteral("id_ved_class"), kt::paramInt(m_data->Table_join.isOpen() && !m_data->Table_join.isEmpty()
                                                                    ? m_data->Table_join.value(QStringLiteral("id_ved_class"))
                                                                    : QVariant()));
    });
    m_free.setDriver(&m_freeDriver);
    m_free.declareField(QStringLiteral("vd"), kt::Field::Boolean);
    m_free.declareField(QStringLiteral("soc"), kt::Field::Boolean);

    const QList<GridColumn> cols = objectColumns();
    m_upper = makeView(this, "DBGridEh1", m_free, cols);
    // The lower grid works directly on the shared MemTable_vd_Objects, not on a copy, so changes
    // made here show up for every other user of that table.
    m_lower = makeView(this, "DBGridEh2", data->MemTable_vd_Objects, cols);
    // The upper grid filters by its title filter row (a text is found in its
    // column at once), the lower one has none.
    m_upper->gridHeader()->setFilterDelay(0);
    m_lower->gridHeader()->setFilterRowVisible(false);
    // Both objects are watched because key presses reach the view itself, while mouse and drag
    // events reach its viewport.
    for (QTableView *v : {m_upper, m_lower}) {
        v->viewport()->installEventFilter(this);
        v->installEventFilter(this);
    }
    // Makes the clicked row the only selected one first, because linkSelected acts on the whole
    // selection and would otherwise take other marked rows along.
    connect(m_upper, &QTableView::doubleClicked, this, [this](const QModelIndex &i) {
        m_upper->selectionModel()->select(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        linkSelected();
    });
    connect(m_lower, &QTableView::doubleClicked, this, [this](const QModelIndex &i) {
        m_lower->selectionModel()->select(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        unlinkSelected();
    });

    auto *status = new QStatusBar(this);
    status->setSizeGripEnabled(false);
    m_total = new QLabel(this);
    m_total->setObjectName(QStringLiteral("total"));
    m_chosen = new QLabel(this);
    m_chosen->setObjectName(QStringLiteral("chosen"));
    status->addWidget(m_total, 1);
    status->addWidget(m_chosen, 1);
    auto *lay = new QVBoxLayout(this);
    lay->addWidget(m_upper, 1);
    lay->addWidget(m_lower, 1);
    lay->addWidget(status);
    resize(760, 520);
}

void TForm12::showEvent(QShowEvent *event)
{
    kt::guarded(this, [this] { reload(); });
    QDialog::showEvent(event);
}

// Closing and reopening runs the select again with fresh parameters. The linked table is not
// reread here, only counted.
void TForm12::reload()
{
    m_free.close();
    m_free.open();
    updateCounters();
}

// The total is the sum of both tables: 7 free and 3 linked objects show as 10 in total and 3
// chosen. A table that is not open counts as 0.
void TForm12::updateCounters()
{
    const int linked = m_data->MemTable_vd_Objects.isOpen() ? m_data->MemTable_vd_Objects.recordCount() : 0;
    const int free = m_free.isOpen() ? m_free.recordCount() : 0;
    m_total->setText(QStringLiteral("Всего: %1").arg(free + linked));
    m_chosen->setText(QStringLiteral("Выбрано: %1").arg(linked));
}

QWidget *TForm12::upperFilterRow() const { return m_upper->gridHeader(); }

// Turns marked rows into object ids. Callers need ids rather than row numbers, since adding,
// removing or locating rows makes row numbers unreliable. Rows outside the table are dropped.
QList<int> TForm12::selectedObjects(Grid *view, kt::MemTable &table) const
{
    QList<int> ids;
    const int idField = table.fieldIndex(QStringLiteral("id_object"));
    // The selected rows (every row when the whole grid is selected), as the
    // grid shows them.
    for (int source : view->markedRows())
        if (source >= 0 && source < table.recordCount())
            ids << table.valueAt(source, idField).toInt();
    return ids;
}

// Copies each selected free object into a new row of the linked table and posts it separately, so
// rows posted before a failure stay linked.
void TForm12::linkSelected()
{
    if (!m_free.isOpen() || !m_data->Table_join.isOpen() || m_data->Table_join.isEmpty())
        return;
    // Collected before the loop, because locate moves the current row of the upper table.
    const QList<int> ids = selectedObjects(m_upper, m_free);
    kt::MemTable &linked = m_data->MemTable_vd_Objects;
    kt::guarded(this, [&] {
        for (int id : ids) {
            if (!m_free.locate({QStringLiteral("id_object")}, {id}))
                continue;
            const kt::Record src = m_free.currentRecord();
            linked.append();
            for (const kt::Field &f : m_free.fields()) {
                // Copies only fields the linked table also has. id_vd is left out, whatever its
                // letter case, because the new link gets its own identifier below.
                if (linked.fieldIndex(f.name) >= 0 && f.name.compare(QLatin1String("id_vd"), Qt::CaseInsensitive) != 0)
                    linked.setValue(f.name, src.value(f.name));
            }
            // Fetched inside the loop, so each link asks for its own identifier, over the separate
            // id connection.
            linked.setValue(QStringLiteral("id_vd"), kt::nextLinkId(m_idDb));
            linked.post();
        }
    });
    // A failure between append and post leaves the linked table in insert state. Cancelling drops
    // that half-filled row, which would otherwise stay pending in the shared table.
    if (linked.state() == kt::MemTable::State::Insert)
        linked.cancel();
    // Runs after a failure too, so the upper list and counters reflect the rows that did get
    // through.
    kt::guarded(this, [this] { reload(); });
}

// Finds each selected object again by id and removes its row from the linked table. The ids are
// read first because every removal shifts the rows after it; an id no longer found is skipped.
void TForm12::unlinkSelected()
{
    kt::MemTable &linked = m_data->MemTable_vd_Objects;
    if (!linked.isOpen() || linked.isEmpty())
        return;
    const QList<int> ids = selectedObjects(m_lower, linked);
    kt::guarded(this, [&] {
        for (int id : ids) {
            if (linked.locate({QStringLiteral("id_object")}, {id}))
                linked.remove();
        }
    });
    kt::guarded(this, [this] { reload(); });
}

// Handles the events of the two grids and their viewports. Cases that return true keep the event
// from the grid; the others fall through to the base class, so normal selection still works.
bool TForm12::eventFilter(QObject *watched, QEvent *event)
{
    QTableView *view = nullptr;
    for (QTableView *v : {m_upper, m_lower})
        if (watched == v || watched == v->viewport())
            view = v;
    if (!view)
        return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress:
        if (view == m_lower && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete) {
            unlinkSelected();
            return true;
        }
        break;
    case QEvent::MouseButtonPress: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() == Qt::LeftButton) {
            // Only remembered here. The press still goes on to the grid, which selects the row
            // that a later drag will move.
            m_pressPos = me->position().toPoint();
            m_pressView = view;
        }
        break;
    }
    case QEvent::MouseMove: {
        auto *me = static_cast<QMouseEvent *>(event);
        // A drag needs a press in this same grid and enough movement. With a start distance of 10,
        // a shift of 6 by 5 pixels (11) starts it, and 4 by 5 (9) does not.
        if (m_pressView == view && (me->buttons() & Qt::LeftButton)
            && (me->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
            // Cleared before exec, which runs its own event loop, so further mouse moves cannot
            // start a second drag.
            m_pressView = nullptr;
            auto *drag = new QDrag(view);
            auto *mime = new QMimeData;
            mime->setData(QString::fromLatin1(kMime), view == m_upper ? "upper" : "lower");
            drag->setMimeData(mime);
            drag->exec(Qt::MoveAction);
            return true;
        }
        break;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // Enter and move events both derive from QDropEvent, so one cast serves both cases.
        auto *de = static_cast<QDropEvent *>(event);
        const QByteArray from = de->mimeData()->data(QString::fromLatin1(kMime));
        // Only a drag from the opposite grid is accepted. Anything else is ignored yet still
        // consumed, so the grid's own drop handling never sees it.
        if ((view == m_lower && from == "upper") || (view == m_upper && from == "lower")) {
            de->acceptProposedAction();
            return true;
        }
        de->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto *de = static_cast<QDropEvent *>(event);
        const QByteArray from = de->mimeData()->data(QString::fromLatin1(kMime));
        de->acceptProposedAction();
        // The move is queued rather than called, so the tables are not changed and reloaded while
        // the grid is still inside its drop event.
        if (view == m_lower && from == "upper")
            QMetaObject::invokeMethod(this, &TForm12::linkSelected, Qt::QueuedConnection);
        else if (view == m_upper && from == "lower")
            QMetaObject::invokeMethod(this, &TForm12::unlinkSelected, Qt::QueuedConnection);
        return true;
    }
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}
