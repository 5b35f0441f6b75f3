/*
 * Shows the classification as a filtered tree that serves both for picking a class and for editing
 * norms. load() builds m_model, m_filter narrows it for the tree, and setMode() switches columns,
 * selection and editing between the two uses. An edited norm goes from the delegate to postNorm(),
 * which writes the database first and the model afterwards. The name item of each row carries the
 * key and the settings that the other methods read back, so they step to the name column before
 * reading them.
 */
#include "dictionaries/dict_ved_class.h"

#include "data/Dictionaries.h"
#include "data/Db.h"
#include "dictionaries/DictCommon.h"
#include "grid/ErrorBox.h"

#include <QHash>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

using namespace kt::dict;

namespace {

// The norm editor: a number with a decimal comma or point, empty for none.
class NormDelegate : public NodeIconDelegate {
public:
    NormDelegate(QTreeView *view, TForm3 *form) : NodeIconDelegate(view), m_form(form) {}

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        // Qt's stock editor for a double is a spin box, which cannot be left empty to mean "no
        // norm".
        return new QLineEdit(parent);
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        const QVariant v = index.data(Qt::EditRole);
        // Trailing zeros are cut, and the comma too if nothing is left after it: "12,5000" becomes
        // "12,5" and "3,0000" becomes "3".
        static_cast<QLineEdit *>(editor)->setText(v.isNull() ? QString() : formatNumber(v.toDouble(), 4).remove(QRegularExpression(QStringLiteral(",?0+$"))));
    }
    // Bypasses the model argument and goes through the form, so the cell changes only once the
    // database has taken the value.
    void setModelData(QWidget *editor, QAbstractItemModel *, const QModelIndex &index) const override
    {
        const QString text = static_cast<QLineEdit *>(editor)->text();
        bool ok = false;
        const std::optional<double> v = parseNumber(text, &ok);
        if (!ok) {
            QMessageBox::warning(m_form, QStringLiteral("Норматив"),
                                 QStringLiteral("\"%1\" не является числом. Норматив не изменен.").arg(text));
            return;
        }
        // An empty text becomes a null of type double, which stays distinct from a norm of 0.
        m_form->postNorm(index, v ? QVariant(*v) : QVariant(QMetaType(QMetaType::Double)));
    }
    QString displayText(const QVariant &value, const QLocale &) const override
    {
        if (value.typeId() == QMetaType::Double) {
            QString t = formatNumber(value.toDouble(), 4);
            // Without a comma the zeros belong to the whole number, and cutting them would turn
            // "100" into "1".
            if (t.contains(QChar(',')))
                t.remove(QRegularExpression(QStringLiteral(",?0+$")));
            return t;
        }
        return value.toString();
    }

private:
    TForm3 *m_form;
};

} // namespace

TForm3::TForm3(QSqlDatabase db, QWidget *parent) : QDialog(parent), m_db(std::move(db))
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Cправочник ведомственной классификации"));
    resize(760, 560);

    m_model = new QStandardItemModel(0, 3, this);
    m_model->setHorizontalHeaderLabels({QStringLiteral("Наименование вида деятельности"), QStringLiteral("Норматив"),
                                        QStringLiteral("ФЗ")});
    m_filter = new TreeFilterModel(this);
    m_filter->setSourceModel(m_model);

    m_tree = new QTreeView(this);
    m_tree->setObjectName(QStringLiteral("DBGridEh1"));
    m_tree->setModel(m_filter);
    m_tree->setItemDelegate(new NormDelegate(m_tree, this));
    m_tree->setUniformRowHeights(true);
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionResizeMode(ColName, QHeaderView::Stretch);
    m_tree->header()->resizeSection(ColNorm, 90);
    m_tree->header()->resizeSection(ColLaw, 60);

    const SearchPanel sp = makeSearchPanel(this, m_tree);
    m_search = sp.box;

    m_addId = new QPushButton(QStringLiteral("Add_id"), sp.panel);
    m_addId->setObjectName(QStringLiteral("Add_id"));
    // Starts hidden; a click on it recomputes the stored paths.
    m_addId->setVisible(false);
    connect(m_addId, &QPushButton::clicked, this, &TForm3::Add_idClick);

    m_status = new QStatusBar(this);
    m_status->setSizeGripEnabled(true);

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(sp.panel);
    lay->addWidget(m_tree, 1);
    lay->addWidget(m_status);

    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    m_timer->setInterval(500);
    connect(m_timer, &QTimer::timeout, this, &TForm3::runSearch);
    connect(m_search, &QLineEdit::textChanged, this, &TForm3::searchTextChanged);
    connect(m_tree, &QTreeView::doubleClicked, this, &TForm3::treeDoubleClicked);

    load();
    // Must follow load(), because setMode() walks the existing rows to set whether their norm can
    // be edited.
    setMode(Mode::Picker);
    // The first search (with the empty box) runs half a second after creation.
    m_timer->start();
}

// Links the rows by index first and creates the items afterwards, so a child may come before its
// parent in the table.
void TForm3::load()
{
    using Row = kt::dicts::VedClassRow;
    const QList<Row> rows = kt::dicts::vedClasses(m_db);

    QHash<int, int> byKey;  // key -> index in rows
    for (int i = 0; i < rows.size(); ++i)
        byKey.insert(rows[i].id, i);
    QHash<int, QList<int>> children;  // parent row index (-1 = top level) -> rows
    for (int i = 0; i < rows.size(); ++i) {
        const auto it = byKey.constFind(rows[i].parent);
        // A row whose parent is missing or is the row itself counts as top level.
        const bool hasParent = it != byKey.constEnd() && *it != i;
        children[hasParent ? *it : -1].append(i);
    }

    // Makes the three cells of a row. The name item holds what currentClass(), setCurrentClass()
    // and postNorm() look up later; whether the norm is editable is left to setMode().
    auto makeRow = [&](int i) {
        const Row &r = rows[i];
        auto *name = new QStandardItem(r.name);
        name->setEditable(false);
        name->setData(r.id, KeyRole);
        name->setData(r.parent, ParentRole);
        name->setData(r.law, LawRole);
        name->setData(r.work, WorkRole);
        name->setData(r.cust, CustRole);
        name->setData(r.pop, PopRole);
        auto *norm = new QStandardItem;
        // A missing norm is stored as a null double so that it does not turn into 0.
        norm->setData(r.norm.isNull() ? QVariant(QMetaType(QMetaType::Double)) : QVariant(r.norm.toDouble()),
                      Qt::EditRole);
        norm->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto *law = new QStandardItem(lawText(r.law));
        law->setEditable(false);
        law->setTextAlignment(Qt::AlignCenter);
        return QList<QStandardItem *>{name, norm, law};
    };
    QSet<int> placed;
    // Places a class with everything below it, without recursion.
    auto placeFrom = [&](int rootIndex, QStandardItem *under) {
        // Depth first, children in table order.
        QList<QPair<int, QStandardItem *>> todo{{rootIndex, under}};
        while (!todo.isEmpty()) {
            const auto [i, parentItem] = todo.takeFirst();
            // Stops at a class already shown, which ends a loop of parents: if A and B are each
            // other's parent, starting at A puts B under it and skips the second A.
            if (placed.contains(i))
                continue;
            placed.insert(i);
            const QList<QStandardItem *> row = makeRow(i);
            if (parentItem)
                parentItem->appendRow(row);
            else
                m_model->appendRow(row);
            const QList<int> kids = children.value(i);
            for (int k : kids)
                todo.append({k, row.first()});
        }
    };
    for (int i : children.value(-1))
        placeFrom(i, nullptr);
    // Classes in a closed loop of parents reach no top level: show them at the
    // top level rather than lose them.
    for (int i = 0; i < rows.size(); ++i)
        if (!placed.contains(i))
            placeFrom(i, nullptr);
    m_status->showMessage(QStringLiteral("Видов деятельности: %1").arg(rows.size()));
}

// Only 1 gives the first text; null and every other value give the second.
QString TForm3::lawText(const QVariant &id_type_law)
{
    return (!id_type_law.isNull() && id_type_law.toInt() == 1) ? QStringLiteral("СЭБ") : QStringLiteral("ЗПП");
}

// Can be called again at any time: each setting is assigned for both cases, so nothing of the
// former mode remains.
void TForm3::setMode(Mode mode)
{
    m_mode = mode;
    const bool norms = mode == Mode::Norms;
    m_tree->setColumnHidden(ColNorm, !norms);
    m_tree->setHeaderHidden(!norms);
    // Editing needs a single current cell, while picking marks the whole row.
    m_tree->setSelectionBehavior(norms ? QAbstractItemView::SelectItems : QAbstractItemView::SelectRows);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setAlternatingRowColors(norms);
    // With editing off, a double-click in the picker is free to choose the class.
    m_tree->setEditTriggers(mode == Mode::Picker ? QAbstractItemView::NoEditTriggers
                                                 : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                                                       | QAbstractItemView::AnyKeyPressed);
    m_tree->setStyleSheet(norms ? QStringLiteral("QTreeView::item { border-right: 1px solid #d0d0d0; border-bottom: 1px solid #e0e0e0; }")
                                : QString());
    // Only the norm is ever edited, and only while it is shown.
    for (int r = 0; r < m_model->rowCount(); ++r) {
        // Walks the name items only, since children hang from column 0.
        QList<QStandardItem *> stack{m_model->item(r, ColName)};
        while (!stack.isEmpty()) {
            QStandardItem *it = stack.takeLast();
            QStandardItem *parent = it->parent();
            // A top-level item has no parent item, so its norm cell is taken from the model
            // itself.
            QStandardItem *normItem = parent ? parent->child(it->row(), ColNorm) : m_model->item(it->row(), ColNorm);
            if (normItem)
                normItem->setEditable(norms);
            for (int c = 0; c < it->rowCount(); ++c)
                stack << it->child(c, ColName);
        }
    }
}

bool TForm3::normVisible() const { return !m_tree->isColumnHidden(ColNorm); }

// Works from any cell of the current row. The law stays a QVariant, so a null one reaches the
// caller as null.
std::optional<TForm3::VedClass> TForm3::currentClass() const
{
    const QModelIndex cur = m_tree->currentIndex();
    if (!cur.isValid())
        return std::nullopt;
    const QModelIndex name = cur.siblingAtColumn(ColName);
    VedClass c;
    c.id_ved_class = name.data(KeyRole).toInt();
    c.name = name.data(Qt::DisplayRole).toString();
    c.id_type_law = name.data(LawRole);
    return c;
}

bool TForm3::setCurrentClass(int id_ved_class)
{
    // Searches the filter and not m_model, so a class hidden by the current search is not found
    // and the result is false.
    const QModelIndexList hits = m_filter->match(m_filter->index(0, ColName), KeyRole, id_ved_class, 1,
                                                 Qt::MatchExactly | Qt::MatchRecursive);
    if (hits.isEmpty())
        return false;
    m_tree->setCurrentIndex(hits.first());
    m_tree->scrollTo(hits.first());
    return true;
}

void TForm3::searchTextChanged()
{
    m_timer->start();  // restarts a running timer
}

// Looks in names only. The first match becomes current, while clearing the box keeps the current
// row.
void TForm3::runSearch()
{
    ++m_searchRuns;
    const QString text = m_search->text().trimmed();
    if (text.isEmpty()) {
        if (m_filter->kind() != TreeFilterModel::Kind::None)
            m_filter->clearFilter();
    } else {
        m_filter->setContains(text, {ColName});
        // Opened before the jump to the first match, which may lie deep in the tree.
        expandShown(m_tree);
        const QModelIndex first = m_filter->firstMatch();
        if (first.isValid()) {
            m_tree->setCurrentIndex(first);
            m_tree->scrollTo(first);
        }
    }
    m_timer->stop();
}

void TForm3::treeDoubleClicked(const QModelIndex &index)
{
    // While norms are shown, a double-click opens the cell editor and must not close the dialog.
    if (!index.isValid() || normVisible())
        return;
    accept();
}

// Stores a norm and reports whether that worked. On a database error the message is shown and the
// cell keeps its old value.
bool TForm3::postNorm(const QModelIndex &index, const QVariant &norm)
{
    QModelIndex src = index;
    // The delegate passes an index of the filter, while m_model below needs its own; an index that
    // already belongs to m_model goes through unchanged.
    if (src.model() == m_filter)
        src = m_filter->mapToSource(src);
    const QModelIndex nameIdx = src.siblingAtColumn(ColName);
    const int id = nameIdx.data(KeyRole).toInt();
    try {
        // After each post the row's supervision settings are written back too.
        kt::dicts::postVedClassNorm(m_db, id, norm, nameIdx.data(CustRole), nameIdx.data(WorkRole),
                                    nameIdx.data(PopRole));
    } catch (const kt::DbError &e) {
        kt::showError(this, e.message());
        return false;
    }
    m_model->setData(src.siblingAtColumn(ColNorm), norm, Qt::EditRole);
    return true;
}

void TForm3::Add_idClick() { rebuildPaths(); }

// Recomputes the paths in the database and shows how many were written. The tree is not reloaded,
// and after an error the status text stays as it was.
void TForm3::rebuildPaths()
{
    try {
        const int written = kt::dicts::rebuildVedClassPaths(m_db);
        m_status->showMessage(QStringLiteral("Пути пересчитаны: %1").arg(written));
    } catch (const kt::DbError &e) {
        kt::showError(this, e.message());
    }
}
