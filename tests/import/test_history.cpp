// The register's history of changes: every change of an editor, an import
// with replace, a run, a clearing and a delete leaves exactly its entries in
// the same transaction; a failed or abandoned change leaves none; the history
// comes along with copy-register and an upgrade; trimming is recorded.
#include "data/Backend.h"
#include "data/Cascades.h"
#include "data/Connections.h"
#include "data/CopyRegister.h"
#include "data/DataDriver.h"
#include "data/Db.h"
#include "data/History.h"
#include "data/MemTable.h"
#include "data/Register.h"
#include "data/SubjectsTable.h"
#include "import/Clear.h"
#include "import/DbImport.h"
#include "risk/RiskEngine.h"
#include "tests/import/RegisterFixture.h"
#include "tests/support/PgTest.h"
#include "tests/support/TestHome.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace kt;
using namespace kt::imp;

namespace {

// The highest entry number, or 0 for an empty history. Tests take it before a change and later
// look at the entries with a greater id, which leaves out those of the fixture.
qint64 lastEntry(const QSqlDatabase &db)
{
    return scalar(db, QStringLiteral("SELECT coalesce(max(id), 0) FROM register_history")).toLongLong();
}

// The entries after `since`, counted by "kind table" (table in lower case,
// "-" for none), and their actions.
QMap<QString, int> entriesAfter(const QSqlDatabase &db, qint64 since, QSet<QString> *actions = nullptr)
{
    QMap<QString, int> out;
    // Table names are lowered here because the statements write some of them in mixed case, while
    // the expected keys are in lower case.
    QSqlQuery q = exec(db, QStringLiteral("SELECT kind, lower(table_name), action FROM register_history WHERE id > ?"), {since});
    while (q.next()) {
        // A missing key starts at 0, so the map holds no zero counts. An expected map with a zero
        // in it would therefore not compare equal.
        out[q.value(0).toString() + u' ' + (q.value(1).isNull() ? QStringLiteral("-") : q.value(1).toString())] += 1;
        if (actions)
            actions->insert(q.value(2).toString());
    }
    return out;
}

// The rows an object of addSourceObject with one link owns, by table.
QMap<QString, int> objectRows(const QString &kind)
{
    // The counts mirror addSourceObject: two violation rows (one of the link, one of the object
    // itself), two inspections (likewise), two product rows (one with V NULL) and one row in each
    // other table. They add up to 17, the number the tests below use, so a row added to that
    // fixture must be added here and there.
    QMap<QString, int> m;
    m[kind + QStringLiteral(" data_object")] = 1;
    m[kind + QStringLiteral(" dict_join")] = 1;
    m[kind + QStringLiteral(" data_statistic_voilations")] = 2;
    m[kind + QStringLiteral(" data_object_population")] = 1;
    m[kind + QStringLiteral(" data_last_inspection")] = 2;
    m[kind + QStringLiteral(" data_inpection_statistics")] = 1;
    m[kind + QStringLiteral(" data_license")] = 1;
    m[kind + QStringLiteral(" data_ruling")] = 1;
    for (const char *t : {"data_object_work", "data_customers_service", "data_population_air", "data_population_soil",
                          "data_customers_food"})
        m[kind + u' ' + QString::fromLatin1(t)] = 1;
    m[kind + QStringLiteral(" data_customers_product")] = 2;
    return m;
}

// Works on its own copy of a, so the caller's map stays as it was. With times 2, as for clearing
// two objects, the 2 violation rows of one object become 4.
QMap<QString, int> plus(QMap<QString, int> a, const QMap<QString, int> &b, int times = 1)
{
    for (auto it = b.begin(); it != b.end(); ++it)
        a[it.key()] += it.value() * times;
    return a;
}

// A register file to import from: it holds the INN of the fixture's subject 1 under another name,
// with objects 7 and 8 in place of object 1. The file lies in the member's temporary directory and
// goes with it, so a Source has to live until the import is over.
struct Source {
    QTemporaryDir dir;
    QString path;
    Source()
    {
        path = dir.filePath(QStringLiteral("source.db"));
        createRegister(path, RegisterKind::Working);
        {
            QSqlDatabase db = openRegister(path, QStringLiteral("source"));
            test::addSourceSubject(db, 1, QStringLiteral("6600000001"), QStringLiteral("Новое имя"));
            test::addSourceObject(db, 1, 7, {7});
            test::addSourceObject(db, 1, 8, {8});
        }
        closeConnection(QStringLiteral("source"));
    }
};

// Two subjects, each with one object (links 1 and 2).
void fixture(const QSqlDatabase &db)
{
    // This INN is also the one in Source, which makes subject 1 the duplicate of the import test;
    // subject 2 is not in that file and has to come through unchanged.
    test::addSourceSubject(db, 1, QStringLiteral("6600000001"), QStringLiteral("Старое имя"));
    test::addSourceSubject(db, 2, QStringLiteral("6600000002"));
    test::addSourceObject(db, 1, 1, {1});
    test::addSourceObject(db, 2, 2, {2});
}

// Flat list of four values for each subject: the id, then the three results of a run. The subject
// at position n starts at index 4 * n, and the order by id makes a list taken before a run line up
// with one taken after it.
QVariantList classes(const QSqlDatabase &db)
{
    QVariantList out;
    QSqlQuery q = exec(db, QStringLiteral("SELECT id_subject, r_class_mr, soc, r_class_806 FROM data_subject ORDER BY id_subject"));
    while (q.next())
        for (int i = 0; i < 4; ++i)
            out << (q.value(i).isNull() ? QVariant() : QVariant(q.value(i).toLongLong()));
    return out;
}

} // namespace

class TestHistory : public QObject {
    Q_OBJECT
private slots:
    void changesLeaveTheirEntries_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("edit") << "edit";
        QTest::newRow("import with replace") << "import";
        QTest::newRow("run") << "run";
        QTest::newRow("clearing") << "clear";
        QTest::newRow("delete") << "delete";
    }
    // Each branch makes one kind of change and fills in the expected counts and action; the common
    // checks at the end compare them with everything recorded after since. An entry too many fails
    // the test just as a missing one does.
    void changesLeaveTheirEntries()
    {
        QFETCH(QString, change);
        test::TestHome home;
        QSqlDatabase db = home.db();
        fixture(db);
        const qint64 since = lastEntry(db);
        QVERIFY(since > 0);  // the fixture's own rows are recorded too
        QMap<QString, int> expected;
        QString action;
        if (change == u"edit") {
            // The subjects list's post: only the changed field.
            MemTable list;
            DataDriver driver;
            subjects::setupTableSubject(list, driver, db);
            list.open();
            // The list has to stand on subject 1 before edit(), as the post writes the current
            // row.
            QVERIFY(list.locate({QStringLiteral("id_subject")}, {1}));
            list.edit();
            list.setValue(QStringLiteral("name"), QStringLiteral("Исправленное имя"));
            list.post();
            expected[QStringLiteral("update data_subject")] = 1;
            action = history::kEdit;
            // Entries come newest first, so the first one is the edit just posted.
            const history::Entry e = history::entries(db, {}).first();
            QCOMPARE(e.key, QStringLiteral("1"));
            QCOMPARE(e.subject.toLongLong(), 1);
            // Only the name was set, so one field is expected though the post had the whole row at
            // hand. A field is a pair of its name and a pair of the old and the new value.
            QCOMPARE(e.fields.size(), 1);
            QCOMPARE(e.fields.first().first.toLower(), QStringLiteral("name"));
            QCOMPARE(e.fields.first().second.first.toString(), QStringLiteral("Старое имя"));
            QCOMPARE(e.fields.first().second.second.toString(), QStringLiteral("Исправленное имя"));
            QCOMPARE(e.changes(), QStringLiteral("Наименование: «Старое имя» → «Исправленное имя»"));
        } else if (change == u"import") {
            Source src;
            Run run;
            // The answer to the duplicate question: the objects of the registered subject are
            // replaced by those of the file.
            run.askDuplicate = [](const QString &, bool *all) {
                *all = true;
                return int(ReplaceObjects);
            };
            QCOMPARE(importRegister(src.path, db, run), DbImportOutcome::Completed);
            // The registered subject's object replaced by the file's two:
            // its rows deleted, one entry for each row the import wrote.
            expected = objectRows(QStringLiteral("delete"));
            // The first table, data_subject, is left out because its rows are not owned by an
            // object. The other counts are read from the register after the import, when subject 1
            // has only what the import wrote.
            for (const QString &t : test::registerTables().mid(1)) {
                const int rows = scalar(db, QStringLiteral("SELECT count(*) FROM %1 WHERE id_object IN "
                                                           "(SELECT id_object FROM data_object WHERE id_subject = 1)").arg(t)).toInt();
                // An empty table would put a zero into the expected map, which the recorded
                // entries cannot match, and would leave its inserts untested.
                QVERIFY(rows > 0);
                expected[QStringLiteral("insert ") + t.toLower()] = rows;
            }
            QCOMPARE(expected.value(QStringLiteral("insert data_object")), 2);
            // The subject's object count set to its two objects.
            expected[QStringLiteral("update data_subject")] = 1;
            action = QStringLiteral("Импорт из файла %1").arg(src.path);
        } else if (change == u"run") {
            const QVariantList before = classes(db);
            risk::Options o;
            risk::subjectRiskAll(db, o);
            const QVariantList after = classes(db);
            int changed = 0;
            // Compares the groups of four one by one; a subject counts once, however many of its
            // values have changed.
            for (int s = 0; s < before.size(); s += 4)
                changed += before.mid(s, 4) != after.mid(s, 4) ? 1 : 0;
            // A run that changed no subject would leave nothing to check below.
            QVERIFY(changed > 0);
            // One entry without a table stands for the run itself, and one for each subject whose
            // values changed; a subject left as it was gets none.
            expected[QStringLiteral("run -")] = 1;
            expected[QStringLiteral("run data_subject")] = changed;
            action = QStringLiteral("Запустить расчет");
            const QList<history::Entry> list = history::entries(db, {});
            // The run's entry comes last and counts the subjects.
            QCOMPARE(list.first().kind, QStringLiteral("run"));
            QVERIFY(list.first().table.isEmpty());
            QCOMPARE(list.first().fields.first().second.second.toInt(), changed);
            // The entries right after the run's own are those of the changed subjects.
            for (const history::Entry &e : list.mid(1, changed)) {
                const int row = int(after.indexOf(QVariant(e.subject.toLongLong()))) / 4 * 4;
                for (const auto &[name, values] : e.fields) {
                    // The id takes the first place in a group, hence the + 1. An unknown field
                    // gives -1 + 1 = 0 and is caught by the next check. The order of runFields()
                    // has to match the columns selected in classes().
                    const int column = int(history::runFields().indexOf(name)) + 1;
                    QVERIFY2(column > 0, qPrintable(name));
                    QCOMPARE(values.first, before.at(row + column));
                    QCOMPARE(values.second, after.at(row + column));
                }
            }
        } else if (change == u"clear") {
            clearRegister(db);
            // Both subjects and twice the 17 rows of an object: 36 entries in all.
            expected[QStringLiteral("delete data_subject")] = 2;
            expected = plus(expected, objectRows(QStringLiteral("delete")), 2);
            action = QStringLiteral("Очистка БД");
        } else {
            cascadeSubject(db, 2, true);
            expected[QStringLiteral("delete data_subject")] = 1;
            expected = plus(expected, objectRows(QStringLiteral("delete")));
            action = history::kEdit;
            // The subject's history holds its deleted object's rows.
            history::Filter f;
            f.subject = 2;
            // This listing is not limited to the entries after since: subject 2 and its object
            // make 18 rows, recorded once when the fixture inserted them and once when they were
            // deleted.
            QCOMPARE(history::entries(db, f).size(), 2 * (1 + 17));
        }
        QSet<QString> actions;
        QCOMPARE(entriesAfter(db, since, &actions), expected);
        // The set has one member, so every entry of the change carries the same action, those of
        // rows deleted along with their owner included.
        QCOMPARE(actions, QSet<QString>{action});
        // The user of a file is the system's, of a server the session's.
        const QString user = scalar(db, QStringLiteral("SELECT max(user_name) FROM register_history WHERE id > ?"), {since}).toString();
        if (isPostgres(db))
            QCOMPARE(user, scalar(db, QStringLiteral("SELECT session_user")).toString());
        else
            QCOMPARE(user, qEnvironmentVariable("USER", user));
        QVERIFY(!user.isEmpty());
    }

    // A change that fails or is never committed leaves no entry.
    void failedChangesLeaveNoEntry_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("statement refused") << "refused";
        QTest::newRow("transaction abandoned") << "abandoned";
        QTest::newRow("run stopped by an error of its record") << "run";
    }
    // Each case breaks off a change after it has begun to write. The last entry number and the
    // text of all register tables must then be the same as before it.
    void failedChangesLeaveNoEntry()
    {
        QFETCH(QString, how);
        test::TestHome home;
        QSqlDatabase db = home.db();
        fixture(db);
        const qint64 since = lastEntry(db);
        const QString before = test::dump(db);
        if (how == u"refused") {
            // The cascade succeeds and the insert with an INN of 60 digits is refused. The block
            // is left without a commit, so the deleted rows and their entries have to come back
            // together.
            Transaction tx(db);
            cascadeSubject(db, 1, true);
            QVERIFY_THROWS_EXCEPTION(DbError, exec(db, QStringLiteral("INSERT INTO data_subject (id_subject, INN) VALUES (9, ?)"),
                                                   {QString(60, u'1')}));
        } else if (how == u"abandoned") {
            // As a killed program: begun, written, its connection gone.
            {
                // A connection of its own, so the transaction begun by hand can be dropped by
                // closing it, without touching db.
                QSqlDatabase other = openRegister(home.basePath(), QStringLiteral("other"));
                exec(other, QStringLiteral("BEGIN"));
                exec(other, QStringLiteral("UPDATE data_subject SET name = 'никогда' WHERE id_subject = 1"));
                exec(other, QStringLiteral("DELETE FROM data_object WHERE id_object = 2"));
            }
            closeConnection(QStringLiteral("other"));
        } else {
            // The history table refuses the run's entries: the run's
            // changes go with them.
            if (isPostgres(db))
                exec(db, QStringLiteral("ALTER TABLE register_history ADD CONSTRAINT no_runs CHECK (kind <> 'run')"));
            else
                exec(db, QStringLiteral("CREATE TEMP TRIGGER no_runs BEFORE INSERT ON main.register_history "
                                        "WHEN NEW.kind = 'run' BEGIN SELECT RAISE(ABORT, 'no runs'); END"));
            risk::Options o;
            QVERIFY_THROWS_EXCEPTION(DbError, risk::subjectRiskAll(db, o));
        }
        QCOMPARE(lastEntry(db), since);
        QCOMPARE(test::dump(db), before);
    }

    // Entries are never changed; trimming removes the old ones and is
    // recorded itself.
    void trimmingIsRecorded()
    {
        test::TestHome home;
        QSqlDatabase db = home.db();
        fixture(db);
        const qint64 entries = scalar(db, QStringLiteral("SELECT count(*) FROM register_history")).toLongLong();
        // Two subjects and 17 rows for each of the two objects: 36 entries.
        QCOMPARE(entries, 2 + 2 * 17);
        // The register itself refuses the statement, so even plain SQL cannot rewrite an entry.
        QVERIFY_THROWS_EXCEPTION(DbError, exec(db, QStringLiteral("UPDATE register_history SET user_name = 'кто-то'")));
        // Nothing before yesterday: nothing removed, and that is recorded.
        QCOMPARE(history::trimBefore(db, QDate::currentDate().addDays(-1)), 0);
        QCOMPARE(history::entries(db, {}).first().kind, QStringLiteral("trim"));
        QVERIFY(history::entries(db, {}).first().changes().endsWith(QStringLiteral("Удалено записей: «0»")));
        // Everything before tomorrow: the entries and the first trim's own.
        const QDate tomorrow = QDate::currentDate().addDays(1);
        // 36 entries and the record of the first trim make 37. The new trim's own entry is not
        // among those removed and is the only one left.
        QCOMPARE(history::trimBefore(db, tomorrow), entries + 1);
        const QList<history::Entry> left = history::entries(db, {});
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().kind, QStringLiteral("trim"));
        // The action shows the date as day, month and year, while the field in changes() keeps the
        // ISO form.
        QCOMPARE(left.first().action, QStringLiteral("Удаление истории до %1").arg(tomorrow.toString(QStringLiteral("dd.MM.yyyy"))));
        QCOMPARE(left.first().changes(),
                 QStringLiteral("Записи до: «%1»; Удалено записей: «%2»").arg(tomorrow.toString(Qt::ISODate)).arg(entries + 1));
        // The filters of the listing.
        history::Filter f;
        f.user = QStringLiteral("нет такого");
        QCOMPARE(history::entries(db, f).size(), 0);
        // Cleared so that the unknown user does not also empty the next listings.
        f = {};
        f.since = QDate::currentDate().addDays(1);
        QCOMPARE(history::entries(db, f).size(), 0);
        // The day given is included: an entry made today is found from today on but not from
        // tomorrow on.
        f.since = QDate::currentDate();
        QCOMPARE(history::entries(db, f).size(), 1);
    }

    // copy-register takes the history along (and adds its own entry); an
    // upgrade keeps it, and a register of the version before it gets it.
    void survivesCopyAndUpgrade()
    {
        test::TestHome home;
        QSqlDatabase db = home.db();
        fixture(db);
        // One entry that is not an insert, so the history to be copied holds more than the
        // fixture's 36 rows; it makes 37.
        exec(db, QStringLiteral("UPDATE data_subject SET name = 'второе' WHERE id_subject = 2"));
        const QStringList before = test::tableDump(db, QStringLiteral("register_history"));
        QCOMPARE(before.size(), 2 + 2 * 17 + 1);

        // Into a new register of the other back end (a file from a server).
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("copy.db"));
        createRegister(target, RegisterKind::Working);
        {
            QSqlDatabase to = openRegister(target, QStringLiteral("copy"));
            copyRegister(db, to);
            QStringList copied = test::tableDump(to, QStringLiteral("register_history"));
            // The 37 old entries and one of the kind copy. The data rows written by the copying
            // add no inserts of their own, or there would be more.
            QCOMPARE(copied.size(), before.size() + 1);
            const QStringList copies = copied.filter(QRegularExpression(QStringLiteral("^copy\\|")));
            QCOMPARE(copies.size(), 1);
            // With the copy's own entry taken out, the rest must equal the source's history entry
            // for entry.
            copied.removeOne(copies.first());
            QCOMPARE(copied, before);
            // The copy records its changes as any register.
            exec(to, QStringLiteral("DELETE FROM data_ruling WHERE id_object = 1"));
            QCOMPARE(history::entries(to, {}).first().kind, QStringLiteral("delete"));
        }
        closeConnection(QStringLiteral("copy"));

        // An upgrade that runs the history's step again keeps every entry.
        const QString conn = db.connectionName();
        // Sets back only the recorded version; the tables stay as they are. The next opening takes
        // the register for an old one and upgrades it. A server keeps the number in a table, a
        // file in its user_version.
        if (isPostgres(db))
            exec(db, QStringLiteral("UPDATE register_version SET version = 1"));
        else
            exec(db, QStringLiteral("PRAGMA user_version = 1"));
        db = QSqlDatabase();
        closeConnection(conn);
        db = openRegister(home.basePath(), QStringLiteral("upgraded"));
        QCOMPARE(recordedSchemaVersion(db), kSchemaVersion);
        QCOMPARE(test::tableDump(db, QStringLiteral("register_history")), before);

        // A register of the version before the history gets it, and its
        // changes are recorded from then on.
        if (isPostgres(db)) {
            exec(db, QStringLiteral("DROP TABLE register_history"));
            // CASCADE also drops the triggers that call the function, without which PostgreSQL
            // would refuse the drop.
            exec(db, QStringLiteral("DROP FUNCTION register_history_rows() CASCADE"));
            exec(db, QStringLiteral("UPDATE register_version SET version = 2"));
        } else {
            // Comes before the drop, while the table is still there.
            history::detach(db);
            exec(db, QStringLiteral("DROP TABLE register_history"));
            exec(db, QStringLiteral("PRAGMA user_version = 2"));
        }
        db = QSqlDatabase();
        closeConnection(QStringLiteral("upgraded"));
        db = openRegister(home.basePath(), QStringLiteral("old"));
        QVERIFY(history::present(db));
        // The new history starts empty: rows that were in the register before the upgrade get no
        // entries.
        QCOMPARE(lastEntry(db), 0);
        exec(db, QStringLiteral("UPDATE data_object SET name = 'после обновления' WHERE id_object = 2"));
        const QList<history::Entry> list = history::entries(db, {});
        QCOMPARE(list.size(), 1);
        // The changed row is an object, but its entry carries the subject that owns it, which is
        // what lets the history be listed by subject.
        QCOMPARE(list.first().subject.toLongLong(), 2);
        QCOMPARE(list.first().changes(), QStringLiteral("Наименование: «Объект 2» → «после обновления»"));
        db = QSqlDatabase();
        closeConnection(QStringLiteral("old"));
    }
};

QTEST_GUILESS_MAIN(TestHistory)
#include "test_history.moc"
