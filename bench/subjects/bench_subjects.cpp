// Benchmark of the subjects list: a register with N generated subjects (and
// their objects) is opened as the "Субъекты" tab shows it, searched, filtered
// by a title filter and refreshed; each step is timed beside a plain SELECT of
// the same rows into memory in the same run, and the ratio printed.
//
//   bench_subjects [--subjects N] [--runs R] [--keep FILE]
#include "data/Db.h"
#include "data/Register.h"
#include "register/SubjectsGrid.h"
#include "register/SubjectsList.h"
#include "register/SubjectsTable.h"

#include "grid/Grid.h"

#include <QApplication>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <functional>

using namespace kt;

namespace {
QTextStream out(stdout);

// Writes the same pseudo-random register for a given count, since the seed is fixed, so figures of
// separate runs can be compared. Everything goes in one transaction: without it SQLite would
// commit each insert on its own, and filling 100000 subjects would take far longer. A failed
// insert throws DbError, which main() turns into exit status 1.
void fill(const QSqlDatabase &db, int subjects)
{
    const QStringList forms = {"ООО", "АО", "ЗАО", "ИП", "МУП", "ГБУЗ", "МБДОУ"};
    const QStringList words = {"Ромашка", "Северный", "Поморье", "Двина", "Ленинградский", "Беломорье", "Лесник",
                               "Хлеб", "Молоко", "Рыбак", "Аптека", "Уют", "Сервис", "Торг", "Мастер", "Здоровье"};
    const QStringList towns = {"Архангельск", "Северодвинск", "Котлас", "Новодвинск", "Коряжма", "Мирный", "Онега"};
    QRandomGenerator rng(42);
    Transaction tx(db);
    QSqlQuery s(db), o(db);
    s.prepare("insert into data_subject (id_subject, INN, name, OKVED, adr_MO, adr_index, adr_street, adr_building, "
              "OGRN, date_registration, id_form_of_activity, id_type, R_class_mr, obj_count, soc, category, year, "
              "R_class_806) values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    o.prepare("insert into data_object (id_object, id_subject, name, vd, soc) values (?,?,?,?,0)");
    int object = 0;
    for (int i = 1; i <= subjects; ++i) {
        // About one subject in four gets the 12-digit INN and form of activity 2; the others get
        // 10 digits and form 1.
        const bool ip = rng.bounded(4) == 0;
        const QString name = (ip ? QStringLiteral("ИП") : forms.at(rng.bounded(forms.size())))
                             + QStringLiteral(" «") + words.at(rng.bounded(words.size())) + QLatin1Char('-')
                             + QString::number(rng.bounded(1000)) + QStringLiteral("»");
        // The prefix is 29 or 78 (29 + 49), each for about half of the subjects, so the title
        // filter "29%" below has a predictable share to find. The rest is padded with zeros: a
        // draw of 4711 gives 2900004711, or 290000004711 when ip is set.
        const QString inn = QString::number(29 + rng.bounded(2) * 49) + QString::number(rng.bounded(100000000)).rightJustified(ip ? 10 : 8, '0');
        // The values stand in the column order of the insert above, as they are bound by position;
        // a new column needs its value at the same place here. The upper bound of bounded() is
        // exclusive, so bounded(1, 7) gives classes 1 to 6. The date parts need no padding and
        // always form a real date: draws of 5, 2 and 7 give 2015-03-17.
        const QVariantList v = {i, inn, name, QStringLiteral("47.11"), towns.at(rng.bounded(towns.size())),
                                QString::number(163000 + rng.bounded(1000)), QStringLiteral("ул. Ленина"),
                                QString::number(1 + rng.bounded(120)), QString::number(1022900000000LL + i),
                                QStringLiteral("20%1-0%2-1%3").arg(10 + rng.bounded(14)).arg(1 + rng.bounded(9)).arg(rng.bounded(10)),
                                ip ? 2 : 1, QStringLiteral("Общепит,"), rng.bounded(1, 7), 0, rng.bounded(2),
                                QString::number(1 + rng.bounded(6)), 2024 + rng.bounded(3), rng.bounded(1, 7)};
        for (int k = 0; k < v.size(); ++k)
            s.bindValue(k, v.at(k));
        if (!s.exec())
            throw DbError(s.lastError().text());
        // From 0 to 5 objects, 2.5 on average, so 100000 subjects bring about 250000 objects.
        // Subjects without objects occur too.
        const int n = int(rng.bounded(6));
        for (int k = 0; k < n; ++k) {
            // The object number runs on across subjects, which keeps id_object unique and leaves
            // the total for the line printed at the end.
            o.bindValue(0, ++object);
            o.bindValue(1, i);
            o.bindValue(2, name);
            // k reaches 4 only when five objects were drawn, so about one subject in six has a
            // single object with vd = 1.
            o.bindValue(3, k == 4 ? 1 : 0);
            if (!o.exec())
                throw DbError(o.lastError().text());
        }
    }
    tx.commit();
    out << "register: " << subjects << " subjects, " << object << " objects\n";
}

// Rows of a select held in memory, as a plain client would.
int plainSelect(const QSqlDatabase &db, const QString &sql, const QVariantList &values = {})
{
    // The yardstick for the list: every value is fetched and kept until the end, so the time
    // covers reading and storing the whole result and not just starting the query.
    QSqlQuery q = exec(db, sql, values);
    QList<QVariantList> rows;
    const int n = q.record().count();
    while (q.next()) {
        QVariantList r;
        r.reserve(n);
        for (int i = 0; i < n; ++i)
            r << q.value(i);
        rows << r;
    }
    return int(rows.size());
}

// Returns the shortest of the runs in milliseconds. `before` prepares each run outside the clock.
// At least one run is needed, or the starting value 1e300 comes back; main() sees to that.
double best(int runs, const std::function<void()> &f, const std::function<void()> &before = {})
{
    double b = 1e300;
    for (int r = 0; r < runs; ++r) {
        if (before)
            before();
        QElapsedTimer t;
        t.start();
        f();
        b = std::min(b, double(t.nsecsElapsed()) / 1e6);
    }
    return b;
}

// A ratio above 1 means that the list is slower than its yardstick. For the filter steps the two
// row counts show whether both sides handled the same amount. The flush brings each line out
// before the next long step begins.
void report(const char *step, double ours, double plain, int rowsOurs, int rowsPlain)
{
    out << QString::asprintf("%-34s %9.1f ms   plain SELECT %9.1f ms   ratio %5.2f   rows %d / %d\n", step, ours,
                             plain, ours / plain, rowsOurs, rowsPlain);
    out.flush();
}
} // namespace

int main(int argc, char **argv)
{
    // Has to come before QApplication is constructed, which is when Qt chooses its platform
    // plugin. A platform set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments();
    int subjects = 100000, runs = 3;
    QString keep;
    // The last argument is never taken as an option, because an option needs a value after it.
    // Unknown arguments are passed over.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--subjects"))
            subjects = args.at(i + 1).toInt();
        else if (args.at(i) == QLatin1String("--runs"))
            runs = std::max(1, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--keep"))
            keep = args.at(i + 1);
    }
    try {
        QTemporaryDir dir;
        const QString path = keep.isEmpty() ? dir.filePath(QStringLiteral("Base.db")) : keep;
        // A file already present at the --keep path is deleted, so the option must not name a
        // register that is still needed.
        QFile::remove(path);
        createRegister(path, RegisterKind::Working);
        QSqlDatabase db = openRegister(path, QStringLiteral("bench"));
        QElapsedTimer t;
        t.start();
        fill(db, subjects);
        out << QString::asprintf("fill: %.1f s\n", t.elapsed() / 1000.0);

        // Declared after the connection and the temporary folder, so it is destroyed before them.
        // The steps below share this one page and each starts from the state the previous one
        // left, so their order matters.
        subjects::SubjectsPage page(db);
        page.resize(1456, 800);
        page.show();
        subjects::SubjectsList *list = page.list();
        MemTable &table = page.table();
        const QString sql = subjects::selectSql();
        // The same select restricted in SQL.
        auto where = [&sql](const QString &condition) {
            // Relies on the select holding " ORDER BY " once, with these spaces, and no outer
            // WHERE of its own. If the text is not found, the select comes back unrestricted.
            return QString(sql).replace(QStringLiteral(" ORDER BY "), QStringLiteral(" WHERE ") + condition + QStringLiteral(" ORDER BY "));
        };

        const double open = best(runs, [&] { table.close(); page.open(); });
        int plainRows = 0;
        const double plainOpen = best(runs, [&] { plainRows = plainSelect(db, sql); });
        report("open (with obj_count1)", open, plainOpen, table.recordCount(), plainRows);
        // Here the list's own select takes the place of "ours" and the bare table is the
        // yardstick, so the ratio shows what the select costs beyond reading data_subject.
        const double plainTable = best(runs, [&] { plainRows = plainSelect(db, QStringLiteral("select * from data_subject")); });
        report("  plain SELECT * from data_subject", plainOpen, plainTable, plainRows, plainRows);

        // Search: "ром" in the names, as the quick-search timer applies it.
        const double search = best(runs, [&] {
            // Of the 16 words used for names only "Ромашка" contains "ром", so about one subject
            // in 16 remains: some 6250 of 100000. The text stays in force for the title filter
            // step.
            list->searchEdit()->setText(QStringLiteral("ром"));
            list->applyFilter();
        });
        const double plainSearch = best(runs, [&] {
            // SQLite's LIKE folds only ASCII letters: the capital letter is
            // given as stored, so that the same rows come back.
            plainRows = plainSelect(db, where(QStringLiteral("s.name LIKE ?")), {QStringLiteral("%Ром%")});
        });
        report("search name contains \"ром\"", search, plainSearch, table.recordCount(), plainRows);

        subjects::ColumnFilter inn;
        inn.first = {kt::CfLike, {QStringLiteral("29%")}};
        // Each run starts from the search alone (the title filter is applied
        // only when it changes).
        const double title = best(runs, [&] { list->setTitleFilter(QStringLiteral("INN"), inn); },
                                  [&] { list->clearTitleFilters(); });
        const double plainTitle = best(runs, [&] {
            plainRows = plainSelect(db, where(QStringLiteral("s.name LIKE ? AND s.INN LIKE ?")),
                                    {QStringLiteral("%Ром%"), QStringLiteral("29%")});
        });
        report("search + title filter INN 29%", title, plainTitle, table.recordCount(), plainRows);

        // Record numbers start at 1, so the maximum keeps the position valid for a list of one
        // row, where 1 / 2 gives 0.
        table.setRecNo(std::max(1, table.recordCount() / 2));
        const double refresh = best(runs, [&] { list->refresh(); });
        const double plainRefresh = best(runs, [&] {
            plainRows = plainSelect(db, where(QStringLiteral("s.INN LIKE ?")), {QStringLiteral("29%")});
        });
        report("refresh (title filter kept)", refresh, plainRefresh, table.recordCount(), plainRows);

        // The grid on every subject: a title sort, "next" in the shown order,
        // and a typed name posted with Enter, each on the window's thread.
        list->clearTitleFilters();
        list->searchEdit()->clear();
        list->applyFilter();
        // Looked up by object name, which must match the one the page gives its grid: findChild
        // returns null when nothing matches.
        Grid *grid = page.findChild<Grid *>(QStringLiteral("subjectsGrid"));
        GridModel *gm = grid->gridModel();
        const int nameCol = gm->columnOfField(QStringLiteral("name"));
        // A big list sorts in a worker: timed until the sorted order is in,
        // and the longest stretch of the window's thread apart.
        const double sortDesc = best(runs, [&] {
                                         // sort() can return before the order is ready, so events
                                         // are processed until isOrdering() ends; otherwise only
                                         // the start of the sort would be timed.
                                         gm->sort(nameCol, Qt::DescendingOrder);
                                         while (gm->isOrdering())
                                             QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                                     },
                                     [&] {
                                         // Drops the sort before each run, outside the clock, so
                                         // that a later run does not begin with a list already in
                                         // descending order.
                                         gm->sort(-1);
                                         gm->sourceReset();  // the folded names computed again
                                     });
        const double plainSort = best(runs, [&] {
            plainRows = plainSelect(db, QString(sql).replace(QRegularExpression(QStringLiteral(" ORDER BY .*$")),
                                                             QStringLiteral(" ORDER BY s.name DESC")));
        });
        report("title sort by name, descending", sortDesc, plainSort, gm->rowCount(), plainRows);
        // Starting in the middle leaves rows ahead for the moves, as each run goes on from where
        // the last one stopped.
        grid->setCurrentIndex(gm->index(gm->rowCount() / 2, nameCol));
        const double next = best(runs, [&] { grid->moveCurrent(Grid::Next); });
        // The yardstick is no SELECT here but a step of the table itself, without the grid and its
        // shown order.
        const double plainNext = best(runs, [&] { table.next(); });
        report("next in the shown order", next, plainNext, gm->rowCount(), table.recordCount());
        int k = 0;
        const double post = best(runs, [&] {
            // Taken anew in each run, because the list is sorted by name and a posted name may
            // change the row's place.
            const QModelIndex cell = gm->index(grid->currentIndex().row(), nameCol);
            gm->setData(cell, QStringLiteral("ООО \"Бенч %1\"").arg(++k));
            gm->submit();
        });
        const QVariant id = table.value(QStringLiteral("id_subject"));
        const double plainPost = best(runs, [&] {
            // The counter k runs on from the grid's posts, so this update also writes a new name
            // each time: with 3 runs the grid writes 1 to 3 and this writes 4 to 6.
            kt::exec(db, QStringLiteral("update data_subject set name = ? where id_subject = ?"),
                     {QStringLiteral("ООО \"Бенч %1\"").arg(++k), id});
        });
        report("type a name + Enter (one post)", post, plainPost, gm->rowCount(), table.recordCount());
        page.hide();
        table.close();
    } catch (const DbError &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
