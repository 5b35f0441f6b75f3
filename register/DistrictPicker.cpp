/*
 * Lets the user pick one district from a list that narrows while typing. load() reads the
 * districts once into m_all; applySearch() copies the matching ones into m_rows and tells the
 * grid, so a search needs no further query. The choice is simply the grid's current row, which
 * currentOkato(), currentName() and currentOktmo() read through cell(). district_search() wraps
 * the whole course: build the picker, start() it on the old district, run it and hand the values
 * back.
 */
#include "register/DistrictPicker.h"

#include "data/Dictionaries.h"
#include "data/Db.h"
#include "data/Home.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include "grid/Grid.h"
#include <QVBoxLayout>

namespace kt::reg {

QString homeDistrict()
{
    QSettings s(kt::home::profileIni(), QSettings::IniFormat);
    return s.value(QStringLiteral("District/Home"), QStringLiteral("1100000000")).toString();
}

DistrictPicker::DistrictPicker(const QSqlDatabase &db, QWidget *parent) : QDialog(parent), m_db(db)
{
    setWindowTitle(QStringLiteral("Муниципальное образование"));
    setObjectName(QStringLiteral("DistrictPicker"));
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setPlaceholderText(QStringLiteral("Наименование или код ОКАТО/ОКТМО"));
    // The field order OKATO, name, OKTMO is shared by the grid columns, the rows built in load()
    // and the column numbers in applySearch(), locate() and cell(); change them together.
    m_rows = new kt::MemoryRowSource({{QStringLiteral("OKATO"), kt::Field::Text},
                                      {QStringLiteral("name"), kt::Field::Text},
                                      {QStringLiteral("oktmo"), kt::Field::Text}});
    m_grid = new kt::Grid(this);
    m_grid->setObjectName(QStringLiteral("grid"));
    m_grid->setColumns({kt::readOnlyColumn("OKATO", QStringLiteral("ОКАТО"), kt::Field::Text, 110),
                        kt::readOnlyColumn("name", QStringLiteral("Муниципальное образование"), kt::Field::Text, 300),
                        kt::readOnlyColumn("oktmo", QStringLiteral("ОКТМО"), kt::Field::Text, 100)});
    m_grid->setSource(m_rows);
    m_grid->gridHeader()->setFilterRowVisible(false);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setRowHeight(18);
    m_grid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_count = new QLabel(this);
    auto *box = new QDialogButtonBox(this);
    box->addButton(QStringLiteral("Ok"), QDialogButtonBox::AcceptRole)->setObjectName(QStringLiteral("ok"));
    box->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancel"));
    connect(box, &QDialogButtonBox::accepted, this, [this] {
        // When the search finds nothing there is no current row, and "Ok" then leaves the window
        // open.
        if (!currentOkato().isEmpty())
            accept();
    });
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_grid, &QTableView::doubleClicked, this, &QDialog::accept);
    connect(m_search, &QLineEdit::textChanged, this, &DistrictPicker::applySearch);
    auto *lay = new QVBoxLayout(this);
    lay->addWidget(m_search);
    lay->addWidget(m_grid, 1);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_count, 1);
    bottom->addWidget(box);
    lay->addLayout(bottom);
    resize(620, 480);
    // Comes last because it ends in applySearch(), which uses the grid, the row source and the
    // count label.
    load();
}

DistrictPicker::~DistrictPicker()
{
    // The grid is a child widget and is destroyed only after this body, so it must let go of the
    // rows before they are deleted.
    m_grid->setSource(nullptr);
    delete m_rows;
}

void DistrictPicker::load()
{
    m_all.clear();
    for (const QVariantList &d : kt::dicts::districts(m_db))
        m_all.append({d.at(0).toString(), d.at(1).toString(), d.at(2).toString()});
    applySearch({});
}

void DistrictPicker::applySearch(const QString &text)
{
    // The search text in the name (Unicode case folding) or at the start of
    // the OKATO or OKTMO code.
    const QString t = text.trimmed().toCaseFolded();
    QList<QVariantList> shown;
    if (t.isEmpty()) {
        shown = m_all;
    } else {
        for (const QVariantList &r : m_all) {
            if (r.at(1).toString().toCaseFolded().contains(t) || r.at(0).toString().startsWith(t)
                || r.at(2).toString().startsWith(t))
                shown.append(r);
        }
    }
    // The source does not go through the model, so sourceReset() has to follow for the grid to
    // show the new rows; the count and the current row below depend on it.
    m_rows->setRows(std::move(shown));
    m_grid->gridModel()->sourceReset();
    m_count->setText(QStringLiteral("Всего: %1").arg(m_grid->model()->rowCount()));
    if (m_grid->model()->rowCount() > 0 && !m_grid->currentIndex().isValid())
        m_grid->setCurrentIndex(m_grid->model()->index(0, 0));
}

// Compares the whole code, trimmed, with the rows now shown. A district hidden by the search is
// not found, and the current row then stays as it was.
bool DistrictPicker::locate(const QString &okato)
{
    const QString code = okato.trimmed();
    const kt::GridModel *m = m_grid->gridModel();
    for (int r = 0; r < m->rowCount(); ++r) {
        if (m->cellText(r, 0) == code) {
            m_grid->setCurrentIndex(m->index(r, 0));
            m_grid->scrollTo(m->index(r, 0), QAbstractItemView::PositionAtCenter);
            return true;
        }
    }
    return false;
}

// Only the OKATO code is used to find the district. An unknown code falls back to the first row,
// or to no row when the list is empty.
void DistrictPicker::start(const QString &okato, const QString &, const QString &)
{
    // Clearing the box brings back the full list through textChanged, so it has to come before
    // locate().
    m_search->clear();
    if (!locate(okato))
        m_grid->setCurrentIndex(m_grid->model()->rowCount() > 0 ? m_grid->model()->index(0, 0) : QModelIndex());
    m_search->setFocus();
}

QString DistrictPicker::cell(int column) const
{
    const QModelIndex i = m_grid->currentIndex();
    return i.isValid() ? m_grid->gridModel()->cellText(i.row(), column) : QString();
}

QString DistrictPicker::currentOkato() const { return cell(0); }
QString DistrictPicker::currentName() const { return cell(1); }
QString DistrictPicker::currentOktmo() const { return cell(2); }

// The parameters run OKATO, OKTMO, name, unlike the grid's columns.
void DistrictPicker::district_search(const QSqlDatabase &db, QString &okato, QString &oktmo, QString &name,
                                     QWidget *parent)
{
    DistrictPicker picker(db, parent);
    picker.start(okato, oktmo, name);
    // A replaced runner must return QDialog::Accepted for its choice to count, just as exec()
    // does.
    const int result = runner ? runner(picker) : picker.exec();
    if (result == QDialog::Accepted && !picker.currentOkato().isEmpty()) {
        okato = picker.currentOkato();
        oktmo = picker.currentOktmo();
        name = picker.currentName();
    } else {
        // Only the code is emptied; oktmo and name keep the caller's old values, so a caller must
        // test okato first.
        okato.clear();
    }
}

} // namespace kt::reg
