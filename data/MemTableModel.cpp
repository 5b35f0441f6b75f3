/*
 * Presents a MemTable's visible rows to Qt views, with one model column per configured column.
 * Cell values are not cached: they are read from the table whenever a view asks, and the table's
 * rowsReset and rowChanged signals tell views when to ask again. Edits go through setData into the
 * table's edit buffer, and a DbError raised there becomes editRefused; posting the row is left to
 * others.
 */
#include "data/MemTableModel.h"

#include "data/Db.h"
#include "data/Filter.h"

#include <QDate>
#include <QLocale>

namespace kt {

MemTableModel::MemTableModel(MemTable *table, QList<MemTableColumn> columns, QObject *parent)
    : QAbstractTableModel(parent), m_table(table), m_columns(std::move(columns))
{
    // rowsReset carries no row range, so the whole model is reset, and views drop their selection
    // and persistent indexes.
    connect(m_table, &MemTable::rowsReset, this, [this] {
        beginResetModel();
        endResetModel();
    });
    connect(m_table, &MemTable::rowChanged, this, [this](int row) {
        if (row >= 0 && row < rowCount())
            emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    });
}

int MemTableModel::columnOf(const QString &field) const
{
    for (int i = 0; i < m_columns.size(); ++i)
        if (m_columns.at(i).field.compare(field, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

int MemTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_table->recordCount();
}

int MemTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QString MemTableModel::displayText(int row, int column) const
{
    const MemTableColumn &c = m_columns.at(column);
    const QVariant v = m_table->valueAt(row, m_table->fieldIndex(c.field));
    if (v.isNull())
        return {};
    // Keys are compared as text, so an integer key 1 matches a stored "1". A value without a
    // matching key falls through and is shown as itself.
    for (const auto &[key, word] : c.pickList)
        if (key.toString() == v.toString())
            return word;
    if (v.typeId() == QMetaType::QDate)
        return v.toDate().toString(QStringLiteral("dd.MM.yyyy"));
    if (v.typeId() == QMetaType::Double)
        return Filter::displayText(v, Field::Float);
    // Keeps "true" or "false" from appearing beside the check box; a pick list, tried earlier, can
    // still give a boolean a word.
    if (v.typeId() == QMetaType::Bool)
        return {};
    return v.toString();
}

QVariant MemTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() >= m_columns.size())
        return {};
    const MemTableColumn &c = m_columns.at(index.column());
    if (role == Qt::DisplayRole)
        return displayText(index.row(), index.column());
    if (role == Qt::EditRole)
        return m_table->valueAt(index.row(), m_table->fieldIndex(c.field));
    if (role == Qt::TextAlignmentRole) {
        if (c.checkBox)
            return int(Qt::AlignCenter);
        const int fi = m_table->fieldIndex(c.field);
        const Field::Type type = fi >= 0 ? m_table->fields().at(fi).type : Field::Text;
        // A number with a pick list is shown as a word, so it is aligned left like text.
        if (c.pickList.isEmpty() && (type == Field::Integer || type == Field::Float))
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    }
    if (role == Qt::CheckStateRole && c.checkBox)
        return m_table->valueAt(index.row(), m_table->fieldIndex(c.field)).toBool() ? Qt::Checked : Qt::Unchecked;
    return {};
}

bool MemTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || m_columns.at(index.column()).readOnly)
        return false;
    const MemTableColumn &c = m_columns.at(index.column());
    QVariant v = value;
    // Only Checked gives true; a partially checked state is stored as false.
    if (role == Qt::CheckStateRole)
        v = value.toInt() == Qt::Checked;
    else if (role != Qt::EditRole)
        return false;
    else if (!c.pickList.isEmpty()) {
        // Turns the chosen word back into its key; text matching no word goes on unchanged for
        // setValue to convert or refuse.
        for (const auto &[key, word] : c.pickList)
            if (word == value.toString())
                v = key;
    }
    try {
        // setValue writes to the current row only, so the table must move first. recNo is 1-based:
        // model row 4 is record 5.
        if (m_table->recNo() != index.row() + 1)
            m_table->setRecNo(index.row() + 1);
        m_table->setValue(c.field, v);
    } catch (const DbError &e) {
        // The exception must not escape into Qt's event handling, which does not support it.
        emit editRefused(e.message());
        return false;
    }
    emit dataChanged(index, index);
    return true;
}

Qt::ItemFlags MemTableModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (!index.isValid())
        return f;
    const MemTableColumn &c = m_columns.at(index.column());
    // A check box column is toggled, never opened in a text editor, so the two flags exclude each
    // other.
    if (c.checkBox && !c.readOnly)
        f |= Qt::ItemIsUserCheckable;
    if (!c.readOnly && !c.checkBox)
        f |= Qt::ItemIsEditable;
    return f;
}

QVariant MemTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal && section >= 0 && section < m_columns.size())
        return m_columns.at(section).caption;
    if (orientation == Qt::Vertical)
        return section + 1;
    return {};
}

} // namespace kt
