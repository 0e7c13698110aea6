// What a list's search box makes of the text typed: no server needed.

#include "dataset/search.h"

#include <gtest/gtest.h>

namespace {

TEST(SearchFilterTest, ANumberFindsTheCodeAndAnyOtherTextTheNames)
{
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
        if (odbc::isNull(c.value)) {
            EXPECT_FALSE(filter.has_value());
            continue;
        }
        ASSERT_TRUE(filter.has_value());
        const bool code = std::holds_alternative<qint32>(c.value);
        EXPECT_EQ(filter->where, code ? QString(c.where) : byName);
        ASSERT_EQ(filter->parameters.size(), 1);
        const odbc::Parameter p = filter->parameters.value(code ? "codigo" : "padrao");
        EXPECT_EQ(p.value, c.value) << odbc::describe(p.value).toStdString();
        EXPECT_EQ(p.type, code ? odbc::ValueType::Integer : odbc::ValueType::Text);
    }
}

TEST(SearchFilterTest, EveryTextColumnIsSearchedAndTheFoldingIsPlaceForPlace)
{
    const auto filter = dataset::searchFilter("para", "est_cod", {"est_nom", "est_sgl"});
    ASSERT_TRUE(filter.has_value());
    const QString pattern = dataset::foldedExpression(":padrao");
    EXPECT_EQ(filter->where, dataset::foldedExpression("est_nom") + " like " + pattern + " or " +
                                 dataset::foldedExpression("est_sgl") + " like " + pattern);
    // translate() pairs the letters by place: both lists are as long.
    const QString e = dataset::foldedExpression("x");
    const QStringList quoted = e.split('\'');
    ASSERT_EQ(quoted.size(), 5) << e.toStdString();
    EXPECT_EQ(quoted[1].size(), quoted[3].size());
    EXPECT_TRUE(quoted[1].contains(u'Ã') && quoted[1].contains(u'ç'));
}

TEST(SearchFilterTest, ATextHoldingNulOrHalfASurrogatePairFindsNoRowAndSendsNothingOfIt)
{
    const QString nul(QChar(0)), high(QChar(0xD83D)), low(QChar(0xDE00));
    for (const QString& typed :
         {nul, "a" + nul + "b", " 1" + nul, nul + "%", high + "a", "a" + low, "a" + high}) {
        SCOPED_TRACE(typed.toStdString());
        for (const auto folding : {dataset::Folding::Accents, dataset::Folding::AsciiCase}) {
            const auto filter = dataset::searchFilter(typed, "cli_cod", {"cli_nom"}, folding);
            ASSERT_TRUE(filter.has_value());
            EXPECT_EQ(filter->where, "false");
            EXPECT_TRUE(filter->parameters.isEmpty());
        }
    }
    // A whole pair is a character as any other.
    const auto filter = dataset::searchFilter(high + low, "cli_cod", {"cli_nom"});
    ASSERT_TRUE(filter.has_value());
    EXPECT_EQ(filter->parameters.value("padrao").value, odbc::Value("%" + high + low + "%"));
}

TEST(SearchFilterTest, EachEncodingFoldsWhatItCanHold)
{
    using dataset::Folding;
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
    EXPECT_EQ(filter->parameters.value("padrao").value, odbc::Value(QString::fromUtf8("%zé%")));
}

TEST(SearchFilterTest, OnlyAnEncodingsRefusalMeansNoRowHoldsTheText)
{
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
