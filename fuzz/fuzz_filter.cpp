// The filter language: any text parses into a filter or is refused with a
// message, and a filter that parses evaluates on rows of every type.
#include "data/Filter.h"
#include "support.h"

using kt::Field;
using kt::Filter;
using kt::FilterField;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QList<FilterField> fields{
        {"NAME", Field::Text, 0, {"Наименование"}}, {"INN", Field::Text, 1, {"ИНН"}},
        {"cnt", Field::Integer, 2, {"Количество объектов"}}, {"R", Field::Float, 3, {"Риск|Значение"}},
        {"d", Field::Date, 4}, {"soc", Field::Boolean, 5},
    };
    static const QList<QVariantList> rows{
        {QStringLiteral("ООО «Ёлка»"), QStringLiteral("7701"), 17, 2.5, QDate(2021, 3, 9), true},
        {QVariant(), QString(), QVariant(), QVariant(), QVariant(), QVariant()},
        {QStringLiteral("x"), QStringLiteral("2,5"), QStringLiteral("17"), QStringLiteral("1e-5"),
         QStringLiteral("2021-03-09"), QStringLiteral("нет")},
    };
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const Filter f = Filter::parse(text, fields);
    if (!f.ok() && f.error().isEmpty())
        __builtin_trap();  // a refusal always says why
    for (const QVariantList &r : rows)
        if (f.matches(r) && !f.ok())
            __builtin_trap();  // a refused filter passes nothing
    (void)f.fieldsUsed();
    return 0;
}
