#pragma once

// A dataset's changes not yet committed, one entry per row in the order the
// rows were first changed: the kind of change, the row as the server holds it
// (before its first pending change), whether the open transaction holds it,
// and whether a commit sent with it was never answered. The dataset says what
// changed; the transaction, and after a lost answer the server, say what
// became of what was sent.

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

    struct Entry
    {
        ChangeKind kind;
        Row* row;             // in the cache, or owned by `deleted`
        RowData old;          // the row before its first pending change
        RowPtr deleted = {};  // owns the row while its deletion is pending
        bool applied = false; // sent in the open transaction, not yet committed
        // Sent, and the commit's answer lost: the server is asked at the next connect.
        bool awaiting = false;
        // The server could not tell what became of an earlier send: the
        // stored row is compared with this user's values, not with `old`.
        bool unknown = false;
        ChangeKind sentAs = ChangeKind::Insert; // what was last sent
        RowData sent;                           // the values last sent
        // Whether the server may hold `sent` rather than `old`.
        bool strict() const { return awaiting || unknown; }
        // The user's answer, and the stored row it was given for: asked again
        // when the row has changed once more.
        std::optional<RowData> answeredFor = {};
        ConflictAnswer answer = ConflictAnswer::Cancel;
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
    std::list<Entry>& entries() { return m_entries; }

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

    // Something of the log is in the open transaction, not yet committed.
    bool holdsApplied() const;
    // The whole log was sent in the open transaction.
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
    std::function<void(const Row*)> m_settled;
    std::list<Entry> m_entries;
    std::unordered_map<const Row*, std::list<Entry>::iterator> m_byRow;
};

} // namespace dataset
