#include "odbc/textencoding.h"

#include <cstring>
#include <langinfo.h>

namespace odbc {

bool clientCharsetIsUtf8()
{
    // The character set of LC_CTYPE as it is now: set from the environment
    // by the application at start, and again by the driver as it connects.
    const char* set = nl_langinfo(CODESET);
    return set && std::strcmp(set, "UTF-8") == 0;
}

} // namespace odbc
