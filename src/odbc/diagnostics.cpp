/*
 * Turns the return code of an ODBC call and the records left on its handle into one value, from
 * which the message text and the first SQLSTATE are taken. Only the reading needs the driver; the
 * rest works on the copy, so it still holds after the handle is reused or freed.
 */
#include "odbc/diagnostics.h"

namespace odbc {

// A code outside the list comes back as its number, so the text still shows it.
QString returnCodeName(SQLRETURN rc)
{
    switch (rc) {
    case SQL_SUCCESS:
        return QStringLiteral("SQL_SUCCESS");
    case SQL_SUCCESS_WITH_INFO:
        return QStringLiteral("SQL_SUCCESS_WITH_INFO");
    case SQL_ERROR:
        return QStringLiteral("SQL_ERROR");
    case SQL_INVALID_HANDLE:
        return QStringLiteral("SQL_INVALID_HANDLE");
    case SQL_NO_DATA:
        return QStringLiteral("SQL_NO_DATA");
    case SQL_NEED_DATA:
        return QStringLiteral("SQL_NEED_DATA");
    case SQL_STILL_EXECUTING:
        return QStringLiteral("SQL_STILL_EXECUTING");
    default:
        return QString::number(rc);
    }
}

Diagnostics Diagnostics::read(const Driver& driver, SQLSMALLINT handleType, SQLHANDLE handle,
                              SQLRETURN returnCode)
{
    Diagnostics d;
    d.returnCode = returnCode;
    // Without a usable handle there is nothing to ask: the result carries the return code and no
    // records.
    if (!handle || returnCode == SQL_INVALID_HANDLE)
        return d;
    // Records count from 1; the loop ends at the first number the driver has none for.
    for (SQLSMALLINT n = 1;; ++n) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        QList<SQLWCHAR> text(512);
        SQLSMALLINT length = 0;
        SQLRETURN rc = driver.GetDiagRecW(handleType, handle, n, state, &native, text.data(),
                                          SQLSMALLINT(text.size()), &length);
        // The length leaves out the terminator: a message of 600 units does not fit in 512 and is
        // read again with room for 601.
        if (rc == SQL_SUCCESS_WITH_INFO && length >= text.size()) {
            text.resize(length + 1);
            rc = driver.GetDiagRecW(handleType, handle, n, state, &native, text.data(),
                                    SQLSMALLINT(text.size()), &length);
        }
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
            break;
        length = qBound<SQLSMALLINT>(0, length, SQLSMALLINT(text.size() - 1));
        d.records.append(
            {QString::fromUtf16(reinterpret_cast<const char16_t*>(state), 5), native,
             QString::fromUtf16(reinterpret_cast<const char16_t*>(text.data()), length)});
    }
    return d;
}

QString Diagnostics::text() const
{
    QString s =
        QStringLiteral(" ODBC error details: LastReturnCode: %1;").arg(returnCodeName(returnCode));
    for (qsizetype i = 0; i < records.size(); ++i) {
        const DiagRecord& r = records[i];
        s += QStringLiteral(" Record %1: SqlState: %2; NativeError: %3; Message: %4;")
                 .arg(i + 1)
                 .arg(r.sqlState)
                 .arg(r.nativeError)
                 .arg(r.message);
    }
    return s;
}

QString Diagnostics::sqlState() const
{
    return records.isEmpty() ? QString() : records.first().sqlState;
}

} // namespace odbc
