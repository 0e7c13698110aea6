#include "odbc/waiting.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace odbc {

namespace {

struct Watcher
{
    int afterMs = 0;
    std::function<void()> tell;
};

Watcher& watcher()
{
    static Watcher w;
    return w;
}

// One helper thread, started on first use, running one call at a time.
class CallThread
{
public:
    CallThread()
    {
        // Signals stay with the program's own thread.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        m_thread = std::thread([this] { run(); });
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }

    ~CallThread()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    SQLRETURN call(const std::function<SQLRETURN()>& job, const Watcher& w)
    {
        std::unique_lock lock(m_mutex);
        m_job = &job;
        m_done = false;
        m_changed.notify_all();
        if (!m_changed.wait_for(lock, std::chrono::milliseconds(w.afterMs), [this] { return m_done; })) {
            lock.unlock();
            w.tell();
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
            m_changed.wait(lock, [this] { return m_stop || m_job; });
            if (m_stop)
                return;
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
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace

void setSlowCallWatcher(int afterMs, std::function<void()> tell)
{
    watcher() = {afterMs, std::move(tell)};
}

SQLRETURN waitFor(const std::function<SQLRETURN()>& call)
{
    const Watcher& w = watcher();
    if (!w.tell)
        return call();
    static CallThread thread;
    return thread.call(call, w);
}

} // namespace odbc
