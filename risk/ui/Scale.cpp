/*
 * Edits the table of class labels and borders, and holds the scale coefficient and three fixed
 * limits for the calculations to read. The grid shows m_rows, while m_stored keeps each row as the
 * database last accepted it; the two lists must stay equal in length and order, because the stored
 * values identify the row to replace. An edited cell goes from the delegate to postCell(), which
 * writes to the database first and updates both lists on success. m_pendingRow is the index of a
 * new row not yet written, or -1, and there is at most one. Grid rows and source rows are numbered
 * separately and translated by sourceRow() and gridRow().
 */
#include "risk/ui/Scale.h"

#include "data/Db.h"
#include "data/RiskSettings.h"
#include "dictionaries/DictCommon.h"
#include "grid/ErrorBox.h"
#include "grid/Grid.h"
#include "dictionaries/Placement.h"

#include <QAction>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

using kt::dict::formatNumber;
using kt::dict::parseNumber;

namespace {

// Nulls that carry the column's type, so an empty cell is still a text or a number cell.
QVariant nullText() { return QVariant(QMetaType(QMetaType::QString)); }
QVariant nullReal() { return QVariant(QMetaType(QMetaType::Double)); }

// The row's values as the store takes them (an empty list: no row).
std::optional<kt::risksettings::ScaleRow> scaleRow(const QVariantList &values)
{
    // An absent row gives the replacement its meaning: nothing before is an insertion, nothing
    // after is a deletion.
    if (values.isEmpty())
        return std::nullopt;
    return kt::risksettings::ScaleRow{values[0], values[1]};
}

// The scale's rows; the row being inserted is shown last.
class ScaleRows : public kt::MemoryRowSource {
public:
    explicit ScaleRows(const int *pending)
        : kt::MemoryRowSource({{QStringLiteral("name"), kt::Field::Text}, {QStringLiteral("border"), kt::Field::Float}}),
          m_pending(pending)
    {
    }
    // Read through a pointer to the form's own index, so a change of m_pendingRow is seen here
    // without a call.
    int pendingRow() const override { return *m_pending; }

private:
    const int *m_pending;
};

// The cell editor: every edited cell is written at once (the scale has no
// key, so a row is replaced by its old values).
class ScaleDelegate : public QStyledItemDelegate {
public:
    explicit ScaleDelegate(TForm6 *form) : QStyledItemDelegate(form), m_form(form) {}
    // The view passes grid rows, while cellValue() and postCell() take source rows.
    int sourceRow(const QModelIndex &index) const { return m_form->grid()->gridModel()->sourceRow(index.row()); }
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        auto *e = new QLineEdit(parent);
        e->setAlignment(index.column() == TForm6::ColName ? Qt::AlignCenter : Qt::AlignRight);
        return e;
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        // Taken from the row source rather than the model's display text, so editing starts from
        // the value itself.
        const QVariant v = m_form->cellValue(sourceRow(index), index.column());
        QString t;
        if (!v.isNull())
            t = index.column() == TForm6::ColBorder ? formatNumber(v.toDouble(), 7) : v.toString();
        static_cast<QLineEdit *>(editor)->setText(t);
    }
    void setModelData(QWidget *editor, QAbstractItemModel *, const QModelIndex &index) const override
    {
        const QString text = static_cast<QLineEdit *>(editor)->text();
        QVariant v;
        if (index.column() == TForm6::ColBorder) {
            bool ok = false;
            const std::optional<double> d = parseNumber(text, &ok);
            if (!ok) {
                // The row source has not been touched yet, so returning leaves the old border in
                // place.
                QMessageBox::warning(m_form, QStringLiteral("Шкала"),
                                     QStringLiteral("\"%1\" не является числом. Граница не изменена.").arg(text));
                return;
            }
            // Text that is accepted but yields no number clears the border to null.
            v = d ? QVariant(*d) : nullReal();
        } else {
            v = text.isEmpty() ? nullText() : QVariant(text);
        }
        const int row = sourceRow(index);
        const QVariant old = m_form->cellValue(row, index.column());
        // The null check is needed besides the comparison: a null double holds 0.0 and can equal a
        // typed 0, which would then be lost as no change. Returning here also spares the database
        // a write when an editor closes unaltered.
        if (v == old && v.isNull() == old.isNull())
            return;
        // The result can be ignored: on failure postCell() has shown the error and left the row
        // source as it was, so the cell goes back to its old value.
        m_form->postCell(row, index.column(), v);
    }
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        // The base call comes first because it fills in the alignment from the model and would
        // overwrite the one set below.
        QStyledItemDelegate::initStyleOption(option, index);
        // The class label stands in the middle of its cell.
        if (index.column() == TForm6::ColName)
            option->displayAlignment = Qt::AlignCenter;
    }
    QString displayText(const QVariant &value, const QLocale &) const override
    {
        if (value.isNull())
            return {};
        // A border held as another type than double, such as an integer, is shown by its plain
        // text.
        if (value.typeId() == QMetaType::Double)
            return formatNumber(value.toDouble(), 7);
        return value.toString();
    }

private:
    TForm6 *m_form;
};

} // namespace

TForm6::TForm6(QSqlDatabase db, QWidget *parent) : QDialog(parent), m_db(std::move(db))
{
    setObjectName(QStringLiteral("Form6"));
    setWindowTitle(QStringLiteral("Шкала"));
    resize(470, 300);

    // Top panel: the coefficient and the navigator.
    auto *top = new QWidget(this);
    auto *topLay = new QHBoxLayout(top);
    topLay->setContentsMargins(6, 4, 6, 4);
    auto *label = new QLabel(QStringLiteral("Коэффициент масштаба"), top);
    // The coefficient starts from this constant each time the window is created; it is neither
    // read from the database nor saved there.
    m_kscale = new QLineEdit(formatNumber(0.000001, 7), top);
    m_kscale->setObjectName(QStringLiteral("KScale"));
    m_kscale->setAlignment(Qt::AlignRight);
    m_kscale->setMaximumWidth(110);
    label->setBuddy(m_kscale);
    connect(m_kscale, &QLineEdit::editingFinished, this, &TForm6::kScaleEdited);
    // Typing removes the red mark at once; the new text is checked when editing finishes.
    connect(m_kscale, &QLineEdit::textEdited, this, [this] { m_kscale->setStyleSheet(QString()); });
    auto *bar = new QToolBar(top);
    bar->setObjectName(QStringLiteral("DBNavigator1"));
    bar->setIconSize(QSize(16, 16));
    QStyle *st = style();
    m_insert = bar->addAction(st->standardIcon(QStyle::SP_FileDialogNewFolder), QStringLiteral("Добавить"), this, &TForm6::insertRow);
    m_delete = bar->addAction(st->standardIcon(QStyle::SP_TrashIcon), QStringLiteral("Удалить"), this, &TForm6::deleteRow);
    m_post = bar->addAction(st->standardIcon(QStyle::SP_DialogApplyButton), QStringLiteral("Сохранить"), this, [this] { postRow(); });
    m_refresh = bar->addAction(st->standardIcon(QStyle::SP_BrowserReload), QStringLiteral("Обновить"), this, &TForm6::refresh);
    topLay->addWidget(label);
    topLay->addWidget(m_kscale);
    topLay->addStretch(1);
    topLay->addWidget(bar);

    // The connection below captures the pointer itself: when destroyed is emitted, TForm6's own
    // members are already gone and m_rows could not be read.
    m_rows = new ScaleRows(&m_pendingRow);
    // The rows live as long as the window.
    connect(this, &QObject::destroyed, [rows = m_rows] { delete rows; });
    kt::GridColumn name(QStringLiteral("name"), QStringLiteral("Класс"), kt::Field::Text, 220);
    name.bold = true;
    kt::GridColumn border(QStringLiteral("border"), QStringLiteral("Граница"), kt::Field::Float, 200);
    border.format = QStringLiteral("0.0000000");
    m_grid = new kt::Grid(this);
    m_grid->setObjectName(QStringLiteral("DBGridEh1"));
    m_grid->setColumns({name, border});
    m_grid->setSource(m_rows);
    m_grid->gridHeader()->setFilterRowVisible(false);
    // The view does not take ownership of a delegate; this one is a child of the form and is
    // deleted with it.
    m_grid->setItemDelegate(new ScaleDelegate(this));
    m_grid->setTabKeyNavigation(true);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                            | QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    m_grid->setRowHeight(22);
    m_grid->horizontalHeader()->resizeSection(ColName, 220);
    m_grid->horizontalHeader()->setStretchLastSection(true);

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(top);
    lay->addWidget(m_grid, 1);

    // The fixed class limits of the activity-type calculation lie outside the
    // window's visible area.
    auto *limits = new QWidget(this);
    limits->setObjectName(QStringLiteral("LegacyLimits"));
    auto *limLay = new QHBoxLayout(limits);
    const double values[3] = {0.1, 0.01, 0.0001};
    const QString labels[4] = {QStringLiteral("≤ 1 класс"), QStringLiteral("≤ 2 класс <"), QStringLiteral("≤ 3 класс < "),
                               QStringLiteral("4 класс <")};
    for (int i = 0; i < 3; ++i) {
        limLay->addWidget(new QLabel(labels[i], limits));
        m_limit[i] = new QDoubleSpinBox(limits);
        m_limit[i]->setObjectName(QStringLiteral("Limit%1").arg(i + 1));
        // The decimals must come before the range and the value. With the spin box's default of
        // two, 0.0001 would be rounded to 0.
        m_limit[i]->setDecimals(6);
        m_limit[i]->setRange(0.000001, 10);
        m_limit[i]->setValue(values[i]);
        m_limit[i]->setReadOnly(true);
        m_limit[i]->setButtonSymbols(QAbstractSpinBox::NoButtons);
        limLay->addWidget(m_limit[i]);
    }
    limLay->addWidget(new QLabel(labels[3], limits));
    limits->adjustSize();
    // The panel belongs to no layout, so nothing moves it back, and limit1() to limit3() can still
    // read its fields.
    limits->move(5000, 5000);

    // Connected after the source is set and before the first load, whose own selection change is
    // harmless because no row is pending then.
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &TForm6::currentRowChanged);
    // A DbError raised while loading is not caught here and reaches whoever creates the window,
    // whereas refresh() shows it.
    load();
}

int TForm6::Execute(QWidget *HostControl)
{
    kt::placeBelow(this, HostControl);
    return exec();
}

QString TForm6::KScaleText() const { return m_kscale->text(); }

// Empty text and text that is no number both give no value; KScaleValue() turns either into a
// DbError for callers that cannot go on without one.
std::optional<double> TForm6::KScale() const
{
    bool ok = false;
    return parseNumber(m_kscale->text(), &ok);
}

double TForm6::KScaleValue() const
{
    const std::optional<double> v = KScale();
    if (!v)
        throw kt::DbError(QStringLiteral("\"%1\" не является числом (коэффициент масштаба)").arg(m_kscale->text()));
    return *v;
}

void TForm6::kScaleEdited()
{
    bool ok = false;
    const std::optional<double> v = parseNumber(m_kscale->text(), &ok);
    // An empty field has no value either, so it is marked like a wrong number.
    if (v) {
        // KScale() parses the field's text, so once it is rewritten the calculation gets the
        // number as displayed.
        m_kscale->setText(formatNumber(*v, 7));
        m_kscale->setStyleSheet(QString());
        m_kscale->setToolTip(QString());
    } else {
        // Kept as typed; the next risk calculation refuses it.
        m_kscale->setStyleSheet(QStringLiteral("QLineEdit { background: #ffd8d8; }"));
        m_kscale->setToolTip(QStringLiteral("Коэффициент масштаба должен быть числом"));
    }
}

double TForm6::limit1() const { return m_limit[0]->value(); }
double TForm6::limit2() const { return m_limit[1]->value(); }
double TForm6::limit3() const { return m_limit[2]->value(); }

// Counts the grid's rows, whereas cellValue() takes a source row.
int TForm6::rowCount() const { return m_grid->gridModel()->rowCount(); }

QVariant TForm6::cellValue(int row, int column) const
{
    // A row outside the source, such as -1 for none, gives an invalid value instead of an access
    // out of range.
    return row >= 0 && row < m_rows->rowCount() ? m_rows->value(row, column) : QVariant();
}

// Unlike cellValue(), this does not check the row, so callers must pass an existing one.
QVariantList TForm6::rowValues(int row) const { return {m_rows->value(row, ColName), m_rows->value(row, ColBorder)}; }

// Changes memory alone: a row that is in the database must be deleted there first, as deleteRow()
// does.
void TForm6::removeSourceRow(int row)
{
    // The grid stays on the row it showed (or the one that takes its place).
    int current = m_grid->currentSourceRow();
    const int column = m_grid->currentIndex().isValid() ? m_grid->currentIndex().column() : 0;
    QList<QVariantList> rows = m_rows->rows();
    rows.removeAt(row);
    // Removed at the same index as from the rows; otherwise later edits would be matched against
    // another row's old values.
    m_stored.removeAt(row);
    m_rows->setRows(std::move(rows));
    // Indices behind the removed row move up by one: with row 4 pending, removing row 2 makes it
    // 3. Removing the pending row itself ends the insertion.
    if (m_pendingRow > row)
        --m_pendingRow;
    else if (m_pendingRow == row)
        m_pendingRow = -1;
    m_grid->gridModel()->sourceReset();
    if (current > row)
        --current;
    // On the last of six rows, index 5, removing it leaves five rows and current becomes 4.
    // Removing the sole row gives -1, and nothing is selected.
    current = std::min(current, m_rows->rowCount() - 1);
    if (current >= 0) {
        const int g = m_grid->gridModel()->gridRow(current);
        // The grid may have no row for this source row, in which case the position is left alone.
        if (g >= 0)
            m_grid->setCurrentIndex(m_grid->gridModel()->index(g, column));
    }
}

void TForm6::load()
{
    // Reloading abandons a new row that was not written.
    m_pendingRow = -1;
    QList<QVariantList> rows;
    m_stored.clear();
    for (const kt::risksettings::ScaleRow &r : kt::risksettings::scaleRows(m_db)) {
        rows.append({r.name, r.border});
        // Filled in step with the rows, so that one index serves both lists.
        m_stored.append({r.name, r.border});
    }
    m_rows->setRows(std::move(rows));
    m_grid->gridModel()->sourceReset();
    if (m_grid->gridModel()->rowCount() > 0)
        m_grid->setCurrentIndex(m_grid->gridModel()->index(0, 0));
}

bool TForm6::postCell(int row, int column, const QVariant &value)
{
    // The whole row is written even though one cell changed. Entering the name A in a new row
    // inserts A with a null border; entering 0.5 next replaces that pair by A and 0.5.
    QVariantList after = rowValues(row);
    after[column] = value;
    const bool isNew = row == m_pendingRow;
    // The old values come from m_stored. For a new row the list is empty, which makes the write an
    // insertion.
    const QVariantList before = isNew ? QVariantList() : m_stored.value(row);
    try {
        // The database goes first: if it refuses, the rows, m_stored and m_pendingRow are all
        // still unchanged.
        kt::risksettings::replaceScaleRow(m_db, scaleRow(before), scaleRow(after));
    } catch (const kt::DbError &e) {
        kt::showError(this, e.message());
        return false;
    }
    // Cleared before the grid is told of the change, so the row is no longer taken for a new one
    // when it is redrawn.
    if (isNew)
        m_pendingRow = -1;
    QString ignored;
    m_rows->setValue(row, column, value, &ignored);
    // The next edit of this row must look for the values just written.
    m_stored[row] = after;
    m_grid->gridModel()->sourceRowChanged(row);
    return true;
}

void TForm6::insertRow()
{
    // A second new row is not started while one is pending, as a single index tracks it.
    if (inserting())
        return;
    m_rows->appendRow({nullText(), nullReal()});
    // The empty entry keeps m_stored as long as the rows and tells postCell() that there is
    // nothing to replace.
    m_stored.append(QVariantList());
    // Set before the reset, so the grid already finds the pending row when it reads the source
    // again.
    m_pendingRow = m_rows->rowCount() - 1;
    m_grid->gridModel()->sourceReset();
    const QModelIndex cell = m_grid->gridModel()->index(m_grid->gridModel()->gridRow(m_pendingRow), ColName);
    m_grid->setCurrentIndex(cell);
    // Opens the name cell for typing. Leaving the row without a stored value makes
    // currentRowChanged() drop it.
    m_grid->edit(cell);
}

bool TForm6::postRow()
{
    // A cell being edited is committed first (which writes it).
    if (QWidget *ed = m_grid->indexWidget(m_grid->currentIndex())) {
        // commitData and closeEditor are protected slots of the view, so they are called by name.
        QMetaObject::invokeMethod(m_grid, "commitData", Q_ARG(QWidget *, ed));
        QMetaObject::invokeMethod(m_grid, "closeEditor", Q_ARG(QWidget *, ed),
                                  Q_ARG(QAbstractItemDelegate::EndEditHint, QAbstractItemDelegate::NoHint));
    }
    // Committing the editor may already have inserted the row through postCell(), which ends the
    // pending state; going on would then use index -1.
    if (!inserting())
        return true;
    // Writing the name with its own value inserts the row as it stands, with null in the cells not
    // filled in.
    return postCell(m_pendingRow, ColName, rowValues(m_pendingRow)[ColName]);
}

void TForm6::deleteRow()
{
    const int row = m_grid->currentSourceRow();
    if (row < 0)
        return;
    // A pending row was never written, so it goes without a question and without a database call.
    if (row == m_pendingRow) {
        removeSourceRow(row);
        return;
    }
    if (QMessageBox::question(this, QStringLiteral("Подтверждение"), QStringLiteral("Удалить запись?"),
                              QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    try {
        // The row is identified by its values as last stored, and the absent new row makes this a
        // deletion.
        kt::risksettings::replaceScaleRow(m_db, scaleRow(m_stored.value(row)), std::nullopt);
    } catch (const kt::DbError &e) {
        kt::showError(this, e.message());
        return;
    }
    // Reached once the database has accepted the deletion, so a refused one stays visible.
    removeSourceRow(row);
}

// Drops a pending row along with the old contents, since load() starts over from the database.
void TForm6::refresh()
{
    try {
        load();
    } catch (const kt::DbError &e) {
        kt::showError(this, e.message());
    }
}

void TForm6::currentRowChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // Leaving a new row that nobody filled in drops it.
    const kt::GridModel *model = m_grid->gridModel();
    // The first cell that is stored ends the pending state, so a row still pending here has had
    // nothing written. Moving between its two cells does not count as leaving it.
    if (inserting() && previous.isValid() && model->sourceRow(previous.row()) == m_pendingRow
        && (!current.isValid() || model->sourceRow(current.row()) != m_pendingRow)) {
        const int r = m_pendingRow;
        // Removal is queued because it resets the model, which must not happen while the selection
        // is still reporting its change. By the time it runs the row may have been written,
        // deleted or reloaded, so the index is checked again.
        QMetaObject::invokeMethod(this, [this, r] {
            if (r == m_pendingRow && r < m_rows->rowCount())
                removeSourceRow(r);
        }, Qt::QueuedConnection);
    }
}
