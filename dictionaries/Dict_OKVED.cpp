/*
 * Shows the activity codes as a tree that is read once and then only filtered. load() builds
 * m_model, m_filter sits on top of it and the tree displays m_filter, so indexes taken from the
 * tree belong to the filter and not to m_model. The filter is set in two ways: typing starts a
 * timer that leads to runSearch(), while locate() sets an exact code at once and keeps the timer
 * out of it. After the dialog is accepted, currentCode() and currentName() give the choice.
 */
#include "dictionaries/Dict_OKVED.h"

#include "data/Dictionaries.h"
#include "data/Db.h"
#include "dictionaries/DictCommon.h"

#include <QHash>
#include <QHeaderView>
#include <QLineEdit>
#include <QSet>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

using namespace kt::dict;

TForm5::TForm5(QSqlDatabase db, QWidget *parent) : QDialog(parent), m_db(std::move(db))
{
    setObjectName(QStringLiteral("Form5"));
    setWindowTitle(QStringLiteral("ОКВЭД"));
    resize(820, 580);

    m_model = new QStandardItemModel(0, 2, this);
    m_model->setHorizontalHeaderLabels({QStringLiteral("Наименование"), QStringLiteral("OKVED")});
    m_filter = new TreeFilterModel(this);
    m_filter->setSourceModel(m_model);

    m_tree = new QTreeView(this);
    m_tree->setObjectName(QStringLiteral("DBGridEh1"));
    m_tree->setModel(m_filter);
    m_tree->setItemDelegate(new NodeIconDelegate(m_tree));
    m_tree->setUniformRowHeights(true);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionResizeMode(ColName, QHeaderView::Stretch);
    m_tree->header()->resizeSection(ColCode, 90);

    const SearchPanel sp = makeSearchPanel(this, m_tree);
    m_search = sp.box;
    m_status = new QStatusBar(this);

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(sp.panel);
    lay->addWidget(m_tree, 1);
    lay->addWidget(m_status);

    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    // Typing restarts the wait, so a search runs only after a pause: keys at 0, 200 and 400 ms
    // give one search at about 900 ms.
    m_timer->setInterval(500);
    connect(m_timer, &QTimer::timeout, this, &TForm5::runSearch);
    connect(m_search, &QLineEdit::textChanged, this, &TForm5::searchTextChanged);
    connect(m_tree, &QTreeView::doubleClicked, this, &TForm5::treeDoubleClicked);

    load();
}

// Works in two passes, first linking rows by index and then creating items, because a child may
// stand before its parent in the table.
void TForm5::load()
{
    // One row per table row in table order: key, parent key, name, code.
    QList<kt::dicts::OkvedRow> rows = kt::dicts::okved(m_db);
    for (kt::dicts::OkvedRow &r : rows)
        r.name.truncate(512);
    m_loaded = rows.size();

    QHash<int, int> byKey;
    // With a repeated key the first row gets the children; the later one is still shown, without
    // them.
    for (int i = 0; i < rows.size(); ++i)
        if (!byKey.contains(rows[i].id))
            byKey.insert(rows[i].id, i);
    QHash<int, QList<int>> children;
    for (int i = 0; i < rows.size(); ++i) {
        const auto it = byKey.constFind(rows[i].parent);
        // A row whose parent is unknown or is the row itself goes to the top level, filed under
        // -1, which cannot clash with a row index.
        const bool hasParent = it != byKey.constEnd() && *it != i;
        children[hasParent ? *it : -1].append(i);
    }
    QSet<int> placed;
    // Places a row and all that hangs below it, using a queue instead of recursion. Children keep
    // their table order under their parent.
    auto placeFrom = [&](int root) {
        QList<QPair<int, QStandardItem *>> todo{{root, nullptr}};
        while (!todo.isEmpty()) {
            const auto [i, parentItem] = todo.takeFirst();
            // Ends the walk when parents form a loop.
            if (placed.contains(i))
                continue;
            placed.insert(i);
            auto *name = new QStandardItem(rows[i].name);
            name->setData(rows[i].id, KeyRole);
            name->setData(rows[i].parent, ParentRole);
            name->setToolTip(rows[i].name);
            auto *code = new QStandardItem(rows[i].code);
            const QList<QStandardItem *> row{name, code};
            if (parentItem)
                parentItem->appendRow(row);
            else
                m_model->appendRow(row);
            for (int k : children.value(i))
                todo.append({k, name});
        }
    };
    for (int i : children.value(-1))
        placeFrom(i);
    // Rows in a closed loop of parents are not reached from the top level. If rows 4 and 9 name
    // each other as parent, 4 is placed at the top and 9 under it.
    for (int i = 0; i < rows.size(); ++i)
        if (!placed.contains(i))
            placeFrom(i);
}

void TForm5::searchTextChanged()
{
    if (!m_quiet)
        m_timer->start();
}

// Matches names and codes, then makes the first match current. An empty box removes the filter but
// leaves the current row alone.
void TForm5::runSearch()
{
    ++m_searchRuns;
    const QString text = m_search->text().trimmed();
    if (text.isEmpty()) {
        if (m_filter->kind() != TreeFilterModel::Kind::None)
            m_filter->clearFilter();
    } else {
        m_filter->setContains(text, {ColName, ColCode});
        expandShown(m_tree);
        const QModelIndex first = m_filter->firstMatch();
        if (first.isValid()) {
            m_tree->setCurrentIndex(first);
            m_tree->scrollTo(first);
        }
    }
    m_timer->stop();
}

void TForm5::locate(const QString &code)
{
    const QString c = code.trimmed();
    if (c.isEmpty()) {
        m_filter->clearFilter();
        return;
    }
    // A search still waiting would replace the exact code filter with a "contains" one. For the
    // same reason m_quiet is set around setText(), which emits textChanged before it returns.
    m_timer->stop();
    m_quiet = true;
    m_search->setText(c);
    m_quiet = false;
    m_filter->setCodeEquals(c, ColCode);
    expandShown(m_tree);
    const QModelIndex hit = m_filter->firstMatch();
    if (hit.isValid()) {
        m_tree->setCurrentIndex(hit);
        m_tree->scrollTo(hit);
    }
}

QString TForm5::currentCode() const
{
    const QModelIndex cur = m_tree->currentIndex();
    // The current cell may be in either column, so the code is fetched from its row.
    return cur.isValid() ? cur.siblingAtColumn(ColCode).data().toString() : QString();
}

QString TForm5::currentName() const
{
    const QModelIndex cur = m_tree->currentIndex();
    return cur.isValid() ? cur.siblingAtColumn(ColName).data().toString() : QString();
}

void TForm5::treeDoubleClicked(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    if (index.siblingAtColumn(ColCode).data().toString().trimmed().isEmpty())
        return;  // a section heading without a code picks nothing
    // The caller reads currentCode() after the dialog closes, so the clicked row must be the
    // current one.
    m_tree->setCurrentIndex(index);
    accept();
}
