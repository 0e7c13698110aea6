#include "odbc/blocksizing.h"

#include <algorithm>

namespace odbc::blocks {

SQLULEN largest(size_t rowBytes)
{
    return SQLULEN(
        std::clamp(mostBytes / std::max<size_t>(rowBytes, 1), size_t(firstRows), size_t(mostRows)));
}

namespace {
// The rows that take mostSeconds at `perRow`; never fewer than the first block.
SQLULEN quickEnough(double perRow)
{
    const double rows = mostSeconds / perRow;
    return rows >= double(mostRows) ? mostRows : std::max(SQLULEN(rows), firstRows);
}
} // namespace

SQLULEN trial(SQLULEN most)
{
    return std::min(firstRows * 10, most);
}

// The trial less the round trip is what its rows took. Where the server is
// near, blocks stay at the trial's size: larger ones only cost memory and
// the caches. Across a network every round trip saved counts: blocks are as
// large as their buffers allow. Either way a block's rows take no longer
// than mostSeconds.
SQLULEN settled(SQLULEN most, double roundTrip, Timing trial)
{
    // The trial is one round trip itself, whatever came before.
    const double wait = std::min(roundTrip, trial.seconds);
    const double perRow = (trial.seconds - wait) / double(trial.rows);
    if (perRow <= 0)
        return most; // the wait alone counts
    return std::min(wait < nearRoundTrip ? trial.rows : most, quickEnough(perRow));
}

} // namespace odbc::blocks
