#include "odbc/waiting.h"

#include "odbc/thread.h"

#include <condition_variable>
#include <exception>
#include <mutex>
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

// What the helper tells the watcher while one call runs.
struct Watch
{
    Clock::duration patience;   // until the first word to the watcher
    std::function<void()> slow; // empty once the operation was told slow
    const SlowCallWatcher& watcher;
};

// One helper thread running one call at a time; never stopped, so that no
// exit path waits on it. A thread whose call was abandoned finishes it alone
// and then ends; the next call gets a new thread.
class CallThread
{
public:
    CallThread()
    {
        startDetachedThread([this] { run(); });
    }

    // Runs `job`; nullopt when the wait for it was abandoned (only with a
    // `leftOver`). What the job throws is thrown here.
    std::optional<SQLRETURN> call(std::function<SQLRETURN()> job,
                                  const std::function<void()>& cancel,
                                  std::function<void(SQLRETURN)> leftOver,
                                  CallInProgress::Stopping stopping, const Watch& watch,
                                  const std::function<void()>& meanwhile)
    {
        const Clock::time_point started = Clock::now();
        std::unique_lock lock(m_mutex);
        m_job = std::move(job);
        m_leftOver = std::move(leftOver);
        m_wake = watch.watcher.wake;
        m_hasJob = true;
        m_done = false;
        m_changed.notify_all();
        auto done = [this] { return m_done; };
        std::exception_ptr callerFailure;
        if (meanwhile) {
            lock.unlock();
            try {
                meanwhile();
            } catch (...) {
                callerFailure = std::current_exception();
            }
            lock.lock();
        }
        if (m_changed.wait_until(lock, started + watch.patience, done))
            return result(callerFailure);
        lock.unlock();

        if (watch.slow && !callerFailure) {
            try {
                watch.slow();
            } catch (...) {
                callerFailure = std::current_exception();
            }
        }
        bool abandoned = false;
        CallInProgress progress(stopping, started, [&] {
            if (stopping == CallInProgress::Stopping::Abandon ||
                stopping == CallInProgress::Stopping::Disconnect) {
                abandoned = true;
                return;
            }
            // Only while the call runs: the statement is another one's after it.
            std::lock_guard guard(m_mutex);
            if (!m_done)
                cancel();
        });
        bool toldWaiting = false;
        const auto every = std::chrono::milliseconds(watch.watcher.waitingEveryMs);
        lock.lock();
        while (!callerFailure && watch.watcher.waiting && !m_done) {
            lock.unlock();
            try {
                toldWaiting = true;
                watch.watcher.waiting(progress);
            } catch (...) {
                callerFailure = std::current_exception();
            }
            lock.lock();
            if (abandoned && !m_done) {
                m_abandoned = true; // run() ends the call alone from here
                lock.unlock();
                tellWaited(toldWaiting, watch);
                return std::nullopt;
            }
            if (!watch.watcher.wake)
                m_changed.wait_for(lock, every, done);
        }
        // The job still runs on what the caller holds: wait for it.
        m_changed.wait(lock, done);
        lock.unlock();
        tellWaited(toldWaiting, watch);
        lock.lock();
        return result(callerFailure);
    }

private:
    static void tellWaited(bool toldWaiting, const Watch& watch)
    {
        if (toldWaiting && watch.watcher.waited)
            watch.watcher.waited();
    }

    // Called with the lock held, once the job is done. A failure on the
    // caller's side (the watcher's, or its work meanwhile) is the one told.
    SQLRETURN result(std::exception_ptr callerFailure)
    {
        m_leftOver = nullptr;
        if (callerFailure) {
            m_failure = nullptr;
            std::rethrow_exception(callerFailure);
        }
        if (m_failure)
            std::rethrow_exception(std::exchange(m_failure, nullptr));
        return m_result;
    }

    void run()
    {
        isHelperThread = true;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_hasJob; });
            m_hasJob = false;
            std::function<SQLRETURN()> job = std::move(m_job);
            lock.unlock();
            SQLRETURN rc = SQL_ERROR;
            std::exception_ptr failure;
            try {
                rc = job();
            } catch (...) {
                // Escaping this thread would end the program: the caller gets it.
                failure = std::current_exception();
            }
            job = nullptr;
            lock.lock();
            if (m_abandoned) {
                std::function<void(SQLRETURN)> leftOver = std::move(m_leftOver);
                lock.unlock();
                try {
                    leftOver(failure ? SQL_ERROR : rc);
                } catch (...) {
                    // Nobody is left to tell.
                }
                delete this;
                return;
            }
            m_result = rc;
            m_failure = std::move(failure);
            m_done = true;
            m_changed.notify_all();
            if (m_wake)
                m_wake();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<SQLRETURN()> m_job;
    std::function<void(SQLRETURN)> m_leftOver;
    std::function<void()> m_wake;
    bool m_hasJob = false;
    SQLRETURN m_result = SQL_SUCCESS;
    std::exception_ptr m_failure;
    bool m_done = false;
    bool m_abandoned = false;
};

CallThread*& helperSlot()
{
    static CallThread* thread = nullptr;
    return thread;
}

CallThread* helper()
{
    CallThread*& thread = helperSlot();
    if (!thread) {
        try {
            thread = new CallThread;
        } catch (const std::exception&) {
            return nullptr; // no thread to be had: calls run here, as without a watcher
        }
    }
    return thread;
}

// Runs `call` here, then `meanwhile` whatever became of it.
SQLRETURN callHere(const std::function<SQLRETURN()>& call, const std::function<void()>& meanwhile)
{
    if (!meanwhile)
        return call();
    SQLRETURN rc;
    try {
        rc = call();
    } catch (...) {
        meanwhile();
        throw;
    }
    meanwhile();
    return rc;
}

std::optional<SQLRETURN> wait(const std::function<SQLRETURN()>& call,
                              const std::function<void()>& cancel,
                              std::function<void(SQLRETURN)> leftOver,
                              CallInProgress::Stopping stopping,
                              const std::function<void()>& meanwhile = {})
{
    State& s = state();
    // The watcher told while the helper runs a call must not call the
    // database: two threads would be in the driver on one connection.
    if (s.inCall && s.onHelper && !isHelperThread)
        throw std::logic_error("A database call was made while another one is still running.");
    // A call from the watcher itself, or with nothing to watch, runs here.
    if (!s.watcher.slow || s.inCall)
        return callHere(call, meanwhile);
    if (!s.operationStart) {
        s.operationStart = Clock::now();
        if (s.watcher.operationStarted)
            s.watcher.operationStarted();
    }
    CallThread* thread = helper();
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
    Clock::duration patience =
        *s.operationStart + std::chrono::milliseconds(s.watcher.afterMs) - Clock::now();
    if (!s.toldSlow && patience <= Clock::duration::zero())
        slow(); // between calls: nothing runs on the helper yet
    if (!thread)
        return callHere(call, meanwhile);
    // Once the program shows it is busy, the call is watched from its start.
    if (s.toldSlow)
        patience = std::chrono::milliseconds(s.watcher.waitingEveryMs);
    s.onHelper = true;
    std::optional<SQLRETURN> result =
        thread->call(call, cancel, std::move(leftOver), stopping,
                     {patience, s.toldSlow ? std::function<void()>() : slow, s.watcher}, meanwhile);
    if (!result)
        helperSlot() = nullptr; // the thread ends with the abandoned call
    return result;
}

} // namespace

CallInProgress::CallInProgress(Stopping stopping, std::chrono::steady_clock::time_point started,
                               std::function<void()> stop)
    : m_stopping(stopping), m_stop(std::move(stop)), m_started(started)
{
}

std::chrono::steady_clock::duration CallInProgress::elapsed() const
{
    return Clock::now() - m_started;
}

void CallInProgress::stop()
{
    if (m_stopping == Stopping::None || std::exchange(m_stopRequested, true))
        return;
    m_stop();
}

void setSlowCallWatcher(SlowCallWatcher watcher)
{
    state().watcher = std::move(watcher);
    endOperation();
}

void endOperation()
{
    State& s = state();
    s.operationStart.reset();
    s.toldSlow = false;
}

namespace {
CallInProgress::Stopping stoppingOf(const std::function<void()>& cancel)
{
    return cancel ? CallInProgress::Stopping::Cancel : CallInProgress::Stopping::None;
}
} // namespace

SQLRETURN waitFor(const std::function<SQLRETURN()>& call, const std::function<void()>& cancel)
{
    return *wait(call, cancel, {}, stoppingOf(cancel));
}

SQLRETURN waitForWhile(const std::function<SQLRETURN()>& call, const std::function<void()>& cancel,
                       const std::function<void()>& meanwhile)
{
    return *wait(call, cancel, {}, stoppingOf(cancel), meanwhile);
}

std::optional<SQLRETURN> waitForUnlessAbandoned(std::function<SQLRETURN()> call,
                                                std::function<void(SQLRETURN)> leftOver,
                                                CallInProgress::Stopping stopping)
{
    return wait(call, {}, std::move(leftOver), stopping);
}

} // namespace odbc
