// The register name: any text is a file path or a server URI that parses
// or is refused, and no form of it for a message or a setting shows the
// password it carries.
#include "data/Db.h"
#include "data/RegisterName.h"
#include "support.h"

#include <QUrl>

static QString decoded(const QString &s)
{
    return QUrl::fromPercentEncoding(s.toUtf8());
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)kt::maskPasswords(text);
    try {
        const kt::RegisterName name = kt::RegisterName::parse(text);
        const QString shown = name.display();
        const QString kept = name.storable();
        (void)name.connectOptions();
        (void)name.sslMode();
        // A password of three or more characters is never in what is shown
        // or kept (a shorter one may be any part of the rest). Checked where
        // the address carries the password's text once, in its own place
        // (another value may hold the same text, and is shown as it is), and
        // on the decoded forms ("%01" before an "8" is no "188").
        const QString password = name.password();
        if (name.isServer() && password.size() >= 3 && decoded(text).count(password) == 1 &&
            (decoded(shown).contains(password) || decoded(kept).contains(password)))
            __builtin_trap();
    } catch (const kt::DbError &e) {
        if (e.message().isEmpty())
            __builtin_trap();
    }
    return 0;
}
