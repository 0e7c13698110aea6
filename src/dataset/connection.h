#pragma once

// The program's database connection: settings, the ODBC handle and its state.
// The state is explicit so that a connection found broken can be marked lost
// and reopened by the next operation that needs the server.

#include "dataset/commitoutcome.h"
#include "dataset/connectionsettings.h"
#include "odbc/statement.h"
#include "odbc/textencoding.h"
#include "odbc/value.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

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
    // The database counts a varchar's length in bytes (its encoding is
    // SQL_ASCII).
    bool countsBytes();
    // The database's encoding as PostgreSQL names it ("UTF8", "LATIN1",
    // "SQL_ASCII", ...), as read at connect.
    QString serverEncoding();

    // How the datasets fetch text on this session: in UTF-8 where the
    // client's character set is UTF-8 and the database knows its encoding,
    // as learned at connect; in UTF-16 otherwise.
    odbc::TextEncoding fetchedText() const { return m_fetchedText; }

    // The server and the session, read at each connect.
    const ServerSession& session() const { return m_session; }

    // The id of the server transaction open now, once read (txid_current());
    // empty when not known or when none is open.
    const QString& transactionId() const { return m_transactionId; }
    QString& transactionId() { return m_transactionId; }
    void setTransactionId(const QString& id) { m_transactionId = id; }
    // A column for a read of the program's own that a save follows in the
    // same transaction: it reads the transaction's id there, so the save
    // need not ask for it. Null on a standby, which then refuses the save
    // itself with its usual message.
    static QString transactionIdColumn()
    {
        return QStringLiteral(
            "case when pg_is_in_recovery() then null else txid_current()::text end");
    }
    // A column for the reads that come before a change in its transaction:
    // the mark this session set at connect, as the server connection that
    // runs the transaction holds it (confirmSession() compares them).
    static QString sessionColumn()
    {
        return QStringLiteral("current_setting('varnelo.sessao', true)");
    }
    // Asks the server connection for the mark (one round trip) and throws
    // as confirmSession() does when it is not the session's.
    void confirmSession();
    // What that column read.
    void learnTransactionId(const odbc::Value& id)
    {
        if (const auto* text = std::get_if<QString>(&id); text && !text->isEmpty())
            m_transactionId = *text;
    }

    // A statement of the program's own, prepared once for the session and
    // kept while it lasts: run again, the driver sends it in one round trip,
    // where one prepared anew costs two (its parse, then its run). Close its
    // cursor after each use.
    odbc::Statement& prepared(const QString& sql);

    // A commit with changes was sent and its answer never came. What became
    // of it is asked of the server at the next connect, before anything else
    // is sent; the old session, if it lives on, is ended first.
    void commitAnswerLost();
    // At once after a lost answer: a new session ends the old one and asks.
    // Nothing when no session can be made now: the next connect does it.
    std::optional<CommitOutcome> settleLostCommit();
    // Told once when a commit reported failed is found stored.
    void setOnEarlierCommitStored(std::function<void()> told)
    {
        m_onEarlierCommitStored = std::move(told);
    }

private:
    void connectHandle();
    void reconnect();
    void readSession();
    std::optional<CommitOutcome> resolve();
    StatusAnswer askStatus(const QString& transactionId);

    QString m_name;
    ConnectionSettings m_settings;
    std::function<ConnectionSettings()> m_settingsSource;
    std::shared_ptr<odbc::Environment> (*m_environmentFactory)();
    std::unique_ptr<odbc::Connection> m_handle;
    odbc::PreparedStatements m_prepared; // go with the session
    Transaction* m_transaction = nullptr;
    QList<QueryDataset*> m_datasets;
    State m_state = State::Closed; // opened or closed by the program; never Lost
    ServerSession m_session;
    odbc::TextEncoding m_fetchedText = odbc::TextEncoding::Utf16;
    QString m_transactionId;
    // A commit whose answer never came, and the session that sent it.
    struct Unresolved
    {
        QString transactionId;
        ServerSession session;
    };
    std::optional<Unresolved> m_unresolved;
    std::function<void()> m_onEarlierCommitStored;
};

// Throws, with the message that names the cause, unless `read` (what
// sessionColumn() read) is the session's own mark `expected`. Through a
// pooler in transaction mode a transaction may run on a server connection
// other than the one the program connected on, where its kept statements,
// its list's cursor and what it read at connect are not, or are another
// client's: nothing may be sent there.
void confirmSession(const QString& expected, const odbc::Value& read);
// Whether an error says the session's kept statements or cursors are not on
// the server connection: the first sign of another server connection.
bool lostSessionObject(const QString& sqlState);

// Ends the session `old` from `handle`, whose session is `now`, if it is
// provably the same program's own: the same server in the same run, and the
// same pid with the same backend start (a pid alone may name another
// clerk's session: pids are reused), still carrying the session's mark as
// its application_name (behind a pooler in session mode the same server
// connection passes to another clerk, and the pooler then sets that
// clerk's application_name on it). Waits for its end; false when there was
// nothing to end or it could not be ended.
bool endOwnSession(odbc::Connection& handle, const ServerSession& now, const ServerSession& old);

} // namespace dataset
