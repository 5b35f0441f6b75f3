#pragma once
// TsysList: the subject types list "Типы": a working copy of dict_type with a
// tick per type; the maintenance of the types (add, delete the ticked ones)
// and the multiple-choice picker of a subject's types. A drop-down below its
// button that closes as cancelled when the user clicks elsewhere.

#include <QDialog>
#include <QList>
#include <QSqlDatabase>
#include <QStyledItemDelegate>

class QPushButton;

namespace kt {
class Grid;
class MemoryRowSource;
}

class TsysList;

// Paints a type's name in bold while it is ticked and shows the whole name
// as its tool tip.
class TsysListNameDelegate : public QStyledItemDelegate {
public:
    explicit TsysListNameDelegate(TsysList *list);
    // The font the name of the row at `index` is painted in.
    QFont fontOf(const QModelIndex &index) const;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

private:
    TsysList *m_list;
};

class TsysList : public QDialog {
    Q_OBJECT
public:
    enum Column { ColChk = 0, ColName = 1 };
    struct Type {
        int id_type = 0;
        QString name;
    };

    // Fills the working copy from `db` (the main connection).
    explicit TsysList(QSqlDatabase db, QWidget *parent = nullptr);

    // Refills the working copy from dict_type, every row unticked.
    void reload();
    // Maintenance: add and delete buttons instead of "Ок", below HostControl.
    int Edit(QWidget *HostControl);
    // Picker: ticks the first type beginning with each comma-terminated item
    // of `list` (case ignored; text after the last comma is ignored), places
    // the window below HostControl and shows it modally.
    int Execute(QWidget *HostControl, const QString &list);

    // Ticks the types named by a list as Execute does (without showing).
    void tickList(const QString &list);
    void untickAll();
    QList<Type> checkedTypes() const;
    // The ticked names, each followed by a comma (a subject's id_type value).
    QString checkedList() const;
    int count() const;
    Type typeAt(int row) const;
    bool isTicked(int row) const;
    void setTicked(int row, bool ticked);

    kt::Grid *grid() const { return m_grid; }
    // The source row of a grid row.
    int sourceRow(int gridRow) const;
    QPushButton *okButton() const { return m_ok; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *deleteButton() const { return m_del; }

public slots:
    void addType();
    void deleteTicked();

protected:
    void changeEvent(QEvent *event) override;

private:
    void setMaintenance(bool on);

    QSqlDatabase m_db;
    kt::MemoryRowSource *m_rows = nullptr;
    kt::Grid *m_grid = nullptr;
    QPushButton *m_ok = nullptr, *m_cancel = nullptr, *m_add = nullptr, *m_del = nullptr;
    int m_asking = 0;  // own message or input boxes open: not a click elsewhere
};
