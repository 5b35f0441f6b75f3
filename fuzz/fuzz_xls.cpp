// The Excel 97-2003 reader: any file opens with every sheet read, or is
// refused with a message (FreeXL and the BIFF8 records read beside it).
#include "support.h"
#include "xlsx/Workbook.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = fuzz::writeFile(QStringLiteral("input.xls"), reinterpret_cast<const char *>(data), size);
    kt::xlsx::Workbook book;
    try {
        book.open(path);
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
    return 0;
}
