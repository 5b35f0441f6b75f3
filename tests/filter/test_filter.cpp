// The dataset filter language: parsing, each operator, wildcards, NULL,
// Unicode case folding, typed comparison and rejected texts.
#include "data/Filter.h"

#include <QTest>

using kt::Field;
using kt::Filter;
using kt::FilterField;

namespace {

// Runs filter texts through Filter::parse against a fixed set of fields and checks either what
// matches answers for a row or the error text of a refused filter. kFields gives each field its
// name, type, position in the row and, for some, a caption that may stand in the brackets instead
// of the name. The row is a bare list of values, so the positions here and the argument order of
// row() must change together. Filters are also put together from parts without a text, and the
// last slots push nesting past its limit and chains to 100,000 terms.
const QList<FilterField> kFields{
    {"NAME", Field::Text, 0, {"Наименование"}}, {"INN", Field::Text, 1}, {"OGRN", Field::Text, 2},
    {"cnt", Field::Integer, 3, {"Количество объектов"}}, {"risk", Field::Float, 4, {"Риск|Значение"}},
    {"d", Field::Date, 5}, {"chk", Field::Boolean, 6},
};

// One row: name, inn, ogrn, cnt, risk, date, chk.
QVariantList row(const QVariant &name, const QVariant &inn, const QVariant &ogrn, const QVariant &cnt,
                 const QVariant &risk, const QVariant &d, const QVariant &chk)
{
    return {name, inn, ogrn, cnt, risk, d, chk};
}

// The expected results in evaluates_data() are worked out for this row. The name mixes Cyrillic
// with Ё, quotes and Latin to exercise case folding, and the OGRN is null for the NULL cases.
const QVariantList kRow = row(QStringLiteral("ООО «Ёлка» Ltd"), QStringLiteral("7701"), QVariant(),
                              17, 2.5, QDate(2021, 3, 9), true);

} // namespace

// Qt Test pairs a slot with the one of the same name ending in _data and runs it once per row
// added there.
class TestFilter : public QObject {
    Q_OBJECT
private slots:
    void evaluates_data();
    void evaluates();
    void rejects_data();
    void rejects();
    void nullsAndEmpty();
    void likePatterns_data();
    void likePatterns();
    void builtFromParts();
    void nestingBounded_data();
    void nestingBounded();
    void longChainsFlat();
};

void TestFilter::evaluates_data()
{
    QTest::addColumn<QString>("expr");
    QTest::addColumn<bool>("expected");
    // text, case folding (Cyrillic, Ё, Latin)
    QTest::newRow("like contains")        << "[NAME] LIKE '%ёлка%'" << true;
    QTest::newRow("like cyr upper")       << "[name] LIKE '%ЁЛКА%'" << true;
    // Folding joins upper and lower case only: Ё and Е remain different letters, so елка does not
    // find Ёлка.
    QTest::newRow("like e is not yo")     << "[NAME] LIKE '%елка%'" << false;
    // The star is a wildcard with the same meaning as the percent sign.
    QTest::newRow("like latin fold")      << "[NAME] LIKE '*LTD'" << true;
    QTest::newRow("like anchored start")  << "[NAME] LIKE 'ООО*'" << true;
    // Without a wildcard the pattern must cover the whole text, and ооо is only its beginning.
    QTest::newRow("like no wildcard")     << "[NAME] LIKE 'ооо'" << false;
    QTest::newRow("not like")             << "[NAME] NOT LIKE '%сосна%'" << true;
    QTest::newRow("not like hit")         << "[NAME] NOT LIKE '%ЁЛ%'" << false;
    QTest::newRow("text eq folded")       << "[NAME] = 'ооо «ёлка» ltd'" << true;
    QTest::newRow("text ne")              << "[INN] <> '7701'" << false;
    QTest::newRow("text ne bang")         << "[INN] != '7702'" << true;
    // Texts compare character by character, and a longer text comes after its own beginning, so
    // 7701 is greater than 77.
    QTest::newRow("text gt")              << "[INN] > '77'" << true;
    QTest::newRow("text le")              << "[INN] <= '7700'" << false;
    // An unquoted number is accepted for a text field and equals the text with the same digits.
    QTest::newRow("text number literal")  << "[INN] = 7701" << true;
    QTest::newRow("text in")              << "[INN] IN ('1', '7701')" << true;
    QTest::newRow("text in one")          << "[INN] IN ('1')" << false;
    QTest::newRow("text not in")          << "[INN] NOT IN ('1','2')" << true;
    // numbers compare numerically: 17 > 9 although '17' < '9' as text
    QTest::newRow("int gt")               << "[cnt] > '9'" << true;
    QTest::newRow("int eq number")        << "[cnt] = 17" << true;
    QTest::newRow("int eq not contains")  << "[cnt] = 7" << false;
    QTest::newRow("int in")               << "[cnt] IN (7, 17)" << true;
    QTest::newRow("int not in")           << "[cnt] NOT IN (7, 17)" << false;
    QTest::newRow("float comma")          << "[risk] = '2,5'" << true;
    QTest::newRow("float point")          << "[risk] >= 2.5" << true;
    QTest::newRow("float lt")             << "[risk] < '2,4999'" << false;
    // Outside a list, a comma between digits is a decimal comma even without quotes. The "decimal
    // comma lt" row tells the readings apart from the other side: 2.5 is not below 2.5.
    QTest::newRow("decimal comma ge")     << "[risk] >= 2,5" << true;
    QTest::newRow("decimal comma gt")     << "[risk] > 2,49" << true;
    QTest::newRow("decimal comma lt")     << "[risk] < 2,5" << false;
    QTest::newRow("decimal comma sign")   << "[risk] > -2,5" << true;
    // The bound 16,5 is kept as a fraction although cnt is an integer field; rounded up to 17 it
    // would make 17 > 17 false.
    QTest::newRow("decimal comma and")    << "[risk] = 2,5 AND [cnt] > 16,5" << true;
    QTest::newRow("decimal comma int")    << "[cnt] = 17,0" << true;
    // Inside an IN list the comma separates values, so this is 2 and 17. In the next row 2,5 is
    // therefore 2 and 5, and the value 2.5 is not among them.
    QTest::newRow("in comma parts")       << "[cnt] IN (2,17)" << true;
    QTest::newRow("in comma parts 2")     << "[risk] IN (2,5)" << false;
    // Quotes are the way to write a decimal comma inside a list.
    QTest::newRow("in decimal quoted")    << "[risk] IN ('2,5', 3.5)" << true;
    QTest::newRow("caption name")         << "[Наименование] LIKE '%ёлка%'" << true;
    QTest::newRow("caption folded")       << "[КОЛИЧЕСТВО ОБЪЕКТОВ] >= 2,5" << true;
    // A caption with a heading path is matched as a whole, with the bar; its last part alone is
    // refused in rejects_data().
    QTest::newRow("caption heading path") << "[Риск|Значение] = 2,5" << true;
    // LIKE on a number works on its written form, which has a decimal comma: the value 2.5 is
    // matched as the text 2,5.
    QTest::newRow("float like display")   << "[risk] LIKE '2,5'" << true;
    QTest::newRow("int like")             << "[cnt] LIKE '%7'" << true;
    // dates as dates, written dd.MM.yyyy: 09.03.2021 > 10.01.2021
    QTest::newRow("date gt")              << "[d] > '10.01.2021'" << true;
    QTest::newRow("date eq")              << "[d] = '09.03.2021'" << true;
    // Day and month may be written without a leading zero.
    QTest::newRow("date lt")              << "[d] < '1.1.2021'" << false;
    // Between hash signs the date is written year first, unlike the quoted form.
    QTest::newRow("date hash")            << "[d] = #2021-03-09#" << true;
    // The pattern is applied to the date written as 09.03.2021, so the month stands between the
    // two points.
    QTest::newRow("date like")            << "[d] LIKE '%.03.%'" << true;
    // Boolean
    QTest::newRow("bool true")            << "[chk]=TRUE" << true;
    QTest::newRow("bool text")            << "[chk] = 'false'" << false;
    // NULL
    QTest::newRow("eq null")              << "[OGRN] =NULL" << true;
    QTest::newRow("ne null")              << "[OGRN] <>NULL" << false;
    QTest::newRow("is null")              << "[OGRN] IS NULL" << true;
    QTest::newRow("is not null")          << "[INN] IS NOT NULL" << true;
    // A missing value fails a comparison with a real one even for "not equal", so this row is not
    // kept.
    QTest::newRow("cmp with null value")  << "[OGRN] <> '1'" << false;
    // structure
    QTest::newRow("and or parens")        << "[NAME] LIKE '%абв%' OR ([INN] = '1' OR [INN] = '7701') AND [OGRN] = NULL" << true;
    QTest::newRow("and binds tighter")    << "[INN] = '1' AND [INN] = '2' OR [cnt] = 17" << true;
    // The same terms as above with the grouping moved: the first comparison is false and now
    // governs the whole expression.
    QTest::newRow("parens change")        << "[INN] = '1' AND ([INN] = '2' OR [cnt] = 17)" << false;
    QTest::newRow("not")                  << "NOT [INN] = '1'" << true;
    QTest::newRow("trailing spaces")      << "  [INN]='7701'  " << true;
    QTest::newRow("or title filter")      << "([INN] = '1' OR [INN]= '7701')" << true;
    // A text of blanks alone is a valid filter that sets no condition, so the row passes.
    QTest::newRow("empty text")           << "   " << true;
}

void TestFilter::evaluates()
{
    QFETCH(QString, expr);
    QFETCH(bool, expected);
    const Filter f = Filter::parse(expr, kFields);
    // Checked before matches, because a refused filter also answers false and would pass for a
    // correct result in the rows that expect false.
    QVERIFY2(f.ok(), qPrintable(f.error()));
    QCOMPARE(f.matches(kRow), expected);
}

void TestFilter::rejects_data()
{
    QTest::addColumn<QString>("expr");
    // A piece the error text must contain. Where it is empty the check on it always holds, and
    // only the refusal and a non-empty error are tested.
    QTest::addColumn<QString>("fragment");
    QTest::newRow("unknown field")   << "[NAMEX] = '1'" << "NAMEX";
    QTest::newRow("no operator")     << "[NAME] '1'" << "";
    QTest::newRow("open bracket")    << "[NAME = '1'" << "]";
    QTest::newRow("open quote")      << "[NAME] = 'abc" << "";
    QTest::newRow("missing value")   << "[NAME] =" << "";
    QTest::newRow("bare word")       << "[NAME] = abc" << "";
    QTest::newRow("dangling and")    << "[NAME] = '1' AND" << "";
    QTest::newRow("unclosed paren")  << "([NAME] = '1'" << ")";
    QTest::newRow("extra paren")     << "[NAME] = '1')" << "";
    QTest::newRow("in without list") << "[INN] IN '1'" << "";
    QTest::newRow("number field")    << "[cnt] > 'abc'" << "abc";
    // The date has the right shape but February has no 31st; values are converted to the field's
    // type while parsing, so the error comes before any row is seen.
    QTest::newRow("bad date")        << "[d] = '31.02.2021'" << "31.02.2021";
    // NULL has no order, so it is refused after a greater-than sign, while = and <> accept it in
    // evaluates_data().
    QTest::newRow("null gt")         << "[cnt] > NULL" << "NULL";
    QTest::newRow("strange char")    << "[NAME] = '1' ; [INN] = '2'" << ";";
    QTest::newRow("no field")        << "'1' = '1'" << "";
    // A decimal comma must stand directly between digits; with a blank after it the number ends at
    // 2 and the rest is refused.
    QTest::newRow("comma blank")     << "[risk] >= 2, 5" << "";
    QTest::newRow("comma twice")     << "[risk] >= 2,5,5" << "";
    QTest::newRow("caption part")    << "[Значение] = 2,5" << "Значение";
}

void TestFilter::rejects()
{
    QFETCH(QString, expr);
    QFETCH(QString, fragment);
    const Filter f = Filter::parse(expr, kFields);
    QVERIFY(!f.ok());
    QVERIFY(!f.error().isEmpty());
    QVERIFY2(f.error().contains(fragment), qPrintable(f.error()));
    QVERIFY(!f.matches(kRow));  // a rejected filter passes nothing
}

void TestFilter::nullsAndEmpty()
{
    // an empty text counts as empty; a null number is empty; 0 is not
    const QVariantList empty = row(QString(""), QVariant(), QString(), QVariant(), 0.0, QVariant(), false);
    // A text that does not parse counts as no match, so a positive check proves both that it was
    // accepted and that the row passed.
    auto m = [&](const char *e) {
        const Filter f = Filter::parse(QString::fromUtf8(e), kFields);
        return f.ok() && f.matches(empty);
    };
    QVERIFY(m("[NAME] = NULL"));
    QVERIFY(m("[INN] IS NULL"));
    QVERIFY(m("[cnt] = NULL"));
    QVERIFY(!m("[risk] = NULL"));
    QVERIFY(m("[risk] = 0"));
    QVERIFY(m("[d] = NULL"));
    QVERIFY(!m("[NAME] LIKE '%'"));  // nothing to match in a missing value
    // The negated operators do not turn a missing value into a match: NOT LIKE and NOT IN are
    // false for it, just as LIKE is.
    QVERIFY(!m("[NAME] NOT LIKE '%x%'"));
    QVERIFY(!m("[cnt] NOT IN (1)"));
    // values stored as texts (as a select may deliver them) still compare by type
    const QVariantList texts = row("a", "b", "c", QString("17"), QString("2,5"), QString("2021-03-09"), QString("1"));
    const Filter f = Filter::parse("[cnt] > 9 AND [risk] = '2,5' AND [d] = '09.03.2021' AND [chk] = TRUE", kFields);
    QVERIFY2(f.ok(), qPrintable(f.error()));
    QVERIFY(f.matches(texts));
}

void TestFilter::likePatterns_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");
    QTest::newRow("exact")          << "abc" << "ABC" << true;
    QTest::newRow("exact longer")   << "abc" << "abcd" << false;
    QTest::newRow("prefix")         << "ab%" << "abcd" << true;
    QTest::newRow("suffix")         << "%cd" << "abcd" << true;
    QTest::newRow("suffix miss")    << "%cd" << "abcdx" << false;
    QTest::newRow("middle")         << "a%c%e" << "abcde" << true;
    // The pieces between wildcards must be found from left to right: after d there is no c left in
    // abcde.
    QTest::newRow("middle order")   << "a%d%c" << "abcde" << false;
    // The beginning ab and the end ba may not share the b, so the text would need at least four
    // characters.
    QTest::newRow("overlap")        << "ab%ba" << "aba" << false;
    QTest::newRow("star")           << "*б*" << "аБв" << true;
    QTest::newRow("only wildcard")  << "%" << "x" << true;
    QTest::newRow("empty pattern")  << "" << "x" << false;
    // Two quotes inside a quoted text stand for one, so the pattern looks for o'c and finds it in
    // O'Connor after folding.
    QTest::newRow("quote doubled")  << "%o''c%" << "O'Connor" << true;
}

void TestFilter::likePatterns()
{
    QFETCH(QString, pattern);
    QFETCH(QString, text);
    QFETCH(bool, expected);
    // The pattern goes between the quotes as it is, so a quote in the data rows has to be doubled
    // there.
    const Filter f = Filter::parse("[NAME] LIKE '" + pattern + "'", kFields);
    QVERIFY2(f.ok(), qPrintable(f.error()));
    QCOMPARE(f.matches(row(text, {}, {}, {}, {}, {}, {})), expected);
}

void TestFilter::builtFromParts()
{
    // The value is given as text and converted by the type of the field, so "10" is compared with
    // cnt as a number.
    const Filter a = Filter::comparison(kFields[3], kt::FilterOp::Ge, {QString("10")});
    const Filter b = Filter::comparison(kFields[1], kt::FilterOp::In, {QString("1"), QString("7701")});
    QVERIFY(Filter::both(a, b).matches(kRow));
    QVERIFY(!Filter::both(a, Filter::comparison(kFields[0], kt::FilterOp::Like, {QString("%сосна%")})).matches(kRow));
    // 17 is not below 5, so only the second part can let the row through.
    QVERIFY(Filter::either(Filter::comparison(kFields[3], kt::FilterOp::Lt, {5}), b).matches(kRow));
    const Filter bad = Filter::comparison(kFields[5], kt::FilterOp::Eq, {QString("13.13.2020")});
    QVERIFY(!bad.ok());
    // One bad part spoils the combination; it is not quietly left out, which would keep rows the
    // user meant to exclude.
    QVERIFY(!Filter::both(a, bad).ok());
    // The result holds row positions in the order of use, not sorted: cnt at 3 comes from the
    // first part, INN at 1 from the second.
    QCOMPARE(Filter::both(a, b).fieldsUsed(), (QList<int>{3, 1}));
}

void TestFilter::nestingBounded_data()
{
    // levels, the text's pieces around the comparison, whether it parses
    QTest::addColumn<int>("levels");
    QTest::addColumn<QString>("open");
    QTest::addColumn<QString>("close");
    QTest::addColumn<bool>("parses");
    const int max = Filter::kMaxDepth;
    QTest::newRow("parens at the limit")   << max << "(" << ")" << true;
    QTest::newRow("parens past the limit") << max + 1 << "(" << ")" << false;
    QTest::newRow("12000 parens")          << 12000 << "(" << ")" << false;
    QTest::newRow("NOT at the limit")      << max << "NOT " << "" << true;
    QTest::newRow("20001 NOT")             << 20001 << "NOT " << "" << false;
    // Each piece opens two levels, so half the limit plus one piece is past it whether the limit
    // is odd or even.
    QTest::newRow("NOT and parens")        << max / 2 + 1 << "NOT (" << ")" << false;
    // Nothing is closed here, yet the error must be about depth: the parser has to stop at the
    // limit and not run on to the end, where it would miss the closing parentheses.
    QTest::newRow("unclosed deep parens")  << 200000 << "(" << "" << false;
}

void TestFilter::nestingBounded()
{
    QFETCH(int, levels);
    QFETCH(QString, open);
    QFETCH(QString, close);
    QFETCH(bool, parses);
    // The comparison in the middle is true for kRow, so the outcome depends only on what is
    // wrapped around it.
    const QString text = open.repeated(levels) + QStringLiteral("[INN] = '7701'") + close.repeated(levels);
    const Filter f = Filter::parse(text, kFields);
    QCOMPARE(f.ok(), parses);
    if (parses) {
        // An even number of NOT keeps the row, an odd one drops it.
        const bool nots = open.contains(QLatin1String("NOT"));
        QCOMPARE(f.matches(kRow), !nots || levels % 2 == 0);
        return;
    }
    QVERIFY2(f.error().contains(QStringLiteral("слишком глубокая вложенность")), qPrintable(f.error()));
    // The position is where the level past the limit opens (from 1): each
    // piece of the opening opens one level, "NOT (" two.
    const int perPiece = open == QLatin1String("NOT (") ? 2 : 1;
    // With a limit of 100, say, the parentheses fail at 101, "NOT " at 4 * 100 + 1 = 401 and "NOT
    // (" at 50 * 5 + 1 = 251. The division comes first and counts whole pieces, so for "NOT (" the
    // formula needs an even limit; with an odd one the level past it opens at the parenthesis
    // inside a piece.
    const int expected = Filter::kMaxDepth / perPiece * int(open.size()) + 1;
    // The blank after the number belongs to the text searched for: without it, position 101 would
    // also be found in 1010.
    QVERIFY2(f.error().contains(QStringLiteral("позиции %1 ").arg(expected)), qPrintable(f.error()));
}

void TestFilter::longChainsFlat()
{
    // 100,000 comparisons joined by AND or by OR parse and evaluate: a chain
    // does not nest.
    const int n = 100000;
    QStringList terms;
    // The numbers run from 100 to 100099 and so never meet the 17 of the row: every term is true
    // and the AND has to go through all of them.
    for (int i = 0; i < n; ++i)
        terms << QStringLiteral("[cnt] <> %1").arg(i + 100);
    const Filter all = Filter::parse(terms.join(QStringLiteral(" AND ")), kFields);
    QVERIFY2(all.ok(), qPrintable(all.error()));
    QVERIFY(all.matches(kRow));
    // Only the last term becomes false, so the answer changes only if evaluation really reaches
    // the end of the chain.
    terms.last() = QStringLiteral("[cnt] = 16");
    QVERIFY(!Filter::parse(terms.join(QStringLiteral(" AND ")), kFields).matches(kRow));
    QStringList alternatives;
    for (int i = 0; i < n; ++i)
        alternatives << QStringLiteral("[cnt] = %1").arg(i + 100);
    QVERIFY(!Filter::parse(alternatives.join(QStringLiteral(" OR ")), kFields).matches(kRow));
    // The one alternative that holds is again the last, and it is a group in parentheses, so a
    // long chain and nesting are tested together.
    alternatives.last() = QStringLiteral("([INN] = '7701' AND [cnt] = 17)");
    const Filter any = Filter::parse(alternatives.join(QStringLiteral(" OR ")), kFields);
    QVERIFY2(any.ok(), qPrintable(any.error()));
    QVERIFY(any.matches(kRow));
    // A column is listed once however many terms use it: cnt comes first from the chain, INN only
    // from the last alternative.
    QCOMPARE(any.fieldsUsed(), (QList<int>{3, 1}));
}

// The filter needs no widgets, so the test runs under a QCoreApplication.
QTEST_GUILESS_MAIN(TestFilter)
#include "test_filter.moc"
