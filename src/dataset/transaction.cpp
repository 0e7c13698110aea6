#include "dataset/transaction.h"

#include "dataset/connection.h"
#include "dataset/error.h"
#include "odbc/error.h"
#include "odbc/handles.h"

namespace dataset {

Transaction::Transaction(Connection* connection)
{
    setConnection(connection);
}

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

void Transaction::requireActive() const
{
    if (!m_active)
        throw Error(QStringLiteral("The transaction is not active."));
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
    requireActive();
    Connection& c = openConnection();
    const bool writes = holdsWrites();
    try {
        c.handle().commit();
    } catch (const odbc::Error&) {
        // A commit that fails leaves nothing of the transaction behind; when
        // the connection broke on the way, the server may have committed all
        // the same, and only it can say.
        const bool known = c.state() != Connection::State::Lost;
        for (TransactionParticipant* p : c.participants())
            p->rolledBack(known);
        if (known || !writes) {
            c.setTransactionId({});
            throw;
        }
        c.commitAnswerLost();
        // Asked at once, from a new session that first ends the old one: a
        // commit found stored is a save that happened.
        if (c.settleLostCommit() == CommitOutcome::Committed)
            return;
        throw;
    }
    c.setTransactionId({});
    for (TransactionParticipant* p : c.participants())
        p->committed();
}

bool Transaction::holdsWrites() const
{
    if (m_connection)
        for (const TransactionParticipant* p : m_connection->participants())
            if (p->holdsWrites())
                return true;
    return false;
}

void Transaction::endReads() noexcept
{
    if (!m_active || !m_connection || !m_connection->isOpen() || holdsWrites())
        return; // someone else's to commit or roll back
    try {
        commitRetaining();
    } catch (...) {
        // The session broke: the next operation reconnects and says so.
    }
}

void Transaction::rollback()
{
    if (!m_active)
        return;
    m_active = false;
    rollBackOn(openConnection());
}

void Transaction::rollbackRetaining()
{
    requireActive();
    rollBackOn(openConnection());
}

void Transaction::rollBackOn(Connection& c)
{
    c.setTransactionId({});
    // The driver manager closes every cursor of the connection on a rollback
    // (the next fetch gets HY010): the datasets read their remaining rows first.
    if (c.isOpen())
        for (TransactionParticipant* p : c.participants())
            p->beforeRollback();
    for (TransactionParticipant* p : c.participants())
        p->rolledBack(true);
    c.handle().rollback();
}

void Transaction::end(bool rollBack)
{
    const bool wasActive = m_active;
    m_active = false;
    if (m_connection)
        m_connection->setTransactionId({});
    if (wasActive && rollBack)
        openConnection().handle().rollback();
}

} // namespace dataset
