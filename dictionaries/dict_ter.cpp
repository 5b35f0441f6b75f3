/*
 * Shows the regions in a read-only grid and lets the user pick one by double-click. load() hands
 * the rows to m_rows, the grid reads them from there, and the lookup methods work on the grid's
 * model, so they follow the order on screen.
 */
#include "dictionaries/dict_ter.h"

#include "data/Dictionaries.h"
#include "data/Db.h"
#include "grid/Grid.h"

#include <QHeaderView>
#include <QVBoxLayout>

TForm15::TForm15(QSqlDatabase db, QWidget *parent) : QDialog(parent), m_db(std::move(db))
{
    setObjectName(QStringLiteral("Form15"));
    setWindowTitle(QStringLiteral("Коды регионов"));
    resize(460, 560);

    m_grid = new kt::Grid(this);
    m_grid->setObjectName(QStringLiteral("DBGridEh1"));
    // The key is held in the rows but has no grid column, so ColName and ColCode are grid
    // positions, not field positions. The source is deleted on destroyed, which QObject emits
    // after QWidget's destructor has deleted the child grid, so the grid does not outlive its
    // rows.
    m_rows = new kt::MemoryRowSource({{QStringLiteral("id_ter"), kt::Field::Integer},
                                      {QStringLiteral("name"), kt::Field::Text},
                                      {QStringLiteral("code"), kt::Field::Integer}});
    // The rows live as long as the window.
    connect(this, &QObject::destroyed, [rows = m_rows] { delete rows; });
    kt::GridColumn name(QStringLiteral("name"), QStringLiteral("Наименование"), kt::Field::Text, 360);
    kt::GridColumn code(QStringLiteral("code"), QStringLiteral("Код"), kt::Field::Integer, 70);
    name.readOnly = code.readOnly = true;
    m_grid->setColumns({name, code});
    m_grid->gridHeader()->setFilterRowVisible(false);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setRowHeight(22);
    m_grid->horizontalHeader()->setSectionResizeMode(ColName, QHeaderView::Stretch);

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(m_grid);

    connect(m_grid, &QTableView::doubleClicked, this, [this](const QModelIndex &i) {
        if (i.isValid())
            accept();
    });
    load();
}

QTableView *TForm15::grid() const { return m_grid; }

// The table order until the user clicks a title.
void TForm15::load()
{
    QList<QVariantList> rows = kt::dicts::regions(m_db);
    m_rows->setRows(std::move(rows));
    m_grid->setSource(m_rows);
    // Gives currentCode() a row to read even if the user selects nothing.
    if (m_grid->gridModel()->rowCount() > 0)
        m_grid->setCurrentIndex(m_grid->gridModel()->index(0, 0));
}

// Compares texts and not numbers, so "01" does not find a cell that shows "1". With equal codes
// the first row in the shown order wins.
bool TForm15::locateCode(const QString &codeText)
{
    const QString t = codeText.trimmed();
    if (t.isEmpty())
        return false;
    const kt::GridModel *model = m_grid->gridModel();
    for (int r = 0; r < model->rowCount(); ++r) {
        // The null test keeps a region without a code from ever matching.
        if (!model->rawValue(r, ColCode).isNull() && model->cellText(r, ColCode) == t) {
            m_grid->setCurrentIndex(model->index(r, ColName));
            m_grid->scrollTo(model->index(r, ColName), QAbstractItemView::PositionAtCenter);
            return true;
        }
    }
    return false;
}

QString TForm15::currentCode() const
{
    // Reads the cell as displayed, whichever column is current.
    const QModelIndex cur = m_grid->currentIndex();
    return cur.isValid() ? m_grid->gridModel()->cellText(cur.row(), ColCode) : QString();
}

QString TForm15::currentName() const
{
    const QModelIndex cur = m_grid->currentIndex();
    return cur.isValid() ? m_grid->gridModel()->cellText(cur.row(), ColName) : QString();
}
