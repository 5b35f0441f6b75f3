/*
 * Draws a table header whose captions form several levels, with a row of filter editors below
 * them. Captions split at "|" are merged into heading cells for painting, while relayout derives
 * the level count, the wrap height and the editor positions from the visible columns. Typed text
 * goes through a per-column timer to the parser and then to the model as a column filter. Editors
 * and timers are indexed by logical column and are created late, on show or on demand. The sort
 * column and order are read from the model, not from the header's own sort indicator.
 */
#include "grid/GridHeader.h"

#include "grid/GridModel.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QToolTip>

namespace kt {

// Lays the captions out row by row, where a caption's depth is its number of "|". Neighbouring
// columns with the same text at a level share one cell, and a leaf stretches down to the last row.
// For "A|x", "A|y", "B" there are two rows: row 0 holds A over two columns and B with a rowSpan of
// 2, row 1 holds x and y. An empty list gives no cells but a row count of 1.
QList<HeadingCell> headingCells(const QStringList &captions, int *rowCount)
{
    QList<QStringList> segs;
    int m = 0;
    for (const QString &c : captions) {
        segs.append(c.split(u'|'));
        m = qMax(m, int(segs.last().size()) - 1);
    }
    if (rowCount)
        *rowCount = m + 1;
    QList<HeadingCell> cells;
    for (int j = 0; j <= m; ++j) {
        int open = -1;  // index into cells of the open run
        for (int c = 0; c < segs.size(); ++c) {
            const int d = int(segs.at(c).size()) - 1;
            if (d > j) {
                const QString &s = segs.at(c).at(j);
                if (open >= 0 && cells.at(open).text == s) {
                    ++cells[open].colSpan;
                } else {
                    HeadingCell g;
                    g.row = j;
                    g.firstVisual = c;
                    g.text = s;
                    cells.append(g);
                    open = int(cells.size()) - 1;
                }
            } else if (d == j) {
                // A leaf ends the run, so equal group texts on either side of it stay separate
                // cells.
                open = -1;
                HeadingCell leaf;
                leaf.row = j;
                leaf.rowSpan = m - d + 1;
                leaf.firstVisual = c;
                // This is the position in captions, not a header section; paintEvent only tests
                // its sign to recognise a leaf and finds the section through its own list.
                leaf.logical = c;
                leaf.text = segs.at(c).last();
                cells.append(leaf);
            }
        }
    }
    return cells;
}

FilterEdit::FilterEdit(int column, QWidget *parent) : QLineEdit(parent), m_column(column)
{
    setFrame(true);
    setClearButtonEnabled(false);
    QAction *drop = addAction(style()->standardIcon(QStyle::SP_ArrowDown), QLineEdit::TrailingPosition);
    drop->setToolTip(QStringLiteral("Список значений"));
    connect(drop, &QAction::triggered, this, [this] { emit dropDownRequested(m_column); });
}

// An empty error restores the normal look. The error text also stays in the "filterError"
// property, since the tool tip is shown only while the editor is visible.
void FilterEdit::setInvalid(const QString &error)
{
    m_invalid = !error.isEmpty();
    setStyleSheet(m_invalid ? QStringLiteral("QLineEdit { background: #ffd6d6; }") : QString());
    setProperty("filterError", error);
    if (m_invalid && isVisible())
        QToolTip::showText(mapToGlobal(QPoint(0, height())), error, this);
}

GridHeader::GridHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsClickable(true);
    setSectionsMovable(true);
    setHighlightSections(false);
    // paintEvent draws the sort mark itself from the model's sort column.
    setSortIndicatorShown(false);
    setDefaultAlignment(Qt::AlignCenter);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    // A width change can alter how captions wrap, but the view is told to lay itself out again
    // only when the heading height really changes; otherwise moving the editors and repainting is
    // enough.
    connect(this, &QHeaderView::sectionResized, this, [this] {
        if (m_deferred)
            return;
        if (updateWrap()) {
            updateGeometry();
            emit geometriesChanged();
        }
        placeEditors();
        viewport()->update();
    });
    connect(this, &QHeaderView::sectionMoved, this, [this] { relayout(); });
    connect(this, &QHeaderView::sectionCountChanged, this, [this] { rebuildEditors(); });
}

void GridHeader::setGridModel(GridModel *model)
{
    m_model = model;
    setModel(model);
    // A reset that keeps the column count leaves the editors and their typed text in place; a
    // different count replaces them.
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        if (!m_editorsBuilt || int(m_edits.size()) != (m_model ? m_model->columnCount() : 0))
            rebuildEditors();
        else
            relayout();
    });
    rebuildEditors();
}

int GridHeader::levelHeight() const { return fontMetrics().height() + 8; }

QSize GridHeader::sizeHint() const
{
    QSize s = QHeaderView::sizeHint();
    int h = headingHeight();
    if (m_filterRow)
        h += editHeight();
    s.setHeight(h);
    return s;
}

void GridHeader::setFilterRowVisible(bool on)
{
    m_filterRow = on;
    relayout();
}

// Deleting the timers also drops filter text that was typed but not yet applied.
void GridHeader::rebuildEditors()
{
    qDeleteAll(m_edits);
    qDeleteAll(m_timers);
    m_edits.clear();
    m_timers.clear();
    // The editors of a header not shown yet (a grid on a page not opened)
    // are made when it is shown or asked for them.
    m_editorsBuilt = false;
    if (isVisible())
        buildEditors();
    relayout();
}

int GridHeader::editHeight() const
{
    if (!m_edits.isEmpty())
        return m_edits.first()->sizeHint().height();
    if (!m_model || m_model->columnCount() == 0)
        return QLineEdit().sizeHint().height();
    // An editor's height without making the editors (the header is not
    // shown yet): one made aside, once per font.
    if (m_editHeight < 0 || m_editFont != viewport()->font()) {
        const FilterEdit probe(0, viewport());
        m_editHeight = probe.sizeHint().height();
        m_editFont = viewport()->font();
    }
    return m_editHeight;
}

// Lets const callers create the editors on demand. It does not position them; placeEditors does
// that.
void GridHeader::ensureEditors() const
{
    if (!m_editorsBuilt)
        const_cast<GridHeader *>(this)->buildEditors();
}

void GridHeader::showEvent(QShowEvent *e)
{
    if (!m_editorsBuilt)
        buildEditors();
    // The captions wrap for the font and widths they are shown with (a grid
    // without rows included: nothing else lays the heading out again).
    relayout();
    QHeaderView::showEvent(e);
}

// The base class handles the change first; level height and wrapping are both measured from the
// font, so a new one needs a full relayout.
void GridHeader::changeEvent(QEvent *e)
{
    QHeaderView::changeEvent(e);
    if (e->type() == QEvent::FontChange)
        relayout();
}

void GridHeader::buildEditors()
{
    m_editorsBuilt = true;
    const int n = m_model ? m_model->columnCount() : 0;
    for (int c = 0; c < n; ++c) {
        auto *e = new FilterEdit(c, viewport());
        e->setObjectName(QStringLiteral("filter_%1").arg(m_model->column(c).field));
        // A check box column is filtered with the Boolean syntax whatever its declared type.
        e->setToolTip(titleFilterSyntax(m_model->column(c).checkBox ? Field::Boolean : m_model->column(c).type));
        auto *t = new QTimer(this);
        t->setSingleShot(true);
        connect(t, &QTimer::timeout, this, [this, c] { applyFilterText(c); });
        // textEdited fires only for the user's typing, not for setText or clear, so code that
        // fills an editor must apply the filter itself, as showValueList does.
        connect(e, &QLineEdit::textEdited, this, [this, c] { textEdited(c); });
        connect(e, &QLineEdit::returnPressed, this, [this, c] { applyFilterText(c); });
        connect(e, &FilterEdit::dropDownRequested, this, &GridHeader::showValueList);
        m_edits.append(e);
        m_timers.append(t);
    }
}

// Each keystroke restarts the single-shot timer, so the filter is applied once typing has paused
// for m_delayMs.
void GridHeader::textEdited(int column)
{
    m_timers.at(column)->start(m_delayMs);
}

// Reached from the timer, the Enter key and the value list. Text that does not parse marks the
// editor and yields an unset filter, which still goes to the model, so the column's previous
// filter does not linger behind the invalid text.
void GridHeader::applyFilterText(int column)
{
    // Must precede the range check, because m_edits is empty until the editors are built.
    ensureEditors();
    if (!m_model || column < 0 || column >= m_edits.size())
        return;
    // Enter may come while the timer is running; stopping it avoids applying the same text twice.
    m_timers.at(column)->stop();
    QString error;
    const ColumnFilter f = parseTitleFilter(m_edits.at(column)->text(), m_model->column(column), &error);
    m_edits.at(column)->setInvalid(error);
    m_model->setColumnFilter(column, f);
}

// The model gets one call for the whole set instead of one per column. Stopping the timers keeps a
// pending edit from causing another call afterwards.
void GridHeader::clearFilters()
{
    for (FilterEdit *e : m_edits) {
        e->clear();
        e->setInvalid({});
    }
    for (QTimer *t : m_timers)
        t->stop();
    if (m_model)
        m_model->setColumnFilters({});
}

// Each menu entry carries the text to be typed into the editor, so a pick takes the same parsing
// path as manual input. Dismissing the menu leaves the filter as it was.
void GridHeader::showValueList(int column)
{
    if (!m_model)
        return;
    const GridColumn &col = m_model->column(column);
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("filterValues"));
    QAction *all = menu.addAction(QStringLiteral("(Все)"));
    menu.addAction(QStringLiteral("(Пусто)"))->setData(QStringLiteral("пусто"));
    menu.addAction(QStringLiteral("(Не пусто)"))->setData(QStringLiteral("не пусто"));
    menu.addSeparator();
    const QStringList values = m_model->distinctTexts(column, 500);
    for (const QString &v : values) {
        QString typed = v;
        // Bare text on a text column means "contains", so an exact value is written as a quoted
        // comparison with its quotes doubled: a'b becomes = 'a''b'.
        if (col.type == Field::Text && !col.hasPickList())
            typed = QStringLiteral("= '") + QString(v).replace(u'\'', QStringLiteral("''")) + u'\'';
        menu.addAction(v)->setData(typed);
    }
    FilterEdit *e = m_edits.at(column);
    QAction *picked = menu.exec(e->mapToGlobal(QPoint(0, e->height())));
    if (!picked)
        return;
    // "(Все)" has no data and is recognised by its pointer; it empties the editor, which removes
    // the filter.
    e->setText(picked == all ? QString() : picked->data().toString());
    applyFilterText(column);
}

// Only visible columns count towards the levels, so hiding the one column captioned "A|B|C" can
// shrink the heading from three rows. m_levels must be set before updateWrap, which subtracts the
// rows a leaf already has. The result of updateWrap is ignored because the geometry is announced
// in any case.
void GridHeader::relayout()
{
    int levels = 1;
    if (m_model) {
        for (int v = 0; v < count(); ++v) {
            const int l = logicalIndex(v);
            if (l >= 0 && l < m_model->columnCount() && !isSectionHidden(l))
                levels = qMax(levels, int(m_model->column(l).caption.count(u'|')) + 1);
        }
    }
    m_levels = levels;
    updateWrap();
    updateGeometry();
    emit geometriesChanged();
    placeEditors();
    viewport()->update();
}

void GridHeader::placeEditors()
{
    if (!m_editorsBuilt)
        return;
    const int y = headingHeight();
    const int h = m_edits.isEmpty() ? 0 : m_edits.first()->sizeHint().height();
    for (int c = 0; c < m_edits.size(); ++c) {
        FilterEdit *e = m_edits.at(c);
        // c is a logical index, as are the arguments of the section calls below, so an editor
        // follows its column when the user moves it.
        const bool show = m_filterRow && c < count() && !isSectionHidden(c);
        if (show) {
            e->setGeometry(sectionViewportPosition(c), y, sectionSize(c), h);
            e->show();
        } else {
            e->hide();
        }
    }
}

// Returns 1 both for a caption that fits and for one that has to be cut, so callers treat 1 as
// "draw on a single line, elided if needed".
int GridHeader::captionLines(const QString &text, int width) const
{
    const QFontMetrics fm = fontMetrics();
    if (width <= 0 || fm.horizontalAdvance(text) <= width)
        return 1;
    const QRect r = fm.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, text);
    // Rounds the measured height to the nearest whole line: with a spacing of 15, a height of 32
    // gives (32 + 7) / 15 = 2.
    const int lines = qMax(1, (r.height() + fm.lineSpacing() / 2) / fm.lineSpacing());
    // a word wider than the column, or more than four lines: cut instead
    return r.width() > width || lines > 4 ? 1 : lines;
}

// The width left for a leaf caption after the margins and, on the sorted column, the sort mark.
// paintEvent computes the same room, and the two must agree or the reserved height will not match
// the wrapped text.
int GridHeader::leafRoom(int logical) const
{
    int room = sectionSize(logical) - 8;
    if (m_model && m_model->sortColumn() == logical)
        room -= style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, this) + 8;
    return room;
}

// Finds how many pixels the last heading row must grow so that the tallest wrapped leaf fits, and
// returns true only when that differs from before. With one level of 23 pixels and a line spacing
// of 15, two lines need 30 + 6 - 23 = 13 more. A leaf spanning two such rows has 46 pixels already
// and adds nothing.
bool GridHeader::updateWrap()
{
    int extra = 0;
    if (m_model) {
        const int lh = levelHeight();
        for (int v = 0; v < count(); ++v) {
            const int l = logicalIndex(v);
            if (l < 0 || l >= m_model->columnCount() || isSectionHidden(l))
                continue;
            const QString caption = m_model->column(l).caption;
            const int depth = int(caption.count(u'|'));
            const QString leaf = caption.section(u'|', -1);
            const int lines = captionLines(leaf, leafRoom(l));
            if (lines > 1)
                extra = qMax(extra, lines * fontMetrics().lineSpacing() + 6 - (m_levels - depth) * lh);
        }
    }
    if (extra == m_wrapExtra)
        return false;
    m_wrapExtra = extra;
    return true;
}

void GridHeader::updateGeometries()
{
    QHeaderView::updateGeometries();
    placeEditors();
}

// Replaces the base painting entirely. Heading cells refer to positions among the visible columns,
// and the shown list turns those into logical sections, so hidden columns do not split a group.
void GridHeader::paintEvent(QPaintEvent *)
{
    if (!m_model)
        return;
    QPainter p(viewport());
    QList<int> shown;  // logical indexes in display order
    QStringList captions;
    for (int v = 0; v < count(); ++v) {
        const int l = logicalIndex(v);
        if (l < 0 || l >= m_model->columnCount() || isSectionHidden(l))
            continue;
        shown.append(l);
        captions.append(m_model->column(l).caption);
    }
    const int lh = levelHeight();
    int rows = 1;
    const QList<HeadingCell> cells = headingCells(captions, &rows);
    const int w = viewport()->width();
    for (const HeadingCell &c : cells) {
        const int first = shown.at(c.firstVisual), last = shown.at(c.firstVisual + c.colSpan - 1);
        const int x0 = sectionViewportPosition(first);
        const int x1 = sectionViewportPosition(last) + sectionSize(last);
        if (x1 < 0 || x0 > w)
            continue;
        QStyleOptionHeader opt;
        initStyleOption(&opt);
        // Cells that reach the last row take the wrap height too. With two rows of 23 and an extra
        // of 13, a leaf in row 1 runs from 23 to 59, while a group above it still ends at 23.
        const int bottom = c.row + c.rowSpan >= rows ? rows * lh + m_wrapExtra : (c.row + c.rowSpan) * lh;
        opt.rect = QRect(x0, c.row * lh, x1 - x0, bottom - c.row * lh);
        opt.section = first;
        opt.textAlignment = Qt::AlignCenter;
        opt.position = QStyleOptionHeader::Middle;
        opt.sortIndicator = QStyleOptionHeader::None;
        int room = x1 - x0 - 8;
        if (c.logical >= 0) {
            const int l = shown.at(c.firstVisual);
            if (m_model->sortColumn() == l) {
                // Qt styles use SortDown for ascending order, as QHeaderView does itself.
                opt.sortIndicator = m_model->sortOrder() == Qt::AscendingOrder ? QStyleOptionHeader::SortDown
                                                                                : QStyleOptionHeader::SortUp;
                room -= style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, this) + 8;
            }
        }
        const int lines = c.logical >= 0 ? captionLines(c.text, room) : 1;
        // Wrapping needs 4 pixels beyond the text where updateWrap reserves 6, so a caption
        // measured with the current widths passes; if the height is not there, the caption is
        // elided on one line.
        if (lines > 1 && lines * fontMetrics().lineSpacing() + 4 <= opt.rect.height()) {
            // the caption wrapped in its cell
            opt.text = c.text;
            opt.textAlignment = Qt::Alignment(int(Qt::AlignCenter) | int(Qt::TextWordWrap));
            style()->drawControl(QStyle::CE_Header, &opt, &p, this);
        } else {
            opt.text = fontMetrics().elidedText(c.text, Qt::ElideRight, qMax(0, room));
            style()->drawControl(QStyle::CE_Header, &opt, &p, this);
        }
    }
    // the part right of the last column
    if (!shown.isEmpty()) {
        const int end = sectionViewportPosition(shown.last()) + sectionSize(shown.last());
        if (end < w) {
            QStyleOption opt;
            opt.initFrom(this);
            opt.rect = QRect(end, 0, w - end, rows * lh);
            style()->drawControl(QStyle::CE_HeaderEmptyArea, &opt, &p, this);
        }
    }
    if (m_filterRow)
        p.fillRect(QRect(0, rows * lh + m_wrapExtra, w, viewport()->height() - rows * lh - m_wrapExtra), palette().window());
}

// Notes whether the press hit the column's own title or a group above it. For "A|B" with 23-pixel
// levels, y below 23 is the group and the rest of the heading is the leaf; the filter row counts
// as neither. The flag is set before the base handler runs, so slots that handler triggers see the
// current press.
void GridHeader::mousePressEvent(QMouseEvent *e)
{
    const int l = logicalIndexAt(e->position().toPoint());
    m_pressOnLeaf = false;
    if (l >= 0 && m_model && l < m_model->columnCount()) {
        const int depth = int(m_model->column(l).caption.count(u'|'));
        m_pressOnLeaf = e->position().y() >= depth * levelHeight() && e->position().y() < headingHeight();
    }
    QHeaderView::mousePressEvent(e);
}

// Only passes the position on; the menu is left to whoever receives the signal.
void GridHeader::contextMenuEvent(QContextMenuEvent *e)
{
    emit headerContextMenu(e->globalPos());
}

} // namespace kt
