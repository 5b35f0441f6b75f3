#pragma once
// Internal: what FreeXL leaves out of an Excel 97-2003 (.xls) workbook, read
// from its BIFF8 records: the number format of every cell, and the results
// of formulas, Boolean and error cells. Reads the compound file itself,
// with every offset and sector chain checked.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <vector>

namespace kt::xlsx::detail {

struct BiffCell {
    enum Kind { Number, Text, Boolean, Error, EmptyText } kind = Number;
    double number = 0;
    QString text;
    int xf = 0;
    bool formula = false;
};

struct BiffSheet {
    QString name;
    // (row << 16 | column) -> cell, rows and columns from 0
    QHash<quint64, BiffCell> cells;
};

struct BiffBook {
    bool ok = false;
    QString error;
    bool date1904 = false;
    QHash<int, QString> formats; // format index -> code
    std::vector<int> xfFormat;   // XF index -> format index
    std::vector<BiffSheet> sheets;

    static quint64 key(int row, int col) { return (quint64(quint32(row)) << 16) | quint32(col); }
};

// Reads the file; ok is false (and error says why) when it is no BIFF8
// workbook or is broken; the caller then does without.
BiffBook readBiff(const QString &path, qint64 maxSize);

} // namespace kt::xlsx::detail
