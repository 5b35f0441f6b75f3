/*
 * Fills a register database with pseudo-random rows inside one transaction. The dictionaries come
 * first when asked for, then the subjects, each with its objects, and under each object the links,
 * violations and per-object tables; a second pass then updates articles, types and inspection
 * dates. All randomness comes from generators seeded from the caller's seed, so the same seed and
 * starting tables give the same rows. That holds only while the order and number of draws stay as
 * they are: a draw added in the middle shifts every later value from that generator.
 */
#include "bench/risk/QuirkyRegister.h"

#include "data/Db.h"

#include <QDate>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <random>

namespace kt::risk::fixture {

namespace {

// All draws advance one engine. In orNull the value is drawn by the caller before the NULL
// decision, so a NULL uses up as many draws as a value does.
class Rng {
public:
    explicit Rng(quint64 seed) : m_gen(seed) {}
    // n must be at least 1, since upTo(0) would ask for the invalid range 0..-1.
    int upTo(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_gen); }  // 0..n-1
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(m_gen) < p; }
    double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(m_gen); }
    // A value or, with probability p, NULL.
    QVariant orNull(const QVariant &v, double p) { return chance(p) ? QVariant() : v; }

private:
    std::mt19937_64 m_gen;
};

// Prepares its statement once and runs it again for each row. A failed prepare or insert throws
// DbError with the SQL text, which ends the fill before its commit.
class Inserter {
public:
    Inserter(const QSqlDatabase &db, const QString &sql) : m_q(db)
    {
        if (!m_q.prepare(sql))
            throw DbError(m_q.lastError().text() + QStringLiteral("\n") + sql);
    }
    // Binds by position, so the list must follow the order of the question marks; literals written
    // into the SQL take no position.
    void operator()(const QVariantList &values)
    {
        for (int i = 0; i < values.size(); ++i)
            m_q.bindValue(i, values.at(i));
        if (!m_q.exec())
            throw DbError(m_q.lastError().text() + QStringLiteral("\n") + m_q.lastQuery());
    }

private:
    QSqlQuery m_q;
};

constexpr int kClasses = 24;    // ids 1..24; 25 is linked but not in the classification
constexpr int kArticles = 40;   // ids 101..140

} // namespace

Counts fill(const QSqlDatabase &db, int subjects, quint64 seed, bool dictionaries)
{
    Rng rng(seed);
    Counts counts;
    Transaction tx(db);
    if (dictionaries) {
        // The register's own dictionaries give way to the fixture's.
        for (const char *t : {"Scale", "dict_ved_class", "dict_vd_pop", "dict_work", "dict_article_of_law", "Health_demage", "Frequencies"})
            exec(db, QStringLiteral("DELETE FROM ") + QString::fromLatin1(t));
        // Scale: labels sort as text ("10" between "1" and "2"); borders not sorted by label.
        Inserter scale(db, QStringLiteral("INSERT INTO Scale (name, border) VALUES (?, ?)"));
        // Sorted as text the labels run 1, 10, 2, 3 and the borders fall: 0.02, 0.005, 0.0005,
        // 0.00002. Sorted as numbers, 10 would come last with a border above those of 2 and 3.
        scale({QStringLiteral("1"), 0.02});
        scale({QStringLiteral("2"), 0.0005});
        scale({QStringLiteral("10"), 0.005});
        scale({QStringLiteral("3"), 0.00002});
        Inserter cls(db, QStringLiteral("INSERT INTO dict_ved_class (id_ved_class, parent, name, id_type_law, P, U) VALUES (?, 0, ?, ?, ?, ?)"));
        // No column list here or for dict_work, so a row must fill the whole table in its column
        // order: 8 values here (type and seven selectors), 11 there (type and two groups of five).
        Inserter pop(db, QStringLiteral("INSERT INTO dict_vd_pop VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
        Inserter work(db, QStringLiteral("INSERT INTO dict_work VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        for (int c = 1; c <= kClasses; ++c) {
            cls({c, QStringLiteral("Вид %1").arg(c), c % 4 == 0 ? 2 : 1, rng.orNull(rng.real(0.5, 3), 0.1), rng.orNull(rng.real(0.5, 3), 0.1)});
            const int popRows = c == 7 ? 0 : (c == 11 ? 2 : 1);  // a type without selectors, one with two rows
            for (int r = 0; r < popRows; ++r) {
                QVariantList v{c};
                // A selector is normally 1..3; about one in twenty is 0 or 4, outside that range.
                for (int g = 0; g < 7; ++g)
                    v << (rng.chance(0.05) ? QVariant(rng.chance(0.5) ? 0 : 4) : QVariant(1 + rng.upTo(3)));
                // Index 0 holds the type id, so this empties the first selector. It happens after
                // the draws and leaves the random sequence unchanged.
                if (c == 5)
                    v[1] = QVariant();
                pop(v);
            }
            // Types 5, 10, 15 and 20 get no row; 6, 12, 18 and 24 get two, drawn separately; the
            // others get one.
            const int workRows = c % 5 == 0 ? 0 : (c % 6 == 0 ? 2 : 1);
            QVariantList first;
            for (int r = 0; r < workRows; ++r) {
                QVariantList v{c};
                for (int i = 0; i < 5; ++i)
                    v << rng.orNull(rng.real(0, 0.01), 0.1);
                for (int i = 0; i < 5; ++i)
                    v << rng.orNull(rng.real(0, 1), 0.1);
                work(v);
                if (r == 0)
                    first = v;
            }
            // Type 12 already has two rows, so repeating its first makes three. The literal row
            // would serve only if the rule for workRows gave type 12 none.
            if (c == 12)
                work(first.isEmpty() ? QVariantList{c, 0.001, 0, 0, 0, 0, 1, 0, 0, 0, 0} : first);  // identical rows merge
        }
        Inserter art(db, QStringLiteral(
            "INSERT INTO dict_article_of_law (id_article_of_law, parent, short_name, id_type_law, cust_food, cust_product,"
            " cust_service, work, pop_water, pop_soil, pop_air) VALUES (?, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        for (int a = 101; a < 101 + kArticles; ++a) {
            QVariantList v{a, QStringLiteral("ст. %1").arg(a), a % 3 == 0 ? 2 : 1};
            for (int g = 0; g < 7; ++g)
                v << rng.orNull(rng.chance(0.4) ? 1 : 0, 0.05);
            art(v);
        }
        Inserter hd(db, QStringLiteral("INSERT INTO Health_demage VALUES (?, ?, ?, ?, ?)"));
        Inserter fr(db, QStringLiteral("INSERT INTO Frequencies VALUES (?, ?, ?)"));
        // Runs to 25, so the type missing from the classification still has coefficients.
        for (int c = 1; c <= kClasses + 1; ++c) {
            for (int a = 101; a < 101 + kArticles; ++a) {
                // Skips the pair in both tables. Of the pairs that remain, about 5% get a damage
                // row but no frequency, and doubled rows have their values drawn separately.
                if (rng.chance(0.1))
                    continue;  // no coefficients for this pair
                const int hdRows = rng.chance(0.03) ? 2 : 1;
                for (int r = 0; r < hdRows; ++r)
                    hd({a, c, rng.orNull(rng.real(0, 1), 0.03), rng.orNull(rng.real(0, 1), 0.03), rng.orNull(rng.real(0, 1), 0.03)});
                if (!rng.chance(0.05)) {
                    const int frRows = rng.chance(0.03) ? 2 : 1;
                    for (int r = 0; r < frRows; ++r)
                        fr({a, c, rng.orNull(rng.real(0.01, 1), 0.03)});
                }
            }
        }
    }
    // New ids continue after the highest present, or start at 1 in an empty table, so repeated
    // calls add subjects without colliding with earlier ones.
    const qint64 firstSubject = scalar(db, QStringLiteral("SELECT coalesce(max(id_subject), 0) FROM data_subject")).toLongLong() + 1;
    qint64 nextObject = scalar(db, QStringLiteral("SELECT coalesce(max(id_object), 0) FROM data_object")).toLongLong() + 1;
    qint64 nextVd = scalar(db, QStringLiteral("SELECT coalesce(max(id_vd), 0) FROM dict_join")).toLongLong() + 1;

    Inserter subj(db, QStringLiteral("INSERT INTO data_subject (id_subject, INN, name, R_class_mr, soc, R_class_806) VALUES (?, ?, ?, ?, ?, ?)"));
    Inserter obj(db, QStringLiteral("INSERT INTO data_object (id_object, id_subject, name, code_ter, vd, soc) VALUES (?, ?, ?, ?, ?, ?)"));
    Inserter join(db, QStringLiteral("INSERT INTO dict_join VALUES (?, ?, ?, ?)"));
    // The literal 0 takes no placeholder, so the sixth bound value, the link's id, lands in the
    // seventh column.
    Inserter viol(db, QStringLiteral("INSERT INTO data_statistic_voilations VALUES (?, ?, ?, ?, ?, 0, ?)"));
    Inserter popu(db, QStringLiteral("INSERT INTO Data_Object_population VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    Inserter insp(db, QStringLiteral("INSERT INTO data_last_inspection VALUES (?, NULL, ?, ?)"));
    Inserter lab(db, QStringLiteral("INSERT INTO data_inpection_statistics VALUES (?, ?, ?, ?)"));
    Inserter lic(db, QStringLiteral("INSERT INTO data_license (id_object, number_license, id_vd) VALUES (?, 'Л-1', 0)"));
    Inserter rul(db, QStringLiteral("INSERT INTO data_ruling (id_object, number_ruling, id_vd) VALUES (?, 'П-1', 0)"));
    Inserter work(db, QStringLiteral("INSERT INTO Data_Object_work (N, Population_name, id_vd, id_object) VALUES (?, 'работающие', ?, ?)"));

    for (int i = 0; i < subjects; ++i) {
        const qint64 s = firstSubject + i;
        subj({s, QString::number(7700000000LL + s), QStringLiteral("Субъект %1").arg(s),
              rng.orNull(rng.upTo(4), 0.2), rng.chance(0.5) ? 1 : 0, 0});
        ++counts.subjects;
        const int objects = rng.chance(0.05) ? 0 : 1 + rng.upTo(5);  // some subjects have no objects
        const bool pseudo = rng.chance(0.15);
        // The pseudo-object, if there is one, comes last: with 2 objects, k = 0 and 1 are ordinary
        // and k = 2 is the pseudo-object. A subject with no objects can still get one, at k = 0.
        for (int k = 0; k < objects + (pseudo ? 1 : 0); ++k) {
            const bool vd = k == objects;
            const qint64 o = nextObject++;
            obj({o, s, QStringLiteral("Объект %1").arg(o), vd ? 0 : 29, vd ? 1 : 0, rng.orNull(rng.chance(0.3) ? 1 : 0, 0.05)});
            // Pseudo-objects are left out of this count, though their links and violations are
            // counted below.
            if (!vd)
                ++counts.objects;
            const int links = rng.chance(0.08) ? 0 : 1 + rng.upTo(3);
            QList<qint64> vds;
            // The starting value is never used, because a repeat needs l > 0. A repeated type
            // still gets a link id of its own.
            int lastClass = 1;
            for (int l = 0; l < links; ++l) {
                // Now and then the same type twice on one object, or a type outside the classification.
                const int c = (l > 0 && rng.chance(0.1)) ? lastClass : (rng.chance(0.02) ? kClasses + 1 : 1 + rng.upTo(kClasses));
                lastClass = c;
                const qint64 v = nextVd++;
                vds << v;
                // The law type follows the same rule as in dict_ved_class; change both together or
                // links will disagree with the classification.
                join({c, o, c % 4 == 0 ? 2 : 1, v});
                ++counts.links;
                // The link is already stored, counted and listed in vds, so later rows of a
                // pseudo-object may still refer to it.
                if (rng.chance(0.12))
                    continue;  // a link without articles
                const int articles = 1 + rng.upTo(5);
                for (int a = 0; a < articles; ++a) {
                    const int art = 101 + rng.upTo(kArticles);
                    // Only the type changes; the row keeps the id of the link it was made for.
                    const int vc = rng.chance(0.05) ? 1 + rng.upTo(kClasses) : c;  // violation recorded under another type
                    viol({o, art, vc, 1, rng.orNull(rng.upTo(6), 0.05), v});
                    ++counts.violations;
                    if (rng.chance(0.03)) {  // the same article twice
                        viol({o, art, vc, 1, rng.upTo(6), v});
                        ++counts.violations;
                    }
                }
            }
            // Ordinary objects, and pseudo-objects without links, get 0 and use no draw; otherwise
            // one of this object's link ids is picked.
            auto vdOf = [&]() -> QVariant { return vd && !vds.isEmpty() ? QVariant(vds[rng.upTo(int(vds.size()))]) : QVariant(0); };
            // The second chance is tried only if the first fails: 10% no rows, 9% two, 81% one.
            // The inspection and laboratory counts below work alike.
            const int popRows = rng.chance(0.1) ? 0 : (rng.chance(0.1) ? 2 : 1);
            for (int r = 0; r < popRows; ++r) {
                QVariantList v{o};
                for (int g = 0; g < 7; ++g)
                    v << rng.orNull(rng.chance(0.3) ? 0 : rng.upTo(5000), 0.04);
                v << vdOf();
                popu(v);
            }
            const int inspRows = rng.chance(0.2) ? 0 : (rng.chance(0.1) ? 2 : 1);
            // About 30% of rows take a fixed number instead of vdOf(): 7 for the first row, 6 for
            // the second, whatever links the object has.
            for (int r = 0; r < inspRows; ++r)
                insp({o, rng.orNull(rng.upTo(5), 0.1), rng.chance(0.3) ? QVariant(7 - r) : vdOf()});
            const int labRows = rng.chance(0.2) ? 0 : (rng.chance(0.1) ? 2 : 1);
            for (int r = 0; r < labRows; ++r)
                lab({o, rng.orNull(rng.upTo(20), 0.1), rng.orNull(rng.upTo(5), 0.1), rng.chance(0.3) ? QVariant(9 - r) : vdOf()});
            const int licences = rng.chance(0.7) ? 0 : 1 + rng.upTo(3);
            for (int r = 0; r < licences; ++r)
                lic({o});
            const int rulings = rng.chance(0.7) ? 0 : 1 + rng.upTo(3);
            for (int r = 0; r < rulings; ++r)
                rul({o});
            const int workRows = rng.chance(0.3) ? 0 : 1 + rng.upTo(2);
            for (int r = 0; r < workRows; ++r)
                work({rng.orNull(rng.upTo(300), 0.05), vdOf(), o});
        }
    }
    // What the activity-type risk, ranks and planning read besides, from a
    // generator of its own (the rows above stay as they were): the articles'
    // three group flags, the types' norms and direction codes (codes outside
    // 1 and 2 and empty ones among them), the last-inspection dates of some
    // rows (up to a few years after today).
    {
        // Seed 1 gives 7936 here. Unsigned arithmetic wraps for huge seeds, so any seed is
        // accepted.
        Rng more(seed * 7919 + 17);
        if (dictionaries) {
            // The fixed order ties each draw to the same article on every run. Ids are collected
            // first, so the table is not updated while it is being read.
            QSqlQuery arts = exec(db, QStringLiteral("SELECT id_article_of_law FROM dict_article_of_law ORDER BY id_article_of_law"));
            QList<qint64> ids;
            while (arts.next())
                ids << arts.value(0).toLongLong();
            for (const qint64 a : ids)
                exec(db, QStringLiteral("UPDATE dict_article_of_law SET cust = ?, pop = ? WHERE id_article_of_law = ?"),
                     {more.orNull(more.chance(0.5) ? 1 : 0, 0.05), more.orNull(more.chance(0.4) ? 1 : 0, 0.05), a});
            for (int c = 1; c <= kClasses; ++c) {
                // The norm runs from 0.5 to 8.0 in steps of 0.5, or is NULL.
                QVariantList v{more.orNull(double(1 + more.upTo(16)) / 2.0, 0.05)};
                // Before NULLs, the nested chances give code 2 in 25% of cases, 1 in 30%, 3 in 9%
                // and 0 in 36%.
                for (int d = 0; d < 6; ++d)
                    v << more.orNull(QVariant(more.chance(0.25) ? 2 : (more.chance(0.4) ? 1 : (more.chance(0.2) ? 3 : 0))), 0.05);
                // Must come last, as it fills the placeholder in the WHERE clause.
                v << c;
                exec(db, QStringLiteral("UPDATE dict_ved_class SET norm = ?, work = ?, cust = ?, pop = ?, child = ?, zpp = ?, epid = ?"
                                        " WHERE id_ved_class = ?"), v);
            }
        }
        // Takes every undated row in the table, including those an earlier call left undated, so a
        // later call may date them.
        QSqlQuery insp = exec(db, QStringLiteral("SELECT rowid FROM data_last_inspection WHERE date_last_inspection IS NULL ORDER BY rowid"));
        QList<qint64> rows;
        while (insp.next())
            rows << insp.value(0).toLongLong();
        for (const qint64 r : rows) {
            if (more.chance(0.3))
                continue;
            // Dates run from 2018-01-01 to 2027-12-29, 3649 days later.
            const QDate d = QDate(2018, 1, 1).addDays(more.upTo(10 * 365));
            exec(db, QStringLiteral("UPDATE data_last_inspection SET date_last_inspection = ? WHERE rowid = ?"), {d.toString(Qt::ISODate), r});
        }
    }
    tx.commit();
    return counts;
}

} // namespace kt::risk::fixture
