#include "core/waiting.h"

#include <utility>

namespace core {

namespace {
// The one process-wide piece of the wait: set at start-up (and by tests).
WaitHost* installed = nullptr;
} // namespace

WaitHost* waitHost()
{
    return installed;
}

WaitHost* installWaitHost(WaitHost* host)
{
    return std::exchange(installed, host);
}

} // namespace core
