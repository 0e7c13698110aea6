#pragma once

// RAII owners of the ODBC environment and connection handles. Every call goes
// through check(), which turns a failure into an Error with the diagnostics.

#include "odbc/diagnostics.h"
#include "odbc/driver.h"
#include "odbc/waiting.h"

#include <QString>
#include <algorithm>
#include <functional>
#include <limits>
#include <memory>

namespace odbc {

class Connection;

// Throws Error(message + diagnostics) unless rc is a success; the connection
// the handle belongs to, if given, is told so it can tell a broken session.
void check(const Driver& driver, SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle,
           const QString& message, Connection* connection = nullptr);

class Environment
{
public:
    explicit Environment(std::shared_ptr<const Driver> driver);
    ~Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    // The process's environment over the default driver manager, made on first use.
    static std::shared_ptr<Environment> shared();

    const Driver& driver() const { return *m_driver; }
    SQLHENV handle() const { return m_handle; }

private:
    std::shared_ptr<const Driver> m_driver;
    SQLHENV m_handle = SQL_NULL_HENV;
};

class Connection
{
public:
    explicit Connection(std::shared_ptr<Environment> environment);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects without ever prompting. On failure the message shows
    // shownConnectionString, never the real one (it may hold a password).
    // The attempt fails after the login timeout; one the user stops waiting
    // for fails with HY008.
    void connect(const QString& connectionString, const QString& shownConnectionString);
    // The login timeout of every connect from now on: 15 seconds unless set.
    static void setLoginTimeout(int seconds);
    void disconnect();
    bool isConnected() const { return m_connected; }

    void setAutocommit(bool on);
    void commit();
    void rollback();

    // A failure of class 08 (connection) or 57P0 (the server ended the
    // session) leaves the connection unusable: the driver answers 08S01 to
    // everything after it and never reconnects by itself.
    static bool isConnectionFailure(const Diagnostics& diagnostics);
    void noteFailure(const Diagnostics& diagnostics);
    bool isBroken() const { return m_broken; }
    // Counts the sessions this connection has had: a statement made in one
    // that has ended knows it belongs to no session any more.
    unsigned session() const { return m_session; }
    // The quickest statement of this session, in seconds: about one round
    // trip to the server, by which a long read sizes its blocks. Infinite
    // until one has run.
    double roundTrip() const { return m_roundTrip; }
    void noteStatementTime(double seconds) { m_roundTrip = std::min(m_roundTrip, seconds); }

    const Driver& driver() const { return m_environment->driver(); }
    SQLHDBC handle() const { return m_handle; }
    // Where this connection's calls wait on the server.
    Waiter& waiter() { return m_waiter; }
    // Runs `call`, which the server cannot be asked to stop (ending a
    // transaction, closing a cursor, freeing a statement, the driver's own
    // catalogue reads), or can only up to the point it calls
    // Waiter::cancellableNoMore() (`cancelBefore`). The user may give the
    // connection up instead ("Desconectar"): the call then ends alone on the
    // helper, which disconnects and frees the handle, its statements with
    // it; this connection takes a new one, broken, in a session of its own,
    // and `what` is thrown with 08S01. So from the point it may be given up
    // the call must own everything it uses.
    // `stopping` is Disconnect for a commit or rollback, GiveUp otherwise.
    SQLRETURN runUnlessGivenUp(std::function<SQLRETURN()> call, const QString& what,
                               core::Stopping stopping,
                               const std::function<void()>& cancelBefore = {});

private:
    void endTransaction(SQLSMALLINT completion, const QString& what);

    std::shared_ptr<Environment> m_environment;
    SQLHDBC m_handle = SQL_NULL_HDBC;
    bool m_connected = false;
    bool m_broken = false;
    unsigned m_session = 0;
    double m_roundTrip = std::numeric_limits<double>::infinity();
    Waiter m_waiter;
};

} // namespace odbc
