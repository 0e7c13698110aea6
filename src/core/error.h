#pragma once

// The base of every error the program's libraries throw: its message is the
// exact text the user is shown. The guard that enters every event handler
// catches it; kinds below it add what their callers need to tell them apart
// (the driver's diagnostics, for one).

#include <QByteArray>
#include <QString>
#include <exception>

namespace core {

class Error : public std::exception
{
public:
    explicit Error(QString message);

    const QString& message() const { return m_message; }
    // The message as UTF-8, for std::exception's callers.
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

// The user stopped the action when asked, and was shown all there is to
// know: the guard ends the handler without a report.
class Cancelled : public Error
{
public:
    using Error::Error;
};

} // namespace core
