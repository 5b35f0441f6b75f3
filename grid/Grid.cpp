#include "grid/Grid.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace kt {

namespace {

// Cell editors: a drop-down of the shown names for pick-list columns, the
// line editor otherwise.
class GridDelegate : public QStyledItemDelegate {
public:
    GridDelegate(GridModel *model, QObject *parent) : QStyledItemDelegate(parent), m_model(model) {}

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const GridColumn &c = m_model->column(index.column());
        if (c.hasPickList()) {
            auto *box = new QComboBox(parent);
            box->addItems(c.items);
            return box;
        }
        return QStyledItemDelegate::createEditor(parent, option, index);
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        if (auto *box = qobject_cast<QComboBox *>(editor)) {
            box->setCurrentIndex(box->findText(index.data(Qt::EditRole).toString()));
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        if (auto *box = qobject_cast<QComboBox *>(editor)) {
            model->setData(index, box->currentText(), Qt::EditRole);
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }

private:
    GridModel *m_model;
};

} // namespace

Grid::Grid(QWidget *parent) : QTableView(parent), m_model(new GridModel(this)), m_header(new GridHeader(this))
{
    setHorizontalHeader(m_header);
    setModel(m_model);
    m_header->setGridModel(m_model);
    setItemDelegate(new GridDelegate(m_model, this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSortingEnabled(false);
    setWordWrap(false);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(8);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);

    connect(m_header, &QHeaderView::sectionClicked, this, &Grid::sectionClicked);
    connect(m_header, &GridHeader::headerContextMenu, this, &Grid::headerMenu);
    connect(m_model, &GridModel::columnFiltersChanged, this, &Grid::titleFiltersChanged);
    connect(m_model, &GridModel::editRejected, this, [this](const QString &msg) {
        // window-modal, not blocking: the edit stays as it was
        auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Ошибка"), msg, QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
    // Keep the current row across re-sorting and re-filtering.
    auto kept = std::make_shared<int>(-1);
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this, kept] { *kept = currentSourceRow(); });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this, kept] {
        const int r = *kept >= 0 ? m_model->gridRow(*kept) : -1;
        if (r >= 0)
            setCurrentIndex(m_model->index(r, qMax(0, currentIndex().column())));
        else if (m_model->rowCount() > 0)
            selectionModel()->setCurrentIndex(m_model->index(0, 0), QItemSelectionModel::NoUpdate);
        emit currentSourceRowChanged(currentSourceRow());
    });
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &cur) { emit currentSourceRowChanged(m_model->sourceRow(cur.row())); });
}

void Grid::setColumns(const QList<GridColumn> &columns)
{
    m_model->setColumns(columns);
    m_header->setLayoutDeferred(true);
    for (int c = 0; c < columns.size(); ++c) {
        setColumnWidth(c, columns.at(c).width);
        setColumnHidden(c, !columns.at(c).visible);
    }
    m_header->setLayoutDeferred(false);
    m_header->relayout();
}

void Grid::setSource(RowSource *source) { m_model->setSource(source); }

int Grid::currentSourceRow() const { return m_model->sourceRow(currentIndex().row()); }

void Grid::setCurrentSourceRow(int sourceRow)
{
    const int r = m_model->gridRow(sourceRow);
    if (r < 0)
        return;
    setCurrentIndex(m_model->index(r, qMax(0, currentIndex().column())));
    scrollTo(currentIndex());
}

QList<int> Grid::markedRows() const
{
    QList<int> rows;
    for (const QModelIndex &i : selectionModel()->selectedRows())
        rows.append(i.row());
    std::sort(rows.begin(), rows.end());
    for (int &r : rows)
        r = m_model->sourceRow(r);
    return rows;
}

QList<int> Grid::visibleColumns() const
{
    QList<int> out;
    for (int v = 0; v < m_header->count(); ++v) {
        const int l = m_header->logicalIndex(v);
        if (l >= 0 && l < m_model->columnCount() && !m_header->isSectionHidden(l))
            out.append(l);
    }
    return out;
}

QStringList Grid::visibleCaptions() const
{
    QStringList out;
    for (int l : visibleColumns())
        out.append(m_model->column(l).caption);
    return out;
}

void Grid::setColumnVisible(int column, bool visible)
{
    if (column < 0 || column >= m_model->columnCount() || isColumnHidden(column) == !visible)
        return;
    if (!visible)
        setProperty(QStringLiteral("hiddenWidth_%1").arg(column).toLatin1(), columnWidth(column));
    setColumnHidden(column, !visible);
    if (visible) {
        const QVariant w = property(QStringLiteral("hiddenWidth_%1").arg(column).toLatin1());
        if (w.isValid() && w.toInt() > 0)
            setColumnWidth(column, w.toInt());
    }
    m_header->relayout();
}

QString Grid::selectionAsText() const
{
    QList<int> rows;
    for (const QModelIndex &i : selectionModel()->selectedRows())
        rows.append(i.row());
    std::sort(rows.begin(), rows.end());
    const QList<int> cols = visibleColumns();
    QString out;
    for (int r : rows) {
        QStringList cells;
        for (int c : cols)
            cells.append(m_model->cellText(r, c));
        out += cells.join(u'\t') + QStringLiteral("\r\n");
    }
    return out;
}

void Grid::copySelection() const { QApplication::clipboard()->setText(selectionAsText()); }

int Grid::rowHeight() const { return verticalHeader()->defaultSectionSize(); }
void Grid::setRowHeight(int height) { verticalHeader()->setDefaultSectionSize(qMax(8, height)); }

bool Grid::findNext(const QString &text, int column, bool forward, bool wholeCell)
{
    const QString needle = foldText(text);
    if (needle.isEmpty() || m_model->rowCount() == 0)
        return false;
    const QList<int> cols = column >= 0 ? QList<int>{column} : visibleColumns();
    const int n = m_model->rowCount();
    const int cur = currentIndex().isValid() ? currentIndex().row() : (forward ? -1 : n);
    for (int r = forward ? cur + 1 : cur - 1; forward ? r < n : r >= 0; r += forward ? 1 : -1) {
        for (int c : cols) {
            const QString cell = foldText(m_model->cellText(r, c));
            if (wholeCell ? cell == needle : cell.contains(needle)) {
                const QModelIndex idx = m_model->index(r, c);
                selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                scrollTo(idx);
                return true;
            }
        }
    }
    return false;
}

void Grid::showFindDialog()
{
    FindDialog dlg(this);
    dlg.exec();
}

void Grid::keyPressEvent(QKeyEvent *e)
{
    if (e->matches(QKeySequence::Find)) {
        showFindDialog();
        return;
    }
    if (e->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    QTableView::keyPressEvent(e);
}

void Grid::sectionClicked(int logical)
{
    if (!m_header->pressOnLeaf())
        return;
    const Qt::SortOrder order = m_model->sortColumn() == logical && m_model->sortOrder() == Qt::AscendingOrder
                                    ? Qt::DescendingOrder
                                    : Qt::AscendingOrder;
    m_model->sort(logical, order);
    m_header->viewport()->update();
    if (currentIndex().isValid())
        scrollTo(currentIndex());
}

void Grid::headerMenu(const QPoint &globalPos)
{
    QMenu menu(this);
    QMenu *cols = menu.addMenu(QStringLiteral("Столбцы"));
    for (int v = 0; v < m_header->count(); ++v) {
        const int l = m_header->logicalIndex(v);
        QAction *a = cols->addAction(m_model->column(l).levels().join(QStringLiteral(" / ")));
        a->setCheckable(true);
        a->setChecked(!isColumnHidden(l));
        connect(a, &QAction::toggled, this, [this, l](bool on) {
            if (!on && visibleColumns().size() <= 1)
                return;  // the last visible column stays
            setColumnVisible(l, on);
        });
    }
    menu.addSeparator();
    menu.addAction(QStringLiteral("Снять фильтры"), this, [this] { m_header->clearFilters(); });
    menu.addAction(QStringLiteral("Без сортировки"), this, [this] {
        m_model->sort(-1);
        m_header->viewport()->update();
    });
    menu.addAction(QStringLiteral("Высота строк..."), this, [this] {
        bool ok = false;
        const int h = QInputDialog::getInt(this, QStringLiteral("Высота строк"), QStringLiteral("Высота строки, точек:"),
                                           rowHeight(), 8, 200, 1, &ok);
        if (ok)
            setRowHeight(h);
    });
    menu.addAction(QStringLiteral("Поиск (Ctrl+F)"), this, &Grid::showFindDialog);
    menu.exec(globalPos);
}

// ---- layout ----

void Grid::saveLayout(QSettings &s, const QString &name, int parts) const
{
    QStringList order, widths, visible;
    for (int v = 0; v < m_header->count(); ++v) {
        const int l = m_header->logicalIndex(v);
        const bool hidden = isColumnHidden(l);
        order.append(m_model->column(l).field);
        int w = columnWidth(l);
        if (hidden) {
            const QVariant hw = property(QStringLiteral("hiddenWidth_%1").arg(l).toLatin1());
            w = hw.isValid() ? hw.toInt() : m_model->column(l).width;
        }
        widths.append(QString::number(w));
        visible.append(hidden ? QStringLiteral("0") : QStringLiteral("1"));
    }
    s.beginGroup(name);
    // the fields name the columns; the order is kept only when asked for
    s.setValue(QStringLiteral("Columns"), order);
    s.setValue(QStringLiteral("Ordered"), bool(parts & ColumnOrder));
    if (parts & ColumnWidths)
        s.setValue(QStringLiteral("Widths"), widths);
    if (parts & ColumnVisibility)
        s.setValue(QStringLiteral("Visible"), visible);
    if (parts & RowHeight)
        s.setValue(QStringLiteral("RowHeight"), rowHeight());
    s.endGroup();
}

void Grid::restoreLayout(QSettings &s, const QString &name, int parts)
{
    s.beginGroup(name);
    const QStringList order = s.value(QStringLiteral("Columns")).toStringList();
    const bool ordered = s.value(QStringLiteral("Ordered"), true).toBool() && (parts & ColumnOrder);
    const QStringList widths = (parts & ColumnWidths) ? s.value(QStringLiteral("Widths")).toStringList() : QStringList();
    const QStringList visible = (parts & ColumnVisibility) ? s.value(QStringLiteral("Visible")).toStringList() : QStringList();
    const int rh = (parts & RowHeight) ? s.value(QStringLiteral("RowHeight"), 0).toInt() : 0;
    s.endGroup();
    int target = 0;
    for (int i = 0; i < order.size(); ++i) {
        const int l = m_model->columnOfField(order.at(i));
        if (l < 0)
            continue;  // a column no longer shown
        if (ordered) {
            const int from = m_header->visualIndex(l);
            if (from != target)
                m_header->moveSection(from, target);
            ++target;
        }
        const bool show = visible.isEmpty() ? !isColumnHidden(l) : visible.value(i, QStringLiteral("1")) != u"0";
        const int w = widths.value(i).toInt();
        if (w > 0) {
            const bool wasHidden = isColumnHidden(l);
            setColumnHidden(l, false);
            setColumnWidth(l, w);
            setColumnHidden(l, wasHidden);
            if (wasHidden)
                setProperty(QStringLiteral("hiddenWidth_%1").arg(l).toLatin1(), w);
        }
        setColumnVisible(l, show);
    }
    if (rh > 0)
        setRowHeight(rh);
    m_header->relayout();
}

void Grid::saveLayout(const QString &iniPath, const QString &name, int parts) const
{
    QSettings s(iniPath, QSettings::IniFormat);
    saveLayout(s, name, parts);
    s.sync();
}

void Grid::restoreLayout(const QString &iniPath, const QString &name, int parts)
{
    QSettings s(iniPath, QSettings::IniFormat);
    restoreLayout(s, name, parts);
}

// ---- find dialog ----

FindDialog::FindDialog(Grid *grid) : QDialog(grid), m_grid(grid)
{
    setWindowTitle(QStringLiteral("Поиск"));
    m_text = new QLineEdit(this);
    m_column = new QComboBox(this);
    m_column->addItem(QStringLiteral("Все столбцы"), -1);
    for (int l : grid->visibleColumns())
        m_column->addItem(grid->gridModel()->column(l).levels().join(QStringLiteral(" / ")), l);
    m_direction = new QComboBox(this);
    m_direction->addItem(QStringLiteral("Вниз"), true);
    m_direction->addItem(QStringLiteral("Вверх"), false);
    m_whole = new QCheckBox(QStringLiteral("Ячейка целиком"), this);
    m_status = new QLabel(this);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Найти:"), m_text);
    form->addRow(QStringLiteral("Где искать:"), m_column);
    form->addRow(QStringLiteral("Направление:"), m_direction);
    form->addRow(QString(), m_whole);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *next = buttons->addButton(QStringLiteral("Найти далее"), QDialogButtonBox::ActionRole);
    next->setObjectName(QStringLiteral("findNext"));
    next->setDefault(true);
    QPushButton *close = buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    connect(next, &QPushButton::clicked, this, &FindDialog::findNext);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    auto *lay = new QVBoxLayout(this);
    lay->addLayout(form);
    lay->addWidget(m_status);
    lay->addWidget(buttons);
    m_text->setFocus();
}

bool FindDialog::findNext()
{
    const bool found = m_grid->findNext(m_text->text(), m_column->currentData().toInt(),
                                        m_direction->currentData().toBool(), m_whole->isChecked());
    m_status->setText(found ? QString() : QStringLiteral("Не найдено: «%1»").arg(m_text->text()));
    return found;
}

void Grid::setLoading(bool on)
{
    m_loading = on;
    if (on && !m_loadingLabel) {
        m_loadingLabel = new QLabel(QStringLiteral("Загрузка..."), viewport());
        m_loadingLabel->setObjectName(QStringLiteral("gridLoading"));
        m_loadingLabel->setAlignment(Qt::AlignCenter);
        m_loadingLabel->setStyleSheet(QStringLiteral(
            "QLabel { background: #fff8dc; border: 1px solid #8a9bb3; padding: 6px 18px; }"));
        m_loadingLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    if (m_loadingLabel) {
        m_loadingLabel->setVisible(on);
        if (on) {
            placeLoadingLabel();
            m_loadingLabel->raise();
        }
    }
}

void Grid::placeLoadingLabel()
{
    if (!m_loadingLabel)
        return;
    m_loadingLabel->adjustSize();
    const QSize s = m_loadingLabel->size();
    m_loadingLabel->move(std::max(0, (viewport()->width() - s.width()) / 2), std::max(0, std::min(40, viewport()->height() - s.height())));
}

void Grid::resizeEvent(QResizeEvent *e)
{
    QTableView::resizeEvent(e);
    placeLoadingLabel();
}

} // namespace kt
