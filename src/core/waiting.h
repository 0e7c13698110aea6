#pragma once

// What the database layers tell the program while they wait on the server.
// A call that waits runs on a helper thread (odbc/waiting.h) while the
// calling thread tells the wait host, which keeps the windows alive, shows
// that the program is busy and lets the user stop the call; a dataset's long
// read tells it how far it got; work that must wait until the program is idle
// (a read transaction's end) is handed to it. The program installs its host
// once, at start-up (gui/operation.h); without one, calls run on the calling
// thread, reads go on to their end and idle work runs at once.

#include <chrono>
#include <functional>

namespace core {

// How a waiting call can be stopped.
enum class Stopping
{
    None,    // nothing stops it: the wait goes on to its end
    Cancel,  // the server is asked to cancel it; the call then fails
    Abandon, // the wait ends at once and the call finishes alone (a connect)
    // A commit or rollback: only the server's answer tells what is stored,
    // so it is not stopped; the user may give the connection up instead,
    // after which the call finishes alone as when abandoned.
    Disconnect,
    // A wait that settles nothing on the server (a cursor's close, the
    // driver's reading of the catalogue) and cannot be cancelled: the user
    // may give the connection up, as for a commit.
    GiveUp,
};

// A call waiting on the server, as the host is told of it.
class WaitingCall
{
public:
    virtual Stopping stopping() const = 0;
    virtual std::chrono::steady_clock::duration elapsed() const = 0;
    // Stops the call as stopping() says; only the first time counts.
    virtual void stop() = 0;

protected:
    ~WaitingCall() = default;
};

class WaitHost
{
public:
    // A call is about to start. Returns how long the calling thread may wait
    // for it before callWaits() is told (the windows are not painted
    // meanwhile). Every call told here is told callEnded() once it is over.
    virtual std::chrono::steady_clock::duration callBegins() = 0;
    // The call has outlasted that: told at once and again each time it
    // returns, until the call ends or is given up. Each time it may block up
    // to a short turn of its own, which wake() cuts short. A database call
    // made from here is refused with std::logic_error.
    virtual void callWaits(WaitingCall& call) = 0;
    virtual void callEnded() = 0;
    // From the helper thread, the moment its call ends, when the host has
    // been told callWaits() for it (its turn is then cut short).
    virtual void wake() = 0;

    // A dataset's read of all its remaining rows: told as rows come and once
    // more, `finished`, when it is over. False stops the read where it is.
    virtual bool readProgress(int rowsRead, bool finished) = 0;

    // Runs `work` once the program is idle: no work under way, the windows
    // drawn. The work must not throw.
    virtual void whenIdle(std::function<void()> work) = 0;

protected:
    ~WaitHost() = default;
};

// The program's host; null when none is installed.
WaitHost* waitHost();
// Installs `host` (null: none) and returns the one installed before.
WaitHost* installWaitHost(WaitHost* host);

// The host's behaviour when there is none.
inline bool readGoesOn(int rowsRead, bool finished)
{
    WaitHost* host = waitHost();
    return !host || host->readProgress(rowsRead, finished);
}
inline void whenIdle(std::function<void()> work)
{
    if (WaitHost* host = waitHost())
        host->whenIdle(std::move(work));
    else
        work();
}

} // namespace core
