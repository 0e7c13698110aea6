#include "odbc/waiting.h"

#include "odbc/thread.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace odbc {

namespace {

using Clock = std::chrono::steady_clock;

struct State
{
    SlowCallWatcher watcher;
    std::optional<Clock::time_point> operationStart;
    bool toldSlow = false;
    bool inCall = false;
    // The call in progress was handed to the helper and may still run there.
    bool onHelper = false;
};

thread_local bool isHelperThread = false;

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
        startDetachedThread([this] { run(); });
    }

    // Runs `job`, telling `slow` if it has not finished within `patience`.
    // What the job throws is thrown here.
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
                m_failure = nullptr; // the watcher's failure is the one told
                throw;
            }
            lock.lock();
            m_changed.wait(lock, [this] { return m_done; });
        }
        if (m_failure)
            std::rethrow_exception(std::exchange(m_failure, nullptr));
        return m_result;
    }

private:
    void run()
    {
        isHelperThread = true;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_job != nullptr; });
            const std::function<SQLRETURN()>* job = m_job;
            lock.unlock();
            SQLRETURN rc = SQL_ERROR;
            std::exception_ptr failure;
            try {
                rc = (*job)();
            } catch (...) {
                // Escaping this thread would end the program: the caller gets it.
                failure = std::current_exception();
            }
            lock.lock();
            m_result = rc;
            m_failure = std::move(failure);
            m_job = nullptr;
            m_done = true;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    const std::function<SQLRETURN()>* m_job = nullptr;
    SQLRETURN m_result = SQL_SUCCESS;
    std::exception_ptr m_failure;
    bool m_done = false;
};

CallThread* helper()
{
    static CallThread* thread = []() -> CallThread* {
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
    // The watcher told while the helper runs a call must not call the
    // database: two threads would be in the driver on one connection.
    if (s.inCall && s.onHelper && !isHelperThread)
        throw std::logic_error("A database call was made while another one is still running.");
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
        State& s;
        ~Done() { s.inCall = s.onHelper = false; }
    } done{s};
    if (!s.toldSlow && patience <= Clock::duration::zero())
        slow();
    // Once the program shows it is busy, the calls need no helper.
    if (s.toldSlow || !thread)
        return call();
    s.onHelper = true;
    return thread->call(call, patience, slow);
}

} // namespace odbc
