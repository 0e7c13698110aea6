#pragma once

// How many rows a block of a long read holds: one pure decision, from the
// size of a row's bound buffers and what the first fetches took.

#include "odbc/sqlheaders.h"

#include <cstddef>
#include <vector>

namespace odbc::blocks {

// The first block, as the data source fetches rows.
constexpr SQLULEN firstRows = 100;
// Never more rows than this, nor than mostBytes of bound buffers hold (there
// are two sets of them: one is filled while the rows of the other are stored).
constexpr SQLULEN mostRows = 10000;
constexpr size_t mostBytes = size_t(16) << 20;
// What moving a block's rows may take beyond its round trip: a read the user
// stops ends with the block in flight, so this bounds the wait for it.
constexpr double mostSeconds = 0.4;
// Fetches timed at each trial size.
constexpr size_t tries = 3;

// The largest block for rows of `rowBytes` of bound buffers.
SQLULEN largest(size_t rowBytes);

// A full fetch that went to the server: its rows and seconds.
struct Timing
{
    SQLULEN rows;
    double seconds;
};

struct Decision
{
    SQLULEN rows;
    bool settled; // no more timings needed: every later block has this size
};

// The next block's size after `current`, given the full fetches timed so far
// in order (`timed`) and the largest size allowed.
Decision next(SQLULEN current, SQLULEN largest, const std::vector<Timing>& timed);

} // namespace odbc::blocks
