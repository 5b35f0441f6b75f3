// The subjects whose INN or OGRN/OGRNIP fails its check digits or its length
// (the register keeps such numbers; this lists them to be put right).
#include "cli/Cli.h"

#include "data/Db.h"
#include "data/ValueLimits.h"

#include <QSqlQuery>

using namespace kt;
using namespace kt::cli;

// Reads the subjects in one pass, prints those with a problem as they are met, and counts both
// kinds for the closing line. It only selects; nothing is written.
static int checkIds(Context &ctx, QStringList args)
{
    noMoreArguments(args);
    QSqlDatabase db = ctx.db();
    QSqlQuery q(db);
    // The rows are read once from first to last, so the query need not keep those already passed.
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT id_subject, INN, OGRN, id_form_of_activity, name FROM data_subject ORDER BY id_subject")))
        throw DbError(q.lastError().text());
    qint64 subjects = 0, flagged = 0;
    while (q.next()) {
        ++subjects;
        // The column numbers follow the SELECT above: 1 is INN, 2 is OGRN, 3 is the form of
        // activity, from which the kind of subject is taken. Changing the column list means
        // changing these too.
        const QString problems =
            limits::identifierProblems(q.value(1).toString(), q.value(2).toString(), limits::subjectKind(q.value(3)));
        if (problems.isEmpty())
            continue;
        ++flagged;
        ctx.out << q.value(0).toLongLong() << "\t" << q.value(1).toString() << "\t" << q.value(2).toString() << "\t"
                << q.value(4).toString() << "\t" << problems << "\n";
    }
    // Printed even when nothing is flagged. The exit code is 0 either way, so a script has to read
    // the second number.
    ctx.out << "Субъектов: " << subjects << ", с неверными ИНН или ОГРН: " << flagged << "\n";
    return 0;
}

KT_CLI_COMMAND(QStringLiteral("check-ids"),
               QStringLiteral("   субъекты, у которых ИНН или ОГРН (ОГРНИП) не проходит проверку контрольных цифр или длины"),
               checkIds, true,
               QStringLiteral("  Строка на субъект: идентификатор, ИНН, ОГРН, наименование и что не так (табуляция между\n"
                              "  полями), в конце — число таких субъектов. Номера хранятся как есть; команда ничего не меняет."));
