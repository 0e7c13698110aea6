/*
 * Runs SQL for the tests over an ODBC connection opened for each call, and returns the results as
 * text laid out as psql prints it. runSql executes the scripts in order on one statement handle
 * and has readResult turn each result into text; a failed connection or script is recorded in the
 * running test and gives an empty string. useDataSourceFile overwrites the file ODBCINI names,
 * once DataSourceFileRestorer has kept its contents to write back later.
 */
#include "odbc/sqlheaders.h"
#include "support/testplatform.h"

#include <QFile>
#include <cstdlib>
#include <gtest/gtest.h>

// Linked against odbc32 directly: this client shares nothing with the
// program's own ODBC layer, so it checks what the server holds on its own.

namespace testsupport {

namespace {

// ODBC numbers a handle's diagnostic records from 1, so the loop asks for one after another until
// a call returns something other than SQL_SUCCESS, as it does past the last record.
QString diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    QString text;
    SQLWCHAR state[6], message[1024];
    SQLINTEGER native;
    SQLSMALLINT length;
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
    // A statement such as an insert yields no columns; the empty text returned here is left out of
    // runSql's results.
    if (columns == 0)
        return {};
    // Noted before any row is read, because a boolean's "1" looks the same as a number's once
    // fetched. Columns count from 1 in ODBC but from 0 here.
    std::vector<bool> boolean;
    for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(columns); ++c) {
        SQLWCHAR type[64] = {};
        SQLSMALLINT length = 0;
        SQLColAttributeW(statement, c, SQL_DESC_TYPE_NAME, type, sizeof type, &length, nullptr);
        boolean.push_back(QString::fromWCharArray(reinterpret_cast<wchar_t*>(type)) == "bool");
    }
    QStringList rows;
    while (SQL_SUCCEEDED(SQLFetch(statement))) {
        QStringList row;
        for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(columns); ++c) {
            std::u16string value;
            char16_t chunk[4096];
            SQLLEN length = 0;
            SQLRETURN rc;
            // Repeated calls for one column return its successive parts; SQL_SUCCESS marks the
            // last one.
            while (SQL_SUCCEEDED(
                rc = SQLGetData(statement, c, SQL_C_WCHAR, chunk, sizeof chunk, &length))) {
                if (length == SQL_NULL_DATA)
                    break;
                // When a part does not fit, length is what was left before the call, or
                // SQL_NO_TOTAL, and the buffer ends in a terminator that must not be appended. A
                // text of 5000 UTF-16 units (10000 bytes) gives 8190 bytes, or 4095 units, first;
                // the second call reports 1810 bytes, the other 905.
                const SQLLEN got = (length == SQL_NO_TOTAL || length >= SQLLEN(sizeof chunk))
                                       ? SQLLEN(sizeof chunk) - SQLLEN(sizeof(char16_t))
                                       : length;
                value.append(chunk, size_t(got) / sizeof(char16_t));
                if (rc == SQL_SUCCESS)
                    break;
            }
            QString text = fromWide(value);
            // Booleans come as 1 and 0; psql shows t and f.
            if (boolean[c - 1] && length != SQL_NULL_DATA)
                text = text == QLatin1String("1") ? QStringLiteral("t") : QStringLiteral("f");
            row << text;
        }
        rows << row.join('|');
    }
    return rows.join('\n');
}

} // namespace

QString runSql(const QStringList& scripts, const QString& port, const QString& database)
{
    SQLHENV environment = SQL_NULL_HENV;
    SQLHDBC connection = SQL_NULL_HDBC;
    SQLHSTMT statement = SQL_NULL_HSTMT;
    // Holds references, so it sees the handles allocated after it and frees them on every return.
    // The order matters: ODBC wants the statement gone before its connection, and the connection
    // closed and freed before its environment.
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
    // ODBC refuses to allocate a connection until the environment's version is set.
    SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                  0);
    SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection);
    // The server psql would reach, by the same variables, as the superuser,
    // every result read at once; not through the data source, which a test
    // may point elsewhere.
    const QString text =
        QStringLiteral("Driver={PostgreSQL Unicode};Servername=%1;Port=%2;Database=%3;UID=%4;"
                       "UseDeclareFetch=0")
            .arg(qEnvironmentVariable("PGHOST", QStringLiteral("127.0.0.1")),
                 port.isEmpty() ? qEnvironmentVariable("PGPORT") : port,
                 database.isEmpty() ? qEnvironmentVariable("PGDATABASE", QStringLiteral("varnelo"))
                                    : database,
                 qEnvironmentVariable("PGUSER", QStringLiteral("postgres")));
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
        // SQL_NO_DATA is no failure: an update or delete that touched no rows returns it.
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
            ADD_FAILURE() << "SQL " << script.toStdString()
                          << " failed: " << diagnostics(SQL_HANDLE_STMT, statement).toStdString();
            return {};
        }
        // One script may hold several statements. For "set ...; explain ..." the first result is
        // empty and adds no line, so only the plan is returned.
        do {
            const QString result = readResult(statement);
            if (!result.isEmpty())
                results << result;
        } while (SQL_SUCCEEDED(SQLMoreResults(statement)));
        // Closes any open cursor, so that the next script can run on the same handle.
        SQLFreeStmt(statement, SQL_CLOSE);
    }
    return results.join('\n');
}

namespace {

// Puts the data source file back as it was when the test ends, passed or not,
// and at the latest when the process ends.
class DataSourceFileRestorer : public ::testing::EmptyTestEventListener
{
public:
    static void keep(const QString& file)
    {
        static DataSourceFileRestorer* restorer = [] {
            auto* r = new DataSourceFileRestorer;
            ::testing::UnitTest::GetInstance()->listeners().Append(r);
            std::atexit([] { restorer->restore(); });
            return r;
        }();
        // Only the first call in a test saves the file. A later one would find the contents the
        // test itself put there, and restoring those would lose the original.
        if (restorer->m_file.isEmpty()) {
            QFile f(file);
            if (f.open(QIODevice::ReadOnly)) {
                // Set only once the file could be opened, so restore() leaves a file alone that
                // was not read.
                restorer->m_file = file;
                restorer->m_contents = f.readAll();
            }
        }
    }
    void OnTestEnd(const ::testing::TestInfo&) override { restore(); }

private:
    void restore()
    {
        if (m_file.isEmpty())
            return;
        QFile f(m_file);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(m_contents);
        // Marks the file as put back: the exit handler then has nothing to do, and the next test
        // can save afresh.
        m_file.clear();
    }

    QString m_file;
    QByteArray m_contents;
};

} // namespace

bool useDataSourceFile(const QString& odbcIni)
{
    // The file ODBCINI names is a Linux path, which wine opens on drive Z:.
    const QString current = qEnvironmentVariable("ODBCINI");
    QFile from(odbcIni);
    if (current.isEmpty() || !from.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no data source file to take over (ODBCINI is " << current.toStdString()
                      << ")";
        return false;
    }
    // Must come before the file is opened for writing, which empties it.
    DataSourceFileRestorer::keep(current);
    QFile to(current);
    if (!to.open(QIODevice::WriteOnly | QIODevice::Truncate) || to.write(from.readAll()) < 0) {
        ADD_FAILURE() << "cannot write " << current.toStdString();
        return false;
    }
    return true;
}

} // namespace testsupport
