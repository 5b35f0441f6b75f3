#pragma once
// TSubjectHistory: the history of one subject's changes "История изменений":
// its own fields, its objects' and their rows', its classes after each run,
// newest first, in the common grid, with the quick copy "Табл. в Excel".

#include "data/MemTable.h"

#include <QDialog>
#include <QSqlDatabase>
#include <functional>

class QLabel;
class QPushButton;

namespace kt {
class Grid;
class MemTableSource;
}

class TSubjectHistory : public QDialog {
    Q_OBJECT
public:
    // The quick copy of a grid over its table (the main window hands it the
    // report commands' one); without it the button is hidden.
    static std::function<void(kt::Grid *, kt::MemTable *)> &quickCopy();

    // The entries of subject `subject` of the register of `db`; `title`
    // names the subject in the window's caption.
    TSubjectHistory(QSqlDatabase db, qint64 subject, const QString &title, QWidget *parent = nullptr);

    // Reads the entries again.
    void reload();

    kt::Grid *grid() const { return m_grid; }
    kt::MemTable &table() { return m_table; }
    QPushButton *copyButton() const { return m_copy; }
    QLabel *countLabel() const { return m_count; }

private:
    QSqlDatabase m_db;
    qint64 m_subject;
    kt::MemTable m_table;
    kt::Grid *m_grid = nullptr;
    kt::MemTableSource *m_source = nullptr;
    QPushButton *m_copy = nullptr, *m_close = nullptr;
    QLabel *m_count = nullptr;
};

namespace kt::subjects {
// Opens the history of the current subject of the subjects list `table`
// (nothing without a current row).
void showSubjectHistory(MemTable &table, const QSqlDatabase &db, QWidget *parent);
}
