/*
 * Reads the register and fills the four worksheets of the export template: subjects, objects,
 * supervision and population. Each export function runs its own queries, builds rows in a fixed
 * column order and hands them to a RowSink, so it knows nothing of worksheets; fullExport checks
 * the row limit, opens the template and supplies the sinks. The object and supervision exports
 * fold several joined rows into one output row and rely on their ORDER BY for it. Cancelling
 * leaves through the Progress checks as an exception.
 */
#include "reports/Export.h"

#include "data/Db.h"
#include "reports/Values.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QHash>
#include <QMultiHash>

namespace kt::reports {

// Both the first data row and the last row of the sheet count, hence the + 1: a sheet of 10 rows
// with data from row 3 would hold 8.
int exportRowLimit() { return xlsx::MaxRows - kExportFirstRow + 1; }

QString exportLimitMessage(int limit)
{
    return QStringLiteral("Шаблон не может содержать более %1 строк").arg(limit);
}

namespace {

QSqlQuery run(const QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    // Must be set before exec. The result can then only be walked once from the start, which is
    // how the loops here read it.
    q.setForwardOnly(true);
    if (!q.exec(sql))
        throw DbError(q.lastError().text() + QStringLiteral("\n") + sql);
    return q;
}

// A text read as text on worksheets 1 and 2: null gives "", CR LF removed.
QVariant text(const QVariant &v) { return withoutCrLf(fieldText(v)); }

// A field of the current row as a register file gives it (a server's
// BOOLEAN, DATE and INTEGER in the file's forms).
QVariant val(const QSqlQuery &q, int i) { return storedForm(q.value(i)); }

int count(const QSqlDatabase &db, const QString &sql) { return scalar(db, sql).toInt(); }

// Field positions of a query by name (case-insensitive), -1 when absent.
struct Fields {
    explicit Fields(const QSqlRecord &r) : rec(r) {}
    // For -1, q.value returns an invalid QVariant instead of failing, so a column missing from the
    // register does not stop the query loop.
    int operator()(const char *name) const { return rec.indexOf(QString::fromUtf8(name)); }
    QSqlRecord rec;
};

} // namespace

void exportSubjects(const QSqlDatabase &db, const RowSink &sink, const Progress &p)
{
    const int total = count(db, QStringLiteral("select count(*) from data_subject"));
    QSqlQuery q = run(db, QStringLiteral("select * from data_subject order by id_subject"));
    const Fields f(q.record());
    // This is the column order of the worksheet, and the loops below depend on its grouping: 0 to
    // 8 are texts, 9 to 11 dates, 12 to 14 plain values. Inserting a field means moving the loop
    // bounds as well.
    const int c[15] = {f("INN"), f("OGRN"), f("id_form_of_activity"), f("name"), f("OKVED"),
                       f("adr_index"), f("adr_MO"), f("adr_street"), f("adr_building"), f("date_registration"),
                       f("date_begin"), f("date_end"), f("category"), f("id_type"), f("year")};
    int n = 0;
    while (q.next()) {
        QVariantList row;
        row.reserve(15);
        row << text(val(q, c[0])) << text(val(q, c[1])) << text(numberText(val(q, c[2])));
        for (int i = 3; i < 9; ++i)
            row << text(val(q, c[i]));
        for (int i = 9; i < 12; ++i)
            row << withoutCrLf(dateText(val(q, c[i])));
        for (int i = 12; i < 15; ++i)
            row << fieldValue(val(q, c[i]));
        sink(row);
        p.step(++n, total);
    }
}

// Returns the number of joined rows read, not of objects: an object with three dict_join rows adds
// 3 to the result but gives the sink one row.
int exportObjects(const QSqlDatabase &db, const RowSink &sink, const Progress &p)
{
    const int total = count(db, QStringLiteral("SELECT count(*) from data_object where data_object.vd = false"));
    // Sorting by id_object first keeps the rows of an object together, which the folding below
    // needs. The LEFT JOIN keeps objects without an activity type, while the INNER JOIN drops
    // those without a subject, so the percentage may end below 100.
    QSqlQuery q = run(db, QStringLiteral(
        " SELECT data_object.*, data_subject.inn, x.id_ved_class as c1, x.id_type_law as l1"
        " FROM ((data_subject INNER JOIN data_object ON data_subject.id_subject = data_object.id_subject)"
        " LEFT JOIN dict_join x ON data_object.id_object = x.id_object)"
        " WHERE data_object.vd = false"
        " ORDER BY data_object.id_object, x.id_type_law, x.id_vd "));
    const Fields f(q.record());
    const int codeTer = f("code_ter"), idObject = f("id_object"), inn = f("inn"), name = f("name"),
              okved = f("OKVED_object"), c1 = f("c1"), l1 = f("l1"), okato = f("OKATO"), mo = f("adr_mo"),
              street = f("adr_street"), building = f("adr_building"), soc = f("soc");
    QVariantList current;
    QVariant lastId;
    int rows = 0, objects = 0;
    while (q.next()) {
        ++rows;
        // A row that cannot be filled is passed over; the walk goes on.
        try {
            const QVariant id = val(q, idObject);
            // Decides the column of the class code: law type 1 goes to index 5, any other type, or
            // none, to index 6.
            const bool seb = !val(q, l1).isNull() && val(q, l1).toLongLong() == 1;
            if (lastId.isNull() || id != lastId) {
                if (!current.isEmpty())
                    sink(current);
                current = {wholeNumber(val(q, codeTer)),
                           wholeNumber(id),
                           text(val(q, inn)),
                           text(val(q, name)),
                           text(val(q, okved)),
                           seb ? fieldValue(val(q, c1)) : QVariant(),
                           seb ? QVariant() : fieldValue(val(q, c1)),
                           wholeNumber(val(q, okato)),
                           text(val(q, mo)),
                           text(val(q, street)),
                           fieldValue(val(q, building)),
                           boolNumber(val(q, soc))};
                lastId = id;
                // Cancelled thrown here, like ReportError from the sink, is no DbError, so it
                // passes the catch below and ends the export.
                p.step(++objects, total);
            } else {
                // A later row replaces the code already there. With type 1 rows for id_vd 4 and 9
                // and a type 2 row for id_vd 5, index 5 keeps the code of 9 and index 6 that of 5.
                current[seb ? 5 : 6] = fieldValue(val(q, c1));
            }
        } catch (const DbError &) {
        }
    }
    // A row is handed on when the next object begins; the last object has no successor and is
    // handed on here. The list is empty when the query gave nothing.
    if (!current.isEmpty())
        sink(current);
    p.check();
    return rows;
}

void exportSupervision(const QSqlDatabase &db, const RowSink &sink, const Progress &p)
{
    // The INNER JOIN on the violation statistics leaves out objects that have no such row, whereas
    // a missing inspection or laboratory record only leaves its cells empty. Ordering by id_object
    // first is again what lets the loop build one row per object.
    QSqlQuery q = run(db, QStringLiteral(
        "  SELECT data_object.code_ter, dict_join.*,"
        " data_statistic_voilations.number_of_voilations, data_statistic_voilations.id_article_of_law,"
        " data_last_inspection.date_last_inspection, data_last_inspection.number_of_inspections,"
        " data_inpection_statistics.number_of_labtext, data_inpection_statistics.number_of_labtest_violations"
        " FROM (((data_object INNER JOIN dict_join ON data_object.id_object = dict_join.id_object)"
        " INNER JOIN data_statistic_voilations ON dict_join.id_vd = data_statistic_voilations.id_vd)"
        " LEFT JOIN data_last_inspection ON dict_join.id_object = data_last_inspection.id_object)"
        " LEFT JOIN data_inpection_statistics ON dict_join.id_object = data_inpection_statistics.id_object"
        " WHERE data_object.vd = false"
        " ORDER BY dict_join.id_object, dict_join.id_type_law, data_statistic_voilations.id_article_of_law, dict_join.id_vd "));
    const Fields f(q.record());
    const int codeTer = f("code_ter"), idObject = f("id_object"), count_ = f("number_of_voilations"),
              article = f("id_article_of_law"), last = f("date_last_inspection"), inspections = f("number_of_inspections"),
              lab = f("number_of_labtext"), labBad = f("number_of_labtest_violations");
    QVariantList current;
    QVariant lastId;
    qint64 n = 0;
    // Articles 1..17 have a column (5..21); any other number has none and
    // is not written (it would land on the laboratory columns).
    auto putArticle = [&](QVariantList &row) {
        const QVariant a = val(q, article);
        bool ok = false;
        const int k = a.toInt(&ok);
        // Indexes count from 0, so article 1 lands on row[4] and article 17 on row[20], just
        // before the laboratory values at 21 and 22. Counts are not added up: if an article occurs
        // again for the object, the row that sorts last stays.
        if (ok && k >= 1 && k <= 17)
            row[k + 3] = fieldValue(val(q, count_));
    };
    while (q.next()) {
        const QVariant id = val(q, idObject);
        if (lastId.isNull() || id != lastId) {
            if (!current.isEmpty())
                sink(current);
            // Starts with 23 invalid values, so articles without a row leave their cells empty.
            // The object's own values are taken once, from its first joined row.
            current = QVariantList(23);
            current[0] = wholeNumber(val(q, codeTer));
            current[1] = wholeNumber(id);
            current[2] = dateText(val(q, last));
            current[3] = fieldValue(val(q, inspections));
            current[21] = fieldValue(val(q, lab));
            current[22] = fieldValue(val(q, labBad));
            lastId = id;
        }
        putArticle(current);
        // No total is counted for this part, so instead of step the flag is polled at rows 1024,
        // 2048 and so on.
        if ((++n & 1023) == 0)
            p.check();
    }
    if (!current.isEmpty())
        sink(current);
    p.check();
}

void exportPopulation(const QSqlDatabase &db, const RowSink &sink, const Progress &p)
{
    // The rows of
    //   SELECT yyy3.num, yyy3.code_ter, yyy3.id_object, fff3.N, fff3.t1 AS wt1, ...
    //   FROM yyy3 LEFT JOIN fff ... LEFT JOIN fff5 ... LEFT JOIN Data_Object_population
    // joined here in memory: each view is read once (a database joining the
    // views row by row re-evaluates their numbering for every row, which
    // grows with the square of the register).
    using Key = QPair<qint64, qint64>;  // id_object, num
    struct View {
        const char *select;
        // Counts only the values after id_object and num, which is why reading starts at position
        // 2: with 3 columns, positions 2, 3 and 4 are taken.
        int columns;
        QHash<Key, QVariantList> rows;
    };
    // The position in this array is the view number passed to part() below, so reordering the
    // entries moves values into wrong columns.
    View views[6] = {
        {"SELECT id_object, num, N, t1, t23 FROM fff3", 3, {}},        // workers: N, wt1, wt2
        {"SELECT id_object, num, V, T, t22 FROM fff2", 3, {}},         // services: csv, cst, cst2
        {"SELECT id_object, num, V, M FROM fff", 2, {}},               // food: cfv, cfm
        {"SELECT id_object, num, V, C FROM fff1", 2, {}},              // goods: cpv, cpc
        {"SELECT id_object, num, klass, r, p FROM fff4", 3, {}},       // air: ak, ar, ap
        {"SELECT id_object, num, r, p FROM fff5", 2, {}},              // soil: sr, sp
    };
    for (View &v : views) {
        QSqlQuery q = run(db, QString::fromUtf8(v.select));
        while (q.next()) {
            QVariantList r;
            r.reserve(v.columns);
            for (int i = 0; i < v.columns; ++i)
                r << fieldValue(val(q, 2 + i));
            // The hash holds one row per object and num; a repeated key would replace the earlier
            // row. The totals below use a multi-hash because there repeated rows must be kept.
            v.rows.insert(Key(val(q, 0).toLongLong(), val(q, 1).toLongLong()), r);
        }
        p.check();
    }
    // The object's totals, on every row of the object (an object with two
    // population rows gives each of its rows twice, as the join does).
    QMultiHash<qint64, QVariantList> totals;
    {
        QSqlQuery q = run(db, QStringLiteral(
            "SELECT Id_Object, P_work, P_customers_service, P_customers_food, P_customers_product, \"Р_air\","
            " P_water, P_soil FROM Data_Object_population"));
        while (q.next()) {
            QVariantList r;
            // Positions 1 to 7 of the query become 0 to 6 of the list, the numbers used with
            // t.value() below.
            for (int i = 1; i <= 7; ++i)
                r << fieldValue(val(q, i));
            totals.insert(val(q, 0).toLongLong(), r);
        }
    }
    p.check();
    const qint64 total = scalar(db, QStringLiteral("SELECT count(*) FROM yyy3")).toLongLong();
    QSqlQuery q = run(db, QStringLiteral("SELECT num, code_ter, id_object FROM yyy3 ORDER BY id_object, num"));
    qint64 n = 0;
    const QVariantList none;
    auto part = [&](int view, const Key &k, int i) {
        // A key the view lacks gives an invalid value, standing in for the null of a LEFT JOIN.
        const auto it = views[view].rows.constFind(k);
        return it == views[view].rows.constEnd() ? QVariant() : it->value(i);
    };
    while (q.next()) {
        const qint64 object = val(q, 2).toLongLong();
        const Key k(object, val(q, 0).toLongLong());
        QList<QVariantList> objectTotals = totals.values(object);
        // One set of seven empty totals makes the loop below run once, so an object without a
        // population row is still exported.
        if (objectTotals.isEmpty())
            objectTotals << QVariantList(7);
        // An object with 3 numbered rows and 2 population rows gives 6 output rows.
        for (const QVariantList &t : objectTotals) {
            QVariantList row;
            row.reserve(24);
            // The groups add up to 24 cells (2 + 4 + 4 + 3 + 3 + 4 + 1 + 3). One value more or
            // less shifts everything to its right.
            row << fieldValue(val(q, 1)) << fieldValue(val(q, 2))
                << part(0, k, 0) << part(0, k, 1) << part(0, k, 2) << t.value(0)   // N, wt1, wt2, P_work
                << part(1, k, 0) << part(1, k, 1) << part(1, k, 2) << t.value(1)   // csv, cst, cst2, P_customers_service
                << part(2, k, 0) << part(2, k, 1) << t.value(2)                    // cfv, cfm, P_customers_food
                << part(3, k, 0) << part(3, k, 1) << t.value(3)                    // cpv, cpc, P_customers_product
                << part(4, k, 0) << part(4, k, 1) << part(4, k, 2) << t.value(4)   // ak, ar, ap, Р_air
                << t.value(5)                                                      // P_water
                << part(5, k, 0) << part(5, k, 1) << t.value(6);                   // sr, sp, P_soil
            sink(row);
        }
        // Counts rows of yyy3, as total does, not the rows written, which can be more.
        p.step(++n, total);
    }
    p.check();
}

std::unique_ptr<Workbook> fullExport(const QSqlDatabase &db, const Excel &excel, const Progress &p, int rowLimit)
{
    // Every object counts for the limit, activity-type carriers included.
    const int objects = count(db, QStringLiteral("select count(*) from data_object"));
    const int subjects = count(db, QStringLiteral("select count(*) from data_subject"));
    // Checked before the template is opened, so a refused export has written nothing. A count
    // equal to the limit still passes.
    if (qMax(objects, subjects) > rowLimit)
        throw ReportError(exportLimitMessage(rowLimit), ReportError::Warning);
    std::unique_ptr<Workbook> book = openTemplate(excel, kExportTemplate);
    if (book->sheetCount() < 4)
        throw ReportError(QStringLiteral("В шаблоне %1 меньше четырех листов").arg(kExportTemplate));

    // Each worksheet is one block from row 3; the parts of the progress:
    // subjects, objects, then supervision and population.
    auto sheet = [&](int index) {
        // Shared ownership lets copies of a sink write into the same BlockWriter, so they continue
        // one block instead of each starting its own.
        return std::make_shared<xlsx::BlockWriter>(book->writer().block(index - 1, kExportFirstRow, 1));
    };
    auto sinkOf = [](std::shared_ptr<xlsx::BlockWriter> w) {
        return [w](const QVariantList &row) {
            try {
                w->addRow(row);
            } catch (const xlsx::Error &e) {
                throw ReportError(e.message());
            }
        };
    };
    // Each copy has its own title and last percentage, so a new part reports from its start, while
    // the callback and the abort flag stay those of the caller.
    Progress part = p;
    part.title = QStringLiteral("Экспорт: субъекты");
    // The sink is a temporary: its BlockWriter is released when this statement ends, before the
    // block of the next worksheet is opened.
    exportSubjects(db, sinkOf(sheet(1)), part);
    Progress part2 = p;
    part2.title = QStringLiteral("Экспорт: объекты");
    exportObjects(db, sinkOf(sheet(2)), part2);
    // This part reports no percentage, so one fixed text is shown and p serves only to poll the
    // flag.
    p.text(QStringLiteral("Экспорт: надзор"));
    exportSupervision(db, sinkOf(sheet(3)), p);
    Progress part4 = p;
    part4.title = QStringLiteral("Экспорт: население");
    exportPopulation(db, sinkOf(sheet(4)), part4);
    // The book is filled but not yet saved; the caller owns it and decides where it is written.
    return book;
}

} // namespace kt::reports
