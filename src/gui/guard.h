#pragma once

// The guard every event handler of the program runs under. An error raised in
// the handler ends it and is shown in the top-level error report: OK goes back
// to the program in whatever state the handler left; Cancel, Escape or the
// close box end the program at once with exit code 0, running no close
// handler. An error raised while the report is up ends the program too.
// Nothing thrown in a handler ever reaches Qt.

#include <QObject>
#include <QString>
#include <functional>
#include <type_traits>

namespace gui {

// Runs the handler; returns false when it raised an error (already reported),
// or when it was reached while another handler waits on the database (see
// operation.h), which it is not run for.
bool guard(const std::function<void()>& handler) noexcept;

// The report's text: the message, a "." when missing, an empty line, and the
// two lines telling what OK and Cancel do.
QString errorReportText(const QString& message);

// Shows the report for a message; ends the program unless OK is pressed.
void reportError(const QString& message) noexcept;

// How the program ends from the report; tests replace it to stay alive.
void setTerminate(std::function<void(int exitCode)> terminate);
std::function<void(int exitCode)> terminateFunction();

// Connects a signal to a handler that runs under the guard; a handler that
// takes the signal's arguments gets them.
template <typename Sender, typename Signal, typename Handler>
void onSignal(Sender* sender, Signal signal, QObject* context, Handler handler)
{
    if constexpr (std::is_invocable_v<Handler>)
        QObject::connect(sender, signal, context, [handler]() { guard(handler); });
    else
        QObject::connect(sender, signal, context,
                         [handler](auto... arguments) { guard([&] { handler(arguments...); }); });
}

} // namespace gui
