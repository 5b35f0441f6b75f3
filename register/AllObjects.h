#pragma once
// The all-objects tab ("Все объекты"): the list All_Objects of every real
// object with its subject and supervision figures, or only the duplicate
// objects ("Показать только дубликаты"), in the shared grid (read-only,
// several rows selectable, title filters, sorting, alternating rows, saved
// layout). "Обновить" and the toggle read the list in another thread through
// a connection of its own; "Удалить" deletes the selected objects with all
// their rows, also in another thread, then reads the list again. The list's
// position goes to status panel 3 (panel 1 is emptied); a double-click goes
// to the row's subject and object.

#include "data/DataDriver.h"
#include "data/MemTable.h"
#include "grid/GridColumn.h"

#include <QFutureWatcher>
#include <QObject>
#include <QSqlDatabase>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>

class QAction;
class QSettings;

namespace kt {
class Grid;
class MemTableSource;
}

namespace kt::reg {

// The 24 columns of the grid, in the order they are shown.
QList<GridColumn> allObjectsColumns();

class AllObjects : public QObject {
    Q_OBJECT
public:
    struct Context {
        QSqlDatabase db;                 // the working register (its file is read and written)
        Grid *grid = nullptr;
        QAction *refresh = nullptr;      // "Обновить"
        QAction *duplicates = nullptr;   // "Показать только дубликаты" (checkable)
        QAction *find = nullptr;         // "Поиск (Ctrl+F)" (may be null)
        QAction *remove = nullptr;       // "Удалить" of the grid's context menu
        std::function<void(int panel, const QString &text)> setPanel;
        std::function<void(int idSubject, int idObject)> goToObject;
        std::function<void(const QString &message)> showError;  // the standard error box
    };

    AllObjects(Context context, QObject *parent = nullptr);
    // Waits for a read or a deletion under way (a read stops early).
    ~AllObjects() override;

    // Read-only, loaded by "Обновить"; its driver holds the text in use.
    MemTable All_Objects{QStringLiteral("All_Objects")};

    bool duplicatesOnly() const;
    // A read or a deletion is under way.
    bool busy() const { return m_running > 0 || All_Objects.isLoading(); }

    // "Обновить": close the list; take the duplicates text when the toggle is
    // pressed, else the plain text; read the list in another thread and open
    // it on the rows read. A read still under way is abandoned.
    void refresh();
    // "Удалить": with rows and a selection, after Yes to "Удалить выделенные
    // строки?", the selected objects are deleted from the last selected to
    // the first (each with all its rows, in one transaction); a failure stops
    // the deletion and is shown; then the selection is cleared and the list
    // read again.
    void deleteSelected();
    // The identifiers of the selected objects, in the order they are deleted.
    QList<int> selectedObjects() const;

    void saveLayout(QSettings &settings) const;
    void restoreLayout(QSettings &settings);

signals:
    // The list was opened on the rows just read (or the read failed).
    void loaded();
    // A deletion ended (after it the list is being read again).
    void deleted(int count);

private:
    struct Deleted {
        int done = 0;
        QString error;
    };
    void startDelete(const QList<int> &ids);
    void updateActions();
    void writePosition();

    Context m_ctx;
    DataDriver m_driver{QStringLiteral("All_ObjectsDriver")};
    MemTableSource *m_source = nullptr;
    bool m_waiting = false;  // a loaded() is due when the list is in
    QTimer m_progressTimer;
    int m_running = 0;
    bool m_deleting = false;
    QList<QFutureWatcherBase *> m_watchers;
};

} // namespace kt::reg
