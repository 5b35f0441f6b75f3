#pragma once
// The left half of the objects tab and the activity types of an object: the
// objects page (grid of the subject's objects with add, edit and delete
// through the object editor), the activity-types panel of the violations page
// (add through the classification picker, delete), and the activity-type
// page of activity-type mode (the subject's activity types on its
// pseudo-object and the objects distributed among them).

#include "data/ObjectsTabData.h"
#include "grid/Grid.h"

#include <QSqlDatabase>
#include <QWidget>

class QAction;
class QTableView;
class QToolBar;
class TForm3;
class TForm5;
class TForm9;
class TForm12;
class TForm15;

namespace kt::reg {

using kt::Grid;
using kt::GridColumn;

// What the pages work on: the datasets of the tab, the subjects list (its
// current row is the current subject), the identifier connection and the
// dictionary windows of the main window (created on first use when absent).
struct ObjectsContext {
    kt::ObjectsTabData *data = nullptr;
    kt::MemTable *subjects = nullptr;
    QSqlDatabase db;    // the working connection
    QSqlDatabase idDb;  // identifiers (MaxId)
    TForm3 *classes = nullptr;
    TForm5 *okved = nullptr;
    TForm15 *regions = nullptr;
};

// The short names of the law types ("СЭБ", "ЗПП") by id_type_law.
QString lawShortName(const QSqlDatabase &db, const QVariant &idTypeLaw);

// The columns of the activity-type grids: "Тип" in bold and
// "Ведомственная классификация".
QList<GridColumn> linkColumns(const QSqlDatabase &db);

class ObjectsPage : public QWidget {
    Q_OBJECT
public:
    ObjectsPage(const ObjectsContext &context, QWidget *parent = nullptr);

    TForm9 *editor() const { return m_editor; }
    Grid *grid() const { return m_grid; }
    kt::GridModel *model() const { return m_grid->gridModel(); }
    QAction *addAction() const { return m_add; }
    QAction *editAction() const { return m_edit; }
    QAction *deleteAction() const { return m_delete; }
    // Status panel 3: record number " из " record count.
    QString positionText() const;

public slots:
    // "Добавить", "Редактировать" (also a double-click) and "Удалить".
    void AddObject();
    void EditObject();
    void DeleteObject();

signals:
    void positionChanged(const QString &text);

private:
    void changeObjCount(int delta);
    void emitPosition();

    ObjectsContext m_ctx;
    TForm9 *m_editor = nullptr;
    Grid *m_grid = nullptr;
    QAction *m_add, *m_edit, *m_delete;
};

// Shows the classification picker and links the chosen activity type to the
// current object (Mem_objects' current row): refused with "Данный вид
// деятельности уже существует." when the object has it already; the new
// link gets id_vd from MaxId, its violation rows follow. Returns whether a
// link was added.
bool addActivityType(const ObjectsContext &ctx, bool editablePicker, QWidget *parent);
// Links a class to the current object without the picker (the same checks).
bool linkActivityType(const ObjectsContext &ctx, int idVedClass, const QString &name, const QVariant &idTypeLaw,
                      QWidget *parent);

// The activity types of the current object above the violations grid.
class LinksPanel : public QWidget {
    Q_OBJECT
public:
    LinksPanel(const ObjectsContext &context, QWidget *parent = nullptr);
    Grid *grid() const { return m_grid; }
    QAction *addAction() const { return m_add; }
    QAction *deleteAction() const { return m_delete; }

public slots:
    void AddLink();
    // Deletes the current link without asking (its violations go with it).
    void DeleteLink();

private:
    ObjectsContext m_ctx;
    Grid *m_grid = nullptr;
    QAction *m_add, *m_delete;
};

// The page "Виды деятельности" of activity-type mode.
class ActivityTypePage : public QWidget {
    Q_OBJECT
public:
    ActivityTypePage(const ObjectsContext &context, QWidget *parent = nullptr);
    Grid *grid() const { return m_grid; }
    Grid *objectsGrid() const { return m_objectsGrid; }
    TForm12 *distribution() const { return m_distribution; }
    QAction *addAction() const { return m_add; }
    QAction *deleteAction() const { return m_delete; }
    QAction *objectsAction() const { return m_objects; }
    QAction *deleteObjectAction() const { return m_deleteObject; }

public slots:
    // "Добавить": creates the pseudo-object on first use, then links.
    void AddVd();
    void DeleteVd();
    // "Oбъекты": the distribution window when the subject has activity types.
    void ShowObjects();
    // "Удалить объект": unlinks the current object of the lower grid.
    void DeleteLinkedObject();

private:
    ObjectsContext m_ctx;
    Grid *m_grid = nullptr, *m_objectsGrid = nullptr;
    TForm12 *m_distribution = nullptr;
    QAction *m_add, *m_delete, *m_objects, *m_deleteObject;
};

} // namespace kt::reg
