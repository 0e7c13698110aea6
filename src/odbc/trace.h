#pragma once

// A hook that sees what is sent to the driver: every statement as the driver
// receives it with its bound values, and the connection and transaction calls.
// Tests install it to check exact statements; the program leaves it unset.

#include "odbc/value.h"

#include <QList>
#include <QString>
#include <functional>

namespace odbc {

struct TraceEvent
{
    enum Kind
    {
        Connect,
        Disconnect,
        Execute,
        Commit,
        Rollback
    };
    Kind kind;
    QString text; // the statement, or empty
    QList<Value> parameters;
};

using TraceHook = std::function<void(const TraceEvent&)>;

void setTraceHook(TraceHook hook);
void trace(const TraceEvent& event);

} // namespace odbc
