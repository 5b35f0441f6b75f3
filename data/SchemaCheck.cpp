/*
 * Compares the names of the tables, columns and views in a register with those that the program's
 * own schema script makes. The wanted names come from running the script in an SQLite database in
 * memory, once for each kind of register, and are kept for the life of the process. The names in
 * the register are read from its SQLite or PostgreSQL catalogue and folded, so both back ends
 * share one comparison. The checks that throw build on that list of gaps, and a source register
 * has its file's integrity tested before its layout.
 */
#include "data/SchemaCheck.h"

#include "data/Backend.h"
#include "data/Db.h"
#include "data/Register.h"

#include <QAtomicInt>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QDir>
#include <QSqlError>
#include <QSqlQuery>

#include <map>

namespace kt {

namespace {


// Names keep the spelling of the script because they are shown in messages; missingSchema() folds
// them only to compare.
struct Layout {
    // Tables in the order the script makes them, each with its columns.
    std::vector<std::pair<QString, QStringList>> tables;
    QStringList views;
};

// A register's own layout: table -> columns (names folded), and its views.
struct Found {
    // Keys and column names are stored folded, so a lookup must fold its name too.
    QHash<QString, QSet<QString>> tables;
    QSet<QString> views;
};

Layout readLayout(const QSqlDatabase &db)
{
    Layout l;
    // Rows of sqlite_master are read in rowid order to keep the script's order. The sqlite_ filter
    // leaves out SQLite's internal tables, such as sqlite_sequence, which no script declares.
    QSqlQuery t = exec(db, QStringLiteral("SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view')"
                                          " AND name NOT LIKE 'sqlite_%' ORDER BY rowid"));
    while (t.next()) {
        const QString name = t.value(0).toString();
        if (t.value(1).toString() == u"view") {
            l.views << name;
            continue;
        }
        QStringList columns;
        QSqlQuery c = exec(db, QStringLiteral("SELECT name FROM pragma_table_info(?) ORDER BY cid"), {name});
        while (c.next())
            columns << c.value(0).toString();
        l.tables.emplace_back(name, columns);
    }
    return l;
}

// The layout of this program's schema script, made once in a database in
// memory.
const Layout &expected(RegisterKind kind)
{
    // The mutex covers the building as well as the map: a second thread waits and then finds the
    // finished layout. The returned reference outlives the lock because std::map never moves its
    // elements and nothing here erases one.
    static QMutex mutex;
    static std::map<int, Layout> made;
    QMutexLocker lock(&mutex);
    const auto it = made.find(int(kind));
    if (it != made.end())
        return it->second;
    static QAtomicInt counter;
    // Qt's connection names are shared by the whole process, so each build takes a number of its
    // own: kt-schema-layout-0, then kt-schema-layout-1.
    const QString name = QStringLiteral("kt-schema-layout-%1").arg(counter.fetchAndAddRelaxed(1));
    Layout l;
    {
        // The handle lives in a block of its own because Qt wants no copy of a connection left
        // when removeDatabase() is called.
        QSqlDatabase mem = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        mem.setDatabaseName(QStringLiteral(":memory:"));
        if (!mem.open())
            throw DbError(QStringLiteral("Не удалось прочитать схему картотеки"));
        for (const QString &sql : schemaStatements(kind))
            exec(mem, sql);
        l = readLayout(mem);
        mem.close();
    }
    QSqlDatabase::removeDatabase(name);
    return made.emplace(int(kind), std::move(l)).first->second;
}

Found foundLayout(const QSqlDatabase &db)
{
    Found f;
    // Only the current schema is searched. Kinds r and p are plain and partitioned tables, v and m
    // are plain and materialized views; a materialized view therefore satisfies a wanted view.
    if (isPostgres(db)) {
        // The server's catalogue, which shows every table whatever the
        // session's rights (information_schema shows only those it may use).
        QSqlQuery t = exec(db, QStringLiteral("SELECT c.relname, c.relkind FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
                                              " WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p', 'v', 'm')"));
        while (t.next()) {
            const QString kind = t.value(1).toString();
            if (kind == u"v" || kind == u"m")
                f.views.insert(asciiFolded(t.value(0).toString()));
            else
                f.tables.insert(asciiFolded(t.value(0).toString()), {});
        }
        // System columns have numbers below 1, and a dropped column stays in pg_attribute with
        // attisdropped set. Without both conditions a dropped column would still count as present.
        QSqlQuery c = exec(db, QStringLiteral("SELECT c.relname, a.attname FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid"
                                              " JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = current_schema()"
                                              " AND c.relkind IN ('r', 'p') AND a.attnum > 0 AND NOT a.attisdropped"));
        while (c.next()) {
            const QString table = asciiFolded(c.value(0).toString());
            if (f.tables.contains(table))
                f.tables[table].insert(asciiFolded(c.value(1).toString()));
        }
        return f;
    }
    QSqlQuery t = exec(db, QStringLiteral("SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view')"));
    while (t.next()) {
        if (t.value(1).toString() == u"view")
            f.views.insert(asciiFolded(t.value(0).toString()));
        else
            f.tables.insert(asciiFolded(t.value(0).toString()), {});
    }
    QSqlQuery c = exec(db, QStringLiteral("SELECT m.name, p.name FROM sqlite_master m, pragma_table_info(m.name) p"
                                          " WHERE m.type = 'table'"));
    while (c.next())
        f.tables[asciiFolded(c.value(0).toString())].insert(asciiFolded(c.value(1).toString()));
    return f;
}

} // namespace

// Gaps come in script order, tables with their columns first and views last. What the register has
// beyond the script is not reported.
QStringList missingSchema(const QSqlDatabase &db, RegisterKind kind)
{
    const Layout &want = expected(kind);
    const Found have = foundLayout(db);
    QStringList missing;
    for (const auto &[table, columns] : want.tables) {
        const auto it = have.tables.constFind(asciiFolded(table));
        if (it == have.tables.constEnd()) {
            // A missing table gives one text; its columns are skipped, as listing them would only
            // repeat the same gap.
            missing << QStringLiteral("таблица %1").arg(table);
            continue;
        }
        for (const QString &c : columns)
            if (!it->contains(asciiFolded(c)))
                missing << QStringLiteral("столбец %1.%2").arg(table, c);
    }
    for (const QString &v : want.views)
        if (!have.views.contains(asciiFolded(v)))
            missing << QStringLiteral("представление %1").arg(v);
    return missing;
}

void checkSchema(const QSqlDatabase &db, const QString &what, RegisterKind kind, const QString &outcome)
{
    const QStringList missing = missingSchema(db, kind);
    if (missing.isEmpty())
        return;
    // The first ones are enough to tell a damaged layout from a foreign file.
    QStringList shown = missing.mid(0, 12);
    // With 15 gaps, 12 are named and the last entry reads "и еще 3".
    if (missing.size() > shown.size())
        shown << QStringLiteral("и еще %1").arg(missing.size() - shown.size());
    // The flag picks the noun and also the pronoun that agrees with it in gender.
    const bool working = kind == RegisterKind::Working;
    throw DbError(QStringLiteral("%1 %2 не подходит для команды %3: в %4 нет того, с чем работает программа (%5); %6")
                      .arg(working ? QStringLiteral("Картотека") : QStringLiteral("Файл загрузки"), registerDisplayName(db), what,
                           working ? QStringLiteral("ней") : QStringLiteral("нем"), shown.join(QStringLiteral(", ")), outcome));
}

QStringList integrityProblems(const QSqlDatabase &db, int limit)
{
    if (isPostgres(db))
        return {};
    QSqlQuery q(db);
    QStringList problems;
    // A check that cannot even start counts as a problem, so the caller never takes it for a sound
    // file.
    if (!q.exec(QStringLiteral("PRAGMA quick_check"))) {
        problems << q.lastError().text();
        return problems;
    }
    // A sound file gives the single row "ok", which is not a problem; reading stops once `limit`
    // texts are collected.
    while (q.next() && problems.size() < limit) {
        const QString row = q.value(0).toString();
        if (row != QLatin1String("ok"))
            problems << row;
    }
    // next() returns false both at the end and on an error; the error is looked up so that a
    // failed read does not pass for an empty result.
    if (problems.isEmpty() && q.lastError().isValid())
        problems << q.lastError().text();
    return problems;
}

void checkSource(const QSqlDatabase &db, const QString &what)
{
    const QString outcome = QStringLiteral("ничего не записано");
    // Integrity goes first, so a damaged file is reported as damaged rather than as lacking
    // tables. For a server register this list is empty and only the layout decides.
    const QStringList problems = integrityProblems(db);
    if (!problems.isEmpty())
        throw DbError(QStringLiteral("Файл картотеки %1 поврежден; команда %2 не выполнена, %3\nПодробности: %4")
                          .arg(QDir::toNativeSeparators(registerDisplayName(db)), what, outcome, problems.join(QStringLiteral("; "))));
    checkSchema(db, what, RegisterKind::Working, outcome);
}

} // namespace kt
