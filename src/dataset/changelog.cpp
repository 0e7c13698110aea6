/*
 * Keeps a list of changed rows not yet settled on the server, with an index from each row to its
 * list entry. Posting and removing rows build the entries; allApplied() marks them as sent, then
 * committed() drops them or rolledBack() leaves them for another send. When a commit's outcome is
 * unknown, they wait until learned() is told it or allApplied() sends them again. List and index
 * must change together, since the index holds list iterators.
 */
#include "dataset/changelog.h"

namespace dataset {

const ChangeLog::Entry* ChangeLog::entryOf(const Row* row) const
{
    auto it = m_byRow.find(row);
    return it == m_byRow.end() ? nullptr : &*it->second;
}

ChangeLog::Entry* ChangeLog::find(const Row* row)
{
    auto it = m_byRow.find(row);
    return it == m_byRow.end() ? nullptr : &*it->second;
}

// A row has at most one entry, so a row already logged keeps its entry and kind: a new row edited
// three times is still one Insert.
void ChangeLog::posted(Row* row, bool inserted)
{
    if (m_byRow.contains(row))
        return;
    auto it = m_entries.insert(
        m_entries.end(), Entry(inserted ? ChangeKind::Insert : ChangeKind::Modify, row, row->data));
    m_byRow.emplace(row, it);
}

void ChangeLog::removed(RowPtr row)
{
    Row* raw = row.get();
    auto found = m_byRow.find(raw);
    if (found == m_byRow.end()) {
        auto it = m_entries.insert(m_entries.end(),
                                   Entry(ChangeKind::Delete, raw, raw->data, std::move(row)));
        m_byRow.emplace(raw, it);
        return;
    }
    Entry& entry = *found->second;
    // An insert for which strict() holds goes on to become a Delete whose old values are those
    // last sent.
    if (entry.m_kind == ChangeKind::Insert && entry.strict()) {
        entry.m_old = entry.m_sent;
    } else if (entry.m_kind == ChangeKind::Insert) {
        // Never sent: nothing to undo or to send; the row goes with `row`.
        m_entries.erase(found->second);
        m_byRow.erase(found);
        return;
    }
    entry.m_kind = ChangeKind::Delete;
    entry.m_deleted = std::move(row);
}

ChangeLog::RowPtr ChangeLog::takeBack(const Row* row)
{
    auto found = m_byRow.find(row);
    if (found == m_byRow.end())
        return {};
    // Moved out first, or erasing the entry would take the deleted row with it.
    RowPtr taken = std::move(found->second->m_deleted);
    m_entries.erase(found->second);
    m_byRow.erase(found);
    return taken;
}

std::list<ChangeLog::Entry> ChangeLog::takeAll()
{
    m_byRow.clear();
    return std::exchange(m_entries, {});
}

void ChangeLog::clear()
{
    m_byRow.clear();
    m_entries.clear(); // a deleted row goes with its entry
}

void ChangeLog::answered(const Row* row, RowData stored, ConflictAnswer answer)
{
    Entry* entry = find(row);
    if (!entry)
        return;
    entry->m_answeredFor = std::move(stored);
    entry->m_answer = answer;
}

// Turns the entry, whatever its kind, into a Modify from `stored` to `values`, and drops the
// earlier answer and any doubt about its outcome.
void ChangeLog::rebased(const Row* row, RowData stored, RowData values)
{
    Entry* entry = find(row);
    if (!entry)
        return;
    entry->m_kind = ChangeKind::Modify;
    entry->m_old = std::move(stored);
    entry->m_row->data = std::move(values);
    entry->m_answeredFor.reset();
    entry->m_unknown = false;
}

void ChangeLog::deletionDeclined(const Row* row, RowData stored)
{
    if (Entry* entry = find(row))
        entry->m_old = std::move(stored);
}

bool ChangeLog::holdsApplied() const
{
    for (const Entry& entry : m_entries)
        if (entry.m_applied)
            return true;
    return false;
}

void ChangeLog::allApplied()
{
    for (Entry& entry : m_entries) {
        entry.m_applied = true;
        // Sent again before the server was asked of the last send: that
        // outcome is not learned any more.
        if (entry.m_awaiting)
            entry.m_unknown = true;
        entry.m_awaiting = false;
        // What was sent is kept apart from the live row, which may be edited before the outcome is
        // known; learned() compares the two.
        entry.m_sentAs = entry.m_kind;
        entry.m_sent = entry.m_row->data;
    }
}

void ChangeLog::committed()
{
    // Collected here and reported after the loop, so that m_settled runs when the entries are gone
    // and no iterator is in use.
    std::vector<const Row*> settled;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (!it->m_applied) {
            ++it;
            continue;
        }
        m_byRow.erase(it->m_row);
        if (it->m_kind != ChangeKind::Delete)
            settled.push_back(it->m_row);
        it = m_entries.erase(it); // a deleted row goes with its entry
    }
    if (m_settled)
        for (const Row* row : settled)
            m_settled(row);
}

void ChangeLog::rolledBack(bool outcomeUnknown)
{
    for (Entry& entry : m_entries) {
        // Applied entries stay logged either way; with the outcome unknown they also wait for
        // learned().
        if (entry.m_applied && outcomeUnknown)
            entry.m_awaiting = true;
        entry.m_applied = false;
    }
}

std::vector<const ChangeLog::Row*> ChangeLog::learned(CommitOutcome outcome)
{
    std::vector<const Row*> settled;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        Entry& entry = *it;
        if (!entry.m_awaiting) {
            ++it;
            continue;
        }
        entry.m_awaiting = false;
        bool done = false;
        switch (outcome) {
        // A row inserted as 5 and still 5 is settled; edited to 7 since, it stays as a Modify from
        // 5 to 7, the insert now being stored.
        case CommitOutcome::Committed:
            entry.m_unknown = false;
            if (entry.m_sentAs == ChangeKind::Delete) {
                done = true; // the row is gone, as it is here
            } else if (entry.m_kind != ChangeKind::Delete &&
                       entry.m_row->data.values() == entry.m_sent.values()) {
                done = true;
                settled.push_back(entry.m_row);
            } else {
                // Changed or deleted here since: a change of what the server holds.
                entry.m_old = entry.m_sent;
                if (entry.m_kind == ChangeKind::Insert)
                    entry.m_kind = ChangeKind::Modify;
            }
            break;
        // Other entries stay, to be sent again. An earlier send of unknown outcome may have stored
        // the insert, so then its deletion is kept too.
        case CommitOutcome::Aborted:
            // An insert never stored, deleted since, leaves nothing to send.
            done = entry.m_kind == ChangeKind::Delete && entry.m_sentAs == ChangeKind::Insert &&
                   !entry.m_unknown;
            break;
        case CommitOutcome::Unknown:
            entry.m_unknown = true;
            break;
        }
        if (!done) {
            ++it;
            continue;
        }
        // The index goes first, as its key is read from the entry.
        m_byRow.erase(entry.m_row);
        it = m_entries.erase(it); // a deleted row goes with its entry
    }
    if (m_settled)
        for (const Row* row : settled)
            m_settled(row);
    return settled;
}

} // namespace dataset
