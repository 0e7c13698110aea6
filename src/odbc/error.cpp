#include "odbc/error.h"

namespace odbc {

Error::Error(QString message, Diagnostics diagnostics)
    : m_message(std::move(message)), m_diagnostics(std::move(diagnostics)),
      m_what(m_message.toUtf8())
{
}

} // namespace odbc
