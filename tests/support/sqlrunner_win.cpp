/*
 * Runs SQL scripts over a direct ODBC connection and formats the results as psql's unaligned,
 * tuples-only text. runSql() opens one connection and one statement handle, executes the scripts
 * in order on that handle, and has readResult() turn each result set into lines. The first error
 * fails the test, discards the output gathered so far and returns an empty string. A local guard
 * frees the handles on every way out.
 */
#include "odbc/sqlheaders.h"
#include "support/sqlrunner.h"

#include <gtest/gtest.h>

// Linked against odbc32 directly: this client shares nothing with the
// program's own ODBC layer, so it checks what the server holds on its own.

namespace testsupport {

namespace {

QString diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    QString text;
    SQLWCHAR state[6], message[1024];
    SQLINTEGER native;
    SQLSMALLINT length;
    // Diagnostic records count from 1, and the loop ends at the first return other than
    // SQL_SUCCESS, such as SQL_NO_DATA past the last record. The buffer size is passed in
    // characters, not bytes.
    for (SQLSMALLINT i = 1; SQLGetDiagRecW(type, handle, i, state, &native, message,
                                           SQLSMALLINT(std::size(message)), &length) == SQL_SUCCESS;
         ++i)
        text += QString::fromWCharArray(reinterpret_cast<wchar_t*>(message), length) + ' ';
    return text.trimmed();
}

QString fromWide(const std::u16string& s)
{
    return QString::fromStdU16String(s);
}

// One result as psql -A -t prints it: columns joined by "|", nulls empty.
QString readResult(SQLHSTMT statement)
{
    SQLSMALLINT columns = 0;
    SQLNumResultCols(statement, &columns);
    // A statement such as an update or a create table has no columns, so there is nothing to
    // fetch.
    if (columns == 0)
        return {};
    QStringList rows;
    while (SQL_SUCCEEDED(SQLFetch(statement))) {
        QStringList row;
        for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(columns); ++c) {
            std::u16string value;
            char16_t chunk[4096];
            SQLLEN length = 0;
            SQLRETURN rc;
            // A long value arrives in pieces: each SQLGetData call continues where the last one
            // stopped, until one returns SQL_SUCCESS for the final piece.
            while (SQL_SUCCEEDED(
                rc = SQLGetData(statement, c, SQL_C_WCHAR, chunk, sizeof chunk, &length))) {
                if (length == SQL_NULL_DATA)
                    break;
                // A full buffer ends in a terminator that is not data. For 5000 characters the
                // first call reports 10000 bytes against a buffer of 8192, so 8190 bytes (4095
                // characters) are taken; the second reports 1810 bytes, the remaining 905.
                const SQLLEN got = (length == SQL_NO_TOTAL || length >= SQLLEN(sizeof chunk))
                                       ? SQLLEN(sizeof chunk) - SQLLEN(sizeof(char16_t))
                                       : length;
                value.append(chunk, size_t(got) / sizeof(char16_t));
                if (rc == SQL_SUCCESS)
                    break;
            }
            row << fromWide(value);
        }
        rows << row.join('|');
    }
    return rows.join('\n');
}

} // namespace

QString runSql(const QStringList& scripts, const QString& port)
{
    SQLHENV environment = SQL_NULL_HENV;
    SQLHDBC connection = SQL_NULL_HDBC;
    SQLHSTMT statement = SQL_NULL_HSTMT;
    // Holds references, so it sees the handles allocated after it and skips those still null. The
    // order matters: statement, then disconnect, then connection, then environment.
    struct Free
    {
        SQLHENV& e;
        SQLHDBC& c;
        SQLHSTMT& s;
        ~Free()
        {
            if (s)
                SQLFreeHandle(SQL_HANDLE_STMT, s);
            if (c) {
                SQLDisconnect(c);
                SQLFreeHandle(SQL_HANDLE_DBC, c);
            }
            if (e)
                SQLFreeHandle(SQL_HANDLE_ENV, e);
        }
    } free{environment, connection, statement};

    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment);
    // The ODBC version must be set before a connection can be allocated from the environment.
    SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                  0);
    SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection);
    // The superuser psql would be, every result read at once, and each
    // statement committed as psql commits it.
    QString text = QStringLiteral("DSN=PostgreSQL35W;UID=%1;UseDeclareFetch=0;Database=%2")
                       .arg(qEnvironmentVariable("PGUSER", QStringLiteral("postgres")),
                            qEnvironmentVariable("PGDATABASE", QStringLiteral("varnelo")));
    // A port in the connection string takes precedence over the one in the data source.
    if (!port.isEmpty())
        text += QStringLiteral(";Port=") + port;
    std::u16string wide = text.toStdU16String();
    if (!SQL_SUCCEEDED(SQLDriverConnectW(connection, nullptr,
                                         reinterpret_cast<SQLWCHAR*>(wide.data()), SQL_NTS, nullptr,
                                         0, nullptr, SQL_DRIVER_NOPROMPT))) {
        ADD_FAILURE() << "connecting for " << scripts.join(' ').toStdString()
                      << " failed: " << diagnostics(SQL_HANDLE_DBC, connection).toStdString();
        return {};
    }
    SQLAllocHandle(SQL_HANDLE_STMT, connection, &statement);
    QStringList results;
    for (const QString& script : scripts) {
        std::u16string sql = script.toStdU16String();
        const SQLRETURN rc =
            SQLExecDirectW(statement, reinterpret_cast<SQLWCHAR*>(sql.data()), SQL_NTS);
        // SQL_NO_DATA is no error here: an update or delete that touched no row returns it.
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
            ADD_FAILURE() << "SQL " << script.toStdString()
                          << " failed: " << diagnostics(SQL_HANDLE_STMT, statement).toStdString();
            return {};
        }
        // One script may hold several statements, so each of its results is read in turn; those
        // with empty text add no line.
        do {
            const QString result = readResult(statement);
            if (!result.isEmpty())
                results << result;
        } while (SQL_SUCCEEDED(SQLMoreResults(statement)));
        // Closes any open cursor so that the same handle can execute the next script.
        SQLFreeStmt(statement, SQL_CLOSE);
    }
    return results.join('\n');
}

} // namespace testsupport
