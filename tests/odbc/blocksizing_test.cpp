#include "odbc/blocksizing.h"

#include <gtest/gtest.h>

using namespace odbc::blocks;

namespace {

// Three fetches at each of two sizes, each taking the round trip plus its rows.
std::vector<Timing> timings(SQLULEN n1, SQLULEN n2, double roundTrip, double perRow)
{
    std::vector<Timing> t;
    for (SQLULEN rows : {n1, n1, n1, n2, n2, n2})
        t.push_back({rows, roundTrip + perRow * double(rows)});
    return t;
}

TEST(BlockSizingTest, EachStepOfTheSizing)
{
    struct Case
    {
        const char* name;
        SQLULEN current, most;
        std::vector<Timing> timed;
        Decision expected;
    } cases[] = {
        {"the second block is ten times the first", 100, 10000, {}, {1000, false}},
        {"never past the largest", 100, 500, {}, {500, false}},
        {"the same size until three are timed", 1000, 10000, {{1000, 0.01}}, {1000, false}},
        {"then twice as large", 1000, 10000, std::vector<Timing>(3, {1000, 0.01}), {2000, false}},
        {"and again three timed",
         2000,
         10000,
         [] {
             auto t = timings(1000, 2000, 0.02, 1e-5);
             t.pop_back();
             return t;
         }(),
         {2000, false}},
        // A near server: larger blocks only cost memory.
        {"loopback keeps the size", 2000, 10000, timings(1000, 2000, 0.0002, 1e-5), {2000, true}},
        // Across a network the round trip is a tenth of a block's time.
        {"a 20 ms link", 2000, 10000, timings(1000, 2000, 0.020, 2e-5), {10000, true}},
        {"a 6 ms link", 2000, 10000, timings(1000, 2000, 0.006, 2e-5), {3000, true}},
        {"never below the size reached",
         2000,
         10000,
         timings(1000, 2000, 0.006, 1e-4),
         {2000, true}},
        // A slow link: a block's rows come within mostSeconds, whatever its round trip.
        {"a 1.4 s link with slow rows", 2000, 10000, timings(1000, 2000, 1.4, 8e-4), {500, true}},
        {"rows slower still, at least the first size",
         2000,
         10000,
         timings(1000, 2000, 0.02, 0.01),
         {firstRows, true}},
        {"only the wait counts", 2000, 10000, timings(1000, 2000, 0.02, 0), {10000, true}},
        {"the largest reached before the second size",
         1000,
         1000,
         timings(1000, 1000, 0.02, 1e-5),
         {1000, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decision d = next(c.current, c.most, c.timed);
        // Within a row: the figures are worked out in floating point.
        EXPECT_NEAR(double(d.rows), double(c.expected.rows), 1.0);
        EXPECT_EQ(d.settled, c.expected.settled);
    }
}

TEST(BlockSizingTest, TheLargestBlockFitsItsBuffers)
{
    EXPECT_EQ(largest(0), mostRows);
    EXPECT_EQ(largest(100), mostRows);
    EXPECT_EQ(largest(mostBytes / 2000), 2000u);
    EXPECT_EQ(largest(mostBytes), firstRows); // never below the first block
}

} // namespace
