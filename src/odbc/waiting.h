#pragma once

// Driver calls that wait on the server (connecting, executing, ending a
// transaction, reading the catalogue). Once a watcher is set, such a call runs
// on a helper thread while the calling thread waits for it; should the wait
// pass the watcher's delay, the watcher is called on the calling thread, to
// show that the program is busy, and the wait goes on. The calling thread does
// nothing else meanwhile, so to the rest of the program every call still
// happens on its one thread, in order.

#include <functional>
#include <sql.h>

namespace odbc {

// An empty watcher makes calls run on the calling thread again.
void setSlowCallWatcher(int afterMs, std::function<void()> watcher);

SQLRETURN waitFor(const std::function<SQLRETURN()>& call);

} // namespace odbc
