#pragma once

// How fetched text comes from the driver: as UTF-16 (SQL_C_WCHAR), or as the
// UTF-8 bytes it arrives in (SQL_C_CHAR), which spares the driver's
// conversion to UTF-16 and ours back to UTF-8 in the row store.

#include <QString>

namespace odbc {

enum class TextEncoding
{
    Utf16,
    Utf8
};

// The process's character set is UTF-8: the Unicode driver then hands
// SQL_C_CHAR text over in UTF-8, straight as the server sent it when the
// locale's name says UTF-8, through the C library's conversion otherwise.
// In the C or POSIX locale that conversion fails on any letter beyond
// ASCII. Always false on Windows, whose driver gives SQL_C_CHAR text in the
// ANSI code page.
bool clientCharsetIsUtf8();

// How to fetch text from a database in `serverEncoding` (PostgreSQL's name,
// empty when not known). A SQL_ASCII database keeps bytes in no encoding,
// which only the conversion to UTF-16 turns into characters.
TextEncoding fetchedTextEncoding(const QString& serverEncoding, bool clientUtf8);

} // namespace odbc
