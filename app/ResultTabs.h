#pragma once
// The risk result tabs of the main window: the activity-type risk list
// QueryRisk (tab 3), the object-risk list QueryRisk2 (tab 4, page "Риск по
// объектам") and the decree-806 list QueryRisk806 (tab 5). Read-only lists
// loaded by one select each, shown in shared grids (title filters, local
// sorting by a title click, the find dialog "Поиск"), their navigators,
// "Обновить", double-click navigation to the row's subject and object, the
// position texts of status panels 1 and 3, and the grids' saved layout.

#include "data/DataDriver.h"
#include "data/MemTable.h"
#include "grid/GridColumn.h"

#include <QObject>

class QSettings;
class TForm2;

namespace kt {
class Grid;
class MemTableSource;
}

namespace kt::app {

// The columns of the three result grids, in the order they are shown.
QList<GridColumn> vdRiskColumns();
QList<GridColumn> objectRiskColumns();
QList<GridColumn> risk806Columns();

class ResultTabs : public QObject {
    Q_OBJECT
public:
    explicit ResultTabs(TForm2 *window);

    MemTable QueryRisk{QStringLiteral("QueryRisk")};
    MemTable QueryRisk2{QStringLiteral("QueryRisk2")};
    MemTable QueryRisk806{QStringLiteral("QueryRisk806")};

    Grid *vdRiskGrid() const { return m_grids[0]; }
    Grid *objectRiskGrid() const { return m_grids[1]; }
    Grid *risk806Grid() const { return m_grids[2]; }

    // Close and reopen a list (its rows are read off the window's thread);
    // an error is shown in the standard error box.
    void reopenQueryRisk();
    void reopenQueryRisk2();
    void reopenQueryRisk806();

    // Runs `then` once every one of the tables has its rows (or failed).
    static void whenLoaded(const QList<MemTable *> &tables, std::function<void()> then);

    // The find dialog "Поиск" on a result grid (nothing while its list is
    // closed).
    void find(Grid *grid);

    // The saved layout of the activity-type and object-risk grids (column
    // order, visibility, widths, row height), in the settings' current group.
    void saveLayout(QSettings &settings) const;
    void restoreLayout(QSettings &settings);

private:
    void reopen(MemTable &table);
    void navigate(int list, int gridRow);

    TForm2 *m_window;
    DataDriver m_drivers[3];
    Grid *m_grids[3] = {};
    MemTableSource *m_sources[3] = {};
};

} // namespace kt::app
