/*
 * Gives dictionary trees their number texts, filtering, node icons and search panel.
 * TreeFilterModel keeps one filter at a time as a kind, a text and columns; each setter replaces
 * all three and has the rows tested again. rowMatches is the single test behind which rows are
 * shown, which are greyed and where firstMatch stops. The search panel connects its own clear,
 * collapse and expand actions, while linking the box's text to a filter is left to the caller.
 */
#include "dictionaries/DictCommon.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QStyle>
#include <QToolBar>
#include <QTreeView>

namespace kt::dict {

// 1234.5 with two decimals becomes 1 234,50, the groups parted by a no-break space, which
// parseNumber strips again.
QString formatNumber(double value, int decimals)
{
    QLocale ru(QLocale::Russian, QLocale::Russia);
    return ru.toString(value, 'f', decimals);
}

std::optional<double> parseNumber(const QString &text, bool *ok)
{
    QString t = text.trimmed();
    t.remove(QChar(' '));
    t.remove(QChar(0x00A0));
    t.remove(QChar(0x202F));
    *ok = true;
    if (t.isEmpty())
        return std::nullopt;
    t.replace(QChar(','), QChar('.'));
    bool good = false;
    const double v = QLocale::c().toDouble(t, &good);
    if (!good) {
        *ok = false;
        return std::nullopt;
    }
    return v;
}

TreeFilterModel::TreeFilterModel(QObject *parent) : QSortFilterProxyModel(parent)
{
    // Qt then keeps the ancestors of an accepted row by itself, so filterAcceptsRow judges each
    // row alone. Children of a matching row are not kept for its sake: they need a match of their
    // own or below them.
    setRecursiveFilteringEnabled(true);
}

void TreeFilterModel::setContains(const QString &text, QList<int> columns)
{
    m_kind = Kind::Contains;
    m_text = text;
    m_columns = std::move(columns);
    invalidateFilter();
}

void TreeFilterModel::setCodeEquals(const QString &code, int column)
{
    m_kind = Kind::CodeEquals;
    m_text = code;
    m_columns = {column};
    invalidateFilter();
}

void TreeFilterModel::clearFilter()
{
    m_kind = Kind::None;
    m_text.clear();
    m_columns.clear();
    invalidateFilter();
}

bool TreeFilterModel::rowMatches(int sourceRow, const QModelIndex &sourceParent) const
{
    const QAbstractItemModel *src = sourceModel();
    switch (m_kind) {
    case Kind::None:
        return true;
    case Kind::Contains:
        // An empty text occurs in every string, so it matches all rows as long as columns is not
        // empty.
        for (int c : m_columns) {
            const QString v = src->index(sourceRow, c, sourceParent).data(Qt::DisplayRole).toString();
            if (v.contains(m_text, Qt::CaseInsensitive))
                return true;
        }
        return false;
    case Kind::CodeEquals: {
        const QString v = src->index(sourceRow, m_columns.value(0), sourceParent).data(Qt::DisplayRole).toString();
        // The cell's text is trimmed but m_text is not, so the code has to arrive without
        // surrounding blanks.
        return v.trimmed().compare(m_text, Qt::CaseInsensitive) == 0;
    }
    }
    return false;
}

bool TreeFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    return rowMatches(sourceRow, sourceParent);
}

QModelIndex TreeFilterModel::firstMatch() const
{
    // Depth-first walk in display order.
    QList<QModelIndex> stack;
    // Pushed last to first, so takeLast yields them first to last. The children of a row land on
    // top of its later siblings and are visited before them. Testing rowMatches on each passes
    // over ancestors shown just for a descendant.
    for (int r = rowCount() - 1; r >= 0; --r)
        stack << index(r, 0);
    while (!stack.isEmpty()) {
        const QModelIndex i = stack.takeLast();
        const QModelIndex s = mapToSource(i);
        if (rowMatches(s.row(), s.parent()))
            return i;
        for (int r = rowCount(i) - 1; r >= 0; --r)
            stack << index(r, 0, i);
    }
    return {};
}

QVariant TreeFilterModel::data(const QModelIndex &index, int role) const
{
    if (role == Qt::ForegroundRole && m_kind != Kind::None && index.isValid()) {
        const QModelIndex s = mapToSource(index);
        if (!rowMatches(s.row(), s.parent()))
            return QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
    }
    return QSortFilterProxyModel::data(index, role);
}

static QIcon drawnIcon(bool branch, bool open)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (branch) {
        // A folder: closed (filled) or open (tilted flap).
        p.setPen(QColor(0x8a, 0x6a, 0x10));
        p.setBrush(QColor(0xf0, 0xc8, 0x50));
        p.drawRect(1, 4, 13, 10);
        p.drawRect(1, 2, 5, 2);
        if (open) {
            p.setBrush(QColor(0xfa, 0xe0, 0x90));
            QPolygon flap;
            flap << QPoint(3, 7) << QPoint(15, 7) << QPoint(13, 14) << QPoint(1, 14);
            p.drawPolygon(flap);
        }
    } else {
        // A leaf: a sheet of paper.
        p.setPen(QColor(0x50, 0x60, 0x70));
        p.setBrush(Qt::white);
        p.drawRect(3, 1, 10, 14);
        p.drawLine(5, 5, 11, 5);
        p.drawLine(5, 8, 11, 8);
        p.drawLine(5, 11, 9, 11);
    }
    return QIcon(pm);
}

// The view is also the delegate's parent, so the delegate is deleted with it at the latest. The
// three icons are drawn once here and reused for each painted row.
NodeIconDelegate::NodeIconDelegate(QTreeView *view)
    : QStyledItemDelegate(view), m_view(view),
      m_open(drawnIcon(true, true)), m_closed(drawnIcon(true, false)), m_leaf(drawnIcon(false, false)) {}

void NodeIconDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    // The base call fills option from the model, so the icon has to be set after it.
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.column() != 0)
        return;
    const QModelIndex first = index.siblingAtColumn(0);
    // Asks the model the view shows: under a TreeFilterModel, a branch whose children are all
    // hidden can be drawn as a leaf.
    const bool branch = index.model()->hasChildren(first);
    option->icon = !branch ? m_leaf : (m_view->isExpanded(first) ? m_open : m_closed);
    option->features |= QStyleOptionViewItem::HasDecoration;
    option->decorationSize = QSize(16, 16);
}

// The returned pointers own nothing: the box and the toolbar belong to the panel, and the panel to
// parent, which deletes them.
SearchPanel makeSearchPanel(QWidget *parent, QTreeView *tree)
{
    SearchPanel sp;
    sp.panel = new QWidget(parent);
    auto *lay = new QHBoxLayout(sp.panel);
    lay->setContentsMargins(6, 4, 6, 4);
    auto *label = new QLabel(QStringLiteral("Найти:"), sp.panel);
    sp.box = new QLineEdit(sp.panel);
    sp.box->setObjectName(QStringLiteral("SearchBox"));
    sp.box->setMinimumWidth(260);
    label->setBuddy(sp.box);
    // The small button with a minus sign empties the box.
    QPixmap pm(12, 12);
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        p.fillRect(2, 5, 8, 2, QColor(0x30, 0x30, 0x30));
    }
    QAction *clear = sp.box->addAction(QIcon(pm), QLineEdit::TrailingPosition);
    clear->setObjectName(QStringLiteral("ClearSearch"));
    clear->setToolTip(QStringLiteral("Очистить"));
    QObject::connect(clear, &QAction::triggered, sp.box, &QLineEdit::clear);
    sp.toolbar = new QToolBar(sp.panel);
    sp.toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QStyle *st = sp.panel->style();
    QAction *collapse = sp.toolbar->addAction(st->standardIcon(QStyle::SP_ArrowUp), QStringLiteral("Свернуть все"));
    collapse->setObjectName(QStringLiteral("CollapseAll"));
    QAction *expand = sp.toolbar->addAction(st->standardIcon(QStyle::SP_ArrowDown), QStringLiteral("Развернуть все"));
    expand->setObjectName(QStringLiteral("ExpandAll"));
    QObject::connect(collapse, &QAction::triggered, tree, &QTreeView::collapseAll);
    QObject::connect(expand, &QAction::triggered, tree, &QTreeView::expandAll);
    lay->addWidget(label);
    lay->addWidget(sp.box, 1);
    lay->addWidget(sp.toolbar);
    return sp;
}

// Updates are on afterwards, even if they were off before the call.
void expandShown(QTreeView *tree)
{
    tree->setUpdatesEnabled(false);
    tree->expandAll();
    tree->setUpdatesEnabled(true);
    tree->viewport()->update();
}

} // namespace kt::dict
