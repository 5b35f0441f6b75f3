/*
 * Reads and edits the dictionary tables: the class tree, subject types, law articles and law
 * types, regions, districts and the OKVED list. The functions share no state: they take a
 * connection, run their statements through exec() or scalar(), and let DbError pass to the caller.
 * Readers copy the whole result into a list before returning, so no query stays open behind them.
 * Adding a type or an article first obtains a key, then inserts the row and returns that key.
 */
#include "data/Dictionaries.h"

#include "data/Db.h"
#include "data/DataDriver.h"
#include "data/MaxId.h"

#include <QHash>
#include <QSet>
#include <QSqlQuery>

namespace kt::dicts {

namespace {
// The null is typed as a string, so an empty text is stored as NULL rather than as an empty value.
QVariant textOrNull(const QString &s) { return s.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(s); }
} // namespace

QList<VedClassRow> vedClasses(const QSqlDatabase &db)
{
    // In the table's order, which the tree shows among siblings (a file
    // keeps the order rows were written in; a server the order it stores
    // them in).
    QList<VedClassRow> rows;
    QSqlQuery q = exec(db, QStringLiteral(
        "select id_ved_class, parent, name, id_type_law, work, cust, pop, norm from dict_ved_class"));
    // The fields are filled by position, so the select list and the order of VedClassRow's members
    // must change together. A NULL parent becomes 0 through toInt(), while the last five columns
    // stay variants and keep NULL distinct from 0.
    while (q.next())
        rows.append(VedClassRow{q.value(0).toInt(), q.value(1).toInt(), q.value(2).toString(), q.value(3), q.value(4),
                                q.value(5), q.value(6), q.value(7)});
    return rows;
}

// The order of the arguments (norm, cust, work, pop) differs from the column order vedClasses()
// reads (work, cust, pop, norm). Values are bound as given, so a null variant clears its column.
void postVedClassNorm(const QSqlDatabase &db, int idVedClass, const QVariant &norm, const QVariant &cust,
                      const QVariant &work, const QVariant &pop)
{
    exec(db, QStringLiteral("update dict_ved_class set norm = ? where id_ved_class = ?"), {norm, idVedClass});
    exec(db, QStringLiteral("update dict_ved_class set cust = ?, work = ?, pop = ? where id_ved_class = ?"),
         {cust, work, pop, idVedClass});
}

// Rewrites the path of the classes reachable from parent key 0 and returns how many were written.
// With classes 1 and 2 under 0 and class 5 under 1, the paths become "1.", "2." and "1.5.", and
// the result is 3. A class whose parents do not lead up to 0 keeps its old path and is not
// counted.
int rebuildVedClassPaths(const QSqlDatabase &db)
{
    QHash<int, QList<int>> children;
    {
        // Read to its end and finished before anything else runs on the
        // connection (a server runs one statement at a time on it).
        QSqlQuery q = exec(db, QStringLiteral("select id_ved_class, parent from dict_ved_class order by id_ved_class"));
        // A NULL parent reads as 0 here, so such a class counts as top-level.
        while (q.next())
            children[q.value(1).toInt()].append(q.value(0).toInt());
    }
    // One transaction covers all the updates: if one fails, the exception leaves the function and
    // the guard undoes the paths already rewritten.
    Transaction tr(db);
    QSet<int> done;
    // An explicit stack replaces recursion, so a deep tree cannot exhaust the call stack.
    QList<QPair<int, QString>> todo{{0, QString()}};  // parent key, prefix
    while (!todo.isEmpty()) {
        const auto [parent, prefix] = todo.takeLast();
        const QList<int> kids = children.value(parent);
        // Children are pushed in reverse because takeLast() takes the newest entry: of siblings 1
        // and 2, the branch of 1 is then walked first.
        for (auto it = kids.crbegin(); it != kids.crend(); ++it) {
            const int id = *it;
            if (done.contains(id))
                continue;  // a class listed under itself or reached twice
            done.insert(id);
            const QString path = prefix + QString::number(id) + QLatin1Char('.');
            exec(db, QStringLiteral("update dict_ved_class set path = ? where id_ved_class = ?"), {path, id});
            todo.append({id, path});
        }
    }
    tr.commit();
    return int(done.size());
}

QList<TypeRow> subjectTypes(const QSqlDatabase &db)
{
    QList<TypeRow> rows;
    QSqlQuery q = exec(db, QStringLiteral("select id_type, name from dict_type order by id_type"));
    while (q.next())
        rows.append(TypeRow{q.value(0).toInt(), q.value(1).toString()});
    return rows;
}

int addSubjectType(const QSqlDatabase &db, const QString &name)
{
    const int id = nextTypeId(db);
    // Qt's SQL drivers write a null QString as NULL, so a null name is replaced before binding.
    exec(db, QStringLiteral("insert into dict_type (id_type, name) values (?, ?)"),
         {id, name.isNull() ? QStringLiteral("") : name});
    return id;
}

void deleteSubjectType(const QSqlDatabase &db, int idType)
{
    // A key that matches no row deletes nothing and raises no error; deleteArticle() behaves the
    // same way.
    exec(db, QStringLiteral("delete from dict_type where id_type = ?"), {idType});
}

QList<ArticleRow> articles(const QSqlDatabase &db)
{
    QList<ArticleRow> rows;
    QSqlQuery q = exec(db, QStringLiteral(
        "select id_article_of_law, short_name, full_name, id_type_law, cust_food, cust_service, cust_product, work, "
        "pop_air, pop_soil, pop_water from dict_article_of_law order by id_article_of_law"));
    while (q.next()) {
        ArticleRow r;
        r.id = q.value(0);
        r.shortName = q.value(1);
        r.fullName = q.value(2);
        r.idTypeLaw = q.value(3);
        // Columns 4 to 10 become flags 0 to 6, so flags[3] is work and flags[6] is pop_water. A
        // NULL reads as false.
        for (int f = 0; f < 7; ++f)
            r.flags[f] = q.value(4 + f).toBool();
        rows.append(r);
    }
    return rows;
}

// The flags must come in the order articles() returns them. id_type_law is not among the inserted
// columns, so a new article gets that column's default.
int addArticle(const QSqlDatabase &db, const QString &shortName, const QString &fullName, const bool flags[7])
{
    const int id = nextArticleId(db);
    // Three values here and seven flags below fill the ten placeholders in the order of the column
    // list.
    QVariantList values{id, textOrNull(shortName), textOrNull(fullName)};
    for (int f = 0; f < 7; ++f)
        values << flags[f];  // bound Booleans: 0/1 in a file, BOOLEAN on a server
    exec(db, QStringLiteral(
        "insert into dict_article_of_law (id_article_of_law, short_name, full_name, cust_food, cust_service, "
        "cust_product, work, pop_air, pop_soil, pop_water) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"), values);
    return id;
}

void deleteArticle(const QSqlDatabase &db, int idArticle)
{
    exec(db, QStringLiteral("delete from dict_article_of_law where id_article_of_law = ?"), {idArticle});
}

QList<QPair<QVariant, QString>> lawTypes(const QSqlDatabase &db)
{
    QList<QPair<QVariant, QString>> types;
    QSqlQuery q = exec(db, QStringLiteral("select id_type_law, Short_name from dict_type_law order by id_type_law"));
    while (q.next())
        types.append({q.value(0), q.value(1).toString()});
    return types;
}

QString lawShortName(const QSqlDatabase &db, const QVariant &idTypeLaw)
{
    if (idTypeLaw.isNull())
        return {};
    const QVariant v = scalar(db, QStringLiteral("select Short_name from dict_type_law where id_type_law = ?"),
                              {paramInt(idTypeLaw)});
    // A missing row and a NULL name both arrive as null, and the key itself is then shown: key 7
    // without a row gives "7".
    return v.isNull() ? idTypeLaw.toString() : v.toString();
}

QList<QVariantList> regions(const QSqlDatabase &db)
{
    QList<QVariantList> rows;
    QSqlQuery q = exec(db, QStringLiteral("select id_ter, name, code from dict_ter order by id_ter"));
    while (q.next())
        rows.append({q.value(0), q.value(1).toString(), q.value(2).isNull() ? QVariant() : QVariant(q.value(2).toLongLong())});
    return rows;
}

QList<QVariantList> districts(const QSqlDatabase &db)
{
    QList<QVariantList> rows;
    QSqlQuery q = exec(db, QStringLiteral("select dist_code, dist_name, OKTMO from dict_okato order by dist_code"));
    // Unlike in regions(), the three values are handed over as the driver delivers them, with NULL
    // kept in the name too.
    while (q.next())
        rows.append({q.value(0), q.value(1), q.value(2)});
    return rows;
}

QList<OkvedRow> okved(const QSqlDatabase &db)
{
    QList<OkvedRow> rows;
    // A NULL id_parent reads as 0, so callers cannot tell it from a stored 0.
    QSqlQuery q = exec(db, QStringLiteral("select id_okved, id_parent, name, OKVED from dict_okved order by id_okved"));
    while (q.next())
        rows.append(OkvedRow{q.value(0).toInt(), q.value(1).toInt(), q.value(2).toString(), q.value(3).toString()});
    return rows;
}

} // namespace kt::dicts
