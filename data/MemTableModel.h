#pragma once
// A table model over a MemTable for the grids: one column per described
// field, the visible rows of the table, values shown as the user reads them
// (dates dd.MM.yyyy, pick lists by their display word, Yes/No as check
// boxes). Edits go through the table (edit state, posted when the row is
// left). No widgets.

#include "data/MemTable.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPair>

namespace kt {

struct MemTableColumn {
    QString field;
    QString caption;  // "Group|Caption" for a two-level title
    bool readOnly = false;
    bool checkBox = false;
    QList<QPair<QVariant, QString>> pickList = {};  // key -> display word
};

class MemTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    MemTableModel(MemTable *table, QList<MemTableColumn> columns, QObject *parent = nullptr);

    MemTable *table() const { return m_table; }
    const QList<MemTableColumn> &columns() const { return m_columns; }
    MemTableColumn &column(int i) { return m_columns[i]; }
    int columnOf(const QString &field) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The text a cell shows.
    QString displayText(int row, int column) const;

signals:
    // An edit the table refused (the database layer's text).
    void editRefused(const QString &message);

private:
    MemTable *m_table;
    QList<MemTableColumn> m_columns;
};

} // namespace kt
