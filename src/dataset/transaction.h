#pragma once

// The one transaction of a connection. Starting it switches the connection's
// automatic commit off; a commit-retaining commits and stays active, so the
// next statement begins a new server transaction. Ending it without a commit
// (the connection closes) rolls back. It tells every dataset on the
// connection what became of the changes sent, and before a rollback has them
// read their cursors to the end, since a rollback closes every cursor.

#include "dataset/commitoutcome.h"

namespace dataset {

class Connection;

// What the transaction tells a dataset that takes part in it: all it needs
// of the dataset, and all the dataset hears of what became of the session.
class TransactionParticipant
{
public:
    // Changes sent in the open transaction and not yet committed.
    virtual bool holdsWrites() const = 0;
    // A rollback closes every cursor: the dataset reads its own to the end.
    virtual void beforeRollback() noexcept = 0;
    virtual void committed() = 0;
    // outcomeKnown is false for a commit sent whose answer never came: the
    // server may hold what was sent, and is asked at the next connect.
    virtual void rolledBack(bool outcomeKnown) = 0;
    // What the server said of that commit.
    virtual void outcomeLearned(CommitOutcome outcome) = 0;
    // The server ended the session: the dataset's cursor and prepared
    // statements went with it, and what it had sent is pending again.
    virtual void sessionLost() = 0;

protected:
    ~TransactionParticipant() = default;
};

class Transaction
{
public:
    explicit Transaction(Connection* connection = nullptr);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void setConnection(Connection* connection);
    Connection* connection() const { return m_connection; }

    bool isActive() const { return m_active; }
    void start(); // no-op when active; the connection must be open
    void commitRetaining();
    void rollback(); // rolls back and ends the transaction
    void rollbackRetaining();
    // Commits when the transaction holds nothing but reads, so that the
    // connection does not sit idle in it, keeping a snapshot and locks that
    // hold other users back; held cursors stay. Never throws: a connection
    // that fails here is found by the next operation.
    void endReads() noexcept;
    // True when a dataset on the connection has changes sent and not yet
    // committed; anything else in the transaction is reads.
    bool holdsWrites() const;

    // Called by the connection as it closes: rolls back when the connection
    // still works, and leaves the transaction inactive either way.
    void end(bool rollBack);

private:
    Connection& openConnection() const;
    void requireActive() const;
    void rollBackOn(Connection& connection);

    Connection* m_connection = nullptr;
    bool m_active = false;
};

} // namespace dataset
