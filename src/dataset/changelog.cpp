#include "dataset/changelog.h"

namespace dataset {

const ChangeLog::Entry* ChangeLog::entryOf(const Row* row) const
{
    auto it = m_byRow.find(row);
    return it == m_byRow.end() ? nullptr : &*it->second;
}

void ChangeLog::posted(Row* row, bool inserted)
{
    if (m_byRow.contains(row))
        return;
    auto it = m_entries.insert(
        m_entries.end(), {inserted ? ChangeKind::Insert : ChangeKind::Modify, row, row->data});
    m_byRow.emplace(row, it);
}

void ChangeLog::removed(RowPtr row)
{
    Row* raw = row.get();
    auto found = m_byRow.find(raw);
    if (found == m_byRow.end()) {
        auto it =
            m_entries.insert(m_entries.end(), {ChangeKind::Delete, raw, raw->data, std::move(row)});
        m_byRow.emplace(raw, it);
        return;
    }
    Entry& entry = *found->second;
    if (entry.kind == ChangeKind::Insert && entry.strict()) {
        entry.old = entry.sent;
    } else if (entry.kind == ChangeKind::Insert) {
        // Never sent: nothing to undo or to send; the row goes with `row`.
        m_entries.erase(found->second);
        m_byRow.erase(found);
        return;
    }
    entry.kind = ChangeKind::Delete;
    entry.deleted = std::move(row);
}

ChangeLog::RowPtr ChangeLog::takeBack(const Row* row)
{
    auto found = m_byRow.find(row);
    if (found == m_byRow.end())
        return {};
    RowPtr taken = std::move(found->second->deleted);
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

bool ChangeLog::holdsApplied() const
{
    for (const Entry& entry : m_entries)
        if (entry.applied)
            return true;
    return false;
}

void ChangeLog::allApplied()
{
    for (Entry& entry : m_entries) {
        entry.applied = true;
        // Sent again before the server was asked of the last send: that
        // outcome is not learned any more.
        if (entry.awaiting)
            entry.unknown = true;
        entry.awaiting = false;
        entry.sentAs = entry.kind;
        entry.sent = entry.row->data;
    }
}

void ChangeLog::committed()
{
    std::vector<const Row*> settled;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (!it->applied) {
            ++it;
            continue;
        }
        m_byRow.erase(it->row);
        if (it->kind != ChangeKind::Delete)
            settled.push_back(it->row);
        it = m_entries.erase(it); // a deleted row goes with its entry
    }
    if (m_settled)
        for (const Row* row : settled)
            m_settled(row);
}

void ChangeLog::rolledBack(bool outcomeUnknown)
{
    for (Entry& entry : m_entries) {
        if (entry.applied && outcomeUnknown)
            entry.awaiting = true;
        entry.applied = false;
    }
}

std::vector<const ChangeLog::Row*> ChangeLog::learned(CommitOutcome outcome)
{
    std::vector<const Row*> settled;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        Entry& entry = *it;
        if (!entry.awaiting) {
            ++it;
            continue;
        }
        entry.awaiting = false;
        bool done = false;
        switch (outcome) {
        case CommitOutcome::Committed:
            entry.unknown = false;
            if (entry.sentAs == ChangeKind::Delete) {
                done = true; // the row is gone, as it is here
            } else if (entry.kind != ChangeKind::Delete &&
                       entry.row->data.values() == entry.sent.values()) {
                done = true;
                settled.push_back(entry.row);
            } else {
                // Changed or deleted here since: a change of what the server holds.
                entry.old = entry.sent;
                if (entry.kind == ChangeKind::Insert)
                    entry.kind = ChangeKind::Modify;
            }
            break;
        case CommitOutcome::Aborted:
            // An insert never stored, deleted since, leaves nothing to send.
            done = entry.kind == ChangeKind::Delete && entry.sentAs == ChangeKind::Insert &&
                   !entry.unknown;
            break;
        case CommitOutcome::Unknown:
            entry.unknown = true;
            break;
        }
        if (!done) {
            ++it;
            continue;
        }
        m_byRow.erase(entry.row);
        it = m_entries.erase(it); // a deleted row goes with its entry
    }
    if (m_settled)
        for (const Row* row : settled)
            m_settled(row);
    return settled;
}

} // namespace dataset
