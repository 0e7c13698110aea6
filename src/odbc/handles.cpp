#include "odbc/handles.h"

#include "odbc/diagnostics.h"
#include "odbc/error.h"
#include "odbc/trace.h"
#include "odbc/waiting.h"

#include <algorithm>
#include <optional>
#include <string>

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

namespace {
int loginTimeout = 15;

// What one connect attempt uses, owned by it: an attempt the user gave up
// waiting for finishes alone on the helper thread.
struct ConnectAttempt
{
    std::shared_ptr<Environment> environment;
    SQLHDBC handle;
    std::u16string in;
    SQLWCHAR out[1024] = {};
    SQLSMALLINT outLength = 0;

    ~ConnectAttempt()
    {
        // The strings may hold the password: they are never kept.
        std::fill(std::begin(out), std::end(out), 0);
        std::fill(in.begin(), in.end(), u'\0');
    }
    SQLRETURN connect()
    {
        return environment->driver().DriverConnectW(
            handle, nullptr, reinterpret_cast<SQLWCHAR*>(in.data()), SQLSMALLINT(in.size()), out,
            SQLSMALLINT(std::size(out)), &outLength, SQL_DRIVER_NOPROMPT);
    }
};
} // namespace

void Connection::setLoginTimeout(int seconds)
{
    loginTimeout = seconds;
}

void Connection::connect(const QString& connectionString, const QString& shownConnectionString)
{
    trace({TraceEvent::Connect, shownConnectionString, {}});
    const QString failed = QStringLiteral("Could not connect with connection string \"%1\".")
                               .arg(shownConnectionString);
    // The driver hands it to libpq as connect_timeout: a server that takes
    // the connection and never answers, or packets dropped on the way, fail
    // the attempt instead of holding it for ever.
    check(driver(),
          driver().SetConnectAttrW(m_handle, SQL_ATTR_LOGIN_TIMEOUT,
                                   reinterpret_cast<SQLPOINTER>(SQLULEN(loginTimeout)), 0),
          SQL_HANDLE_DBC, m_handle, failed);
    auto attempt = std::make_shared<ConnectAttempt>();
    attempt->environment = m_environment;
    attempt->handle = m_handle;
    attempt->in = connectionString.toStdU16String();
    // A connect cannot be cancelled on the server: one the user stops
    // waiting for keeps its handle, and once the driver returns it is
    // disconnected and freed on the helper; this connection takes a new one.
    const std::optional<SQLRETURN> rc =
        m_waiter.runUnlessGivenUp([attempt] { return attempt->connect(); },
                                  [attempt](SQLRETURN result) {
                                      const Driver& d = attempt->environment->driver();
                                      if (SQL_SUCCEEDED(result))
                                          d.Disconnect(attempt->handle);
                                      d.FreeHandle(SQL_HANDLE_DBC, attempt->handle);
                                  },
                                  core::Stopping::Abandon);
    if (!rc) {
        m_handle = SQL_NULL_HDBC;
        driver().AllocHandle(SQL_HANDLE_DBC, m_environment->handle(), &m_handle);
        const Diagnostics cancelled{
            SQL_ERROR, {{QStringLiteral("HY008"), 0, QStringLiteral("Operation canceled")}}};
        throw Error(failed + cancelled.text(), cancelled);
    }
    check(driver(), *rc, SQL_HANDLE_DBC, m_handle, failed);
    m_connected = true;
    m_broken = false;
    ++m_session;
    m_roundTrip = std::numeric_limits<double>::infinity(); // another server, perhaps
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
    // Never cancelled: once a commit or rollback is sent, only the server's
    // answer tells whether the changes are stored.
    const Driver& d = driver();
    const SQLHDBC handle = m_handle;
    check(d,
          runUnlessGivenUp(
              [&d, handle, completion] { return d.EndTran(SQL_HANDLE_DBC, handle, completion); },
              what, core::Stopping::Disconnect),
          SQL_HANDLE_DBC, m_handle, what, this);
}

SQLRETURN Connection::runUnlessGivenUp(std::function<SQLRETURN()> call, const QString& what,
                                       core::Stopping stopping,
                                       const std::function<void()>& cancelBefore)
{
    // A server that waits for a standby gone, a dead link: the connection
    // is given up. The leftover keeps the driver loaded until it has run.
    const std::shared_ptr<Environment> environment = m_environment;
    const SQLHDBC handle = m_handle;
    const std::optional<SQLRETURN> rc = m_waiter.runUnlessGivenUp(
        std::move(call),
        [environment, handle](SQLRETURN) {
            const Driver& d = environment->driver();
            d.Disconnect(handle);
            d.FreeHandle(SQL_HANDLE_DBC, handle);
        },
        stopping, cancelBefore);
    if (rc)
        return *rc;
    m_handle = SQL_NULL_HDBC;
    driver().AllocHandle(SQL_HANDLE_DBC, m_environment->handle(), &m_handle);
    m_connected = false;
    m_broken = true;
    ++m_session;
    const Diagnostics givenUp{
        SQL_ERROR,
        {{QStringLiteral("08S01"), 0,
          QStringLiteral("The connection was given up before the server answered")}}};
    throw Error(what + givenUp.text(), givenUp);
}

} // namespace odbc
