#pragma once
// The risk result tabs of the main window: the activity-type risk list
// QueryRisk (tab 3), the object-risk list QueryRisk2 (tab 4, page "Риск по
// объектам") and the decree-806 list QueryRisk806 (tab 5). Read-only lists
// loaded by one select each, their grids and navigators, "Обновить", the
// find command, double-click navigation to the row's subject and object,
// and the position texts of status panels 1 and 3.

#include "data/DataDriver.h"
#include "data/MemTable.h"
#include "data/MemTableModel.h"

#include <QHash>
#include <QObject>

class QTableView;
class TForm2;

namespace kt::app {

// A grid model of a result list: numbers of the columns given a number of
// decimals are shown as "# ##0.000…" (groups of three digits parted by a
// space, decimal comma); columns whose field the select does not return stay
// empty.
class ResultModel : public MemTableModel {
    Q_OBJECT
public:
    ResultModel(MemTable *table, QList<MemTableColumn> columns, QHash<QString, int> decimals, QObject *parent = nullptr);
    QVariant data(const QModelIndex &index, int role) const override;
    QString shownText(int row, int column) const;

private:
    QHash<QString, int> m_decimals;  // lower-case field -> decimals
};

// "# ##0.0000000" and its kin: the value rounded to `decimals` places.
QString formatGrouped(double value, int decimals);

class ResultTabs : public QObject {
    Q_OBJECT
public:
    explicit ResultTabs(TForm2 *window);

    MemTable QueryRisk{QStringLiteral("QueryRisk")};
    MemTable QueryRisk2{QStringLiteral("QueryRisk2")};
    MemTable QueryRisk806{QStringLiteral("QueryRisk806")};

    ResultModel *vdRiskModel() const { return m_models[0]; }
    ResultModel *objectRiskModel() const { return m_models[1]; }
    ResultModel *risk806Model() const { return m_models[2]; }

    // Close and reopen a list; an error is shown in the standard error box.
    void reopenQueryRisk();
    void reopenQueryRisk2();
    void reopenQueryRisk806();

    // Find: the next row after the current one of the grid's list that shows
    // the text in a visible column (case folded); moves there. False when
    // there is none.
    bool findNext(QTableView *grid, const QString &text);
    // The find dialog "Поиск" on a grid.
    void find(QTableView *grid);

private:
    void reopen(MemTable &table);
    void navigate(QTableView *grid, bool withObject);

    TForm2 *m_window;
    DataDriver m_drivers[3];
    ResultModel *m_models[3] = {};
    QString m_lastFind;
};

} // namespace kt::app
