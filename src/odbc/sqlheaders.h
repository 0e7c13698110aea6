#pragma once

// The ODBC headers. Windows' own sql.h uses the Windows types without
// declaring them, so <windows.h> comes first there (with NOMINMAX and
// WIN32_LEAN_AND_MEAN, which the build defines for every Windows file).

#if defined(_WIN32)
#include <windows.h>
#endif

#include <sql.h>
#include <sqlext.h>
