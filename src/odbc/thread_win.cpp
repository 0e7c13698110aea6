#include "odbc/thread.h"

#include <thread>

namespace odbc {

void startDetachedThread(std::function<void()> run)
{
    // Windows delivers no signals to threads: Ctrl+C and closing the console
    // reach the process through its own handler thread, whatever this one does.
    std::thread(std::move(run)).detach();
}

} // namespace odbc
