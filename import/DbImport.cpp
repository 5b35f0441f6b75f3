#include "import/DbImport.h"

#include "data/Backend.h"
#include "data/Db.h"
#include "data/Home.h"
#include "data/MaxId.h"
#include "data/History.h"
#include "data/ValueLimits.h"
#include "import/Duplicates.h"
#include "import/ServerRows.h"
#include "import/SourceDb.h"
#include "import/Values.h"
#include "import/Writer.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <limits>
#include <memory>

namespace kt::imp {

namespace {
const QString kWrongDb = QStringLiteral("Неверная база данных");

// The refusal of a source file: the file and why it is not a register.
QString wrongDb(const QString &path, const QString &reason)
{
    return QStringLiteral("%1: %2 — %3").arg(kWrongDb, QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()), reason);
}

// Blank text counts as empty, but a numeric 0 does not: it is a value and passes through
// unchanged.
bool isEmptyValue(const QVariant &v)
{
    return v.isNull() || !v.isValid() || (v.typeId() == QMetaType::QString && trimmed(v.toString()).isEmpty());
}
// The null carries an integer type, so blank text in a numeric column is bound as NULL and not as
// an empty string.
QVariant nullInt(const QVariant &v) { return isEmptyValue(v) ? QVariant(QMetaType(QMetaType::LongLong)) : v; }
QVariant zero(const QVariant &v) { return isEmptyValue(v) ? QVariant(0) : v; }
QVariant whole(const QVariant &v)
{
    if (isEmptyValue(v))
        return 0;
    const auto w = valueWhole(v);
    return w ? QVariant(*w) : v;  // a value that is no number goes as it is (and is rejected)
}
// Text and numbers are judged differently: the number 2 gives 1, while the text "2" gives 0
// because only the four spellings below count as true.
QVariant boolean(const QVariant &v)
{
    if (isEmptyValue(v))
        return 0;
    if (v.typeId() == QMetaType::QString) {
        const QString t = trimmed(v.toString()).toLower();
        // Access stores true as -1, so that spelling is accepted next to 1 and the words.
        return (t == u"true" || t == u"1" || t == u"-1" || t == u"истина") ? 1 : 0;
    }
    return v.toLongLong() != 0 ? 1 : 0;
}
// Dates as the register keeps them: the day alone, ISO.
QVariant date(const QVariant &v)
{
    if (isEmptyValue(v))
        return QVariant(QMetaType(QMetaType::QString));
    if (v.typeId() == QMetaType::QDate)
        return v.toDate().toString(Qt::ISODate);
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime().date().toString(Qt::ISODate);
    // Only the first ten characters are tried as a date: "2020-03-05 00:00:00" becomes
    // "2020-03-05". Text that is not ISO, such as "05.03.2020", is passed on trimmed but otherwise
    // unchanged.
    const QString t = trimmed(v.toString());
    const QDate d = QDate::fromString(t.left(10), Qt::ISODate);
    return d.isValid() ? QVariant(d.toString(Qt::ISODate)) : QVariant(t);
}

// For n = 3 this gives "?, ?, ?". Callers pass the size of the value list, so marks and values
// agree in number.
QString placeholders(int n)
{
    QStringList p;
    for (int i = 0; i < n; ++i)
        p << QStringLiteral("?");
    return p.join(QStringLiteral(", "));
}

struct Importer {
    SourceDb &src;
    Writer &work;
    Run &run;
    DbImportStats &stats;
    bool hasRuling = false, hasLicense = false;
    // A server register: the rows queued (many to a statement).
    ServerRows *queue = nullptr;
    // The links are renumbered after the register's largest link identifier
    // at the start (`linkStart`), as the objects are after theirs: the
    // source's identifiers + this base stay distinct. Only an object whose
    // links would meet identifiers already given (a source that repeats a
    // link identifier) has its links numbered after the largest one so far.
    // (Numbering every object's links after the largest one so far adds up
    // the source's identifiers and runs past 32 bits at a region's size.)
    qint64 linkStart = 1;
    qint64 linkMax = 0;
    QSet<qint64> links{};
    // The register and the last link identifier reserved for the run.
    QSqlDatabase working{};
    qint64 linkReserved = 0;
    // The ranges reserved (key query, first, count), given back in part at
    // the end.
    struct Range {
        QString query;
        qint64 first, count;
    };
    std::vector<Range> ranges{};
    qint64 reserve(const QString &query, qint64 count, qint64 atLeast = 1)
    {
        const qint64 first = reserveIds(working, query, count, atLeast);
        ranges.push_back({query, first, count});
        return first;
    }
    void releaseUnused()
    {
        for (auto it = ranges.rbegin(); it != ranges.rend(); ++it)
            releaseUnusedIds(working, it->query, it->first, it->count);
    }

    qint64 linkBaseOf(const std::vector<SourceRow> &joins)
    {
        qint64 base = linkStart;
        for (const SourceRow &r : joins)
            if (links.contains(r.value(QStringLiteral("id_vd")).toLongLong() + base)) {
                base = std::max(linkMax, linkStart - 1) + 1;
                // Past the range reserved: a range of its own, after what
                // other programs took meanwhile.
                qint64 most = 0;
                for (const SourceRow &j : joins)
                    most = std::max(most, j.value(QStringLiteral("id_vd")).toLongLong());
                if (base + most > linkReserved) {
                    base = reserve(linkKeyQuery(), most + 1, base);
                    linkReserved = base + most;
                }
                break;
            }
        for (const SourceRow &r : joins) {
            const qint64 id = r.value(QStringLiteral("id_vd")).toLongLong() + base;
            links.insert(id);
            linkMax = std::max(linkMax, id);
        }
        return base;
    }
    // Whether the values of a row fit their columns; the first that does
    // not is logged (the table, whose row, the field and why) and the row is
    // not copied.
    bool fits(const QString &table, const SourceRow &r, const QString &whose, const QStringList &only = {})
    {
        for (const limits::Limit &l : limits::all()) {
            if (table.compare(QString::fromLatin1(l.table), Qt::CaseInsensitive) != 0)
                continue;
            const QString field = QString::fromUtf8(l.column);
            if (!r.has(field) || (!only.isEmpty() && !only.contains(field)))
                continue;
            const limits::Checked c = limits::check(l, r.value(field));
            if (!c.fits()) {
                run.say(QStringLiteral("Ошибка: таблица %1, %2, поле %3: %4 — строка не загружена").arg(table, whose, field, c.refusal));
                return false;
            }
        }
        return true;
    }
    // A field of a subject or an object whose value does not fit: logged,
    // and the row is stored without it (NULL).
    QVariant attribute(const char *table, const char *field, const QVariant &value, const QString &whose)
    {
        const limits::Checked c = limits::check(limits::get(QString::fromLatin1(table), QString::fromLatin1(field)), value);
        if (c.fits())
            return value;
        run.say(QStringLiteral("Ошибка: таблица %1, %2, поле %3: %4 — значение не сохранено")
                    .arg(QString::fromLatin1(table), whose, QString::fromLatin1(field), c.refusal));
        return QVariant(QMetaType(QMetaType::LongLong));
    }

    void put(const QString &sql, const QVariantList &values, qint64 owner)
    {
        if (queue)
            queue->add(ServerRows::Details, sql, values, -1, owner);
        else
            work.exec(sql, values);
    }

    // Reads a detail table; a table that cannot be read is a warning and
    // ends the run after this object.
    bool read(const QString &table, int srcObject, std::vector<SourceRow> *out, bool vNotNull = false)
    {
        try {
            *out = src.rows(table, QStringLiteral("id_object"), srcObject);
        } catch (const SourceDamaged &) {
            throw;
        } catch (const SourceError &) {
            run.warn(QStringLiteral("таблица ") + table + QStringLiteral(" не найдена"));
            run.abort = true;
            return false;
        }
        if (vNotNull) {
            std::vector<SourceRow> kept;
            for (SourceRow &r : *out)
                if (!r.value(QStringLiteral("V")).isNull())
                    kept.push_back(std::move(r));
            *out = std::move(kept);
        }
        return true;
    }

    void copyRows(int srcObject, int newId)
    {
        std::vector<SourceRow> joins;
        if (!read(QStringLiteral("dict_join"), srcObject, &joins))
            return;
        const qint64 linkBase = linkBaseOf(joins);
        auto vd = [linkBase](const QVariant &v) -> QVariant {
            const qint64 id = v.toLongLong();
            return id == 0 ? qint64(0) : id + linkBase;
        };
        struct Step {
            QString table;
            bool vNotNull;
            QString sql;
            std::function<QVariantList(const SourceRow &)> values;
        };
        auto f = [](const SourceRow &r, const char *name) { return r.value(QString::fromLatin1(name)); };
        std::vector<Step> steps = {
            {QStringLiteral("dict_join"), false, QStringLiteral("insert into dict_join values (?, ?, ?, ?)"),
             [&](const SourceRow &r) { return QVariantList{f(r, "id_ved_class"), newId, f(r, "id_type_law"), f(r, "id_vd").toLongLong() + linkBase}; }},
            {QStringLiteral("data_statistic_voilations"), false, QStringLiteral("insert into data_statistic_voilations values (?, ?, ?, ?, ?, ?, ?)"),
             [&](const SourceRow &r) {
                 return QVariantList{newId, f(r, "id_article_of_law"), f(r, "id_ved_class"), f(r, "id_type_law"),
                                     f(r, "number_of_voilations"), boolean(f(r, "chk")), f(r, "id_vd").toLongLong() + linkBase};
             }},
            {QStringLiteral("data_last_inspection"), false, QStringLiteral("insert into data_last_inspection values (?, ?, ?, ?)"),
             [&](const SourceRow &r) {
                 return QVariantList{newId, date(f(r, "date_last_inspection")), zero(f(r, "number_of_inspections")), vd(f(r, "id_vd"))};
             }},
            {QStringLiteral("data_inpection_statistics"), false, QStringLiteral("insert into data_inpection_statistics values (?, ?, ?, ?)"),
             [&](const SourceRow &r) {
                 return QVariantList{newId, zero(f(r, "number_of_labtext")), zero(f(r, "number_of_labtest_violations")), vd(f(r, "id_vd"))};
             }},
            {QStringLiteral("Data_Object_population"), false, QStringLiteral("insert into Data_Object_population values (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
             [&](const SourceRow &r) {
                 return QVariantList{newId, whole(f(r, "P_work")), whole(f(r, "P_customers_service")), whole(f(r, "P_customers_product")),
                                     whole(f(r, "P_customers_food")), whole(r.value(QStringLiteral("Р_air"))), whole(f(r, "P_water")),
                                     whole(f(r, "P_soil")), vd(f(r, "id_vd"))};
             }},
            {QStringLiteral("Data_customers_food"), true, QStringLiteral("insert into Data_customers_food (V, M, id_vd, id_object) values (?, ?, ?, ?)"),
             [&](const SourceRow &r) { return QVariantList{zero(f(r, "V")), zero(f(r, "M")), vd(f(r, "id_vd")), newId}; }},
            {QStringLiteral("Data_customers_product"), true, QStringLiteral("insert into Data_customers_product (V, C, id_vd, id_object) values (?, ?, ?, ?)"),
             [&](const SourceRow &r) { return QVariantList{zero(f(r, "V")), zero(f(r, "C")), vd(f(r, "id_vd")), newId}; }},
            {QStringLiteral("Data_customers_service"), false,
             QStringLiteral("insert into Data_customers_service (Type_name, V, T, T2, id_vd, id_object) values (?, ?, ?, ?, ?, ?)"),
             [&](const SourceRow &r) {
                 return QVariantList{f(r, "Type_name"), zero(f(r, "V")), zero(f(r, "T")), zero(f(r, "T2")), vd(f(r, "id_vd")), newId};
             }},
            {QStringLiteral("Data_Object_work"), false,
             QStringLiteral("insert into Data_Object_work (N, Population_name, T1, T2, id_vd, id_object) values (?, ?, ?, ?, ?, ?)"),
             [&](const SourceRow &r) {
                 return QVariantList{zero(f(r, "N")), f(r, "Population_name"), zero(f(r, "t1")), zero(f(r, "t2")), vd(f(r, "id_vd")), newId};
             }},
            {QStringLiteral("Data_population_air"), false,
             QStringLiteral("insert into Data_population_air (Type_name, r, p, klass, id_vd, id_object) values (?, ?, ?, ?, ?, ?)"),
             [&](const SourceRow &r) {
                 return QVariantList{f(r, "Type_name"), zero(f(r, "r")), zero(f(r, "p")), zero(f(r, "klass")), vd(f(r, "id_vd")), newId};
             }},
            {QStringLiteral("Data_population_soil"), false,
             QStringLiteral("insert into Data_population_soil (Type_name, r, p, id_vd, id_object) values (?, ?, ?, ?, ?)"),
             [&](const SourceRow &r) { return QVariantList{f(r, "Type_name"), zero(f(r, "r")), zero(f(r, "p")), vd(f(r, "id_vd")), newId}; }},
        };
        if (hasRuling)
            steps.push_back({QStringLiteral("data_ruling"), false,
                             QStringLiteral("insert into data_ruling (id_object, date_ruling, number_ruling, comment_ruling, id_vd) values (?, ?, ?, ?, ?)"),
                             [&](const SourceRow &r) {
                                 return QVariantList{newId, date(f(r, "date_ruling")), f(r, "number_ruling"), f(r, "comment_ruling"), vd(f(r, "id_vd"))};
                             }});
        if (hasLicense)
            steps.push_back({QStringLiteral("data_license"), false,
                             QStringLiteral("insert into data_license (id_object, date_license, number_license, comment_license, id_vd) values (?, ?, ?, ?, ?)"),
                             [&](const SourceRow &r) {
                                 return QVariantList{newId, date(f(r, "date_license")), f(r, "number_license"), f(r, "comment_license"), vd(f(r, "id_vd"))};
                             }});
        std::vector<SourceRow> rows;
        for (const Step &s : steps) {
            if (run.aborted())
                return;
            if (s.table == u"dict_join")
                rows = std::move(joins);
            else if (!read(s.table, srcObject, &rows, s.vNotNull))
                return;
            for (const SourceRow &r : rows) {
                if (run.aborted())
                    break;
                if (fits(s.table, r, QStringLiteral("объект %1 источника").arg(srcObject)))
                    put(s.sql, s.values(r), newId);
            }
        }
    }

    // The 20 values of a working subject row for the source layout; another
    // layout gives the source's own values (a positional insert that fails).
    QVariantList subjectValues(const SourceRow &r, int id, int fields)
    {
        auto f = [&](const char *n) { return r.value(QString::fromLatin1(n)); };
        const QString whose = QStringLiteral("субъект ИНН ") + f("inn").toString();
        auto a = [&](const char *n, const char *column) { return attribute("data_subject", column, f(n), whose); };
        QVariantList v{id, f("inn"), f("name"), f("OKVED"), f("adr_MO"), f("adr_index"), f("adr_street"), f("adr_building"),
                       f("OGRN"), date(f("date_registration")), date(f("date_begin")), date(f("date_end")),
                       nullInt(a("id_form_of_activity", "id_form_of_activity")), f("id_type"), 0};
        switch (fields) {
        case 16: v << a("Obj_count", "obj_count") << 0 << QString() << 0 << 0; break;
        case 18: v << a("Obj_count", "obj_count") << 0 << f("category") << 0 << 0; break;
        case 19: case 20: v << a("Obj_count", "obj_count") << 0 << f("category") << nullInt(a("year", "year")) << 0; break;
        default: v = v.mid(0, qMin<int>(v.size(), fields)); while (v.size() < fields) v << QVariant(); break;
        }
        return v;
    }

    QVariantList objectValues(const SourceRow &r, int id, int subject, int fields)
    {
        auto f = [&](const char *n) { return r.value(QString::fromLatin1(n)); };
        const QString whose = QStringLiteral("объект %1 источника").arg(f("id_object").toString());
        QVariantList v{id, subject, f("OKVED_object"), f("name"), nullInt(attribute("data_object", "OKATO", f("OKATO"), whose)),
                       f("adr_index"), f("adr_MO"), f("adr_street"), f("adr_building"),
                       nullInt(attribute("data_object", "code_ter", f("code_ter"), whose)), boolean(f("vd"))};
        if (fields == 12)
            v << boolean(f("soc"));
        else if (fields == 11)
            v << 0;
        else {
            v = v.mid(0, qMin<int>(v.size(), fields));
            while (v.size() < fields)
                v << QVariant();
        }
        return v;
    }
};
} // namespace

bool isStagingFileName(const QString &path) { return home::isStagingFileName(path); }

DbImportOutcome importRegister(const QString &path, const QSqlDatabase &working, Run &run, const QString &codePage,
                               DbImportStats *statsOut)
{
    if (run.clearLog)
        run.clearLog();
    run.reset();
    if (isStagingFileName(path)) {
        run.warn(wrongDb(path, QStringLiteral("это файл загрузки (Load.db), а не картотека")));
        return DbImportOutcome::Refused;
    }
    // The register itself is no source of its own.
    if (!isPostgres(working)) {
        const QFileInfo a(path), b(sqliteFile(working));
        if (a.exists() && b.exists() && a.canonicalFilePath() == b.canonicalFilePath())
            throw SourceError(QStringLiteral("Картотека %1 не загружается сама в себя; ничего не загружено")
                                  .arg(QDir::toNativeSeparators(b.absoluteFilePath())));
    }
    std::unique_ptr<SourceDb> src = openSource(path, codePage);
    const bool registerTables = src->hasTable(QStringLiteral("Risk_each_obj")) || src->hasTable(QStringLiteral("Frequencies"))
                                || src->hasTable(QStringLiteral("data_object"));
    // A staging file under another name has the staging layout of objects
    // (keyed by their workbook number).
    const bool stagingLayout = src->fieldCount(QStringLiteral("data_object")) == 14;
    if (!registerTables || stagingLayout) {
        run.warn(wrongDb(path, stagingLayout ? QStringLiteral("таблица data_object устроена как в файле загрузки, а не как в картотеке")
                                             : QStringLiteral("в нем нет таблиц картотеки (data_object, Risk_each_obj, Frequencies)")));
        return DbImportOutcome::Refused;
    }
    // A damaged file, one of a newer program or with columns missing is
    // refused whole, before anything is written.
    src->check();

    DbImportStats stats;
    const history::Action action(working, QStringLiteral("Импорт из файла %1").arg(path));
    Transaction tx(working);
    history::InsertLog added(working);
    Writer work(working, run, QString());
    Importer imp{*src, work, run, stats};
    // A register on a server gets the rows queued and written many to a
    // statement (a round trip each), its INN test from one read.
    const bool server = isPostgres(working);
    std::unique_ptr<ServerRows> queue;
    QHash<QString, int> inns;
    QHash<qint64, QString> queuedInn;
    if (server) {
        inns = registeredSubjects(working);
        queue = std::make_unique<ServerRows>(working, run, QString());
        queue->written = [&](ServerRows::Level level, qint64) {
            ++(level == ServerRows::Subjects ? stats.subjectsAdded : stats.objects);
        };
        queue->rejected = [&](ServerRows::Level level, qint64 key) {
            if (level == ServerRows::Subjects) {
                const QString inn = queuedInn.value(key);
                if (inns.value(inn, -1) == key)
                    inns.remove(inn);
            }
        };
        imp.queue = queue.get();
    }
    // The bases, each with the range of the source's identifiers after it
    // reserved (a server's other programs take identifiers after them).
    auto largest = [&](const QString &table, const QString &key) -> qint64 {
        qint64 most = 0;
        if (!isPostgres(working))
            return most;  // a file's write lock is the run's until it ends
        try {
            for (const SourceRow &r : src->rows(table))
                most = std::max(most, r.value(key).toLongLong());
        } catch (const SourceDamaged &) {
            throw;
        } catch (const SourceError &) {
        }
        return most;
    };
    imp.working = working;
    const qint64 sourceLinks = largest(QStringLiteral("dict_join"), QStringLiteral("id_vd"));
    imp.linkStart = imp.reserve(linkKeyQuery(), sourceLinks + 1);
    imp.linkReserved = isPostgres(working) ? imp.linkStart + sourceLinks : std::numeric_limits<qint64>::max();
    imp.hasRuling = src->hasTable(QStringLiteral("data_ruling"));
    imp.hasLicense = src->hasTable(QStringLiteral("data_license"));

    std::vector<SourceRow> subjects;
    try {
        subjects = src->rows(QStringLiteral("data_subject"));
    } catch (const SourceDamaged &) {
        throw;
    } catch (const SourceError &) {
        run.warn(QStringLiteral("таблица data_subject не найдена"));
        run.abort = true;
    }
    const int subjectFields = src->fieldCount(QStringLiteral("data_subject"));
    const int objectFields = src->fieldCount(QStringLiteral("data_object"));
    const int subjectBase = int(imp.reserve(subjectKeyQuery(), largest(QStringLiteral("data_subject"), QStringLiteral("id_subject")) + 1));
    const int objectBase = int(imp.reserve(objectKeyQuery(), largest(QStringLiteral("data_object"), QStringLiteral("id_object")) + 1));

    // However the run ends from here on, what was copied stays and the log
    // closes with "Готово!".
    auto finish = [&] {
        if (queue)
            queue->flush();
        added.write();
        imp.releaseUnused();
        tx.commit();
        src.reset();
        run.say(QString());
        run.say(kDone);
    };
    try {
    for (std::size_t i = 0; i < subjects.size() && !run.aborted(); ++i) {
        const SourceRow &s = subjects[i];
        run.setOverall(percent(qint64(i) + 1, qint64(subjects.size())));
        const QString inn = s.value(QStringLiteral("inn")).toString();
        if (!imp.fits(QStringLiteral("data_subject"), s, QStringLiteral("субъект ИНН ") + inn, {QStringLiteral("id_subject")}))
            continue;  // an identifier that does not fit: the subject with its objects
        const int srcSubject = int(s.value(QStringLiteral("id_subject")).toLongLong());
        const bool noInn = s.value(QStringLiteral("inn")).isNull();
        int idSubject = server ? (noInn ? -1 : inns.value(inn, -1)) : registeredSubject(work, inn);
        bool registered = false;
        if (idSubject < 0) {
            idSubject = srcSubject + subjectBase;
            const QVariantList v = imp.subjectValues(s, idSubject, subjectFields);
            const QString sql = QStringLiteral("insert into data_subject values (") + placeholders(int(v.size())) + u')';
            if (server) {
                // Counted when written; a rejected one takes its objects along.
                queue->add(ServerRows::Subjects, sql, v, idSubject);
                if (!noInn && !inns.contains(inn)) {
                    inns.insert(inn, idSubject);
                    queuedInn.insert(idSubject, inn);
                }
            } else {
                if (!work.exec(sql, v))
                    continue;  // no objects under a subject that is not there
                ++stats.subjectsAdded;
            }
            // Numbers whose check digits fail are kept (registers hold them),
            // with a warning.
            const QString problems = limits::identifierProblems(inn, s.value(QStringLiteral("OGRN")).toString(),
                                                                limits::subjectKind(s.value(QStringLiteral("id_form_of_activity"))));
            if (!problems.isEmpty())
                run.say(QStringLiteral("Предупреждение: субъект ИНН ") + inn + QStringLiteral(": ") + problems
                        + QStringLiteral(" — сохранено как есть"));
        } else {
            ++stats.duplicates;
            const int choice = settleDuplicate(work, run, queue.get(), idSubject, inn);
            ++(choice == AddObjects ? stats.duplicatesAdded : choice == ReplaceObjects ? stats.replaced : stats.skipped);
            if (choice != AddObjects && choice != ReplaceObjects)
                continue;
            registered = true;
        }
        std::vector<SourceRow> objects;
        try {
            objects = src->rows(QStringLiteral("data_object"), QStringLiteral("id_subject"), srcSubject);
        } catch (const SourceDamaged &) {
            throw;
        } catch (const SourceError &) {
            run.warn(QStringLiteral("таблица data_object не найдена"));
            run.abort = true;
            break;
        }
        for (std::size_t j = 0; j < objects.size() && !run.aborted(); ++j) {
            const SourceRow &o = objects[j];
            if (!imp.fits(QStringLiteral("data_object"), o, QStringLiteral("объект %1 источника").arg(o.value(QStringLiteral("id_object")).toString()),
                          {QStringLiteral("id_object")})) {
                run.setSheet(percent(qint64(j) + 1, qint64(objects.size())));
                continue;  // an identifier that does not fit: the object with its rows
            }
            const int srcObject = int(o.value(QStringLiteral("id_object")).toLongLong());
            const int newId = srcObject + objectBase;
            const QVariantList v = imp.objectValues(o, newId, idSubject, objectFields);
            const QString sql = QStringLiteral("insert into data_object values (") + placeholders(int(v.size())) + u')';
            if (server) {
                queue->add(ServerRows::Objects, sql, v, newId, idSubject);
                run.setSheet(percent(qint64(j) + 1, qint64(objects.size())));
            } else {
                const bool inserted = work.exec(sql, v);
                run.setSheet(percent(qint64(j) + 1, qint64(objects.size())));
                if (!inserted)
                    continue;  // no rows under an object that is not there
                ++stats.objects;
            }
            if (!run.aborted())
                imp.copyRows(srcObject, newId);
        }
        if (registered)
            recountObjects(work, queue.get(), idSubject);
        if (server && queue->queued() >= 20000)
            queue->flush();
    }
    } catch (const SourceDamaged &) {
        // A source that breaks half-way: nothing of it stays.
        src.reset();
        throw;
    } catch (...) {
        // A server has undone the whole transaction at the failed statement:
        // the register stays as it was before the import.
        if (server) {
            src.reset();
            throw;
        }
        finish();
        throw;
    }
    finish();
    stats.refused = run.refused;
    if (statsOut)
        *statsOut = stats;
    return run.aborted() ? DbImportOutcome::Aborted : DbImportOutcome::Completed;
}

} // namespace kt::imp
