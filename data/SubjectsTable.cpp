/*
 * Builds the four statements for data_subject from one column list and wires them, with the field
 * declarations, into a MemTable and its DataDriver. The column names serve as parameter names too,
 * so the hook can fill the parameters of a write by walking the same list. The computed obj_count1
 * is declared as a field but is not in that list, which keeps it out of the statements that write.
 * The two functions at the end work on a table already set up: one fills a new row, the other
 * refreshes a row being edited.
 */
#include "data/SubjectsTable.h"

#include "data/Cascades.h"
#include "data/MaxId.h"
#include "data/Db.h"

namespace kt::subjects {

// id_subject has to stay first: updateSql drops the first entry to keep the key out of its
// assignments. A column added here enters the select, the insert, the update and the hook
// together, but still needs its own declareField in setupTableSubject.
const QStringList &subjectColumns()
{
    static const QStringList columns = {
        QStringLiteral("id_subject"),   QStringLiteral("INN"),
        QStringLiteral("name"),         QStringLiteral("OKVED"),
        QStringLiteral("adr_MO"),       QStringLiteral("adr_index"),
        QStringLiteral("adr_street"),   QStringLiteral("adr_building"),
        QStringLiteral("OGRN"),         QStringLiteral("date_registration"),
        QStringLiteral("date_begin"),   QStringLiteral("date_end"),
        QStringLiteral("id_form_of_activity"), QStringLiteral("id_type"),
        QStringLiteral("R_class_mr"),   QStringLiteral("obj_count"),
        QStringLiteral("soc"),          QStringLiteral("category"),
        QStringLiteral("year"),         QStringLiteral("R_class_806"),
    };
    return columns;
}

QString selectSql()
{
    // The count of each subject's data_object rows (pseudo-objects too, 0
    // without objects): the same rows and counts as a left join grouped by
    // every subject column (id_subject is unique), read through the index on
    // data_object.id_subject instead of grouping the whole join.
    QStringList cols;
    for (const QString &c : subjectColumns())
        cols << QStringLiteral("s.") + c;
    return QStringLiteral("SELECT %1, (SELECT count(*) FROM data_object o WHERE o.id_subject = s.id_subject) AS obj_count1 "
                          "FROM data_subject s ORDER BY s.id_subject")
        .arg(cols.join(QStringLiteral(", ")));
}

QString insertSql()
{
    QStringList params;
    for (const QString &c : subjectColumns())
        params << QLatin1Char(':') + c;
    return QStringLiteral("insert into data_subject (%1) values (%2)")
        .arg(subjectColumns().join(QStringLiteral(", ")), params.join(QStringLiteral(", ")));
}

QString updateSql()
{
    QStringList sets;
    // mid(1) skips id_subject, so the key appears in the where clause alone and an update cannot
    // renumber a subject.
    for (const QString &c : subjectColumns().mid(1))
        sets << c + QStringLiteral(" = :") + c;
    return QStringLiteral("update data_subject set %1 where id_subject = :id_subject").arg(sets.join(QStringLiteral(", ")));
}

QString deleteSql() { return QStringLiteral("delete from data_subject where id_subject = :id_subject"); }

void setupTableSubject(MemTable &table, DataDriver &driver, const QSqlDatabase &db)
{
    table.setObjectName(QStringLiteral("TableSubject"));
    const auto text = Field::Text, integer = Field::Integer, date = Field::Date;
    table.declareField(QStringLiteral("id_subject"), integer);
    table.declareField(QStringLiteral("INN"), text, 50);
    table.declareField(QStringLiteral("name"), text, 255);
    table.declareField(QStringLiteral("OKVED"), text, 150);
    for (const char *f : {"adr_MO", "adr_index", "adr_street", "adr_building"})
        table.declareField(QString::fromLatin1(f), text, 150);
    table.declareField(QStringLiteral("OGRN"), text, 50);
    for (const char *f : {"date_registration", "date_begin", "date_end"})
        table.declareField(QString::fromLatin1(f), date);
    table.declareField(QStringLiteral("id_form_of_activity"), integer);
    table.declareField(QStringLiteral("id_type"), text, 150);
    // obj_count is a stored column, while obj_count1 comes from the subquery of selectSql.
    for (const char *f : {"R_class_mr", "R_class_806", "obj_count", "obj_count1", "year"})
        table.declareField(QString::fromLatin1(f), integer);
    table.declareField(QStringLiteral("soc"), Field::Boolean);
    table.declareField(QStringLiteral("category"), text, 50);
    table.applyLimits(QStringLiteral("data_subject"));

    driver.setDatabase(db);
    driver.setSelectSql(selectSql());
    driver.setInsertSql(insertSql());
    driver.setUpdateSql(updateSql());
    driver.setDeleteSql(deleteSql());
    // Runs for each command but acts only on writes that carry a record. A delete gets the
    // parameters of all columns too, though its statement names id_subject alone.
    driver.setHook([](DataDriver &d, DataDriver::Command command, const Record *record) {
        if (command == DataDriver::Command::Select || !record)
            return;
        for (const QString &c : subjectColumns()) {
            const QVariant v = record->value(c);
            // A null soc goes through paramValue like the other columns, so an unknown flag is not
            // passed to paramBool as if it were a yes or no.
            d.setParam(c, c == QLatin1String("soc") && !v.isNull() ? paramBool(v) : paramValue(v));
        }
    });
    table.setDriver(&driver);
    // The lambda keeps its own QSqlDatabase, a handle to the same connection, so it doesn't depend
    // on the caller's variable. A row without an id owns nothing to look up, and the cascade is
    // skipped.
    table.beforeDelete = [db](MemTable &t) {
        const QVariant id = t.value(QStringLiteral("id_subject"));
        if (!id.isNull())
            cascadeSubject(db, id.toInt());
    };
}

void fillNewSubjectKeys(MemTable &table, const QSqlDatabase &idDb)
{
    table.setValue(QStringLiteral("id_subject"),
                   nextSubjectId(idDb));
    table.setValue(QStringLiteral("obj_count"), 0);
    table.setValue(QStringLiteral("R_class_mr"), 0);
    // The count is computed by the select, so a row not yet read back has to be given its 0 here.
    table.setValue(QStringLiteral("obj_count1"), 0);
}

// Also returns false when no edit is open, so false alone doesn't prove that the row is gone.
bool rebaseSubjectEdit(MemTable &table, const QSqlDatabase &db)
{
    if (!table.isEditing())
        return false;
    const QVariant id = table.value(QStringLiteral("id_subject"));
    const QStringList columns = subjectColumns();
    // A null id ends in false as well, since a comparison with NULL matches no row.
    QSqlQuery q = exec(db, QStringLiteral("SELECT %1 FROM data_subject WHERE id_subject = ?").arg(columns.join(u',')), {id});
    if (!q.next())
        return false;
    QVariantList values;
    // Values are paired with names by position: the select lists the columns in the order of
    // `columns`, so q.value(i) belongs to columns[i].
    for (int i = 0; i < columns.size(); ++i)
        values << q.value(i);
    table.rebaseEdit(columns, values);
    return true;
}

} // namespace kt::subjects
