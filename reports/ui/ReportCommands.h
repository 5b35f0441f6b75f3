#pragma once
// The report commands of the main window: " Excel" (the subjects report)
// with "табл. в Excel" and "для прокуратуры" (the inspection plan),
// "Экспорт в шаблон" (the full export), "Табл. в Excel" of the object-risk,
// decree-806 and all-objects lists, "Категории риска", and the quick copy
// "Табл. в Excel" of the other result grids. Each runs in a worker thread
// with a connection of its own to the register file; the status bar shows
// its progress with a "Прервать" button; a cancelled run writes no file.
// The filled workbook goes to the reports folder and is opened.

#include "data/MemTable.h"
#include "reports/ExcelTemplate.h"

#include <QObject>
#include <QPointer>
#include <QSqlDatabase>
#include <atomic>
#include <functional>

class QLabel;
class QMainWindow;
class QThread;
class QToolButton;

namespace kt {
class Grid;
}

namespace kt::reports {

class ListRows;

// What the commands read from the window.
struct ReportWindow {
    QMainWindow *window = nullptr;
    std::function<bool()> isRunning;        // a risk or rank run holds the window
    std::function<QString()> registerPath;  // the working register's file
    std::function<void(const QString &)> info, error, warning;
    // The lists (a null table: the list is not available in this build).
    Grid *subjectsGrid = nullptr;
    MemTable *subjects = nullptr;
    Grid *objectRiskGrid = nullptr;
    MemTable *objectRisk = nullptr;
    Grid *risk806Grid = nullptr;
    MemTable *risk806 = nullptr;
    Grid *allObjectsGrid = nullptr;
    MemTable *allObjects = nullptr;
};

class ReportCommands : public QObject {
    Q_OBJECT
public:
    explicit ReportCommands(ReportWindow window, QObject *parent = nullptr);
    ~ReportCommands() override;

    // A job runs in the worker on its own connection and returns the filled
    // workbook (or nullptr: nothing to show).
    using Job = std::function<std::unique_ptr<Workbook>(const QSqlDatabase &db, const Progress &p)>;
    // Starts a job; false (with a message) while another one runs.
    bool start(const QString &title, Job job, std::function<void(bool written)> after = {});
    bool busy() const { return m_busy; }
    void cancel() { m_abort = true; }

    // Opens a written workbook (by default the spreadsheet program of the
    // settings or the desktop's); tests replace it.
    std::function<void(const QString &path)> opener;
    // Called in the worker right before the job (tests hold a run there).
    std::function<void()> workerHook;
    // The file the last run wrote ("" when none).
    QString lastFile() const { return m_lastFile; }

    QLabel *statusLabel() const { return m_label; }
    QToolButton *cancelButton() const { return m_cancel; }

public slots:
    void subjectsReport();
    void planReport();
    void objectRiskReport();
    void risk806Report();
    void allObjectsReport();
    void categoriesReport();
    void fullExport();
    // The quick copy of a grid over its dataset (all rows, or the marked
    // ones): a new workbook with the grid's headings as merged cells and its
    // rows, and the same on the clipboard. A null table: the list is not
    // available yet, and the command says so.
    void quickCopy(Grid *grid, MemTable *table, bool markedRows = false, const QString &listName = {});

signals:
    // A run ended (written: a workbook was written and opened).
    void finished(bool written, const QString &path);

private:
    void listReport(int id, Grid *grid, MemTable *table, const QString &listName);
    void done(bool written, const QString &path, const QString &error, int errorKind, bool cancelled);

    ReportWindow m_w;
    QPointer<QThread> m_thread;
    std::atomic<bool> m_abort{false};
    bool m_busy = false;
    QString m_lastFile;
    std::function<void(bool)> m_after;
    QLabel *m_label = nullptr;
    QToolButton *m_cancel = nullptr;
};

} // namespace kt::reports
