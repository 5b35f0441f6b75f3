/*
 * Shows the law articles as a modal list backed by an in-memory table. load() copies the rows from
 * the database into m_rows, the grid displays them, and the toolbar slots change them; the
 * beforePost and beforeDelete hooks carry an added or deleted row through to the database. The
 * Insert state of m_rows, read through inserting(), steers the rest: it decides which buttons are
 * enabled, and refreshing, moving to another article or closing first posts the pending row and
 * stops if that is refused.
 */
#include "dictionaries/Dict_Article_of_Law.h"

#include "data/Dictionaries.h"
#include "data/Db.h"
#include "dictionaries/DictCommon.h"
#include "grid/ErrorBox.h"
#include "grid/Grid.h"
#include "grid/MemTableSource.h"

#include <QAction>
#include <QEvent>
#include <QHeaderView>
#include <QMessageBox>
#include <QCloseEvent>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

using namespace kt::dict;

namespace {
// The order is shared: it matches ColCustFood to ColPopWater in the Column enum, the positions in
// the flags array given to addArticle() and the order in which load() appends a.flags. Moving a
// name here alone would pair flags with the wrong directions.
const char *const kFlagFields[] = {"cust_food", "cust_service", "cust_product", "work", "pop_air", "pop_soil", "pop_water"};
// Null gives an empty text and a number other than 1 or 2 is shown as it is, so 3 appears as "3".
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
    // pick() keeps the dialog as a local object and reads its current article after exec(), so
    // closing must not delete it.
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

    // The articles in a dataset: the rows are read from the dictionaries'
    // store; a new row is written by it when posted (its key the largest one
    // + 1, read just before), a deleted one removed by it. Existing rows are
    // not edited here.
    m_rows.declareField(QStringLiteral("id_article_of_law"), kt::Field::Integer);
    m_rows.declareField(QStringLiteral("short_name"), kt::Field::Text);
    m_rows.declareField(QStringLiteral("full_name"), kt::Field::Text);
    m_rows.declareField(QStringLiteral("id_type_law"), kt::Field::Integer);
    for (const char *f : kFlagFields)
        m_rows.declareField(QString::fromLatin1(f), kt::Field::Boolean);
    // A new row starts with its direction flags at false; its names and key are left unset here.
    m_rows.onNewRecord = [](kt::MemTable &t) {
        for (const char *f : kFlagFields)
            t.setValue(QString::fromLatin1(f), false);
    };
    // Runs while a row is being posted. The checks come before addArticle(), so a row refused by
    // them never reaches the database.
    m_rows.beforePost = [this](kt::MemTable &t) {
        // Without this check an existing row posted again would go to addArticle() and be stored
        // as a second article.
        if (t.state() != kt::MemTable::State::Insert)
            throw kt::DbError(QStringLiteral("Статьи изменяются только добавлением и удалением"));
        const QString shortName = t.value(QStringLiteral("short_name")).toString();
        // Exactly 50 characters pass, 51 are refused.
        if (shortName.size() > 50)
            throw kt::DbError(QStringLiteral("Сокращенное наименование длиннее 50 символов."));
        bool flags[7];
        for (int f = 0; f < 7; ++f)
            flags[f] = t.value(QString::fromLatin1(kFlagFields[f])).toBool();
        const int id = kt::dicts::addArticle(m_db, shortName, t.value(QStringLiteral("full_name")).toString(), flags);
        // The row takes over its new key here. Without it currentArticleId() and a later delete
        // would read the unset key as 0.
        t.setValue(QStringLiteral("id_article_of_law"), id);
    };
    m_rows.beforeDelete = [this](kt::MemTable &t) {
        kt::dicts::deleteArticle(m_db, t.value(QStringLiteral("id_article_of_law")).toInt());
    };

    // The columns must follow the Column enum: ColType picks the one that gets typeText() below,
    // and insertRow() uses ColShort to place the cursor.
    QList<kt::GridColumn> cols{kt::fieldColumn("short_name", QStringLiteral("Сокр. наименование"), 150),
                               kt::fieldColumn("full_name", QStringLiteral("Полное наименование"), 330),
                               kt::fieldColumn("id_type_law", QStringLiteral("Тип"), 50, true)};
    cols[ColType].display = typeText;
    for (const char *f : kFlagFields) {
        kt::GridColumn flag = kt::fieldColumn(f, QString::fromLatin1(f), 80);
        flag.checkBox = true;
        cols << flag;
    }
    m_grid = kt::tableGrid(m_rows, cols, this, QStringLiteral("DBGridEh1"));
    m_source = kt::MemTableSource::of(m_grid);
    // The grid's counterpart of the Insert check in beforePost.
    m_source->setInsertOnly(true);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setRowHeight(22);
    m_grid->gridHeader()->setFilterRowVisible(false);

    m_status = new QStatusBar(this);
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(bar);
    lay->addWidget(m_grid, 1);
    lay->addWidget(m_status);

    connect(m_grid, &QTableView::doubleClicked, this, &TForm4::gridDoubleClicked);
    // Item views get their mouse events through the viewport, and doubleClicked is emitted only
    // for a valid index. A double-click in an empty list can therefore be caught only by a filter
    // placed here.
    m_grid->viewport()->installEventFilter(this);
    connect(m_grid, &kt::Grid::currentSourceRowChanged, this, &TForm4::updateActions);
    connect(m_grid->gridModel(), &QAbstractItemModel::modelReset, this, &TForm4::updateActions);
    connect(&m_rows, &kt::MemTable::stateChanged, this, &TForm4::updateActions);
    // Comes last because load() ends in updateActions(), which uses the actions, the grid and the
    // status bar.
    load();
}

// Replaces the contents of m_rows with a fresh copy from the database and makes the first row
// current.
void TForm4::load()
{
    kt::MemTable::Rows rows;
    // Each row below lists its values in this same order: key, two names, type, then the flags.
    rows.fields = {{QStringLiteral("id_article_of_law"), kt::Field::Integer},
                   {QStringLiteral("short_name"), kt::Field::Text},
                   {QStringLiteral("full_name"), kt::Field::Text},
                   {QStringLiteral("id_type_law"), kt::Field::Integer}};
    for (const char *f : kFlagFields)
        rows.fields.append({QString::fromLatin1(f), kt::Field::Boolean});
    for (const kt::dicts::ArticleRow &a : kt::dicts::articles(m_db)) {
        QVariantList r{a.id, a.shortName, a.fullName, a.idTypeLaw};
        for (bool flag : a.flags)
            r << flag;
        rows.rows.append(r);
    }
    // The new rows are complete by now, so an exception while reading them leaves the old list
    // open and untouched.
    m_rows.close();
    m_rows.open(std::move(rows));
    if (!m_rows.isEmpty())
        m_rows.first();
    updateActions();
}

void TForm4::updateActions()
{
    const bool ins = inserting();
    m_insert->setEnabled(!ins);
    m_post->setEnabled(ins);
    m_cancel->setEnabled(ins);
    // Delete stays enabled during an insert because deleteRow() then drops the pending row.
    m_delete->setEnabled(ins || (m_rows.isOpen() && !m_rows.isEmpty()));
    m_status->showMessage(m_grid->currentIndex().isValid() ? m_grid->positionText() : QStringLiteral("Нет записей"));
}

bool TForm4::inserting() const { return m_rows.isOpen() && m_rows.state() == kt::MemTable::State::Insert; }

// An id that is not in the list does not stop the dialog from opening. The result is empty on
// Cancel, and also when no posted article is current.
std::optional<int> TForm4::pick(QSqlDatabase db, QWidget *parent, std::optional<int> currentId)
{
    TForm4 f(std::move(db), parent);
    if (currentId)
        f.setCurrentArticle(*currentId);
    if (f.exec() != QDialog::Accepted)
        return std::nullopt;
    // accept() passes through done(), so a new row has been posted and has its key by the time it
    // is read here.
    return f.currentArticleId();
}

bool TForm4::setCurrentArticle(int id)
{
    // A pending row is settled before the cursor leaves it; if it is refused, the cursor stays on
    // it and the caller gets false.
    if (inserting() && !postRow())
        return false;
    return m_rows.isOpen() && m_rows.locate({QStringLiteral("id_article_of_law")}, {id});
}

std::optional<int> TForm4::currentArticleId() const
{
    // A row still being edited gives no key, since a new one receives its key only in beforePost.
    // Record numbers below 1 mean that no row is current.
    if (!m_rows.isOpen() || m_rows.isEmpty() || m_rows.isEditing() || m_rows.recNo() < 1)
        return std::nullopt;
    return m_rows.value(QStringLiteral("id_article_of_law")).toInt();
}

int TForm4::articleCount() const { return m_rows.isOpen() ? m_rows.recordCount() : 0; }

void TForm4::insertRow()
{
    if (inserting())
        return;
    // The new article's names and directions may be filled before it is
    // posted: it shows as the last row.
    kt::guarded(this, [this] { m_rows.append(); });
    m_grid->setCurrentIndex(m_grid->model()->index(m_grid->model()->rowCount() - 1, ColShort));
    m_grid->setFocus();
    updateActions();
}

// True means that no new row is pending any more, which includes the case where there was none.
// Callers rely on this to go on or stop.
bool TForm4::postRow()
{
    if (!inserting())
        return true;
    // Text in an open cell editor has to reach m_rows first, or beforePost would check and store
    // the old value.
    m_grid->commitEditor();
    const bool ok = kt::guarded(this, [this] { m_rows.postIfEditing(); });
    updateActions();
    return ok;
}

void TForm4::cancelRow()
{
    if (!inserting())
        return;
    // The editor is closed before the row under it disappears.
    m_grid->cancelEdit();
    m_rows.cancel();
    updateActions();
}

// A pending row is dropped without a question and without touching the database; a posted one is
// removed after confirmation.
void TForm4::deleteRow()
{
    if (inserting()) {
        cancelRow();
        return;
    }
    if (!currentArticleId())
        return;
    // Cancel is the default button, so pressing Enter at once keeps the row.
    if (QMessageBox::question(this, QStringLiteral("Подтверждение"), QStringLiteral("Удалить запись?"),
                              QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    kt::guarded(this, [this] { m_rows.remove(); });
    updateActions();
}

void TForm4::refresh()
{
    if (inserting() && !postRow())
        return;
    // Read before load(), which moves the cursor to the first row.
    const std::optional<int> id = currentArticleId();
    kt::guarded(this, [this] { load(); });
    if (id)
        setCurrentArticle(*id);
}

// accept() and reject() both end here, so Escape posts a pending row as well.
void TForm4::done(int result)
{
    // Closing the window posts the new row first; a refused one keeps the
    // window open on it.
    if (inserting() && !postRow())
        return;
    QDialog::done(result);
}

void TForm4::closeEvent(QCloseEvent *event)
{
    // After a successful post inserting() is false, so the done() reached through
    // QDialog::closeEvent() does not post a second time.
    if (inserting() && !postRow()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

bool TForm4::eventFilter(QObject *watched, QEvent *event)
{
    // A double-click anywhere in an empty list closes it with Cancel.
    if (watched == m_grid->viewport() && event->type() == QEvent::MouseButtonDblClick && articleCount() < 1
        && !inserting()) {
        reject();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TForm4::gridDoubleClicked(const QModelIndex &)
{
    // A double-click on a row not yet posted neither accepts nor rejects, as it has no key to
    // give.
    if (articleCount() >= 1 && currentArticleId())
        accept();
    else if (articleCount() < 1 && !inserting())
        reject();
}
