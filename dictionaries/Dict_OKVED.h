#pragma once
// TForm5: the OKVED dictionary "ОКВЭД": the classifier of economic activities
// as a tree with a search by name or code; a modal picker of a code.

#include <QDialog>
#include <QSqlDatabase>

class QLineEdit;
class QStandardItemModel;
class QStatusBar;
class QTimer;
class QTreeView;

namespace kt::dict { class TreeFilterModel; }

class TForm5 : public QDialog {
    Q_OBJECT
public:
    enum Column { ColName = 0, ColCode = 1 };

    // Copies the whole classifier from `db` (the main connection).
    explicit TForm5(QSqlDatabase db, QWidget *parent = nullptr);

    // Prepares the window for a caller: an empty code (after trimming) only
    // removes the filter; otherwise the trimmed code goes into the search box
    // (no search runs), the tree is filtered to that code, expanded, and the
    // row with the code becomes current.
    void locate(const QString &code);

    // OKVED of the current row (empty when there is none).
    QString currentCode() const;
    QString currentName() const;

    QTreeView *tree() const { return m_tree; }
    QLineEdit *searchBox() const { return m_search; }
    QTimer *searchTimer() const { return m_timer; }
    int searchRuns() const { return m_searchRuns; }
    // Rows of the classifier held in memory.
    int rowCountLoaded() const { return m_loaded; }

private slots:
    void searchTextChanged();
    void runSearch();
    void treeDoubleClicked(const QModelIndex &index);

private:
    void load();

    QSqlDatabase m_db;
    QStandardItemModel *m_model = nullptr;
    kt::dict::TreeFilterModel *m_filter = nullptr;
    QTreeView *m_tree = nullptr;
    QLineEdit *m_search = nullptr;
    QTimer *m_timer = nullptr;
    QStatusBar *m_status = nullptr;
    bool m_quiet = false;  // set while locate writes the search box
    int m_searchRuns = 0;
    int m_loaded = 0;
};
