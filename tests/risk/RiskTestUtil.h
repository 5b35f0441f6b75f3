#pragma once
// Helpers of the risk tests: reading result tables in a stable order and
// comparing them with a relative tolerance for floating values.

#include "data/Db.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace kt::test {

// All rows of a query, each as a list of values.
inline QList<QVariantList> rows(const QSqlDatabase &db, const QString &sql)
{
    QList<QVariantList> out;
    QSqlQuery q = kt::exec(db, sql);
    while (q.next()) {
        QVariantList r;
        for (int i = 0; i < q.record().count(); ++i)
            r << q.value(i);
        out << r;
    }
    return out;
}

inline bool sameValue(const QVariant &a, const QVariant &b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    if (a.typeId() == QMetaType::Double || b.typeId() == QMetaType::Double) {
        const double x = a.toDouble(), y = b.toDouble();
        if (x == y)
            return true;
        return std::fabs(x - y) <= 1e-12 * std::max(std::fabs(x), std::fabs(y));
    }
    return a == b;
}

inline QString show(const QVariantList &r)
{
    QStringList s;
    for (const QVariant &v : r)
        s << (v.isNull() ? QStringLiteral("NULL") : QString::number(v.toDouble(), 'g', 17));
    return s.join(QLatin1Char(','));
}

// Empty when equal, otherwise the first difference.
inline QString compareRows(const QList<QVariantList> &a, const QList<QVariantList> &b)
{
    if (a.size() != b.size())
        return QStringLiteral("row counts %1 and %2").arg(a.size()).arg(b.size());
    for (qsizetype i = 0; i < a.size(); ++i) {
        bool same = a[i].size() == b[i].size();
        for (qsizetype j = 0; same && j < a[i].size(); ++j)
            same = sameValue(a[i][j], b[i][j]);
        if (!same)
            return QStringLiteral("row %1: %2 | %3").arg(i).arg(show(a[i]), show(b[i]));
    }
    return {};
}

// The result tables and subject columns that the risk runs write, each in a
// stable order.
inline const QStringList &resultQueries()
{
    static const QStringList q{
        QStringLiteral("SELECT * FROM risk_each_obj ORDER BY id_subject, id_object, id_ved_class, R, Rw, Rs, Rp, Rf, Rair, Rsoil, Rwater, L, S,"
                       " Rang, plan, work_h, cust_h, pop_h, child_h, zpp_h, epid_h"),
        QStringLiteral("SELECT * FROM risk_obj ORDER BY id_subject, id_ved_class, R, Rang"),
        QStringLiteral("SELECT * FROM risk_806 ORDER BY id_subject, id_object, id_ved_class, R"),
        QStringLiteral("SELECT id_subject, R_class_mr, soc, R_class_806 FROM data_subject ORDER BY id_subject"),
        QStringLiteral("SELECT * FROM risk_vd ORDER BY id_subject, id_ved_class, R, R_class, L, S"),
    };
    return q;
}

} // namespace kt::test
