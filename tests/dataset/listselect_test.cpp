// A list's select with its search and its order: no server needed.

#include "dataset/listselect.h"
#include "dataset/statementbuilder.h"

#include <gtest/gtest.h>

namespace {

using dataset::SortOrder;

TEST(ListSelectTest, EachClickOnATitleSortsByItOrReversesIt)
{
    const QStringList key{"cli_cod"};
    const struct
    {
        SortOrder before;
        const char* clicked;
        SortOrder after;
    } cases[] = {
        {{}, "cli_nom", {"cli_nom", {"cli_cod"}, false}},
        {{"cli_nom", {"cli_cod"}, false}, "cli_nom", {"cli_nom", {"cli_cod"}, true}},
        {{"cli_nom", {"cli_cod"}, true}, "cli_nom", {"cli_nom", {"cli_cod"}, false}},
        {{"cli_nom", {"cli_cod"}, true}, "cli_mun", {"cli_mun", {"cli_cod"}, false}},
        // Sorted by the key itself: nothing left to tie.
        {{}, "cli_cod", {"cli_cod", {}, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clicked);
        EXPECT_EQ(dataset::sortedBy(c.before, c.clicked, key), c.after);
    }
    // A table without a key has no tie-break.
    EXPECT_EQ(dataset::sortedBy({}, "x", {}), SortOrder({"x", {}, false}));
}

TEST(ListSelectTest, TheOrderFollowsTheSearchAndTheTableStaysWhatTheSelectReads)
{
    const dataset::SearchFilter byCode{"cli_cod = :codigo", {}};
    const std::optional<dataset::SearchFilter> none;
    const SortOrder byName{"cli_nom", {"cli_cod"}, false};
    const SortOrder byNameDown{"cli_nom", {"cli_cod"}, true};
    const struct
    {
        std::optional<dataset::SearchFilter> filter;
        SortOrder order;
        const char* select;
    } cases[] = {
        {none, {}, R"(select * from "Cliente")"},
        {byCode, {}, R"(select * from "Cliente" where cli_cod = :codigo)"},
        {none, byName, R"(select * from "Cliente" order by "cli_nom", "cli_cod")"},
        {none, byNameDown, R"(select * from "Cliente" order by "cli_nom" desc, "cli_cod" desc)"},
        {byCode, byNameDown,
         R"(select * from "Cliente" where cli_cod = :codigo order by "cli_nom" desc, "cli_cod" desc)"},
        // A name is quoted as an identifier, whatever it holds.
        {none, {"from \"x\"", {}, false}, R"(select * from "Cliente" order by "from ""x""")"},
    };
    for (const auto& c : cases) {
        const QString select = dataset::listSelect("Cliente", c.filter, c.order);
        EXPECT_EQ(select, c.select);
        // The table the dataset reads its key and writes its changes to.
        EXPECT_EQ(dataset::tableOfSelect(select), "\"Cliente\"") << c.select;
    }
}

} // namespace
