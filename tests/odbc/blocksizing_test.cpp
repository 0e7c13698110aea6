#include "odbc/blocksizing.h"

#include <gtest/gtest.h>

using namespace odbc::blocks;

namespace {

// A fetch of `rows` takes the round trip plus its rows.
Timing fetchOf(SQLULEN rows, double roundTrip, double perRow)
{
    return {rows, roundTrip + perRow * double(rows)};
}

TEST(BlockSizingTest, TheTrialIsTenTimesTheFirstWithinTheLargest)
{
    EXPECT_EQ(trial(mostRows), 10 * firstRows);
    EXPECT_EQ(trial(500), 500u);
}

TEST(BlockSizingTest, AfterTheTrialEveryBlockHasTheSizeItsRoundTripAndRowsGive)
{
    struct Case
    {
        const char* name;
        SQLULEN most;
        double roundTrip;
        Timing trial;
        SQLULEN expected;
    } cases[] = {
        // A near server: larger blocks only cost memory.
        {"loopback keeps the size", 10000, 0.0002, fetchOf(1000, 0.0002, 1e-5), 1000},
        // Across a network as large as the buffers allow.
        {"a 20 ms link", 10000, 0.020, fetchOf(1000, 0.020, 2e-5), 10000},
        {"a 20 ms link, rows slower on a busy machine", 10000, 0.020, fetchOf(1000, 0.020, 3.5e-5),
         10000},
        {"a 200 ms link", 10000, 0.200, fetchOf(1000, 0.200, 2e-5), 10000},
        {"a 6 ms link", 10000, 0.006, fetchOf(1000, 0.006, 2e-5), 10000},
        {"rows of 0.1 ms over a link: 0.4 s of them", 10000, 0.006, fetchOf(1000, 0.006, 1e-4),
         4000},
        {"the buffers' largest", 2500, 0.02, fetchOf(1000, 0.02, 1e-5), 2500},
        // A slow link: a block's rows come within mostSeconds, whatever its round trip.
        {"a 1.4 s link with slow rows", 10000, 1.4, fetchOf(1000, 1.4, 8e-4), 500},
        {"rows slower still, at least the first size", 10000, 0.02, fetchOf(1000, 0.02, 0.01),
         firstRows},
        {"slow rows on loopback", 10000, 0.0002, fetchOf(1000, 0.0002, 1e-3), 400},
        {"only the wait counts", 10000, 0.02, fetchOf(1000, 0.02, 0), 10000},
        // The session's quickest statement was slower than the trial itself.
        {"a round trip above the trial's time", 10000, 0.5, fetchOf(1000, 0.02, 0), 10000},
        {"the largest already", 1000, 0.02, fetchOf(1000, 0.02, 1e-5), 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(double(settled(c.most, c.roundTrip, c.trial)), double(c.expected), 1.0);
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
