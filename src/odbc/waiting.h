#pragma once

// Driver calls that wait on the server (connecting, executing, fetching,
// ending a transaction, reading the catalogue). Once a watcher is set, such a
// call runs on a helper thread while the calling thread waits for it; when an
// operation (every call until the program tells endOperation()) has lasted
// the watcher's delay, the watcher is told, on the calling thread, to show
// that the program is busy, and the wait goes on. The calling thread does
// nothing else meanwhile, so to the rest of the program every call still
// happens on its one thread, in order.

#include <functional>
#include <sql.h>

namespace odbc {

struct SlowCallWatcher
{
    int afterMs = 200;
    // The first call of an operation: arrange for endOperation() once it is over.
    std::function<void()> operationStarted;
    // The operation has lasted afterMs; told once per operation. A database
    // call made from it while the slow call still runs on the helper thread
    // throws std::logic_error.
    std::function<void()> slow;
};

// A watcher without `slow` makes calls run on the calling thread again.
void setSlowCallWatcher(SlowCallWatcher watcher);
void endOperation();

// What `call` throws reaches the caller, on whichever thread it ran.
SQLRETURN waitFor(const std::function<SQLRETURN()>& call);

} // namespace odbc
