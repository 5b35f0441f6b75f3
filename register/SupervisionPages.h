#pragma once
// The right half of the objects tab: the violations page (activity types of
// the object above, violations per law article below), the inspections page
// (last inspection, lab tests, rulings and licence decisions) and the
// population page (typed figures, the two production formulas and the four
// calculators). Single-row pages start their row when the user types into an
// empty page; pending rows are saved by the navigators, on page change and
// on leaving the tab (ObjectsTabData::postRightPages / postAll).

#include "register/Calculators.h"
#include "register/ObjectsPage.h"

#include <QWidget>

class QLineEdit;
class QPushButton;
class QTableView;
class QToolBar;

namespace kt::reg {

// Rulings and licence decisions are addressed in the register by their
// number (with id_object and id_vd). A number changed in the grid is written
// to the stored row found by the number it had when loaded, so the row keeps
// its date and comment under the new number and is neither lost nor doubled.
void keepNumberOnRename(kt::MemTable &table, const QSqlDatabase &db, const QString &tableName,
                        const QString &numberField);

// A line editor bound to one field of a single-row dataset (the row of the
// current object): shows the value, and typing into an empty page starts the
// row. Integer fields accept whole numbers; date fields dd.MM.yyyy.
void bindSingleRowEditor(QLineEdit *edit, kt::MemTable &table, const QString &field, kt::Field::Type type);

class ViolationsPage : public QWidget {
    Q_OBJECT
public:
    ViolationsPage(const ObjectsContext &context, QWidget *parent = nullptr);
    LinksPanel *links() const { return m_links; }
    Grid *grid() const { return m_grid; }
    QToolBar *navigator() const { return m_navigator; }

private:
    ObjectsContext m_ctx;
    LinksPanel *m_links = nullptr;
    Grid *m_grid = nullptr;
    QToolBar *m_navigator = nullptr;
};

class InspectionsPage : public QWidget {
    Q_OBJECT
public:
    InspectionsPage(const ObjectsContext &context, QWidget *parent = nullptr);
    QLineEdit *dateEdit() const { return m_date; }
    QLineEdit *countEdit() const { return m_count; }
    QLineEdit *labEdit() const { return m_lab; }
    QLineEdit *labViolationsEdit() const { return m_labViolations; }
    Grid *rulingGrid() const { return m_rulingGrid; }
    Grid *licenseGrid() const { return m_licenseGrid; }
    QToolBar *rulingNavigator() const { return m_rulingNav; }
    QToolBar *licenseNavigator() const { return m_licenseNav; }

private:
    ObjectsContext m_ctx;
    QLineEdit *m_date, *m_count, *m_lab, *m_labViolations;
    Grid *m_rulingGrid, *m_licenseGrid;
    QToolBar *m_rulingNav, *m_licenseNav;
};

class PopulationPage : public QWidget {
    Q_OBJECT
public:
    PopulationPage(const ObjectsContext &context, QWidget *parent = nullptr);

    enum Editor { Work, Service, ProductV, ProductRef, ProductConsumers, FoodV, FoodRef, FoodConsumers, Air, Water, Soil };
    QLineEdit *editor(Editor e) const { return m_edits[e]; }
    QPushButton *calcButton(CalcWindow::Kind kind) const { return m_calcButtons[int(kind)]; }
    CalcWindow *calculator(CalcWindow::Kind kind) const { return m_calcs[int(kind)]; }

public slots:
    // "..." of a calculator: the rows of the current object (object mode) or
    // link (activity-type mode); on OK the sum goes into the population row,
    // which is saved.
    void runCalculator(kt::reg::CalcWindow::Kind kind);
    // The production formulas; `saveNow` (Enter) also saves the population
    // row at once.
    void productFormula(bool saveNow);
    void foodFormula(bool saveNow);

private:
    void formula(kt::MemTable &production, QLineEdit *value, const QString &target, qint64 (*f)(double), bool saveNow);
    void setPopulation(const QString &field, qint64 value);

    ObjectsContext m_ctx;
    QLineEdit *m_edits[11] = {};
    QPushButton *m_calcButtons[4] = {};
    CalcWindow *m_calcs[4] = {};
};

} // namespace kt::reg
