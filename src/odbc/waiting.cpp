#include "odbc/waiting.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <thread>

namespace odbc {

namespace {

using Clock = std::chrono::steady_clock;

struct State
{
    SlowCallWatcher watcher;
    std::optional<Clock::time_point> operationStart;
    bool toldSlow = false;
    bool inCall = false;
};

// Never destroyed: a call made while the program exits finds it intact.
State& state()
{
    static State* s = new State;
    return *s;
}

// One helper thread running one call at a time; never stopped, so that no
// exit path waits on it.
class CallThread
{
public:
    CallThread()
    {
        // Signals stay with the program's own thread.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        struct Restore
        {
            sigset_t& mask;
            ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
        } restore{old};
        std::thread([this] { run(); }).detach();
    }

    // Runs `job`, telling `slow` if it has not finished within `patience`.
    SQLRETURN call(const std::function<SQLRETURN()>& job, Clock::duration patience,
                   const std::function<void()>& slow)
    {
        std::unique_lock lock(m_mutex);
        m_job = &job;
        m_done = false;
        m_changed.notify_all();
        if (!m_changed.wait_for(lock, patience, [this] { return m_done; })) {
            lock.unlock();
            try {
                slow();
            } catch (...) {
                // The job still runs on what the caller holds: wait for it.
                lock.lock();
                m_changed.wait(lock, [this] { return m_done; });
                throw;
            }
            lock.lock();
            m_changed.wait(lock, [this] { return m_done; });
        }
        return m_result;
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_job != nullptr; });
            const std::function<SQLRETURN()>* job = m_job;
            lock.unlock();
            const SQLRETURN rc = (*job)();
            lock.lock();
            m_result = rc;
            m_job = nullptr;
            m_done = true;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    const std::function<SQLRETURN()>* m_job = nullptr;
    SQLRETURN m_result = SQL_SUCCESS;
    bool m_done = false;
};

CallThread* helper()
{
    static CallThread* thread = [] () -> CallThread* {
        try {
            return new CallThread;
        } catch (const std::exception&) {
            return nullptr; // no thread to be had: calls run here, as without a watcher
        }
    }();
    return thread;
}

} // namespace

void setSlowCallWatcher(SlowCallWatcher watcher)
{
    State& s = state();
    s.watcher = std::move(watcher);
    s.operationStart.reset();
    s.toldSlow = false;
}

void endOperation()
{
    State& s = state();
    s.operationStart.reset();
    s.toldSlow = false;
}

SQLRETURN waitFor(const std::function<SQLRETURN()>& call)
{
    State& s = state();
    // A call from the watcher itself, or with nothing to watch, runs here.
    if (!s.watcher.slow || s.inCall)
        return call();
    if (!s.operationStart) {
        s.operationStart = Clock::now();
        if (s.watcher.operationStarted)
            s.watcher.operationStarted();
    }
    CallThread* thread = helper();
    const Clock::duration patience =
        *s.operationStart + std::chrono::milliseconds(s.watcher.afterMs) - Clock::now();
    auto slow = [&s] {
        s.toldSlow = true;
        s.watcher.slow();
    };
    s.inCall = true;
    struct Done
    {
        bool& flag;
        ~Done() { flag = false; }
    } done{s.inCall};
    if (!s.toldSlow && patience <= Clock::duration::zero())
        slow();
    // Once the program shows it is busy, the calls need no helper.
    if (s.toldSlow || !thread)
        return call();
    return thread->call(call, patience, slow);
}

} // namespace odbc
