#pragma once
// TForm3: the departmental classification dictionary "Cправочник ведомственной
// классификации": the tree of activity types with an incremental search,
// a modal picker of a class and the editor of the inspection norms.

#include <QDialog>
#include <QSqlDatabase>
#include <QVariant>
#include <optional>

class QLineEdit;
class QPushButton;
class QStandardItemModel;
class QStatusBar;
class QTimer;
class QTreeView;

namespace kt::dict { class TreeFilterModel; }

class TForm3 : public QDialog {
    Q_OBJECT
public:
    // How a caller prepares the grid before opening the window.
    enum class Mode {
        Picker,          // "Добавить" on the activity types page: no titles, no editing
        PickerEditable,  // "Добавить" on the violations page: as above, editing allowed
        Norms            // "Нормативы": titles, lines, the "Норматив" column shown and editable
    };
    enum Column { ColName = 0, ColNorm = 1, ColLaw = 2 };

    struct VedClass {
        int id_ved_class = 0;
        QString name;
        QVariant id_type_law;
    };

    // Loads the whole classification from `db` (the main connection).
    explicit TForm3(QSqlDatabase db, QWidget *parent = nullptr);

    void setMode(Mode mode);
    Mode mode() const { return m_mode; }
    bool normVisible() const;

    // The current class (none when the tree shows no row).
    std::optional<VedClass> currentClass() const;
    // Makes the class current when it is shown; false otherwise.
    bool setCurrentClass(int id_ved_class);

    // Rebuilds the column `path` of every class reachable from the top level:
    // the ancestors' keys and its own, each followed by a point.
    void rebuildPaths();

    // The text of the "ФЗ" column for a law type.
    static QString lawText(const QVariant &id_type_law);

    QTreeView *tree() const { return m_tree; }
    QLineEdit *searchBox() const { return m_search; }
    QTimer *searchTimer() const { return m_timer; }
    int searchRuns() const { return m_searchRuns; }

    // Writes a posted norm of the row shown at `index` (proxy or source index
    // of any column); false with the error shown when the database refuses.
    bool postNorm(const QModelIndex &index, const QVariant &norm);

public slots:
    void Add_idClick();

private slots:
    void searchTextChanged();
    void runSearch();
    void treeDoubleClicked(const QModelIndex &index);

private:
    void load();

    QSqlDatabase m_db;
    Mode m_mode = Mode::Picker;
    QStandardItemModel *m_model = nullptr;
    kt::dict::TreeFilterModel *m_filter = nullptr;
    QTreeView *m_tree = nullptr;
    QLineEdit *m_search = nullptr;
    QTimer *m_timer = nullptr;
    QPushButton *m_addId = nullptr;
    QStatusBar *m_status = nullptr;
    int m_searchRuns = 0;
};
