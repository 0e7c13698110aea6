#pragma once

// One operation: the work the program does for one thing the user asked,
// until the program waits for the user again. The guard opens one for each
// event handler and ends it when the handler ends; work begun outside any
// handler (a timer, the start-up, a test) opens one by itself. Either ends
// early if the event loop runs outside a wait meanwhile (a modal dialog
// waiting for the user), so that a handler reached from there has one of its
// own. The operation owns what the program shows and holds while its work
// waits on the database: its start, the one wait cursor however many calls
// wait, and the work put off until it ends. What is held back while it waits
// is in heldevents.h; the boxes it shows are the database widgets'.

#include <chrono>
#include <functional>
#include <vector>

namespace gui {

class Operation
{
public:
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // The operation under way; null while the program waits for the user.
    static Operation* current();
    // The one under way, opened now if there is none.
    static Operation& ensure();

    std::chrono::steady_clock::time_point started() const { return m_started; }
    // Once, however many waits ask; given back when the operation ends.
    void showWaitCursor();
    // Runs when it ends, after the cursor is given back.
    void whenDone(std::function<void()> work);

    // Told at the end of every operation, before its own work: the database
    // layer ends its operation there.
    static void setOnEnd(std::function<void()> onEnd);
    // A wait that delivered events is over: an end that came meanwhile, and
    // was put off, is looked at again.
    static void afterHeldEvents();

private:
    friend class OperationScope;
    Operation();
    static void end();
    void endOnceIdle();

    std::chrono::steady_clock::time_point m_started;
    unsigned m_id;
    bool m_cursor = false;
    std::vector<std::function<void()>> m_whenDone;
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
