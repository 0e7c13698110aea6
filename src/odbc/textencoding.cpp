/*
 * Chooses UTF-16 unless both client and server encodings allow UTF-8.
 */
#include "odbc/textencoding.h"

namespace odbc {

TextEncoding fetchedTextEncoding(const QString& serverEncoding, bool clientUtf8)
{
    // An unknown encoding is treated like SQL_ASCII, in any letter case.
    const bool encoded =
        !serverEncoding.isEmpty() && serverEncoding.compare(u"SQL_ASCII", Qt::CaseInsensitive) != 0;
    return clientUtf8 && encoded ? TextEncoding::Utf8 : TextEncoding::Utf16;
}

} // namespace odbc
