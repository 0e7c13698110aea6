#pragma once

// A failure the driver reported: besides the user's text it keeps the
// diagnostics, so callers can tell a lost connection from a refused row.

#include "core/error.h"
#include "odbc/diagnostics.h"

namespace odbc {

class Error : public core::Error
{
public:
    explicit Error(QString message, Diagnostics diagnostics = {});

    const Diagnostics& diagnostics() const { return m_diagnostics; }
    QString sqlState() const { return m_diagnostics.sqlState(); }

private:
    Diagnostics m_diagnostics;
};

} // namespace odbc
