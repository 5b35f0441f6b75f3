/*
 * Turns list rows and database queries into the rows of report workbooks. The list reports are
 * driven by a table of fields and conversions, which ListReport resolves to indexes once and then
 * applies to row after row. The risk categories run a select for each of three sheets, and the
 * inspection plan joins subjects with their objects, latest inspection and laws, either from a
 * hash in memory or by walking ordered queries beside the subjects. Writers take the first row
 * from the report catalogue, except the categories, which have their own, and they report progress
 * as they go.
 */
#include "reports/Reports.h"

#include "data/Db.h"
#include "reports/OrderedRows.h"
#include "reports/Values.h"

#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <map>
#include <optional>
#include <set>

namespace kt::reports {

// The number before the last in an entry equals the count of values in that report's row: 18, 26,
// 25 and 22 from specs(), 15 for the first categories sheet and 12 for the plan. A column added to
// a row has to be counted here too.
const QList<ReportInfo> &reportCatalog()
{
    static const QList<ReportInfo> list = {
        {ReportId::Subjects, QStringLiteral("subjects"), QStringLiteral("Субъекты (список субъектов)"),
         QStringLiteral("subjects.xltx"), 3, 18, 65530},
        {ReportId::ObjectRisk, QStringLiteral("objectrisk"), QStringLiteral("Риск по объектам"),
         QStringLiteral("RiskObjects.xltx"), 4, 26, 65530},
        {ReportId::Risk806, QStringLiteral("risk806"), QStringLiteral("Риск по 806"),
         QStringLiteral("RiskObjects806.xltx"), 4, 25, 65530},
        {ReportId::AllObjects, QStringLiteral("allobjects"), QStringLiteral("Все объекты"),
         QStringLiteral("All_Objects.xltx"), 4, 22, 65530},
        {ReportId::Categories, QStringLiteral("categories"), QStringLiteral("Категории риска"),
         QStringLiteral("ХХ_категории риска_ЦЭ.xltx"), 8, 15, 0},
        {ReportId::Plan, QStringLiteral("plan"), QStringLiteral("План проверок для прокуратуры"),
         QStringLiteral("plan.xltx"), 38, 12, 65500},
    };
    return list;
}

// An id without an entry falls back to the first report, so the result is a valid reference in any
// case.
const ReportInfo &reportInfo(ReportId id)
{
    for (const ReportInfo &r : reportCatalog())
        if (r.id == id)
            return r;
    return reportCatalog().first();
}

// The pointer leads into the static list and stays valid after the call; an unknown command gives
// null.
const ReportInfo *findReport(const QString &command)
{
    for (const ReportInfo &r : reportCatalog())
        if (r.command.compare(command, Qt::CaseInsensitive) == 0)
            return &r;
    return nullptr;
}

// ---- list reports ----

namespace {
// The kind travels through ListReport's columns as an int and is cast back in row(), where the
// switch has a case for each value.
enum class Kind {
    Value,      // the field's value unchanged (null: empty)
    Boolean,    // a Boolean field's value
    Round7,     // rounded to 7 decimals (null: 0)
    NumberText, // the number as text
    DateText,   // the date as text
    Shown,      // the text the list shows
    ShownText,  // the text the list shows, kept as text (identifiers, codes)
};

struct Spec {
    const char *field;
    Kind kind;
};

// The order of the entries is the order of the values in a report row, and so of the columns
// written. Reports that build their rows elsewhere, the categories and the plan, get an empty
// list.
QList<Spec> specs(ReportId id)
{
    switch (id) {
    case ReportId::Subjects:
        return {{"name", Kind::Shown},           {"id_form_of_activity", Kind::Shown}, {"OKVED", Kind::ShownText},
                {"inn", Kind::ShownText},        {"obj_count1", Kind::Shown},          {"id_type", Kind::Shown},
                {"Soc", Kind::Shown},            {"R_class_mr", Kind::Shown},          {"R_class_806", Kind::Shown},
                {"adr_index", Kind::ShownText},  {"adr_MO", Kind::Shown},              {"adr_street", Kind::Shown},
                {"adr_building", Kind::ShownText}, {"date_registration", Kind::Shown}, {"OGRN", Kind::ShownText},
                {"date_begin", Kind::Shown},     {"date_end", Kind::Shown},            {"category", Kind::Shown}};
    case ReportId::ObjectRisk:
    case ReportId::Risk806:
    case ReportId::AllObjects: {
        // The three object reports share one layout. The risk reports add vd_name, OKTMO and R to
        // the 22 common columns, which makes 25, and ObjectRisk adds Rang for 26; the insertions
        // stand where the columns belong, so moving one shifts all that follow it.
        const bool risk = id != ReportId::AllObjects;
        QList<Spec> s = {{"subj_name", Kind::Value}, {"INN", Kind::Value}, {"ogrn", Kind::Value},
                         {"id_type", Kind::Value}};
        if (risk)
            s << Spec{"vd_name", Kind::Value};
        s << Spec{"obj_name", Kind::Value} << Spec{"OKATO", Kind::Value};
        if (risk)
            s << Spec{"OKTMO", Kind::Value};
        s << Spec{"adr_MO", Kind::Value} << Spec{"adr_street", Kind::Value} << Spec{"adr_building", Kind::Value}
          << Spec{"adr_index", Kind::Value} << Spec{"soc", Kind::Boolean};
        if (risk)
            s << Spec{"R", Kind::Round7};
        if (id == ReportId::ObjectRisk)
            s << Spec{"Rang", Kind::Value};
        // The first letter of "Р_air" is Cyrillic, unlike that of its neighbours. Names are
        // matched as spelled here, so retyping it in Latin would no longer find the same field.
        s << Spec{"number_of_labtext", Kind::Value} << Spec{"number_of_labtest_violations", Kind::NumberText}
          << Spec{"number_of_inspections", Kind::NumberText} << Spec{"date_last_inspection", Kind::DateText}
          << Spec{"P_work", Kind::Value} << Spec{"P_customers_service", Kind::Value}
          << Spec{"P_customers_product", Kind::Value} << Spec{"P_customers_food", Kind::Value}
          << Spec{"Р_air", Kind::Value} << Spec{"P_water", Kind::Value} << Spec{"P_soil", Kind::Value};
        return s;
    }
    default:
        return {};
    }
}
} // namespace

// Keeps the address of the list, not a copy: the list must outlive the report, since row(int)
// reads from it.
ListReport::ListReport(ReportId id, const ListRows &rows) : m_id(id), m_rows(&rows), m_shown(rows.shownRule())
{
    columns(rows.fields());
}

// Takes the fields and the display rule but no list, so a report made this way is used through
// row(values), as writeListReport does.
ListReport::ListReport(ReportId id, const RowSource &source) : m_id(id), m_shown(source.shown)
{
    columns(source.fields);
}

// Resolves the names to indexes once, so that rows are read by position. A field the list lacks
// keeps its column with index -1, which leaves an empty place instead of shifting the columns
// after it.
void ListReport::columns(const QStringList &fields)
{
    for (const Spec &s : specs(m_id)) {
        const QString f = QString::fromUtf8(s.field);
        int index = -1;
        for (int i = 0; i < fields.size() && index < 0; ++i)
            if (fields.at(i).compare(f, Qt::CaseInsensitive) == 0)
                index = i;
        m_columns.append(Column{f, index, int(s.kind)});
    }
}

QStringList ListReport::missingFields() const
{
    QStringList out;
    for (const Column &c : m_columns)
        if (c.index < 0)
            out << c.field;
    return out;
}

QVariantList ListReport::row(int i) const
{
    return row(m_rows->rows().at(i));
}

// The values must stand in the order of the fields given to the constructor. A missing field, or a
// row shorter than its index, counts as a null value and goes through the column's conversion like
// any other.
QVariantList ListReport::row(const QVariantList &values) const
{
    QVariantList out;
    out.reserve(m_columns.size());
    auto shown = [&](int index, const QVariant &v) { return m_shown ? m_shown(index, v) : fieldText(v); };
    for (const Column &c : m_columns) {
        const QVariant v = c.index < 0 ? QVariant() : values.value(c.index);
        switch (Kind(c.kind)) {
        case Kind::Value: out << fieldValue(v); break;
        case Kind::Boolean: out << fieldValue(v, true); break;
        case Kind::Round7: out << roundedNumber(v, 7); break;
        case Kind::NumberText: out << enteredText(numberText(v)); break;
        case Kind::DateText: out << enteredText(dateText(v)); break;
        case Kind::Shown: out << enteredText(c.index < 0 ? QString() : shown(c.index, v)); break;
        // Bypasses enteredText so that a code such as 10.71 stays the string it is. An empty text
        // is put out as a null value and not as an empty string.
        case Kind::ShownText: {
            const QString t = c.index < 0 ? QString() : shown(c.index, v);
            out << (t.isEmpty() ? QVariant() : QVariant(t));
            break;
        }
        }
    }
    return out;
}

// Pulls rows until the source ends and returns how many were written. A positive rowsPerSheet
// replaces the catalogue's limit. The source is used up afterwards, because its position is not
// reset.
int writeListReport(ReportId id, const RowSource &rows, Workbook &book, const Progress &p, int rowsPerSheet)
{
    const ListReport report(id, rows);
    const ReportInfo &info = report.info();
    SheetBlocks blocks(book, info.firstRow, rowsPerSheet > 0 ? rowsPerSheet : info.rowsPerSheet);
    int n = 0;
    QVariantList values;
    while (rows.next(values)) {
        blocks.add(report.row(values));
        ++n;
        // With a known total every row is a step. Otherwise a count is shown every 65536 rows and
        // check() runs at the other multiples of 1024; the larger interval is tested first because
        // its multiples are multiples of 1024 as well.
        if (rows.total >= 0)
            p.step(n, rows.total);
        else if ((n & 0xFFFF) == 0)
            p.text(p.title + QStringLiteral(": ") + QString::number(n) + QStringLiteral(" строк"));
        else if ((n & 0x3FF) == 0)
            p.check();
    }
    // Also reached by sources too short for a check inside the loop.
    p.check();
    return n;
}

int writeListReport(ReportId id, const ListRows &rows, Workbook &book, const Progress &p, int rowsPerSheet)
{
    return writeListReport(id, listSource(rows), book, p, rowsPerSheet);
}

// ---- risk categories ----

QString categoriesQuery(int sheet)
{
    // The select ends without a semicolon because writeCategories also wraps it in a count. The
    // column names and aliases are the keys categoriesRow reads by, so the two change together.
    if (sheet == 1)
        return QStringLiteral(
            "SELECT data_object.id_subject, data_object.id_object, data_subject.name as subj_name,"
            " data_object.name as obj_name, data_subject.ogrn, data_subject.inn, data_object.adr_MO,"
            " data_object.adr_index, data_object.adr_street, data_object.adr_building, data_object.OKVED_object,"
            " dict_ved_class.name as vd_name, risk_806.P, risk_806.U, risk_806.M, risk_806.K, risk_806.L,"
            " risk_806.R, risk_806.R_class"
            " FROM (((data_subject INNER JOIN data_object ON data_subject.id_subject = data_object.id_subject)"
            " INNER JOIN dict_join ON dict_join.Id_Object = data_object.Id_Object)"
            " INNER JOIN risk_806 ON (risk_806.id_ved_class = dict_join.id_ved_class)"
            " and (risk_806.id_object = dict_join.id_object))"
            " INNER JOIN dict_ved_class ON dict_join.id_ved_class = dict_ved_class.id_ved_class"
            " WHERE data_object.vd = false order by data_object.id_subject, dict_ved_class.name, data_object.id_object, dict_join.id_vd ");
    // Sheets 2 and 3 share one select and divide it by class: a class of 3 falls under "<4" and
    // one of 4 under ">3", so no whole number lands on both. A null class meets neither condition
    // and is left out of both sheets.
    return QStringLiteral(
               "SELECT data_object.id_subject, data_object.id_object, data_subject.name as subj_name,"
               " data_object.name as obj_name, data_subject.ogrn, data_subject.inn,"
               " data_subject.adr_MO as sadr_MO, data_subject.adr_street as sadr_street,"
               " data_subject.adr_building as sadr_building, data_object.adr_MO as oadr_MO,"
               " data_object.adr_street as oadr_street, data_object.adr_building as oadr_building,"
               " data_object.OKVED_object, risk_806.R_class"
               " FROM (data_subject INNER JOIN data_object ON data_subject.id_subject = data_object.id_subject)"
               " INNER JOIN risk_806 ON risk_806.id_object = data_object.id_object"
               " WHERE data_object.vd = false and risk_806.R_class")
        + (sheet == 2 ? QStringLiteral("<4") : QStringLiteral(">3"))
        + QStringLiteral("  order by data_object.id_subject, data_object.id_object, risk_806.id_ved_class ");
}

namespace {
// The separators are written whatever the parts hold, so an empty middle part leaves "A, , 5".
// Compare planObjectLine, which drops the separator together with a blank part.
QString address(const QSqlRecord &r, const char *a, const char *b, const char *c)
{
    return fieldText(r.value(QString::fromUtf8(a))) + QStringLiteral(", ") + fieldText(r.value(QString::fromUtf8(b)))
        + QStringLiteral(", ") + fieldText(r.value(QString::fromUtf8(c)));
}
QVariant rec(const QSqlRecord &r, const char *name) { return r.value(QString::fromUtf8(name)); }
// A code (OKVED) stays the text it is ("10.71" is no date).
QVariant codeText(const QVariant &v)
{
    const QString t = fieldText(v);
    return t.isEmpty() ? QVariant() : QVariant(t);
}
} // namespace

// The position in the returned list is the column on the sheet, while the record is read by name,
// so the order of the select does not matter. A name the record lacks gives an empty value and no
// error, which makes a misspelt alias easy to overlook.
QVariantList categoriesRow(int sheet, int pos, const QSqlRecord &r)
{
    if (sheet == 1)
        return {qint64(pos),
                enteredText(fieldText(rec(r, "subj_name"))),
                apostropheText(rec(r, "ogrn")),
                apostropheText(rec(r, "inn")),
                enteredText(address(r, "adr_MO", "adr_street", "adr_building")),
                enteredText(fieldText(rec(r, "vd_name"))),
                roundedNumber(rec(r, "P"), 9),
                roundedNumber(rec(r, "U"), 9),
                roundedNumber(rec(r, "M"), 9),
                roundedNumber(rec(r, "R"), 9),
                yesCount(rec(r, "L")),
                yesCount(rec(r, "K")),
                fieldValue(rec(r, "R_class")),
                enteredText(fieldText(rec(r, "obj_name"))),
                codeText(rec(r, "OKVED_object"))};
    // Sheets 2 and 3 have ten columns. The empty seventh value holds its place so that the class
    // lands in the eighth.
    return {qint64(pos),
            enteredText(fieldText(rec(r, "subj_name"))),
            apostropheText(rec(r, "ogrn")),
            apostropheText(rec(r, "inn")),
            enteredText(address(r, "sadr_MO", "sadr_street", "sadr_building")),
            enteredText(address(r, "oadr_MO", "oadr_street", "oadr_building")),
            QVariant(),
            fieldValue(rec(r, "R_class")),
            enteredText(fieldText(rec(r, "obj_name"))),
            codeText(rec(r, "OKVED_object"))};
}

// Counts the rows of all three sheets before writing, which gives the progress its total. When the
// first sheet has no rows the result is false and the workbook is untouched, even if the other two
// would have some.
bool writeCategories(const QSqlDatabase &db, Workbook &book, const Progress &p, int rowsPerSheet)
{
    // The first data row of each sheet; the third starts one row higher than the others, so the
    // single value in the catalogue does not serve here.
    const int first[3] = {8, 8, 7};
    qint64 counts[3];
    for (int s = 1; s <= 3; ++s)
        counts[s - 1] = scalar(db, QStringLiteral("SELECT count(*) FROM (") + categoriesQuery(s) + QStringLiteral(") AS q")).toLongLong();
    if (counts[0] == 0)
        return false;
    const qint64 total = counts[0] + counts[1] + counts[2];
    qint64 done = 0;
    for (int s = 1; s <= 3; ++s) {
        if (s > book.sheetCount())
            throw ReportError(QStringLiteral("В шаблоне %1 нет листа %2").arg(book.templateName()).arg(s));
        // Rows that do not fit below the worksheet's first row go on on
        // worksheets added like it (after the template's last one).
        const int perSheet = rowsPerSheet > 0 ? rowsPerSheet : xlsx::MaxRows - first[s - 1] + 1;
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.exec(categoriesQuery(s)))
            throw DbError(q.lastError().text());
        // Empty until the first row arrives, so a sheet without rows gets no block at all.
        std::optional<xlsx::BlockWriter> w;
        int pos = 0;
        try {
            while (q.next()) {
                // The first block goes to the template's own sheet, later ones to added copies.
                // With perSheet = 2, five rows make blocks of 2, 2 and 1 on three worksheets, and
                // pos runs on from 1 to 5 across them.
                if (!w || w->rowCount() == perSheet)
                    w.emplace(book.writer().block(w ? book.writer().addSheetLike(s - 1) : s - 1, first[s - 1], 1));
                QSqlRecord r = q.record();
                // Brings a server's values to the stored form before categoriesRow reads them, so
                // that its conversions need no case for the kind of database.
                for (int i = 0; i < r.count(); ++i)
                    r.setValue(i, storedForm(r.value(i)));
                w->addRow(categoriesRow(s, ++pos, r));
                p.step(++done, total);
            }
        } catch (const xlsx::Error &e) {
            // Callers see a failing workbook as ReportError; a DbError passes through this handler
            // unchanged.
            throw ReportError(e.message());
        }
    }
    return true;
}

// ---- inspection plan ----

namespace {
// Text made of spaces alone counts as blank too.
bool blank(const QVariant &v) { return fieldText(v).trimmed().isEmpty(); }
// The subjects' real objects with their district, in the order of the subjects.
const char *const kPlanObjects =
    "SELECT data_object.id_subject, dict_okato.dist_name, data_object.adr_MO, data_object.adr_street,"
    " data_object.adr_building"
    " FROM data_object LEFT JOIN dict_okato ON dict_okato.dist_code = data_object.OKATO"
    " WHERE data_object.vd = false ORDER BY data_object.id_subject, data_object.id_object";

} // namespace

// A blank part is left out along with its own separator, and the semicolon is always added. With a
// blank district, B, C and 5 give "B, C. д.5;", and four blank values give ";".
QString planObjectLine(const QVariant &distName, const QVariant &mo, const QVariant &street, const QVariant &building)
{
    QString line;
    if (!blank(distName))
        line += fieldText(distName);
    if (!blank(mo))
        line += fieldText(mo);
    if (!blank(street))
        line += QStringLiteral(", ") + fieldText(street);
    if (!blank(building))
        line += QStringLiteral(". д.") + fieldText(building);
    line += u';';
    return line;
}

// Gathers the plan's data for all subjects in memory, keyed by id_subject. Each of the three
// queries creates an entry on first touch, so a subject known to one query has empty defaults for
// the rest, and a subject known to none has no entry. The subjects may then come in any order,
// unlike in writePlanInOrder.
QHash<qint64, PlanSubjectData> planData(const QSqlDatabase &db, const Progress &p)
{
    QHash<qint64, PlanSubjectData> out;
    {
        // Real objects with their district, in the order of the objects.
        QSqlQuery q = exec(db, QString::fromUtf8(kPlanObjects));
        qint64 n = 0;
        while (q.next()) {
            out[storedForm(q.value(0)).toLongLong()].objectLines << planObjectLine(storedForm(q.value(1)), storedForm(q.value(2)), storedForm(q.value(3)), storedForm(q.value(4)));
            if ((++n & 1023) == 0)
                p.check();
        }
    }
    {
        QSqlQuery q = exec(db, QStringLiteral(
            "SELECT data_object.id_subject, max(data_last_inspection.date_last_inspection)"
            " FROM data_object INNER JOIN data_last_inspection ON data_last_inspection.id_object = data_object.id_object"
            " GROUP BY data_object.id_subject"));
        // A subject whose inspections all lack a date has a null maximum and is passed over, which
        // leaves lastInspection at its default.
        while (q.next())
            if (!storedForm(q.value(1)).isNull())
                out[storedForm(q.value(0)).toLongLong()].lastInspection = storedForm(q.value(1));
    }
    p.check();
    {
        QSqlQuery q = exec(db, QStringLiteral(
            "SELECT DISTINCT data_object.id_subject, dict_type_law.short_name"
            " FROM (data_object INNER JOIN dict_join ON dict_join.id_object = data_object.id_object)"
            " INNER JOIN dict_type_law ON dict_type_law.id_type_law = dict_join.id_type_law"
            " ORDER BY data_object.id_subject, dict_type_law.short_name"));
        // DISTINCT and the sort give a subject's names once and in order; laws A and B become
        // "A;B". The reference d is used up before the next lookup, which may insert into the hash
        // and move its entries.
        while (q.next()) {
            PlanSubjectData &d = out[storedForm(q.value(0)).toLongLong()];
            const QString name = fieldText(storedForm(q.value(1)));
            d.laws += (d.laws.isEmpty() ? QString() : QStringLiteral(";")) + name;
        }
    }
    p.check();
    return out;
}

namespace {

// A plan row from a subject's fields (by name) and its data.
QVariantList planRowOf(const std::function<QVariant(const char *)> &v, const PlanSubjectData &d)
{
    const QString addr = fieldText(v("adr_MO")) + u' ' + fieldText(v("adr_street")) + u' ' + fieldText(v("adr_building"));
    // Form 1 puts the address in the third column, any other form or none puts it in the fourth;
    // the column not chosen stays empty.
    const bool legal = !v("id_form_of_activity").isNull() && v("id_form_of_activity").toLongLong() == 1;
    QString lines;
    // Every line ends in a line feed here, the last one included.
    for (const QString &l : d.objectLines)
        lines += l + u'\n';
    // Twelve empty values, not one value of 12. Indexes 0 and 4 are never filled below and stay
    // empty in the sheet.
    QVariantList row(12);
    row[1] = fieldValue(v("name"));
    if (legal)
        row[2] = enteredText(addr);
    else
        row[3] = enteredText(addr);
    row[5] = enteredText(lines);
    row[6] = apostropheText(v("OGRN"));
    row[7] = apostropheText(v("INN"));
    row[8] = enteredText(d.laws);
    row[9] = enteredText(dateText(v("date_registration")));
    row[10] = enteredText(dateText(d.lastInspection));
    row[11] = enteredText(dateText(v("date_begin")));
    return row;
}

} // namespace

// The lookup goes by field name, and a field the list lacks reads as null. A null identifier, or
// one absent from the hash, gives a row with the subject's own fields and no objects, inspection
// or laws.
QVariantList planRow(const ListRows &subjects, int i, const QHash<qint64, PlanSubjectData> &data)
{
    auto v = [&](const char *f) { return subjects.value(i, QString::fromUtf8(f)); };
    const QVariant id = v("id_subject");
    return planRowOf(v, id.isNull() ? PlanSubjectData() : data.value(id.toLongLong()));
}

// Loads the data of all subjects before the first row is written, so the memory needed grows with
// the register and not with the length of the list.
int writePlan(const QSqlDatabase &db, const ListRows &subjects, Workbook &book, const Progress &p)
{
    const QHash<qint64, PlanSubjectData> data = planData(db, p);
    const ReportInfo &info = reportInfo(ReportId::Plan);
    SheetBlocks blocks(book, info.firstRow, info.rowsPerSheet);
    const int n = subjects.count();
    for (int i = 0; i < n; ++i) {
        blocks.add(planRow(subjects, i, data));
        p.step(i + 1, n);
    }
    return n;
}

// Merges four sequences that must all ascend by id_subject. With subjects 2 and 5 and object keys
// 2, 2, 3, 5, subject 2 takes two rows, then at(5) passes over 3 and stops at 5. The walks never
// go back: if subject 5 came before 2, the rows of 2 would be gone. The selects keep id_subject as
// their first column because Ordered takes its key from there.
int writePlanInOrder(const QSqlDatabase &db, const RowSource &subjects, Workbook &book, const Progress &p)
{
    // Each subject's objects, latest inspection and laws read beside the
    // subjects, in the same order.
    Ordered objects(db, QString::fromUtf8(kPlanObjects));
    Ordered inspections(db, QStringLiteral(
        "SELECT data_object.id_subject, max(data_last_inspection.date_last_inspection)"
        " FROM data_object INNER JOIN data_last_inspection ON data_last_inspection.id_object = data_object.id_object"
        " GROUP BY data_object.id_subject ORDER BY data_object.id_subject"));
    Ordered laws(db, QStringLiteral(
        "SELECT DISTINCT data_object.id_subject, dict_type_law.short_name"
        " FROM (data_object INNER JOIN dict_join ON dict_join.id_object = data_object.id_object)"
        " INNER JOIN dict_type_law ON dict_type_law.id_type_law = dict_join.id_type_law"
        " ORDER BY data_object.id_subject, dict_type_law.short_name"));
    const ReportInfo &info = reportInfo(ReportId::Plan);
    SheetBlocks blocks(book, info.firstRow, info.rowsPerSheet);
    QVariantList values;
    int n = 0;
    while (subjects.next(values)) {
        // An unknown field has index -1, for which QList::value gives an empty QVariant.
        auto v = [&](const char *f) { return values.value(subjects.field(QString::fromUtf8(f))); };
        PlanSubjectData d;
        const QVariant idValue = v("id_subject");
        // A subject without an identifier leaves the three walks where they stand and gets a row
        // without their data.
        if (!idValue.isNull()) {
            const qint64 id = idValue.toLongLong();
            // at() skips smaller keys and tests the current row; next() then takes the following
            // one, so the loop ends on the first row of a later subject, ready for it.
            for (; objects.at(id); objects.next())
                d.objectLines << planObjectLine(storedForm(objects.q.value(1)), storedForm(objects.q.value(2)),
                                                storedForm(objects.q.value(3)), storedForm(objects.q.value(4)));
            // Grouping leaves one row per subject, so there is no loop and no next(): the
            // following at() with a larger key moves past it.
            if (inspections.at(id))
                d.lastInspection = storedForm(inspections.q.value(1));
            for (; laws.at(id); laws.next())
                d.laws += (d.laws.isEmpty() ? QString() : QStringLiteral(";")) + fieldText(storedForm(laws.q.value(1)));
        }
        blocks.add(planRowOf(v, d));
        if ((++n & 0x3FF) == 0)
            p.check();
    }
    p.check();
    return n;
}

// Taken from specs() so that the names cannot drift apart from the columns the report writes.
QStringList subjectsReportFields()
{
    QStringList out;
    for (const Spec &s : specs(ReportId::Subjects))
        out << QString::fromUtf8(s.field);
    return out;
}

} // namespace kt::reports
