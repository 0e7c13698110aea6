#pragma once

// A dataset's changes not yet committed, one entry per row in the order the
// rows were first changed: the kind of change, the row as the server holds it
// (before its first pending change), whether the open transaction holds it,
// and whether a commit sent with it was never answered. The dataset says what
// changed; the transaction says what became of what was sent.

#include "dataset/conflict.h"
#include "dataset/rowcache.h"
#include "dataset/statementbuilder.h"

#include <functional>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

namespace dataset {

class ChangeLog
{
public:
    using Row = RowCache::Row;
    using RowPtr = RowCache::RowPtr;

    struct Entry
    {
        ChangeKind kind;
        Row* row;               // in the cache, or owned by `deleted`
        RowData old;            // the row before its first pending change
        RowPtr deleted = {};    // owns the row while its deletion is pending
        bool applied = false;   // sent in the open transaction, not yet committed
        bool uncertain = false; // sent, and the commit's outcome never heard of
        RowData sent;           // the values last sent, for a change found stored as sent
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
    // whose commit was never answered may be stored: it becomes the deletion
    // of what it sent.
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

private:
    std::function<void(const Row*)> m_settled;
    std::list<Entry> m_entries;
    std::unordered_map<const Row*, std::list<Entry>::iterator> m_byRow;
};

} // namespace dataset
