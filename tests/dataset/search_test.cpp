// What a list's search box makes of the text typed: no server needed.

#include "dataset/search.h"

#include <gtest/gtest.h>

namespace {

// Each case runs one typed text against a code column and a single name column. The kind of value
// held in `value` says which filter is due: null for none, qint32 for the code, QString for the
// names.
TEST(SearchFilterTest, ANumberFindsTheCodeAndAnyOtherTextTheNames)
{
    // The column and the placeholder are folded by the same expression, so the server folds both
    // sides of the like. The pattern is therefore sent as typed, as in "%Maria  JOÃO%", where the
    // capitals, the accent and the inner double space stay and just the outer spaces go.
    const QString folded = dataset::foldedExpression("cli_nom");
    const QString byName = folded + " like " + dataset::foldedExpression(":padrao");
    const struct
    {
        const char* typed;
        const char* where; // empty: no filter
        odbc::Value value;
    } cases[] = {
        {"", "", {}},
        {"   ", "", {}},
        {"12", "cli_cod = :codigo", qint32(12)},
        {" 7 ", "cli_cod = :codigo", qint32(7)},
        {"-3", "cli_cod = :codigo", qint32(-3)},
        {"2147483647", "cli_cod = :codigo", qint32(2147483647)},
        // No code is that large: it is text, as a name may hold digits.
        {"99999999999", "", QString("%99999999999%")},
        {"joão", "", QString::fromUtf8("%joão%")},
        {" Maria  JOÃO ", "", QString::fromUtf8("%Maria  JOÃO%")},
        {"12a", "", QString("%12a%")},
        // LIKE's own characters stand for themselves.
        {"50%_a\\", "", QString("%50\\%\\_a\\\\%")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto filter = dataset::searchFilter(c.typed, "cli_cod", {"cli_nom"});
        // The null value is what tells the cases without a filter, not an empty `where`: the text
        // cases leave `where` empty too, and are compared with byName.
        if (odbc::isNull(c.value)) {
            EXPECT_FALSE(filter.has_value());
            continue;
        }
        // An ASSERT and not an EXPECT, since the lines below dereference the optional.
        ASSERT_TRUE(filter.has_value());
        const bool code = std::holds_alternative<qint32>(c.value);
        EXPECT_EQ(filter->where, code ? QString(c.where) : byName);
        ASSERT_EQ(filter->parameters.size(), 1);
        // value() gives a default Parameter when the name is absent, so a parameter sent under a
        // wrong name fails on the two comparisons below.
        const odbc::Parameter p = filter->parameters.value(code ? "codigo" : "padrao");
        EXPECT_EQ(p.value, c.value) << odbc::describe(p.value).toStdString();
        EXPECT_EQ(p.type, code ? odbc::ValueType::Integer : odbc::ValueType::Text);
    }
}

// A customer: a text in any of four columns; a number by its code, and by
// the CEP whose digits it has.
TEST(SearchFilterTest, ACustomerIsFoundByFourTextColumnsByCodeAndByCep)
{
    const dataset::SearchColumns columns{
        "cli_cod", {"cli_nom", "cli_lgd", "cli_bai", "cli_mun"}, "cli_cep"};
    // One comparison for each text column, in the order of columns.texts. The clause is compared
    // as exact text, so a builder that walks the columns in another order fails here. All four
    // share :padrao, which is why a single pattern value is expected.
    QStringList byText;
    for (const QString& column : columns.texts)
        byText << dataset::foldedExpression(column) + " like " +
                      dataset::foldedExpression(":padrao");
    const QString byCode = "cli_cod = :codigo";
    const QString byCep = dataset::digitsExpression("cli_cep") + " = :cep";
    // The cases below build their expected text from byCep, so a change in digitsExpression()
    // would alter both sides alike. Spelling the text out once catches it.
    EXPECT_EQ(byCep, "translate(cli_cep, '-. ', '') = :cep");
    const struct
    {
        const char* typed;
        QString where; // empty: no filter
        // The values due under the parameters of the same names; a null one means that its
        // parameter must not be sent. "01310100" expects both codigo 1310100 and cep "01310100":
        // the integer loses the zero, the text keeps it.
        odbc::Value codigo, cep, padrao;
    } cases[] = {
        {"", "", {}, {}, {}},
        {" \t ", "", {}, {}, {}},
        {"chapeco", byText.join(" or "), {}, {}, QString("%chapeco%")},
        {"Rua XV", byText.join(" or "), {}, {}, QString("%Rua XV%")},
        {"12", byCode, qint32(12), {}, {}},
        {"-3", byCode, qint32(-3), {}, {}},
        // Eight digits: a code or a CEP, its zeros kept for the CEP.
        {"89801000", byCode + " or " + byCep, qint32(89801000), QString("89801000"), {}},
        {" 01310100 ", byCode + " or " + byCep, qint32(1310100), QString("01310100"), {}},
        {"00000000", byCode + " or " + byCep, qint32(0), QString("00000000"), {}},
        // Not a CEP's eight digits: a code alone.
        {"8980100", byCode, qint32(8980100), {}, {}},
        {"898010000", byCode, qint32(898010000), {}, {}},
        {"+89801000", byCode, qint32(89801000), {}, {}},
        {"-89801000", byCode, qint32(-89801000), {}, {}},
        // A CEP with its separators: the CEP alone.
        {"89801-000", byCep, {}, QString("89801000"), {}},
        {" 89.801-000 ", byCep, {}, QString("89801000"), {}},
        // Other shapes are text.
        {"89801-00", byText.join(" or "), {}, {}, QString("%89801-00%")},
        {"8980-1000", byText.join(" or "), {}, {}, QString("%8980-1000%")},
        {"89 801-000", byText.join(" or "), {}, {}, QString("%89 801-000%")},
        {"89.801.000", byText.join(" or "), {}, {}, QString("%89.801.000%")},
        {"89801000a", byText.join(" or "), {}, {}, QString("%89801000a%")},
        // No code is that large: text, as a street may hold digits.
        {"99999999999", byText.join(" or "), {}, {}, QString("%99999999999%")},
        // Digits of another script are not a number.
        {"\u0668\u0669", byText.join(" or "), {}, {}, QString::fromUtf8("%\u0668\u0669%")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto filter = dataset::searchFilter(QString::fromUtf8(c.typed), columns);
        if (c.where.isEmpty()) {
            EXPECT_FALSE(filter.has_value());
            continue;
        }
        ASSERT_TRUE(filter.has_value());
        EXPECT_EQ(filter->where, c.where);
        // The type goes with the name: codigo is an integer, while cep is a text although it is
        // all digits, since as a number it could not keep its leading zeros.
        QHash<QString, odbc::Parameter> expected;
        if (!odbc::isNull(c.codigo))
            expected.insert("codigo", {c.codigo, odbc::ValueType::Integer});
        if (!odbc::isNull(c.cep))
            expected.insert("cep", {c.cep, odbc::ValueType::Text});
        if (!odbc::isNull(c.padrao))
            expected.insert("padrao", {c.padrao, odbc::ValueType::Text});
        // The loop below visits the expected names alone, so a parameter too many would show up
        // just in this count.
        EXPECT_EQ(filter->parameters.keys().size(), expected.size());
        for (auto e = expected.cbegin(); e != expected.cend(); ++e) {
            SCOPED_TRACE(e.key().toStdString());
            ASSERT_TRUE(filter->parameters.contains(e.key()));
            EXPECT_EQ(filter->parameters.value(e.key()).value, e->value)
                << odbc::describe(filter->parameters.value(e.key()).value).toStdString();
            EXPECT_EQ(filter->parameters.value(e.key()).type, e->type);
        }
    }
    // Without a CEP column a CEP is a number or a text as before.
    const auto state = dataset::searchFilter("89801-000", "est_cod", {"est_nom"});
    // With no CEP column given, "89801-000" is not a whole number either, so it falls through to
    // the pattern on the name.
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->where, dataset::foldedExpression("est_nom") + " like " +
                                dataset::foldedExpression(":padrao"));
    // The same eight digits that gave a code or a CEP above now give the code comparison alone.
    const auto number = dataset::searchFilter("89801000", "est_cod", {"est_nom"});
    ASSERT_TRUE(number.has_value());
    EXPECT_EQ(number->where, "est_cod = :codigo");
    // SQL_ASCII folds each of the four as it folds a name; a CEP's digits
    // need no folding.
    const auto ascii = dataset::searchFilter("ze", columns, dataset::Folding::AsciiCase);
    ASSERT_TRUE(ascii.has_value());
    QStringList asciiText;
    for (const QString& column : columns.texts)
        asciiText << dataset::foldedExpression(column, dataset::Folding::AsciiCase) + " like " +
                         dataset::foldedExpression(":padrao", dataset::Folding::AsciiCase);
    EXPECT_EQ(ascii->where, asciiText.join(" or "));
    const auto asciiCep = dataset::searchFilter("89801-000", columns, dataset::Folding::AsciiCase);
    ASSERT_TRUE(asciiCep.has_value());
    // The clause equals the one made with the default folding, so the folding argument must not
    // reach the CEP comparison.
    EXPECT_EQ(asciiCep->where, byCep);
}

TEST(SearchFilterTest, EveryTextColumnIsSearchedAndTheFoldingIsPlaceForPlace)
{
    const auto filter = dataset::searchFilter("para", "est_cod", {"est_nom", "est_sgl"});
    ASSERT_TRUE(filter.has_value());
    const QString pattern = dataset::foldedExpression(":padrao");
    // Both columns are compared with the one :padrao, so the clause names it twice while the value
    // is given once.
    EXPECT_EQ(filter->where, dataset::foldedExpression("est_nom") + " like " + pattern + " or " +
                                 dataset::foldedExpression("est_sgl") + " like " + pattern);
    // translate() pairs the letters by place: both lists are as long.
    const QString e = dataset::foldedExpression("x");
    // The expression quotes two lists, so splitting at the quotes gives five pieces: index 1 holds
    // the letters looked for, index 3 their replacements. A quote inside either list would change
    // the count, and the ASSERT guards the indexing that follows.
    const QStringList quoted = e.split('\'');
    ASSERT_EQ(quoted.size(), 5) << e.toStdString();
    // With lists of unequal length translate() would drop letters or pair them with the wrong
    // ones.
    EXPECT_EQ(quoted[1].size(), quoted[3].size());
    EXPECT_TRUE(quoted[1].contains(u'Ã') && quoted[1].contains(u'ç'));
}

// Such a text still gives a filter, one that is false for every row. Returning none would mean no
// filtering, as for an empty box, and the list would show everything.
TEST(SearchFilterTest, ATextHoldingNulOrHalfASurrogatePairFindsNoRowAndSendsNothingOfIt)
{
    const QString nul(QChar(0)), high(QChar(0xD83D)), low(QChar(0xDE00));
    // The bad character stands first, in the middle or last, and also after digits that would
    // otherwise be taken as a code or a CEP: the check has to win over those two paths as well as
    // over the pattern.
    for (const QString& typed : {nul, "a" + nul + "b", " 1" + nul, nul + "%", high + "a", "a" + low,
                                 "a" + high, "89801000" + nul, "89801-000" + high}) {
        SCOPED_TRACE(typed.toStdString());
        for (const auto folding : {dataset::Folding::Accents, dataset::Folding::AsciiCase}) {
            const auto filter = dataset::searchFilter(
                typed, {"cli_cod", {"cli_nom", "cli_mun"}, "cli_cep"}, folding);
            ASSERT_TRUE(filter.has_value());
            EXPECT_EQ(filter->where, "false");
            EXPECT_TRUE(filter->parameters.isEmpty());
        }
    }
    // A whole pair is a character as any other.
    const auto filter = dataset::searchFilter(high + low, "cli_cod", {"cli_nom"});
    ASSERT_TRUE(filter.has_value());
    // The two halves in the right order make one valid character, and reach the pattern between
    // the % signs unchanged.
    EXPECT_EQ(filter->parameters.value("padrao").value, odbc::Value("%" + high + low + "%"));
}

TEST(SearchFilterTest, EachEncodingFoldsWhatItCanHold)
{
    using dataset::Folding;
    // The accented folding writes letters such as Ã into the statement itself, and LATIN2 and
    // WIN1251 have no code for that one. An encoding not known to hold them has to get the plain A
    // to Z folding.
    const struct
    {
        const char* encoding;
        Folding folding;
    } cases[] = {
        {"UTF8", Folding::Accents},        {"LATIN1", Folding::Accents},
        {"LATIN9", Folding::Accents},      {"WIN1252", Folding::Accents},
        {"SQL_ASCII", Folding::AsciiCase}, {"LATIN2", Folding::AsciiCase},
        {"WIN1251", Folding::AsciiCase},   {"EUC_JP", Folding::AsciiCase},
        {"", Folding::AsciiCase},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        EXPECT_EQ(dataset::foldingFor(c.encoding), c.folding);
    }
    // Only A to Z, by translate(): lower() would take SQL_ASCII's bytes one by
    // one in the server's locale.
    EXPECT_EQ(dataset::foldedExpression("cli_nom", Folding::AsciiCase),
              "translate(cli_nom, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')");
    const auto filter = dataset::searchFilter("zé", "cli_cod", {"cli_nom"}, Folding::AsciiCase);
    ASSERT_TRUE(filter.has_value());
    EXPECT_EQ(filter->where, dataset::foldedExpression("cli_nom", Folding::AsciiCase) + " like " +
                                 dataset::foldedExpression(":padrao", Folding::AsciiCase));
    // The é is sent as typed, and this folding leaves it alone on both sides: "zé" finds "Zé", but
    // neither "ZÉ" nor "ze".
    EXPECT_EQ(filter->parameters.value("padrao").value, odbc::Value(QString::fromUtf8("%zé%")));
}

TEST(SearchFilterTest, OnlyAnEncodingsRefusalMeansNoRowHoldsTheText)
{
    // The first two states say that a character cannot be converted or is not valid in the
    // encoding, so no stored row can hold it. A cancelled query (57014) or a syntax error (42601)
    // must stay an error, or a failed search would pass for an empty result.
    const struct
    {
        const char* sqlState;
        bool unrepresentable;
    } cases[] = {
        {"22P05", true}, {"22021", true}, {"57014", false}, {"42601", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sqlState);
        EXPECT_EQ(dataset::isUnrepresentable(c.sqlState), c.unrepresentable);
    }
}

} // namespace
