#pragma once

// One operation: the work the program does for one thing the user asked,
// until the program waits for the user again. What the program shows and
// holds while that work waits on the database is the operation's, and all of
// it is here:
//
// - its start, and the one wait cursor however many calls wait;
// - while a call waits on the server, the windows kept alive: events are
//   delivered in short turns as they come (the window system's requests, the
//   accessibility bus), so the windows repaint and a screen reader hears the
//   wait box at once; what could run the program's logic is held back (the
//   user's input and close requests dropped, widgets' timers left to fire
//   once the handler is back in the event loop; a handler an event reaches
//   anyway is refused by guard()). Past a while the wait box (waitbox.h)
//   comes up with its way out, and only it takes input;
// - while a dataset reads all its remaining rows, one box only, counting
//   them once the read lasts, whose "Cancelar" stops the read once the block
//   in flight is in; the calls of the read wait behind it, with no box of
//   their own;
// - a search box that keeps taking keys while its search waits, so that
//   the search the text typed on makes stale can be stopped;
// - its end, where the database layer's work put off until then runs, and
//   the work that waits for the program to be idle (the read transaction's
//   end): never inside another operation.
//
// The guard opens one for each event handler and ends it when the handler
// ends; work begun outside any handler (a timer, a view fetching rows as it
// paints, the start-up, a test) opens one by itself, which ends once the
// event loop runs again. Either ends early if the event loop runs outside a
// wait meanwhile (a modal dialog waiting for the user), so that a handler
// reached from there has one of its own.

#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>

class QProgressDialog;
class QWidget;

namespace gui {

class WaitBox;

// A database call waiting on the server, as the operation is told of it.
struct WaitingCall
{
    enum class Stopping
    {
        None,       // nothing stops it: the wait goes on to its end
        Cancel,     // the server is asked to cancel it
        Abandon,    // the wait ends at once; the call finishes alone
        Disconnect, // a commit: only giving up the connection ends the wait
    };
    Stopping stopping;
    std::chrono::steady_clock::duration elapsed;
    // Asks for the call to stop as `stopping` says; only the first time counts.
    std::function<void()> stop;
};

class Operation
{
public:
    // How long before each sign that the program is busy.
    struct Timings
    {
        int cursorAfterMs = 200;
        int countingBoxAfterMs = 1000;
        int waitBoxAfterMs = 1000;
        // A commit that has waited this long offers "Desconectar".
        int disconnectAfterMs = 10'000;
        // The longest a wait goes without delivering events.
        int turnMs = 50;
    };
    static void setTimings(Timings timings);

    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    ~Operation();

    // The operation under way; null while the program waits for the user.
    static Operation* current();
    // The one under way, opened now if there is none.
    static Operation& ensure();

    std::chrono::steady_clock::time_point started() const { return m_started; }
    // Once, however many waits ask; given back when the operation ends.
    void showWaitCursor();

    // While a call waits on the server: told at once and then every turnMs
    // until callEnded(). Each time the events are delivered for up to
    // turnMs (the wait is woken early when the call ends).
    void waitForCall(const WaitingCall& call);
    void callEnded();

    // A dataset's read of every remaining row: told as rows come and once
    // when it is over. False once the user cancelled it.
    bool readProgress(int rowsRead, bool finished);

    // While this operation waits, `edit` keeps taking the user's input.
    void letTypeInto(QWidget* edit);
    // The work under way is stale (the text it searches for was typed on):
    // the call waiting is stopped, if it can be cancelled, and so is any
    // call the work makes after it.
    void supersede();
    bool superseded() const { return m_superseded; }

    // Delivers the pending events once, holding back as above, except for
    // `answering` (a box the user answers while waiting) and its children.
    // Without a box the user's input waits in the window system's queue for
    // the handler to end, as typed ahead. With waitMs, it first waits up to
    // that long for something to deliver (an event, or the event dispatcher
    // woken from another thread).
    void deliverEvents(QWidget* answering = nullptr, int waitMs = 0);
    // True while deliverEvents() runs.
    static bool holdingEvents();

    // Told at the end of every operation, once the cursor is given back: the
    // database layer ends its operation there, running what it put off.
    static void setOnEnd(std::function<void()> onEnd);

    // Runs `work` once no operation is under way and the event loop has
    // nothing left to do: the windows are drawn and the program waits for
    // the user. The work must not throw.
    static void whenIdle(std::function<void()> work);
    // No operation under way and no work waiting for it to be so: what a
    // test waits for between the user's actions.
    static bool idle();

    // How many times the counting box and the wait box have come up, for tests.
    static int countingBoxesShown();
    static int waitBoxesShown();

private:
    friend class OperationScope;
    Operation();
    static void end();
    void endOnceIdle();
    void afterHeldEvents();
    void closeWaitBox();

    std::chrono::steady_clock::time_point m_started;
    unsigned m_id;
    bool m_cursor = false;
    bool m_endPutOff = false;

    // The call waiting now, if its box is up.
    QPointer<WaitBox> m_waitBox;
    // The read of every row, once begun, and its box once it is up.
    std::chrono::steady_clock::time_point m_readStarted;
    bool m_reading = false;
    std::unique_ptr<QProgressDialog> m_countingBox;
    qint64 m_lastCount = 0, m_lastEvents = -1'000;

    QPointer<QWidget> m_typing;
    bool m_superseded = false;
};

// Opened by the guard around a handler: the handler's operation, which ends
// with it, unless one was under way already (the handler belongs to it).
class OperationScope
{
public:
    OperationScope();
    ~OperationScope();
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;

private:
    unsigned m_opened = 0; // the id of the one opened here
};

} // namespace gui
