#include "register/SubjectsList.h"

#include "data/Db.h"
#include "data/Filter.h"
#include "dictionaries/Dict_OKVED.h"
#include "register/EditSubject.h"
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
    SubjectsDelegate(SubjectsList *list) : QStyledItemDelegate(list), m_list(list) {}

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const GridColumn &c = m_list->model()->columns().at(index.column());
        if (!c.pickList.isEmpty()) {
            auto *box = new QComboBox(parent);
            for (const auto &[key, word] : c.pickList)
                box->addItem(word, key);
            return box;
        }
        if (c.field == QLatin1String("OKVED") || c.field == QLatin1String("id_type")) {
            auto *w = new QWidget(parent);
            w->setAutoFillBackground(true);
            auto *l = new QHBoxLayout(w);
            l->setContentsMargins(0, 0, 0, 0);
            l->setSpacing(0);
            auto *e = new QLineEdit(w);
            e->setObjectName(QStringLiteral("text"));
            e->setFrame(false);
            auto *b = new QToolButton(w);
            b->setObjectName(QStringLiteral("pick"));
            b->setText(QStringLiteral("..."));
            l->addWidget(e, 1);
            l->addWidget(b);
            w->setFocusProxy(e);
            const bool okved = c.field == QLatin1String("OKVED");
            SubjectsList *list = m_list;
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
                emit const_cast<SubjectsDelegate *>(this)->closeEditor(w, QAbstractItemDelegate::NoHint);
            });
            return w;
        }
        return QStyledItemDelegate::createEditor(parent, option, index);
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        if (auto *box = qobject_cast<QComboBox *>(editor)) {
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
            if (box->currentIndex() >= 0)
                model->setData(index, box->currentText(), Qt::EditRole);
            return;
        }
        if (auto *e = editor->findChild<QLineEdit *>(QStringLiteral("text"))) {
            if (e->text() != index.data(Qt::EditRole).toString())
                model->setData(index, e->text(), Qt::EditRole);
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }

private:
    SubjectsList *m_list;
};

QList<FilterField> filterFields(const MemTable &t)
{
    QList<FilterField> fields;
    for (int i = 0; i < t.fieldCount(); ++i)
        fields << FilterField{t.fields().at(i).name, t.fields().at(i).type, i};
    return fields;
}
} // namespace

QList<GridColumn> gridColumns()
{
    auto col = [](const char *field, const QString &caption, bool readOnly = false) {
        return GridColumn(QString::fromLatin1(field), caption, readOnly);
    };
    QList<GridColumn> cols;
    cols << col("name", QStringLiteral("Наименование субъекта"));
    GridColumn form = col("id_form_of_activity", QStringLiteral("Юр. лицо/ИП"));
    form.pickList = {{1, QStringLiteral("ЮЛ")}, {2, QStringLiteral("ИП")}};
    cols << form;
    GridColumn cat = col("category", QStringLiteral("Категория субъекта"));
    const QStringList words = {
        QStringLiteral("микропредприятие"),    QStringLiteral("малое предприятие"),
        QStringLiteral("среднее предприятие"), QStringLiteral("крупное предприятие"),
        QStringLiteral("бюджетное"),           QStringLiteral("прочие"),
    };
    for (int i = 0; i < words.size(); ++i)
        cat.pickList.append({QString::number(i + 1), words.at(i)});
    cols << cat;
    cols << col("OKVED", QStringLiteral("ОКВЭД"));
    cols << col("INN", QStringLiteral("ИНН"));
    cols << col("obj_count1", QStringLiteral("Кол-во объектов"), true);
    cols << col("id_type", QStringLiteral("Тип"));
    cols << col("R_class_mr", QStringLiteral("Класс МР"));
    cols << col("R_class_806", QStringLiteral("Класс 806"));
    cols << col("year", QStringLiteral("Плановый год проверки"));
    GridColumn soc = col("soc", QStringLiteral("Высокая гигиеническая значимость"), true);
    soc.checkBox = true;
    cols << soc;
    cols << col("adr_index", QStringLiteral("Юридический адрес|Индекс"));
    cols << col("adr_MO", QStringLiteral("Юридический адрес|населенный пункт"));
    cols << col("adr_street", QStringLiteral("Юридический адрес|Улица"));
    cols << col("adr_building", QStringLiteral("Юридический адрес|№ дома"));
    cols << col("date_registration", QStringLiteral("Регистрация|Дата"));
    cols << col("OGRN", QStringLiteral("Регистрация|ОГРН"));
    cols << col("date_begin", QStringLiteral("Период деятельности|Дата начала"));
    cols << col("date_end", QStringLiteral("Период деятельности|Дата прекращения"));
    return cols;
}

QString GetExpressionAsString(const TitleFilter &column)
{
    return columnExpression(column.field, column.filter);
}

QString getFilter(const QList<TitleFilter> &columns)
{
    QString f;
    for (const TitleFilter &c : columns)
        if (c.filter.isSet())
            f += GetExpressionAsString(c) + QStringLiteral(" AND ");
    return f;
}

SubjectsList::SubjectsList(MemTable &table, QTableView *grid, MemTableModel *model, QComboBox *searchField,
                           QLineEdit *searchEdit, QObject *parent)
    : QObject(parent), m_table(table), m_grid(grid), m_model(model), m_searchField(searchField),
      m_searchEdit(searchEdit)
{
    m_searchField->setMaxVisibleItems(20);
    m_grid->setItemDelegate(new SubjectsDelegate(this));
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed
                            | QAbstractItemView::SelectedClicked);
    m_grid->verticalHeader()->setMinimumSectionSize(16);
    m_grid->verticalHeader()->setDefaultSectionSize(16);
    m_grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_grid->horizontalHeader()->setSectionsMovable(true);
    m_grid->installEventFilter(this);
    connect(&m_table, &MemTable::currentChanged, this, [this] { emit positionChanged(positionText()); });
    connect(&m_table, &MemTable::rowsReset, this, [this] { emit positionChanged(positionText()); });

    m_timer.setSingleShot(true);
    m_timer.setInterval(500);
    connect(&m_timer, &QTimer::timeout, this, &SubjectsList::applyFilter);
    auto restart = [this] {
        m_timer.stop();
        m_timer.start();
    };
    connect(m_searchEdit, &QLineEdit::textChanged, this, restart);
    connect(m_searchField, &QComboBox::currentIndexChanged, this, restart);

    buildSearchLists();
}

void SubjectsList::showError(const QString &message)
{
    QMessageBox::critical(m_grid->window(), kTitle, message);
}

SubjectsPage::SubjectsPage(QSqlDatabase db, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SubjectsPage"));
    setupTableSubject(m_table, m_driver, db);
    auto *searchField = new QComboBox;
    searchField->setObjectName(QStringLiteral("searchField"));
    searchField->setMinimumWidth(220);
    auto *searchEdit = new QLineEdit;
    searchEdit->setObjectName(QStringLiteral("searchText"));
    auto *searchRow = new QHBoxLayout;
    searchRow->addWidget(new QLabel(QStringLiteral("Искать по:")));
    searchRow->addWidget(searchField);
    searchRow->addWidget(searchEdit, 1);

    auto *model = new MemTableModel(&m_table, gridColumns(), this);
    auto *grid = new QTableView;
    grid->setObjectName(QStringLiteral("subjectsGrid"));
    grid->setModel(model);
    connect(grid, &QTableView::doubleClicked, this, &SubjectsPage::objectsRequested);
    connect(model, &MemTableModel::editRefused, this,
            [this](const QString &message) { QMessageBox::critical(this, kTitle, message); });
    // The grid's current row is the table's current row and the other way round.
    connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
                if (m_syncing || !current.isValid() || !m_table.isOpen())
                    return;
                try {
                    if (m_table.recNo() != current.row() + 1)
                        m_table.setRecNo(current.row() + 1);
                } catch (const DbError &e) {
                    QMessageBox::critical(this, kTitle, e.message());
                }
            });
    auto sync = [this, grid, model] {
        if (!m_table.isOpen() || m_table.recNo() <= 0 || grid->currentIndex().row() == m_table.recNo() - 1)
            return;
        m_syncing = true;
        grid->setCurrentIndex(model->index(m_table.recNo() - 1, std::max(0, grid->currentIndex().column())));
        m_syncing = false;
    };
    connect(&m_table, &MemTable::currentChanged, this, sync);
    connect(&m_table, &MemTable::rowsReset, this, sync);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(searchRow);
    layout->addWidget(grid, 1);
    m_list = new SubjectsList(m_table, grid, model, searchField, searchEdit, this);
}

void SubjectsPage::open()
{
    m_table.open();
    m_table.setFiltered(true);
    m_list->grid()->resizeColumnsToContents();
    emit m_list->positionChanged(m_list->positionText());
}

void SubjectsList::buildSearchLists()
{
    m_list = operatorWords();
    m_listFields.clear();
    m_fieldList.clear();
    const QSignalBlocker block(m_searchField);
    m_searchField->clear();
    QHeaderView *header = m_grid->horizontalHeader();
    const QList<GridColumn> &cols = m_model->columns();
    static const QStringList textFields = {
        QStringLiteral("name"),       QStringLiteral("category"),  QStringLiteral("OKVED"),
        QStringLiteral("INN"),        QStringLiteral("id_type"),   QStringLiteral("adr_index"),
        QStringLiteral("adr_MO"),     QStringLiteral("adr_street"), QStringLiteral("adr_building"),
        QStringLiteral("OGRN"),
    };
    for (int visual = 0; visual < cols.size(); ++visual) {
        const GridColumn &c = cols.at(header->logicalIndex(visual));
        m_listFields << c.field.toUpper() + QStringLiteral("=[") + c.caption + QLatin1Char(']');
        if (textFields.contains(c.field)) {
            m_searchField->addItem(c.caption);
            m_fieldList << c.field;
        }
    }
    m_searchField->setCurrentIndex(0);
}

QList<TitleFilter> SubjectsList::titleFilters() const
{
    QList<TitleFilter> out;
    QHeaderView *header = m_grid->horizontalHeader();
    const QList<GridColumn> &cols = m_model->columns();
    for (int visual = 0; visual < cols.size(); ++visual) {
        const QString field = cols.at(header->logicalIndex(visual)).field;
        TitleFilter t{field, {}};
        for (const auto &[f, terms] : m_titleFilters)
            if (f == field)
                t.filter = terms;
        out << t;
    }
    return out;
}

void SubjectsList::setTitleFilter(const QString &field, const ColumnFilterTerms &filter)
{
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
    m_titleFilters.clear();
    applyFilter();
}

void SubjectsList::setListFilter(const QString &filter)
{
    m_filterText = filter;
    const Filter parsed = Filter::parse(filter, filterFields(m_table));
    m_rejected = !parsed.ok();
    if (m_rejected) {
        m_table.setFiltered(false);
        return;
    }
    m_table.setFilterPredicate([parsed](const MemTable &, const Record &rec) { return parsed.matches(rec.values()); });
    m_table.setFiltered(true);
    m_table.refilter();
}

void SubjectsList::applyFilter()
{
    m_timer.stop();
    if (!m_table.isOpen())
        return;
    const QString field = m_fieldList.value(m_searchField->currentIndex());
    QString filter = composeFilter(getFilter(titleFilters()), m_searchEdit->text(), field);
    if (!m_searchEdit->text().trimmed().isEmpty())
        m_table.setFiltered(false);
    m_readable = readableFilter(filter, m_listFields, m_list);
    emit readableFilterChanged(m_readable);
    try {
        m_table.postIfEditing();
        setListFilter(filter);
    } catch (const DbError &e) {
        showError(e.message());
    }
    emit positionChanged(positionText());
}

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
        if (filter.endsWith(QStringLiteral(" AND ")))
            filter.chop(5);
        m_table.setFiltered(false);
        m_table.close();
        QApplication::processEvents();
        m_table.open();
        setListFilter(filter);
        if (id.isNull() || !m_table.locate({QStringLiteral("id_subject")}, {id}))
            if (recNo > 0 && !m_table.isEmpty())
                m_table.setRecNo(std::min(recNo, m_table.recordCount()));
    } catch (const DbError &e) {
        showError(e.message());
    }
    emit positionChanged(positionText());
}

QString SubjectsList::positionText() const
{
    if (!m_table.isOpen())
        return {};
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
        m_table.edit();
        m_table.setValue(QStringLiteral("OKVED"), okvedPicker->currentCode());
    } catch (const DbError &e) {
        showError(e.message());
    }
}

void SubjectsList::pickTypes(QWidget *anchor)
{
    if (!typesPicker || !m_table.isOpen() || m_table.isEmpty())
        return;
    QString types = m_table.value(QStringLiteral("id_type")).toString();
    if (!anchor)
        anchor = m_grid->viewport();
    if (!typesPicker(anchor, types))
        return;
    try {
        m_table.edit();
        m_table.setValue(QStringLiteral("id_type"), types);
        m_table.post();
    } catch (const DbError &e) {
        showError(e.message());
    }
}

bool SubjectsList::deleteCurrentRow()
{
    if (!m_table.isOpen() || m_table.isEmpty())
        return false;
    if (QMessageBox::question(m_grid->window(), kTitle, QStringLiteral("Удалить запись?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return false;
    bool done = false;
    try {
        m_table.remove();
        done = true;
    } catch (const DbError &e) {
        showError(e.message());
    }
    emit positionChanged(positionText());
    return done;
}

bool SubjectsList::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_grid && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && m_table.isEditing()) {
            try {
                m_table.post();
            } catch (const DbError &e) {
                showError(e.message());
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
