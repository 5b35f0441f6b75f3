/*
 * Fills a test register with rows and reads finished report workbooks back for checking. The
 * fixture writes straight through a connection it is handed, and the caller picks the ids that tie
 * subjects, objects and their dependent rows together. Workbooks can be read in two ways:
 * readSheet uses the project's own reader, while openpyxlCells starts a Python process, so that an
 * independent library judges the file. The Python way reports trouble through its result, so
 * callers test ok before they use the cells.
 */
#pragma once
// Small registers for the report tests: subjects, objects, links, violations,
// inspections and risk rows inserted by hand; the workbook readers (the
// project's own and python3-openpyxl) for checking written files.
#include "data/Backend.h"
#include "data/Db.h"
#include "xlsx/Workbook.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSqlDatabase>
#include <QtTest>

namespace kt::test {

// Built as an aggregate from an existing connection, which it neither opens nor closes; that
// connection has to outlive the inserts.
struct RegisterFixture {
    QSqlDatabase db;

    // The extra values are positional and may stop early: value(i) past the end gives an invalid
    // variant, which is bound as NULL. A list holding just "Пермь" sets adr_MO and leaves the
    // other five NULL. obj_count is written as 0 and does not follow later object() calls.
    void subject(int id, const QString &inn, const QString &name, int form = 1, const QVariantList &more = {})
    {
        // more: adr_MO, adr_street, adr_building, OGRN, date_registration, date_begin
        exec(db, QStringLiteral("INSERT INTO data_subject (id_subject, INN, name, id_form_of_activity, adr_MO, adr_street,"
                                " adr_building, OGRN, date_registration, date_begin, obj_count, R_class_mr, soc, category)"
                                " VALUES (?,?,?,?,?,?,?,?,?,?,0,0,FALSE,'1')"),
             {id, inn, name, form, more.value(0), more.value(1), more.value(2), more.value(3), more.value(4),
              more.value(5)});
    }
    // soc has three states: a null variant is stored as NULL, 0 as false and any other number as
    // true. The null is given a Bool type so that it still binds as a boolean.
    void object(int id, int subject, const QString &name, int vd = 0, const QVariant &soc = 0,
                const QVariantList &more = {})
    {
        // more: OKATO, code_ter, adr_MO, adr_street, adr_building
        exec(db, QStringLiteral("INSERT INTO data_object (id_object, id_subject, name, vd, soc, OKATO, code_ter, adr_MO,"
                                " adr_street, adr_building, OKVED_object) VALUES (?,?,?,?,?,?,?,?,?,?,'10.71')"),
             {id, subject, name, boolValue(db, vd != 0), soc.isNull() ? QVariant(QMetaType(QMetaType::Bool)) : boolValue(db, soc.toInt() != 0),
              more.value(0), more.value(1), more.value(2), more.value(3), more.value(4)});
    }
    // The arguments are not in column order: link(100, 10, 1, 1) stores class 1, object 10, law 1
    // and id_vd 100.
    void link(int idVd, int object, int cls, int law)
    {
        exec(db, QStringLiteral("INSERT INTO dict_join (id_ved_class, id_object, id_type_law, id_vd) VALUES (?,?,?,?)"),
             {cls, object, law, idVd});
    }
    // Class 0 and law 1 are fixed, so rows for another law need their own insert.
    void violation(int object, int idVd, int article, int count)
    {
        exec(db, QStringLiteral("INSERT INTO data_statistic_voilations (id_object, id_article_of_law, id_ved_class,"
                                " id_type_law, number_of_voilations, chk, id_vd) VALUES (?,?,0,1,?,TRUE,?)"),
             {object, article, count, idVd});
    }
    void inspection(int object, const QString &date, int count)
    {
        // There is no column list here or in risk806, so the values depend on the column order of
        // the table.
        exec(db, QStringLiteral("INSERT INTO data_last_inspection VALUES (?,?,?,0)"), {object, date, count});
    }
    // rclass comes fourth in the call but is stored last: risk806(1, 10, 1, 3, 0, 2, 0.5) ends its
    // row with 0, 2, 0.5, 3.
    void risk806(int subject, int object, int cls, int rclass, const QVariant &k = 0, const QVariant &l = 0,
                 const QVariant &r = 0.5)
    {
        exec(db, QStringLiteral("INSERT INTO risk_806 VALUES (?,?,?,0.45,0.1,1000,?,?,?,?)"),
             {subject, object, cls, k, l, r, rclass});
    }
};

// The cells of a sheet as the project's reader gives them: row -> values.
inline QMap<int, QVariantList> readSheet(const QString &path, int sheet, int firstRow = 1, int columns = 30)
{
    xlsx::Workbook wb;
    wb.open(path);
    QMap<int, QVariantList> out;
    wb.forEachRow(sheet, [&](const xlsx::Row &r) {
        if (r.index >= firstRow) {
            QVariantList v;
            // Sheet columns count from 1 and the list from 0, so at(3) is the fourth column. Each
            // list has exactly the requested number of values.
            for (int c = 1; c <= columns; ++c)
                v << r.at(c).value;
            // Keyed by the sheet's own row number, so a row the reader does not deliver is missing
            // from the map and the others keep their numbers.
            out[r.index] = v;
        }
        return true;
    });
    return out;
}

// Runs python3-openpyxl on a file: the values of rows first..last of a
// worksheet (by index from 0) as texts (None as ""), and the merged ranges.
struct PyCells {
    // Entry 0 is the sheet row passed as first, not necessarily row 1.
    QList<QStringList> rows;
    QStringList merged;
    QStringList sheets;
    // Stays false until the script's output has been taken over; on failure the lists are empty.
    bool ok = false;
    QString error;
};
inline PyCells openpyxlCells(const QString &path, int sheet, int first, int last)
{
    // Values are brought to one text form before comparison: a datetime loses its time and becomes
    // dd.mm.yyyy, and a whole float below 1e15 loses its fraction, so 3.0 reads "3".
    const QString script = QStringLiteral(
        "import json,sys,openpyxl,datetime\n"
        "wb=openpyxl.load_workbook(sys.argv[1])\n"
        "ws=wb.worksheets[int(sys.argv[2])]\n"
        "def t(v):\n"
        "  if v is None: return ''\n"
        "  if isinstance(v,datetime.datetime): return v.strftime('%d.%m.%Y')\n"
        "  if isinstance(v,float) and v==int(v) and abs(v)<1e15: return str(int(v))\n"
        "  return str(v)\n"
        "rows=[[t(c) for c in r] for r in ws.iter_rows(min_row=int(sys.argv[3]),max_row=int(sys.argv[4]),values_only=True)]\n"
        "print(json.dumps({'rows':rows,'merged':[str(m) for m in ws.merged_cells.ranges],'sheets':wb.sheetnames}))\n");
    QProcess p;
    // Script and path go as separate arguments with no shell between them, so spaces or Cyrillic
    // letters in the path need no quoting.
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), script, path, QString::number(sheet), QString::number(first), QString::number(last)});
    PyCells out;
    // Catches an interpreter that does not start, a run longer than two minutes and a Python
    // exception, which gives a nonzero exit code.
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        out.error = QString::fromUtf8(p.readAllStandardError());
        return out;
    }
    const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    for (const QJsonValue &r : o.value(QStringLiteral("rows")).toArray()) {
        QStringList l;
        for (const QJsonValue &c : r.toArray())
            l << c.toString();
        out.rows << l;
    }
    for (const QJsonValue &m : o.value(QStringLiteral("merged")).toArray())
        out.merged << m.toString();
    for (const QJsonValue &s : o.value(QStringLiteral("sheets")).toArray())
        out.sheets << s.toString();
    out.ok = true;
    return out;
}

} // namespace kt::test
