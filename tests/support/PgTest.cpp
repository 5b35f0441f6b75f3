/*
 * Creates and drops databases on the PostgreSQL server named by KARTOTEKA_TEST_PG, and turns table
 * rows into sorted text lines so that registers can be compared whatever their back end. A
 * PgDatabase settles its name and URI first, then sends CREATE DATABASE over a short-lived
 * connection; its destructor sends the DROP the same way. The dump functions work on a connection
 * the caller has already opened, and the history table takes a path of its own because part of
 * each entry differs from run to run.
 */
#include "tests/support/PgTest.h"

#include "data/Backend.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "data/RegisterName.h"
#include "data/ServerRegister.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QSqlField>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

#include <algorithm>

namespace kt::test {

QString pgTestUri() { return qEnvironmentVariable("KARTOTEKA_TEST_PG"); }

namespace {
void onServer(const QString &sql)
{
    // One fixed connection name serves each call, so it has to be closed before the next. The
    // inner block ends the QSqlDatabase handle first, as Qt wants no handle left when a connection
    // is removed.
    const QString conn = QStringLiteral("kt-test-pg-admin");
    {
        QSqlDatabase db = kt::connectServer(kt::RegisterName::parse(pgTestUri()), conn);
        kt::exec(db, sql);
    }
    kt::closeConnection(conn);
}
} // namespace

PgDatabase::PgDatabase(const QString &tag, const QString &copyOf)
{
    // The process id keeps parallel test programs apart and the counter keeps apart the databases
    // of one process, as in kt_home_4242_0 and kt_home_4242_1. The name goes into the SQL
    // unquoted, where PostgreSQL folds capitals, so tags should be lower case.
    static QAtomicInt counter;
    m_name = QStringLiteral("kt_%1_%2_%3").arg(tag).arg(QCoreApplication::applicationPid()).arg(counter.fetchAndAddRelaxed(1));
    kt::RegisterName name = kt::RegisterName::parse(pgTestUri());
    name.setDatabase(m_name);
    m_uri = name.storable();
    onServer(copyOf.isEmpty() ? QStringLiteral("CREATE DATABASE %1").arg(m_name)
                              : QStringLiteral("CREATE DATABASE %1 TEMPLATE %2").arg(m_name, copyOf));
}

PgDatabase::~PgDatabase()
{
    // An exception leaving a destructor would end the program, so a failed drop is only warned
    // about. FORCE ends sessions still connected, which would otherwise block the drop.
    try {
        onServer(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_name));
    } catch (const kt::DbError &e) {
        qWarning("could not drop the test database %s: %s", qPrintable(m_name), qPrintable(e.message()));
    }
}

QSqlDatabase connectServerForTest(const QString &uri, const QString &connectionName)
{
    return kt::connectServer(kt::RegisterName::parse(uri), connectionName);
}

namespace {
// A history entry in one form whatever the back end: what changed (kind,
// table, key, subject, object, the fields with names in lower case, Yes/No
// as 0/1, numbers as numbers); its time, user, computer, program and action
// are the run's own and left out.
QStringList historyDump(const QSqlDatabase &db)
{
    QStringList lines;
    QSqlQuery q = kt::exec(db, QStringLiteral("SELECT kind, lower(table_name), row_key, id_subject, id_object, fields FROM register_history"));
    auto value = [](const QJsonValue &v) {
        switch (v.type()) {
        case QJsonValue::Bool:
            return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        case QJsonValue::Double:
            return QString::number(v.toDouble(), 'g', 17);
        case QJsonValue::String:
            return u'\'' + v.toString() + u'\'';
        default:
            return QStringLiteral("NULL");
        }
    };
    while (q.next()) {
        QStringList values;
        for (int c = 0; c < 5; ++c)
            values << (q.value(c).isNull() ? QStringLiteral("NULL") : q.value(c).toString());
        QStringList fields;
        const QJsonObject o = QJsonDocument::fromJson(q.value(5).toString().toUtf8()).object();
        for (auto it = o.begin(); it != o.end(); ++it) {
            // A field holds a two-element array: "Name": ["a", "b"] becomes name='a'->'b'. A
            // missing element reads as undefined and is written NULL.
            const QJsonArray pair = it.value().toArray();
            fields << it.key().toLower() + u'=' + value(pair.at(0)) + QStringLiteral("->") + value(pair.at(1));
        }
        // Lower-casing can change the key order (B comes before a, but a before b), hence the sort
        // afterwards.
        fields.sort();
        lines << values.join(u'|') + u'|' + fields.join(u',');
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}
} // namespace

QStringList tableDump(const QSqlDatabase &db, const QString &table)
{
    if (table.compare(QLatin1String("register_history"), Qt::CaseInsensitive) == 0)
        return historyDump(db);
    QStringList lines;
    QSqlQuery q = kt::exec(db, QStringLiteral("SELECT * FROM %1").arg(kt::sqlName(db, table)));
    while (q.next()) {
        QStringList values;
        for (int c = 0; c < q.record().count(); ++c) {
            const QVariant v = q.value(c);
            if (v.isNull()) {
                values << QStringLiteral("NULL");
                continue;
            }
            switch (v.typeId()) {
            case QMetaType::Bool:
                values << (v.toBool() ? QStringLiteral("1") : QStringLiteral("0"));
                break;
            case QMetaType::Int:
            case QMetaType::LongLong:
            case QMetaType::UInt:
            case QMetaType::ULongLong:
                values << QString::number(v.toLongLong());
                break;
            case QMetaType::Double:
                // A whole float such as 3.0 prints as 3, the same as from an integer column.
                values << QString::number(v.toDouble(), 'g', 17);
                break;
            case QMetaType::QDate:
                // As SQLite keeps it: ISO text.
                values << u'\'' + v.toDate().toString(Qt::ISODate) + u'\'';
                break;
            default:
                values << u'\'' + v.toString() + u'\'';
            }
        }
        lines << values.join(u'|');
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

} // namespace kt::test
