// The filter texts of the subjects list: one column's expression, the search
// term, Evaluate and the readable text of the status bar.
#include "register/SubjectsFilter.h"

#include <QDate>
#include <QtTest>

using namespace kt::subjects;

Q_DECLARE_METATYPE(kt::subjects::ColumnFilterTerms)

namespace {
ColumnFilterTerms one(int op, QVariantList values = {})
{
    ColumnFilterTerms f;
    f.first = {op, values};
    return f;
}
ColumnFilterTerms two(int op1, QVariant v1, int relation, int op2, QVariant v2)
{
    ColumnFilterTerms f;
    f.first = {op1, {v1}};
    f.relation = relation;
    f.second = {op2, v2.isValid() ? QVariantList{v2} : QVariantList{}};
    return f;
}
const QStringList kFields = {
    QStringLiteral("NAME=[Наименование субъекта]"),
    QStringLiteral("INN=[ИНН]"),
    QStringLiteral("OGRN=[Регистрация|ОГРН]"),
};
} // namespace

class TestSubjectsFilter : public QObject {
    Q_OBJECT
private slots:
    void expression_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<ColumnFilterTerms>("filter");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << "INN" << ColumnFilterTerms{} << "[INN] ";
        QTest::newRow("=") << "INN" << one(OpEq, {QStringLiteral("2901")}) << "[INN] = '2901'";
        QTest::newRow("<>") << "INN" << one(OpNe, {QStringLiteral("x")}) << "[INN] <> 'x'";
        QTest::newRow(">") << "year" << one(OpGt, {2020}) << "[year] > '2020'";
        QTest::newRow("<") << "year" << one(OpLt, {2020}) << "[year] < '2020'";
        QTest::newRow(">=") << "R_class_mr" << one(OpGe, {3}) << "[R_class_mr] >= '3'";
        QTest::newRow("<=") << "R_class_mr" << one(OpLe, {3}) << "[R_class_mr] <= '3'";
        QTest::newRow("LIKE") << "name" << one(OpLike, {QStringLiteral("%ооо%")}) << "[name] LIKE '%ооо%'";
        QTest::newRow("NOT LIKE") << "name" << one(OpNotLike, {QStringLiteral("%ип%")}) << "[name] NOT LIKE '%ип%'";
        QTest::newRow("IN one") << "category" << one(OpIn, {QStringLiteral("1")}) << "[category] IN ('1')";
        QTest::newRow("IN list") << "category" << one(OpIn, {QStringLiteral("1"), QStringLiteral("3")})
                                 << "[category] IN ('1','3')";
        QTest::newRow("NOT IN") << "category" << one(OpNotIn, {QStringLiteral("2"), QStringLiteral("6")})
                                << "[category] NOT IN ('2','6')";
        QTest::newRow("is empty") << "OGRN" << one(OpIsEmpty) << "[OGRN] =NULL";
        QTest::newRow("is not empty") << "OGRN" << one(OpIsNotEmpty) << "[OGRN] <>NULL";
        QTest::newRow("quote doubled") << "name" << one(OpEq, {QStringLiteral("Д'Арк")}) << "[name] = 'Д''Арк'";
        QTest::newRow("float system format") << "R_class_mr" << one(OpGt, {2.5}) << "[R_class_mr] > '2,5'";
        QTest::newRow("date short format") << "date_begin" << one(OpGe, {QDate(2021, 3, 4)})
                                           << "[date_begin] >= '04.03.2021'";
        QTest::newRow("AND") << "year" << two(OpGe, 2020, OpAnd, OpLe, 2024) << "[year] >= '2020' AND [year]<= '2024'";
        QTest::newRow("OR in parentheses") << "INN" << two(OpLike, QStringLiteral("29%"), OpOr, OpIsEmpty, QVariant())
                                           << "([INN] LIKE '29%' OR [INN]=NULL)";
        QTest::newRow("relation without second operand") << "INN" << two(OpEq, QStringLiteral("1"), OpOr, OpNone, QVariant())
                                                          << "[INN] = '1'";
    }
    void expression()
    {
        QFETCH(QString, field);
        QFETCH(ColumnFilterTerms, filter);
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
        QTest::newRow("titles only") << "[INN] = '29' AND " << "" << "[INN] = '29'";
        QTest::newRow("search lower-cased") << "" << "ООО Ро" << " [name] LIKE '%ооо ро%'";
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
        QTest::newRow("unknown name gives nothing") << "a [NOPE] b" << "a  b";
        QTest::newRow("empty name") << "a [] b" << "a  b";
        QTest::newRow("missing close mark keeps the rest") << "[INN] LIKE '%A[B%'" << "[ИНН] LIKE '%A[B%'";
        QTest::newRow("only an open mark") << "x [ y" << "x [ y";
        QTest::newRow("close mark before the open mark") << "a]b [INN] c" << "a]b [ИНН] c";
        QTest::newRow("stray close mark after a name") << "[INN] x]y [NAME]" << "[ИНН] x]y [Наименование субъекта]";
    }
    void evaluate()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(Evaluate(text, kFields, QStringLiteral("]"), QStringLiteral("[")), expected);
    }

    void evaluateOtherMarks()
    {
        QCOMPARE(Evaluate(QStringLiteral("<<INN>> и <<NAME"), kFields, QStringLiteral(">>"), QStringLiteral("<<")),
                 QStringLiteral("[ИНН] и <<NAME"));
    }

    void readable_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("expected");
        QTest::newRow("search of three letters")
            << composeFilter({}, QStringLiteral("абв"), QStringLiteral("name"))
            << " [Наименование субъекта] содержит '%АБВ%'";
        QTest::newRow("NOT LIKE before LIKE") << "[name] NOT LIKE '%x%'" << "[Наименование субъекта] не содержит '%X%'";
        QTest::newRow("NOT IN before IN") << "[INN] NOT IN ('1') AND [INN] IN ('2')"
                                          << "[ИНН] не в списке ('1') И [ИНН] в списке ('2')";
        QTest::newRow("OR") << "([INN] = '1' OR [INN]=NULL)" << "([ИНН] = '1' ИЛИ [ИНН]=NULL)";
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

QTEST_GUILESS_MAIN(TestSubjectsFilter)
#include "test_subjects_filter.moc"
