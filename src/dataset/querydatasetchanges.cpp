// The change log's side of the dataset: sending its changes, and undoing them.

#include "dataset/connection.h"
#include "dataset/error.h"
#include "dataset/querydataset.h"
#include "dataset/transaction.h"
#include "odbc/error.h"

#include <algorithm>
#include <unordered_set>

namespace dataset {

namespace {
const QString kApplyFailed =
    QStringLiteral("An error occured while applying the updates in a record: %1");
const QString kCancelled = QString::fromUtf8("Gravação cancelada: nada foi enviado.");
} // namespace

// --- sending the changes --------------------------------------------------

StatementContext QueryDataset::statementContext() const
{
    StatementContext context{name(), m_tableName, {}, m_texts};
    for (const auto& f : m_fields)
        context.fields.push_back(f.get());
    return context;
}

void QueryDataset::applyUpdates()
{
    if (m_log.empty())
        return;
    requireActive();
    Transaction* t = transaction();
    if (!t)
        throw error(QStringLiteral("Transaction not set"));
    // A lost connection is made again first; what it had not committed is
    // pending again and goes with this run.
    m_connection->open();
    t->start();
    // All or nothing: the run starts on a transaction holding no other
    // changes, so a failure can roll back everything the run sent, and every
    // entry stays pending to be sent again. Reads are no reason to commit
    // first (a round trip): a rollback has every cursor read to its end first.
    // The driver's statement-level savepoints make savepoints of our own
    // useless: releasing its own releases ours too.
    if (t->holdsWrites()) {
        t->commitRetaining();
        if (m_log.empty())
            return;
    }
    const StatementContext context = statementContext();
    for (;;) {
        // Again after a question: the session may have ended meanwhile.
        m_connection->open();
        t->start();
        bool executed = false;
        std::vector<const Row*> merged, kept;
        const Row* asked = nullptr; // the row whose change waits for the user's answer
        ChangeSender::Result question;
        try {
            for (const ChangeLog::Entry& entry : m_log.entries()) {
                // The sender learns the transaction's id into the connection.
                ChangeSender::Result sent =
                    m_sender.send(m_connection->handle(), context, m_log, entry, executed,
                                  m_connection->transactionId(), m_connection->session().mark);
                if (sent.outcome == ChangeSender::Outcome::NeedsAnswer) {
                    asked = entry.row();
                    question = std::move(sent);
                    break;
                }
                if (sent.outcome == ChangeSender::Outcome::Merged)
                    merged.push_back(entry.row());
                else if (sent.outcome == ChangeSender::Outcome::Kept)
                    kept.push_back(entry.row());
            }
        } catch (const core::Error& e) {
            abandonRun(executed);
            showRows(merged);
            if (const auto* driver = dynamic_cast<const odbc::Error*>(&e))
                throw odbc::Error(kApplyFailed.arg(e.message()), driver->diagnostics());
            throw Error(kApplyFailed.arg(e.message()));
        }
        if (asked) {
            // The user is never asked inside a transaction: the run is given
            // up, and sent again once answered, the rows checked again.
            abandonRun(executed);
            showRows(merged);
            const ConflictAnswer answer =
                onConflict ? onConflict(*this, question.conflict) : ConflictAnswer::Cancel;
            if (answer == ConflictAnswer::Cancel)
                throw core::Cancelled(kCancelled);
            m_log.answered(asked, std::move(question.stored), answer);
            continue;
        }
        showRows(merged);
        keepRows(kept);
        break;
    }
    m_log.allApplied();
}

void QueryDataset::abandonRun(bool executed)
{
    Transaction* t = transaction();
    // The driver has already undone a statement the server refused; what
    // ran before it in this run, or a statement that ran and then failed
    // (its row count lost to a cancel that came as it ended), needs
    // rolling back: the run is reported failed, so none of it may stand.
    if (executed && m_connection->isOpen()) {
        try {
            t->rollbackRetaining();
        } catch (const core::Error&) {
            // The connection is gone, and with it everything the run sent.
        }
    } else {
        // Nothing of the run stands: a commit stores nothing, gives up the
        // refused statement's locks and the rows read for the check, and
        // keeps the cursors a rollback would close.
        t->endReads();
    }
}

int QueryDataset::indexOfRow(const Row* row) const
{
    // Mostly the row just saved, the current one: no search among them all.
    if (m_current >= 0 && m_current < rowCount() && &m_rows.at(m_current) == row)
        return m_current;
    const int index = m_rows.lowerBound(row->order);
    return index < rowCount() && &m_rows.at(index) == row ? index : -1;
}

void QueryDataset::showRows(const std::vector<const Row*>& rows)
{
    for (const Row* row : rows)
        if (const int index = indexOfRow(row); index >= 0)
            emit rowChanged(index);
}

void QueryDataset::keepRows(const std::vector<const Row*>& rows)
{
    if (rows.empty())
        return;
    // Deletions the user declined: the rows come back, holding what the
    // server holds now.
    emit aboutToReset();
    const qint64 currentOrder = m_current >= 0 ? m_rows.at(m_current).order : -1;
    std::vector<RowPtr> restored;
    for (const Row* row : rows) {
        RowData stored = m_log.entryOf(row)->old();
        RowPtr back = m_log.takeBack(row);
        back->data = std::move(stored);
        restored.push_back(std::move(back));
    }
    m_rows.rearrange(std::move(restored), {});
    m_current = m_rows.empty() ? -1 : std::min(m_rows.lowerBound(currentOrder), rowCount() - 1);
    emit reset();
    emit currentRowChanged(m_current);
}

bool QueryDataset::refreshCurrent()
{
    requireActive();
    if (isEditing() || m_rows.empty() || isPending(m_current))
        return true;
    const StatementContext context = statementContext();
    if (!hasKey(context))
        return true;
    Transaction* t = transaction();
    if (!t)
        throw error(QStringLiteral("Transaction not set"));
    m_connection->open();
    t->start();
    Row& row = m_rows.at(m_current);
    const std::optional<RowData> stored = m_sender.read(m_connection->handle(), context, row.data);
    // The read must not keep the transaction open while the user types.
    endReadsWhenIdle();
    if (!stored) {
        const int index = m_current;
        emit rowsAboutToBeRemoved(index, 1);
        m_rows.take(index);
        emit rowsRemoved(index, 1);
        settleOn(index);
        return false;
    }
    if (!sameRow(context.fields, *stored, row.data)) {
        row.data = *stored;
        emit rowChanged(m_current);
    }
    return true;
}

void QueryDataset::sessionLost()
{
    m_rows.cursorLost();
    m_sender.forget();
    // No commit was sent in it, or its loss was told first: the server
    // rolled back what it held.
    m_log.rolledBack(false);
}

void QueryDataset::outcomeLearned(CommitOutcome outcome)
{
    const std::vector<const Row*> settled = m_log.learned(outcome);
    if (settled.empty() || !m_connection || !m_connection->isOpen())
        return;
    // What was sent is stored: the rows show what the server holds now,
    // another user's later change included.
    const StatementContext context = statementContext();
    if (!hasKey(context))
        return;
    for (const Row* done : settled) {
        const int index = indexOfRow(done);
        if (index < 0)
            continue;
        Row& row = m_rows.at(index);
        const std::optional<RowData> stored =
            m_sender.read(m_connection->handle(), context, row.data);
        if (!stored) {
            emit rowsAboutToBeRemoved(index, 1);
            m_rows.take(index);
            emit rowsRemoved(index, 1);
            if (index <= m_current)
                settleOn(index < m_current ? m_current - 1 : index);
        } else if (!sameRow(context.fields, *stored, row.data)) {
            row.data = *stored;
            emit rowChanged(index);
        }
    }
}

void QueryDataset::cancelUpdates()
{
    if (!isActive())
        return;
    if (isEditing())
        dropEdit();
    if (m_log.empty())
        return;
    emit aboutToReset();
    const qint64 currentOrder = m_current >= 0 ? m_rows.at(m_current).order : -1;
    // Undo newest first, then put the kept and the restored rows back in order.
    std::list<ChangeLog::Entry> entries = m_log.takeAll();
    std::vector<RowPtr> restored;
    std::unordered_set<const Row*> inserted;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        switch (it->kind()) {
        case ChangeKind::Modify:
            it->row()->data = it->old();
            break;
        case ChangeKind::Delete:
            it->row()->data = it->old();
            restored.push_back(it->takeDeleted());
            break;
        case ChangeKind::Insert:
            inserted.insert(it->row());
            break;
        }
    }
    m_rows.rearrange(std::move(restored), inserted);
    // The cursor stays on its row; on a removed insert it goes to the row that
    // now takes its place, or the last one.
    m_current = m_rows.empty() ? -1 : std::min(m_rows.lowerBound(currentOrder), rowCount() - 1);
    emit reset();
    emit currentRowChanged(m_current);
}

} // namespace dataset
