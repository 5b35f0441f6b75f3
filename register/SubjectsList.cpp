/*
 * Runs the subjects list: it turns the column title filters and the quick-search text into one
 * filter on the table, supplies the cell editors, and posts, deletes and reloads rows. Changes in
 * the search row restart a timer whose timeout runs applyFilter(), which composes the filter text
 * and hands it to setListFilter() to be parsed and installed as a row predicate. refresh() ends in
 * setListFilter() too, once the table has been closed, reopened and loaded. The "..." editor calls
 * back into pickOkved() or pickTypes(), which write to the table's current row rather than through
 * the cell's model index. Position and readable-filter texts go out as signals.
 */
#include "register/SubjectsList.h"

#include "grid/ErrorBox.h"
#include "grid/Grid.h"

#include "data/Db.h"
#include "data/Filter.h"
#include "dictionaries/Dict_OKVED.h"
#include "register/EditSubject.h"
#include "register/SubjectsColumns.h"
#include "register/SubjectsTable.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace kt::subjects {

namespace {
const QString kTitle = QStringLiteral("Картотека контрольно-надзорной деятельности");

// Editors of the subjects grid: a drop-down for the pick-list columns, a text
// with a "..." button for "ОКВЭД" and "Тип".
class SubjectsDelegate : public QStyledItemDelegate {
public:
    // The list is the QObject parent and so deletes the delegate; a view does not take ownership
    // of the delegate it is given.
    SubjectsDelegate(SubjectsList *list) : QStyledItemDelegate(list), m_list(list) {}

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Two lookups, because setFields() may give the grid another column order than
        // listColumns(): logical column to field name, then field name to its index in
        // listColumns(). A negative index means the field is not listed there, and the standard
        // editor is used.
        const int col = listColumnOf(m_list->fieldOf(index.column()));
        if (col < 0)
            return QStyledItemDelegate::createEditor(parent, option, index);
        const GridColumn &c = listColumns().at(col);
        if (!c.items.isEmpty()) {
            auto *box = new QComboBox(parent);
            box->addItems(c.items);
            return box;
        }
        if (c.field == QLatin1String("OKVED") || c.field == QLatin1String("id_type")) {
            auto *w = new QWidget(parent);
            w->setAutoFillBackground(true);
            auto *l = new QHBoxLayout(w);
            l->setContentsMargins(0, 0, 0, 0);
            l->setSpacing(0);
            auto *e = new QLineEdit(w);
            // setEditorData() and setModelData() recognise this composite editor by finding a
            // child line edit named "text", so the name must stay the same in all three places.
            e->setObjectName(QStringLiteral("text"));
            e->setFrame(false);
            auto *b = new QToolButton(w);
            b->setObjectName(QStringLiteral("pick"));
            b->setText(QStringLiteral("..."));
            l->addWidget(e, 1);
            l->addWidget(b);
            // The view gives focus to the outer widget; the proxy passes it on to the text field,
            // so typing goes there at once.
            w->setFocusProxy(e);
            const bool okved = c.field == QLatin1String("OKVED");
            SubjectsList *list = m_list;
            // With w as the context object the connection ends with the editor, so the captured
            // pointers are not used by a later click.
            QObject::connect(b, &QToolButton::clicked, w, [list, okved, w, e, this] {
                // The picker writes the row itself; the cell editor then shows
                // the row's value and closes without writing its own text.
                QPointer<QWidget> alive(w);
                if (okved)
                    list->pickOkved();
                else
                    list->pickTypes(w);
                if (!alive)
                    return;
                e->setText(list->TableSubject().value(okved ? QStringLiteral("OKVED") : QStringLiteral("id_type")).toString());
                // Only closeEditor is emitted, without commitData, so setModelData() is not
                // triggered from here. The cast is needed because createEditor() is const and the
                // signal is not.
                emit const_cast<SubjectsDelegate *>(this)->closeEditor(w, QAbstractItemDelegate::NoHint);
            });
            return w;
        }
        return QStyledItemDelegate::createEditor(parent, option, index);
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        if (auto *box = qobject_cast<QComboBox *>(editor)) {
            // findText() gives -1 for a value outside the pick list, which leaves the box with
            // nothing selected; setModelData() relies on that to keep such a value.
            box->setCurrentIndex(box->findText(index.data(Qt::DisplayRole).toString()));
            return;
        }
        if (auto *e = editor->findChild<QLineEdit *>(QStringLiteral("text"))) {
            e->setText(index.data(Qt::EditRole).toString());
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        if (auto *box = qobject_cast<QComboBox *>(editor)) {
            // Index -1 means nothing was chosen, so the stored value stays as it is instead of
            // being overwritten with an empty text.
            if (box->currentIndex() >= 0)
                model->setData(index, box->currentText(), Qt::EditRole);
            return;
        }
        if (auto *e = editor->findChild<QLineEdit *>(QStringLiteral("text"))) {
            // Unchanged text is not sent to the model, so opening and closing the editor alone
            // does not count as an edit of the row.
            if (e->text() != index.data(Qt::EditRole).toString())
                model->setData(index, e->text(), Qt::EditRole);
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }

private:
    SubjectsList *m_list;
};

// Describes the table's fields to the filter parser; the last member is the field's position in
// the table, since the predicate in setListFilter() is matched against a plain list of record
// values.
QList<FilterField> filterFields(const MemTable &t)
{
    QList<FilterField> fields;
    for (int i = 0; i < t.fieldCount(); ++i)
        fields << FilterField{t.fields().at(i).name, t.fields().at(i).type, i};
    return fields;
}
} // namespace

QString GetExpressionAsString(const TitleFilter &column)
{
    return columnExpression(column.field, column.filter);
}

// The trailing " AND " is left on purpose for composeFilter() to continue from: set filters A and
// B give "A AND B AND ", and no set filter gives an empty string. refresh() has to cut the tail
// off itself.
QString getFilter(const QList<TitleFilter> &columns)
{
    QString f;
    for (const TitleFilter &c : columns)
        if (c.filter.isSet())
            f += GetExpressionAsString(c) + QStringLiteral(" AND ");
    return f;
}

SubjectsList::SubjectsList(MemTable &table, QTableView *grid, QComboBox *searchField, QLineEdit *searchEdit,
                           QObject *parent)
    : QObject(parent), m_table(table), m_grid(grid), m_searchField(searchField), m_searchEdit(searchEdit)
{
    // Must come before buildSearchLists() at the end of the constructor, which finds each column's
    // field through fieldOf() and would otherwise skip them all.
    for (const GridColumn &c : listColumns())
        m_fields << c.field;
    m_searchField->setMaxVisibleItems(20);
    m_grid->setItemDelegate(new SubjectsDelegate(this));
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed
                            | QAbstractItemView::SelectedClicked);
    m_grid->verticalHeader()->setMinimumSectionSize(16);
    m_grid->verticalHeader()->setDefaultSectionSize(16);
    m_grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_grid->horizontalHeader()->setSectionsMovable(true);
    // Lets eventFilter() see Enter and Ctrl+Del before the grid handles them.
    m_grid->installEventFilter(this);
    connect(&m_table, &MemTable::currentChanged, this, [this] { emit positionChanged(positionText()); });
    connect(&m_table, &MemTable::rowsReset, this, [this] { emit positionChanged(positionText()); });
    // The shared grid can change its current row or shown order without the table reporting it, so
    // its own signals refresh the position text as well.
    if (auto *grid = qobject_cast<Grid *>(m_grid)) {
        connect(grid, &Grid::currentSourceRowChanged, this, [this] { emit positionChanged(positionText()); });
        connect(grid->gridModel(), &QAbstractItemModel::modelReset, this, [this] { emit positionChanged(positionText()); });
    }

    m_timer.setSingleShot(true);
    m_timer.setInterval(500);
    connect(&m_timer, &QTimer::timeout, this, &SubjectsList::applyFilter);
    // Each change starts the 500 ms wait anew, so a burst of typing filters once: keys at 0, 200
    // and 400 ms lead to a single applyFilter() at about 900 ms.
    auto restart = [this] {
        m_timer.stop();
        m_timer.start();
    };
    connect(m_searchEdit, &QLineEdit::textChanged, this, restart);
    connect(m_searchField, &QComboBox::currentIndexChanged, this, restart);

    buildSearchLists();
}

QAbstractItemModel *SubjectsList::model() const
{
    return m_grid->model();
}


// Walks the header in visual order, so the lists follow columns the user has moved. m_fieldList
// stays parallel to the combo box items, because applyFilter() turns the selected index into a
// field through it. Neither moving columns nor setFields() calls this here, so the caller has to
// run it again after such a change.
void SubjectsList::buildSearchLists()
{
    m_list = operatorWords();
    m_listFields.clear();
    m_fieldList.clear();
    // Clearing and refilling the box would emit currentIndexChanged and start the quick-search
    // timer although the user changed nothing.
    const QSignalBlocker block(m_searchField);
    m_searchField->clear();
    const QHeaderView *header = m_grid->horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        const QString field = fieldOf(header->logicalIndex(visual));
        const int col = listColumnOf(field);
        if (col < 0)
            continue;
        const QString caption = listColumns().at(col).caption;
        // An entry reads like "OKVED=[caption]", with the field in upper case; readableFilter()
        // gets this list to put captions in place of field names.
        m_listFields << field.toUpper() + QStringLiteral("=[") + caption + QLatin1Char(']');
        if (isSearchField(field)) {
            m_searchField->addItem(caption);
            m_fieldList << field;
        }
    }
    m_searchField->setCurrentIndex(0);
}

// Returns an entry for every header column, filtered or not; getFilter() drops those that are not
// set. The grid's own source wins when it is present and returns true.
QList<TitleFilter> SubjectsList::titleFilters() const
{
    QList<TitleFilter> out;
    if (titleFilterSource && titleFilterSource(&out))
        return out;
    const QHeaderView *header = m_grid->horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        const QString field = fieldOf(header->logicalIndex(visual));
        TitleFilter t{field, {}};
        for (const auto &[f, terms] : m_titleFilters)
            if (f == field)
                t.filter = terms;
        out << t;
    }
    return out;
}

void SubjectsList::setTitleFilter(const QString &field, const ColumnFilter &filter)
{
    // A grid that keeps its title filters itself applies them through its
    // own signal.
    if (titleFilterSetter) {
        titleFilterSetter(field, &filter);
        return;
    }
    // An existing entry is replaced in place, so a field has at most one entry. A filter that is
    // not set may stay in the list, as getFilter() passes over it.
    for (auto &entry : m_titleFilters) {
        if (entry.first == field) {
            entry.second = filter;
            applyFilter();
            return;
        }
    }
    m_titleFilters.append({field, filter});
    applyFilter();
}

void SubjectsList::clearTitleFilters()
{
    if (titleFilterSetter) {
        titleFilterSetter(QString(), nullptr);
        return;
    }
    m_titleFilters.clear();
    applyFilter();
}

// Installs the filter text on the table. Text that does not parse sets m_rejected and turns
// filtering off, so all rows are shown rather than those of the previous filter; m_filterText
// keeps the rejected text for filterText().
void SubjectsList::setListFilter(const QString &filter)
{
    m_filterText = filter;
    const Filter parsed = Filter::parse(filter, filterFields(m_table));
    m_rejected = !parsed.ok();
    if (m_rejected) {
        m_table.setFiltered(false);
        return;
    }
    // The rows are gone through once: a filtered table refilters with its
    // new predicate, an unfiltered one when the filter is turned on.
    const bool filtered = m_table.filtered();
    // The parsed filter is captured by value because the table keeps the predicate after this
    // method has returned.
    m_table.setFilterPredicate([parsed](const MemTable &, const Record &rec) { return parsed.matches(rec.values()); });
    if (!filtered)
        m_table.setFiltered(true);
}

void SubjectsList::applyFilter()
{
    // A direct call, such as from setTitleFilter(), makes a pending quick search redundant, as the
    // search text is read here anyway.
    m_timer.stop();
    if (!m_table.isOpen())
        return;
    // With no item selected the index is -1 and value() returns an empty field name instead of
    // failing.
    const QString field = m_fieldList.value(m_searchField->currentIndex());
    QString filter = composeFilter(getFilter(titleFilters()), m_searchEdit->text(), field);
    if (!m_searchEdit->text().trimmed().isEmpty())
        m_table.setFiltered(false);
    m_readable = readableFilter(filter, m_listFields, m_list);
    emit readableFilterChanged(m_readable);
    try {
        // A row being edited is saved first, since the new filter may hide it. If saving throws,
        // setListFilter() is not reached and the error is shown.
        m_table.postIfEditing();
        setListFilter(filter);
    } catch (const DbError &e) {
        kt::showError(m_grid->window(), e.message(), kTitle);
    }
    emit positionChanged(positionText());
}

// Reloads the table and puts the user back on the same subject. The id, record number and filter
// text are taken before the table is closed, because afterwards there is no current row to read
// them from.
void SubjectsList::refresh()
{
    if (isRunning && isRunning()) {
        showRunning(m_grid->window());
        return;
    }
    try {
        m_table.postIfEditing();
        const QVariant id = m_table.isOpen() ? m_table.value(QStringLiteral("id_subject")) : QVariant();
        const int recNo = m_table.isOpen() ? m_table.recNo() : 0;
        QString filter = getFilter(titleFilters());
        // Five characters is the length of " AND ", which getFilter() leaves after the last
        // expression and which would not parse at the end.
        if (filter.endsWith(QStringLiteral(" AND ")))
            filter.chop(5);
        // Unfiltered once closed, so the old rows are not gone through again.
        m_table.close();
        m_table.setFiltered(false);
        m_table.open();
        // A table that loads off the window's thread gets its filter and
        // position back when its rows are in.
        m_table.whenLoaded([this, id, recNo, filter](bool ok) {
            if (!ok)
                return;
            // This callback may run after refresh() has returned, when the outer try no longer
            // covers it, so it catches its own errors.
            try {
                setListFilter(filter);
                // The filter is already on, so a subject it hides is not found. The old record
                // number is then used, held within the new count: from record 50 with 40 rows left
                // it goes to record 40.
                if (id.isNull() || !m_table.locate({QStringLiteral("id_subject")}, {id}))
                    if (recNo > 0 && !m_table.isEmpty())
                        m_table.setRecNo(std::min(recNo, m_table.recordCount()));
            } catch (const DbError &e) {
                kt::showError(m_grid->window(), e.message(), kTitle);
            }
            emit positionChanged(positionText());
        });
    } catch (const DbError &e) {
        kt::showError(m_grid->window(), e.message(), kTitle);
    }
    emit positionChanged(positionText());
}

QString SubjectsList::positionText() const
{
    if (!m_table.isOpen())
        return {};
    // The record number in the grid's shown order (after a title sort).
    if (const auto *grid = qobject_cast<const Grid *>(m_grid))
        return grid->positionText();
    return QString::number(m_table.recNo()) + QStringLiteral(" из ") + QString::number(m_table.recordCount());
}

void SubjectsList::pickOkved()
{
    if (!okvedPicker || !m_table.isOpen() || m_table.isEmpty())
        return;
    okvedPicker->locate(m_table.value(QStringLiteral("OKVED")).toString());
    if (okvedPicker->exec() != QDialog::Accepted)
        return;
    try {
        // The row is left in edit state with the new code; Enter in the grid, applyFilter() or
        // refresh() posts it later. pickTypes() posts at once instead.
        m_table.edit();
        m_table.setValue(QStringLiteral("OKVED"), okvedPicker->currentCode());
    } catch (const DbError &e) {
        kt::showError(m_grid->window(), e.message(), kTitle);
    }
}

void SubjectsList::pickTypes(QWidget *anchor)
{
    if (!typesPicker || !m_table.isOpen() || m_table.isEmpty())
        return;
    QString types = m_table.value(QStringLiteral("id_type")).toString();
    if (!anchor)
        anchor = m_grid->viewport();
    // types goes in as the current text and comes back changed; a false result leaves the row
    // untouched.
    if (!typesPicker(anchor, types))
        return;
    try {
        m_table.edit();
        m_table.setValue(QStringLiteral("id_type"), types);
        m_table.post();
    } catch (const DbError &e) {
        kt::showError(m_grid->window(), e.message(), kTitle);
    }
}

bool SubjectsList::deleteCurrentRow()
{
    if (!m_table.isOpen() || m_table.isEmpty())
        return false;
    // No is the default button, so a stray Enter does not delete the row.
    if (QMessageBox::question(m_grid->window(), kTitle, QStringLiteral("Удалить запись?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return false;
    bool done = false;
    try {
        m_table.remove();
        done = true;
    } catch (const DbError &e) {
        kt::showError(m_grid->window(), e.message(), kTitle);
    }
    emit positionChanged(positionText());
    return done;
}

bool SubjectsList::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_grid && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Enter is taken only while a row is being edited, and then even when posting fails;
        // otherwise it goes on to the grid as usual.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && m_table.isEditing()) {
            try {
                m_table.post();
            } catch (const DbError &e) {
                kt::showError(m_grid->window(), e.message(), kTitle);
            }
            return true;
        }
        // Ctrl+Del deletes the current row after the grid's question; the
        // cascade removes everything the subject owns first.
        if (key->key() == Qt::Key_Delete && (key->modifiers() & Qt::ControlModifier)) {
            deleteCurrentRow();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kt::subjects
