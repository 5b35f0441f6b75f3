#include "dictionaries/dict_ter.h"

#include "data/Db.h"

#include <QHeaderView>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

TForm15::TForm15(QSqlDatabase db, QWidget *parent) : QDialog(parent), m_db(std::move(db))
{
    setObjectName(QStringLiteral("Form15"));
    setWindowTitle(QStringLiteral("Коды регионов"));
    resize(460, 560);

    m_model = new QStandardItemModel(0, 2, this);
    m_model->setHorizontalHeaderLabels({QStringLiteral("Наименование"), QStringLiteral("Код")});
    m_sort = new QSortFilterProxyModel(this);
    m_sort->setSourceModel(m_model);
    m_sort->setSortLocaleAware(true);
    m_sort->setSortRole(Qt::EditRole);

    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("DBGridEh1"));
    m_grid->setModel(m_sort);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->verticalHeader()->setVisible(false);
    m_grid->verticalHeader()->setDefaultSectionSize(22);
    m_grid->horizontalHeader()->setSectionResizeMode(ColName, QHeaderView::Stretch);
    m_grid->horizontalHeader()->resizeSection(ColCode, 70);
    // Table order until the user clicks a title.
    m_grid->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    m_grid->setSortingEnabled(true);

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(m_grid);

    connect(m_grid, &QTableView::doubleClicked, this, [this](const QModelIndex &i) {
        if (i.isValid())
            accept();
    });
    load();
}

void TForm15::load()
{
    QSqlQuery q = kt::exec(m_db, QStringLiteral("select id_ter, name, code from dict_ter"));
    while (q.next()) {
        auto *name = new QStandardItem(q.value(1).toString());
        name->setData(q.value(0), Qt::UserRole + 1);
        auto *code = new QStandardItem;
        code->setData(q.value(2).isNull() ? QVariant() : QVariant(q.value(2).toLongLong()), Qt::EditRole);
        code->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_model->appendRow({name, code});
    }
    if (m_sort->rowCount() > 0)
        m_grid->setCurrentIndex(m_sort->index(0, 0));
}

bool TForm15::locateCode(const QString &codeText)
{
    const QString t = codeText.trimmed();
    if (t.isEmpty())
        return false;
    for (int r = 0; r < m_sort->rowCount(); ++r) {
        const QModelIndex i = m_sort->index(r, ColCode);
        if (!i.data().isNull() && i.data().toString() == t) {
            m_grid->setCurrentIndex(i.siblingAtColumn(ColName));
            m_grid->scrollTo(i, QAbstractItemView::PositionAtCenter);
            return true;
        }
    }
    return false;
}

QString TForm15::currentCode() const
{
    const QModelIndex cur = m_grid->currentIndex();
    return cur.isValid() ? cur.siblingAtColumn(ColCode).data().toString() : QString();
}

QString TForm15::currentName() const
{
    const QModelIndex cur = m_grid->currentIndex();
    return cur.isValid() ? cur.siblingAtColumn(ColName).data().toString() : QString();
}
