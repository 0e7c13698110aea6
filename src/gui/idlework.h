#pragma once

// The work that waits for the program to be idle (a read transaction's end):
// it runs once the event loop is about to block with no work under way, the
// windows drawn and the program waiting for the user. Never inside other
// work: not in a handler, not while a wait delivers events.

#include <QMetaObject>
#include <functional>
#include <vector>

namespace gui {

class IdleWork
{
public:
    // `busy` tells whether work is under way now; `run` runs one piece (in
    // an operation of its own).
    IdleWork(std::function<bool()> busy, std::function<void(const std::function<void()>&)> run);
    IdleWork(const IdleWork&) = delete;
    IdleWork& operator=(const IdleWork&) = delete;

    void add(std::function<void()> work);
    bool empty() const { return m_work.empty(); }
    // Work was done (an operation ended): what it changed is drawn first.
    void unsettle() { m_settled = false; }

private:
    void runWaiting();

    std::function<bool()> m_busy;
    std::function<void(const std::function<void()>&)> m_run;
    std::vector<std::function<void()>> m_work;
    QMetaObject::Connection m_watch;
    bool m_posted = false;  // to run once the loop delivers it
    bool m_settled = false; // the loop was about to block once with nothing under way
};

} // namespace gui
