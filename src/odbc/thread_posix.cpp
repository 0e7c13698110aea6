#include "odbc/thread.h"

#include <csignal>
#include <pthread.h>
#include <thread>

namespace odbc {

void startDetachedThread(std::function<void()> run)
{
    // The new thread blocks every signal: SIGINT, SIGTERM, SIGCHLD and the
    // rest go to the program's own thread, where Qt and the program handle
    // them, not to a thread that may be blocked inside the driver.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    struct Restore
    {
        sigset_t& mask;
        ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } restore{old};
    std::thread(std::move(run)).detach();
}

} // namespace odbc
