/*
 * Each pending change enters through send(), which picks a path by its kind, by whether the table
 * has a key and by whether an earlier send is in doubt. With a key, updates, deletions and
 * doubtful inserts lock the stored row through storedRow() and compare it with what the entry
 * remembers before a change runs. Other changes go straight to sendAsRead(). The caller's
 * transaction id and session mark are reached through two member pointers set for one send; the id
 * must be asked for before the change statement executes.
 */
#include "dataset/changesender.h"

#include "dataset/connection.h"
#include "dataset/error.h"
#include "dataset/field.h"
#include "odbc/error.h"
#include "odbc/statement.h"

namespace dataset {

namespace {
const QString kNotFound = QStringLiteral(
    "The record to update was not found: another user may have changed or deleted it.");

QList<Conflict::Item> items(const StatementContext& context, const RowData& stored,
                            const RowData& mine, const QList<int>& fields)
{
    QList<Conflict::Item> result;
    for (int f : fields)
        result.append({context.fields[size_t(f)]->displayLabel(), stored.value(f), mine.value(f)});
    return result;
}

} // namespace

ChangeSender::ChangeSender() = default;
ChangeSender::~ChangeSender() = default;

void ChangeSender::forget()
{
    m_prepared.clear();
    m_plans.clear();
}

// The builder runs only for a new signature, so the signature must tell apart whatever changes the
// plan. The reference points into m_plans: callers bind from it at once, before another insert
// could move it.
template <typename Build>
const StatementPlan& ChangeSender::plan(const QString& signature, Build build)
{
    auto found = m_plans.constFind(signature);
    if (found == m_plans.cend())
        found = m_plans.insert(signature, build());
    return *found;
}

std::optional<RowData> ChangeSender::storedRow(odbc::Connection& connection,
                                               const StatementContext& context, const RowData& key,
                                               bool lock)
{
    const SqlStatement query =
        boundStatement(context,
                       plan(rowByKeySignature(context, key, lock),
                            [&] { return rowByKeyPlan(context, key, lock); }),
                       key, key);
    odbc::Statement& s = m_prepared.get(connection, query.sql);
    std::vector<odbc::ValueType> types;
    for (const auto& field : context.fields)
        types.push_back(field->isInteger() ? odbc::ValueType::Integer : odbc::ValueType::Text);
    // A locking read inside a send returns two text columns after the fields, the id and then the
    // mark: with 4 fields, 6 values. They are taken off from the end, mark first, so that what is
    // left lines up with context.fields.
    if (lock && m_transactionId)
        types.insert(types.end(), {odbc::ValueType::Text, odbc::ValueType::Text});
    // Executed, read and closed in one wait on the server.
    QList<QList<odbc::Value>> rows = s.readRows(query.parameters, types, 1);
    // Without a row the lock brought no id or mark either, so a change sent afterwards still
    // relies on knowTransaction() to ask for them.
    if (rows.isEmpty())
        return std::nullopt;
    QList<odbc::Value>& values = rows.front();
    if (lock && m_transactionId) {
        const odbc::Value mark = values.takeLast();
        if (const odbc::Value id = values.takeLast(); const auto* text = std::get_if<QString>(&id))
            *m_transactionId = *text;
        confirmSession(*m_session, mark);
    }
    return RowData(values);
}

void ChangeSender::knowTransaction(odbc::Connection& connection)
{
    // Both places that fill the id confirm the session straight after, so a filled id skips both
    // questions. A new transaction must therefore start with an empty one, or the old id would be
    // kept.
    if (!m_transactionId || !m_transactionId->isEmpty())
        return;
    // VALUES, not prepared: the driver takes no cursor for it, so that it
    // costs one round trip and nothing to close, and no kept name that
    // another server connection could hold for another client.
    static const QString sql =
        QStringLiteral("values (%1, %2)")
            .arg(Connection::transactionIdColumn(), Connection::sessionColumn());
    odbc::Statement s(connection);
    s.executeDirect(sql);
    odbc::Value mark;
    if (s.fetch()) {
        if (const odbc::Value id = s.text(1); const auto* text = std::get_if<QString>(&id))
            *m_transactionId = *text;
        mark = s.text(2);
    }
    s.closeCursor();
    confirmSession(*m_session, mark);
}

ChangeSender::Result ChangeSender::send(odbc::Connection& connection,
                                        const StatementContext& context, ChangeLog& log,
                                        const ChangeLog::Entry& entry, bool& executed,
                                        QString& transactionId, const QString& session)
{
    m_transactionId = &transactionId;
    m_session = &session;
    // Clears both pointers on each way out, exceptions included, since they refer to the caller's
    // strings. It is declared before the try block, so the pointers still hold in the handler
    // below, where knowTransaction() needs them.
    struct Done
    {
        QString*& id;
        const QString*& session;
        ~Done()
        {
            id = nullptr;
            session = nullptr;
        }
    } done{m_transactionId, m_session};
    try {
        // strict() means the server may already hold this insert. Without a key it could not be
        // looked up, so a keyless one is just sent.
        if (entry.kind() == ChangeKind::Insert && entry.strict() && hasKey(context))
            return sendUnsureInsert(connection, context, log, entry, executed);
        if (entry.kind() == ChangeKind::Insert || !hasKey(context)) {
            sendAsRead(connection, context, entry, executed);
            return {Outcome::Sent};
        }
        return entry.kind() == ChangeKind::Modify
                   ? sendModify(connection, context, log, entry, executed)
                   : sendDelete(connection, context, log, entry, executed);
    } catch (const odbc::Error& e) {
        // A kept statement the server connection does not know: asked which
        // session this is, the cause is said, not the driver's symptom.
        if (executed || !lostSessionObject(e.sqlState()))
            throw;
        try {
            // Emptied, or knowTransaction() would return at once without asking.
            transactionId.clear();
            knowTransaction(connection);
        } catch (const Error&) {
            throw; // another server connection: said so
        } catch (const core::Error&) {
            // Not even that could be asked: the driver's error stands.
        }
        throw;
    }
}

ChangeSender::Result ChangeSender::sendModify(odbc::Connection& connection,
                                              const StatementContext& context, ChangeLog& log,
                                              const ChangeLog::Entry& entry, bool& executed)
{
    std::optional<RowData> stored = storedRow(connection, context, entry.old(), true);
    if (!stored) {
        // Sent before with a changed key and committed then: found under the
        // new key as it was sent, the update is done again harmlessly.
        if (entry.strict() && context.texts.update.isEmpty() &&
            keyChanged(context, entry.old(), entry.sent())) {
            // Say the key went from 5 to 7 and the commit's answer was lost: nothing is under 5,
            // and the row under 7 equals what was sent. The row's current values, perhaps edited
            // since, are then written to it. If the row under 7 differs, the not-found error
            // follows.
            stored = storedRow(connection, context, entry.sent(), true);
            if (stored && sameRow(context.fields, *stored, entry.sent())) {
                const SqlStatement again = updateByNewKey(context, entry.row()->data);
                odbc::Statement& retry = m_prepared.get(connection, again.sql);
                knowTransaction(connection);
                retry.execute(again.parameters);
                executed = true;
                if (retry.rowCount() > 0)
                    return {Outcome::Sent};
            }
        }
        throw Error(kNotFound);
    }
    // A change sent before that the server may hold: the stored row may be
    // this user's own or another's, and only this user can tell.
    const RowData& mine = entry.row()->data;
    const Merge merge = entry.strict()
                            ? mergeUnsure(context.fields, entry.old(), entry.sent(), *stored, mine)
                            : mergeRows(context.fields, entry.old(), *stored, mine);
    if (!merge.changed) {
        sendAsRead(connection, context, entry, executed);
        return {Outcome::Sent};
    }
    ConflictAnswer answer = ConflictAnswer::Mine;
    if (!merge.clashes.isEmpty()) {
        if (!entry.answeredFor() || !sameRow(context.fields, *entry.answeredFor(), *stored))
            return {Outcome::NeedsAnswer,
                    {Conflict::BothChanged, items(context, *stored, mine, merge.clashes)},
                    *stored};
        // Copied before rebased(), which drops the answer from the entry.
        answer = entry.answer();
    }
    // What the server holds is what the user has now seen.
    log.rebased(entry.row(), *stored,
                RowData(answer == ConflictAnswer::Stored ? merge.kept : merge.mine));
    // `entry` is the log's own object, so the update is built from the values rebased() has just
    // set. It runs even when the user chose the stored values, because edits in fields without a
    // clash must still go.
    sendAsRead(connection, context, entry, executed);
    return {Outcome::Merged};
}

ChangeSender::Result ChangeSender::sendDelete(odbc::Connection& connection,
                                              const StatementContext& context, ChangeLog& log,
                                              const ChangeLog::Entry& entry, bool& executed)
{
    // A change of the key sent before may have been committed: the row is
    // then under the key it was sent with.
    RowData target = entry.old();
    std::optional<RowData> stored = storedRow(connection, context, target, true);
    if (!stored && entry.strict() && keyChanged(context, entry.old(), entry.sent())) {
        target = entry.sent();
        stored = storedRow(connection, context, target, true);
    }
    if (!stored)
        return {Outcome::Sent}; // gone already
    // Under an unchanged key the row may hold either what was read or what was sent; a match with
    // either counts as no foreign change and needs no question.
    const bool asRead = sameRow(context.fields, *stored, target) ||
                        (entry.strict() && sameRow(context.fields, *stored, entry.sent()));
    if (!asRead) {
        if (!entry.answeredFor() || !sameRow(context.fields, *entry.answeredFor(), *stored)) {
            // A deletion has no edited values to weigh, so each field is listed, with the values
            // the deletion was aimed at as this user's side.
            QList<int> every;
            for (size_t i = 0; i < context.fields.size(); ++i)
                every << int(i);
            return {Outcome::NeedsAnswer,
                    {Conflict::ChangedDeleted, items(context, *stored, target, every)},
                    *stored};
        }
        if (entry.answer() != ConflictAnswer::Mine) {
            log.deletionDeclined(entry.row(), *stored);
            return {Outcome::Kept};
        }
    }
    // Built from `target` rather than old(), so that a row found under the sent key is the one
    // deleted.
    const SqlStatement statement =
        boundChange(context,
                    plan(changeSignature(context, ChangeKind::Delete, target, target),
                         [&] { return changePlan(context, ChangeKind::Delete, target, target); }),
                    ChangeKind::Delete, target, target);
    odbc::Statement& s = m_prepared.get(connection, statement.sql);
    knowTransaction(connection);
    s.execute(statement.parameters);
    executed = true;
    return {Outcome::Sent};
}

ChangeSender::Result ChangeSender::sendUnsureInsert(odbc::Connection& connection,
                                                    const StatementContext& context, ChangeLog& log,
                                                    const ChangeLog::Entry& entry, bool& executed)
{
    // The server may hold this insert, or another user's row under its key.
    const RowData& mine = entry.row()->data;
    const std::optional<RowData> stored = storedRow(connection, context, mine, true);
    if (!stored) {
        sendAsRead(connection, context, entry, executed);
        return {Outcome::Sent};
    }
    // Read-only fields do not count. With (5, a) in the row and (5, b) stored, field 1 differs and
    // the user is asked; with (5, a) stored, the list stays empty and the insert is taken as done.
    QList<int> differing;
    for (size_t i = 0; i < context.fields.size(); ++i)
        if (!context.fields[i]->isReadOnly() && stored->value(int(i)) != mine.value(int(i)))
            differing << int(i);
    if (!differing.isEmpty() &&
        (!entry.answeredFor() || !sameRow(context.fields, *entry.answeredFor(), *stored)))
        return {Outcome::NeedsAnswer,
                {Conflict::BothChanged, items(context, *stored, mine, differing)},
                *stored};
    // What the server holds under the key is now a stored row like any
    // other: the user's values go to it, or it stays as it is.
    const bool keepStored = differing.isEmpty() || entry.answer() == ConflictAnswer::Stored;
    // keepStored is settled first, as rebased() drops the answer. The entry is a modify from here
    // on, so sendAsRead() below sends an update, not an insert that would meet the existing key.
    // When the stored row is kept, no change statement runs.
    log.rebased(entry.row(), *stored, keepStored ? *stored : mine);
    if (keepStored)
        return {Outcome::Merged};
    sendAsRead(connection, context, entry, executed);
    return {Outcome::Merged};
}

void ChangeSender::sendAsRead(odbc::Connection& connection, const StatementContext& context,
                              const ChangeLog::Entry& entry, bool& executed)
{
    const RowData& current = entry.row()->data;
    const ChangeKind kind = entry.kind();
    const RowData& old = entry.old();
    const SqlStatement statement =
        boundChange(context,
                    plan(changeSignature(context, kind, old, current),
                         [&] { return changePlan(context, kind, old, current); }),
                    kind, old, current);
    odbc::Statement& s = m_prepared.get(connection, statement.sql);
    knowTransaction(connection);
    s.execute(statement.parameters);
    // Set before the row count is looked at, so the caller knows the change ran even when the
    // not-found error follows.
    executed = true;
    // Only an update has to hit a row; an insert or a keyless deletion returns without its count
    // being checked.
    if (kind != ChangeKind::Modify || s.rowCount() > 0)
        return;
    throw Error(kNotFound);
}

} // namespace dataset
