#pragma once

// How many rows a block of a long read holds: pure decisions, from the size
// of a row's bound buffers, the session's round trip and one timed fetch.

#include "odbc/sqlheaders.h"

#include <cstddef>

namespace odbc::blocks {

// The first block, as the data source fetches rows: it comes with the execute.
constexpr SQLULEN firstRows = 100;
// Never more rows than this, nor than mostBytes of bound buffers hold (there
// are two sets of them: one is filled while the rows of the other are stored).
constexpr SQLULEN mostRows = 10000;
constexpr size_t mostBytes = size_t(16) << 20;
// What moving a block's rows may take beyond its round trip: a read the user
// stops ends with the block in flight, so this bounds the wait for it.
constexpr double mostSeconds = 0.4;
// A server nearer than this gains nothing from larger blocks.
constexpr double nearRoundTrip = 0.005;

// The largest block for rows of `rowBytes` of bound buffers.
SQLULEN largest(size_t rowBytes);

// A fetch that went to the server: its rows and seconds.
struct Timing
{
    SQLULEN rows;
    double seconds;
};

// The one timed block, the second of the read: ten times the first.
SQLULEN trial(SQLULEN most);

// Every block after the trial, from `roundTrip` (the session's quickest
// statement) and the trial's time.
SQLULEN settled(SQLULEN most, double roundTrip, Timing trial);

} // namespace odbc::blocks
