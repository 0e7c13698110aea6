#include "dataset/connection.h"

#include "dataset/error.h"
#include "dataset/querydataset.h"
#include "dataset/transaction.h"
#include "odbc/error.h"
#include "odbc/handles.h"
#include "odbc/statement.h"

#include <exception>
#include <utility>

namespace dataset {

Connection::Connection(QString name)
    : m_name(std::move(name)), m_environmentFactory(&odbc::Environment::shared)
{
}

Connection::~Connection()
{
    try {
        close();
    } catch (const core::Error&) {
        // Nothing left to report to at destruction.
    }
    for (QueryDataset* dataset : QList(m_datasets))
        dataset->setConnection(nullptr);
    if (m_transaction)
        m_transaction->setConnection(nullptr);
}

void Connection::setEnvironmentFactory(std::shared_ptr<odbc::Environment> (*factory)())
{
    m_environmentFactory = factory;
}

Connection::State Connection::state() const
{
    if (m_state == State::Open && m_handle && m_handle->isBroken())
        return State::Lost;
    return m_state;
}

void Connection::open()
{
    switch (state()) {
    case State::Open:
        return;
    case State::Lost:
        reconnect();
        return;
    case State::Closed:
        break;
    }
    if (auto source = std::exchange(m_settingsSource, {}))
        m_settings = source();
    auto handle = std::make_unique<odbc::Connection>(m_environmentFactory());
    handle->connect(m_settings.connectionString(), m_settings.shownConnectionString());
    m_handle = std::move(handle);
    m_state = State::Open;
    m_serverEncoding.clear();
}

void Connection::reconnect()
{
    // The server ended the session: its transaction, cursors and prepared
    // statements are gone, and what was applied in it is pending again.
    for (TransactionParticipant* p : participants())
        p->sessionLost();
    if (m_transaction)
        m_transaction->end(false);
    try {
        m_handle->disconnect();
    } catch (const odbc::Error&) {
        // Broken already.
    }
    m_serverEncoding.clear(); // perhaps another server now
    m_handle->connect(m_settings.connectionString(), m_settings.shownConnectionString());
}

void Connection::close()
{
    if (m_state == State::Closed)
        return;
    // A lost connection has nothing left to roll back or disconnect: the
    // server ended the transaction with the session.
    for (QueryDataset* dataset : QList(m_datasets))
        dataset->close();
    const bool healthy = state() == State::Open;
    std::exception_ptr failure;
    if (m_transaction) {
        try {
            m_transaction->end(healthy);
        } catch (const odbc::Error&) {
            // A session found dead only now has nothing to roll back either.
            if (!m_handle->isBroken())
                failure = std::current_exception();
        }
    }
    m_state = State::Closed;
    std::unique_ptr<odbc::Connection> handle = std::move(m_handle);
    if (handle) {
        try {
            handle->disconnect();
        } catch (const odbc::Error&) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

void Connection::attach(QueryDataset* dataset)
{
    if (!m_datasets.contains(dataset))
        m_datasets.append(dataset);
}

void Connection::detach(QueryDataset* dataset)
{
    m_datasets.removeAll(dataset);
}

QList<TransactionParticipant*> Connection::participants() const
{
    QList<TransactionParticipant*> all;
    for (QueryDataset* dataset : m_datasets)
        all.append(dataset);
    return all;
}

odbc::Connection& Connection::handle()
{
    if (m_state == State::Closed || !m_handle)
        throw Error(QStringLiteral("Database connect failed, the connection is not open."));
    return *m_handle;
}

QString Connection::serverEncoding()
{
    if (m_serverEncoding.isEmpty()) {
        open(); // a session found lost is made again first
        odbc::Statement s(handle());
        s.execute(QStringLiteral("select current_setting('server_encoding')"));
        const odbc::Value encoding = s.fetch() ? s.text(1) : odbc::Value();
        s.closeCursor();
        const auto* name = std::get_if<QString>(&encoding);
        m_serverEncoding = name ? *name : QString();
    }
    return m_serverEncoding;
}

} // namespace dataset
