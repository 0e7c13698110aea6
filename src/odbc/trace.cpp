/*
 * Hands each traced event to one process-wide hook, or drops it while none is set.
 */
#include "odbc/trace.h"

namespace odbc {

namespace {
TraceHook& hook()
{
    static TraceHook h;
    return h;
}
} // namespace

void setTraceHook(TraceHook h)
{
    hook() = std::move(h);
}

void trace(const TraceEvent& event)
{
    if (hook())
        hook()(event);
}

} // namespace odbc
