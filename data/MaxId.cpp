#include "data/MaxId.h"

#include "data/Db.h"

namespace kt {

int MaxId(const QSqlDatabase &db, const QString &query)
{
    const QVariant v = scalar(db, query);
    if (v.isNull())
        return 1;
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    if (!ok)
        throw DbError(QStringLiteral("Неверное значение идентификатора: %1").arg(v.toString()));
    return int(n + 1);
}

} // namespace kt
