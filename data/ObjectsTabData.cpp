/*
 * Holds the datasets of one subject's objects and their details, gives each its SQL and
 * parameters, and keeps the links between them for two modes. The constructor sets statements,
 * hooks and master links; open() then loads the objects, the links in Table_join and the details.
 * When a row is posted or deleted, the driver's hook binds values taken from the record, the
 * current parent row and m_mode, while the tables' own hooks create violation rows or run
 * cascades. m_mode has to be set before tables are reopened, because filters and parameters read
 * it as they run.
 */
#include "data/ObjectsTabData.h"

#include "data/Cascades.h"
#include "data/Db.h"

#include <QCoreApplication>

namespace kt {

namespace {
using Cmd = DataDriver::Command;

// Lets the window repaint between two loads. It also delivers waiting user input, so other methods
// of this class can be entered while only some of the tables are open; switchMode() guards itself
// against that with TabLoaded.
void processEvents() { QCoreApplication::processEvents(); }

// "subject rows": the rows of a detail table whose object belongs to the
// subject given by :id_subject, in a fixed order (a server keeps no order of
// its own: without one, an updated row would move on the next read).
QString subjectRows(const QString &table, const QString &objectColumn = QStringLiteral("id_object"),
                    const QString &extraColumns = {}, const QString &extraJoin = {},
                    const QString &extraWhere = {}, const QString &order = {})
{
    // The fragments are glued in as they are, so each must bring its own leading comma or space.
    // With dict_join and ", c.name as name" the text begins "select t.*, c.name as name from
    // dict_join t inner join data_object o on t.id_object = o.id_object". The arg() call with
    // several strings fills all places in one pass, so a percent sign inside a fragment is not
    // expanded again.
    QString sql = QStringLiteral("select t.*%1 from %2 t inner join data_object o on t.%3 = o.id_object%4"
                                 " where o.id_subject = :id_subject%5")
                      .arg(extraColumns, table, objectColumn, extraJoin, extraWhere);
    // The order text names columns with the t. prefix, since data_object is joined in and a bare
    // id_object would be ambiguous.
    if (!order.isEmpty())
        sql += QStringLiteral(" order by ") + order;
    return sql;
}
} // namespace

// Takes the caller's flag when one is given and the object's own otherwise. Nothing is loaded
// here: the tables stay closed until open() or switchMode() runs.
ObjectsTabData::ObjectsTabData(const QSqlDatabase &db, bool *tabLoaded, QObject *parent)
    : QObject(parent), TabLoaded(tabLoaded ? *tabLoaded : m_ownTabLoaded), m_db(db)
{
    // switchMode() refuses to run while this is false, so it has to be true before the first
    // switch.
    TabLoaded = true;
    for (DataDriver *d : {&ObjectDataDriver, &ADODataDriverEh1, &ADODataDriverEh2, &ADODataDriverEh3,
                          &ADODataDriverEh4, &ADODataDriverEh5, &ADODataDriverEh6, &ADODataDriverEh7,
                          &ADODataDriverEh8, &ADODataDriverEh9, &DataDriver_vd_Objects})
        d->setDatabase(m_db);
    setupDrivers();
    setupHooks();
    // Masters at start (object mode): products and food follow the link's
    // object, the others the object.
    Table_join.setMaster(&Mem_objects, {QStringLiteral("id_object")}, {QStringLiteral("id_object")});
    // Links are chained: a new current object changes the visible links, the current link changes
    // with them, and the violations shown are then those with that link's id_vd.
    Table_statistic_voilations.setMaster(&Table_join, {QStringLiteral("id_vd")}, {QStringLiteral("id_vd")});
    // The detail key is spelled Id_Object here because that is the column's name in the population
    // table; setModeMasters() makes the same exception.
    Table_population.setMaster(&Mem_objects, {QStringLiteral("id_object")}, {QStringLiteral("Id_Object")});
    Table_lastInspection.setMaster(&Mem_objects, {QStringLiteral("id_object")}, {QStringLiteral("id_object")});
    Table_inspect_Stat.setMaster(&Mem_objects, {QStringLiteral("id_object")}, {QStringLiteral("id_object")});
    ADOTable_products.setMaster(&Table_join, {QStringLiteral("id_object")}, {QStringLiteral("id_object")});
    ADOTable_food.setMaster(&Table_join, {QStringLiteral("id_object")}, {QStringLiteral("id_object")});
    Mem_data_license.setMaster(&Mem_objects, {QStringLiteral("id_object")}, {QStringLiteral("id_object")});
    Mem_data_ruling.setMaster(&Mem_objects, {QStringLiteral("id_object")}, {QStringLiteral("id_object")});
    // Matches on the activity class, not on the object: the list shows every real object of the
    // subject that has a link of the same class as the current link.
    MemTable_vd_Objects.setMaster(&Table_join, {QStringLiteral("id_ved_class")}, {QStringLiteral("id_ved_class")});
}

ObjectsTabData::~ObjectsTabData()
{
    // Taking the datasets apart tells nobody: the window that listens may be
    // half destroyed already.
    blockSignals(true);
    // Members are destroyed one after another, so a table could outlive its master or the reverse.
    // With all links cut first, no table reaches another while they go.
    for (MemTable *t : all())
        t->detachMaster();
}

QList<MemTable *> ObjectsTabData::modeDetails()
{
    // The tables whose master depends on the mode. Table_join, Table_statistic_voilations and
    // MemTable_vd_Objects are left out because their links from the constructor hold in both
    // modes. A new detail that follows the object in one mode and the link in the other belongs
    // here, or switchMode() will not relink it.
    return {&Table_population, &Table_lastInspection, &Table_inspect_Stat, &Mem_data_license,
            &Mem_data_ruling, &ADOTable_products, &ADOTable_food};
}

QList<MemTable *> ObjectsTabData::all()
{
    // The destructor detaches exactly these tables, so a dataset added to the class with a master
    // link must be added here too.
    return {&Mem_objects, &Table_join, &Table_statistic_voilations, &Table_population, &Table_lastInspection,
            &Table_inspect_Stat, &ADOTable_products, &ADOTable_food, &Mem_data_license, &Mem_data_ruling,
            &MemTable_vd_Objects};
}

void ObjectsTabData::setupDrivers()
{
    Mem_objects.setDriver(&ObjectDataDriver);
    Mem_objects.applyLimits(QStringLiteral("data_object"));
    Mem_objects.declareField(QStringLiteral("vd"), Field::Boolean);
    Mem_objects.declareField(QStringLiteral("soc"), Field::Boolean);
    Mem_objects.declareField(QStringLiteral("oktmo"), Field::Text, 15);
    Mem_objects.declareField(QStringLiteral("dist_name"), Field::Text, 100);
    Mem_objects.declareField(QStringLiteral("name"), Field::Text, 255);
    Mem_objects.declareField(QStringLiteral("OKVED_object"), Field::Text, 50);
    for (const char *f : {"adr_index", "adr_MO", "adr_street", "adr_building"})
        Mem_objects.declareField(QString::fromLatin1(f), Field::Text, 150);
    // The left join keeps an object whose OKATO has no entry in dict_okato; its dist_name and
    // oktmo are then null. Both columns are for display, and neither the insert nor the update
    // writes them. Real and pseudo-objects are loaded together, and the filter set in afterOpen
    // separates them.
    ObjectDataDriver.setSelectSql(QStringLiteral(
        "select data_object.*, dict_okato.dist_name as dist_name, dict_okato.OKTMO as oktmo from data_object"
        " left join dict_okato on data_object.OKATO = dict_okato.dist_code"
        " where data_object.id_subject = :id_subject order by data_object.id_object"));
    ObjectDataDriver.setInsertSql(QStringLiteral(
        "insert into data_object (id_subject, id_object, name, OKVED_object, adr_MO, adr_index, adr_street,"
        " adr_building, OKATO, code_ter, vd, soc) values (:id_subject, :id_object, :name, :OKVED_object, :adr_MO,"
        " :adr_index, :adr_street, :adr_building, :OKATO, :code_ter, :vd, :soc)"));
    // The subject and vd are missing from the set list, so an object keeps both as they were
    // inserted, whatever the edited record holds.
    ObjectDataDriver.setUpdateSql(QStringLiteral(
        "update data_object set name = :name, OKVED_object = :OKVED_object, adr_MO = :adr_MO, adr_index = :adr_index,"
        " adr_street = :adr_street, adr_building = :adr_building, OKATO = :OKATO, code_ter = :code_ter, soc = :soc"
        " where id_object = :id_object"));
    ObjectDataDriver.setDeleteSql(QStringLiteral("delete from data_object where id_object=:id_object"));

    Table_join.setDriver(&ADODataDriverEh2);
    // The class name comes from dict_ved_class through a left join, so a link whose class is not
    // in the dictionary still shows, without a name. Ordering by id_vd keeps the links in place
    // from one read to the next.
    ADODataDriverEh2.setSelectSql(subjectRows(QStringLiteral("dict_join"), QStringLiteral("id_object"),
                                              QStringLiteral(", c.name as name"),
                                              QStringLiteral(" left join dict_ved_class c on t.id_ved_class = c.id_ved_class"),
                                              {}, QStringLiteral("t.id_vd")));
    // MemTable_vd_Objects borrows this statement further down, so a change of its parameters also
    // needs a change in the hook of DataDriver_vd_Objects.
    ADODataDriverEh2.setInsertSql(QStringLiteral(
        "insert into dict_join (id_ved_class, id_object, id_type_law, id_vd) values (:id_ved_class, :id_object, :id_type_law, :id_vd)"));
    ADODataDriverEh2.setDeleteSql(QStringLiteral("delete from dict_join where id_vd=:id_vd"));

    Table_statistic_voilations.setDriver(&ADODataDriverEh3);
    Table_statistic_voilations.applyLimits(QStringLiteral("data_statistic_voilations"));
    Table_statistic_voilations.declareField(QStringLiteral("chk"), Field::Boolean);
    ADODataDriverEh3.setSelectSql(subjectRows(QStringLiteral("data_statistic_voilations"), QStringLiteral("id_object"),
                                              QStringLiteral(", a.short_name as short_name"),
                                              QStringLiteral(" left join dict_article_of_law a on t.id_article_of_law = a.id_article_of_law"),
                                              {}, QStringLiteral("t.id_vd, t.id_article_of_law")));
    // There is no column list, so the values must stand in the order of the table's columns. The
    // direct insert in the afterPost hook of MemTable_vd_Objects relies on the same order: object,
    // article, class, law, count, chk, id_vd.
    ADODataDriverEh3.setInsertSql(QStringLiteral(
        "insert into data_statistic_voilations values (:id_object, :id_article_of_law, :id_ved_class, :id_type_law,"
        " :number_of_voilations, :chk, :id_vd)"));
    // A violation row is addressed by link and article together; id_vd alone would change the rows
    // of all the link's articles.
    ADODataDriverEh3.setUpdateSql(QStringLiteral(
        "update data_statistic_voilations set number_of_voilations = :number_of_voilations, chk = :chk"
        " where id_vd = :id_vd and id_article_of_law = :id_article_of_law"));
    ADODataDriverEh3.setDeleteSql(QStringLiteral(
        "delete from data_statistic_voilations where id_vd = :id_vd and id_article_of_law = :id_article_of_law"));

    Table_population.setDriver(&ADODataDriverEh4);
    Table_population.applyLimits(QStringLiteral("Data_Object_population"));
    ADODataDriverEh4.setSelectSql(subjectRows(QStringLiteral("Data_Object_population"), QStringLiteral("Id_Object"), {}, {}, {},
                                              QStringLiteral("t.Id_Object, t.id_vd")));
    ADODataDriverEh4.setInsertSql(QStringLiteral(
        "insert into Data_Object_population values (:Id_Object, :P_work, :P_customers_service, :P_customers_product,"
        " :P_customers_food, :Р_air, :P_water, :P_soil, :id_vd)"));
    // The first letter of Р_air is the Cyrillic one, unlike the Latin P of its neighbours. The
    // column, the parameter and the name in the driver's hook must all keep it, since the Latin
    // spelling would be a different name.
    ADODataDriverEh4.setUpdateSql(QStringLiteral(
        "update Data_Object_population set P_work = :P_work, P_customers_service = :P_customers_service,"
        " P_customers_product = :P_customers_product, P_customers_food = :P_customers_food, \"Р_air\" = :Р_air,"
        " P_water = :P_water, P_soil = :P_soil where id_vd = :id_vd and Id_Object = :Id_Object"));
    ADODataDriverEh4.setDeleteSql(QStringLiteral(
        "delete from Data_Object_population where id_vd = :id_vd and Id_Object = :Id_Object"));

    Table_lastInspection.setDriver(&ADODataDriverEh5);
    Table_lastInspection.applyLimits(QStringLiteral("data_last_inspection"));
    Table_lastInspection.declareField(QStringLiteral("date_last_inspection"), Field::Date);
    ADODataDriverEh5.setSelectSql(subjectRows(QStringLiteral("data_last_inspection"), QStringLiteral("id_object"), {}, {}, {},
                                              QStringLiteral("t.id_object, t.id_vd")));
    ADODataDriverEh5.setInsertSql(QStringLiteral(
        "insert into data_last_inspection values (:id_object, :date_last_inspection, :number_of_inspections, :id_vd)"));
    // The key is the object with id_vd. In object mode modeVd() stores 0 as id_vd, so the object
    // alone tells such rows apart there; in activity mode id_vd names the link.
    ADODataDriverEh5.setUpdateSql(QStringLiteral(
        "update data_last_inspection set date_last_inspection = :date_last_inspection,"
        " number_of_inspections = :number_of_inspections where id_vd = :id_vd and id_object = :id_object"));
    ADODataDriverEh5.setDeleteSql(QStringLiteral(
        "delete from data_last_inspection where id_vd = :id_vd and id_object = :id_object"));

    Table_inspect_Stat.setDriver(&ADODataDriverEh6);
    Table_inspect_Stat.applyLimits(QStringLiteral("data_inpection_statistics"));
    ADODataDriverEh6.setSelectSql(subjectRows(QStringLiteral("data_inpection_statistics"), QStringLiteral("id_object"), {}, {}, {},
                                              QStringLiteral("t.id_object, t.id_vd")));
    ADODataDriverEh6.setInsertSql(QStringLiteral(
        "insert into data_inpection_statistics values (:id_object, :number_of_labtext, :number_of_labtest_violations, :id_vd)"));
    ADODataDriverEh6.setUpdateSql(QStringLiteral(
        "update data_inpection_statistics set number_of_labtext = :number_of_labtext,"
        " number_of_labtest_violations = :number_of_labtest_violations where id_vd = :id_vd and id_object = :id_object"));
    ADODataDriverEh6.setDeleteSql(QStringLiteral(
        "delete from data_inpection_statistics where id_vd = :id_vd and id_object = :id_object"));

    ADOTable_products.setDriver(&ADODataDriverEh7);
    ADOTable_products.applyLimits(QStringLiteral("Data_customers_product"));
    ADOTable_products.declareField(QStringLiteral("V"), Field::Float);
    ADOTable_products.declareField(QStringLiteral("C"), Field::Float);
    // Besides the subject, o.vd limits the rows to real objects or to the pseudo-object, so this
    // list depends on the mode already when it is read. It must be reopened after a change of
    // m_mode; refiltering would not bring the other rows.
    ADODataDriverEh7.setSelectSql(subjectRows(QStringLiteral("Data_customers_product"), QStringLiteral("id_object"), {}, {},
                                              QStringLiteral(" and o.vd = :vd"), QStringLiteral("t.id")));
    ADODataDriverEh7.setInsertSql(QStringLiteral(
        "insert into Data_customers_product (V, C, id_vd, id_object) values (:v, :c, :id_vd, :id_object)"));
    ADODataDriverEh7.setUpdateSql(QStringLiteral(
        "update Data_customers_product set V = :v, C = :c where id_vd = :id_vd and id_object = :id_object"));
    ADODataDriverEh7.setDeleteSql(QStringLiteral(
        "delete from Data_customers_product where id_vd = :id_vd and id_object = :id_object"));

    ADOTable_food.setDriver(&ADODataDriverEh8);
    ADOTable_food.applyLimits(QStringLiteral("Data_customers_food"));
    ADOTable_food.declareField(QStringLiteral("M"), Field::Float);
    ADODataDriverEh8.setSelectSql(subjectRows(QStringLiteral("Data_customers_food"), QStringLiteral("id_object"), {}, {},
                                              QStringLiteral(" and o.vd = :vd"), QStringLiteral("t.id")));
    ADODataDriverEh8.setInsertSql(QStringLiteral(
        "insert into Data_customers_food (V, M, id_vd, id_object) values (:v, :m, :id_vd, :id_object)"));
    ADODataDriverEh8.setUpdateSql(QStringLiteral(
        "update Data_customers_food set V = :v, M = :m where id_vd = :id_vd and id_object = :id_object"));
    ADODataDriverEh8.setDeleteSql(QStringLiteral(
        "delete from Data_customers_food where id_vd = :id_vd and id_object = :id_object"));

    Mem_data_license.setDriver(&ADODataDriverEh1);
    Mem_data_license.declareField(QStringLiteral("date_license"), Field::Date);
    Mem_data_license.declareField(QStringLiteral("number_license"), Field::Text, 100);
    Mem_data_license.declareField(QStringLiteral("comment_license"), Field::Text, 255);
    ADODataDriverEh1.setSelectSql(subjectRows(QStringLiteral("data_license"), QStringLiteral("id_object"), {}, {}, {},
                                              QStringLiteral("t.id_object, t.id_vd, t.number_license")));
    ADODataDriverEh1.setInsertSql(QStringLiteral(
        "insert into data_license values (:id_object, :date_license, :number_license, :comment_license, :id_vd)"));
    // The number is part of the key, as one object can hold several licences under the same id_vd.
    // That is why it stands in the condition and not among the values set.
    ADODataDriverEh1.setUpdateSql(QStringLiteral(
        "update data_license set date_license = :date_license, comment_license = :comment_license"
        " where id_vd = :id_vd and id_object = :id_object and number_license = :number_license"));
    ADODataDriverEh1.setDeleteSql(QStringLiteral(
        "delete from data_license where id_vd = :id_vd and id_object = :id_object and number_license = :number_license"));

    Mem_data_ruling.setDriver(&ADODataDriverEh9);
    Mem_data_ruling.declareField(QStringLiteral("date_ruling"), Field::Date);
    Mem_data_ruling.declareField(QStringLiteral("number_ruling"), Field::Text, 100);
    Mem_data_ruling.declareField(QStringLiteral("comment_ruling"), Field::Text, 255);
    ADODataDriverEh9.setSelectSql(subjectRows(QStringLiteral("data_ruling"), QStringLiteral("id_object"), {}, {}, {},
                                              QStringLiteral("t.id_object, t.id_vd, t.number_ruling")));
    ADODataDriverEh9.setInsertSql(QStringLiteral(
        "insert into data_ruling values (:id_object, :date_ruling, :number_ruling, :comment_ruling, :id_vd)"));
    ADODataDriverEh9.setUpdateSql(QStringLiteral(
        "update data_ruling set date_ruling = :date_ruling, comment_ruling = :comment_ruling"
        " where id_vd = :id_vd and id_object = :id_object and number_ruling = :number_ruling"));
    ADODataDriverEh9.setDeleteSql(QStringLiteral(
        "delete from data_ruling where number_ruling = :number_ruling and id_object = :id_object and id_vd = :id_vd"));

    MemTable_vd_Objects.setDriver(&DataDriver_vd_Objects);
    MemTable_vd_Objects.declareField(QStringLiteral("vd"), Field::Boolean);
    MemTable_vd_Objects.declareField(QStringLiteral("soc"), Field::Boolean);
    // Gives one row for each link, not for each object: a real object with three links appears
    // three times, each time with its own id_ved_class and id_vd. The master link then picks the
    // rows of the current class.
    DataDriver_vd_Objects.setSelectSql(QStringLiteral(
        "select o.*, j.id_ved_class as id_ved_class, j.id_vd as id_vd from data_object o"
        " inner join dict_join j on j.id_object = o.id_object"
        " where o.id_subject = :id_subject and o.vd = false order by o.id_object, j.id_vd"));
    // Copies the text of the link insert, so ADODataDriverEh2 must have got its statement before
    // this line runs. Adding a row to this list creates a link for an object that exists already.
    DataDriver_vd_Objects.setInsertSql(ADODataDriverEh2.sql(Cmd::Insert));
    // Only the link goes; the row in data_object stays, although the list shows the object's
    // columns.
    DataDriver_vd_Objects.setDeleteSql(QStringLiteral("delete from dict_join where id_vd=:id_vd"));
}

QVariant ObjectsTabData::subjectId() const
{
    // An unset callback counts as no subject, the same as a null answer. Throwing here, from the
    // drivers' hooks, stops the statement before it can run with a null subject and quietly return
    // no rows.
    const QVariant id = currentSubject ? currentSubject() : QVariant();
    if (id.isNull())
        throw DbError(QStringLiteral("Не выбран субъект"));
    return paramInt(id);
}

QVariant ObjectsTabData::currentObjectId() const
{
    // A closed or empty table has no current object. The check covers visible rows, so it also
    // throws when objects are loaded but the mode's filter hides them all.
    if (!Mem_objects.isOpen() || Mem_objects.isEmpty())
        throw DbError(QStringLiteral("Нет текущего объекта"));
    return paramInt(Mem_objects.value(QStringLiteral("id_object")));
}

QVariant ObjectsTabData::modeVd(const Record &rec) const
{
    // Rows entered in object mode belong to the object as a whole and get 0; in activity mode they
    // keep the record's link. A record with id_vd 17 is stored under 0 in the first case and under
    // 17 in the second.
    return m_mode == ObjectMode ? QVariant(0) : paramInt(rec.value(QStringLiteral("id_vd")));
}

void ObjectsTabData::setupHooks()
{
    // Binds the named fields under parameters of the same name, the first list as integers and the
    // second as plain values. The names go through fromUtf8 because one of them, Р_air, holds a
    // Cyrillic letter that fromLatin1 would garble.
    auto fromRecord = [](DataDriver &d, const Record &r, std::initializer_list<const char *> ints,
                         std::initializer_list<const char *> values) {
        for (const char *f : ints)
            d.setParam(QString::fromUtf8(f), paramInt(r.value(QString::fromUtf8(f))));
        for (const char *f : values)
            d.setParam(QString::fromUtf8(f), paramValue(r.value(QString::fromUtf8(f))));
    };

    // The subject is bound for every command, so inserting, updating or deleting an object also
    // fails without a chosen subject. A select leaves before the record is touched; the other
    // commands dereference it.
    ObjectDataDriver.setHook([this, fromRecord](DataDriver &d, Cmd c, const Record *r) {
        d.setParam(QStringLiteral("id_subject"), subjectId());
        if (c == Cmd::Select)
            return;
        fromRecord(d, *r, {"id_object", "OKATO", "code_ter"},
                   {"name", "OKVED_object", "adr_MO", "adr_index", "adr_street", "adr_building"});
        d.setParam(QStringLiteral("vd"), paramBool(r->value(QStringLiteral("vd"))));
        d.setParam(QStringLiteral("soc"), paramBool(r->value(QStringLiteral("soc"))));
    });

    // A new link takes its object from the current row of Mem_objects and not from the record, so
    // it cannot be inserted without a current object. A delete needs only id_vd.
    ADODataDriverEh2.setHook([this, fromRecord](DataDriver &d, Cmd c, const Record *r) {
        if (c == Cmd::Select) {
            d.setParam(QStringLiteral("id_subject"), subjectId());
            return;
        }
        if (c == Cmd::Insert) {
            d.setParam(QStringLiteral("id_object"), currentObjectId());
            fromRecord(d, *r, {"id_ved_class", "id_type_law", "id_vd"}, {});
        } else {
            fromRecord(d, *r, {"id_vd"}, {});
        }
    });

    // An insert stores chk as false whatever the record holds; only a later update can set it. As
    // with the links, the object comes from the current row of Mem_objects, which matters to code
    // that adds violations for some other object.
    ADODataDriverEh3.setHook([this, fromRecord](DataDriver &d, Cmd c, const Record *r) {
        if (c == Cmd::Select) {
            d.setParam(QStringLiteral("id_subject"), subjectId());
            return;
        }
        if (c == Cmd::Insert) {
            d.setParam(QStringLiteral("id_object"), currentObjectId());
            fromRecord(d, *r, {"id_ved_class", "id_type_law", "id_vd", "number_of_voilations", "id_article_of_law"}, {});
            d.setParam(QStringLiteral("chk"), paramBool(false));
        } else {
            fromRecord(d, *r, {"id_vd", "id_article_of_law", "number_of_voilations"}, {});
            d.setParam(QStringLiteral("chk"), paramBool(r->value(QStringLiteral("chk"))));
        }
    });

    ADODataDriverEh4.setHook([this, fromRecord](DataDriver &d, Cmd c, const Record *r) {
        if (c == Cmd::Select) {
            d.setParam(QStringLiteral("id_subject"), subjectId());
            return;
        }
        fromRecord(d, *r, {"P_work", "P_customers_service", "P_customers_product", "P_customers_food", "Р_air",
                           "P_water", "P_soil"}, {});
        // Only an insert works out the object and id_vd from the current state. Updates and
        // deletes take both from the record, so they reach the row that was read even if the
        // current object or the mode's rule for id_vd would give another key.
        if (c == Cmd::Insert) {
            d.setParam(QStringLiteral("Id_Object"), currentObjectId());
            d.setParam(QStringLiteral("id_vd"), modeVd(*r));
        } else {
            fromRecord(d, *r, {"Id_Object", "id_vd"}, {});
        }
    });

    // Last inspection, lab tests, licences and rulings: the object is the
    // current object on insert (rulings: the record's), id_vd by mode.
    auto objectRows = [this, fromRecord](std::initializer_list<const char *> ints,
                                          std::initializer_list<const char *> values, bool objectFromRecord) {
        // The lists are copied into QLists because an initializer_list only points at a temporary
        // array that is gone by the time the driver calls the hook. The names themselves are
        // string literals and live as long as the program.
        return [this, fromRecord, ints = QList<const char *>(ints), values = QList<const char *>(values),
                objectFromRecord](DataDriver &d, Cmd c, const Record *r) {
            if (c == Cmd::Select) {
                d.setParam(QStringLiteral("id_subject"), subjectId());
                return;
            }
            for (const char *f : ints)
                d.setParam(QString::fromUtf8(f), paramInt(r->value(QString::fromUtf8(f))));
            for (const char *f : values)
                d.setParam(QString::fromUtf8(f), paramValue(r->value(QString::fromUtf8(f))));
            if (c == Cmd::Insert) {
                // For rulings the record must already carry its id_object when it is posted; for
                // the other three tables that field of the record is ignored on insert.
                d.setParam(QStringLiteral("id_object"),
                           objectFromRecord ? paramInt(r->value(QStringLiteral("id_object"))) : currentObjectId());
                d.setParam(QStringLiteral("id_vd"), modeVd(*r));
            } else {
                fromRecord(d, *r, {"id_object", "id_vd"}, {});
            }
        };
    };
    ADODataDriverEh5.setHook(objectRows({"number_of_inspections"}, {"date_last_inspection"}, false));
    ADODataDriverEh6.setHook(objectRows({"number_of_labtext", "number_of_labtest_violations"}, {}, false));
    ADODataDriverEh1.setHook(objectRows({}, {"date_license", "number_license", "comment_license"}, false));
    ADODataDriverEh9.setHook(objectRows({}, {"date_ruling", "number_ruling", "comment_ruling"}, true));

    // Products and food: the object is the current link's.
    auto customers = [this](const char *second, bool secondFloat) {
        // Both tables share one shape: V, one more column and the key. The second column's name is
        // passed in lower case, as it also names the parameter in the SQL (c for products, m for
        // food).
        return [this, second, secondFloat](DataDriver &d, Cmd c, const Record *r) {
            if (c == Cmd::Select) {
                d.setParam(QStringLiteral("id_subject"), subjectId());
                // Bound anew at each select from the mode in force at that moment, to match the
                // o.vd condition of the two selects.
                d.setParam(QStringLiteral("vd"), paramBool(m_mode == ActivityTypeMode));
                return;
            }
            const QString s = QString::fromLatin1(second);
            // Throws when no link is current, so products and food cannot be inserted or deleted
            // without one, even in object mode, where their id_vd is stored as 0.
            auto linkObject = [this] {
                if (!Table_join.isOpen() || Table_join.isEmpty())
                    throw DbError(QStringLiteral("Нет текущего вида деятельности"));
                return paramInt(Table_join.value(QStringLiteral("id_object")));
            };
            if (c == Cmd::Insert) {
                d.setParam(QStringLiteral("id_object"), linkObject());
                d.setParam(QStringLiteral("v"), paramValue(r->value(QStringLiteral("V"))));
                d.setParam(s, secondFloat ? paramFloat(r->value(s)) : paramValue(r->value(s)));
                d.setParam(QStringLiteral("id_vd"), modeVd(*r));
            } else if (c == Cmd::Update) {
                d.setParam(QStringLiteral("v"), paramValue(r->value(QStringLiteral("V"))));
                d.setParam(s, secondFloat ? paramFloat(r->value(s)) : paramValue(r->value(s)));
                d.setParam(QStringLiteral("id_vd"), paramInt(r->value(QStringLiteral("id_vd"))));
                // An update names its row by the record's own object, while an insert and a delete
                // ask the current link for it.
                d.setParam(QStringLiteral("id_object"), paramInt(r->value(QStringLiteral("id_object"))));
            } else {
                d.setParam(QStringLiteral("id_vd"), paramInt(r->value(QStringLiteral("id_vd"))));
                d.setParam(QStringLiteral("id_object"), linkObject());
            }
        };
    };
    ADODataDriverEh7.setHook(customers("c", true));
    ADODataDriverEh8.setHook(customers("m", true));

    DataDriver_vd_Objects.setHook([this, fromRecord](DataDriver &d, Cmd c, const Record *r) {
        if (c == Cmd::Select) {
            d.setParam(QStringLiteral("id_subject"), subjectId());
            return;
        }
        if (c == Cmd::Insert) {
            // The record supplies the real object and the new id_vd; class and law are taken from
            // the current link. The new link therefore has the class that the master link filters
            // by and shows up in the list at once.
            fromRecord(d, *r, {"id_object", "id_vd"}, {});
            if (!Table_join.isOpen() || Table_join.isEmpty())
                throw DbError(QStringLiteral("Нет текущего вида деятельности"));
            d.setParam(QStringLiteral("id_ved_class"), paramInt(Table_join.value(QStringLiteral("id_ved_class"))));
            d.setParam(QStringLiteral("id_type_law"), paramInt(Table_join.value(QStringLiteral("id_type_law"))));
        } else {
            fromRecord(d, *r, {"id_vd"}, {});
        }
    });

    // The mode's filter of the objects: real objects or the pseudo-object.
    Mem_objects.afterOpen = [this](MemTable &t) {
        // The filter must be set and switched on before checkRecCount(), which counts visible
        // rows. A subject with real objects but no pseudo-object would otherwise enable the
        // editors in activity mode. Setting it at each open also makes the filter follow a changed
        // mode.
        t.setFilter(m_mode == ActivityTypeMode ? QStringLiteral("[vd]=true") : QStringLiteral("[vd]=false"));
        t.setFiltered(true);
        checkRecCount(t);
    };
    // Runs before the object's own delete and in the same transaction; an exception from the
    // cascade stops the delete.
    Mem_objects.beforeDelete = [this](MemTable &) { cascadeObject(); };
    // A cascade refused half-way is undone in the register: the details it
    // had emptied show the register's rows again.
    Mem_objects.deleteFailed = [this](MemTable &) {
        // The cascade empties the datasets as it goes, and undoing the transaction restores only
        // the register. Without rereading, the lists would stay empty although their rows still
        // exist.
        reopen({&Table_join, &Table_statistic_voilations, &Table_population, &Table_inspect_Stat, &Table_lastInspection,
                &ADOTable_food, &ADOTable_products, &Mem_data_license, &Mem_data_ruling, &MemTable_vd_Objects});
    };

    Table_join.afterOpen = [this](MemTable &) { refreshViolationsControls(); };
    Table_join.afterScroll = [this](MemTable &) { refreshViolationsControls(); };
    // Runs once the link is in the register, so the violation rows never refer to a link whose
    // insert was refused.
    Table_join.afterPost = [this](MemTable &) { createViolationRows(); };
    Table_join.beforeDelete = [this](MemTable &) { cascadeLink(); };
    Table_join.deleteFailed = [this](MemTable &) {
        reopen({&Table_statistic_voilations, &Table_lastInspection, &Table_population, &Table_inspect_Stat,
                &MemTable_vd_Objects});
    };

    // Writes one violation row for each article of the current link's law, with count 0 and chk
    // false: a law with four articles gives four rows. It goes past Table_statistic_voilations
    // because that table's insert would bind the current row of Mem_objects, which in activity
    // mode is the pseudo-object and not the real object just linked.
    MemTable_vd_Objects.afterPost = [this](MemTable &t) {
        const QVariant object = paramInt(t.value(QStringLiteral("id_object")));
        const QVariant vd = paramInt(t.value(QStringLiteral("id_vd")));
        const QVariant cls = paramInt(Table_join.value(QStringLiteral("id_ved_class")));
        const QVariant law = paramInt(Table_join.value(QStringLiteral("id_type_law")));
        QList<QVariant> articles;
        {
            // Every row is read before the inserts run (one statement at a
            // time on a server's connection).
            QSqlQuery q = exec(m_db, QStringLiteral("SELECT id_article_of_law, short_name FROM dict_article_of_law"
                                                    " WHERE dict_article_of_law.id_type_law = ? ORDER BY id_article_of_law"),
                               {law});
            while (q.next())
                articles << q.value(0);
        }
        for (const QVariant &a : articles)
            exec(m_db, QStringLiteral("insert into data_statistic_voilations values (?, ?, ?, ?, 0, false, ?)"),
                 {object, a, cls, law, vd});
    };
    // Removes the violation rows of this link while the row still gives its id_vd. They were
    // written past the dataset, so they are deleted by statement as well, for all articles at
    // once.
    MemTable_vd_Objects.beforeDelete = [this](MemTable &t) {
        exec(m_db, QStringLiteral("delete from data_statistic_voilations where id_vd = ?"),
             {paramInt(t.value(QStringLiteral("id_vd")))});
    };
}

// Gives a freshly posted link its violation rows, one for each article of the link's law, through
// the dataset so that the grid shows them straight away. A law without articles adds none.
void ObjectsTabData::createViolationRows()
{
    refreshViolationsControls();
    const QVariant law = paramInt(Table_join.value(QStringLiteral("id_type_law")));
    const QVariant cls = Table_join.value(QStringLiteral("id_ved_class"));
    QList<QPair<QVariant, QVariant>> articles;
    {
        // The block ends the query before the first insert, so no open result is left on the
        // connection while post() writes.
        QSqlQuery q = exec(m_db, QStringLiteral("SELECT id_article_of_law, short_name FROM dict_article_of_law"
                                                " WHERE dict_article_of_law.id_type_law = ? ORDER BY id_article_of_law"),
                           {law});
        while (q.next())
            articles.append({q.value(0), q.value(1)});
    }
    const QVariant object = currentObjectId();
    for (const auto &[article, shortName] : articles) {
        // Each post() writes its row to the register at once, one insert for each article. The
        // name is set for display only: the insert statement does not store short_name.
        Table_statistic_voilations.append();
        Table_statistic_voilations.setValue(QStringLiteral("id_object"), object);
        Table_statistic_voilations.setValue(QStringLiteral("id_article_of_law"), article);
        Table_statistic_voilations.setValue(QStringLiteral("short_name"), shortName);
        Table_statistic_voilations.setValue(QStringLiteral("id_ved_class"), cls);
        Table_statistic_voilations.setValue(QStringLiteral("id_type_law"), law);
        Table_statistic_voilations.setValue(QStringLiteral("number_of_voilations"), 0);
        Table_statistic_voilations.setValue(QStringLiteral("chk"), false);
        Table_statistic_voilations.post();
    }
    // After the appends the last article is current; this puts the user back at the top of the
    // list.
    Table_statistic_voilations.first();
}

// The details must go while the object is still the current row, since the deletes find their rows
// through it. Deleting through the datasets keeps the grids in step and runs the tables' own
// hooks, which a plain statement would skip.
void ObjectsTabData::cascadeObject()
{
    // Delete-all on each detail that has rows; the link deletes run the link
    // cascade.
    for (MemTable *t : {&Table_statistic_voilations, &Table_inspect_Stat, &Table_lastInspection, &Table_join,
                        &ADOTable_products, &ADOTable_food, &Mem_data_license, &Mem_data_ruling, &Table_population}) {
        if (t->isOpen() && t->recordCount() > 0)
            t->deleteAll();
    }
    // Then whatever else the object owns (the calculators' rows, rows of a
    // list that is not open): no row of the object is left behind.
    const QVariant object = currentObjectId();
    // A table name cannot be bound as a parameter, so it is put into the text, while the object's
    // id is bound.
    for (const QString &table : objectDetailTables())
        exec(m_db, QStringLiteral("delete from %1 where id_object = ?").arg(table), {object});
}

void ObjectsTabData::cascadeLink()
{
    // Read before anything is deleted, while the link is surely still the current row, and used by
    // the last statements below.
    const qlonglong vd = paramInt(Table_join.value(QStringLiteral("id_vd"))).toLongLong();
    // In activity mode these three tables follow the link by id_vd, so deleteAll() removes this
    // link's rows only. In object mode they show the rows of the whole object, and emptying them
    // would take data that does not belong to the link.
    if (m_mode == ActivityTypeMode) {
        for (MemTable *t : {&Table_lastInspection, &Table_population, &Table_inspect_Stat})
            if (t->isOpen())
                t->deleteAll();
    }
    if (Table_statistic_voilations.isOpen())
        Table_statistic_voilations.deleteAll();
    // An object's link owns nothing beyond its violations; the rest applies only to a link of the
    // pseudo-object.
    if (m_mode == ObjectMode)
        return;
    // This reaches far: the visible rows are the links of all the subject's real objects with the
    // same class. Deleting an activity type from the pseudo-object thus takes it from each of
    // them, and the table's beforeDelete removes their violations.
    if (MemTable_vd_Objects.isOpen() && MemTable_vd_Objects.recordCount() > 0)
        MemTable_vd_Objects.deleteAll();
    // These tables have no dataset in this class, so their rows are deleted by statement, by the
    // link's id_vd.
    for (const char *table : {"Data_customers_service", "Data_Object_work", "Data_population_air", "Data_population_soil"})
        exec(m_db, QStringLiteral("delete from %1 where id_vd = ?").arg(QString::fromLatin1(table)), {vd});
}

// Rereads tables from the register after an undone delete. Closed tables stay closed, so the set
// of open lists does not change unless a read fails.
void ObjectsTabData::reopen(const QList<MemTable *> &tables)
{
    for (MemTable *t : tables) {
        if (!t->isOpen())
            continue;
        // One table that cannot be read must not keep the others from being restored. It is
        // closed, since its rows may no longer match the register.
        try {
            t->open();
        } catch (const DbError &) {
            t->close();  // the failure that stopped the delete is reported
        }
    }
}

void ObjectsTabData::checkRecCount(MemTable &dataset)
{
    // Counts visible rows after master link and filter. A closed table gives false, and
    // recordCount() is not asked then.
    emit editorsEnabled(dataset.isOpen() && dataset.recordCount() >= 1);
}

void ObjectsTabData::refreshViolationsControls()
{
    emit violationsControlsEnabled(Table_join.isOpen() && Table_join.recordCount() >= 1);
}

void ObjectsTabData::closeAll()
{
    for (MemTable *t : {&Table_inspect_Stat, &Table_lastInspection, &Mem_data_license, &Mem_data_ruling,
                        &Table_population, &Table_statistic_voilations, &Table_join, &Mem_objects, &ADOTable_food,
                        &ADOTable_products, &MemTable_vd_Objects})
        t->close();
}

// Reloads everything for the current subject in the current mode. The old rows are closed first,
// so if the select is refused, for example because no subject is chosen, no rows of the former
// subject remain on show.
void ObjectsTabData::open()
{
    closeAll();
    Mem_objects.open();
    processEvents();
    openDetails();
    checkRecCount(Mem_objects);
    if (m_mode == ActivityTypeMode) {
        MemTable_vd_Objects.open();
        // Sends editorsEnabled a second time and so overrides the answer for Mem_objects: in
        // activity mode the editors depend on whether there is a link, not on the pseudo-object.
        checkRecCount(Table_join);
    }
}

void ObjectsTabData::openDetails()
{
    // Table_join comes first because the violations, and in some modes other details, are shown by
    // its current row.
    const QList<MemTable *> order = {&Table_join, &Table_statistic_voilations, &Table_population,
                                     &Table_inspect_Stat, &Table_lastInspection, &ADOTable_food,
                                     &ADOTable_products, &Mem_data_license, &Mem_data_ruling};
    for (int i = 0; i < order.size(); ++i) {
        order.at(i)->open();
        // With nine tables the condition is i < 7, so events run after each of the first seven
        // opens and not after licences and rulings. No user action can slip in between those last
        // loads and the caller's next step.
        if (i < order.size() - 2)
            processEvents();
    }
}

// In object mode all seven tables follow Mem_objects by id_object, products and food included,
// which the constructor had linked through Table_join. In activity mode they follow the current
// link by id_vd.
void ObjectsTabData::setModeMasters(Mode mode)
{
    const QString key = mode == ObjectMode ? QStringLiteral("id_object") : QStringLiteral("id_vd");
    MemTable *master = mode == ObjectMode ? &Mem_objects : &Table_join;
    for (MemTable *t : modeDetails()) {
        // Population keys its object as Id_Object.
        const QString detailKey = (t == &Table_population && mode == ObjectMode) ? QStringLiteral("Id_Object") : key;
        t->setMaster(master, {key}, {detailKey});
    }
}

// Changes the mode and reloads every list under it. Returns false, with nothing changed, when a
// switch is already running; processEvents() below can deliver a second request in the middle of
// the first.
bool ObjectsTabData::switchMode(Mode mode)
{
    if (!TabLoaded)
        return false;
    TabLoaded = false;
    // The destructor restores the flag on every way out, also when a post or an open throws;
    // otherwise the tab would refuse all later switches. The flag is set before the signal, so
    // listeners see the tab as ready.
    struct Done {
        ObjectsTabData *self;
        ~Done()
        {
            self->TabLoaded = true;
            self->refreshViolationsControls();
        }
    } done{this};
    // Done before the mode or any table changes: if the register refuses the post, the exception
    // leaves the old mode, its rows and the pending edit in place.
    Mem_objects.postIfEditing();
    if (mode == ObjectMode) {
        emit activityTypeChromeShown(true);
    } else {
        processEvents();
        emit activityTypeChromeShown(false);
    }
    // Without masters the details are not filtered again each time Mem_objects or Table_join
    // closes, opens or moves below. They are linked once, by setModeMasters(), when all rows are
    // in.
    for (MemTable *t : modeDetails())
        t->detachMaster();
    // Must come before the opens: the objects' filter and the vd parameter of products and food
    // are taken from it while they load.
    m_mode = mode;
    for (MemTable *t : {&ADOTable_products, &ADOTable_food, &Table_population, &Table_lastInspection,
                        &Table_inspect_Stat, &Table_statistic_voilations, &Mem_data_license, &Mem_data_ruling,
                        &Table_join})
        t->close();
    if (mode == ActivityTypeMode)
        MemTable_vd_Objects.close();
    Mem_objects.close();
    Mem_objects.open();
    if (mode == ActivityTypeMode)
        MemTable_vd_Objects.open();
    processEvents();
    // Makes the first visible object current before the links load, as Table_join still follows
    // Mem_objects during the switch.
    Mem_objects.first();
    for (MemTable *t : {&Table_join, &Table_statistic_voilations, &ADOTable_products, &ADOTable_food,
                        &Table_population, &Table_lastInspection, &Table_inspect_Stat, &Mem_data_license,
                        &Mem_data_ruling}) {
        t->open();
        processEvents();
    }
    // Comes after the loop, so that the masters already have their rows and current row when the
    // details are filtered by them.
    setModeMasters(mode);
    checkRecCount(mode == ObjectMode ? Mem_objects : Table_join);
    return true;
}

// Writes pending edits, the object first and its link second, so that a new parent is in the
// register before rows that carry its key. An exception from one post ends the loop, and the
// tables after it keep their edits unposted.
void ObjectsTabData::postAll()
{
    for (MemTable *t : {&Mem_objects, &Table_join, &Table_statistic_voilations, &Table_population,
                        &Table_inspect_Stat, &Table_lastInspection, &ADOTable_products, &ADOTable_food,
                        &Mem_data_license, &Mem_data_ruling})
        t->postIfEditing();
}

// The same as postAll() but without Mem_objects, so an edit of the object itself stays pending.
void ObjectsTabData::postRightPages()
{
    for (MemTable *t : {&Table_join, &Table_statistic_voilations, &Table_population, &Table_inspect_Stat,
                        &Table_lastInspection, &ADOTable_products, &ADOTable_food, &Mem_data_license,
                        &Mem_data_ruling})
        t->postIfEditing();
}

} // namespace kt
