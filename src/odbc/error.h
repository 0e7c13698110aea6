#pragma once

// The one exception type of the program's libraries. Its message is the exact
// text the user is shown; when the failure came from the driver it also keeps
// the diagnostics, so callers can tell a lost connection from a refused row.

#include "odbc/diagnostics.h"

#include <QByteArray>
#include <QString>
#include <exception>

namespace odbc {

class Error : public std::exception
{
public:
    explicit Error(QString message, Diagnostics diagnostics = {});

    const QString& message() const { return m_message; }
    const Diagnostics& diagnostics() const { return m_diagnostics; }
    QString sqlState() const { return m_diagnostics.sqlState(); }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    Diagnostics m_diagnostics;
    QByteArray m_what;
};

} // namespace odbc
