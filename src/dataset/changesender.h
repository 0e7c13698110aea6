#pragma once

// Sends the entries of a change log, each with its statement built and
// prepared once and kept for as long as the session lasts. An update or a
// deletion first reads and locks its row, in the same transaction, and
// compares it with the row as it was read: what another session stored
// meanwhile is kept, or the send stops with what the user must answer, which
// the caller asks outside the transaction. What the comparison decides about
// an entry is told to the change log, which alone changes its entries.
// Before a change statement runs, the transaction's id is known before the
// commit, so that a lost commit answer can be asked about, and the server
// connection the transaction runs on is known to be the session's own; the
// lock brings both, an insert asks for them first.

#include "dataset/changelog.h"
#include "dataset/conflict.h"
#include "dataset/statementbuilder.h"

#include <QHash>
#include <memory>
#include <optional>

namespace odbc {
class Connection;
class Statement;
} // namespace odbc

namespace dataset {

class ChangeSender
{
public:
    enum class Outcome
    {
        Sent,
        Merged, // the row took what another session stored in other fields
        Kept,   // a deletion the user declined: the row stays, as stored now
        // Another session changed the row: nothing of it was sent, and the
        // user must answer before it is.
        NeedsAnswer,
    };
    struct Result
    {
        Outcome outcome = Outcome::Sent;
        // NeedsAnswer: what the user is asked, and the row the server holds,
        // for which the answer is given (ChangeLog::answered).
        Conflict conflict = {};
        RowData stored = {};
    };

    ChangeSender();
    ~ChangeSender();
    ChangeSender(const ChangeSender&) = delete;
    ChangeSender& operator=(const ChangeSender&) = delete;

    // Sends `entry` of `log`, telling the log of a merge or a declined
    // deletion. Throws the driver's error, or the not-found error for an
    // update whose row is gone. `executed` is set once a change statement has
    // run on the server, even if what follows it fails: the transaction then
    // holds it. `transactionId` is the open transaction's, read when empty;
    // `session` the mark of the session (confirmSession()).
    Result send(odbc::Connection& connection, const StatementContext& context, ChangeLog& log,
                const ChangeLog::Entry& entry, bool& executed, QString& transactionId,
                const QString& session);
    // The row the server holds under `key`'s key, if any.
    std::optional<RowData> read(odbc::Connection& connection, const StatementContext& context,
                                const RowData& key)
    {
        return storedRow(connection, context, key, false);
    }
    // The session ended, and its prepared statements with it.
    void forget();

private:
    Result sendModify(odbc::Connection& connection, const StatementContext& context, ChangeLog& log,
                      const ChangeLog::Entry& entry, bool& executed);
    Result sendDelete(odbc::Connection& connection, const StatementContext& context, ChangeLog& log,
                      const ChangeLog::Entry& entry, bool& executed);
    Result sendUnsureInsert(odbc::Connection& connection, const StatementContext& context,
                            ChangeLog& log, const ChangeLog::Entry& entry, bool& executed);
    void sendAsRead(odbc::Connection& connection, const StatementContext& context,
                    const ChangeLog::Entry& entry, bool& executed);
    std::optional<RowData> storedRow(odbc::Connection& connection, const StatementContext& context,
                                     const RowData& key, bool lock);
    // Before a change statement, if no read of the transaction brought it:
    // the transaction's id and the session's mark, in one round trip (null
    // on a standby, which then refuses the change itself with the message
    // that says why).
    void knowTransaction(odbc::Connection& connection);
    // Built once per signature: the text and where its values come from.
    template <typename Build> const StatementPlan& plan(const QString& signature, Build build);

    odbc::PreparedStatements m_prepared;
    QString* m_transactionId = nullptr;    // of the send under way
    const QString* m_session = nullptr;    // of the send under way
    QHash<QString, StatementPlan> m_plans; // for the table and fields of the open
};

} // namespace dataset
