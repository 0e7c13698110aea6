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

const char* const kRefused = "A database call was made while another one is still running.";
} // namespace

namespace {
// The helper whose call runs on this thread, if any.
thread_local void* runningHelper = nullptr;
} // namespace

// One helper thread running one call at a time. A thread whose call was given
// up finishes it alone and then ends; the waiter takes a new one for its next
// call. An idle one ends when its waiter does.
class Waiter::Helper
{
public:
    Helper()
    {
        startDetachedThread([this] { run(); });
    }

    // From the job: what is left of it cannot be cancelled.
    void cancellableNoMore()
    {
        std::lock_guard lock(m_mutex);
        m_cancellable = false;
    }

    // The thread ends (and this with it) once its call, if any, is over.
    void quit()
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        m_changed.notify_all();
    }

    // Runs `job`, telling `host` once it has outlasted `patience`; nullopt
    // when the wait for it was given up. What the job throws is thrown here.
    std::optional<SQLRETURN> call(std::function<SQLRETURN()> job,
                                  const std::function<void()>& cancel,
                                  std::function<void(SQLRETURN)> leftOver, core::Stopping stopping,
                                  core::WaitHost& host, Clock::duration patience,
                                  const std::function<void()>& meanwhile)
    {
        Progress progress(*this, stopping, cancel);
        std::unique_lock lock(m_mutex);
        m_cancellable = stopping != core::Stopping::Cancel && static_cast<bool>(cancel);
        m_job = std::move(job);
        m_leftOver = std::move(leftOver);
        m_host = &host;
        m_hasJob = true;
        m_done = false;
        // Told once the lock is given up, so that the helper does not wake
        // only to wait for it: each hand-over costs the fewest switches.
        lock.unlock();
        m_changed.notify_all();
        auto done = [this] { return m_done; };
        std::exception_ptr callerFailure;
        if (meanwhile) {
            try {
                meanwhile();
            } catch (...) {
                callerFailure = std::current_exception();
            }
        }
        lock.lock();
        if (m_changed.wait_until(lock, progress.started + patience, done))
            return result(callerFailure);
        while (!callerFailure && !m_done) {
            // Only while the host delivers events does the end of the call
            // need to wake its event loop; before, the condition does.
            m_hostWaits = true;
            lock.unlock();
            try {
                host.callWaits(progress);
            } catch (...) {
                callerFailure = std::current_exception();
            }
            lock.lock();
            m_hostWaits = false;
            if (progress.givenUp && !m_done) {
                m_givenUp = true; // run() ends the call alone from here
                return std::nullopt;
            }
        }
        // The job still runs on what the caller holds: wait for it.
        m_changed.wait(lock, done);
        return result(callerFailure);
    }

private:
    // The call as the host sees it.
    struct Progress final : core::WaitingCall
    {
        Progress(Helper& helper, core::Stopping stopping, const std::function<void()>& cancel)
            : helper(helper), how(stopping), cancel(cancel)
        {
        }
        core::Stopping stopping() const override
        {
            std::lock_guard lock(helper.m_mutex);
            return helper.m_cancellable ? core::Stopping::Cancel : how;
        }
        Clock::duration elapsed() const override { return Clock::now() - started; }
        void stop() override
        {
            if (how == core::Stopping::None)
                return;
            {
                std::lock_guard lock(helper.m_mutex);
                // Only while the call runs, and only before the part that
                // cannot be cancelled: the driver would close what the call
                // is using, and the statement is another one's after it.
                const bool cancelling = how == core::Stopping::Cancel || helper.m_cancellable;
                if (cancelling) {
                    if (!std::exchange(cancelAsked, true) && !helper.m_done)
                        cancel();
                    return;
                }
            }
            givenUp = true;
        }

        Helper& helper;
        const core::Stopping how;
        const std::function<void()>& cancel;
        const Clock::time_point started = Clock::now();
        bool cancelAsked = false;
        bool givenUp = false;
    };

    // Called with the lock held, once the job is done. A failure on the
    // caller's side (the host's, or its work meanwhile) is the one told.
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
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_hasJob || m_quit; });
            if (!m_hasJob) {
                lock.unlock();
                delete this;
                return;
            }
            m_hasJob = false;
            std::function<SQLRETURN()> job = std::move(m_job);
            lock.unlock();
            SQLRETURN rc = SQL_ERROR;
            std::exception_ptr failure;
            runningHelper = this;
            try {
                rc = job();
            } catch (...) {
                // Escaping this thread would end the program: the caller gets it.
                failure = std::current_exception();
            }
            runningHelper = nullptr;
            job = nullptr;
            lock.lock();
            m_cancellable = false;
            if (m_givenUp) {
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
            // The host is woken with the lock held, so that the caller, which
            // needs the lock to return, cannot end (and a host of its own
            // cannot go) before the host is told; the condition is told once
            // the lock is given up, so that the caller does not wake only to
            // wait for it.
            if (m_hostWaits)
                m_host->wake();
            lock.unlock();
            m_changed.notify_all();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<SQLRETURN()> m_job;
    std::function<void(SQLRETURN)> m_leftOver;
    core::WaitHost* m_host = nullptr;
    bool m_hasJob = false;
    SQLRETURN m_result = SQL_SUCCESS;
    std::exception_ptr m_failure;
    bool m_done = false;
    bool m_hostWaits = false; // the caller is in the host's callWaits()
    bool m_givenUp = false;
    bool m_quit = false;
    // The call may still be cancelled, though the wait for it may be given
    // up once it cannot (runUnlessGivenUp's `cancelBefore`).
    bool m_cancellable = false;
};

void Waiter::cancellableNoMore()
{
    if (runningHelper)
        static_cast<Helper*>(runningHelper)->cancellableNoMore();
}

Waiter::~Waiter()
{
    if (m_helper)
        m_helper->quit();
}

namespace {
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
} // namespace

std::optional<SQLRETURN> Waiter::wait(const std::function<SQLRETURN()>& call,
                                      const std::function<void()>& cancel,
                                      std::function<void(SQLRETURN)> leftOver,
                                      core::Stopping stopping,
                                      const std::function<void()>& meanwhile)
{
    // Work the caller runs while the helper has the connection must not call
    // the driver on it: two threads would be in the driver on one connection.
    if (m_inCall && m_onHelper)
        throw std::logic_error(kRefused);
    core::WaitHost* host = core::waitHost();
    if (!host || m_inCall)
        return callHere(call, meanwhile);
    const Clock::duration patience = host->callBegins();
    m_inCall = true;
    struct Done
    {
        Waiter& w;
        core::WaitHost& host;
        ~Done()
        {
            w.m_inCall = w.m_onHelper = false;
            host.callEnded();
        }
    } done{*this, *host};
    if (!m_helper) {
        try {
            m_helper = new Helper;
        } catch (const std::exception&) {
            return callHere(call, meanwhile); // no thread to be had: the call runs here
        }
    }
    m_onHelper = true;
    std::optional<SQLRETURN> result =
        m_helper->call(call, cancel, std::move(leftOver), stopping, *host, patience, meanwhile);
    if (!result)
        m_helper = nullptr; // the thread ends with the call given up
    return result;
}

SQLRETURN Waiter::run(const std::function<SQLRETURN()>& call, const std::function<void()>& cancel,
                      const std::function<void()>& meanwhile)
{
    return *wait(call, cancel, {}, cancel ? core::Stopping::Cancel : core::Stopping::None,
                 meanwhile);
}

std::optional<SQLRETURN> Waiter::runUnlessGivenUp(std::function<SQLRETURN()> call,
                                                  std::function<void(SQLRETURN)> leftOver,
                                                  core::Stopping stopping,
                                                  const std::function<void()>& cancelBefore)
{
    return wait(call, cancelBefore, std::move(leftOver), stopping, {});
}

} // namespace odbc
