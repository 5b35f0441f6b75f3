/*
 * Copies the staged subjects, and what belongs to them, into the working register inside one
 * transaction, shifting staged identifiers by bases reserved beforehand. The main loop settles
 * each subject as new or duplicate, inserts its objects and hands each object to ObjectCopy for
 * its dependent rows. A file register takes the rows at once, by statements over the attached
 * staging file where possible; a server register takes them through a ServerRows queue. The order
 * is fixed: attach, open the transaction, reserve identifiers, copy, flush, fill in zero
 * violations, release unused identifiers, commit.
 */
#include "import/Merge.h"

#include "data/History.h"
#include "data/Backend.h"
#include "data/Db.h"
#include "data/MaxId.h"
#include "import/Duplicates.h"
#include "import/ServerRows.h"
#include "import/Values.h"
#include "import/Writer.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <array>
#include <functional>
#include <memory>

namespace kt::imp {

// The first left join with the null test keeps just the links without violation rows, so running
// the statement again adds nothing for links already filled. The second join multiplies each link
// by the articles of its law: three articles give three rows. A law without articles still gives
// one row, with a null article.
const char *const kZeroViolationsStatement =
    " insert into data_statistic_voilations select    dict_join.id_object,    dict_article_of_law.id_article_of_law,"
    "    dict_join.id_ved_class,    dict_join.id_type_law,    0 AS number_of_voilations,    false AS chk,"
    "    dict_join.id_vd  FROM (dict_join LEFT JOIN data_statistic_voilations ON dict_join.id_vd=data_statistic_voilations.id_vd)"
    "                     LEFT JOIN dict_article_of_law ON dict_join.id_type_law=dict_article_of_law.id_type_law"
    " where data_statistic_voilations.id_vd is null ";

namespace {
const QString kFail = QStringLiteral("Ощибка: ");

// Gives a null of text type for null or empty text. Blanks are not trimmed here, so a text of
// spaces passes through unchanged, unlike in zeroIfEmpty.
QVariant nullIfEmpty(const QVariant &v)
{
    if (v.isNull() || (v.typeId() == QMetaType::QString && v.toString().isEmpty()))
        return QVariant(QMetaType(QMetaType::QString));
    return v;
}
// Same test as nullIfEmpty, but the null carries the integer type, for values bound to integer
// columns.
QVariant nullIntIfEmpty(const QVariant &v)
{
    if (v.isNull() || (v.typeId() == QMetaType::QString && v.toString().isEmpty()))
        return QVariant(QMetaType(QMetaType::Int));
    return v;
}
// Row-by-row counterpart of KT_Z: null, empty and blank text become the number 0. Other values
// keep their type, so the text "12" is bound as text.
QVariant zeroIfEmpty(const QVariant &v)
{
    if (v.isNull() || (v.typeId() == QMetaType::QString && trimmed(v.toString()).isEmpty()))
        return 0;
    return v;
}

// Rows of one staged object, copied table by table.
struct ObjectCopy {
    Writer &stage;
    Writer &work;
    const Run &run;
    // Added to each staged id_vd, in the links and in their violation rows alike, so that the two
    // still match after the copy.
    int linkBase;
    bool attached = false;  // the staging file is attached to the register's connection as "stg"
    // Writes a row of the object (`owner`, its new identifier): at once into
    // a file, queued on a server.
    std::function<void(const QString &, const QVariantList &, qint64 owner)> put;

    // A table copied by one statement inside the database; false when the
    // database rejected it (nothing of it was written then), and the table
    // is copied row by row, each rejected row logged.
    bool fast(const char *sql, const QVariantList &values)
    {
        // Without the attached file nothing is executed and the caller goes straight to its row
        // loop. That is the path of every server register, since attaching is tried for files
        // only.
        return attached && work.tryExec(QString::fromUtf8(sql), values);
    }

    // Copies the dependent rows of one object whose own row is already inserted or queued. The q_
    // tables are searched by stagedId, the calculator tables by number, the text from the object's
    // staged "id" column. An abort is honoured between tables and between rows, so an interrupted
    // object keeps the part copied so far.
    void copy(int stagedId, const QString &number, int newId)
    {
// Pastes a column name into SQL by joining string literals, so the argument must be a literal too.
// KT_Z("V") yields V itself, or 0 when V is null or blank.
#define KT_Z(x) "CASE WHEN " x " IS NULL OR trim(" x ") = '' THEN 0 ELSE " x " END"
        // Links.
        if (!fast("insert into dict_join select id_ved_class, ?, id_type_law, id_vd + ? from stg.q_dict_join where id_object = ?",
                  {newId, linkBase, stagedId})) {
            QSqlQuery &q = stage.select(QStringLiteral("select id_ved_class, id_object, id_type_law, id_vd from q_dict_join where id_object = ?"), {stagedId});
            while (!run.aborted() && q.next())
                put(QStringLiteral("insert into dict_join values (?, ?, ?, ?)"),
                    {q.value(0), newId, q.value(2), q.value(3).toInt() + linkBase}, newId);
            q.finish();
        }
        if (run.aborted())
            return;
        // The link identifier moves by the same linkBase as in dict_join: with a base of 1200,
        // staged link 5 is 1205 in both tables.
        if (!fast("insert into data_statistic_voilations select ?, id_article_of_law, id_ved_class, id_type_law, number_of_voilations,"
                  " chk, id_vd + ? from stg.q_data_statistic_voilations where id_object = ?", {newId, linkBase, stagedId})) {
            QSqlQuery &q = stage.select(QStringLiteral(
                "select id_object, id_article_of_law, id_ved_class, id_type_law, number_of_voilations, chk, id_vd"
                " from q_data_statistic_voilations where id_object = ?"), {stagedId});
            while (!run.aborted() && q.next())
                put(QStringLiteral("insert into data_statistic_voilations values (?, ?, ?, ?, ?, ?, ?)"),
                    {newId, q.value(1), q.value(2), q.value(3), q.value(4), q.value(5), q.value(6).toInt() + linkBase}, newId);
            q.finish();
        }
        if (run.aborted())
            return;
        // nullif and KT_Z do inside the database what nullIfEmpty and zeroIfEmpty do in the loop
        // below; a change to one path needs the same change in the other.
        if (!fast("insert into data_last_inspection select ?, nullif(date_last_inspection, ''), " KT_Z("number_of_inspections")
                  ", 0 from stg.q_data_last_inspection where id_object = ?", {newId, stagedId})) {
            QSqlQuery &q = stage.select(QStringLiteral(
                "select id_object, date_last_inspection, number_of_inspections from q_data_last_inspection where id_object = ?"), {stagedId});
            while (!run.aborted() && q.next())
                put(QStringLiteral("insert into data_last_inspection values (?, ?, ?, 0)"),
                    {newId, nullIfEmpty(q.value(1)), zeroIfEmpty(q.value(2))}, newId);
            q.finish();
        }
        if (run.aborted())
            return;
        if (!fast("insert into data_inpection_statistics select ?, " KT_Z("number_of_labtext") ", " KT_Z("number_of_labtest_violations")
                  ", 0 from stg.q_data_inpection_statistics where id_object = ?", {newId, stagedId})) {
            QSqlQuery &q = stage.select(QStringLiteral(
                "select id_object, number_of_labtext, number_of_labtest_violations from q_data_inpection_statistics where id_object = ?"), {stagedId});
            while (!run.aborted() && q.next())
                put(QStringLiteral("insert into data_inpection_statistics values (?, ?, ?, 0)"),
                    {newId, zeroIfEmpty(q.value(1)), zeroIfEmpty(q.value(2))}, newId);
            q.finish();
        }
        if (run.aborted())
            return;
        // An aggregate without grouping returns a row even when nothing matches, so the having
        // clause is what keeps an object without staged population from getting a row of zeros.
        // The quoted air column begins with a Cyrillic letter; typed in Latin it would name a
        // different column.
        if (!fast("insert into Data_Object_population select ?, coalesce(sum(P_work), 0), coalesce(sum(P_customers_service), 0),"
                  " coalesce(sum(P_customers_product), 0), coalesce(sum(P_customers_food), 0), coalesce(sum(\"Р_air\"), 0),"
                  " coalesce(sum(P_water), 0), coalesce(sum(P_soil), 0), 0 from stg.q_Data_Object_population where id_object = ?"
                  " having count(*) > 0", {newId, stagedId})) {
            // One row with the sums of all the object's staged rows.
            QSqlQuery &q = stage.select(QStringLiteral(
                "select id_object, P_work, P_customers_service, P_customers_product, P_customers_food, \"Р_air\", P_water, P_soil"
                " from q_Data_Object_population where id_object = ? order by id_object"), {stagedId});
            std::array<qint64, 7> sums{};
            // Plays the part of the having clause: no staged rows, no inserted row. Two staged
            // rows with P_work 10 and 5 give one row with 15.
            bool any = false;
            while (!run.aborted() && q.next()) {
                any = true;
                // The offset of 1 steps over id_object. A null or non-numeric value converts to 0
                // and leaves the sum unchanged.
                for (int i = 0; i < 7; ++i)
                    sums[i] += q.value(i + 1).toLongLong();
            }
            q.finish();
            if (any)
                put(QStringLiteral("insert into Data_Object_population values (?, ?, ?, ?, ?, ?, ?, ?, 0)"),
                    {newId, sums[0], sums[1], sums[2], sums[3], sums[4], sums[5], sums[6]}, newId);
        }
        // Describes one calculator table: the staged select, the one-row insert and the equivalent
        // single statement for an attached file.
        struct Calc {
            const char *select;
            const char *insert;
            // Number of selected columns, equal to the placeholders of the insert before the final
            // one for id_object. Adding a column means changing both statements and this count.
            int columns;
            const char *fast;
        };
        // In these tables id_vd is written as 0, so the rows hang on the object and not on a link.
        // The first two entries leave out rows whose V is null; the others take every row of the
        // object and turn missing values into 0.
        static const Calc calcs[] = {
            {"select V, M from Data_customers_food where id = ? and V is not null",
             "insert into Data_customers_food (V, M, id_vd, id_object) values (?, ?, 0, ?)", 2,
             "insert into Data_customers_food (V, M, id_vd, id_object) select " KT_Z("V") ", " KT_Z("M")
             ", 0, ? from stg.Data_customers_food where id = ? and V is not null"},
            {"select V, C from Data_customers_product where id = ? and V is not null",
             "insert into Data_customers_product (V, C, id_vd, id_object) values (?, ?, 0, ?)", 2,
             "insert into Data_customers_product (V, C, id_vd, id_object) select " KT_Z("V") ", " KT_Z("C")
             ", 0, ? from stg.Data_customers_product where id = ? and V is not null"},
            {"select V, T, t2 from Data_customers_service where id = ?",
             "insert into Data_customers_service (Type_name, V, T, T2, id_vd, id_object) values ('потребители услуг', ?, ?, ?, 0, ?)", 3,
             "insert into Data_customers_service (Type_name, V, T, T2, id_vd, id_object) select 'потребители услуг', " KT_Z("V") ", "
             KT_Z("T") ", " KT_Z("t2") ", 0, ? from stg.Data_customers_service where id = ?"},
            {"select N, t1, t2 from Data_Object_work where id = ?",
             "insert into Data_Object_work (N, Population_name, T1, T2, id_vd, id_object) values (?, 'работники', ?, ?, 0, ?)", 3,
             "insert into Data_Object_work (N, Population_name, T1, T2, id_vd, id_object) select " KT_Z("N") ", 'работники', "
             KT_Z("t1") ", " KT_Z("t2") ", 0, ? from stg.Data_Object_work where id = ?"},
            {"select r, p, klass from Data_population_air where id = ?",
             "insert into Data_population_air (Type_name, r, p, klass, id_vd, id_object) values ('население', ?, ?, ?, 0, ?)", 3,
             "insert into Data_population_air (Type_name, r, p, klass, id_vd, id_object) select 'население', " KT_Z("r") ", "
             KT_Z("p") ", " KT_Z("klass") ", 0, ? from stg.Data_population_air where id = ?"},
            {"select r, p from Data_population_soil where id = ?",
             "insert into Data_population_soil (Type_name, r, p, id_vd, id_object) values ('население', ?, ?, 0, ?)", 2,
             "insert into Data_population_soil (Type_name, r, p, id_vd, id_object) select 'население', " KT_Z("r") ", "
             KT_Z("p") ", 0, ? from stg.Data_population_soil where id = ?"},
        };
        for (const Calc &c : calcs) {
            if (run.aborted())
                return;
            // The first placeholder is the new id_object in the select list, the second the staged
            // number in the condition, hence this order of values.
            if (fast(c.fast, {newId, number}))
                continue;
            QSqlQuery &q = stage.select(QString::fromUtf8(c.select), {number});
            while (!run.aborted() && q.next()) {
                QVariantList values;
                for (int i = 0; i < c.columns; ++i)
                    values << zeroIfEmpty(q.value(i));
                // id_object is the last placeholder in each of the inserts, so the new identifier
                // goes in after the converted columns.
                values << newId;
                put(QString::fromUtf8(c.insert), values, newId);
            }
            q.finish();
        }
    }
};
} // namespace

MergeStats mergeStaged(const QSqlDatabase &staging, const QSqlDatabase &working, Run &run)
{
    MergeStats stats;
    // A register on a server gets the rows queued and written many to a
    // statement (a round trip each); a file gets them one by one, and the
    // staged rows of an object are copied by statements inside the database
    // when the staging file can be attached to the register's connection
    // (before the transaction: attaching is refused inside one).
    const bool server = isPostgres(working);
    // A failed attach is no error: the flag stays false and the objects are copied row by row.
    bool attached = false;
    if (!server) {
        QSqlQuery a(working);
        a.prepare(QStringLiteral("ATTACH DATABASE ? AS stg"));
        a.addBindValue(staging.databaseName());
        attached = a.exec();
    }
    // Declared before the transaction and the writers, so it is destroyed after them. The staging
    // file is therefore detached only when the transaction is over, also when an exception leaves
    // the function.
    struct Detach {
        QSqlDatabase db;
        bool on;
        ~Detach()
        {
            if (on) {
                QSqlQuery d(db);
                d.exec(QStringLiteral("DETACH DATABASE stg"));
            }
        }
    } detach{working, attached};
    Transaction tx(working);
    history::InsertLog added(working);
    Writer stage(staging, run, kFail);
    Writer work(working, run, kFail);

    // The bases, each with the range of the staged identifiers after it
    // reserved (a server's other programs take identifiers after them).
    auto largest = [&](const char *sql) { return std::max<qint64>(0, scalar(staging, QString::fromLatin1(sql)).toLongLong()) + 1; };
    // The range follows the largest staged identifier, not the row count, because gaps are carried
    // over. A largest identifier of 40 gives a range of 41; an empty table gives 1.
    const qint64 subjectRange = largest("select max(id_subject) from data_subject");
    const qint64 objectRange = largest("select max(id_object) from data_object");
    const qint64 linkRange = largest("select max(id_vd) from dict_join");
    const int subjectBase = reserveIds(working, subjectKeyQuery(), subjectRange);
    const int objectBase = reserveIds(working, objectKeyQuery(), objectRange);
    const int linkBase = reserveIds(working, linkKeyQuery(), linkRange);
    run.setOverall(7);

    std::unique_ptr<ServerRows> queue;
    QHash<QString, int> inns;          // server: the registered INNs and the queued ones
    QHash<qint64, QString> queuedInn;  // server: the INN of a queued subject
    if (server) {
        // Read once, so that looking for a duplicate costs no round trip per subject. The map is
        // kept up to date below as subjects are queued or rejected.
        inns = registeredSubjects(working);
        queue = std::make_unique<ServerRows>(working, run, kFail);
        // On a server the outcome of an insert is known only at a flush, so these counters are
        // raised here and not in the loop. Only subjects and objects are reported, which is why
        // the second branch needs no test.
        queue->written = [&](ServerRows::Level level, qint64) {
            ++(level == ServerRows::Subjects ? stats.subjectsAdded : stats.objects);
        };
        // A rejected subject gives up its INN, so a later staged subject with the same INN is
        // treated as new again. The comparison with the key spares an entry that belongs to
        // another subject.
        queue->rejected = [&](ServerRows::Level level, qint64 key) {
            if (level == ServerRows::Subjects) {
                const QString inn = queuedInn.value(key);
                if (inns.value(inn, -1) == key)
                    inns.remove(inn);
            }
        };
    }

    // The staged subjects are walked by a cursor on the staging connection
    // (never held whole).
    const qint64 total = scalar(staging, QStringLiteral("select count(*) from obj_count")).toLongLong();
    QSqlQuery subjects(staging);
    subjects.setForwardOnly(true);
    if (!subjects.exec(QStringLiteral("select * From obj_count")))
        throw DbError(subjects.lastError().text());
    ObjectCopy copier{stage, work, run, linkBase, attached, {}};
    if (server)
        copier.put = [&](const QString &sql, const QVariantList &values, qint64 owner) {
            // Detail rows have no key of their own; the owner lets the queue drop them when their
            // object is rejected. The file variant ignores the owner because objects that failed
            // there are never handed to the copier.
            queue->add(ServerRows::Details, sql, values, -1, owner);
        };
    else
        copier.put = [&](const QString &sql, const QVariantList &values, qint64) { work.exec(sql, values); };
    // There is no column list, so the values must follow the table's column order. The first
    // fourteen placeholders run from the identifier to id_type; the last two are Objects_count and
    // category, with literals between and after them.
    const QString subjectInsert =
        QStringLiteral("insert into data_subject values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, false, ?, 0, 0)");
    const QString objectInsert = QStringLiteral("insert into data_object values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (qint64 i = 0; !run.aborted() && subjects.next(); ++i) {
        const QSqlRecord s = subjects.record();
        run.setOverall(percent(i + 1, total));
        const QString inn = s.value(QStringLiteral("inn")).toString();
        const int stagedSubject = s.value(QStringLiteral("id_subject")).toInt();
        // On a server a null INN skips the lookup, so such subjects are inserted as new and never
        // reach the duplicate rule. A miss gives -1; 0 and above is the identifier of an existing
        // subject.
        int idSubject = server ? (s.value(QStringLiteral("inn")).isNull() ? -1 : inns.value(inn, -1)) : registeredSubject(work, inn);
        bool copyObjects = true;
        // Remembered now because idSubject is overwritten for a new subject, and the recount after
        // the objects still needs to know.
        const bool registered = idSubject >= 0;
        if (idSubject < 0) {
            // With a base of 1200, staged subject 7 becomes 1207.
            idSubject = stagedSubject + subjectBase;
            const QVariantList values = {
                idSubject, s.value(QStringLiteral("inn")), s.value(QStringLiteral("name")), s.value(QStringLiteral("OKVED")),
                s.value(QStringLiteral("adr_MO")), s.value(QStringLiteral("adr_index")),
                s.value(QStringLiteral("adr_street")), s.value(QStringLiteral("adr_building")),
                s.value(QStringLiteral("OGRN")), nullIfEmpty(s.value(QStringLiteral("date_registration"))),
                nullIfEmpty(s.value(QStringLiteral("date_begin"))), nullIfEmpty(s.value(QStringLiteral("date_end"))),
                nullIntIfEmpty(s.value(QStringLiteral("id_form_of_activity"))), s.value(QStringLiteral("id_type")),
                s.value(QStringLiteral("Objects_count")), s.value(QStringLiteral("category"))};
            if (server) {
                // Counted when written; a rejected one takes its objects along.
                queue->add(ServerRows::Subjects, subjectInsert, values, idSubject);
                // Entered while the row is still only queued, so that a second staged subject with
                // the same INN meets the duplicate rule instead of being inserted twice.
                if (!s.value(QStringLiteral("inn")).isNull() && !inns.contains(inn)) {
                    inns.insert(inn, idSubject);
                    queuedInn.insert(idSubject, inn);
                }
            } else if (work.exec(subjectInsert, values)) {
                ++stats.subjectsAdded;
            } else {
                copyObjects = false;  // no objects under a subject that is not there
            }
        } else {
            ++stats.duplicates;
            // idSubject stays that of the registered subject, so the staged objects are attached
            // to it. The queue pointer is null for a file register.
            const int choice = settleDuplicate(work, run, queue.get(), idSubject, inn);
            copyObjects = choice == AddObjects || choice == ReplaceObjects;
            // Any answer other than adding or replacing counts as skipped, NoChoice included, and
            // no objects are copied for it.
            ++(choice == AddObjects ? stats.duplicatesAdded : choice == ReplaceObjects ? stats.replaced : stats.skipped);
        }
        if (!copyObjects)
            continue;

        struct Obj {
            int id;
            QVariantList values;
            QString number;
        };
        // The objects are collected first, so the staging cursor is finished before the copier
        // runs selects of its own through the same writer.
        QList<Obj> objects;
        {
            QSqlQuery &q = stage.select(QStringLiteral(
                "select id_object, id, OKVED_object, name, OKATO, adr_index, adr_MO, adr_street, adr_building, code_ter, vd, soc"
                " from q_data_object where id_subject = ?"), {stagedSubject});
            while (q.next()) {
                Obj o;
                o.id = q.value(0).toInt();
                o.number = q.value(1).toString();
                // The object is read by its staged subject but stored under idSubject, new or
                // registered. The vd and soc values are reduced to 0 or 1: a staged 5 is written
                // as 1.
                o.values = {o.id + objectBase, idSubject, q.value(2), q.value(3), nullIntIfEmpty(q.value(4)), q.value(5),
                            q.value(6), q.value(7), q.value(8), nullIntIfEmpty(q.value(9)), q.value(10).toInt() ? 1 : 0,
                            q.value(11).toInt() ? 1 : 0};
                objects << std::move(o);
            }
            q.finish();
        }
        for (int j = 0; j < objects.size() && !run.aborted(); ++j) {
            const Obj &o = objects.at(j);
            run.setSheet(percent(j + 1, objects.size()));
            if (server) {
                // The key and the owner tie the object to its subject and to the detail rows
                // queued next. Those are queued without knowing whether the object will be
                // accepted; the flush sorts that out.
                queue->add(ServerRows::Objects, objectInsert, o.values, o.id + objectBase, idSubject);
            } else {
                if (!work.exec(objectInsert, o.values))
                    continue;  // no rows under an object that is not there
                ++stats.objects;
            }
            copier.copy(o.id, o.number, o.id + objectBase);
        }
        // A new subject took its count from the staged Objects_count, so only a registered one is
        // recounted. This also happens when an abort cut its object loop short.
        if (registered)
            recountObjects(work, queue.get(), idSubject);
        // Keeps memory bounded. The test stands between subjects, so a subject and its rows share
        // one flush and the queue may overshoot: 19990 rows plus a subject with 500 are written as
        // 20490.
        if (server && queue->queued() >= 20000)
            queue->flush();
    }
    subjects.finish();
    // What was queued before "Прервать" is written as what a file got.
    if (server)
        queue->flush();
    run.setOverall(100);
    // Has to follow the flush, since links still in the queue would be missed. It covers every
    // link of the register, not just the imported ones, and an aborted run leaves it out.
    if (!run.aborted())
        work.exec(QString::fromUtf8(kZeroViolationsStatement));
    added.write();
    // Called with the same bases and ranges as the reservation, after the last insert and before
    // the commit.
    releaseUnusedIds(working, subjectKeyQuery(), subjectBase, subjectRange);
    releaseUnusedIds(working, objectKeyQuery(), objectBase, objectRange);
    releaseUnusedIds(working, linkKeyQuery(), linkBase, linkRange);
    tx.commit();
    // The counter belongs to the run and is zeroed only by its reset, so it includes rows refused
    // before the merge began.
    stats.refused = run.refused;
    return stats;
}

} // namespace kt::imp
#undef KT_Z
