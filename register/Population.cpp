/*
 * Reads typed text such as "1 234,5" as 1234.5, dropping ordinary and no-break spaces; unreadable
 * text gives 0.
 */
#include "register/Population.h"

#include <QString>

namespace kt::population {

double parseNumber(const QString &text, bool *ok)
{
    QString t = text.trimmed();
    t.remove(QChar(' ')).remove(QChar(0x00A0));
    t.replace(QChar(','), QChar('.'));
    bool good = false;
    const double d = t.toDouble(&good);
    if (ok)
        *ok = good && !t.isEmpty();
    return good ? d : 0;
}

} // namespace kt::population
