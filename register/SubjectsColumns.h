#pragma once
// The 19 columns of the subjects grid in their initial order, described as
// every grid's columns are: field, caption (a "|" puts a group heading
// above), type, editing (read-only, check box, pick list of stored keys and
// shown words), width.

#include "grid/GridColumn.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace kt::subjects {


const QList<kt::GridColumn> &listColumns();
// The column of a field (-1 when absent).
int listColumnOf(const QString &field);

// The width of a grid column that shows an identifier of `digits` digits
// (INN 12, OGRN/OGRNIP 15) whole in the interface font, at least `width`.
int identifierWidth(int digits, int width);

// The fields whose column is a text column ("Искать по:" offers them).
bool isSearchField(const QString &field);

} // namespace kt::subjects
