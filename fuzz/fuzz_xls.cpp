// The Excel 97-2003 reader: any file opens with every sheet read, or is
// refused with a message (FreeXL and the BIFF8 records read beside it).
#include "support.h"
#include "read_workbook.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = fuzz::writeFile(QStringLiteral("input.xls"), reinterpret_cast<const char *>(data), size);
    fuzz::readWorkbook(path);
    return 0;
}
