/*
 * Hands the text to core::Error and keeps the diagnostics beside it.
 */
#include "odbc/error.h"

namespace odbc {

Error::Error(QString message, Diagnostics diagnostics)
    : core::Error(std::move(message)), m_diagnostics(std::move(diagnostics))
{
}

} // namespace odbc
