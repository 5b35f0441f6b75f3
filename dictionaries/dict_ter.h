#pragma once
// TForm15: the region codes dictionary "Коды регионов": a read-only list of
// the regions with their codes, sortable by a click on a title; a modal
// picker of one region code.

#include <QDialog>
#include <QSqlDatabase>

class QTableView;

namespace kt {
class Grid;
class MemoryRowSource;
}

class TForm15 : public QDialog {
    Q_OBJECT
public:
    enum Column { ColName = 0, ColCode = 1 };

    explicit TForm15(QSqlDatabase db, QWidget *parent = nullptr);

    // Makes the row whose code equals the given text current; false (and the
    // current row kept) when no row has it.
    bool locateCode(const QString &codeText);
    // The current row's code as text (empty when there is no row).
    QString currentCode() const;
    QString currentName() const;

    QTableView *grid() const;

private:
    void load();

    QSqlDatabase m_db;
    kt::MemoryRowSource *m_rows = nullptr;
    kt::Grid *m_grid = nullptr;
};
