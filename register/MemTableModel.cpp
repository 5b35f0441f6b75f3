/*
 * Shows an in-memory table in Qt views and keeps the view, the table and a navigator bar in step.
 * MemTableModel holds no rows of its own: it reads the table on demand and turns the table's
 * signals into model signals, adding one extra row at the end while the table is inserting.
 * bindCurrentRow carries the current row both ways between view and table. Model rows count from 0
 * and the table's recNo from 1, so the code converts between them. A database error thrown in
 * setData or in an action run through guarded is shown to the user instead of leaving the slot.
 */
#include "register/MemTableModel.h"

#include "data/Db.h"
#include "data/Filter.h"

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QTableView>
#include <QToolBar>
#include <QMenu>
#include <QSettings>
#include <QSortFilterProxyModel>
#include "data/Home.h"
#include <QSignalBlocker>

namespace kt::reg {

// The table is held by reference and must outlive the model. m_extra is read from the table last,
// so a model built while an insert is under way counts the new row from the start.
MemTableModel::MemTableModel(kt::MemTable &table, QList<GridColumn> columns, QObject *parent)
    : QAbstractTableModel(parent), m_table(table), m_columns(std::move(columns))
{
    connect(&m_table, &kt::MemTable::rowsReset, this, &MemTableModel::tableReset);
    connect(&m_table, &kt::MemTable::stateChanged, this, &MemTableModel::stateChanged);
    connect(&m_table, &kt::MemTable::rowChanged, this, &MemTableModel::rowChanged);
    m_extra = insertRowShown();
}

// Field names match without regard to case; the first match wins, and -1 means that no column
// shows the field.
int MemTableModel::columnOf(const QString &field) const
{
    for (int i = 0; i < m_columns.size(); ++i)
        if (m_columns.at(i).field.compare(field, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// A closed table has no insert row. m_extra is the copy of this answer that the views have been
// told about; the two may differ until stateChanged or tableReset catches up.
bool MemTableModel::insertRowShown() const
{
    return m_table.isOpen() && m_table.state() == kt::MemTable::State::Insert;
}

void MemTableModel::tableReset()
{
    // m_extra changes between the begin and end calls, so rowCount already gives the new number
    // when the views reread the model.
    beginResetModel();
    m_extra = insertRowShown();
    endResetModel();
}

void MemTableModel::stateChanged()
{
    const bool extra = insertRowShown();
    if (extra != m_extra) {
        // The insert row sits after the stored ones: with 5 records it is model row 5, and
        // rowCount goes from 5 to 6.
        const int row = m_table.isOpen() ? m_table.recordCount() : 0;
        if (extra) {
            beginInsertRows({}, row, row);
            m_extra = true;
            endInsertRows();
        } else {
            beginRemoveRows({}, row, row);
            m_extra = false;
            endRemoveRows();
        }
    }
    // The cells are repainted even when the row count stays, since leaving an edit can change
    // values. An empty model has no last cell to name, so nothing is sent for it.
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void MemTableModel::rowChanged(int row)
{
    // A row outside the present range is dropped, because no valid index could be built for it.
    if (row >= 0 && row < rowCount())
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

int MemTableModel::rowCount(const QModelIndex &parent) const
{
    // The model is flat, so a cell has no children, and a closed table reads as empty.
    if (parent.isValid() || !m_table.isOpen())
        return 0;
    return m_table.recordCount() + (m_extra ? 1 : 0);
}

int MemTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant MemTableModel::cell(int row, int fieldIndex) const
{
    if (fieldIndex < 0)
        return {};
    // The row being inserted is not among the stored rows yet, so its values come from the table's
    // current row. With 5 records, rows 0 to 4 go through valueAt and row 5 through value.
    if (m_extra && row == m_table.recordCount())
        return m_table.value(fieldIndex);
    return m_table.valueAt(row, fieldIndex);
}

QString MemTableModel::text(const QVariant &v, const GridColumn &c, int fieldIndex) const
{
    // The column's own display function comes first and is given null values too, so it decides
    // what an empty cell says. Without one, null is blank.
    if (c.display)
        return c.display(v);
    if (v.isNull())
        return {};
    if (fieldIndex >= 0 && m_table.fields().at(fieldIndex).type == kt::Field::Date) {
        const QDate d = v.toDate();
        // A value that does not convert to a date is shown as its plain text, so it stays visible
        // instead of turning blank.
        return d.isValid() ? d.toString(QStringLiteral("dd.MM.yyyy")) : v.toString();
    }
    // Numbers read the same in every grid: whole numbers as plain digits,
    // fractions with a decimal comma, no digit grouping.
    if (fieldIndex >= 0) {
        const kt::Field::Type type = m_table.fields().at(fieldIndex).type;
        if (type == kt::Field::Float || type == kt::Field::Integer)
            return kt::Filter::displayText(v, type);
    }
    return v.toString();
}

QVariant MemTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() >= m_columns.size())
        return {};
    const GridColumn &c = m_columns.at(index.column());
    // The field is looked up by name because the order of the columns need not be that of the
    // table's fields. The result may be negative, so the roles below test it before asking for the
    // field's type.
    const int fi = m_table.fieldIndex(c.field);
    const QVariant v = cell(index.row(), fi);
    switch (role) {
    case Qt::DisplayRole:
        // A check box column gives no text, or the view would draw the value beside the box.
        return c.checkBox ? QVariant() : QVariant(text(v, c, fi));
    case Qt::EditRole:
        // Editing gets a real QDate, so a delegate that picks its editor by value type sees a
        // date; null stays an empty QVariant.
        if (fi >= 0 && m_table.fields().at(fi).type == kt::Field::Date)
            return v.isNull() ? QVariant() : QVariant(v.toDate());
        return v;
    case Qt::CheckStateRole:
        if (c.checkBox)
            return v.toBool() ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::TextAlignmentRole: {
        if (c.checkBox)
            return int(Qt::AlignCenter);
        const kt::Field::Type type = fi >= 0 ? m_table.fields().at(fi).type : kt::Field::Text;
        // Numbers align right only when shown as numbers. A display function may turn an id into a
        // name, which then reads from the left.
        if (!c.display && (type == kt::Field::Integer || type == kt::Field::Float))
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    }
    case Qt::FontRole:
        if (c.bold) {
            QFont f;
            f.setBold(true);
            return f;
        }
        return {};
    default:
        return {};
    }
}

bool MemTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid())
        return false;
    const GridColumn &c = m_columns.at(index.column());
    if (c.readOnly)
        return false;
    // A click on a box arrives as Qt::CheckStateRole. Roles other than that and Qt::EditRole are
    // refused before the table is touched.
    const bool check = c.checkBox && role == Qt::CheckStateRole;
    if (!check && role != Qt::EditRole)
        return false;
    try {
        // The table must stand on the edited row first, since setValue names only a field. Model
        // row 2 is record 3. The insert row has no record number to move to, and the table is
        // already on it.
        const bool extraRow = m_extra && index.row() == m_table.recordCount();
        if (!extraRow && m_table.recNo() != index.row() + 1)
            m_table.setRecNo(index.row() + 1);
        QVariant v = value;
        // Only Qt::Checked becomes true; the unchecked and partly checked states become false.
        // Text made of blanks alone is stored as null, so a cleared cell does not hold an empty
        // string.
        if (check)
            v = (value.toInt() == Qt::Checked);
        else if (v.typeId() == QMetaType::QString && v.toString().trimmed().isEmpty())
            v = QVariant();
        m_table.setValue(c.field, v);
        // A check box toggled in place is posted like any edit.
        if (check)
            m_table.post();
    } catch (const kt::DbError &e) {
        if (onError)
            onError(e.message());
        else
            showError(nullptr, e.message());
        return false;
    }
    // The whole row is announced, not just the cell, so that columns depending on the new value
    // are redrawn too.
    emit dataChanged(index.siblingAtColumn(0), index.siblingAtColumn(columnCount() - 1));
    return true;
}

QVariant MemTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The row header falls through to the base class, which numbers the rows from 1.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < m_columns.size())
        return m_columns.at(section).caption;
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags MemTableModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (!index.isValid())
        return f;
    const GridColumn &c = m_columns.at(index.column());
    // A check box can be toggled even when setEditable is off, and it never opens a text editor;
    // m_editable governs the other columns only.
    if (c.checkBox && !c.readOnly)
        f |= Qt::ItemIsUserCheckable;
    if (m_editable && !c.readOnly && !c.checkBox)
        f |= Qt::ItemIsEditable;
    return f;
}

void showError(QWidget *parent, const QString &text)
{
    // Without a parent the box attaches to the active window, so it stays in front of the window
    // in use.
    QMessageBox::critical(parent ? parent : QApplication::activeWindow(), QStringLiteral("Ошибка"), text);
}

bool guarded(QWidget *parent, const std::function<void()> &action)
{
    // DbError is caught first so that its own message() is shown. An exception of neither kind
    // passes on to the caller.
    try {
        action();
        return true;
    } catch (const kt::DbError &e) {
        showError(parent, e.message());
    } catch (const std::exception &e) {
        showError(parent, QString::fromUtf8(e.what()));
    }
    return false;
}

void commitEdits(QTableView *view)
{
    // Moving the current index away commits and closes an open cell editor.
    const QModelIndex cur = view->currentIndex();
    if (!cur.isValid())
        return;
    // NoUpdate leaves the selection as it is. The handler in bindCurrentRow ignores an invalid
    // current index, so this detour does not move the table.
    view->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    view->selectionModel()->setCurrentIndex(cur, QItemSelectionModel::NoUpdate);
}

// The view must have its model already, because the handler is tied to the selection model that
// exists now; a model set later brings a new one. Pass the proxy when the view shows one, so that
// rows are translated both ways. The two directions do not chase each other, since each compares
// rows first and stops when they agree.
void bindCurrentRow(QTableView *view, MemTableModel *model, QSortFilterProxyModel *proxy)
{
    kt::MemTable *table = &model->table();
    auto toView = [model, proxy](int row, int col) {
        const QModelIndex src = model->index(row, col);
        return proxy ? proxy->mapFromSource(src) : src;
    };
    auto syncView = [view, model, table, toView] {
        if (!table->isOpen())
            return;
        int row = table->recNo() - 1;
        if (table->state() == kt::MemTable::State::Insert)
            row = table->recordCount();
        const QModelIndex cur = view->currentIndex();
        // This covers a recNo of 0, which gives row -1, and a table that is ahead of the model.
        if (row < 0 || row >= model->rowCount())
            return;
        // The user's column is kept; column 0 serves when there was no current cell.
        const QModelIndex target = toView(row, cur.isValid() ? cur.column() : 0);
        if (!cur.isValid() || cur.row() != target.row())
            view->setCurrentIndex(target);
    };
    QObject::connect(table, &kt::MemTable::currentChanged, view, syncView);
    QObject::connect(table, &kt::MemTable::stateChanged, view, syncView);
    // A view drops its current index when its model resets. The queued call runs after that,
    // whatever the order in which the slots were connected.
    QObject::connect(model, &QAbstractItemModel::modelReset, view, syncView, Qt::QueuedConnection);
    QObject::connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, view,
                     [view, table, proxy, syncView](const QModelIndex &current, const QModelIndex &) {
                         if (!current.isValid() || !table->isOpen())
                             return;
                         const int row = proxy ? proxy->mapToSource(current).row() : current.row();
                         const bool onInsertRow = table->state() == kt::MemTable::State::Insert
                                                  && row == table->recordCount();
                         if (onInsertRow || table->recNo() == row + 1)
                             return;
                         // The view is put back only after the selection model has finished
                         // reporting this change, not from inside its signal.
                         if (!guarded(view, [&] { table->setRecNo(row + 1); }))
                             QMetaObject::invokeMethod(view, syncView, Qt::QueuedConnection);
                     });
}

// Restores first and connects the saving last, so the widths set here do not write the settings
// back. The view needs its model beforehand, as the columns are counted from it.
void persistColumns(QTableView *view, const QString &key)
{
    auto *header = view->horizontalHeader();
    {
        QSettings s(kt::home::profileIni(), QSettings::IniFormat);
        s.beginGroup(key);
        const QStringList hidden = s.value(QStringLiteral("hidden")).toStringList();
        const QStringList widths = s.value(QStringLiteral("widths")).toStringList();
        const int n = view->model()->columnCount();
        // Every caption is read whole: a column starts at least as wide as
        // its caption; the user's saved widths then apply.
        const QFontMetrics fm = header->fontMetrics();
        for (int i = 0; i < n; ++i) {
            const QString caption = view->model()->headerData(i, Qt::Horizontal).toString();
            // A caption 70 pixels wide gives a column of at least 86; one that is already wider
            // stays.
            view->setColumnWidth(i, qMax(view->columnWidth(i), fm.horizontalAdvance(caption) + 16));
        }
        // The lists are matched by position, so one whose length differs from the present number
        // of columns is ignored.
        if (hidden.size() == n)
            for (int i = 0; i < n; ++i)
                view->setColumnHidden(i, hidden.at(i) == QLatin1String("1"));
        // A hidden column is saved with width 0. That entry is skipped, so the column keeps a
        // usable width for when it is shown again.
        if (widths.size() == n)
            for (int i = 0; i < n; ++i)
                if (widths.at(i).toInt() > 0)
                    view->setColumnWidth(i, widths.at(i).toInt());
    }
    // Both lists are written in column order with one entry per column. The lambda copies view and
    // key because the handlers run long after this call has returned.
    auto save = [view, key] {
        QSettings s(kt::home::profileIni(), QSettings::IniFormat);
        s.beginGroup(key);
        QStringList hidden, widths;
        for (int i = 0; i < view->model()->columnCount(); ++i) {
            hidden << (view->isColumnHidden(i) ? QStringLiteral("1") : QStringLiteral("0"));
            widths << QString::number(view->isColumnHidden(i) ? 0 : view->columnWidth(i));
        }
        s.setValue(QStringLiteral("hidden"), hidden);
        s.setValue(QStringLiteral("widths"), widths);
    };
    QObject::connect(header, &QHeaderView::sectionResized, view, save);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(header, &QWidget::customContextMenuRequested, view, [view, save](const QPoint &pos) {
        QMenu menu(view);
        for (int i = 0; i < view->model()->columnCount(); ++i) {
            QString caption = view->model()->headerData(i, Qt::Horizontal).toString();
            // A column without a caption still needs an entry to click, so it is named by its
            // position: the third one reads "(3)".
            if (caption.trimmed().isEmpty())
                caption = QStringLiteral("(%1)").arg(i + 1);
            QAction *a = menu.addAction(caption);
            a->setCheckable(true);
            a->setChecked(!view->isColumnHidden(i));
            QObject::connect(a, &QAction::toggled, view, [view, i, save](bool on) {
                view->setColumnHidden(i, !on);
                // A column that comes back too narrow to see or grab gets 100 pixels before the
                // widths are saved.
                if (on && view->columnWidth(i) < 20)
                    view->setColumnWidth(i, 100);
                save();
            });
        }
        menu.exec(view->horizontalHeader()->mapToGlobal(pos));
    });
}

// The actions work on the table, and the grid follows only if bindCurrentRow has tied the two. The
// view is their context object, so they stop working if it is destroyed before the bar.
QToolBar *makeNavigator(QWidget *parent, QTableView *view, MemTableModel *model,
                        const QList<NavigatorButton> &buttons, std::function<void()> refresh)
{
    auto *bar = new QToolBar(parent);
    bar->setIconSize(QSize(16, 16));
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    kt::MemTable *table = &model->table();
    QStyle *st = bar->style();
    for (const NavigatorButton &b : buttons) {
        QAction *a = nullptr;
        switch (b.kind) {
        case NavigatorButton::Prior:
            a = bar->addAction(st->standardIcon(QStyle::SP_ArrowUp), b.hint, view, [view, table] {
                guarded(view, [&] { table->prior(); });
            });
            a->setObjectName(QStringLiteral("navPrior"));
            break;
        case NavigatorButton::Next:
            a = bar->addAction(st->standardIcon(QStyle::SP_ArrowDown), b.hint, view, [view, table] {
                guarded(view, [&] { table->next(); });
            });
            a->setObjectName(QStringLiteral("navNext"));
            break;
        case NavigatorButton::Insert:
            a = bar->addAction(st->standardIcon(QStyle::SP_FileDialogNewFolder), b.hint, view, [view, table] {
                guarded(view, [&] { table->append(); });
                view->setFocus();
            });
            a->setObjectName(QStringLiteral("navInsert"));
            break;
        case NavigatorButton::Delete:
            a = bar->addAction(st->standardIcon(QStyle::SP_TrashIcon), b.hint, view, [view, table] {
                // A row that was never posted has nothing stored to remove, so it is simply
                // cancelled.
                if (table->state() == kt::MemTable::State::Insert) {
                    table->cancel();
                    return;
                }
                if (table->isEmpty())
                    return;
                guarded(view, [&] { table->remove(); });
            });
            a->setObjectName(QStringLiteral("navDelete"));
            break;
        case NavigatorButton::Post:
            a = bar->addAction(st->standardIcon(QStyle::SP_DialogApplyButton), b.hint, view, [view, table] {
                // An open cell editor still holds its text; without this step the post would miss
                // the cell being typed in.
                commitEdits(view);
                guarded(view, [&] { table->postIfEditing(); });
            });
            a->setObjectName(QStringLiteral("navPost"));
            break;
        case NavigatorButton::Cancel:
            a = bar->addAction(st->standardIcon(QStyle::SP_DialogCancelButton), b.hint, view,
                               [table] { table->cancel(); });
            a->setObjectName(QStringLiteral("navCancel"));
            break;
        case NavigatorButton::Refresh:
            a = bar->addAction(st->standardIcon(QStyle::SP_BrowserReload), b.hint, view, [view, refresh] {
                // The function is empty by default, and calling an empty std::function throws.
                if (refresh)
                    guarded(view, refresh);
            });
            a->setObjectName(QStringLiteral("navRefresh"));
            break;
        }
        a->setToolTip(b.hint);
        a->setStatusTip(b.hint);
    }
    return bar;
}

} // namespace kt::reg
