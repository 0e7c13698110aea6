#pragma once

// The diagnostic records of a failed ODBC call, and their text in the form
// every database message of the program uses:
//  " ODBC error details: LastReturnCode: SQL_ERROR; Record 1: SqlState: ...; NativeError: ...;
//  Message: ...;"

#include "odbc/driver.h"

#include <QList>
#include <QString>

namespace odbc {

struct DiagRecord
{
    QString sqlState;
    qint32 nativeError = 0;
    QString message;
};

struct Diagnostics
{
    SQLRETURN returnCode = SQL_SUCCESS;
    QList<DiagRecord> records;

    // Reads every record of the handle; call it right after the failed call,
    // before anything else touches the handle.
    static Diagnostics read(const Driver& driver, SQLSMALLINT handleType, SQLHANDLE handle,
                            SQLRETURN returnCode);
    QString text() const;
    // The SQLSTATE of the first record, empty when there is none.
    QString sqlState() const;
};

QString returnCodeName(SQLRETURN rc);

} // namespace odbc
