#pragma once

// A dataset's changes not yet committed, one entry per row in the order the
// rows were first changed: the kind of change, the row as the server holds it
// (before its first pending change), whether the open transaction holds it,
// and whether a commit sent with it was never answered. The dataset says what
// changed and what the user answered to a conflict; the sender, what it found
// on the server; the transaction, and after a lost answer the server, what
// became of what was sent. Each is a method of the log, which alone changes
// its entries.

#include "dataset/commitoutcome.h"
#include "dataset/conflict.h"
#include "dataset/rowcache.h"
#include "dataset/statementbuilder.h"

#include <functional>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dataset {

class ChangeLog
{
public:
    using Row = RowCache::Row;
    using RowPtr = RowCache::RowPtr;

    // One row's pending change. Only the log changes an entry: it hands its
    // entries out as const, and each change of one is a method of the log
    // below. An entry handed over by takeAll() belongs to its taker, who may
    // take its rows.
    class Entry
    {
    public:
        ChangeKind kind() const { return m_kind; }
        // In the cache, or owned by the entry while its deletion is pending.
        const Row* row() const { return m_row; }
        Row* row() { return m_row; }
        // The row before its first pending change, or as last compared with
        // what the server holds.
        const RowData& old() const { return m_old; }
        const RowPtr& deleted() const { return m_deleted; }
        RowPtr takeDeleted() { return std::move(m_deleted); }
        // Sent in the open transaction, not yet committed.
        bool applied() const { return m_applied; }
        // Sent, and the commit's answer lost: the server is asked at the next connect.
        bool awaiting() const { return m_awaiting; }
        // The server could not tell what became of an earlier send: the
        // stored row is compared with this user's values, not with `old`.
        bool unknown() const { return m_unknown; }
        ChangeKind sentAs() const { return m_sentAs; } // what was last sent
        const RowData& sent() const { return m_sent; } // the values last sent
        // Whether the server may hold `sent` rather than `old`.
        bool strict() const { return m_awaiting || m_unknown; }
        // The user's answer, and the stored row it was given for: asked again
        // when the row has changed once more.
        const std::optional<RowData>& answeredFor() const { return m_answeredFor; }
        ConflictAnswer answer() const { return m_answer; }

    private:
        friend class ChangeLog;
        Entry(ChangeKind kind, Row* row, RowData old, RowPtr deleted = {})
            : m_kind(kind), m_row(row), m_old(std::move(old)), m_deleted(std::move(deleted))
        {
        }

        ChangeKind m_kind;
        Row* m_row;
        RowData m_old;
        RowPtr m_deleted;
        bool m_applied = false;
        bool m_awaiting = false;
        bool m_unknown = false;
        ChangeKind m_sentAs = ChangeKind::Insert;
        RowData m_sent;
        std::optional<RowData> m_answeredFor;
        ConflictAnswer m_answer = ConflictAnswer::Cancel;
    };

    // Told of each row of the cache whose change the server now holds.
    explicit ChangeLog(std::function<void(const Row*)> settled = {}) : m_settled(std::move(settled))
    {
    }
    ChangeLog(const ChangeLog&) = delete;
    ChangeLog& operator=(const ChangeLog&) = delete;

    bool empty() const { return m_entries.empty(); }
    int size() const { return int(m_entries.size()); }
    bool isPending(const Row* row) const { return m_byRow.contains(row); }
    const Entry* entryOf(const Row* row) const;
    // What to send, in the order to send it.
    const std::list<Entry>& entries() const { return m_entries; }

    // A posted row: an entry of its own unless it has one, which keeps the
    // values from before its first change. Call before the row takes the new ones.
    void posted(Row* row, bool inserted);
    // A row taken out of the cache: an insert never sent is simply forgotten;
    // otherwise its entry becomes a deletion that owns the row. An insert sent
    // whose commit's outcome is not known may be stored: it becomes the
    // deletion of what it sent.
    void removed(RowPtr row);
    // A deletion not to be sent: its entry goes, and the row is handed back.
    RowPtr takeBack(const Row* row);
    // Hands every entry over, newest last, for the dataset to undo.
    std::list<Entry> takeAll();
    void clear();

    // What a send found on the server, and the user's answer to it: each for
    // the pending change of `row`, and nothing when that is no longer pending
    // (a question may take the user a while).
    //
    // The user's answer to a conflict, given for `stored`, the row the server
    // held then: the next send acts on it while the server still holds that row.
    void answered(const Row* row, RowData stored, ConflictAnswer answer);
    // The change now goes against `stored`, what the server holds and the
    // user has seen: a modify of that row (an insert too, that found a row
    // under its key), with the row holding `values`. An answer given before
    // and any doubt of an earlier send go.
    void rebased(const Row* row, RowData stored, RowData values);
    // A deletion the user declined: the row as the server holds it now, for
    // the dataset to take back.
    void deletionDeclined(const Row* row, RowData stored);

    // Something of the log is in the open transaction, not yet committed.
    bool holdsApplied() const;
    // The whole log was sent in the open transaction: each entry keeps what
    // was sent, and how.
    void allApplied();
    // What the transaction tells.
    void committed();
    // outcomeUnknown: the commit was sent but its answer never came.
    void rolledBack(bool outcomeUnknown);
    // What the server said of that commit. Committed: what was sent is done
    // and never sent again (a row edited since keeps its new values as a
    // change of what was sent); returns the rows the server now holds as
    // sent, to be read again. Aborted: pending as before. Unknown: pending,
    // compared with what the server holds at the next send.
    std::vector<const Row*> learned(CommitOutcome outcome);

private:
    Entry* find(const Row* row);

    std::function<void(const Row*)> m_settled;
    std::list<Entry> m_entries;
    std::unordered_map<const Row*, std::list<Entry>::iterator> m_byRow;
};

} // namespace dataset
