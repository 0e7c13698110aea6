#include "odbc/handles.h"

#include "odbc/diagnostics.h"
#include "odbc/error.h"
#include "odbc/trace.h"
#include "odbc/waiting.h"

namespace odbc {

void check(const Driver& driver, SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle,
           const QString& message, Connection* connection)
{
    if (SQL_SUCCEEDED(rc))
        return;
    Diagnostics d = Diagnostics::read(driver, handleType, handle, rc);
    if (connection)
        connection->noteFailure(d);
    throw Error(message + d.text(), d);
}

Environment::Environment(std::shared_ptr<const Driver> driver) : m_driver(std::move(driver))
{
    SQLRETURN rc = m_driver->AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_handle);
    if (!SQL_SUCCEEDED(rc))
        throw Error(QStringLiteral("Could not allocate the ODBC environment.") +
                    Diagnostics{rc, {}}.text());
    rc = m_driver->SetEnvAttr(m_handle, SQL_ATTR_ODBC_VERSION,
                              reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    try {
        check(*m_driver, rc, SQL_HANDLE_ENV, m_handle,
              QStringLiteral("Could not set the ODBC version."));
    } catch (...) {
        // No destructor runs for a constructor that throws.
        m_driver->FreeHandle(SQL_HANDLE_ENV, m_handle);
        throw;
    }
}

Environment::~Environment()
{
    m_driver->FreeHandle(SQL_HANDLE_ENV, m_handle);
}

std::shared_ptr<Environment> Environment::shared()
{
    static std::shared_ptr<Environment> environment;
    if (!environment)
        environment = std::make_shared<Environment>(Driver::shared());
    return environment;
}

Connection::Connection(std::shared_ptr<Environment> environment)
    : m_environment(std::move(environment))
{
    SQLRETURN rc = driver().AllocHandle(SQL_HANDLE_DBC, m_environment->handle(), &m_handle);
    check(driver(), rc, SQL_HANDLE_ENV, m_environment->handle(),
          QStringLiteral("Could not allocate an ODBC connection."));
}

Connection::~Connection()
{
    if (m_connected)
        driver().Disconnect(m_handle);
    driver().FreeHandle(SQL_HANDLE_DBC, m_handle);
}

bool Connection::isConnectionFailure(const Diagnostics& diagnostics)
{
    for (const DiagRecord& r : diagnostics.records)
        if (r.sqlState.startsWith(QLatin1String("08")) ||
            r.sqlState.startsWith(QLatin1String("57P0")))
            return true;
    return false;
}

void Connection::noteFailure(const Diagnostics& diagnostics)
{
    if (m_broken || !m_connected)
        return;
    if (isConnectionFailure(diagnostics)) {
        m_broken = true;
        return;
    }
    // The driver also finds a dead session on its own and says so in words
    // only (HY000 "The connection has been lost"); it answers this though.
    SQLUINTEGER dead = SQL_CD_FALSE;
    if (SQL_SUCCEEDED(
            driver().GetConnectAttrW(m_handle, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)))
        m_broken = dead == SQL_CD_TRUE;
}

void Connection::connect(const QString& connectionString, const QString& shownConnectionString)
{
    trace({TraceEvent::Connect, shownConnectionString, {}});
    std::u16string in = connectionString.toStdU16String();
    SQLWCHAR out[1024];
    SQLSMALLINT outLength = 0;
    SQLRETURN rc = waitFor([&] {
        return driver().DriverConnectW(m_handle, nullptr, reinterpret_cast<SQLWCHAR*>(in.data()),
                                       SQLSMALLINT(in.size()), out, SQLSMALLINT(std::size(out)),
                                       &outLength, SQL_DRIVER_NOPROMPT);
    });
    // The completed string may hold the password: it is never kept.
    std::fill(std::begin(out), std::end(out), 0);
    std::fill(in.begin(), in.end(), u'\0');
    check(driver(), rc, SQL_HANDLE_DBC, m_handle,
          QStringLiteral("Could not connect with connection string \"%1\".")
              .arg(shownConnectionString));
    m_connected = true;
    m_broken = false;
}

void Connection::disconnect()
{
    if (!m_connected)
        return;
    trace({TraceEvent::Disconnect, {}, {}});
    m_connected = false;
    SQLRETURN rc = driver().Disconnect(m_handle);
    if (m_broken)
        return; // nothing left to tell the server
    check(driver(), rc, SQL_HANDLE_DBC, m_handle, QStringLiteral("Could not disconnect."));
}

void Connection::setAutocommit(bool on)
{
    SQLRETURN rc = driver().SetConnectAttrW(
        m_handle, SQL_ATTR_AUTOCOMMIT,
        reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
    check(driver(), rc, SQL_HANDLE_DBC, m_handle,
          QStringLiteral("Could not set the connection's autocommit mode."));
}

void Connection::commit()
{
    trace({TraceEvent::Commit, {}, {}});
    endTransaction(SQL_COMMIT, QStringLiteral("Could not commit the transaction."));
}

void Connection::rollback()
{
    trace({TraceEvent::Rollback, {}, {}});
    endTransaction(SQL_ROLLBACK, QStringLiteral("Could not roll back the transaction."));
}

void Connection::endTransaction(SQLSMALLINT completion, const QString& what)
{
    SQLRETURN rc = waitFor([&] { return driver().EndTran(SQL_HANDLE_DBC, m_handle, completion); });
    check(driver(), rc, SQL_HANDLE_DBC, m_handle, what, this);
}

} // namespace odbc
