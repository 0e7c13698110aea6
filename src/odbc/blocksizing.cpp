#include "odbc/blocksizing.h"

#include <algorithm>

namespace odbc::blocks {

SQLULEN largest(size_t rowBytes)
{
    return SQLULEN(
        std::clamp(mostBytes / std::max<size_t>(rowBytes, 1), size_t(firstRows), size_t(mostRows)));
}

// Blocks grow tenfold after the first, which comes with the execute, then
// double, three fetches at each of those sizes: the quickest of each tells
// what a round trip costs against a row, leaving out a busy machine's
// hiccups and the buffers touched the first time (the third of each size
// lands in a set of buffers already touched). Where the server is near
// (a round trip under 5 ms) blocks stay at that: larger ones only cost memory
// and the caches. Across a network a block is large enough for the round
// trip to be a tenth of its time. Either way its rows take no longer than
// mostSeconds to come.
Decision next(SQLULEN current, SQLULEN most, const std::vector<Timing>& timed)
{
    const size_t n = timed.size();
    if ((n > 0 && n < tries) || (n > tries && n < 2 * tries))
        return {current, false};
    if (n == 0 || n == tries)
        return {std::min(current * (n == 0 ? 10 : 2), most), false};
    auto quickest = [&](size_t from) {
        double least = timed[from].seconds;
        for (size_t k = from + 1; k < from + tries; ++k)
            least = std::min(least, timed[k].seconds);
        return least;
    };
    const SQLULEN n1 = timed[0].rows, n2 = timed[tries].rows;
    if (n2 <= n1)
        return {current, true}; // the largest block already
    const double t1 = quickest(0), t2 = quickest(tries);
    const double perRow = (t2 - t1) / double(n2 - n1);
    if (perRow <= 0)
        return {most, true}; // the wait alone counts
    const double roundTrip = t1 - perRow * double(n1);
    const SQLULEN rows =
        roundTrip < 0.005 ? current : std::clamp(SQLULEN(10 * roundTrip / perRow), current, most);
    const SQLULEN quickEnough = std::max(SQLULEN(mostSeconds / perRow), firstRows);
    return {std::min(rows, quickEnough), true};
}

} // namespace odbc::blocks
