#pragma once
// Helpers of the main window's run tests.

#include "app/MainUnit.h"
#include "app/RiskRuns.h"
#include "grid/Grid.h"
#include "tests/support/BoxCloser.h"

#include <QSignalSpy>
#include <QTableView>
#include <QtTest>

namespace kt::test {

// Waits until `spy` has heard `count` signals and no run is under way.
inline bool waitFinished(TForm2 &w, QSignalSpy &spy, int count = 1)
{
    return QTest::qWaitFor([&] { return spy.count() >= count && !w.riskRuns->busy(); }, 20000);
}

// The model of a grid view (null for a view that is no shared grid).
inline GridModel *gridModel(QTableView *view)
{
    auto *grid = qobject_cast<Grid *>(view);
    return grid ? grid->gridModel() : nullptr;
}

} // namespace kt::test
