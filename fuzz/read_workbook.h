#pragma once
// Reads a workbook file whole as the imports do (every sheet, every row,
// every cell's shown text); a refusal must say why.
#include "xlsx/Workbook.h"

namespace fuzz {

inline void readWorkbook(const QString &path)
{
    kt::xlsx::Workbook book;
    try {
        book.open(path);
        (void)book.sheetNames();
        for (int i = 0; i < book.sheetCount(); ++i) {
            (void)book.declaredRange(i);
            book.forEachRow(i, [](const kt::xlsx::Row &row) {
                for (int c = 1; c <= row.lastColumn(); ++c)
                    (void)row.at(c).text.size();
                return true;
            });
        }
    } catch (const kt::xlsx::Error &e) {
        if (e.message().isEmpty())
            __builtin_trap();
    }
}

} // namespace fuzz
