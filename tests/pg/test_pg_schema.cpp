// The server schema (base.pg.sql, load.pg.sql) against the file schema
// (base.sql, load.sql), both made by createRegister, compared through the
// two databases' own catalogues: tables and their columns in order with
// mapped types, views and their columns, indexes, the checks the types
// stand for, the reference data and the schema version.
#include "data/Backend.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "data/Register.h"
#include "data/RegisterName.h"
#include "data/ServerRegister.h"
#include "tests/support/PgTest.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

using namespace kt;
using namespace kt::test;

namespace {

// Names as the server keeps them unquoted: ASCII letters in lower case
// (the Cyrillic letter of "Р_air" stays).
QString folded(const QString &name)
{
    // Only A to Z move, each by 32 code units, so "P_work" becomes "p_work". QString::toLower
    // would also lower Cyrillic letters, and "Р_air" would then differ from the name the server
    // keeps.
    QString n = name;
    for (QChar &c : n)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    return n;
}

// The column definitions of an SQLite CREATE TABLE: name -> the rest.
QMap<QString, QString> columnDefinitions(const QString &createSql)
{
    // The body runs from the first opening parenthesis to the last closing one, so the parentheses
    // of the checks stay inside it and whatever follows the column list is dropped.
    const qsizetype open = createSql.indexOf(u'(');
    const qsizetype close = createSql.lastIndexOf(u')');
    const QString body = createSql.mid(open + 1, close - open - 1);
    QMap<QString, QString> out;
    int depth = 0;
    QString current;
    auto flush = [&] {
        const QString def = current.trimmed();
        current.clear();
        if (def.isEmpty())
            return;
        // The name is either quoted or a run of non-blanks. The stored CREATE text keeps its line
        // breaks, so the dot has to match them too or a definition spread over lines would not
        // match.
        static const QRegularExpression re(QStringLiteral("^(\"[^\"]+\"|\\S+)\\s+(.*)$"), QRegularExpression::DotMatchesEverythingOption);
        const auto m = re.match(def);
        QString name = m.captured(1);
        name.remove(u'"');
        // Keys are folded, so a lookup must fold its name as well. simplified() turns line breaks
        // and runs of blanks into single spaces, which the patterns in expectedType count on.
        out.insert(folded(name), m.captured(2).simplified());
    };
    for (const QChar c : body) {
        if (c == u'(')
            ++depth;
        else if (c == u')')
            --depth;
        // Only a comma outside all parentheses ends a definition. In "a INTEGER CHECK (a IN (0,
        // 1)), b TEXT" the comma between 0 and 1 is at depth 2 and stays; the one before b is at
        // depth 0 and splits.
        if (c == u',' && depth == 0) {
            flush();
            continue;
        }
        current += c;
    }
    // The last definition has no comma after it, so it is stored here.
    flush();
    return out;
}

// The server type a file column stands for.
QString expectedType(const QString &column, const QString &definition)
{
    // The patterns expect this exact spelling and spacing of the checks. A check written another
    // way is not recognised, and the column is then expected to have the plain type.
    static const QRegularExpression length(QStringLiteral("CHECK \\(length\\(\\S+\\) <= (\\d+)\\)"));
    static const QRegularExpression date(QStringLiteral("CHECK \\(\\S+ IS NULL OR date\\("));
    static const QRegularExpression yesNo(QStringLiteral("CHECK \\(\\S+ IN \\(0, 1\\)\\)"));
    const QString type = definition.section(u' ', 0, 0).toUpper();
    // Must come before the INTEGER branch, which would otherwise take these columns. The wording
    // is what the catalogue query in schemasAgree builds from type, identity and primary key.
    if (definition.contains(QLatin1String("PRIMARY KEY AUTOINCREMENT")))
        return QStringLiteral("integer identity primary key");
    if (type == QLatin1String("REAL"))
        return QStringLiteral("double precision");
    if (type == QLatin1String("INTEGER")) {
        if (yesNo.match(definition).hasMatch())
            return QStringLiteral("boolean");
        // These two are picked by name, as the file's INTEGER does not tell the width. An OKATO
        // such as 45000000000 is beyond the 32-bit limit of 2147483647. The column name has to
        // come in folded.
        if (column == QLatin1String("okato") || column == QLatin1String("dist_code"))
            return QStringLiteral("bigint");
        return QStringLiteral("integer");
    }
    if (type == QLatin1String("TEXT")) {
        // A definition like "TEXT CHECK (length(INN) <= 50)" captures 50 and gives "character
        // varying(50)", the way format_type writes it on the server.
        if (const auto m = length.match(definition); m.hasMatch())
            return QStringLiteral("character varying(%1)").arg(m.captured(1));
        if (date.match(definition).hasMatch())
            return QStringLiteral("date");
        return QStringLiteral("text");
    }
    // No server type starts with a question mark, so an unknown or missing definition fails the
    // comparison and shows its text there.
    return QStringLiteral("? ") + definition;
}

QStringList lines(const QSqlDatabase &db, const QString &sql, const QVariantList &values = {})
{
    // One string per row, the values joined by a blank. A NULL becomes an empty string, so it
    // looks the same as an empty text here.
    QStringList out;
    QSqlQuery q = exec(db, sql, values);
    while (q.next()) {
        QStringList row;
        for (int c = 0; c < q.record().count(); ++c)
            row << q.value(c).toString();
        out << row.join(u' ');
    }
    return out;
}

// One register on both back ends. Members are destroyed in reverse order: the connection handles,
// then the server database, then the directory with the file. The named connections stay
// registered with Qt after that, so TestPgSchema::close has to run first.
struct Pair {
    QTemporaryDir dir;
    std::unique_ptr<PgDatabase> server;
    QSqlDatabase file, pg;
};

} // namespace

// schemasAgree opens and closes a pair of registers for each data row, valuesThatDoNotFit shares
// one pair among its rows through m_values, and upgradeOnOpen works on a server database of its
// own. Qt Test runs the slots in the order declared, with initTestCase first and cleanupTestCase
// last; a skip or failure in initTestCase keeps the tests from running.
class TestPgSchema : public QObject {
    Q_OBJECT

    void open(Pair &p, RegisterKind kind)
    {
        // The tag also begins both connection names, so two pairs of the same kind must not be
        // open at once. schemasAgree closes its working pair before valuesThatDoNotFit opens the
        // shared one.
        const QString tag = kind == RegisterKind::Working ? QStringLiteral("schema") : QStringLiteral("schema_load");
        p.server = std::make_unique<PgDatabase>(tag);
        const QString path = p.dir.filePath(QStringLiteral("r.db"));
        createRegister(path, kind);
        createRegister(p.server->uri(), kind);
        p.file = openRegister(path, tag + QStringLiteral("-file"), kind);
        p.pg = openRegister(p.server->uri(), tag + QStringLiteral("-pg"), kind);
    }
    void close(Pair &p)
    {
        // The names are read first because an empty QSqlDatabase has none. The handles are cleared
        // before closing because Qt wants no handle left in use when a connection is removed.
        const QString a = p.file.connectionName(), b = p.pg.connectionName();
        p.file = QSqlDatabase();
        p.pg = QSqlDatabase();
        closeConnection(a);
        closeConnection(b);
    }

private slots:
    void initTestCase() { KT_REQUIRE_PG(); }

    void schemasAgree_data()
    {
        QTest::addColumn<bool>("staging");
        QTest::newRow("working register") << false;
        QTest::newRow("staging") << true;
    }

    void schemasAgree()
    {
        QFETCH(bool, staging);
        const RegisterKind kind = staging ? RegisterKind::Staging : RegisterKind::Working;
        Pair p;
        open(p, kind);

        // Tables in the same order.
        const QStringList fileTables = registerTables(p.file);
        QStringList lowered;
        for (const QString &t : fileTables)
            lowered << folded(t);
        QCOMPARE(registerTables(p.pg), lowered);
        // Without a lower bound two empty lists would agree, and the loops below would check
        // nothing.
        QVERIFY(fileTables.size() >= (staging ? 13 : 30));

        // Columns in order, with the server type each file column stands for.
        for (const QString &t : fileTables) {
            const QString createSql = scalar(p.file, QStringLiteral("SELECT sql FROM sqlite_master WHERE name = ?"), {t}).toString();
            const QMap<QString, QString> defs = columnDefinitions(createSql);
            QStringList expected;
            for (const QString &c : lines(p.file, QStringLiteral("SELECT name FROM pragma_table_info(?) ORDER BY cid"), {t}))
                expected << folded(c) + u' ' + expectedType(folded(c), defs.value(folded(c)));
            // Builds the same strings as expectedType from the catalogue. The suffixes are
            // expected for AUTOINCREMENT columns only, so a server primary key on another column
            // shows as a difference. System columns have numbers below 1 and are left out.
            const QStringList actual = lines(p.pg, QStringLiteral(
                "SELECT a.attname || ' ' || format_type(a.atttypid, a.atttypmod) "
                "|| CASE WHEN a.attidentity <> '' THEN ' identity' ELSE '' END "
                "|| CASE WHEN EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = a.attrelid AND i.indisprimary "
                "AND a.attnum = ANY (i.indkey)) THEN ' primary key' ELSE '' END "
                "FROM pg_attribute a WHERE a.attrelid = (quote_ident(current_schema()) || '.' || quote_ident(?))::regclass "
                "AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum"), {folded(t)});
            QCOMPARE(actual, expected);
        }

        // Views (the stored queries) and their columns, in order.
        const QStringList views = lines(p.file, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY rowid"));
        QVERIFY(!views.isEmpty());
        QStringList loweredViews;
        for (const QString &v : views)
            loweredViews << folded(v);
        // The oid stands for the order of creation here, as the rowid does in the file's query
        // above.
        QCOMPARE(lines(p.pg, QStringLiteral("SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                                            "WHERE n.nspname = current_schema() AND c.relkind = 'v' ORDER BY c.oid")),
                 loweredViews);
        for (const QString &v : views) {
            QStringList expected;
            for (const QString &c : lines(p.file, QStringLiteral("SELECT name FROM pragma_table_info(?) ORDER BY cid"), {v}))
                expected << folded(c);
            QCOMPARE(lines(p.pg, QStringLiteral("SELECT attname FROM pg_attribute WHERE attrelid = "
                                                "(quote_ident(current_schema()) || '.' || quote_ident(?))::regclass "
                                                "AND attnum > 0 ORDER BY attnum"), {folded(v)}),
                     expected);
            // Each view runs on both.
            exec(p.file, QStringLiteral("SELECT * FROM %1").arg(v));
            exec(p.pg, QStringLiteral("SELECT * FROM %1").arg(v));
        }

        // Indexes: name, table, uniqueness and columns (the primary keys of
        // the numbered tables are SQLite's rowid and have no index there).
        QStringList fileIndexes;
        // SQLite keeps no CREATE text for the indexes it makes itself for constraints, so the NULL
        // test leaves only those the schema creates by name.
        for (const QString &row : lines(p.file, QStringLiteral("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"))) {
            const QString name = row.section(u' ', 0, 0), table = row.section(u' ', 1, 1);
            const bool unique = scalar(p.file, QStringLiteral("SELECT \"unique\" FROM pragma_index_list(?) WHERE name = ?"), {table, name}).toInt() == 1;
            QStringList cols = lines(p.file, QStringLiteral("SELECT name FROM pragma_index_info(?) ORDER BY seqno"), {name});
            for (QString &c : cols)
                c = folded(c);
            // For an index that is not unique the third part is empty and leaves two blanks, "name
            // table  (a,b)". The server rows joined by lines() have the same two blanks.
            fileIndexes << QStringLiteral("%1 %2 %3 (%4)").arg(folded(name), folded(table), unique ? QStringLiteral("unique") : QString(), cols.join(u','));
        }
        QStringList pgIndexes;
        for (const QString &row : lines(p.pg, QStringLiteral(
                 "SELECT ic.relname, tc.relname, CASE WHEN i.indisunique THEN 'unique' ELSE '' END, "
                 "'(' || (SELECT string_agg(a.attname, ',' ORDER BY k.ord) FROM unnest(i.indkey) WITH ORDINALITY k(attnum, ord) "
                 "JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = k.attnum) || ')' "
                 "FROM pg_index i JOIN pg_class ic ON ic.oid = i.indexrelid JOIN pg_class tc ON tc.oid = i.indrelid "
                 "JOIN pg_namespace n ON n.oid = tc.relnamespace WHERE n.nspname = current_schema() AND NOT i.indisprimary")))
            pgIndexes << row;
        // Both lists are sorted here by QString's own order, so the collation of either database
        // plays no part.
        fileIndexes.sort();
        pgIndexes.sort();
        QVERIFY(fileIndexes.size() > 10);
        QCOMPARE(pgIndexes, fileIndexes);

        // The stored queries give the same rows on the same staged rows.
        if (staging) {
            for (const QSqlDatabase &db : {p.file, p.pg}) {
                exec(db, QStringLiteral("INSERT INTO data_subject (id_subject, INN, name) VALUES (1, '7701', 'Первый'), (2, '7702', 'Второй')"));
                // The OKATO values cover one beyond 32 bits, a NULL and a small number.
                exec(db, QStringLiteral("INSERT INTO data_object (id_object, id, inn, name, OKATO) VALUES "
                                        "(10, 'A1', '7701', 'Столовая', 45000000000), (11, 'A2', '7701', 'Цех', NULL), (12, 'B1', '7702', 'Склад', 1)"));
                exec(db, QStringLiteral("INSERT INTO dict_join (id_ved_class, id_object, id_type_law, id_vd, id) VALUES "
                                        "(2, 10, 1, 100, 'A1'), (2, 10, 2, 101, 'A1'), (5, 12, 1, 102, 'B1')"));
                // The rows differ in chk and id_vd, and one has no partner: B1 with class 6 is not
                // in dict_join, which knows B1 only with class 5.
                exec(db, QStringLiteral("INSERT INTO data_statistic_voilations (id, id_article_of_law, id_ved_class, id_type_law, "
                                        "number_of_voilations, chk, id_vd) VALUES ('A1', 3, 2, 1, 4, 1, 0), ('A1', 4, 2, 2, 1, 0, 101), "
                                        "('B1', 3, 5, 1, 2, 1, 0), ('B1', 3, 6, 1, 9, 1, 0)"));
                exec(db, QStringLiteral("INSERT INTO data_last_inspection (id, date_last_inspection, number_of_inspections, id_vd) "
                                        "VALUES ('A1', '2024-03-01', 2, 0)"));
                exec(db, QStringLiteral("INSERT INTO data_inpection_statistics (id, number_of_labtext, number_of_labtest_violations, id_vd) "
                                        "VALUES ('B1', 5, 1, 0)"));
                // The quoted name begins with a Cyrillic letter and must be spelled just as the
                // server stores it; the unquoted P_work is folded by the server itself.
                exec(db, QStringLiteral("INSERT INTO Data_Object_population (id, P_work, \"Р_air\", id_vd) VALUES ('A2', 12, 300, 0)"));
            }
            for (const QString &v : views) {
                const QStringList rows = tableDump(p.file, v);
                // An empty result on both sides would agree without proving anything, so the rows
                // above must give each view at least one row.
                QVERIFY2(!rows.isEmpty(), qPrintable(v));
                QCOMPARE(tableDump(p.pg, v), rows);
            }
        }

        // The schema version.
        QCOMPARE(recordedSchemaVersion(p.pg), kSchemaVersion);
        // Both are held against the program's constant, not against each other, so two equally
        // outdated schemas fail.
        QCOMPARE(recordedSchemaVersion(p.file), kSchemaVersion);

        // The reference data, row for row.
        if (!staging)
            for (const QString &t : referenceTables()) {
                const QStringList a = tableDump(p.file, t);
                QVERIFY2(!a.isEmpty(), qPrintable(t));
                QCOMPARE(tableDump(p.pg, t), a);
            }
        close(p);
    }

    // The checks of the file schema hold on the server through its types: a
    // value that does not fit is rejected by both.
    void valuesThatDoNotFit_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("accepted");
        const QString inn = QStringLiteral("INSERT INTO data_subject (id_subject, INN) VALUES (1, ?)");
        const QString date = QStringLiteral("INSERT INTO data_subject (id_subject, date_begin) VALUES (1, ?)");
        const QString name = QStringLiteral("INSERT INTO data_object (id_object, name) VALUES (1, ?)");
        QTest::newRow("INN of 50 characters") << inn << QVariant(QString(50, u'7')) << true;
        QTest::newRow("INN of 51 characters") << inn << QVariant(QString(51, u'7')) << false;
        // 255 Cyrillic letters take 510 bytes in UTF-8, so this row passes only if the limit
        // counts characters, not bytes.
        QTest::newRow("Cyrillic name of 255 letters") << name << QVariant(QString(255, u'Ж')) << true;
        QTest::newRow("Cyrillic name of 256 letters") << name << QVariant(QString(256, u'Ж')) << false;
        QTest::newRow("a date") << date << QVariant(QStringLiteral("2024-02-29")) << true;
        // It has the form of a date but month 13, so a check of the form alone would let it in.
        QTest::newRow("not a date") << date << QVariant(QStringLiteral("2023-13-01")) << false;
        QTest::newRow("a date as words") << date << QVariant(QStringLiteral("вчера")) << false;
    }

    void valuesThatDoNotFit()
    {
        QFETCH(QString, sql);
        QFETCH(QVariant, value);
        QFETCH(bool, accepted);
        // The first data row opens the pair and the later ones reuse it; cleanupTestCase closes
        // it.
        if (!m_values) {
            m_values = std::make_unique<Pair>();
            open(*m_values, RegisterKind::Working);
        }
        for (const QSqlDatabase &db : {m_values->file, m_values->pg}) {
            bool ok = true;
            // PostgreSQL refuses further statements in a transaction after an error until it is
            // rolled back, so each insert needs its own. The rollback also matters because the
            // rows reuse the id 1.
            Transaction tx(db);  // rolled back: each row on empty tables
            try {
                exec(db, sql, {value});
            } catch (const DbError &) {
                ok = false;
            }
            QVERIFY2(ok == accepted, qPrintable(db.driverName()));
        }
    }

    // A server register of an older version is brought up to this
    // program's by the same steps as a file; a newer one is refused as it is.
    void upgradeOnOpen()
    {
        PgDatabase server(QStringLiteral("upgrade"));
        createRegister(server.uri(), RegisterKind::Working);
        const QString conn = QStringLiteral("upgrade");
        {
            QSqlDatabase db = connectServer(RegisterName::parse(server.uri()), conn);
            exec(db, QStringLiteral("DROP INDEX data_object_duplicates"));
            // The lowered number makes the next open run the upgrade; the dropped index gives that
            // upgrade something visible to restore.
            exec(db, QStringLiteral("UPDATE register_version SET version = 1"));
        }
        closeConnection(conn);
        {
            QSqlDatabase db = openRegister(server.uri(), conn);
            QCOMPARE(recordedSchemaVersion(db), kSchemaVersion);
            // The version number alone could be rewritten without any step being run; the index
            // being back shows that the step did its work.
            QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM pg_indexes WHERE indexname = 'data_object_duplicates'")).toInt(), 1);
            exec(db, QStringLiteral("UPDATE register_version SET version = ?"), {kSchemaVersion + 1});
        }
        closeConnection(conn);
        try {
            // Expected to throw. If it returns, QFAIL records the failure and leaves the test.
            openRegister(server.uri(), conn);
            QFAIL("a register of a newer version opened");
        } catch (const DbError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("более новой версией")), qPrintable(e.message()));
        }
        // A refused open must not leave its named connection registered with Qt.
        QVERIFY(!QSqlDatabase::contains(conn));
    }

    void cleanupTestCase()
    {
        // The pair is null if no row of valuesThatDoNotFit ran. Its connections are closed before
        // the reset destroys the server database object they belong to.
        if (m_values)
            close(*m_values);
        m_values.reset();
    }

private:
    std::unique_ptr<Pair> m_values;
};

QTEST_GUILESS_MAIN(TestPgSchema)
#include "test_pg_schema.moc"
