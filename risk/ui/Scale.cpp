#include "risk/ui/Scale.h"

#include "data/Db.h"
#include "data/RiskSettings.h"
#include "dictionaries/DictCommon.h"
#include "grid/ErrorBox.h"
#include "dictionaries/Placement.h"

#include <QAction>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

using kt::dict::formatNumber;
using kt::dict::parseNumber;

namespace {

constexpr int OldRole = Qt::UserRole + 10;  // the row's values as stored

QVariant nullText() { return QVariant(QMetaType(QMetaType::QString)); }
QVariant nullReal() { return QVariant(QMetaType(QMetaType::Double)); }

// The row's values as the store takes them (an empty list: no row).
std::optional<kt::risksettings::ScaleRow> scaleRow(const QVariantList &values)
{
    if (values.isEmpty())
        return std::nullopt;
    return kt::risksettings::ScaleRow{values[0], values[1]};
}

class ScaleDelegate : public QStyledItemDelegate {
public:
    explicit ScaleDelegate(TForm6 *form) : QStyledItemDelegate(form), m_form(form) {}
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        auto *e = new QLineEdit(parent);
        e->setAlignment(index.column() == TForm6::ColName ? Qt::AlignCenter : Qt::AlignRight);
        return e;
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        const QVariant v = index.data(Qt::EditRole);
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
                QMessageBox::warning(m_form, QStringLiteral("Шкала"),
                                     QStringLiteral("\"%1\" не является числом. Граница не изменена.").arg(text));
                return;
            }
            v = d ? QVariant(*d) : nullReal();
        } else {
            v = text.isEmpty() ? nullText() : QVariant(text);
        }
        if (v == index.data(Qt::EditRole) && v.isNull() == index.data(Qt::EditRole).isNull())
            return;
        m_form->postCell(index.row(), index.column(), v);
    }
    QString displayText(const QVariant &value, const QLocale &) const override
    {
        if (value.isNull())
            return {};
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
    m_kscale = new QLineEdit(formatNumber(0.000001, 7), top);
    m_kscale->setObjectName(QStringLiteral("KScale"));
    m_kscale->setAlignment(Qt::AlignRight);
    m_kscale->setMaximumWidth(110);
    label->setBuddy(m_kscale);
    connect(m_kscale, &QLineEdit::editingFinished, this, &TForm6::kScaleEdited);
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

    m_model = new QStandardItemModel(0, 2, this);
    m_model->setHorizontalHeaderLabels({QStringLiteral("Класс"), QStringLiteral("Граница")});
    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("DBGridEh1"));
    m_grid->setModel(m_model);
    m_grid->setItemDelegate(new ScaleDelegate(this));
    m_grid->setTabKeyNavigation(true);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                            | QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    m_grid->verticalHeader()->setDefaultSectionSize(22);
    m_grid->horizontalHeader()->resizeSection(ColName, 220);
    m_grid->horizontalHeader()->setStretchLastSection(true);
    m_grid->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);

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
        m_limit[i]->setDecimals(6);
        m_limit[i]->setRange(0.000001, 10);
        m_limit[i]->setValue(values[i]);
        m_limit[i]->setReadOnly(true);
        m_limit[i]->setButtonSymbols(QAbstractSpinBox::NoButtons);
        limLay->addWidget(m_limit[i]);
    }
    limLay->addWidget(new QLabel(labels[3], limits));
    limits->adjustSize();
    limits->move(5000, 5000);

    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &TForm6::currentRowChanged);
    load();
}

int TForm6::Execute(QWidget *HostControl)
{
    kt::placeBelow(this, HostControl);
    return exec();
}

QString TForm6::KScaleText() const { return m_kscale->text(); }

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
    if (v) {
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

int TForm6::rowCount() const { return m_model->rowCount(); }

void TForm6::appendRow(const QVariant &name, const QVariant &border)
{
    auto *n = new QStandardItem;
    n->setData(name, Qt::EditRole);
    n->setTextAlignment(Qt::AlignCenter);
    QFont bold = font();
    bold.setBold(true);
    n->setFont(bold);
    auto *b = new QStandardItem;
    b->setData(border, Qt::EditRole);
    b->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_model->appendRow({n, b});
}

QVariantList TForm6::rowValues(int row) const
{
    return {m_model->item(row, ColName)->data(Qt::EditRole), m_model->item(row, ColBorder)->data(Qt::EditRole)};
}

void TForm6::load()
{
    m_pendingRow = -1;
    m_model->removeRows(0, m_model->rowCount());
    for (const kt::risksettings::ScaleRow &r : kt::risksettings::scaleRows(m_db)) {
        appendRow(r.name, r.border);
        m_model->item(m_model->rowCount() - 1, ColName)->setData(QVariantList{r.name, r.border}, OldRole);
    }
    if (m_model->rowCount() > 0)
        m_grid->setCurrentIndex(m_model->index(0, 0));
}

bool TForm6::postCell(int row, int column, const QVariant &value)
{
    QVariantList after = rowValues(row);
    after[column] = value;
    const bool isNew = row == m_pendingRow;
    const QVariantList before = isNew ? QVariantList() : m_model->item(row, ColName)->data(OldRole).toList();
    try {
        kt::risksettings::replaceScaleRow(m_db, scaleRow(before), scaleRow(after));
    } catch (const kt::DbError &e) {
        kt::showError(this, e.message());
        return false;
    }
    if (isNew)
        m_pendingRow = -1;
    m_model->item(row, column)->setData(value, Qt::EditRole);
    m_model->item(row, ColName)->setData(after, OldRole);
    return true;
}

void TForm6::insertRow()
{
    if (inserting())
        return;
    appendRow(nullText(), nullReal());
    m_pendingRow = m_model->rowCount() - 1;
    m_grid->setCurrentIndex(m_model->index(m_pendingRow, ColName));
    m_grid->edit(m_model->index(m_pendingRow, ColName));
}

bool TForm6::postRow()
{
    // A cell being edited is committed first (which writes it).
    if (QWidget *ed = m_grid->indexWidget(m_grid->currentIndex())) {
        QMetaObject::invokeMethod(m_grid, "commitData", Q_ARG(QWidget *, ed));
        QMetaObject::invokeMethod(m_grid, "closeEditor", Q_ARG(QWidget *, ed),
                                  Q_ARG(QAbstractItemDelegate::EndEditHint, QAbstractItemDelegate::NoHint));
    }
    if (!inserting())
        return true;
    return postCell(m_pendingRow, ColName, rowValues(m_pendingRow)[ColName]);
}

void TForm6::deleteRow()
{
    const QModelIndex cur = m_grid->currentIndex();
    if (!cur.isValid())
        return;
    if (cur.row() == m_pendingRow) {
        m_model->removeRow(m_pendingRow);
        m_pendingRow = -1;
        return;
    }
    if (QMessageBox::question(this, QStringLiteral("Подтверждение"), QStringLiteral("Удалить запись?"),
                              QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    try {
        kt::risksettings::replaceScaleRow(m_db, scaleRow(m_model->item(cur.row(), ColName)->data(OldRole).toList()), std::nullopt);
    } catch (const kt::DbError &e) {
        kt::showError(this, e.message());
        return;
    }
    m_model->removeRow(cur.row());
}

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
    if (inserting() && previous.isValid() && previous.row() == m_pendingRow && current.row() != m_pendingRow) {
        const int r = m_pendingRow;
        m_pendingRow = -1;
        QMetaObject::invokeMethod(this, [this, r] {
            if (r < m_model->rowCount())
                m_model->removeRow(r);
        }, Qt::QueuedConnection);
    }
}
