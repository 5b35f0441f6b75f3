#pragma once
// TForm12: the objects-distribution window "Объекты" of an activity type:
// the subject's real objects not linked to the current activity type above,
// the linked ones (MemTable_vd_Objects) below; linking and unlinking by drag,
// double-click and Delete, each move written at once.

#include "data/DataDriver.h"
#include "data/MemTable.h"

#include <QDialog>
#include <QSqlDatabase>

class QLabel;
class QTableView;

namespace kt {
class Grid;
class ObjectsTabData;
}

class TForm12 : public QDialog {
    Q_OBJECT
public:
    // `idDb` allocates the link identifiers (the second connection).
    TForm12(kt::ObjectsTabData *data, const QSqlDatabase &idDb, QWidget *parent = nullptr);

    // Loads the unlinked objects of the current activity type and the
    // counters (run on show).
    void reload();
    // Links the selected rows of the upper grid / unlinks the selected rows of the lower grid.
    void linkSelected();
    void unlinkSelected();

    kt::MemTable &freeObjects() { return m_free; }
    kt::Grid *upperGrid() const { return m_upper; }
    kt::Grid *lowerGrid() const { return m_lower; }
    // The upper grid's heading with its title filter row (a line edit
    // "filter_<field>" per column).
    QWidget *upperFilterRow() const;
    QLabel *totalLabel() const { return m_total; }
    QLabel *chosenLabel() const { return m_chosen; }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QList<int> selectedObjects(kt::Grid *view, kt::MemTable &table) const;
    void updateCounters();

    kt::ObjectsTabData *m_data;
    QSqlDatabase m_idDb;
    kt::MemTable m_free{QStringLiteral("ADOQuery1")};
    kt::DataDriver m_freeDriver{QStringLiteral("free_objects")};
    kt::Grid *m_upper = nullptr, *m_lower = nullptr;
    QLabel *m_total = nullptr, *m_chosen = nullptr;
    QPoint m_pressPos;
    QTableView *m_pressView = nullptr;
};
