#pragma once

// Driver calls that wait on the server (connecting, executing, fetching,
// ending a transaction, reading the catalogue). Once a watcher is set, such a
// call runs on a helper thread while the calling thread waits for it; when an
// operation (every call until the program tells endOperation()) has lasted
// the watcher's delay, the watcher is told, on the calling thread, to show
// that the program is busy, and then, again and again while the call runs,
// that it is still waiting: the program keeps its windows painted from there
// and may let the user stop the call. The calling thread runs nothing of the
// program's own meanwhile, so to the rest of the program every call still
// happens on its one thread, in order.

#include "odbc/sqlheaders.h"

#include <chrono>
#include <functional>
#include <optional>

namespace odbc {

// A call running on the helper while the calling thread waits for it.
class CallInProgress
{
public:
    enum class Stopping
    {
        None,    // nothing can stop it, and the wait goes on to its end
        Cancel,  // the server is asked to cancel it; the call then fails
        Abandon, // nothing can stop it: the wait ends at once, the call finishes alone
        // Ending a transaction: only the server's answer tells what is stored,
        // so it is not stopped; but the user may give up the connection
        // instead, after which the call finishes alone as when abandoned.
        Disconnect,
    };

    CallInProgress(Stopping stopping, std::chrono::steady_clock::time_point started,
                   std::function<void()> stop);

    Stopping stopping() const { return m_stopping; }
    std::chrono::steady_clock::duration elapsed() const;
    // Stops the call as stopping() says; only the first time counts.
    void stop();
    bool stopRequested() const { return m_stopRequested; }

private:
    Stopping m_stopping;
    std::function<void()> m_stop;
    std::chrono::steady_clock::time_point m_started;
    bool m_stopRequested = false;
};

struct SlowCallWatcher
{
    int afterMs = 200;
    // The first call of an operation: arrange for endOperation() once it is over.
    std::function<void()> operationStarted;
    // The operation has lasted afterMs; told once per operation. A database
    // call made from it while the slow call still runs on the helper thread
    // throws std::logic_error.
    std::function<void()> slow;
    // While a call of a slow operation still runs on the helper: told right
    // away and then every waitingEveryMs until the call ends (or is
    // abandoned), then `waited` once. Database calls from either are refused
    // as from `slow`.
    std::function<void(CallInProgress&)> waiting;
    std::function<void()> waited;
    int waitingEveryMs = 50;
    // When set, `waiting` itself waits up to waitingEveryMs for work of its
    // own (the program's events), and the helper calls `wake` (on its
    // thread) the moment the call ends, to end that wait: the waiting thread
    // answers whatever comes at once instead of every waitingEveryMs.
    std::function<void()> wake;
};

// A watcher without `slow` makes calls run on the calling thread again.
void setSlowCallWatcher(SlowCallWatcher watcher);
// Ends the operation: the next call begins another.
void endOperation();

// What `call` throws reaches the caller, on whichever thread it ran.
// `cancel`, when given, asks the server to stop the call: it runs on the
// calling thread while the call still runs on the helper (SQLCancel may be
// called so), and the call then fails by itself. Without it the call cannot
// be stopped.
SQLRETURN waitFor(const std::function<SQLRETURN()>& call, const std::function<void()>& cancel = {});

// As waitFor(), but the calling thread runs `meanwhile` while the call runs on
// the helper: work that calls no database function (one made from it throws
// std::logic_error) and touches nothing the call does. Without a helper it
// runs after the call. It runs whether the call succeeds or fails, and what
// it throws reaches the caller once the call has ended.
SQLRETURN waitForWhile(const std::function<SQLRETURN()>& call, const std::function<void()>& cancel,
                       const std::function<void()>& meanwhile);

// For a call the server cannot be asked to stop (connecting): the user may
// give up waiting for it. The caller then gets nullopt at once, and the call
// runs on to its end on the helper, which hands its result to `leftOver`
// there; so both must own everything they use.
// `stopping` is Abandon or Disconnect, which tells the watcher what giving up means.
std::optional<SQLRETURN>
waitForUnlessAbandoned(std::function<SQLRETURN()> call, std::function<void(SQLRETURN)> leftOver,
                       CallInProgress::Stopping stopping = CallInProgress::Stopping::Abandon);

} // namespace odbc
