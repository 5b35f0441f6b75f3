#include "register/Dst_Src.h"

#include "data/RegisterRows.h"
#include "data/Db.h"
#include "data/MaxId.h"
#include "data/ObjectsTabData.h"
#include "register/MemTableModel.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

using kt::reg::GridColumn;

namespace {
const char *kMime = "application/x-kartoteka-objects";

QList<GridColumn> objectColumns()
{
    auto c = [](const char *f, const char *caption, bool hidden = false) {
        GridColumn g;
        g.field = QString::fromLatin1(f);
        g.caption = QString::fromUtf8(caption);
        g.hidden = hidden;
        return g;
    };
    return {c("name", "Наименование объекта"), c("OKVED_object", "ОКВЭД"), c("code_ter", "Код региона"),
            c("OKATO", "ОКАТО", true), c("adr_MO", "Населенный пункт"), c("adr_street", "Улица"),
            c("adr_building", "№ дома"), c("adr_index", "Индекс", true)};
}

// The upper grid's rows after its title filter row: each filled filter is
// found (case-insensitively) in its column's text.
class ColumnFilterProxy : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void setColumnFilter(int column, const QString &text)
    {
        if (m_filters.size() <= column)
            m_filters.resize(column + 1);
        m_filters[column] = text.trimmed();
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override
    {
        for (int c = 0; c < m_filters.size(); ++c) {
            if (m_filters.at(c).isEmpty())
                continue;
            const QString text = sourceModel()->index(row, c, parent).data().toString();
            if (!text.contains(m_filters.at(c), Qt::CaseInsensitive))
                return false;
        }
        return true;
    }

private:
    QStringList m_filters;
};

// The title filter row of a grid: one line edit under each shown column,
// kept under its column as columns are resized, moved or scrolled.
class TitleFilterRow : public QWidget {
public:
    TitleFilterRow(QTableView *view, ColumnFilterProxy *proxy, const QList<GridColumn> &cols, QWidget *parent)
        : QWidget(parent), m_view(view)
    {
        setObjectName(QStringLiteral("titleFilterRow"));
        for (int i = 0; i < cols.size(); ++i) {
            auto *e = new QLineEdit(this);
            e->setObjectName(QStringLiteral("filter_") + cols.at(i).field);
            e->setPlaceholderText(QStringLiteral("фильтр"));
            e->setClearButtonEnabled(true);
            connect(e, &QLineEdit::textChanged, this, [proxy, i](const QString &t) { proxy->setColumnFilter(i, t); });
            m_edits << e;
        }
        setFixedHeight(m_edits.isEmpty() ? 0 : m_edits.first()->sizeHint().height());
        QHeaderView *h = view->horizontalHeader();
        connect(h, &QHeaderView::sectionResized, this, [this] { place(); });
        connect(h, &QHeaderView::sectionMoved, this, [this] { place(); });
        connect(h, &QHeaderView::geometriesChanged, this, [this] { place(); });
        connect(view->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { place(); });
    }

protected:
    void resizeEvent(QResizeEvent *e) override
    {
        QWidget::resizeEvent(e);
        place();
    }
    void showEvent(QShowEvent *e) override
    {
        QWidget::showEvent(e);
        place();
    }

private:
    void place()
    {
        QHeaderView *h = m_view->horizontalHeader();
        const int offset = m_view->viewport()->mapTo(parentWidget(), QPoint(0, 0)).x() - pos().x();
        for (int i = 0; i < m_edits.size(); ++i) {
            QLineEdit *e = m_edits.at(i);
            if (h->isSectionHidden(i)) {
                e->hide();
                continue;
            }
            const int x = offset + h->sectionViewportPosition(i);
            e->setGeometry(x, 0, h->sectionSize(i), height());
            e->setVisible(x + h->sectionSize(i) > 0 && x < width());
        }
    }

    QTableView *m_view;
    QList<QLineEdit *> m_edits;
};

QTableView *makeView(QWidget *parent, const char *name, QAbstractItemModel *model, const QList<GridColumn> &cols)
{
    auto *v = new QTableView(parent);
    v->setObjectName(QString::fromLatin1(name));
    v->setModel(model);
    v->setSelectionBehavior(QAbstractItemView::SelectRows);
    v->setSelectionMode(QAbstractItemView::ExtendedSelection);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->setSortingEnabled(true);
    v->verticalHeader()->setDefaultSectionSize(18);
    v->horizontalHeader()->setStretchLastSection(true);
    v->setAcceptDrops(true);
    v->viewport()->setAcceptDrops(true);
    for (int i = 0; i < cols.size(); ++i)
        v->setColumnHidden(i, cols.at(i).hidden);
    v->setColumnWidth(0, 220);
    return v;
}
} // namespace

TForm12::TForm12(kt::ObjectsTabData *data, const QSqlDatabase &idDb, QWidget *parent)
    : QDialog(parent), m_data(data), m_idDb(idDb)
{
    setWindowTitle(QStringLiteral("Объекты"));
    setObjectName(QStringLiteral("Form12"));
    m_freeDriver.setDatabase(data->Mem_objects.driver() ? data->Mem_objects.driver()->database() : idDb);
    m_freeDriver.setSelectSql(kt::rows::freeObjectsSql());
    m_freeDriver.setHook([this](kt::DataDriver &d, kt::DataDriver::Command, const kt::Record *) {
        d.setParam(QStringLiteral("id_subject"), kt::paramInt(m_data->currentSubject ? m_data->currentSubject() : QVariant()));
        d.setParam(QStringLiteral("id_ved_class"), kt::paramInt(m_data->Table_join.isOpen() && !m_data->Table_join.isEmpty()
                                                                    ? m_data->Table_join.value(QStringLiteral("id_ved_class"))
                                                                    : QVariant()));
    });
    m_free.setDriver(&m_freeDriver);
    m_free.declareField(QStringLiteral("vd"), kt::Field::Boolean);
    m_free.declareField(QStringLiteral("soc"), kt::Field::Boolean);

    const QList<GridColumn> cols = objectColumns();
    m_upperModel = new kt::reg::MemTableModel(m_free, cols, this);
    m_lowerModel = new kt::reg::MemTableModel(data->MemTable_vd_Objects, cols, this);
    auto *upperProxy = new ColumnFilterProxy(this);
    m_upperProxy = upperProxy;
    m_upperProxy->setSourceModel(m_upperModel);
    m_lowerProxy = new QSortFilterProxyModel(this);
    m_lowerProxy->setSourceModel(m_lowerModel);
    m_upper = makeView(this, "DBGridEh1", m_upperProxy, cols);
    m_lower = makeView(this, "DBGridEh2", m_lowerProxy, cols);
    for (QTableView *v : {m_upper, m_lower}) {
        v->viewport()->installEventFilter(this);
        v->installEventFilter(this);
    }
    connect(m_upper, &QTableView::doubleClicked, this, [this](const QModelIndex &i) {
        m_upper->selectionModel()->select(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        linkSelected();
    });
    connect(m_lower, &QTableView::doubleClicked, this, [this](const QModelIndex &i) {
        m_lower->selectionModel()->select(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        unlinkSelected();
    });

    auto *status = new QStatusBar(this);
    status->setSizeGripEnabled(false);
    m_total = new QLabel(this);
    m_total->setObjectName(QStringLiteral("total"));
    m_chosen = new QLabel(this);
    m_chosen->setObjectName(QStringLiteral("chosen"));
    status->addWidget(m_total, 1);
    status->addWidget(m_chosen, 1);
    auto *lay = new QVBoxLayout(this);
    // The upper grid's title filter row.
    m_upperFilters = new TitleFilterRow(m_upper, upperProxy, cols, this);
    lay->addWidget(m_upperFilters);
    lay->addWidget(m_upper, 1);
    lay->addWidget(m_lower, 1);
    lay->addWidget(status);
    resize(760, 520);
}

void TForm12::showEvent(QShowEvent *event)
{
    kt::reg::guarded(this, [this] { reload(); });
    QDialog::showEvent(event);
}

void TForm12::reload()
{
    m_free.close();
    m_free.open();
    updateCounters();
}

void TForm12::updateCounters()
{
    const int linked = m_data->MemTable_vd_Objects.isOpen() ? m_data->MemTable_vd_Objects.recordCount() : 0;
    const int free = m_free.isOpen() ? m_free.recordCount() : 0;
    m_total->setText(QStringLiteral("Всего: %1").arg(free + linked));
    m_chosen->setText(QStringLiteral("Выбрано: %1").arg(linked));
}

QList<int> TForm12::selectedObjects(QTableView *view, QSortFilterProxyModel *proxy, kt::MemTable &table) const
{
    QList<int> ids;
    const int idField = table.fieldIndex(QStringLiteral("id_object"));
    // The selected rows (every row when the whole grid is selected).
    const QModelIndexList rows = view->selectionModel()->selectedRows();
    for (const QModelIndex &i : rows) {
        const int source = proxy->mapToSource(i).row();
        if (source >= 0 && source < table.recordCount())
            ids << table.valueAt(source, idField).toInt();
    }
    return ids;
}

void TForm12::linkSelected()
{
    if (!m_free.isOpen() || !m_data->Table_join.isOpen() || m_data->Table_join.isEmpty())
        return;
    const QList<int> ids = selectedObjects(m_upper, m_upperProxy, m_free);
    kt::MemTable &linked = m_data->MemTable_vd_Objects;
    kt::reg::guarded(this, [&] {
        for (int id : ids) {
            if (!m_free.locate({QStringLiteral("id_object")}, {id}))
                continue;
            const kt::Record src = m_free.currentRecord();
            linked.append();
            for (const kt::Field &f : m_free.fields()) {
                if (linked.fieldIndex(f.name) >= 0 && f.name.compare(QLatin1String("id_vd"), Qt::CaseInsensitive) != 0)
                    linked.setValue(f.name, src.value(f.name));
            }
            linked.setValue(QStringLiteral("id_vd"), kt::nextLinkId(m_idDb));
            linked.post();
        }
    });
    if (linked.state() == kt::MemTable::State::Insert)
        linked.cancel();
    kt::reg::guarded(this, [this] { reload(); });
}

void TForm12::unlinkSelected()
{
    kt::MemTable &linked = m_data->MemTable_vd_Objects;
    if (!linked.isOpen() || linked.isEmpty())
        return;
    const QList<int> ids = selectedObjects(m_lower, m_lowerProxy, linked);
    kt::reg::guarded(this, [&] {
        for (int id : ids) {
            if (linked.locate({QStringLiteral("id_object")}, {id}))
                linked.remove();
        }
    });
    kt::reg::guarded(this, [this] { reload(); });
}

bool TForm12::eventFilter(QObject *watched, QEvent *event)
{
    QTableView *view = nullptr;
    for (QTableView *v : {m_upper, m_lower})
        if (watched == v || watched == v->viewport())
            view = v;
    if (!view)
        return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress:
        if (view == m_lower && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete) {
            unlinkSelected();
            return true;
        }
        break;
    case QEvent::MouseButtonPress: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() == Qt::LeftButton) {
            m_pressPos = me->position().toPoint();
            m_pressView = view;
        }
        break;
    }
    case QEvent::MouseMove: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (m_pressView == view && (me->buttons() & Qt::LeftButton)
            && (me->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
            m_pressView = nullptr;
            auto *drag = new QDrag(view);
            auto *mime = new QMimeData;
            mime->setData(QString::fromLatin1(kMime), view == m_upper ? "upper" : "lower");
            drag->setMimeData(mime);
            drag->exec(Qt::MoveAction);
            return true;
        }
        break;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *de = static_cast<QDropEvent *>(event);
        const QByteArray from = de->mimeData()->data(QString::fromLatin1(kMime));
        if ((view == m_lower && from == "upper") || (view == m_upper && from == "lower")) {
            de->acceptProposedAction();
            return true;
        }
        de->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto *de = static_cast<QDropEvent *>(event);
        const QByteArray from = de->mimeData()->data(QString::fromLatin1(kMime));
        de->acceptProposedAction();
        if (view == m_lower && from == "upper")
            QMetaObject::invokeMethod(this, &TForm12::linkSelected, Qt::QueuedConnection);
        else if (view == m_upper && from == "lower")
            QMetaObject::invokeMethod(this, &TForm12::unlinkSelected, Qt::QueuedConnection);
        return true;
    }
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}
