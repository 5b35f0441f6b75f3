// The recoder's key file: any file is loaded into a reference file's
// conversion table whole, or refused with a message and the table left.
#include "Recoding.h"
#include "support.h"

#include <QSqlDatabase>
#include <QSqlQuery>

namespace {

// The file behind this path is made once and not rebuilt between inputs, so a later input meets
// whatever an earlier one left in it.
QString g_reference;

void makeReference()
{
    g_reference = fuzz::folder().filePath(QStringLiteral("okved.db"));
    {
        // db and q live in an inner block because Qt wants no connection or query object of that
        // name left when removeDatabase runs below; otherwise it warns that the connection is
        // still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("make"));
        db.setDatabaseName(g_reference);
        if (!db.open())
            qFatal("cannot make the reference file");
        QSqlQuery q(db);
        for (const char *sql : {"create table dict_okved (id integer primary key, OKVED text, name text)",
                                "insert into dict_okved (OKVED, name) values ('01.11', 'a'), ('10.20', 'b')",
                                "create table dict_okved01 (old2001 text, okved2 text)",
                                "create table dict_okved07 (old2007 text, okved2 text)"})
            if (!q.exec(QString::fromLatin1(sql)))
                qFatal("cannot make the reference file: %s", sql);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("make"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::startApplication(argc, argv);
    makeReference();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString csv = fuzz::writeFile(QStringLiteral("keys.csv"), reinterpret_cast<const char *>(data), size);
    // Only recoder::Error counts as a refusal, and it must carry a message. Any other exception
    // leaves the function uncaught and ends the run as a failure.
    try {
        (void)recoder::loadKeys(g_reference, QStringLiteral("2001"), csv);
    } catch (const recoder::Error &e) {
        if (e.message().isEmpty())
            __builtin_trap();
    }
    return 0;
}
