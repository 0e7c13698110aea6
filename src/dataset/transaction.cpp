#include "dataset/transaction.h"

#include "dataset/connection.h"
#include "dataset/querydataset.h"
#include "dataset/error.h"
#include "odbc/error.h"
#include "odbc/handles.h"

namespace dataset {

Transaction::Transaction(Connection* connection) { setConnection(connection); }

Transaction::~Transaction()
{
    if (m_connection && m_connection->transaction() == this)
        m_connection->setTransaction(nullptr);
}

void Transaction::setConnection(Connection* connection)
{
    if (m_connection && m_connection->transaction() == this)
        m_connection->setTransaction(nullptr);
    m_connection = connection;
    m_active = false;
    if (m_connection)
        m_connection->setTransaction(this);
}

Connection& Transaction::openConnection() const
{
    if (!m_connection)
        throw Error(QStringLiteral("Transaction has no database connection."));
    return *m_connection;
}

void Transaction::start()
{
    if (m_active)
        return;
    openConnection().handle().setAutocommit(false);
    m_active = true;
}

void Transaction::commitRetaining()
{
    if (!m_active)
        throw Error(QStringLiteral("The transaction is not active."));
    Connection& c = openConnection();
    try {
        c.handle().commit();
    } catch (const odbc::Error&) {
        // A commit that fails leaves nothing of the transaction behind; when
        // the connection broke on the way, the server may have committed all
        // the same.
        const bool unknown = c.state() == Connection::State::Lost;
        for (QueryDataset* dataset : c.datasets())
            dataset->changesRolledBack(unknown);
        throw;
    }
    for (QueryDataset* dataset : c.datasets())
        dataset->changesCommitted();
}

void Transaction::rollback()
{
    if (!m_active)
        return;
    m_active = false;
    Connection& c = openConnection();
    for (QueryDataset* dataset : c.datasets())
        dataset->changesRolledBack();
    c.handle().rollback();
}

void Transaction::rollbackRetaining()
{
    if (!m_active)
        throw Error(QStringLiteral("The transaction is not active."));
    Connection& c = openConnection();
    for (QueryDataset* dataset : c.datasets())
        dataset->changesRolledBack();
    c.handle().rollback();
}

void Transaction::end(bool rollBack)
{
    const bool wasActive = m_active;
    m_active = false;
    if (wasActive && rollBack)
        openConnection().handle().rollback();
}

} // namespace dataset
