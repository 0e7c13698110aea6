/*
 * Forwards the events of database calls to the GUI's operation. Installing fills a watcher whose
 * functions open the operation, show its wait cursor, let it wait and tell it when a call has
 * ended, then gives the datasets their progress and idle functions. Removing puts empty ones back.
 * No state is kept here.
 */
#include "dbwidgets/busyfeedback.h"

#include "dataset/querydataset.h"
#include "odbc/waiting.h"

#include <QAbstractEventDispatcher>
#include <utility>

namespace dbwidgets {

namespace {
gui::WaitingCall::Stopping stoppingOf(odbc::CallInProgress::Stopping s)
{
    using From = odbc::CallInProgress::Stopping;
    using To = gui::WaitingCall::Stopping;
    switch (s) {
    case From::None:
        return To::None;
    case From::Cancel:
        return To::Cancel;
    case From::Abandon:
        return To::Abandon;
    case From::Disconnect:
        return To::Disconnect;
    }
    return To::None;
}
} // namespace

// Call it on the thread whose event loop does the waiting, once that thread has a dispatcher: the
// wake function keeps the one found here, so a call ending on another thread still wakes this
// loop.
void installBusyFeedback(gui::Operation::Timings timings)
{
    gui::Operation::setTimings(timings);
    odbc::SlowCallWatcher watcher;
    watcher.afterMs = timings.cursorAfterMs;
    watcher.waitingEveryMs = timings.turnMs;
    // The calls of an operation are the gui operation's: the first opens it
    // unless a handler has.
    watcher.operationStarted = [] { gui::Operation::ensure(); };
    watcher.slow = [] { gui::Operation::ensure().showWaitCursor(); };
    watcher.waiting = [](odbc::CallInProgress& call) {
        // The stop function holds the call by reference, so it may be used only while that call
        // exists.
        gui::Operation::ensure().waitForCall(
            {stoppingOf(call.stopping()), call.elapsed(), [&call] { call.stop(); }});
    };
    watcher.waited = [] {
        // Asks for the current operation instead of ensuring one: the end of a call must not open
        // a new operation.
        if (gui::Operation* o = gui::Operation::current())
            o->callEnded();
    };
    // The waits block in the event loop, woken when the call ends.
    watcher.wake = [dispatcher = QAbstractEventDispatcher::instance()] { dispatcher->wakeUp(); };
    odbc::setSlowCallWatcher(std::move(watcher));
    gui::Operation::setOnEnd(odbc::endOperation);
    dataset::QueryDataset::setReadProgress(
        [](const dataset::QueryDataset&, int rows, bool finished) {
            return gui::Operation::ensure().readProgress(rows, finished);
        });
    dataset::QueryDataset::setWhenIdle(gui::Operation::whenIdle);
}

void removeBusyFeedback()
{
    gui::Operation::setOnEnd({});
    odbc::setSlowCallWatcher({});
    dataset::QueryDataset::setReadProgress(nullptr);
    dataset::QueryDataset::setWhenIdle(nullptr);
    gui::Operation::setTimings({});
}

} // namespace dbwidgets
