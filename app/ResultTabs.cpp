#include "app/ResultTabs.h"

#include "app/MainUnit.h"
#include "app/ResultQueries.h"
#include "data/Db.h"

#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTableView>

#include <cmath>

namespace kt::app {

namespace {

const QList<QPair<QVariant, QString>> kLawWords = {{1, QStringLiteral("СЭБ")}, {2, QStringLiteral("ЗПП")}};

MemTableColumn col(const char *field, const QString &caption, bool checkBox = false,
               QList<QPair<QVariant, QString>> pick = {})
{
    return MemTableColumn{QString::fromUtf8(field), caption, true, checkBox, std::move(pick)};
}

QList<MemTableColumn> addressColumns()
{
    return {col("OKATO", QStringLiteral("Адрес объекта|ОКАТО")),
            col("OKTMO", QStringLiteral("Адрес объекта|ОКТМО")),
            col("adr_MO", QStringLiteral("Адрес объекта|Населенный пункт")),
            col("adr_street", QStringLiteral("Адрес объекта|Улица")),
            col("adr_building", QStringLiteral("Адрес объекта|№ дома")),
            col("adr_index", QStringLiteral("Адрес объекта|Индекс")),
            col("soc", QStringLiteral("Высокая гигиеническая значимость"), true),
            col("code_ter", QStringLiteral("Код района"))};
}

QList<MemTableColumn> labColumns()
{
    return {col("number_of_labtext", QStringLiteral("Лабораторные исследования|Всего")),
            col("number_of_labtest_violations", QStringLiteral("Лабораторные исследования|Не соответствует нормам")),
            col("number_of_inspections", QStringLiteral("Количество проверок за последние 3 года")),
            col("date_last_inspection", QStringLiteral("Дата последней проверки"))};
}

QList<MemTableColumn> populationColumns()
{
    return {col("P_work", QStringLiteral("Население под воздействием|Работники")),
            col("P_customers_service", QStringLiteral("Население под воздействием|Потребители услуг")),
            col("P_customers_product", QStringLiteral("Население под воздействием|Потребители непищевой продукции")),
            col("P_customers_food", QStringLiteral("Население под воздействием|Потребители пищевой продукции")),
            col("Р_air", QStringLiteral("Население под воздействием|Атмосферный воздух")),
            col("P_water", QStringLiteral("Население под воздействием|Питьевая вода")),
            col("P_soil", QStringLiteral("Население под воздействием|Почва"))};
}

QList<MemTableColumn> objectRiskColumns()
{
    QList<MemTableColumn> c = {col("subj_name", QStringLiteral("Наименование субъекта")),
                           col("INN", QStringLiteral("ИНН")),
                           col("ogrn", QStringLiteral("ОГРН")),
                           col("id_type", QStringLiteral("Тип")),
                           col("id_type_law", QStringLiteral("СЭБ/ЗПП"), false, kLawWords),
                           col("vd_name", QStringLiteral("Вид деятельности")),
                           col("obj_name", QStringLiteral("Наименование объекта"))};
    c += addressColumns();
    c += {col("R", QStringLiteral("Риск")), col("Rang", QStringLiteral("Ранг внутри класса")),
          col("plan", QStringLiteral("Год"))};
    c += labColumns();
    c += populationColumns();
    c += {col("work_h", QStringLiteral("Остаток ресурса, ч|Гигиена труда (радиационная гигиена) (Работники)")),
          col("cust_h", QStringLiteral("Остаток ресурса, ч|Гигиена питания, (потребители продукции)")),
          col("pop_h", QStringLiteral("Остаток ресурса, ч|Коммунальная гигиена (население)")),
          col("child_h", QStringLiteral("Остаток ресурса, ч|Гигиена детей и подростков")),
          col("zpp_h", QStringLiteral("Остаток ресурса, ч|Защита прав потребителей")),
          col("epid_h", QStringLiteral("Остаток ресурса, ч|Эпидемиология"))};
    return c;
}

QList<MemTableColumn> risk806Columns()
{
    QList<MemTableColumn> c = {col("subj_name", QStringLiteral("Наименование субъекта")),
                           col("INN", QStringLiteral("ИНН")),
                           col("ogrn", QStringLiteral("ОГРН")),
                           col("id_type", QStringLiteral("Тип")),
                           col("vd_name", QStringLiteral("Вид деятельности")),
                           col("obj_name", QStringLiteral("Наименование объекта")),
                           col("OKVED_object", QStringLiteral("ОКВЭД"))};
    c += addressColumns();
    c += col("R", QStringLiteral("Риск"));
    c += labColumns();
    c += populationColumns();
    return c;
}

QList<MemTableColumn> vdRiskColumns()
{
    return {col("vd_name", QStringLiteral("Вид деятельности")),
            col("name", QStringLiteral("Наименование субъекта")),
            col("inn", QStringLiteral("ИНН")),
            col("id_type", QStringLiteral("Тип")),
            col("id_type_law", QStringLiteral("СЭБ/ЗПП"), false, kLawWords),
            col("R1", QStringLiteral("Риск МР")),
            col("R2", QStringLiteral("Риск 806")),
            col("P_customers_service", QStringLiteral("Население под воздействием|Потребители услуг")),
            col("P_customers_product", QStringLiteral("Население под воздействием|Потребители непищевой продукции")),
            col("P_customers_food", QStringLiteral("Население под воздействием|Потребители пищевой продукции")),
            col("Р_air", QStringLiteral("Население под воздействием|Атмосферный воздух")),
            col("P_water", QStringLiteral("Население под воздействием|Питьевая вода")),
            col("P_soil", QStringLiteral("Население под воздействием|Почва"))};
}

void declareResultFields(MemTable &t)
{
    t.declareField(QStringLiteral("soc"), Field::Boolean);
    t.declareField(QStringLiteral("date_last_inspection"), Field::Date);
}

} // namespace

QString formatGrouped(double value, int decimals)
{
    if (!std::isfinite(value))
        return QString::number(value);
    QString s = QString::number(std::abs(value), 'f', decimals);
    const qsizetype dot = s.indexOf(u'.');
    QString whole = dot < 0 ? s : s.left(dot);
    const QString frac = dot < 0 ? QString() : s.mid(dot + 1);
    for (qsizetype i = whole.size() - 3; i > 0; i -= 3)
        whole.insert(i, u' ');
    QString out = whole;
    if (!frac.isEmpty())
        out += u',' + frac;
    // A value that rounds to zero shows no minus sign.
    if (value < 0 && out.contains(QRegularExpression(QStringLiteral("[1-9]"))))
        out.prepend(u'-');
    return out;
}

ResultModel::ResultModel(MemTable *table, QList<MemTableColumn> columns, QHash<QString, int> decimals, QObject *parent)
    : MemTableModel(table, std::move(columns), parent), m_decimals(std::move(decimals))
{
}

QString ResultModel::shownText(int row, int column) const
{
    const MemTableColumn &c = columns().at(column);
    const int field = table()->fieldIndex(c.field);
    if (field < 0)
        return {};
    const auto it = m_decimals.constFind(c.field.toLower());
    if (it != m_decimals.constEnd()) {
        const QVariant v = table()->valueAt(row, field);
        if (v.isNull())
            return {};
        bool ok = false;
        const double d = v.toDouble(&ok);
        return ok ? formatGrouped(d, *it) : v.toString();
    }
    return displayText(row, column);
}

QVariant ResultModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() >= columns().size())
        return {};
    if (table()->fieldIndex(columns().at(index.column()).field) < 0)
        return {};
    if (role == Qt::DisplayRole)
        return shownText(index.row(), index.column());
    return MemTableModel::data(index, role);
}

ResultTabs::ResultTabs(TForm2 *w) : QObject(w), m_window(w)
{
    MemTable *tables[3] = {&QueryRisk, &QueryRisk2, &QueryRisk806};
    const QString texts[3] = {queries::queryRiskMaxVariant(), queries::queryRisk2(), queries::queryRisk806()};
    const QList<MemTableColumn> cols[3] = {vdRiskColumns(), objectRiskColumns(), risk806Columns()};
    const QHash<QString, int> decimals[3] = {{}, {{QStringLiteral("r"), 7}}, {{QStringLiteral("r"), 9}}};
    QTableView *grids[3] = {w->vdRiskGrid, w->objectRiskGrid, w->risk806Grid};
    // The navigators of tabs 2..6: the hidden tab, tab 3, object risk,
    // planning, decree 806, all objects.
    const int navigators[3] = {1, 2, 4};
    QAction *refresh[3] = {nullptr, w->riskObjRefresh, w->r806Refresh};
    QAction *find[3] = {w->tab3Find, w->riskObjFind, w->r806Find};

    for (int i = 0; i < 3; ++i) {
        MemTable &t = *tables[i];
        t.setParent(this);
        m_drivers[i] = DataDriver(t.name() + QStringLiteral("Driver"));
        m_drivers[i].setDatabase(w->ADOConnection());
        m_drivers[i].setSelectSql(texts[i]);
        t.setDriver(&m_drivers[i]);
        declareResultFields(t);
        m_models[i] = new ResultModel(&t, cols[i], decimals[i], this);
        QTableView *grid = grids[i];
        bindGrid(grid, m_models[i]);
        grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
        const int hidden = m_models[i]->columnOf(QStringLiteral("code_ter"));
        if (hidden >= 0)
            grid->setColumnHidden(hidden, true);
        if (navigators[i] < w->resultNavigators.size())
            w->resultNavigators.at(navigators[i])->setTable(&t);
        if (refresh[i]) {
            refresh[i]->setEnabled(true);
            connect(refresh[i], &QAction::triggered, this, [this, &t] { reopen(t); });
        }
        find[i]->setEnabled(true);
        find[i]->setShortcut(QKeySequence(QStringLiteral("Ctrl+F")));
        find[i]->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        grid->addAction(find[i]);
        connect(find[i], &QAction::triggered, this, [this, grid] { this->find(grid); });
        connect(grid, &QAbstractItemView::doubleClicked, this,
                [this, grid, i] { navigate(grid, i != 0); });
    }

    // Status panels: the activity-type and decree-806 lists write panel 1,
    // the object-risk list panel 3.
    auto position = [w](MemTable *t, int panel) {
        auto write = [w, t, panel] { w->setPanelText(panel, TForm2::positionText(*t)); };
        connect(t, &MemTable::currentChanged, w, write);
        connect(t, &MemTable::rowsReset, w, write);
    };
    position(&QueryRisk, 1);
    position(&QueryRisk2, 3);
    position(&QueryRisk806, 1);

    // The lists show the results of the last runs from the start on.
    for (MemTable *t : tables) {
        try {
            t->open();
        } catch (const DbError &e) {
            w->showError(e.message());
        }
    }
    // Opening wrote the lists' positions; at start the panels show the
    // subjects and objects lists.
    w->setPanelText(1, TForm2::positionText(w->TableSubject));
    w->setPanelText(3, QString());
}

void ResultTabs::reopen(MemTable &table)
{
    try {
        table.close();
        table.open();
    } catch (const DbError &e) {
        m_window->showError(e.message());
    }
}

void ResultTabs::reopenQueryRisk() { reopen(QueryRisk); }
void ResultTabs::reopenQueryRisk2() { reopen(QueryRisk2); }
void ResultTabs::reopenQueryRisk806() { reopen(QueryRisk806); }

void ResultTabs::navigate(QTableView *grid, bool withObject)
{
    auto *model = static_cast<ResultModel *>(grid->model());
    MemTable *t = model->table();
    if (!t->isOpen() || t->isEmpty())
        return;
    const QVariant s = t->value(QStringLiteral("id_subject"));
    if (s.isNull())
        return;
    const QVariant o = withObject ? t->value(QStringLiteral("id_object")) : QVariant();
    m_window->goToSubjectObject(s.toInt(), o.isNull() ? -1 : o.toInt());
}

bool ResultTabs::findNext(QTableView *grid, const QString &text)
{
    auto *model = static_cast<ResultModel *>(grid->model());
    MemTable *t = model->table();
    if (text.isEmpty() || !t->isOpen())
        return false;
    const QString needle = text.toCaseFolded();
    const int rows = model->rowCount();
    for (int r = t->recNo(); r < rows; ++r) {  // recNo is 1-based: the row after the current one
        for (int c = 0; c < model->columnCount(); ++c) {
            if (grid->isColumnHidden(c))
                continue;
            if (model->shownText(r, c).toCaseFolded().contains(needle)) {
                t->setRecNo(r + 1);
                grid->setCurrentIndex(model->index(r, c));
                return true;
            }
        }
    }
    return false;
}

void ResultTabs::find(QTableView *grid)
{
    bool ok = false;
    const QString text = QInputDialog::getText(grid->window(), QStringLiteral("Поиск"), QStringLiteral("Найти:"),
                                               QLineEdit::Normal, m_lastFind, &ok);
    if (!ok || text.isEmpty())
        return;
    m_lastFind = text;
    try {
        if (!findNext(grid, text))
            QMessageBox::information(grid->window(), QStringLiteral("Поиск"),
                                     QStringLiteral("Текст \"%1\" не найден").arg(text));
    } catch (const DbError &e) {
        m_window->showError(e.message());
    }
}

} // namespace kt::app
