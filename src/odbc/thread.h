#pragma once

// The one platform-dependent part of the waiting calls.

#include <functional>

namespace odbc {

// Starts `run` on a new thread that is never joined. Throws std::system_error
// when no thread can be had.
void startDetachedThread(std::function<void()> run);

} // namespace odbc
