#pragma once
// The activity-type risk in the main window: the calculation by activity
// types ("Расчет риска" and its hidden items), the hidden tab 2 over its
// list QueryRisk1 ("Обновить", "Поиск (Ctrl+F)", double-click to the row's
// subject in activity-type mode) and the two views of tab 3 ("Риск по всем
// видам деятельности", "Максималынй риск"), which replace the text of
// QueryRisk and re-open it.

#include "data/DataDriver.h"
#include "data/MemTable.h"
#include "grid/GridColumn.h"

#include <QObject>

class TForm2;

namespace kt {
class Grid;
class MemTableSource;
}

namespace kt::app {

// The columns of the hidden tab 2's grid.
QList<GridColumn> vdHiddenColumns();

class VdTabs : public QObject {
    Q_OBJECT
public:
    explicit VdTabs(TForm2 *window);

    MemTable QueryRisk1{QStringLiteral("QueryRisk1")};
    Grid *hiddenGrid() const { return m_grid; }

    void reopenQueryRisk1();

public slots:
    // Tab 3: "Риск по всем видам деятельности" and "Максималынй риск".
    void ToolButton23Click();
    void ToolButton56Click();

private:
    void setQueryRiskText(const QString &sql);
    void activityRiskDone(bool completed);

    TForm2 *m_window;
    DataDriver m_driver{QStringLiteral("QueryRisk1Driver")};
    Grid *m_grid = nullptr;
    MemTableSource *m_source = nullptr;
};

} // namespace kt::app
