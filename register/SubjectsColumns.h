#pragma once
// The 19 columns of the subjects grid in their initial order: field, caption
// (a "|" puts a group heading above), type, editing (read-only, check box,
// pick list of stored keys and shown words).

#include "data/MemTable.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace kt::subjects {

struct ListColumn {
    QString field;
    QString caption;
    Field::Type type = Field::Text;
    bool readOnly = false;
    bool checkBox = false;
    QVariantList keys;   // pick list: keys[i] is shown as items[i]
    QStringList items;
    int width = 100;
};

const QList<ListColumn> &listColumns();
// The column of a field (-1 when absent).
int listColumnOf(const QString &field);

// The width of a grid column that shows an identifier of `digits` digits
// (INN 12, OGRN/OGRNIP 15) whole in the interface font, at least `width`.
int identifierWidth(int digits, int width);

// The fields whose column is a text column ("Искать по:" offers them).
bool isSearchField(const QString &field);

} // namespace kt::subjects
