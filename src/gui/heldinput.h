#pragma once

// The events held back while a handler waits on the database. The pending
// events are delivered in short turns as they come (the window system's
// requests, the accessibility bus), so that the windows repaint and a screen
// reader hears the wait box at once; what could run the program's logic is
// held back: the user's input and close requests are dropped, and widgets'
// timers are left to fire once the handler is back in the event loop (a
// handler an event reaches anyway is refused by guard()). Only the box the
// user answers, and a search box that keeps taking keys, get input.

#include <QPointer>
#include <memory>

class QWidget;

namespace gui {

class HeldInput
{
public:
    HeldInput();
    ~HeldInput();
    HeldInput(const HeldInput&) = delete;
    HeldInput& operator=(const HeldInput&) = delete;

    // Delivers the pending events once, holding back as above, except for
    // `answering` (a box the user answers while waiting), `typing` (a search
    // box) and their children. Without either the user's input waits in the
    // window system's queue for the handler to end, as typed ahead. With
    // waitMs, it first waits up to that long for something to deliver (an
    // event, or the event dispatcher woken from another thread).
    void deliver(QWidget* answering, QWidget* typing, int waitMs);
    // True while deliver() runs.
    bool holding() const { return m_depth > 0; }

private:
    class Filter;
    std::unique_ptr<Filter> m_filter;
    int m_depth = 0;
};

} // namespace gui
