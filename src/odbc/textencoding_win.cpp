#include "odbc/textencoding.h"

namespace odbc {

bool clientCharsetIsUtf8()
{
    // The Windows driver gives SQL_C_CHAR text in the ANSI code page. Under
    // wine the Linux driver answers instead, so asking it would test a path
    // no Windows user runs: decided here, at build time.
    return false;
}

} // namespace odbc
