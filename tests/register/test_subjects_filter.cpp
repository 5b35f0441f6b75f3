// The filter texts of the subjects list: one column's expression, the search
// term, Evaluate and the readable text of the status bar.
#include "register/SubjectsFilter.h"

#include <QDate>
#include <QtTest>

using namespace kt::subjects;

// Test data columns and QFETCH carry values in a QVariant, so the type has to be known to the meta
// type system. The macro must stand outside any namespace and before the first use.
Q_DECLARE_METATYPE(kt::subjects::ColumnFilter)

namespace {
// Fills the first condition alone; the relation and the second condition keep their defaults, as
// for a column with a single operand.
ColumnFilter one(int op, QVariantList values = {})
{
    ColumnFilter f;
    f.first = {op, values};
    return f;
}
ColumnFilter two(int op1, QVariant v1, int relation, int op2, QVariant v2)
{
    ColumnFilter f;
    f.first = {op1, {v1}};
    f.relation = relation;
    // An invalid variant becomes an empty list and not a list with one empty value. Operators
    // without an operand, such as CfIsEmpty, need that.
    f.second = {op2, v2.isValid() ? QVariantList{v2} : QVariantList{}};
    return f;
}
// The form is field name, equals sign, replacement. The replacement has its own brackets, because
// Evaluate takes out the marks along with the name: "[INN]" becomes "[ИНН]".
const QStringList kFields = {
    QStringLiteral("NAME=[Наименование субъекта]"),
    QStringLiteral("INN=[ИНН]"),
    QStringLiteral("OGRN=[Регистрация|ОГРН]"),
};
} // namespace

// The tests follow a filter from a column's conditions to the text shown to the user.
// columnExpression makes one column's condition, composeFilter joins the conditions with the
// search term, Evaluate swaps field names for titles, and readableFilter also puts the operators
// into words. Results are compared character by character, so spaces and letter case count. No
// database or widget takes part.
class TestSubjectsFilter : public QObject {
    Q_OBJECT
private slots:
    void expression_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<ColumnFilter>("filter");
        QTest::addColumn<QString>("expected");
        // Even without a condition the field name and a trailing space come back, so a caller
        // cannot take an empty result as the sign of an unset filter.
        QTest::newRow("none") << "INN" << ColumnFilter{} << "[INN] ";
        QTest::newRow("=") << "INN" << one(kt::CfEq, {QStringLiteral("2901")}) << "[INN] = '2901'";
        QTest::newRow("<>") << "INN" << one(kt::CfNe, {QStringLiteral("x")}) << "[INN] <> 'x'";
        // Numbers are quoted like text: 2020 comes out as '2020'.
        QTest::newRow(">") << "year" << one(kt::CfGt, {2020}) << "[year] > '2020'";
        QTest::newRow("<") << "year" << one(kt::CfLt, {2020}) << "[year] < '2020'";
        QTest::newRow(">=") << "R_class_mr" << one(kt::CfGe, {3}) << "[R_class_mr] >= '3'";
        QTest::newRow("<=") << "R_class_mr" << one(kt::CfLe, {3}) << "[R_class_mr] <= '3'";
        QTest::newRow("LIKE") << "name" << one(kt::CfLike, {QStringLiteral("%ооо%")}) << "[name] LIKE '%ооо%'";
        QTest::newRow("NOT LIKE") << "name" << one(kt::CfNotLike, {QStringLiteral("%ип%")}) << "[name] NOT LIKE '%ип%'";
        QTest::newRow("IN one") << "category" << one(kt::CfIn, {QStringLiteral("1")}) << "[category] IN ('1')";
        QTest::newRow("IN list") << "category" << one(kt::CfIn, {QStringLiteral("1"), QStringLiteral("3")})
                                 << "[category] IN ('1','3')";
        QTest::newRow("NOT IN") << "category" << one(kt::CfNotIn, {QStringLiteral("2"), QStringLiteral("6")})
                                << "[category] NOT IN ('2','6')";
        // The null forms have no space before NULL, and the readable text further down expects the
        // same spelling.
        QTest::newRow("is empty") << "OGRN" << one(kt::CfIsEmpty) << "[OGRN] =NULL";
        QTest::newRow("is not empty") << "OGRN" << one(kt::CfIsNotEmpty) << "[OGRN] <>NULL";
        QTest::newRow("quote doubled") << "name" << one(kt::CfEq, {QStringLiteral("Д'Арк")}) << "[name] = 'Д''Арк'";
        // The decimal separator is a comma, so 2.5 becomes '2,5' and not '2.5'.
        QTest::newRow("float system format") << "R_class_mr" << one(kt::CfGt, {2.5}) << "[R_class_mr] > '2,5'";
        QTest::newRow("date short format") << "date_begin" << one(kt::CfGe, {QDate(2021, 3, 4)})
                                           << "[date_begin] >= '04.03.2021'";
        // The second condition repeats the field with no space before its operator: "[year]<="
        // beside "[year] >=" in the first.
        QTest::newRow("AND") << "year" << two(kt::CfGe, 2020, kt::CfAnd, kt::CfLe, 2024) << "[year] >= '2020' AND [year]<= '2024'";
        // OR gets parentheses because column conditions are later joined by AND, which binds
        // tighter; without them the second half would escape from the other columns' conditions.
        QTest::newRow("OR in parentheses") << "INN" << two(kt::CfLike, QStringLiteral("29%"), kt::CfOr, kt::CfIsEmpty, QVariant())
                                           << "([INN] LIKE '29%' OR [INN]=NULL)";
        // A relation with nothing after it is dropped, and the parentheses of OR with it.
        QTest::newRow("relation without second operand") << "INN" << two(kt::CfEq, QStringLiteral("1"), kt::CfOr, kt::CfNone, QVariant())
                                                          << "[INN] = '1'";
    }
    void expression()
    {
        QFETCH(QString, field);
        QFETCH(ColumnFilter, filter);
        QFETCH(QString, expected);
        QCOMPARE(columnExpression(field, filter), expected);
    }

    void compose_data()
    {
        QTest::addColumn<QString>("titles");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing") << "" << "" << "";
        QTest::newRow("blank search") << "" << "   " << "";
        // Column conditions arrive with a trailing " AND ", ready for another term. When no search
        // follows, it has to be cut off, or the filter would end in an operator.
        QTest::newRow("titles only") << "[INN] = '29' AND " << "" << "[INN] = '29'";
        QTest::newRow("search lower-cased") << "" << "ООО Ро" << " [name] LIKE '%ооо ро%'";
        // The search term begins with its own space, so two spaces follow AND here, while a search
        // by itself starts with one.
        QTest::newRow("search with titles") << "[INN] = '29' AND " << "абв" << "[INN] = '29' AND  [name] LIKE '%абв%'";
        QTest::newRow("search with quote") << "" << "д'арк" << " [name] LIKE '%д''арк%'";
    }
    void compose()
    {
        QFETCH(QString, titles);
        QFETCH(QString, search);
        QFETCH(QString, expected);
        QCOMPARE(composeFilter(titles, search, QStringLiteral("name")), expected);
    }

    void evaluate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no names") << "plain text" << "plain text";
        QTest::newRow("one name") << "[INN] = '1'" << "[ИНН] = '1'";
        QTest::newRow("letter case of names") << "[inn] = '1'" << "[ИНН] = '1'";
        QTest::newRow("two names") << "[INN] = '1' AND [OGRN]=NULL" << "[ИНН] = '1' AND [Регистрация|ОГРН]=NULL";
        // The unknown name vanishes with its marks but the spaces on both sides stay, which leaves
        // two in a row.
        QTest::newRow("unknown name gives nothing") << "a [NOPE] b" << "a  b";
        QTest::newRow("empty name") << "a [] b" << "a  b";
        // The second open mark belongs to a search value and has no close mark after it, so the
        // rest of the text is copied as it stands.
        QTest::newRow("missing close mark keeps the rest") << "[INN] LIKE '%A[B%'" << "[ИНН] LIKE '%A[B%'";
        QTest::newRow("only an open mark") << "x [ y" << "x [ y";
        QTest::newRow("close mark before the open mark") << "a]b [INN] c" << "a]b [ИНН] c";
        QTest::newRow("stray close mark after a name") << "[INN] x]y [NAME]" << "[ИНН] x]y [Наименование субъекта]";
    }
    void evaluate()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // The close mark is passed before the open mark; swapped arguments would still compile, as
        // both are strings.
        QCOMPARE(Evaluate(text, kFields, QStringLiteral("]"), QStringLiteral("[")), expected);
    }

    void evaluateOtherMarks()
    {
        // Marks may be longer than one character. The result shows single brackets because they
        // come from the field list and not from the marks.
        QCOMPARE(Evaluate(QStringLiteral("<<INN>> и <<NAME"), kFields, QStringLiteral(">>"), QStringLiteral("<<")),
                 QStringLiteral("[ИНН] и <<NAME"));
    }

    void readable_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("expected");
        // The filter is made by composeFilter itself, so the test covers the real spelling,
        // leading space included. Values come out in capitals: 'абв' is shown as '%АБВ%'.
        QTest::newRow("search of three letters")
            << composeFilter({}, QStringLiteral("абв"), QStringLiteral("name"))
            << " [Наименование субъекта] содержит '%АБВ%'";
        // The longer operator has to be recognised first. If LIKE were replaced before NOT LIKE, a
        // lone NOT would remain in front of the translated word.
        QTest::newRow("NOT LIKE before LIKE") << "[name] NOT LIKE '%x%'" << "[Наименование субъекта] не содержит '%X%'";
        QTest::newRow("NOT IN before IN") << "[INN] NOT IN ('1') AND [INN] IN ('2')"
                                          << "[ИНН] не в списке ('1') И [ИНН] в списке ('2')";
        QTest::newRow("OR") << "([INN] = '1' OR [INN]=NULL)" << "([ИНН] = '1' ИЛИ [ИНН]=NULL)";
        // The open bracket typed by the user must not be taken for the start of a field name, so
        // '%a[b%' keeps its bracket while [name] before it is replaced.
        QTest::newRow("search text with an open bracket")
            << composeFilter(QStringLiteral("[INN] = '29' AND "), QStringLiteral("a[b"), QStringLiteral("name"))
            << "[ИНН] = '29' И  [Наименование субъекта] содержит '%A[B%'";
    }
    void readable()
    {
        QFETCH(QString, filter);
        QFETCH(QString, expected);
        QCOMPARE(readableFilter(filter, kFields, operatorWords()), expected);
    }
};

// The functions under test work on strings, so an application object without a GUI is enough and
// no display is needed.
QTEST_GUILESS_MAIN(TestSubjectsFilter)
#include "test_subjects_filter.moc"
