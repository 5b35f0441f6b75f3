#include "dictionaries/Dict_Article_of_Law.h"

#include "data/Dictionaries.h"
#include "data/Db.h"
#include "dictionaries/DictCommon.h"

#include <QAction>
#include <QEvent>
#include <QHeaderView>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

using namespace kt::dict;

namespace {
const char *const kFlagFields[] = {"cust_food", "cust_service", "cust_product", "work", "pop_air", "pop_soil", "pop_water"};
QString typeText(const QVariant &v)
{
    if (v.isNull())
        return {};
    if (v.toInt() == 1)
        return QStringLiteral("СЭБ");
    if (v.toInt() == 2)
        return QStringLiteral("ЗПП");
    return v.toString();
}
} // namespace

TForm4::TForm4(QSqlDatabase db, QWidget *parent) : QDialog(parent), m_db(std::move(db))
{
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("Статьи"));
    resize(900, 480);
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto *bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("DBNavigator1"));
    QStyle *st = style();
    m_insert = bar->addAction(st->standardIcon(QStyle::SP_FileDialogNewFolder), QStringLiteral("Добавить"), this, &TForm4::insertRow);
    m_delete = bar->addAction(st->standardIcon(QStyle::SP_TrashIcon), QStringLiteral("Удалить"), this, &TForm4::deleteRow);
    m_post = bar->addAction(st->standardIcon(QStyle::SP_DialogApplyButton), QStringLiteral("Сохранить"), this, [this] { postRow(); });
    m_cancel = bar->addAction(st->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral("Отменить"), this, &TForm4::cancelRow);
    m_refresh = bar->addAction(st->standardIcon(QStyle::SP_BrowserReload), QStringLiteral("Обновить"), this, &TForm4::refresh);
    for (QAction *a : {m_insert, m_delete, m_post, m_cancel, m_refresh})
        a->setToolTip(a->text());

    m_model = new QStandardItemModel(0, ColumnCount, this);
    QStringList titles{QStringLiteral("Сокр. наименование"), QStringLiteral("Полное наименование"), QStringLiteral("Тип")};
    for (const char *f : kFlagFields)
        titles << QString::fromLatin1(f);
    m_model->setHorizontalHeaderLabels(titles);

    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("DBGridEh1"));
    m_grid->setModel(m_model);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    m_grid->verticalHeader()->setDefaultSectionSize(22);
    m_grid->horizontalHeader()->resizeSection(ColShort, 150);
    m_grid->horizontalHeader()->resizeSection(ColFull, 330);
    m_grid->horizontalHeader()->resizeSection(ColType, 50);
    for (int c = ColCustFood; c < ColumnCount; ++c)
        m_grid->horizontalHeader()->resizeSection(c, 80);

    m_status = new QStatusBar(this);
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(bar);
    lay->addWidget(m_grid, 1);
    lay->addWidget(m_status);

    connect(m_grid, &QTableView::doubleClicked, this, &TForm4::gridDoubleClicked);
    m_grid->viewport()->installEventFilter(this);
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &TForm4::currentRowChanged);
    connect(m_model, &QStandardItemModel::itemChanged, this, [this](QStandardItem *it) {
        if (it->row() == m_pendingRow)
            m_pendingTouched = true;
    });
    load();
}

void TForm4::load()
{
    m_pendingRow = -1;
    m_pendingTouched = false;
    m_model->removeRows(0, m_model->rowCount());
    for (const kt::dicts::ArticleRow &a : kt::dicts::articles(m_db)) {
        QList<QStandardItem *> row;
        auto *sn = new QStandardItem(a.shortName.toString());
        sn->setData(a.id, KeyRole);
        row << sn << new QStandardItem(a.fullName.toString()) << new QStandardItem(typeText(a.idTypeLaw));
        row.last()->setTextAlignment(Qt::AlignCenter);
        for (int f = 0; f < 7; ++f) {
            auto *flag = new QStandardItem;
            flag->setCheckable(false);
            flag->setData(a.flags[f] ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
            row << flag;
        }
        for (QStandardItem *it : row)
            it->setEditable(false);
        row[ColFull]->setToolTip(row[ColFull]->text());
        m_model->appendRow(row);
    }
    if (m_model->rowCount() > 0)
        m_grid->setCurrentIndex(m_model->index(0, 0));
    updateActions();
}

void TForm4::updateActions()
{
    const bool ins = inserting();
    m_insert->setEnabled(!ins);
    m_post->setEnabled(ins);
    m_cancel->setEnabled(ins);
    m_delete->setEnabled(ins || m_grid->currentIndex().isValid());
    const QModelIndex cur = m_grid->currentIndex();
    m_status->showMessage(cur.isValid() ? QStringLiteral("%1 из %2").arg(cur.row() + 1).arg(m_model->rowCount())
                                        : QStringLiteral("Нет записей"));
}

std::optional<int> TForm4::pick(QSqlDatabase db, QWidget *parent, std::optional<int> currentId)
{
    TForm4 f(std::move(db), parent);
    if (currentId)
        f.setCurrentArticle(*currentId);
    if (f.exec() != QDialog::Accepted)
        return std::nullopt;
    return f.currentArticleId();
}

bool TForm4::setCurrentArticle(int id)
{
    for (int r = 0; r < m_model->rowCount(); ++r)
        if (r != m_pendingRow && m_model->item(r, 0)->data(KeyRole).toInt() == id) {
            m_grid->setCurrentIndex(m_model->index(r, 0));
            return true;
        }
    return false;
}

std::optional<int> TForm4::currentArticleId() const
{
    const QModelIndex cur = m_grid->currentIndex();
    if (!cur.isValid() || cur.row() == m_pendingRow)
        return std::nullopt;
    return m_model->item(cur.row(), 0)->data(KeyRole).toInt();
}

int TForm4::articleCount() const { return m_model->rowCount() - (inserting() ? 1 : 0); }

void TForm4::insertRow()
{
    if (inserting())
        return;
    // The new article's names and directions may be filled before it is posted.
    QList<QStandardItem *> row{new QStandardItem, new QStandardItem, new QStandardItem};
    row[ColType]->setEditable(false);
    for (int f = 0; f < 7; ++f) {
        auto *flag = new QStandardItem;
        flag->setCheckable(true);
        flag->setEditable(false);
        flag->setCheckState(Qt::Unchecked);
        row << flag;
    }
    m_pendingTouched = false;
    m_model->appendRow(row);
    m_pendingRow = m_model->rowCount() - 1;
    m_grid->setCurrentIndex(m_model->index(m_pendingRow, ColShort));
    updateActions();
}

bool TForm4::postRow()
{
    if (!inserting())
        return true;
    const int r = m_pendingRow;
    const QString shortName = m_model->item(r, ColShort)->text();
    if (shortName.size() > 50) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("Сокращенное наименование длиннее 50 символов."));
        return false;
    }
    try {
        // The key is the largest one + 1, read just before the row is written.
        bool flags[7];
        for (int f = 0; f < 7; ++f)
            flags[f] = m_model->item(r, ColCustFood + f)->checkState() == Qt::Checked;
        const int id = kt::dicts::addArticle(m_db, shortName, m_model->item(r, ColFull)->text(), flags);
        m_model->item(r, ColShort)->setData(id, KeyRole);
    } catch (const kt::DbError &e) {
        showError(this, e.message());
        return false;
    }
    for (int c = 0; c < ColumnCount; ++c) {
        m_model->item(r, c)->setEditable(false);
        m_model->item(r, c)->setCheckable(false);
    }
    m_pendingRow = -1;
    m_pendingTouched = false;
    updateActions();
    return true;
}

void TForm4::cancelRow()
{
    if (!inserting())
        return;
    const int r = m_pendingRow;
    m_pendingRow = -1;
    m_pendingTouched = false;
    m_model->removeRow(r);
    updateActions();
}

void TForm4::deleteRow()
{
    if (inserting()) {
        cancelRow();
        return;
    }
    const std::optional<int> id = currentArticleId();
    if (!id)
        return;
    if (QMessageBox::question(this, QStringLiteral("Подтверждение"), QStringLiteral("Удалить запись?"),
                              QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    try {
        kt::dicts::deleteArticle(m_db, *id);
    } catch (const kt::DbError &e) {
        showError(this, e.message());
        return;
    }
    m_model->removeRow(m_grid->currentIndex().row());
    updateActions();
}

void TForm4::refresh()
{
    if (inserting() && !postRow())
        return;
    const std::optional<int> id = currentArticleId();
    try {
        load();
    } catch (const kt::DbError &e) {
        showError(this, e.message());
    }
    if (id)
        setCurrentArticle(*id);
}

void TForm4::currentRowChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // Leaving the new row posts it, or drops it when nothing was filled in.
    if (inserting() && previous.isValid() && previous.row() == m_pendingRow && current.row() != m_pendingRow) {
        const int target = current.row();
        if (m_pendingTouched) {
            if (!postRow()) {
                QMetaObject::invokeMethod(this, [this] { m_grid->setCurrentIndex(m_model->index(m_pendingRow, 0)); }, Qt::QueuedConnection);
                return;
            }
        } else {
            cancelRow();
            if (target >= 0 && target < m_model->rowCount())
                m_grid->setCurrentIndex(m_model->index(target, 0));
        }
    }
    updateActions();
}

bool TForm4::eventFilter(QObject *watched, QEvent *event)
{
    // A double-click anywhere in an empty list closes it with Cancel.
    if (watched == m_grid->viewport() && event->type() == QEvent::MouseButtonDblClick && articleCount() < 1) {
        reject();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TForm4::gridDoubleClicked(const QModelIndex &)
{
    if (articleCount() >= 1 && currentArticleId())
        accept();
    else if (articleCount() < 1)
        reject();
}
