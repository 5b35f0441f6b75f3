/*
 * Finds the registered subject behind an INN, settles what becomes of its objects and refreshes
 * its stored object count. The choice is kept in Run, so an answer ticked for all carries over to
 * later duplicates. A null queue means the statements run directly through Writer; with a queue,
 * pending rows are flushed before the steps that depend on them.
 */
#include "import/Duplicates.h"

#include "data/Cascades.h"
#include "data/Db.h"
#include "import/ServerRows.h"
#include "import/Values.h"

#include <QList>

namespace kt::imp {

int decideDuplicate(Run &run, const QString &inn)
{
    // The tick alone is not enough: with applyToAll set but NoChoice stored, the question is still
    // asked, and the box starts out ticked.
    if (!(run.applyToAll && run.choice != NoChoice)) {
        bool all = run.applyToAll;
        int answer = run.askDuplicate ? run.askDuplicate(inn, &all) : SkipSubject;
        if (answer != AddObjects && answer != ReplaceObjects && answer != SkipSubject)
            answer = SkipSubject;  // the dialog closed without an answer: leave the subject as it is
        run.choice = answer;
        // The tick is kept even when the answer fell back to skip, so later duplicates are then
        // skipped without a question.
        run.applyToAll = all;
    }
    return run.choice;
}

int settleDuplicate(Writer &w, Run &run, ServerRows *queue, int idSubject, const QString &inn)
{
    // What is queued is written before the run waits for an answer.
    if (queue && run.askDuplicate && !(run.applyToAll && run.choice != NoChoice))
        queue->flush();
    const int choice = decideDuplicate(run, inn);
    if (choice == ReplaceObjects) {
        if (!queue) {
            deleteObjectsOfSubject(w, run, idSubject);
        } else {
            if (queue->touches(idSubject))
                queue->flush();
            queue->replaceObjectsOf(idSubject);
        }
    }
    return choice;
}

void deleteObjectsOfSubject(Writer &w, const Run &run, int idSubject)
{
    // The ids are collected and the query finished first, so no cursor is open on data_object
    // while its rows are deleted.
    QList<int> objects;
    {
        QSqlQuery &q = w.select(QStringLiteral("select id_object from data_object where id_subject = ?"), {idSubject});
        while (q.next())
            objects << q.value(0).toInt();
        q.finish();
    }
    Writer logOnly(w.db(), run, QString());
    for (int id : objects)
        for (const QString &table : objectDetailTables())
            logOnly.exec(QStringLiteral("delete from %1 where id_object = ?").arg(table), {id});
    logOnly.exec(QStringLiteral("delete from data_object where id_subject = ?"), {idSubject});
}

int registeredSubject(Writer &w, const QString &inn)
{
    QSqlQuery &q = w.select(QStringLiteral("select inn, id_subject from data_subject where inn = ?"), {inn});
    const int id = q.next() ? q.value(1).toInt() : -1;
    q.finish();
    return id;
}

QHash<QString, int> registeredSubjects(const QSqlDatabase &db)
{
    QHash<QString, int> out;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("select inn, id_subject from data_subject where inn is not null order by id_subject")))
        throw DbError(statementFailure(db, q.lastError(), q.lastQuery()));
    while (q.next()) {
        const QString inn = q.value(0).toString();
        // Rows arrive in ascending id_subject, so the first one wins: an INN held by subjects 5
        // and 9 maps to 5.
        if (!out.contains(inn))
            out.insert(inn, q.value(1).toInt());
    }
    return out;
}

void recountObjects(Writer &w, ServerRows *queue, int idSubject)
{
    if (queue)
        queue->flush();
    // Counting afresh suits both adding and replacing, and gives 0 when no objects remain.
    w.exec(QStringLiteral("update data_subject set obj_count = (select count(*) from data_object where id_subject = ?)"
                          " where id_subject = ?"),
           {idSubject, idSubject});
}

} // namespace kt::imp
