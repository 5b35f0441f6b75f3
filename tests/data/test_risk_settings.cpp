// The risk runs' settings store: the class scale's rows replaced by their
// values (NULL matching NULL, one of identical rows, a row changed elsewhere
// refused, a failing write undone whole) and the capacities of Power (only
// the changed directions written, a first row made whole).
#include "data/Backend.h"
#include "data/Db.h"
#include "data/RiskSettings.h"
#include "tests/support/TestHome.h"

#include <QtTest>

using namespace kt;
using risksettings::ScaleRow;

namespace {

QVariant nullText() { return QVariant(QMetaType(QMetaType::QString)); }
QVariant nullReal() { return QVariant(QMetaType(QMetaType::Double)); }

// The table's rows as "name=border" ("-" for NULL), sorted.
QStringList scaleTable(const QSqlDatabase &db)
{
    QStringList out;
    QSqlQuery q = exec(db, QStringLiteral("SELECT name, border FROM Scale"));
    while (q.next())
        out << (q.value(0).isNull() ? QStringLiteral("-") : q.value(0).toString()) + QLatin1Char('=')
                   + (q.value(1).isNull() ? QStringLiteral("-") : QString::number(q.value(1).toDouble()));
    out.sort();
    return out;
}

std::optional<ScaleRow> row(const QString &spec)
{
    if (spec.isEmpty())
        return std::nullopt;
    const QStringList p = spec.split(QLatin1Char('='));
    return ScaleRow{p[0] == u"-" ? nullText() : QVariant(p[0]), p[1] == u"-" ? nullReal() : QVariant(p[1].toDouble())};
}

QVariantList powerTable(const QSqlDatabase &db)
{
    QVariantList out;
    QSqlQuery q = exec(db, QStringLiteral("SELECT work, cust, pop, child, zpp, epid FROM Power"));
    while (q.next())
        for (int i = 0; i < 6; ++i)
            out << (q.value(i).isNull() ? QVariant() : QVariant(q.value(i).toDouble()));
    return out;
}

} // namespace

class TestRiskSettings : public QObject {
    Q_OBJECT
private slots:
    void scaleReplace_data()
    {
        // The table before, the row replaced ("" none: an insert), its new
        // values ("" none: a delete), the table after (empty: refused, the
        // table as before).
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("expected");
        const QStringList three = {"1=0.1", "2=0.01", "3=0.001"};
        QTest::newRow("border changed") << three << "2=0.01" << "2=0.05" << QStringList{"1=0.1", "2=0.05", "3=0.001"};
        QTest::newRow("name changed") << three << "1=0.1" << "1a=0.1" << QStringList{"1a=0.1", "2=0.01", "3=0.001"};
        QTest::newRow("added") << three << "" << "4=-" << QStringList{"1=0.1", "2=0.01", "3=0.001", "4=-"};
        QTest::newRow("deleted") << three << "3=0.001" << "" << QStringList{"1=0.1", "2=0.01"};
        QTest::newRow("NULL matches NULL") << QStringList{"-=0.5", "-=-", "x=-"} << "-=-" << "y=2"
                                           << QStringList{"-=0.5", "x=-", "y=2"};
        QTest::newRow("one of identical rows changed") << QStringList{"1=0.1", "1=0.1", "1=0.1"} << "1=0.1" << "1=0.2"
                                                       << QStringList{"1=0.1", "1=0.1", "1=0.2"};
        QTest::newRow("one of identical rows deleted") << QStringList{"1=0.1", "1=0.1"} << "1=0.1" << ""
                                                       << QStringList{"1=0.1"};
        QTest::newRow("changed elsewhere: refused") << three << "2=0.02" << "2=0.05" << QStringList{};
        QTest::newRow("deleted elsewhere: refused") << three << "5=0.1" << "" << QStringList{};
        QTest::newRow("quotes stay text") << three << "1=0.1" << "1' or name is not null; --=0.1"
                                          << QStringList{"1' or name is not null; --=0.1", "2=0.01", "3=0.001"};
    }
    void scaleReplace()
    {
        QFETCH(QStringList, stored);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QStringList, expected);
        test::TestHome home;
        QSqlDatabase db = home.db();
        exec(db, QStringLiteral("DELETE FROM Scale"));
        for (const QString &s : stored)
            exec(db, QStringLiteral("INSERT INTO Scale (name, border) VALUES (?, ?)"), {row(s)->name, row(s)->border});
        stored.sort();
        QCOMPARE(scaleTable(db), stored);
        if (expected.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(DbError, risksettings::replaceScaleRow(db, row(before), row(after)));
            QCOMPARE(scaleTable(db), stored);
            return;
        }
        risksettings::replaceScaleRow(db, row(before), row(after));
        QCOMPARE(scaleTable(db), expected);
        // What the store reads is what the table holds, NULLs typed.
        QStringList read;
        for (const ScaleRow &r : risksettings::scaleRows(db)) {
            QCOMPARE(r.name.typeId(), int(QMetaType::QString));
            QCOMPARE(r.border.typeId(), int(QMetaType::Double));
            read << (r.name.isNull() ? QStringLiteral("-") : r.name.toString()) + QLatin1Char('=')
                        + (r.border.isNull() ? QStringLiteral("-") : QString::number(r.border.toDouble()));
        }
        read.sort();
        QCOMPARE(read, expected);
    }

    // A write that fails half-way (the new row refused after the identical
    // rows were taken out) leaves every row as it was.
    void scaleFailedWriteUndoneWhole()
    {
        test::TestHome home;
        QSqlDatabase db = home.db();
        exec(db, QStringLiteral("DELETE FROM Scale"));
        exec(db, QStringLiteral("INSERT INTO Scale VALUES ('1', 0.1), ('1', 0.1), ('2', 0.01)"));
        if (isPostgres(db))
            exec(db, QStringLiteral("ALTER TABLE Scale ADD CONSTRAINT no_x CHECK (name <> 'x')"));
        else
            exec(db, QStringLiteral("CREATE TRIGGER no_x BEFORE INSERT ON Scale WHEN new.name = 'x' "
                                    "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        const QStringList was = scaleTable(db);
        QVERIFY_THROWS_EXCEPTION(DbError, risksettings::replaceScaleRow(db, row("1=0.1"), row("x=1")));
        QCOMPARE(scaleTable(db), was);
    }

    void power()
    {
        test::TestHome home;
        QSqlDatabase db = home.db();
        exec(db, QStringLiteral("DELETE FROM Power"));
        QVERIFY(!risksettings::powerRow(db));
        // Nothing changed: nothing written, not even an empty row.
        risksettings::writePower(db, {1, 2, 3, 4, 5, 6}, {});
        QCOMPARE(powerTable(db), QVariantList());
        // The first write makes the whole row.
        risksettings::writePower(db, {1, 2, 3, 4, 5, 6}, {false, true, false, false, false, false});
        QCOMPARE(powerTable(db), QVariantList({1.0, 2.0, 3.0, 4.0, 5.0, 6.0}));
        // Later ones only the directions changed: another program's value of
        // an unchanged one stays.
        exec(db, QStringLiteral("UPDATE Power SET work = 100.25"));
        risksettings::writePower(db, {7, 8, 9, 10, 11, 12.5}, {false, true, false, false, false, true});
        QCOMPARE(powerTable(db), QVariantList({100.25, 8.0, 3.0, 4.0, 5.0, 12.5}));
        const auto read = risksettings::powerRow(db);
        QVERIFY(read);
        QCOMPARE((*read)[0].toDouble(), 100.25);
        QCOMPARE((*read)[5].toDouble(), 12.5);
        // A NULL stays a typed NULL.
        exec(db, QStringLiteral("UPDATE Power SET pop = NULL"));
        QVERIFY(risksettings::powerRow(db)->at(2).isNull());
        QCOMPARE(risksettings::powerRow(db)->at(2).typeId(), int(QMetaType::Double));
        QCOMPARE(QString::fromLatin1(risksettings::powerColumns()[2]), QStringLiteral("pop"));
    }
};

QTEST_GUILESS_MAIN(TestRiskSettings)
#include "test_risk_settings.moc"
