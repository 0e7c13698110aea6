#pragma once

// The program's database connection: settings, the ODBC handle and its state.
// The state is explicit so that a connection found broken can be marked lost
// and reopened by the next operation that needs the server.

#include "dataset/connectionsettings.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace odbc {
class Connection;
class Environment;
} // namespace odbc

namespace dataset {

class QueryDataset;
class Transaction;
class TransactionParticipant;

class Connection
{
public:
    enum class State
    {
        Closed,
        Open,
        Lost
    };

    explicit Connection(QString name = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const QString& name() const { return m_name; }
    ConnectionSettings& settings() { return m_settings; }
    const ConnectionSettings& settings() const { return m_settings; }

    // Where the settings come from: asked once, at the first open.
    void setSettingsSource(std::function<ConnectionSettings()> source)
    {
        m_settingsSource = std::move(source);
    }

    // The driver manager in use; tests point it at a missing library.
    void setEnvironmentFactory(std::shared_ptr<odbc::Environment> (*factory)());

    // No-op when open; a lost connection is connected again on the same
    // handle, its datasets keeping their rows and pending changes.
    void open();
    // Closes the datasets on it, rolls back the transaction and disconnects;
    // never throws for a connection that is already broken.
    void close();
    // Lost is what the ODBC connection found: a failure that ended the
    // session, or a session given up; it is held there alone.
    State state() const;
    bool isOpen() const { return state() == State::Open; }

    void setTransaction(Transaction* transaction) { m_transaction = transaction; }
    Transaction* transaction() const { return m_transaction; }

    // Datasets on this connection; closing it closes them first. The
    // transaction tells them what became of the session, as participants.
    void attach(QueryDataset* dataset);
    void detach(QueryDataset* dataset);
    QList<TransactionParticipant*> participants() const;

    // The open ODBC connection; throws when closed.
    odbc::Connection& handle();
    // The database's encoding as PostgreSQL names it ("UTF8", "LATIN1",
    // "SQL_ASCII", ...). Asked of the server once a session, when first needed.
    QString serverEncoding();
    // The database counts a varchar's length in bytes (its encoding is
    // SQL_ASCII).
    bool countsBytes() { return serverEncoding() == QLatin1String("SQL_ASCII"); }

private:
    void reconnect();

    QString m_name;
    ConnectionSettings m_settings;
    std::function<ConnectionSettings()> m_settingsSource;
    std::shared_ptr<odbc::Environment> (*m_environmentFactory)();
    std::unique_ptr<odbc::Connection> m_handle;
    Transaction* m_transaction = nullptr;
    QList<QueryDataset*> m_datasets;
    State m_state = State::Closed; // opened or closed by the program; never Lost
    QString m_serverEncoding;      // empty: not yet asked in this session
};

} // namespace dataset
