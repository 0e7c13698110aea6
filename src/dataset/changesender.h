#pragma once

// Sends the entries of a change log, each with its statement built and
// prepared once and kept for as long as the session lasts. An update or a
// deletion first reads and locks its row, in the same transaction, and
// compares it with the row as it was read: what another session stored
// meanwhile is kept, or the user is asked. Before a change statement runs,
// the transaction's id is known before the commit, so that a lost commit
// answer can be asked about; the lock brings it, an insert asks for it.

#include "dataset/changelog.h"
#include "dataset/conflict.h"
#include "dataset/error.h"
#include "dataset/statementbuilder.h"

#include <QHash>
#include <map>
#include <memory>
#include <optional>

namespace odbc {
class Connection;
class Statement;
} // namespace odbc

namespace dataset {

// Another session changed the row: the user must answer before it is sent.
class NeedsAnswer : public Error
{
public:
    NeedsAnswer(ChangeLog::Entry& entry, Conflict conflict, RowData stored)
        : Error(QStringLiteral("The record was changed by another user.")), entry(&entry),
          conflict(std::move(conflict)), stored(std::move(stored))
    {
    }
    ChangeLog::Entry* entry;
    Conflict conflict;
    RowData stored; // the row the answer is given for
};

class ChangeSender
{
public:
    enum class Outcome
    {
        Sent,
        Merged, // the row took what another session stored in other fields
        Kept,   // a deletion the user declined: the row stays, as stored now
    };

    ChangeSender();
    ~ChangeSender();
    ChangeSender(const ChangeSender&) = delete;
    ChangeSender& operator=(const ChangeSender&) = delete;

    // Throws the driver's error, the not-found error for an update whose row
    // is gone, or NeedsAnswer. `executed` is set once a change statement has
    // run on the server, even if what follows it fails: the transaction then
    // holds it. `transactionId` is the open transaction's, read when empty.
    Outcome send(odbc::Connection& connection, const StatementContext& context,
                 ChangeLog::Entry& entry, bool& executed, QString& transactionId);
    // The row the server holds under `key`'s key, if any.
    std::optional<RowData> read(odbc::Connection& connection, const StatementContext& context,
                                const RowData& key)
    {
        return storedRow(connection, context, key, false);
    }
    // The session ended, and its prepared statements with it.
    void forget();

private:
    Outcome sendModify(odbc::Connection& connection, const StatementContext& context,
                       ChangeLog::Entry& entry, bool& executed);
    Outcome sendDelete(odbc::Connection& connection, const StatementContext& context,
                       ChangeLog::Entry& entry, bool& executed);
    Outcome sendUnsureInsert(odbc::Connection& connection, const StatementContext& context,
                             ChangeLog::Entry& entry, bool& executed);
    void sendAsRead(odbc::Connection& connection, const StatementContext& context,
                    const ChangeLog::Entry& entry, bool& executed);
    std::optional<RowData> storedRow(odbc::Connection& connection, const StatementContext& context,
                                     const RowData& key, bool lock);
    // After a change statement, if the lock did not bring it: the id of the
    // transaction it joined, read before the commit. (After, not before: a
    // standby refuses the change itself with the message that says why.)
    void knowTransaction(odbc::Connection& connection);
    odbc::Statement& prepared(odbc::Connection& connection, const QString& sql);
    // Built once per signature: the text and where its values come from.
    template <typename Build> const StatementPlan& plan(const QString& signature, Build build);

    std::map<QString, std::unique_ptr<odbc::Statement>> m_prepared;
    QString* m_transactionId = nullptr;    // of the send under way
    QHash<QString, StatementPlan> m_plans; // for the table and fields of the open
};

} // namespace dataset
