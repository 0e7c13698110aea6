/*
 * Gathers the events the odbc layer passes to its trace hook and renders the executed ones as
 * text.
 */
#include "support/tracerecorder.h"

namespace testsupport {

TraceRecorder::TraceRecorder()
{
    odbc::setTraceHook([this](const odbc::TraceEvent& e) { m_events.append(e); });
}

TraceRecorder::~TraceRecorder()
{
    // The hook captured this object, so it must not outlive it.
    odbc::setTraceHook({});
}

QStringList TraceRecorder::statements() const
{
    QStringList result;
    for (const odbc::TraceEvent& e : m_events) {
        if (e.kind != odbc::TraceEvent::Execute)
            continue;
        QStringList values;
        for (const odbc::Value& v : e.parameters)
            values << odbc::describe(v);
        // A statement without parameters still ends in " | ".
        result << e.text + QStringLiteral(" | ") + values.join(QStringLiteral(", "));
    }
    return result;
}

} // namespace testsupport
