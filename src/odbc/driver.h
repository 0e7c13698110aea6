#pragma once

// The ODBC driver manager, loaded at run time so that a machine without it
// gets a clear message instead of a start-up failure. Holds the entry points
// the program uses; nothing else in the program touches the library.

#include "odbc/sqlheaders.h"

#include <QString>
#include <memory>

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC wide characters must be UTF-16");

namespace odbc {

struct Driver
{
    // The library tried when none is named: libodbc.so.2, odbc32.dll on Windows.
    static QString defaultFileName();
    // Loads the driver manager; throws Error naming the file when it cannot.
    static std::shared_ptr<const Driver> load(const QString& fileName);
    // The default driver manager, loaded once on first use.
    static std::shared_ptr<const Driver> shared();

    SQLRETURN(SQL_API* AllocHandle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*) = nullptr;
    SQLRETURN(SQL_API* FreeHandle)(SQLSMALLINT, SQLHANDLE) = nullptr;
    SQLRETURN(SQL_API* SetEnvAttr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
    SQLRETURN(SQL_API* SetConnectAttrW)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
    SQLRETURN(SQL_API* GetConnectAttrW)
    (SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*) = nullptr;
    SQLRETURN(SQL_API* DriverConnectW)
    (SQLHDBC, SQLHWND, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*,
     SQLUSMALLINT) = nullptr;
    SQLRETURN(SQL_API* Disconnect)(SQLHDBC) = nullptr;
    SQLRETURN(SQL_API* EndTran)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT) = nullptr;
    SQLRETURN(SQL_API* GetDiagRecW)
    (SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR*, SQLINTEGER*, SQLWCHAR*, SQLSMALLINT,
     SQLSMALLINT*) = nullptr;
    SQLRETURN(SQL_API* ExecDirectW)(SQLHSTMT, SQLWCHAR*, SQLINTEGER) = nullptr;
    SQLRETURN(SQL_API* PrepareW)(SQLHSTMT, SQLWCHAR*, SQLINTEGER) = nullptr;
    SQLRETURN(SQL_API* Execute)(SQLHSTMT) = nullptr;
    // Called from another thread than the one running the statement.
    SQLRETURN(SQL_API* Cancel)(SQLHSTMT) = nullptr;
    SQLRETURN(SQL_API* BindParameter)
    (SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT,
     SQLPOINTER, SQLLEN, SQLLEN*) = nullptr;
    SQLRETURN(SQL_API* NumResultCols)(SQLHSTMT, SQLSMALLINT*) = nullptr;
    SQLRETURN(SQL_API* DescribeColW)
    (SQLHSTMT, SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*, SQLULEN*,
     SQLSMALLINT*, SQLSMALLINT*) = nullptr;
    SQLRETURN(SQL_API* ColAttributeW)
    (SQLHSTMT, SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*,
     SQLLEN*) = nullptr;
    SQLRETURN(SQL_API* Fetch)(SQLHSTMT) = nullptr;
    SQLRETURN(SQL_API* GetData)
    (SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) = nullptr;
    SQLRETURN(SQL_API* RowCount)(SQLHSTMT, SQLLEN*) = nullptr;
    SQLRETURN(SQL_API* FreeStmt)(SQLHSTMT, SQLUSMALLINT) = nullptr;
    SQLRETURN(SQL_API* SetStmtAttrW)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
    SQLRETURN(SQL_API* BindCol)
    (SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) = nullptr;

    QString fileName;
};

} // namespace odbc
