/*
 * Lists the subject types with a tick per row, so that the user can pick several of them or add
 * and delete types in the database. reload copies the types into a row source in memory that the
 * grid shows; ticks exist only there, so a reload drops them. Edit and Execute clear old ticks and
 * block in exec, after which the ticks can be read with checkedTypes or checkedList. Additions and
 * deletions go to the database first and reach the grid through reload. A counter of open boxes,
 * m_asking, keeps changeEvent from closing the window when one of them takes the focus.
 */
#include "risk/ui/TypeList.h"

#include "data/Dictionaries.h"
#include "data/Db.h"
#include "dictionaries/DictCommon.h"
#include "grid/ErrorBox.h"
#include "grid/Grid.h"
#include "dictionaries/Placement.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QHelpEvent>
#include <QToolTip>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// The fields of a row: the tick, the name, the key.
enum TypeField { FieldChk = 0, FieldName = 1, FieldId = 2 };

// The minus is a bar over x 3 to 12 and y 7 to 9; the plus adds an upright over x 6 to 8 and y 4
// to 12.
QIcon signIcon(bool plus)
{
    QPixmap pm(16, 16);
    // A new pixmap has undefined contents, so it is cleared before the bars are drawn.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    const QColor c = plus ? QColor(0x20, 0x80, 0x20) : QColor(0xb0, 0x20, 0x20);
    p.fillRect(3, 7, 10, 3, c);
    if (plus)
        p.fillRect(6, 4, 3, 9, c);
    return QIcon(pm);
}

// RAII count of the window's own boxes.
struct Asking {
    // A reference to the window's counter: the destructor lowers it on an early return or an
    // exception too, and nested guards add up.
    int &n;
    explicit Asking(int &c) : n(c) { ++n; }
    ~Asking() { --n; }
};
} // namespace

TsysListNameDelegate::TsysListNameDelegate(TsysList *list) : QStyledItemDelegate(list), m_list(list) {}

QFont TsysListNameDelegate::fontOf(const QModelIndex &index) const
{
    QFont f = m_list->font();
    // The index counts grid rows, while ticks are kept by source row; a negative result means no
    // source row and stays plain.
    const int row = m_list->sourceRow(index.row());
    f.setBold(row >= 0 && m_list->isTicked(row));
    return f;
}

void TsysListNameDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // Set after the base call, which fills the option from the model and would overwrite the font.
    // The metrics must follow, or bold names would be measured as plain ones.
    option->font = fontOf(index);
    option->fontMetrics = QFontMetrics(option->font);
}

bool TsysListNameDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                     const QModelIndex &index)
{
    if (event->type() == QEvent::ToolTip && index.isValid()) {
        QToolTip::showText(event->globalPos(), index.data(Qt::DisplayRole).toString(), view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

TsysList::TsysList(QSqlDatabase db, QWidget *parent) : QDialog(parent), m_db(std::move(db))
{
    setObjectName(QStringLiteral("sysList"));
    setWindowTitle(QStringLiteral("Типы"));
    resize(260, 260);

    // The order must match TypeField, whose values index these fields.
    m_rows = new kt::MemoryRowSource({{QStringLiteral("chk"), kt::Field::Boolean},
                                      {QStringLiteral("name"), kt::Field::Text},
                                      {QStringLiteral("id_type"), kt::Field::Integer}});
    // The rows live as long as the window.
    connect(this, &QObject::destroyed, [rows = m_rows] { delete rows; });
    // Only the tick and the name become grid columns; the key stays in the row source, where
    // typeAt reads it.
    kt::GridColumn chk(QStringLiteral("chk"), QString(), kt::Field::Boolean, 23);
    chk.checkBox = true;
    kt::GridColumn name(QStringLiteral("name"), QString(), kt::Field::Text, 140);
    name.readOnly = true;
    m_grid = new kt::Grid(this);
    m_grid->setObjectName(QStringLiteral("DBGridEh1"));
    m_grid->setColumns({chk, name});
    m_grid->setSource(m_rows);
    m_grid->setItemDelegateForColumn(ColName, new TsysListNameDelegate(this));
    m_grid->gridHeader()->setFilterRowVisible(false);
    m_grid->horizontalHeader()->setVisible(false);
    m_grid->verticalHeader()->setVisible(false);
    m_grid->setRowHeight(20);
    m_grid->horizontalHeader()->resizeSection(ColChk, 23);
    m_grid->horizontalHeader()->resizeSection(ColName, 140);
    // The name column takes the remaining width, so its 140 is only a starting size.
    m_grid->horizontalHeader()->setStretchLastSection(true);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setShowGrid(false);

    m_ok = new QPushButton(QStringLiteral("Ок"), this);
    m_ok->setObjectName(QStringLiteral("OkButton"));
    m_cancel = new QPushButton(QStringLiteral("Отмена"), this);
    m_cancel->setObjectName(QStringLiteral("CancelButton"));
    m_add = new QPushButton(signIcon(true), QString(), this);
    m_add->setObjectName(QStringLiteral("AddButton"));
    m_add->setToolTip(QStringLiteral("Добавить тип"));
    m_del = new QPushButton(signIcon(false), QString(), this);
    m_del->setObjectName(QStringLiteral("DeleteButton"));
    m_del->setToolTip(QStringLiteral("Удалить отмеченные типы"));
    for (QPushButton *b : {m_add, m_del})
        b->setFixedWidth(28);
    // Enter means "Ок" only where it is shown; never add, delete or cancel.
    for (QPushButton *b : {m_add, m_del, m_cancel})
        b->setAutoDefault(false);
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_add, &QPushButton::clicked, this, &TsysList::addType);
    connect(m_del, &QPushButton::clicked, this, &TsysList::deleteTicked);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(4, 4, 4, 4);
    buttons->addWidget(m_add);
    buttons->addWidget(m_del);
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(m_grid, 1);
    lay->addLayout(buttons);

    // A click on a name inverts its tick; the tick box itself toggles too.
    connect(m_grid, &QTableView::clicked, this, [this](const QModelIndex &i) {
        if (i.isValid() && i.column() == ColName)
            setTicked(sourceRow(i.row()), !isTicked(sourceRow(i.row())));
    });
    // Picker mode is the resting state: Execute doesn't set it and relies on it.
    setMaintenance(false);
    reload();
}

void TsysList::reload()
{
    QList<QVariantList> rows;
    try {
        // Cut to 50 characters, the same limit addType sets for new names. If the query throws, no
        // row has been added yet and the list ends up empty.
        for (const kt::dicts::TypeRow &t : kt::dicts::subjectTypes(m_db))
            rows.append({false, t.name.left(50), t.id});
    } catch (const kt::DbError &e) {
        kt::showError(this, e.message());
    }
    m_rows->setRows(std::move(rows));
    m_grid->gridModel()->sourceReset();
}

int TsysList::sourceRow(int gridRow) const { return m_grid->gridModel()->sourceRow(gridRow); }

int TsysList::count() const { return m_rows->rowCount(); }

TsysList::Type TsysList::typeAt(int row) const
{
    return {m_rows->value(row, FieldId).toInt(), m_rows->value(row, FieldName).toString()};
}

bool TsysList::isTicked(int row) const { return m_rows->value(row, FieldChk).toBool(); }

void TsysList::setTicked(int row, bool ticked)
{
    // The range is tested first, so isTicked is not asked about a row outside the source. An
    // unchanged tick causes no grid update.
    if (row < 0 || row >= count() || isTicked(row) == ticked)
        return;
    QString ignored;
    m_rows->setValue(row, FieldChk, ticked, &ignored);
    // The source was changed directly, so the model has to be told before the tick and the bold
    // name show it.
    m_grid->gridModel()->sourceRowChanged(row);
}

void TsysList::untickAll()
{
    for (int r = 0; r < count(); ++r)
        setTicked(r, false);
}

void TsysList::tickList(const QString &list)
{
    // "A,B,x" gives A, B and x, and x is dropped. An empty list still splits into one empty item,
    // so removeLast has something to remove.
    QStringList items = list.split(QLatin1Char(','));
    items.removeLast();  // the text after the last comma
    for (const QString &item : items) {
        if (item.isEmpty())
            continue;  // ",," names no type
        // Source order decides between several matches: "ab" ticks "Abc" and not a later "ab".
        // Ticks already set stay, hence untickAll in Execute.
        for (int r = 0; r < count(); ++r)
            if (typeAt(r).name.startsWith(item, Qt::CaseInsensitive)) {
                setTicked(r, true);
                break;
            }
    }
}

QList<TsysList::Type> TsysList::checkedTypes() const
{
    QList<Type> out;
    for (int r = 0; r < count(); ++r)
        if (isTicked(r))
            out << typeAt(r);
    return out;
}

QString TsysList::checkedList() const
{
    QString s;
    // The last name needs its comma too, as tickList drops whatever follows the last one.
    for (const Type &t : checkedTypes())
        s += t.name + QLatin1Char(',');
    return s;
}

void TsysList::setMaintenance(bool on)
{
    m_ok->setVisible(!on);
    m_add->setVisible(on);
    m_del->setVisible(on);
}

int TsysList::Edit(QWidget *HostControl)
{
    untickAll();
    setMaintenance(true);
    kt::placeBelow(this, HostControl);
    const int result = exec();
    // Back to picker mode, since the same window may be shown by Execute next.
    setMaintenance(false);
    return result;
}

int TsysList::Execute(QWidget *HostControl, const QString &list)
{
    untickAll();
    kt::placeBelow(this, HostControl);
    tickList(list);
    // Cancelling doesn't restore the ticks, so the result must be checked before they are used.
    return exec();
}

void TsysList::addType()
{
    bool ok = false;
    QString name;
    {
        Asking a(m_asking);
        name = QInputDialog::getText(this, QStringLiteral("Добавить"), QStringLiteral("Введите название"),
                                     QLineEdit::Normal, QString(), &ok);
    }
    if (!ok)
        return;
    // 50 characters pass, 51 are refused before the database is touched.
    if (name.size() > 50) {
        Asking a(m_asking);
        QMessageBox::warning(this, QStringLiteral("Добавить"),
                             QStringLiteral("Название типа не может быть длиннее 50 символов."));
        return;
    }
    try {
        kt::dicts::addSubjectType(m_db, name);
    } catch (const kt::DbError &e) {
        Asking a(m_asking);
        kt::showError(this, e.message());
    }
    // Runs after a failed insertion as well; the ticks are lost either way.
    reload();
}

void TsysList::deleteTicked()
{
    int answer;
    {
        Asking a(m_asking);
        QMessageBox box(QMessageBox::Question, QStringLiteral("Внимание!"), QStringLiteral("Вы подтверждаете удаление?"),
                        QMessageBox::Yes | QMessageBox::No, this);
        answer = box.exec();
    }
    if (answer != QMessageBox::Yes)
        return;
    try {
        // The types go one by one in list order, and the first failure skips the rest. The reload
        // below then shows what the table really holds.
        for (const Type &t : checkedTypes())
            kt::dicts::deleteSubjectType(m_db, t.id_type);
    } catch (const kt::DbError &e) {
        Asking a(m_asking);
        kt::showError(this, e.message());
    }
    reload();
}

void TsysList::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // Only losing the activation while visible matters, and not when a box of this window caused
    // it.
    if (event->type() != QEvent::ActivationChange || isActiveWindow() || !isVisible() || m_asking > 0)
        return;
    // Checked once the activation has settled: another window of the program
    // (or another program) became active, not a box of this window.
    QTimer::singleShot(0, this, [this] {
        // Asked again because the window may have been closed, reactivated or opened a box since
        // the timer was set.
        if (!isVisible() || isActiveWindow() || m_asking > 0)
            return;
        QWidget *active = QApplication::activeWindow();
        // A window that has this one among its parents counts as its own. With another program in
        // front, active is null, the loop is skipped and the list closes as if cancelled.
        for (QWidget *w = active; w; w = w->parentWidget())
            if (w == this)
                return;
        reject();
    });
}
