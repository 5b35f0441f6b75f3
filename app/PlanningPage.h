#pragma once
// The planning page of the object-risk tab: the capacity window, the
// planning run ("Планирование") and the planning grid over PlanQuery (one
// line per subject with rows planned for next year), its "Обновить", find
// dialog, navigator and status texts; the list is read in another thread.
// The page's tab, disabled in the
// window's first layout, is enabled here: the planning is reached by
// clicking it.

#include "data/DataDriver.h"
#include "data/MemTable.h"
#include "grid/GridColumn.h"

#include <functional>
#include <QObject>

#include <memory>

class QSettings;
class TForm2;
class TForm18;

namespace kt {
class Grid;
class MemTableSource;
}

namespace kt::app {

QList<GridColumn> planColumns();

class PlanningPage : public QObject {
    Q_OBJECT
public:
    explicit PlanningPage(TForm2 *window);

    MemTable PlanQuery{QStringLiteral("PlanQuery")};
    Grid *grid() const { return m_grid; }
    // The capacity window (the one made at start, or one made here).
    TForm18 *capacityWindow();

    // The year the planning takes as the current one (by default the
    // calendar's).
    std::function<int()> currentYear;

    void saveLayout(QSettings &settings) const;
    void restoreLayout(QSettings &settings);

    // Whether the list is being read.
    bool loading() const { return PlanQuery.isLoading(); }

public slots:
    // "Планирование": the capacity window, then the planning run.
    void PlanClick();
    // "Обновить": the planning grid re-read for next year, in another thread
    // (the window stays responsive; loaded() follows).
    void refresh();

signals:
    void loaded();

private:
    void planDone(bool completed);
    // Re-reads the planning grid; `afterOpen` runs right after its open.
    void reread(const std::function<void()> &afterOpen);

    TForm2 *m_window;
    DataDriver m_driver{QStringLiteral("PlanQueryDriver")};
    Grid *m_grid = nullptr;
    MemTableSource *m_source = nullptr;
    TForm18 *m_capacity = nullptr;
};

} // namespace kt::app
