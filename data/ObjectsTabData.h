#pragma once
// The data of the objects tab: for the current subject, its objects, their
// activity-type links, violations, population, inspections, lab tests,
// products, food, licences and rulings, each an in-memory table with its
// data driver; the two modes (object mode and activity-type mode), the
// opening of the tab, the delete cascades of objects and links, the violation
// rows of a new link and the enabling of the detail editors. No widgets: the
// window listens to the signals.

#include "data/DataDriver.h"
#include "data/MemTable.h"

#include <QObject>
#include <QSqlDatabase>
#include <functional>
#include <memory>

namespace kt {

class ObjectsTabData : public QObject {
    Q_OBJECT
public:
    // The left page control's pages: index 0 activity-type mode, index 1
    // object mode.
    enum Mode { ActivityTypeMode = 0, ObjectMode = 1 };

    // tabLoaded: the window's flag that this layer keeps (its own when null).
    explicit ObjectsTabData(const QSqlDatabase &db, bool *tabLoaded = nullptr, QObject *parent = nullptr);
    ~ObjectsTabData() override;

    // The current subject's id_subject (the window's subjects list).
    std::function<QVariant()> currentSubject;

    Mode mode() const { return m_mode; }
private:
    bool m_ownTabLoaded = true;

public:
    // False only while the mode switch re-links the details.
    bool &TabLoaded;

    // Opening of the tab for the current subject (closes, re-opens, checks
    // the editors).
    void open();
    void closeAll();
    // Switches the mode (refused while TabLoaded is false); returns whether
    // it switched.
    bool switchMode(Mode mode);

    // Enables the detail editors when the dataset has a record (signal
    // editorsEnabled).
    void checkRecCount(MemTable &dataset);
    // The violations navigator and grid follow Table_join's record count.
    void refreshViolationsControls();

    // Posts every dataset of the tab that is being inserted or edited.
    void postAll();
    // Posts those of the right-hand pages (activity types, violations,
    // population, lab tests, last inspection, products, food, rulings and
    // licences).
    void postRightPages();

    // Delete-all: the first visible row, until none remains.
    static void deleteAll(MemTable &dataset) { dataset.deleteAll(); }

    // The datasets (names as the window refers to them).
    MemTable Mem_objects{QStringLiteral("Mem_objects")};
    MemTable Table_join{QStringLiteral("Table_join")};
    MemTable Table_statistic_voilations{QStringLiteral("Table_statistic_voilations")};
    MemTable Table_population{QStringLiteral("Table_population")};
    MemTable Table_lastInspection{QStringLiteral("Table_lastInspection")};
    MemTable Table_inspect_Stat{QStringLiteral("Table_inspect_Stat")};
    MemTable ADOTable_products{QStringLiteral("ADOTable_products")};
    MemTable ADOTable_food{QStringLiteral("ADOTable_food")};
    MemTable Mem_data_license{QStringLiteral("Mem_data_license")};
    MemTable Mem_data_ruling{QStringLiteral("Mem_data_ruling")};
    MemTable MemTable_vd_Objects{QStringLiteral("MemTable_vd_Objects")};

    DataDriver ObjectDataDriver{QStringLiteral("ObjectDataDriver")};
    DataDriver ADODataDriverEh1{QStringLiteral("ADODataDriverEh1")};
    DataDriver ADODataDriverEh2{QStringLiteral("ADODataDriverEh2")};
    DataDriver ADODataDriverEh3{QStringLiteral("ADODataDriverEh3")};
    DataDriver ADODataDriverEh4{QStringLiteral("ADODataDriverEh4")};
    DataDriver ADODataDriverEh5{QStringLiteral("ADODataDriverEh5")};
    DataDriver ADODataDriverEh6{QStringLiteral("ADODataDriverEh6")};
    DataDriver ADODataDriverEh7{QStringLiteral("ADODataDriverEh7")};
    DataDriver ADODataDriverEh8{QStringLiteral("ADODataDriverEh8")};
    DataDriver ADODataDriverEh9{QStringLiteral("ADODataDriverEh9")};
    DataDriver DataDriver_vd_Objects{QStringLiteral("DataDriver_vd_Objects")};

    // The seven detail sets whose master depends on the mode.
    QList<MemTable *> modeDetails();
    QList<MemTable *> all();

signals:
    // checkRecCount: the editors of the supervision pages, the calculator
    // buttons and the activity-type toolbar and grid.
    void editorsEnabled(bool enabled);
    // The violations navigator and grid.
    void violationsControlsEnabled(bool enabled);
    // The activity-type toolbar, grid and splitter of the violations page are
    // shown in object mode and hidden in activity-type mode.
    void activityTypeChromeShown(bool shown);

private:
    void setupDrivers();
    void setupHooks();
    void setModeMasters(Mode mode);
    void openDetails();
    QVariant subjectId() const;
    QVariant currentObjectId() const;
    QVariant modeVd(const Record &rec) const;
    void cascadeObject();
    // Reads the open ones of the tables again.
    void reopen(const QList<MemTable *> &tables);
    void cascadeLink();
    void createViolationRows();

    QSqlDatabase m_db;
    Mode m_mode = ObjectMode;
};

} // namespace kt
