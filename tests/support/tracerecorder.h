#pragma once

// Records what reaches the driver while it lives (see odbc/trace.h).

#include "odbc/trace.h"

#include <QStringList>

namespace testsupport {

class TraceRecorder
{
public:
    TraceRecorder();
    ~TraceRecorder();

    const QList<odbc::TraceEvent>& events() const { return m_events; }
    // Executed statements, each as "text | value, value".
    QStringList statements() const;
    void clear() { m_events.clear(); }

private:
    QList<odbc::TraceEvent> m_events;
};

} // namespace testsupport
