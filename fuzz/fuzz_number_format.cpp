// The number-format reader: any format code shows any number, date and
// text under both text conventions, and says whether it is a date code.
#include "support.h"
#include "xlsx/NumberFormat.h"

#include <cstring>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first eight bytes are the value, the rest the code.
    if (size < sizeof(double))
        return 0;
    double value;
    std::memcpy(&value, data, sizeof value);
    const QString code = QString::fromUtf8(reinterpret_cast<const char *>(data) + sizeof value, qsizetype(size - sizeof value));
    static const kt::xlsx::TextLocale russian;
    static const kt::xlsx::TextLocale english = kt::xlsx::TextLocale::english();
    (void)kt::xlsx::isDateFormat(code);
    (void)kt::xlsx::isTimeOnlyFormat(code);
    for (const double v : {value, 0.0, -1.5, 45000.25, 1e300}) {
        (void)kt::xlsx::formatNumber(v, code, russian);
        (void)kt::xlsx::formatNumber(v, code, english, true);
    }
    (void)kt::xlsx::formatText(code, code);
    (void)kt::xlsx::generalNumber(value);
    (void)kt::xlsx::serialToDateTime(value);
    return 0;
}
