// The value limits of the register's columns: what fits and what is refused
// with which words, the check digits of INN, OGRN and OGRNIP (numbers
// computed by the published algorithms), the reference tables checked as a
// register is made, and a dataset's post refused for a value that does not
// fit (what the editors go through).
#include "data/Db.h"
#include "data/DataDriver.h"
#include "data/MemTable.h"
#include "data/Register.h"
#include "data/ValueLimits.h"
#include "tests/support/TestHome.h"

#include <QtTest>
#include <cmath>

using namespace kt;
namespace lim = kt::limits;

// Feeds values, identifiers and reference rows to the limit checks and compares the exact Russian
// refusal texts, so a reworded message fails here just as a changed range does. A slot with a
// _data partner runs once per row of that partner, and what it fetches must agree in name and type
// with the columns added there. Single values and identifiers go straight to kt::limits, a
// reference table goes through checkReferenceTable, and postRefused goes through MemTable and
// DataDriver to SQL. That last slot is one sequence on a single database, so its steps depend on
// the rows and edit state left before them.
class TestValueLimits : public QObject {
    Q_OBJECT
private slots:
    void check_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("stored");   // null when refused (or empty)
        QTest::addColumn<QString>("refusal");
        // The ranges in the messages group thousands with a no-break space; an ordinary blank in
        // the expected text would look the same on screen and fail the comparison.
        const QChar nb(0x00A0);
        const QString people = QStringLiteral("целое число от 0 до 150") + nb + QStringLiteral("000") + nb + QStringLiteral("000");
        // Both arguments go into one arg call, so a percent sign in the shown value could not be
        // taken for a placeholder by a second substitution.
        auto r = [](const QString &shown, const QString &range) {
            return QStringLiteral("значение «%1» не подходит (%2)").arg(shown, range);
        };
        // A double without a fraction is accepted for a whole-number column and comes back as a
        // 64-bit integer: 12.0 becomes 12LL.
        QTest::newRow("whole number") << "Data_Object_population" << "P_work" << QVariant(12.0) << QVariant(12LL) << QString();
        QTest::newRow("text with a group blank") << "Data_Object_population" << "P_work" << QVariant(QStringLiteral("1 500")) << QVariant(1500LL) << QString();
        QTest::newRow("the top itself") << "Data_Object_population" << "P_work" << QVariant(150000000LL) << QVariant(150000000LL) << QString();
        // The upper bound is inclusive, so 150000000 passes and one more is refused. The refused
        // value is shown without grouping, the range with it.
        QTest::newRow("just above") << "Data_Object_population" << "P_work" << QVariant(150000001LL) << QVariant() << r("150000001", people);
        // 1e20 is beyond a 64-bit integer (about 9.2e18), so the range has to be judged before any
        // conversion to a whole number.
        QTest::newRow("1e20") << "Data_Object_population" << "P_work" << QVariant(1e20) << QVariant() << r("1e+20", people);
        QTest::newRow("1e308") << "Data_Object_population" << "P_soil" << QVariant(1e308) << QVariant() << r("1e+308", people);
        QTest::newRow("infinity") << "Data_Object_population" << "P_soil" << QVariant(qInf()) << QVariant() << r("inf", people);
        // NaN answers false to both "below the minimum" and "above the maximum", so a check made
        // of those two comparisons alone would let it through.
        QTest::newRow("nan") << "Data_Object_population" << "P_soil" << QVariant(std::nan("")) << QVariant() << r("nan", people);
        // Qt's text-to-double conversion accepts the word "nan", so the text form needs the same
        // refusal as the number.
        QTest::newRow("nan text") << "Data_Object_population" << "P_soil" << QVariant(QStringLiteral("nan")) << QVariant() << r("nan", people);
        QTest::newRow("negative") << "Data_Object_population" << "P_water" << QVariant(-1) << QVariant() << r("-1", people);
        // A double is shown with a decimal comma in the message, whatever the C++ literal looks
        // like.
        QTest::newRow("fraction") << "Data_Object_population" << "P_water" << QVariant(2.5) << QVariant() << r("2,5", people);
        QTest::newRow("fraction with a comma") << "Data_Object_population" << "P_water" << QVariant(QStringLiteral("2,5")) << QVariant() << r("2,5", people);
        QTest::newRow("a word") << "Data_Object_population" << "P_water" << QVariant(QStringLiteral("десять")) << QVariant() << r("десять", people);
        // QVariant would readily turn true into 1, which lies within the range; the type itself
        // has to be refused.
        QTest::newRow("a Boolean") << "Data_Object_population" << "P_water" << QVariant(true) << QVariant() << r("ИСТИНА", people);
        QTest::newRow("a date") << "Data_Object_population" << "P_water" << QVariant(QDate(2024, 1, 2)) << QVariant() << r("02.01.2024", people);
        // Blanks alone count as no value: the refusal is empty and the stored value is null, so
        // both expectations are empty here.
        QTest::newRow("empty fits") << "Data_Object_population" << "P_water" << QVariant(QStringLiteral("  ")) << QVariant() << QString();
        // This column takes fractions, so the text with a comma is stored as the double 7.5, and
        // the range in the next row reads "число" without "целое".
        QTest::newRow("hours 7,5") << "Data_Object_work" << "t1" << QVariant(QStringLiteral("7,5")) << QVariant(7.5) << QString();
        QTest::newRow("hours 25") << "Data_Object_work" << "t1" << QVariant(25.0) << QVariant() << r("25", QStringLiteral("число от 0 до 24"));
        // 0 is allowed as a separate value beside the range 1900 to 2100. It does not widen the
        // range: 20 lies between the two and is refused below.
        QTest::newRow("year 0 is none") << "data_subject" << "year" << QVariant(0) << QVariant(0LL) << QString();
        QTest::newRow("year 2024") << "data_subject" << "year" << QVariant(2024) << QVariant(2024LL) << QString();
        QTest::newRow("year 1e999") << "data_subject" << "year" << QVariant(qInf()) << QVariant()
                                    << r("inf", QStringLiteral("0 или целое число от 1900 до 2100"));
        QTest::newRow("year 20") << "data_subject" << "year" << QVariant(20) << QVariant() << r("20", QStringLiteral("0 или целое число от 1900 до 2100"));
        QTest::newRow("district -1") << "data_object" << "code_ter" << QVariant(-1) << QVariant() << r("-1", QStringLiteral("0 или целое число от 1 до 99"));
        // Ten digits exceed a 32-bit integer (2147483647), so the stored value must stay 64 bits
        // wide all the way.
        QTest::newRow("OKATO of 10 digits") << "data_object" << "OKATO" << QVariant(9999999999LL) << QVariant(9999999999LL) << QString();
        QTest::newRow("selector 4") << "dict_vd_pop" << "air" << QVariant(4) << QVariant() << r("4", QStringLiteral("целое число от 1 до 3"));
        QTest::newRow("column names in any case") << "DATA_OBJECT_POPULATION" << "p_WORK" << QVariant(3) << QVariant(3LL) << QString();
        // The first letter of this column name is the Cyrillic Р, not the Latin P of its
        // neighbours. Retyping it in Latin would ask for a different column.
        QTest::newRow("the Cyrillic column") << "Data_Object_population" << QString::fromUtf8("Р_air") << QVariant(-2) << QVariant() << r("-2", people);
    }
    void check()
    {
        QFETCH(QString, table);
        QFETCH(QString, column);
        QFETCH(QVariant, value);
        QFETCH(QVariant, stored);
        QFETCH(QString, refusal);
        const lim::Checked c = lim::check(table, column, value);
        QCOMPARE(c.refusal, refusal);
        // Nullness is compared before the value, because a refused value and an accepted empty one
        // both come back null and only the refusal text tells them apart.
        QCOMPARE(c.value.isNull(), stored.isNull());
        if (!stored.isNull()) {
            // QVariant compares numbers across types, so 12.0 would equal 12LL; without the type
            // check a value left as a double would pass unnoticed.
            QCOMPARE(c.value.typeId(), stored.typeId());
            QCOMPARE(c.value, stored);
        }
        QVERIFY(!lim::find(u"data_subject", u"name"));  // texts have no number limit
    }

    // Real-form numbers with check digits computed by the published
    // algorithms, and the same numbers with one digit wrong.
    void identifiers_data()
    {
        QTest::addColumn<QString>("inn");
        QTest::addColumn<QString>("ogrn");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("problems");
        // The kinds travel through the data table as int, for which Qt Test has a ready column
        // type, and identifiers() casts them back to SubjectKind.
        const int any = int(lim::SubjectKind::Unknown), company = int(lim::SubjectKind::Company), person = int(lim::SubjectKind::Person);
        QTest::newRow("company, both sound") << "7707083893" << "1027700132195" << company << "";
        QTest::newRow("another company") << "7736050003" << "1027700070518" << company << "";
        QTest::newRow("entrepreneur, both sound") << "500100732259" << "304500116000157" << person << "";
        // With the kind unknown, each number is judged by its own length. A 12-digit INN of a
        // person beside a 13-digit OGRN of a company is not reported as a contradiction.
        QTest::newRow("kind unknown: lengths of either") << "500100732259" << "1027700132195" << any << "";
        QTest::newRow("INN 10, check digit wrong") << "7707083894" << "" << company << "ИНН 7707083894: неверное контрольное число";
        // The 12th digit is computed over the 11th too, so this change upsets both (the last would
        // have to be 1, not 9), yet one message is expected, not two.
        QTest::newRow("INN 12, 11th digit wrong") << "500100732249" << "" << person << "ИНН 500100732249: неверное контрольное число";
        // The first eleven digits are right here, so only the test of the last digit can find the
        // error.
        QTest::newRow("INN 12, 12th digit wrong") << "500100732258" << "" << person << "ИНН 500100732258: неверное контрольное число";
        QTest::newRow("OGRN check digit wrong") << "" << "1027700132194" << company << "ОГРН 1027700132194: неверное контрольное число";
        QTest::newRow("OGRNIP check digit wrong") << "" << "304500116000156" << person << "ОГРНИП 304500116000156: неверное контрольное число";
        // Problems are joined by a semicolon and a blank, with the INN first; one wrong number
        // does not stop the other from being checked.
        QTest::newRow("both wrong") << "7707083890" << "1027700132190" << company
                                    << "ИНН 7707083890: неверное контрольное число; ОГРН 1027700132190: неверное контрольное число";
        // The check digits of this number are right; what is refused is its length for the given
        // kind.
        QTest::newRow("INN of a person for a company") << "500100732259" << "" << company << "ИНН 500100732259: 12 цифр у юридического лица (нужно 10)";
        QTest::newRow("INN of a company for a person") << "7707083893" << "" << person
                                                       << "ИНН 7707083893: 10 цифр у индивидуального предпринимателя (нужно 12)";
        // The label at the start follows the kind asked for, not the length found: 15 digits are
        // still called ОГРН for a company, and in the next row 13 digits are called ОГРНИП for a
        // person.
        QTest::newRow("OGRNIP for a company") << "" << "304500116000157" << company << "ОГРН 304500116000157: 15 цифр (ОГРНИП) у юридического лица (нужно 13)";
        QTest::newRow("OGRN for a person") << "" << "1027700132195" << person << "ОГРНИП 1027700132195: 13 цифр у индивидуального предпринимателя (нужно 15)";
        QTest::newRow("INN too short") << "77070838" << "" << any << "ИНН 77070838: 8 цифр, а нужно 10 (юридическое лицо) или 12 (физическое лицо)";
        QTest::newRow("OGRN too long") << "" << "10277001321950" << any << "ОГРН 10277001321950: 14 цифр, а нужно 13 (ОГРН) или 15 (ОГРНИП)";
        // The letter O takes the place of a zero, so the length is still ten and only a look at
        // each character can refuse it.
        QTest::newRow("letters") << "77O7083893" << "" << any << "ИНН 77O7083893 содержит не только цифры";
        QTest::newRow("blanks around are not counted") << " 7707083893 " << "" << company << "";
        QTest::newRow("empty is no problem") << "" << "" << company << "";
    }
    void identifiers()
    {
        QFETCH(QString, inn);
        QFETCH(QString, ogrn);
        QFETCH(int, kind);
        QFETCH(QString, problems);
        QCOMPARE(lim::identifierProblems(inn, ogrn, lim::SubjectKind(kind)), problems);
    }

    // The length of the input picks the algorithm: 9 digits gain one (INN of a company), 10 gain
    // two (INN of a person), 12 gain one (OGRN) and 14 gain one (OGRNIP).
    void checkDigitsCompleted()
    {
        // Worked through: 7, 7, 0, 7, 0, 8, 3, 8, 9 times the weights 2, 4, 10, 3, 5, 9, 4, 6, 8
        // add up to 267, and 267 mod 11 is 3, the digit appended.
        QCOMPARE(lim::withCheckDigits(QStringLiteral("770708389")), QStringLiteral("7707083893"));
        QCOMPARE(lim::withCheckDigits(QStringLiteral("5001007322")), QStringLiteral("500100732259"));
        // The remainder of 102770013219 divided by 11 is 5; the OGRNIP in the next line uses 13 as
        // divisor and gives 7.
        QCOMPARE(lim::withCheckDigits(QStringLiteral("102770013219")), QStringLiteral("1027700132195"));
        QCOMPARE(lim::withCheckDigits(QStringLiteral("30450011600015")), QStringLiteral("304500116000157"));
        QCOMPARE(lim::withCheckDigits(QStringLiteral("12345")), QString());
        // Nine characters would be a fitting length, so this input gets as far as the letter and
        // must still give an empty text.
        QCOMPARE(lim::withCheckDigits(QStringLiteral("77070838a")), QString());
    }

    // A health-damage selector the engine cannot use is refused where the
    // reference data enter a register, with the values allowed.
    void referenceSelectors_data()
    {
        QTest::addColumn<QString>("air");
        QTest::addColumn<QString>("message");  // empty: accepted
        // Row 3 counts the header as row 1: the changed cell sits in the second data row of the
        // CSV built in referenceSelectors().
        const QString head = QStringLiteral("Справочник dict_vd_pop, строка 3, поле air (коэффициент вреда для населения, воздух "
                                            "(1 дети, 2 взрослые, 3 все)): ");
        QTest::newRow("3 is used") << "3" << "";
        QTest::newRow("0") << "0" << head + QStringLiteral("значение «0» не подходит (целое число от 1 до 3)");
        QTest::newRow("4") << "4" << head + QStringLiteral("значение «4» не подходит (целое число от 1 до 3)");
        QTest::newRow("2.5") << "2.5" << head + QStringLiteral("значение «2.5» не подходит (целое число от 1 до 3)");
        // An empty cell is refused here with its own wording, while lim::check lets an empty value
        // pass: a reference row must have a selector.
        QTest::newRow("empty") << "" << head + QStringLiteral("пустое значение не подходит (целое число от 1 до 3)");
    }
    void referenceSelectors()
    {
        QFETCH(QString, air);
        QFETCH(QString, message);
        CsvTable csv = parseCsv(QStringLiteral("id_ved_class,work,service,food,prod,air,water,soil\n"
                                               "1,2,2,2,2,2,2,2\n"
                                               "2,1,1,1,1,%1,1,1\n").arg(air));
        // Stays empty unless checkReferenceTable throws, so an accepted table compares equal to
        // the empty message of its data row.
        QString got;
        try {
            checkReferenceTable(QStringLiteral("dict_vd_pop"), csv);
        } catch (const DbError &e) {
            got = e.message();
        }
        QCOMPARE(got, message);
        // The delivered reference data pass.
        checkReferenceTable(QStringLiteral("dict_vd_pop"), referenceTable(QStringLiteral("dict_vd_pop")));
    }

    // A dataset with the limits of its register table: a new row or a
    // changed value that does not fit is refused at the post (the row stays
    // in edit, nothing written); a stored value out of its range does not
    // block a change of another field.
    void postRefused()
    {
        test::TestHome home;
        QSqlDatabase db = home.db();
        // The rows are written by plain SQL, past the limits of the dataset; that is how the -3
        // gets into row 2 for the later steps.
        exec(db, QStringLiteral("INSERT INTO data_inpection_statistics VALUES (1, 5, 2, 0), (2, -3, 1, 0)"));
        DataDriver driver(QStringLiteral("lab"));
        driver.setDatabase(db);
        // The order puts id_object 2 in second place, which the first() and next() below rely on.
        driver.setSelectSql(QStringLiteral("select * from data_inpection_statistics order by id_object"));
        driver.setInsertSql(QStringLiteral("insert into data_inpection_statistics values (:id_object, :number_of_labtext, :number_of_labtest_violations, :id_vd)"));
        driver.setUpdateSql(QStringLiteral("update data_inpection_statistics set number_of_labtext = :number_of_labtext,"
                                           " number_of_labtest_violations = :number_of_labtest_violations where id_object = :id_object"));
        // Copies the record's fields into the parameters that the insert and update texts name.
        // The select has no parameters, so it returns before the record pointer is used.
        driver.setHook([](DataDriver &d, DataDriver::Command c, const Record *r) {
            if (c == DataDriver::Command::Select)
                return;
            for (const char *f : {"id_object", "number_of_labtext", "number_of_labtest_violations", "id_vd"})
                d.setParam(QString::fromLatin1(f), paramValue(r->value(QString::fromLatin1(f))));
        });
        MemTable t(QStringLiteral("lab"));
        t.setDriver(&driver);
        // The limits are looked up by the name of the register table, given here because the
        // dataset itself is called "lab".
        t.applyLimits(QStringLiteral("data_inpection_statistics"));
        t.open();
        // Turns the outcome of a post into a text that can be compared: the message when it throws
        // DbError, empty when it succeeds.
        auto post = [&t]() -> QString {
            try {
                t.post();
            } catch (const DbError &e) {
                return e.message();
            }
            return {};
        };
        const QChar nb(0x00A0);
        const QString range = QStringLiteral("целое число от 0 до 10") + nb + QStringLiteral("000") + nb + QStringLiteral("000");
        t.append();
        t.setValue(QStringLiteral("id_object"), 3);
        t.setValue(QStringLiteral("id_vd"), 0);
        // Beyond any whole number, or a fraction: refused as it is typed.
        for (const QVariant &v : {QVariant(1e20), QVariant(QStringLiteral("1e20")), QVariant(QStringLiteral("2,5")), QVariant(qInf())}) {
            QString refused;
            try {
                t.setValue(QStringLiteral("number_of_labtext"), v);
            } catch (const DbError &e) {
                refused = e.message();
            }
            QVERIFY2(refused.endsWith(QStringLiteral("» не является целым числом (поле number_of_labtext)")), qPrintable(v.toString() + refused));
        }
        // Whole, but beyond the column's range: refused at the post.
        t.setValue(QStringLiteral("number_of_labtext"), 20000000);
        QCOMPARE(post(), QStringLiteral("Поле number_of_labtext (число лабораторных исследований): значение «20000000» не подходит (") + range + u')');
        QVERIFY(t.isEditing());
        // Still the two rows inserted at the start: the refused post sent nothing to the database.
        QCOMPARE(scalar(db, QStringLiteral("select count(*) from data_inpection_statistics")).toInt(), 2);
        // The refused row is corrected in place and posted again without a second append, which
        // works only because it stayed in edit.
        t.setValue(QStringLiteral("number_of_labtext"), 7);
        QCOMPARE(post(), QString());
        // Read by a query of its own, so the check sees what reached the database and not what the
        // dataset holds in memory.
        QCOMPARE(scalar(db, QStringLiteral("select number_of_labtext from data_inpection_statistics where id_object = 3")).toInt(), 7);
        // Row 2 holds -3 from elsewhere: another field of it can be changed...
        t.first();
        t.next();
        t.setValue(QStringLiteral("number_of_labtest_violations"), 0);
        QCOMPARE(post(), QString());
        // ...but the value itself, once touched, must fit.
        t.setValue(QStringLiteral("number_of_labtext"), -4);
        QCOMPARE(post(), QStringLiteral("Поле number_of_labtext (число лабораторных исследований): значение «-4» не подходит (") + range + u')');
        // Drops the refused -4 and leaves edit mode; the stored -3 is then read back unchanged.
        t.cancel();
        QCOMPARE(scalar(db, QStringLiteral("select number_of_labtext from data_inpection_statistics where id_object = 2")).toInt(), -3);
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc include after it must stay,
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestValueLimits)
#include "test_value_limits.moc"
