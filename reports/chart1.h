#pragma once
// TForm17: the window "Графики", how the object risk (risk_each_obj) is
// distributed over the risk classes, for the whole register or for one
// activity type with its whole subtree: the class grid with the risk
// structure per class and its pie, the pies of the risk and of the subjects
// per class, each chart copied to the clipboard as a picture by
// "Копировать". Its contents are read again every time it is shown and on
// every choice of an activity type, off the window's thread (the sets' own
// asynchronous open).

#include "data/DataDriver.h"
#include "data/MemTable.h"

#include <QDialog>
#include <QSqlDatabase>
#include <QStringList>

class QAction;
class QChartView;
class QComboBox;
class QLabel;
class QPieSeries;

namespace kt {
class Grid;
class MemTableSource;
}

namespace kt::charts {

// The text a pie slice shows: its percentage of the whole ("35,2 %").
QString percentText(double value, double total);

// Which slices of a pie carry their percentage beside them (outside, on a
// leader line): those of at least kLabelShare of the whole. Two such slices
// are at least that far apart around the pie, so their labels never meet;
// the smaller slices show their percentage in the legend instead.
constexpr double kLabelShare = 0.08;
QList<bool> labelsBeside(const QList<double> &values);

} // namespace kt::charts

class TForm17 : public QDialog {
    Q_OBJECT
public:
    explicit TForm17(const QSqlDatabase &db, QWidget *parent = nullptr);
    ~TForm17() override;

    // The activity types ("Все", then "СЭБ - " / "ЗПП - " + name) and, index
    // for index, their tree paths (empty for "Все").
    QComboBox *ComboBox1;
    QStringList paths;

    // The three result sets.
    kt::MemTable ADOQuery1{QStringLiteral("ADOQuery1")};
    kt::MemTable Q_chart2{QStringLiteral("Q_chart2")};
    kt::MemTable Q_chart3{QStringLiteral("Q_chart3")};

    kt::Grid *DBGridEh1;   // the class grid
    QChartView *Chart1;    // the structure of the grid's current class
    QChartView *DBChart7;  // "Распределение риска"
    QChartView *DBChart8;  // "Распределение субьектов"

    // The names of a pie's slices, their percentages, the texts shown beside
    // the slices ("" where the percentage is in the legend) and the legend's.
    static QStringList sliceNames(QChartView *chart);
    static QStringList sliceLabels(QChartView *chart);
    static QStringList shownLabels(QChartView *chart);
    static QStringList legendLabels(QChartView *chart);
    static QList<double> sliceValues(QChartView *chart);

    // Reading under way.
    bool busy() const { return m_pending > 0; }

    // "Копировать" of the charts' context menus: Chart1, DBChart7, DBChart8.
    QList<QAction *> copyActions;

    // Structure pie from the class grid's current row.
    void refreshStructure();
    // "Копировать": the chart as a picture on the clipboard.
    void copyChart(QChartView *chart);

signals:
    // The list and the charts were rebuilt from what was just read (or the
    // read failed).
    void loaded();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum { Types = 3, TableCount = 4 };
    void startRead(bool withTypes, const QString &path);
    void tableLoaded(quint64 generation);
    void finishRead();
    void fillPie(QChartView *chart, const kt::MemTable &table, const QString &labelField, const QString &valueField);
    void clearCharts();
    void setSlices(QChartView *chart, const QList<QPair<QString, double>> &slices);
    kt::MemTable &table(int i);

    QSqlDatabase m_db;
    // The activity types that occur in the results: name, path, id_type_law.
    kt::MemTable m_types{QStringLiteral("ChartTypes")};
    kt::DataDriver m_drivers[TableCount];
    kt::MemTableSource *m_source = nullptr;
    QLabel *m_state = nullptr;
    QString m_path;                        // the chosen activity type's path, a parameter of the sets
    quint64 m_generation = 0;              // of the latest read; older ones are dropped when they end
    quint64 m_openedIn[TableCount] = {};   // the read each table was last opened by
    bool m_withTypes = false;
    int m_pending = 0;                     // tables of the latest read still loading
    QString m_error;                       // the first failure of the latest read
};
