#pragma once

// One operation: the work the program does for one thing the user asked,
// until the program waits for the user again. Everything the program shows
// and holds while that work waits on the database is reached from here:
//
// - Operations, the program's wait host (core/waiting.h): the database
//   layers tell it of every call that waits, of a long read's progress, and
//   hand it the work that waits for the program to be idle. It holds the
//   operation under way, the held input (heldinput.h) and the idle work
//   (idlework.h);
// - Operation, what one operation shows: the one wait cursor however many
//   calls wait, the wait box (waitbox.h) with its way out past a while, the
//   counting box of a read of every row (then the only box: its "Cancelar"
//   stops the read once the block in flight is in), and a search box that
//   keeps taking keys while its search waits, so that the search the text
//   typed on makes stale can be stopped.
//
// An operation begins and ends only by scope: the guard's around each event
// handler (OperationScope), a call or a long read made outside any handler
// (the host opens one for it), and it is suspended around the two modal
// loops (ModalSuspension: the form's modal show and the message boxes), so
// that a handler reached from there has one of its own.

#include "core/waiting.h"
#include "gui/heldinput.h"
#include "gui/idlework.h"

#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>

class QProgressDialog;
class QWidget;

namespace gui {

class Operations;
class WaitBox;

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

class Operation
{
public:
    explicit Operation(Operations& host);
    // Its boxes and its cursor go with it.
    ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    std::chrono::steady_clock::time_point started() const { return m_started; }
    bool showsWaitCursor() const { return m_cursor; }
    // Once, however many waits ask.
    void showWaitCursor();

    // A call waiting on the server: told at once and then every turn until
    // callEnded(); each time the events are delivered for up to a turn.
    void callWaits(core::WaitingCall& call);
    void callEnded();
    // A dataset's read of every remaining row; false once the user cancelled it.
    bool readProgress(int rowsRead, bool finished);

    // While this operation waits, `edit` keeps taking the user's input.
    void letTypeInto(QWidget* edit) { m_typing = edit; }
    // The work under way is stale (the text it searches for was typed on):
    // the call waiting is stopped, if it can be cancelled, and so is any
    // call the work makes after it.
    void supersede() { m_superseded = true; }
    bool superseded() const { return m_superseded; }

    // Delivers the pending events once, as HeldInput::deliver(), the search
    // box of this operation taking keys.
    void deliverEvents(QWidget* answering = nullptr, int waitMs = 0);
    bool deliveredEvents() const { return m_delivered; }

private:
    void closeWaitBox();

    Operations& m_host;
    std::chrono::steady_clock::time_point m_started;
    bool m_cursor = false;

    // The call waiting now, if its box is up.
    QPointer<WaitBox> m_waitBox;
    // The read of every row, once begun, and its box once it is up.
    std::chrono::steady_clock::time_point m_readStarted;
    bool m_reading = false;
    std::unique_ptr<QProgressDialog> m_countingBox;
    qint64 m_lastCountMs = 0, m_lastEventsMs = -1'000;

    QPointer<QWidget> m_typing;
    bool m_superseded = false;
    bool m_delivered = false;
};

class Operations final : public core::WaitHost
{
public:
    Operations();
    Operations(const Operations&) = delete;
    Operations& operator=(const Operations&) = delete;

    void setTimings(const Timings& timings) { m_timings = timings; }
    const Timings& timings() const { return m_timings; }

    // The operation under way; null while the program waits for the user.
    Operation* current() const { return m_current.get(); }
    HeldInput& heldInput() { return m_held; }
    // True while a wait delivers events.
    bool holdingEvents() const { return m_held.holding(); }
    // No operation under way and no work waiting for it to be so: what a
    // test waits for between the user's actions.
    bool idle() const { return !m_current && m_idle.empty(); }

    // How many times the counting box and the wait box have come up, for tests.
    int countingBoxesShown() const { return m_countingBoxes; }
    int waitBoxesShown() const { return m_waitBoxes; }

    // The host, as the database layers see it.
    std::chrono::steady_clock::duration callBegins() override;
    void callWaits(core::WaitingCall& call) override;
    void callEnded() override;
    void wake() override;
    bool readProgress(int rowsRead, bool finished) override;
    void whenIdle(std::function<void()> work) override;

private:
    friend class Operation;
    friend class OperationScope;
    friend class ModalSuspension;
    // A scope begins or ends: the outermost opens and ends the operation.
    void open();
    void close();

    Timings m_timings;
    HeldInput m_held;
    IdleWork m_idle;
    std::unique_ptr<Operation> m_current;
    int m_depth = 0;           // scopes open in the operation under way
    bool m_readOpened = false; // the read under way opened it
    bool m_callWaiting = false;
    int m_countingBoxes = 0;
    int m_waitBoxes = 0;
};

// The program's one host, which the program installs at start-up.
Operations& operations();

// The operation of a handler, or of work begun outside any: opened unless
// one is under way (the work then belongs to it), ended with the scope.
class OperationScope
{
public:
    OperationScope() { operations().open(); }
    ~OperationScope() { operations().close(); }
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;
};

// Around a modal loop, which waits for the user: the operation under way
// ends, its cursor given back, and a handler reached from the loop has one
// of its own; once the loop is over, the rest of the work has a new one.
class ModalSuspension
{
public:
    ModalSuspension();
    ~ModalSuspension();
    ModalSuspension(const ModalSuspension&) = delete;
    ModalSuspension& operator=(const ModalSuspension&) = delete;

private:
    int m_depth;
    bool m_readOpened;
};

} // namespace gui
