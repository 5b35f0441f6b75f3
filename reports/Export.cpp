#include "reports/Export.h"

#include "data/Backend.h"
#include "data/Db.h"
#include "reports/OrderedRows.h"
#include "reports/Values.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <array>
#include <cmath>
#include <optional>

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

int exportObjects(const QSqlDatabase &db, const RowSink &sink, const Progress &p, ExportLeftOut *left)
{
    const int total = count(db, QStringLiteral("SELECT count(*) from data_object where data_object.vd = false"));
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
    bool lawSeen[2] = {false, false};
    while (q.next()) {
        ++rows;
        // A row that cannot be filled is passed over; the walk goes on.
        try {
            const QVariant id = val(q, idObject);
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
                lawSeen[0] = seb;
                lawSeen[1] = !seb && !val(q, l1).isNull();
                p.step(++objects, total);
            } else {
                // A further link of a law already written has no column of
                // its own: the last one wins.
                if (lawSeen[seb ? 0 : 1] && left)
                    ++left->extraLinks;
                lawSeen[seb ? 0 : 1] = true;
                current[seb ? 5 : 6] = fieldValue(val(q, c1));
            }
        } catch (const DbError &) {
        }
    }
    if (!current.isEmpty())
        sink(current);
    p.check();
    return rows;
}

void exportSupervision(const QSqlDatabase &db, const RowSink &sink, const Progress &p, ExportLeftOut *left)
{
    // One row per real object with activity types (the import reads the
    // rows of the others nowhere): its inspection and laboratory rows, and
    // per article the violations of all its links summed (the worksheet has
    // one column per article; a second link of one law adds to the first).
    const qint64 total = scalar(db, QStringLiteral(
        "SELECT count(*) FROM data_object WHERE vd = false"
        " AND EXISTS (SELECT 1 FROM dict_join j WHERE j.id_object = data_object.id_object)")).toLongLong();
    // (Summed here: the rows come in the order of the links' index, which a
    // grouping by article would sort again.)
    Ordered violations(db, QStringLiteral(
        "SELECT j.id_object, v.id_article_of_law, v.number_of_voilations"
        " FROM dict_join j INNER JOIN data_statistic_voilations v ON v.id_vd = j.id_vd ORDER BY j.id_object"));
    Ordered inspections(db, QStringLiteral(
        "SELECT id_object, date_last_inspection, number_of_inspections FROM data_last_inspection"
        " WHERE id_vd = 0 ORDER BY id_object"));
    Ordered labs(db, QStringLiteral(
        "SELECT id_object, number_of_labtext, number_of_labtest_violations FROM data_inpection_statistics"
        " WHERE id_vd = 0 ORDER BY id_object"));
    Ordered objects(db, QStringLiteral(
        "SELECT id_object, code_ter FROM data_object WHERE vd = false"
        " AND EXISTS (SELECT 1 FROM dict_join j WHERE j.id_object = data_object.id_object) ORDER BY id_object"));
    qint64 n = 0;
    while (objects.has) {
        const qint64 id = objects.key;
        QVariantList row(23);
        row[0] = wholeNumber(val(objects.q, 1));
        row[1] = wholeNumber(val(objects.q, 0));
        // The object's one row of a table, in two columns from `col`; a
        // second row of one object has no place.
        auto single = [&](Ordered &c, int col, bool date) {
            if (!c.at(id))
                return;
            row[col] = date ? QVariant(dateText(val(c.q, 1))) : fieldValue(val(c.q, 1));
            row[col + 1] = fieldValue(val(c.q, 2));
            const qint64 more = c.passObject(id);
            if (left)
                left->extraRows += more;
        };
        single(inspections, 2, true);
        // Articles 1..17 have a column (5..21); any other number has none
        // (it would land on the laboratory columns). An article that no
        // link has a count of stays empty.
        qint64 sums[18] = {};
        bool counted[18] = {};
        while (violations.at(id)) {
            bool ok = false;
            const int k = val(violations.q, 1).toInt(&ok);
            if (ok && k >= 1 && k <= 17) {
                const QVariant c = val(violations.q, 2);
                if (!c.isNull()) {
                    sums[k] += c.toLongLong();
                    counted[k] = true;
                }
            } else if (left) {
                ++left->otherArticles;
            }
            violations.next();
        }
        for (int k = 1; k <= 17; ++k)
            if (counted[k])
                row[k + 3] = sums[k];
        single(labs, 21, false);
        sink(row);
        p.step(++n, total);
        objects.next();
    }
    p.check();
}

namespace {

// The population figures the workbook import derives from one row's
// calculator cells (its rule, which an export must meet so that the totals
// come back): hours capped at 24, shifts at 365 (a fraction of a shift
// counts as none), halves rounded to even.
struct ImportFigures {
    static double number(const QVariant &v) { return v.isNull() || !v.isValid() ? 0.0 : v.toDouble(); }
    static double hours(const QVariant &v) { return std::min(number(v), 24.0); }
    static double shifts(const QVariant &v)
    {
        const double d = number(v);
        return d == std::floor(d) ? std::min(d, 365.0) : 0.0;
    }
    static qint64 round(double v) { return qint64(std::nearbyint(v)); }
    static qint64 timed(const QVariant &v, const QVariant &t, const QVariant &d)
    {
        return round(number(v) * hours(t) / 24.0 * shifts(d) / 365.0);
    }
    static qint64 zone(const QVariant &r, const QVariant &p)
    {
        return round(number(r) * number(r) * 9.42477796076938 * number(p) / 1000000.0);
    }
};

// Columns of worksheet 4 (from 0) and the figure column of each group, in
// the order of the totals of Data_Object_population.
enum PopColumn { PWork = 5, PService = 9, PFood = 12, PProduct = 15, PAir = 19, PWater = 20, PSoil = 23 };
// Totals in the order P_work, P_customers_service, P_customers_food,
// P_customers_product, Р_air, P_water, P_soil.
constexpr int kFigureColumn[7] = {PWork, PService, PFood, PProduct, PAir, PWater, PSoil};

qint64 rowFigure(const QVariantList &r, int group)
{
    switch (group) {
    case 0: return ImportFigures::timed(r.at(2), r.at(3), r.at(4));                            // N, wt1, wt2
    case 1: return ImportFigures::timed(r.at(6), r.at(7), r.at(8));                            // csv, cst, cst2
    case 2: return ImportFigures::round(ImportFigures::number(r.at(10)) * 1000.0 / 9125000.0); // cfv
    case 3: return ImportFigures::round(ImportFigures::number(r.at(13)) * 1000.0 / 246000.0);  // cpv
    case 4: return ImportFigures::zone(r.at(17), r.at(18));                                    // ar, ap
    case 6: return ImportFigures::zone(r.at(21), r.at(22));                                    // sr, sp
    default: return 0;                                                                         // water: typed only
    }
}

// The rows of one object: the calculator cells of row n side by side, and in
// each group's figure column what the row adds to the object's total. A row
// whose calculators give a figure shows it; the rest of the total (typed, or
// rounded otherwise by the calculators) goes on the first row of the group
// without one, or on a row of its own.
void objectPopulation(QList<QVariantList> &rows, const std::optional<std::array<qint64, 7>> &totals,
                      const QVariant &codeTer, const QVariant &idObject, ExportLeftOut *left)
{
    bool short_ = false;
    QVariantList extra;
    for (int g = 0; g < 7; ++g) {
        const int col = kFigureColumn[g];
        qint64 computed = 0;
        int carrier = -1;
        for (int i = 0; i < rows.size(); ++i) {
            const qint64 f = rowFigure(rows.at(i), g);
            computed += f;
            if (f != 0)
                rows[i][col] = f;
            else if (carrier < 0)
                carrier = i;
        }
        const qint64 rest = (totals ? totals->at(size_t(g)) : 0) - computed;
        if (rest < 0) {
            short_ = true;
        } else if (rest > 0) {
            if (carrier >= 0) {
                rows[carrier][col] = rest;
            } else {
                if (extra.isEmpty()) {
                    extra = QVariantList(24);
                    extra[0] = codeTer;
                    extra[1] = idObject;
                }
                extra[col] = rest;
            }
        }
    }
    if (!extra.isEmpty())
        rows << extra;
    if (short_ && left)
        ++left->populationBelow;
}

} // namespace

void exportPopulation(const QSqlDatabase &db, const RowSink &sink, const Progress &p, ExportLeftOut *left)
{
    // The rows of yyy3 (an object's row numbers of its calculator tables,
    // and row 1 of an object with population totals) with the calculator
    // views beside them. Every view is read once in the order of the objects
    // and walked in step (a database joining the views row by row re-evaluates
    // their numbering for every row, which grows with the square of the
    // register).
    struct View {
        const char *select;
        int columns;
        int at;  // first column on the worksheet (from 0)
    };
    static const View views[6] = {
        {"SELECT id_object, num, N, t1, t23 FROM fff3 ORDER BY id_object, num", 3, 2},      // workers: N, wt1, wt2
        {"SELECT id_object, num, V, T, t22 FROM fff2 ORDER BY id_object, num", 3, 6},       // services: csv, cst, cst2
        {"SELECT id_object, num, V, M FROM fff ORDER BY id_object, num", 2, 10},            // food: cfv, cfm
        {"SELECT id_object, num, V, C FROM fff1 ORDER BY id_object, num", 2, 13},           // goods: cpv, cpc
        {"SELECT id_object, num, klass, r, p FROM fff4 ORDER BY id_object, num", 3, 16},    // air: ak, ar, ap
        {"SELECT id_object, num, r, p FROM fff5 ORDER BY id_object, num", 2, 21},           // soil: sr, sp
    };
    std::vector<std::unique_ptr<Ordered>> cursors;
    for (const View &v : views)
        cursors.push_back(std::make_unique<Ordered>(db, QString::fromUtf8(v.select)));
    // The object's own totals (several rows of one object add up, as the
    // import adds up its rows).
    Ordered totals(db, QStringLiteral(
        "SELECT Id_Object, sum(P_work), sum(P_customers_service), sum(P_customers_food), sum(P_customers_product),"
        " sum(\"Р_air\"), sum(P_water), sum(P_soil) FROM Data_Object_population WHERE id_vd = 0"
        " GROUP BY Id_Object ORDER BY Id_Object"));
    p.check();
    const qint64 total = scalar(db, QStringLiteral("SELECT count(*) FROM yyy3")).toLongLong();
    Ordered q(db, QStringLiteral("SELECT id_object, num, code_ter FROM yyy3 ORDER BY id_object, num"));
    qint64 n = 0;
    QList<QVariantList> rows;
    QVariant codeTer, idObject;
    qint64 current = 0;
    auto flush = [&] {
        if (rows.isEmpty())
            return;
        std::optional<std::array<qint64, 7>> t;
        if (totals.at(current)) {
            t.emplace();
            for (int i = 0; i < 7; ++i)
                (*t)[size_t(i)] = val(totals.q, i + 1).toLongLong();
        }
        objectPopulation(rows, t, codeTer, idObject, left);
        for (const QVariantList &r : rows)
            sink(r);
        rows.clear();
    };
    for (; q.has; q.next()) {
        const qint64 object = q.key;
        const qint64 num = val(q.q, 1).toLongLong();
        if (rows.isEmpty() || object != current) {
            flush();
            current = object;
            codeTer = fieldValue(val(q.q, 2));
            idObject = fieldValue(val(q.q, 0));
        }
        QVariantList row(24);
        row[0] = codeTer;
        row[1] = idObject;
        for (size_t v = 0; v < cursors.size(); ++v) {
            Ordered &c = *cursors[v];
            if (!c.at(object))
                continue;
            while (c.has && c.key == object && val(c.q, 1).toLongLong() < num)
                c.next();
            if (c.has && c.key == object && val(c.q, 1).toLongLong() == num) {
                for (int i = 0; i < views[v].columns; ++i)
                    row[views[v].at + i] = fieldValue(val(c.q, 2 + i));
                c.next();
            }
        }
        rows << row;
        p.step(++n, total);
    }
    flush();
    p.check();
}

QStringList ExportLeftOut::lines() const
{
    const struct {
        qint64 count;
        const char *text;
    } items[] = {
        {extraLinks, "второй и следующий вид деятельности объекта по одному закону (их нарушения сложены по статьям): %1"},
        {activityObjects, "объекты видов деятельности субъектов: %1"},
        {licences, "решения по лицензиям: %1"},
        {rulings, "постановления: %1"},
        {unlinkedSupervision, "проверки и лабораторные исследования объектов без видов деятельности: %1"},
        {linkRows, "сведения о надзоре и населении, записанные на виды деятельности объектов: %1"},
        {extraRows, "вторая и следующая запись о проверке или исследованиях одного объекта: %1"},
        {otherArticles, "нарушения по статьям без столбца на листе «Надзор»: %1"},
        {populationBelow, "объекты, у которых население меньше рассчитанного по строкам калькуляторов: %1"},
    };
    QStringList out;
    for (const auto &i : items)
        if (i.count > 0)
            out << QStringLiteral("  ") + QString::fromUtf8(i.text).arg(i.count);
    if (out.isEmpty())
        return {QStringLiteral("Все сведения картотеки вошли в книгу")};
    out.prepend(QStringLiteral("Не вошло в книгу (в ее листах для этого нет места):"));
    return out;
}

bool ExportLeftOut::empty() const
{
    return extraLinks + activityObjects + licences + rulings + unlinkedSupervision + linkRows + extraRows + otherArticles
               + populationBelow
        == 0;
}

// The real objects, and those of them without activity types.
#define KT_REAL "SELECT id_object FROM data_object WHERE vd = false"
#define KT_UNLINKED KT_REAL " AND id_object NOT IN (SELECT id_object FROM dict_join)"

void countLeftOut(const QSqlDatabase &db, ExportLeftOut &left)
{
    auto n = [&](const char *sql) { return scalar(db, QString::fromUtf8(sql)).toLongLong(); };
    left.activityObjects = n("SELECT count(*) FROM data_object WHERE vd = true");
    left.licences = n("SELECT count(*) FROM data_license");
    left.rulings = n("SELECT count(*) FROM data_ruling");
    left.unlinkedSupervision = n(
        "SELECT (SELECT count(*) FROM data_last_inspection t WHERE t.id_vd = 0 AND t.id_object IN (" KT_UNLINKED "))"
        " + (SELECT count(*) FROM data_inpection_statistics t WHERE t.id_vd = 0 AND t.id_object IN (" KT_UNLINKED "))"
        " + (SELECT count(*) FROM data_statistic_voilations t WHERE t.id_object IN (" KT_REAL ")"
        "    AND t.id_vd NOT IN (SELECT id_vd FROM dict_join))");
    left.linkRows = n(
        "SELECT (SELECT count(*) FROM data_last_inspection t WHERE t.id_vd <> 0 AND t.id_object IN (" KT_REAL "))"
        " + (SELECT count(*) FROM data_inpection_statistics t WHERE t.id_vd <> 0 AND t.id_object IN (" KT_REAL "))"
        " + (SELECT count(*) FROM Data_Object_population t WHERE t.id_vd <> 0 AND t.Id_Object IN (" KT_REAL "))"
        " + (SELECT count(*) FROM Data_Object_work t WHERE t.id_vd <> 0 AND t.id_object IN (" KT_REAL "))"
        " + (SELECT count(*) FROM Data_customers_service t WHERE t.id_vd <> 0 AND t.id_object IN (" KT_REAL "))"
        " + (SELECT count(*) FROM Data_customers_food t WHERE t.id_vd <> 0 AND t.id_object IN (" KT_REAL "))"
        " + (SELECT count(*) FROM Data_customers_product t WHERE t.id_vd <> 0 AND t.id_object IN (" KT_REAL "))"
        " + (SELECT count(*) FROM Data_population_air t WHERE t.id_vd <> 0 AND t.id_object IN (" KT_REAL "))"
        " + (SELECT count(*) FROM Data_population_soil t WHERE t.id_vd <> 0 AND t.id_object IN (" KT_REAL "))");
}

std::unique_ptr<Workbook> fullExport(const QSqlDatabase &db, const Excel &excel, const Progress &p, int rowLimit,
                                     ExportLeftOut *left)
{
    // Every object counts for the limit, activity-type carriers included.
    const int objects = count(db, QStringLiteral("select count(*) from data_object"));
    const int subjects = count(db, QStringLiteral("select count(*) from data_subject"));
    if (qMax(objects, subjects) > rowLimit)
        throw ReportError(exportLimitMessage(rowLimit), ReportError::Warning);
    std::unique_ptr<Workbook> book = openTemplate(excel, kExportTemplate);
    if (book->sheetCount() < 4)
        throw ReportError(QStringLiteral("В шаблоне %1 меньше четырех листов").arg(kExportTemplate));

    // Each worksheet is one block from row 3; the parts of the progress:
    // subjects, objects, then supervision and population.
    auto sheet = [&](int index) {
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
    Progress part = p;
    part.title = QStringLiteral("Экспорт: субъекты");
    exportSubjects(db, sinkOf(sheet(1)), part);
    Progress part2 = p;
    part2.title = QStringLiteral("Экспорт: объекты");
    ExportLeftOut counted;
    exportObjects(db, sinkOf(sheet(2)), part2, &counted);
    Progress part3 = p;
    part3.title = QStringLiteral("Экспорт: надзор");
    exportSupervision(db, sinkOf(sheet(3)), part3, &counted);
    Progress part4 = p;
    part4.title = QStringLiteral("Экспорт: население");
    exportPopulation(db, sinkOf(sheet(4)), part4, &counted);
    countLeftOut(db, counted);
    if (left)
        *left = counted;
    return book;
}

} // namespace kt::reports
