#include "register/DistrictPicker.h"

#include "data/Dictionaries.h"
#include "data/Db.h"
#include "data/Home.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

namespace kt::reg {

QString homeDistrict()
{
    QSettings s(kt::home::profileIni(), QSettings::IniFormat);
    return s.value(QStringLiteral("District/Home"), QStringLiteral("1100000000")).toString();
}

namespace {
// Matches the search text in the name (Unicode case folding) or at the start
// of the OKATO or OKTMO code.
class DistrictFilter : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void setText(const QString &t)
    {
        m_text = t.trimmed().toCaseFolded();
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override
    {
        if (m_text.isEmpty())
            return true;
        const QAbstractItemModel *m = sourceModel();
        const QString code = m->index(row, 0, parent).data().toString();
        const QString name = m->index(row, 1, parent).data().toString().toCaseFolded();
        const QString oktmo = m->index(row, 2, parent).data().toString();
        return name.contains(m_text) || code.startsWith(m_text) || oktmo.startsWith(m_text);
    }

private:
    QString m_text;
};
} // namespace

DistrictPicker::DistrictPicker(const QSqlDatabase &db, QWidget *parent) : QDialog(parent), m_db(db)
{
    setWindowTitle(QStringLiteral("Муниципальное образование"));
    setObjectName(QStringLiteral("DistrictPicker"));
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setPlaceholderText(QStringLiteral("Наименование или код ОКАТО/ОКТМО"));
    m_model = new QStandardItemModel(0, 3, this);
    m_model->setHorizontalHeaderLabels(
        {QStringLiteral("ОКАТО"), QStringLiteral("Муниципальное образование"), QStringLiteral("ОКТМО")});
    auto *proxy = new DistrictFilter(this);
    m_proxy = proxy;
    m_proxy->setSourceModel(m_model);
    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("grid"));
    m_grid->setModel(m_proxy);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->verticalHeader()->hide();
    m_grid->verticalHeader()->setDefaultSectionSize(18);
    m_grid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_grid->setColumnWidth(0, 110);
    m_grid->setColumnWidth(2, 100);
    m_count = new QLabel(this);
    auto *box = new QDialogButtonBox(this);
    box->addButton(QStringLiteral("Ok"), QDialogButtonBox::AcceptRole)->setObjectName(QStringLiteral("ok"));
    box->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancel"));
    connect(box, &QDialogButtonBox::accepted, this, [this] {
        if (!currentOkato().isEmpty())
            accept();
    });
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_grid, &QTableView::doubleClicked, this, &QDialog::accept);
    connect(m_search, &QLineEdit::textChanged, this, [proxy, this](const QString &t) {
        proxy->setText(t);
        applySearch(t);
    });
    auto *lay = new QVBoxLayout(this);
    lay->addWidget(m_search);
    lay->addWidget(m_grid, 1);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_count, 1);
    bottom->addWidget(box);
    lay->addLayout(bottom);
    resize(620, 480);
    load();
}

void DistrictPicker::load()
{
    for (const QVariantList &d : kt::dicts::districts(m_db)) {
        auto *code = new QStandardItem(d.at(0).toString());
        code->setData(d.at(0), Qt::UserRole);
        m_model->appendRow({code, new QStandardItem(d.at(1).toString()), new QStandardItem(d.at(2).toString())});
    }
    applySearch({});
}

void DistrictPicker::applySearch(const QString &)
{
    m_count->setText(QStringLiteral("Всего: %1").arg(m_proxy->rowCount()));
    if (m_proxy->rowCount() > 0 && !m_grid->currentIndex().isValid())
        m_grid->setCurrentIndex(m_proxy->index(0, 0));
}

bool DistrictPicker::locate(const QString &okato)
{
    const QString code = okato.trimmed();
    for (int r = 0; r < m_proxy->rowCount(); ++r) {
        if (m_proxy->index(r, 0).data().toString() == code) {
            m_grid->setCurrentIndex(m_proxy->index(r, 0));
            m_grid->scrollTo(m_proxy->index(r, 0), QAbstractItemView::PositionAtCenter);
            return true;
        }
    }
    return false;
}

void DistrictPicker::start(const QString &okato, const QString &, const QString &)
{
    m_search->clear();
    if (!locate(okato))
        m_grid->setCurrentIndex(m_proxy->rowCount() > 0 ? m_proxy->index(0, 0) : QModelIndex());
    m_search->setFocus();
}

QString DistrictPicker::currentOkato() const
{
    const QModelIndex i = m_grid->currentIndex();
    return i.isValid() ? m_proxy->index(i.row(), 0).data().toString() : QString();
}

QString DistrictPicker::currentName() const
{
    const QModelIndex i = m_grid->currentIndex();
    return i.isValid() ? m_proxy->index(i.row(), 1).data().toString() : QString();
}

QString DistrictPicker::currentOktmo() const
{
    const QModelIndex i = m_grid->currentIndex();
    return i.isValid() ? m_proxy->index(i.row(), 2).data().toString() : QString();
}

void DistrictPicker::district_search(const QSqlDatabase &db, QString &okato, QString &oktmo, QString &name,
                                     QWidget *parent)
{
    DistrictPicker picker(db, parent);
    picker.start(okato, oktmo, name);
    const int result = runner ? runner(picker) : picker.exec();
    if (result == QDialog::Accepted && !picker.currentOkato().isEmpty()) {
        okato = picker.currentOkato();
        oktmo = picker.currentOktmo();
        name = picker.currentName();
    } else {
        okato.clear();
    }
}

} // namespace kt::reg
