/*
 * Shows a row source as a table the user can sort, filter, edit, search, copy and rearrange, and
 * stores that arrangement in settings. Rows have two numberings: grid rows as displayed, and
 * source rows, which identify a row across re-sorting and filtering; the model's gridRow() and
 * sourceRow() translate between them. Columns likewise have a logical number, used with the model,
 * and a visual position in the header. Changes of the current row leave through
 * currentSourceRowChanged(), and refused edits reach the user by announceError(). setColumns() has
 * to run before restoreLayout(), which finds saved columns by field name.
 */
#include "grid/Grid.h"

#include "data/PrivateFiles.h"

#include "grid/ErrorBox.h"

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
#include <QHash>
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
            // findText() gives -1 for a value outside the list; the drop-down then opens with
            // nothing chosen instead of showing a wrong name.
            box->setCurrentIndex(box->findText(index.data(Qt::EditRole).toString()));
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        if (auto *box = qobject_cast<QComboBox *>(editor)) {
            // The shown name goes to the model, not its position in the list, so the model has to
            // accept the text as the edit value.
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
    // Creates the selection model that the disconnect and the connections below refer to. Another
    // setModel() later would bring a new selection model without them.
    setModel(m_model);
    // The view submits its model whenever the current row moves, also when
    // it moves in code (a reset, a new row shown): posts are the source's
    // business (a row left by the user, Enter in a cell editor).
    disconnect(selectionModel(), SIGNAL(currentRowChanged(QModelIndex,QModelIndex)), m_model, SLOT(submit()));
    m_header->setGridModel(m_model);
    setItemDelegate(new GridDelegate(m_model, this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Sorting is started by sectionClicked() instead of the view, because only a press on a leaf
    // caption may sort.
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
    // A refused value or post: the row stays as it is (in edit), the box
    // says why without blocking the editor that met it.
    connect(m_model, &GridModel::editRejected, this, [this](const QString &msg) { announceError(this, msg); });
    // Keep the current row across re-sorting and re-filtering.
    auto kept = std::make_shared<int>(-1);
    // The source row is noted before the reset, because afterwards the same grid row can show a
    // different record. Both handlers share the number through the shared pointer, which lives as
    // long as the connections do.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this, kept] { *kept = currentSourceRow(); });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this, kept] {
        // A negative result means that the row is no longer displayed, for example filtered out.
        // The first row then becomes current, with NoUpdate so that it is not marked as if the
        // user had chosen it.
        const int r = *kept >= 0 ? m_model->gridRow(*kept) : -1;
        if (r >= 0)
            setCurrentIndex(m_model->index(r, qMax(0, currentIndex().column())));
        else if (m_model->rowCount() > 0)
            selectionModel()->setCurrentIndex(m_model->index(0, 0), QItemSelectionModel::NoUpdate);
        // Sent in every case, because a grid that is empty after the reset sets no current row and
        // the connection below would stay silent.
        emit currentSourceRowChanged(currentSourceRow());
    });
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &cur) { emit currentSourceRowChanged(m_model->sourceRow(cur.row())); });
}

// Replaces the column set. Widths are given before hiding, since the header remembers the width of
// a section it hides, and the header's relayout() runs once at the end instead of after each
// column.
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

// Counts from 1: the third of five rows gives "3 из 5". With rows but no current one the text is
// "0 из 5", and an empty grid gives "0 из 0".
QString Grid::positionText() const
{
    const int n = m_model->rowCount();
    const int r = currentIndex().isValid() ? currentIndex().row() + 1 : 0;
    return QStringLiteral("%1 из %2").arg(n > 0 ? r : 0).arg(n);
}

bool Grid::moveCurrent(Move move)
{
    const int n = m_model->rowCount();
    if (n == 0)
        return false;
    const int cur = currentIndex().isValid() ? currentIndex().row() : -1;
    // Without a current row cur is -1, so Next leads to row 0, while Prior gives -2 and is refused
    // by the range check below.
    int to = cur;
    switch (move) {
    case First: to = 0; break;
    case Prior: to = cur - 1; break;
    case Next: to = cur + 1; break;
    case Last: to = n - 1; break;
    }
    if (to < 0 || to >= n || to == cur)
        return false;
    setCurrentIndex(m_model->index(to, qMax(0, currentIndex().column())));
    scrollTo(currentIndex());
    // The row is read back because slots run during the change and may have moved the current row
    // elsewhere; true means that the wanted row really is current.
    return currentIndex().row() == to;
}

void Grid::commitEditor()
{
    // Moving the current index away and back commits and closes an open
    // cell editor.
    const QModelIndex cur = currentIndex();
    if (!cur.isValid() || state() != QAbstractItemView::EditingState)
        return;
    // NoUpdate leaves the marked rows as they are. Both steps pass through currentChanged(), so
    // m_rowChanges grows by two.
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    selectionModel()->setCurrentIndex(cur, QItemSelectionModel::NoUpdate);
}

void Grid::cancelEdit()
{
    // An open cell editor goes without committing; the row's edit is
    // cancelled either way.
    if (state() == QAbstractItemView::EditingState) {
        // The focus may sit in a child of the editor, so the search climbs until it meets the
        // widget that lies directly in the viewport; that one is the editor the view knows.
        for (QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget())
            if (w->parentWidget() == viewport()) {
                // With this hint the view calls revert() on the model itself, which is why the
                // return may skip the call below.
                closeEditor(w, QAbstractItemDelegate::RevertModelCache);
                return;
            }
    }
    m_model->revert();
}

int Grid::currentSourceRow() const { return m_model->sourceRow(currentIndex().row()); }

// Makes the given source row current and scrolls to it. A row that is not displayed leaves the
// current row unchanged.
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
    // Sorted while the numbers are still grid rows, so the result follows the displayed order and
    // not the source's. If grid rows 0 and 2 show source rows 9 and 4, the list is 9, 4.
    std::sort(rows.begin(), rows.end());
    for (int &r : rows)
        r = m_model->sourceRow(r);
    return rows;
}

// Gives logical column numbers in the order seen on screen, so moved columns come out where the
// user put them. Copying, searching, the captions and the find dialog's list all build on this
// order.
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
    // A hidden section reports width 0, so the width is noted before hiding, as a dynamic property
    // named by logical column, such as hiddenWidth_3. saveLayout() and restoreLayout() use the
    // same name; change it in all places together.
    if (!visible)
        setProperty(QStringLiteral("hiddenWidth_%1").arg(column).toLatin1(), columnWidth(column));
    setColumnHidden(column, !visible);
    if (visible) {
        const QVariant w = property(QStringLiteral("hiddenWidth_%1").arg(column).toLatin1());
        // There is no noted width for a column that setColumns() hid from the start; it appears
        // with the width the header kept.
        if (w.isValid() && w.toInt() > 0)
            setColumnWidth(column, w.toInt());
    }
    m_header->relayout();
}

// One line per marked row in displayed order, with a tab between cells and a CRLF after each row,
// the last included. Only visible columns are taken, so hidden data does not reach the clipboard.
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
// The floor of 8 matches the header's minimum section size and the lower limit of the height
// dialog, and also catches bad heights from a settings file.
void Grid::setRowHeight(int height) { verticalHeader()->setDefaultSectionSize(qMax(8, height)); }

// Searches row by row from the row next to the current one, without wrapping round at the end. The
// current row itself is skipped, so repeated calls advance, and further hits in a row already
// found are passed over. Column -1 means all visible columns. Text and cells go through the same
// foldText(), so they compare in one form.
bool Grid::findNext(const QString &text, int column, bool forward, bool wholeCell)
{
    const QString needle = foldText(text);
    if (needle.isEmpty() || m_model->rowCount() == 0)
        return false;
    const QList<int> cols = column >= 0 ? QList<int>{column} : visibleColumns();
    const int n = m_model->rowCount();
    // The start lies just outside the table when no row is current: with 5 rows a backward search
    // gets 5 and begins at row 4, a forward one gets -1 and begins at row 0.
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

void Grid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // Counts changes of the current index, so a move between two cells of one row counts as well.
    // The base call has to stay: it commits and closes an editor left open on the previous cell.
    ++m_rowChanges;
    QTableView::currentChanged(current, previous);
}

void Grid::keyPressEvent(QKeyEvent *e)
{
    if (e->matches(QKeySequence::Find)) {
        showFindDialog();
        return;
    }
    // Taken before the base class, whose own copy would put only the current cell on the
    // clipboard.
    if (e->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    // Esc outside a cell editor cancels the row's edit (the loaded values
    // come back; the row being inserted goes).
    if (e->key() == Qt::Key_Escape && state() != QAbstractItemView::EditingState && m_model->source()
        && m_model->source()->rowEditing()) {
        // No cell editor is open here, so cancelEdit() goes straight to the model's revert().
        cancelEdit();
        return;
    }
    QTableView::keyPressEvent(e);
}

void Grid::sectionClicked(int logical)
{
    // A click on a group caption above the leaves must not sort, since it stands for several
    // columns.
    if (!m_header->pressOnLeaf())
        return;
    // A first click on a column sorts ascending, a second one descending, a third ascending again;
    // a click on another column starts anew with ascending.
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
    // Listed in visual order, hidden columns included, or there would be no way to bring them
    // back. The menu is built anew on each call, so its ticks show the present state.
    for (int v = 0; v < m_header->count(); ++v) {
        const int l = m_header->logicalIndex(v);
        QAction *a = cols->addAction(m_model->column(l).levels().join(QStringLiteral(" / ")));
        a->setCheckable(true);
        a->setChecked(!isColumnHidden(l));
        connect(a, &QAction::toggled, this, [this, l](bool on) {
            // With no column left the grid would show nothing. The refused action keeps its
            // changed tick only until this menu goes.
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

namespace {

// The layout of every grid lives at the top of profile.Ini under
// [Grid.<name>], whatever group the caller has open.
class TopGroup {
public:
    TopGroup(QSettings &s, const QString &name) : m_s(s), m_prefix(s.group())
    {
        // QSettings leaves one level per endGroup(), so the levels are counted from the path:
        // "A/B" has one slash and needs two calls. An empty path needs none.
        for (qsizetype n = m_prefix.isEmpty() ? 0 : m_prefix.count(u'/') + 1; n > 0; --n)
            m_s.endGroup();
        m_s.beginGroup(QStringLiteral("Grid.") + name);
    }
    ~TopGroup()
    {
        m_s.endGroup();
        if (!m_prefix.isEmpty())
            m_s.beginGroup(m_prefix);
    }

private:
    QSettings &m_s;
    QString m_prefix;
};

} // namespace

// Writes the chosen parts, keyed by field name so that they survive a change in the column
// numbers. The grid's group is emptied first, so a part left out of the call is dropped from the
// settings and not kept from an earlier save.
void Grid::saveLayout(QSettings &s, const QString &name, int parts) const
{
    QStringList order, widths, hidden;
    for (int v = 0; v < m_header->count(); ++v) {
        const int l = m_header->logicalIndex(v);
        const QString field = m_model->column(l).field;
        const bool isHidden = isColumnHidden(l);
        order.append(field);
        int w = columnWidth(l);
        if (isHidden) {
            // The header reports 0 for a hidden column, so its width comes from the property noted
            // at hiding, or else from the column's definition. An entry reads like "name:120".
            const QVariant hw = property(QStringLiteral("hiddenWidth_%1").arg(l).toLatin1());
            w = hw.isValid() ? hw.toInt() : m_model->column(l).width;
        }
        widths.append(field + u':' + QString::number(w));
        if (isHidden)
            hidden.append(field);
    }
    {
        // The keys an older version wrote in the caller's group go: the
        // grid's own group replaces them.
        s.beginGroup(name);
        const bool older = s.contains(QStringLiteral("Columns"));
        s.endGroup();
        if (older)
            s.remove(name);
    }
    TopGroup g(s, name);
    s.remove(QString());  // nothing left of an earlier layout of the grid
    if (parts & ColumnOrder)
        s.setValue(QStringLiteral("Order"), order.join(u','));
    if (parts & ColumnWidths)
        s.setValue(QStringLiteral("Widths"), widths.join(u','));
    if (parts & ColumnVisibility)
        s.setValue(QStringLiteral("Hidden"), hidden.join(u','));
    // Sorting is stored along with the column order, as "name desc" or "name asc". An unsorted
    // grid stores an empty text, at which restoreLayout() leaves the sorting alone.
    if (parts & ColumnOrder) {
        const int sc = m_model->sortColumn();
        s.setValue(QStringLiteral("Sort"), sc < 0 ? QString()
                                                  : m_model->column(sc).field
                                                        + (m_model->sortOrder() == Qt::DescendingOrder
                                                               ? QStringLiteral(" desc") : QStringLiteral(" asc")));
    }
    if (parts & RowHeight)
        s.setValue(QStringLiteral("RowHeight"), rowHeight());
}

// Looks only at the grid's own group; older keys in the caller's group do not count, although
// restoreLayout() can read them.
bool Grid::hasSavedLayout(QSettings &s, const QString &name)
{
    TopGroup g(s, name);
    return !s.childKeys().isEmpty();
}

// Reads all saved values into local variables first, from the grid's group or else from the older
// keys, and then applies the chosen parts. Order comes first, then each column's width before its
// visibility, then sorting and row height. Columns the saved layout does not name keep their
// settings, apart from being shown when a list of hidden columns exists.
void Grid::restoreLayout(QSettings &s, const QString &name, int parts)
{
    QStringList order, hidden;
    QHash<QString, int> widths;
    QString sort;
    int rh = 0;
    bool have = false, haveHidden = false;
    {
        // The inner block ends this object early, so the caller's group is open again when the
        // older keys are read below.
        TopGroup g(s, name);
        have = !s.childKeys().isEmpty();
        if (have) {
            auto list = [&](const char *key) {
                return s.value(QString::fromLatin1(key)).toString().split(u',', Qt::SkipEmptyParts);
            };
            order = list("Order");
            for (const QString &fw : list("Widths")) {
                // The last colon splits, so a field name may contain one itself: "a:b:120" gives
                // "a:b" and 120. A width that is no number becomes 0 and is ignored when applied.
                const qsizetype colon = fw.lastIndexOf(u':');
                if (colon > 0)
                    widths.insert(fw.left(colon).trimmed().toLower(), fw.mid(colon + 1).toInt());
            }
            // Tells a missing key from an empty one: an empty list means that every column is
            // shown, a missing key leaves the visibility untouched.
            haveHidden = s.contains(QStringLiteral("Hidden"));
            hidden = list("Hidden");
            sort = s.value(QStringLiteral("Sort")).toString().trimmed();
            rh = s.value(QStringLiteral("RowHeight"), 0).toInt();
        }
    }
    if (!have) {
        // The keys an older version wrote in the caller's group, read once:
        // the next save writes the new ones.
        s.beginGroup(name);
        const QStringList cols = s.value(QStringLiteral("Columns")).toStringList();
        const bool ordered = s.value(QStringLiteral("Ordered"), true).toBool();
        const QStringList w = s.value(QStringLiteral("Widths")).toStringList();
        const QStringList vis = s.value(QStringLiteral("Visible")).toStringList();
        rh = s.value(QStringLiteral("RowHeight"), 0).toInt();
        s.endGroup();
        if (ordered)
            order = cols;
        // The older lists run parallel to "Columns" by position. Where one is shorter, value()
        // fills in: a missing width counts as 0 and is skipped, a missing visibility counts as
        // shown.
        for (int i = 0; i < cols.size(); ++i) {
            if (w.value(i).toInt() > 0)
                widths.insert(cols.at(i).toLower(), w.value(i).toInt());
            if (!vis.isEmpty() && vis.value(i, QStringLiteral("1")) == u"0")
                hidden.append(cols.at(i));
        }
        haveHidden = !vis.isEmpty();
    }
    if (parts & ColumnOrder) {
        // Counts the columns placed so far, so unknown fields leave no gap. With A, B, C on screen
        // and the order C, A, C moves from 2 to 0, A already stands at 1, and B, which is not
        // named, ends up last.
        int target = 0;
        for (const QString &f : order) {
            const int l = m_model->columnOfField(f);
            if (l < 0)
                continue;  // a column no longer shown
            const int from = m_header->visualIndex(l);
            if (from != target)
                m_header->moveSection(from, target);
            ++target;
        }
    }
    for (int l = 0; l < m_model->columnCount(); ++l) {
        const QString field = m_model->column(l).field;
        if (parts & ColumnWidths) {
            const int w = widths.value(field.toLower(), 0);
            if (w > 0) {
                // The column is shown for the moment of resizing and then put back. Its width is
                // also noted as a property, because setColumnVisible() and saveLayout() take a
                // hidden column's width from there.
                const bool wasHidden = isColumnHidden(l);
                setColumnHidden(l, false);
                setColumnWidth(l, w);
                setColumnHidden(l, wasHidden);
                if (wasHidden)
                    setProperty(QStringLiteral("hiddenWidth_%1").arg(l).toLatin1(), w);
            }
        }
        // Comes after the width, so that a column hidden here has its restored width noted and
        // gets it back when shown again.
        if ((parts & ColumnVisibility) && haveHidden)
            setColumnVisible(l, !hidden.contains(field, Qt::CaseInsensitive));
    }
    if ((parts & ColumnOrder) && !sort.isEmpty()) {
        // "name desc" splits into field and direction; without a second word the sort is
        // ascending. A field the grid no longer has leaves the sorting unchanged.
        const QStringList p = sort.split(u' ', Qt::SkipEmptyParts);
        const int c = m_model->columnOfField(p.value(0));
        if (c >= 0)
            m_model->sort(c, p.value(1).compare(QLatin1String("desc"), Qt::CaseInsensitive) == 0 ? Qt::DescendingOrder
                                                                                                 : Qt::AscendingOrder);
    }
    if ((parts & RowHeight) && rh > 0)
        setRowHeight(rh);
    m_header->relayout();
}

void Grid::saveLayout(const QString &iniPath, const QString &name, int parts) const
{
    // Comes before QSettings opens the path, so the file is prepared before any setting is written
    // to it.
    makePrivateFile(iniPath);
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
    // The data -1 is what Grid::findNext() takes as all visible columns; the other entries carry
    // their logical column number.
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
    // ActionRole keeps the dialog open after a click, so the search can be repeated; as the
    // default button it also answers Enter.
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

// Each hit becomes the grid's current row, so the next call goes on from there. At the end of the
// table the status line reports that nothing was found, until the direction or text is changed.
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
    // The label is made at the first loading and then reused; switching off before that creates
    // nothing. As a child of the viewport it lies over the cells and not over the header.
    if (on && !m_loadingLabel) {
        m_loadingLabel = new QLabel(QStringLiteral("Загрузка..."), viewport());
        m_loadingLabel->setObjectName(QStringLiteral("gridLoading"));
        m_loadingLabel->setAlignment(Qt::AlignCenter);
        m_loadingLabel->setStyleSheet(QStringLiteral(
            "QLabel { background: #fff8dc; border: 1px solid #8a9bb3; padding: 6px 18px; }"));
        // Clicks and the wheel pass through the label to the rows beneath.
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
    // The size must fit the text before the position is worked out from it. In a viewport 400 wide
    // and 50 high, a label of 120 by 30 goes to x = 140 and y = 20; in a higher one y stops at 40.
    // Both are kept from going negative when the viewport is smaller than the label.
    m_loadingLabel->adjustSize();
    const QSize s = m_loadingLabel->size();
    m_loadingLabel->move(std::max(0, (viewport()->width() - s.width()) / 2), std::max(0, std::min(40, viewport()->height() - s.height())));
}

void Grid::resizeEvent(QResizeEvent *e)
{
    QTableView::resizeEvent(e);
    // Keeps the label centred as the viewport changes; before the first loading there is no label
    // and the call returns at once.
    placeLoadingLabel();
}

} // namespace kt
