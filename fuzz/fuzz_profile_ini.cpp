// profile.Ini: any file is read by the settings reader, and the register it
// names is taken from it (a file path, or a server URI whose password is
// taken out of the file), or the default register.
#include "data/Home.h"
#include "support.h"

#include <QSettings>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::startApplication(argc, argv);
    kt::home::setDir(fuzz::folder().path());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString ini = fuzz::writeFile(QStringLiteral("profile.Ini"), reinterpret_cast<const char *>(data), size);
    {
        QSettings s(ini, QSettings::IniFormat);
        for (const QString &key : s.allKeys())
            (void)s.value(key).toString();
    }
    if (kt::home::registerName().isEmpty())
        __builtin_trap();  // there is always a register to open
    return 0;
}
