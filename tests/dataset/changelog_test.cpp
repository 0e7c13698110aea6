// The change log's transitions, without a server: what the dataset says
// changed, what a send found on the server and what the user answered, then
// what the transaction says became of what was sent.

#include "dataset/changelog.h"
#include "dataset/rowcache.h"

#include <gtest/gtest.h>

using dataset::ChangeLog;
using dataset::RowCache;
using dataset::RowData;

namespace {

// Two stored rows, 1 and 2, and the log over them.
struct Log
{
    // Declared before the rows because members are initialised in declaration order and each row
    // is made by this cache.
    RowCache cache{{}};
    RowCache::RowPtr stored[2] = {cache.make(RowData({qint32(1), QString("Um")})),
                                  cache.make(RowData({qint32(2), QString("Dois")}))};
    // Starts without values and unknown to the log; a case posts it as an insert before filling it
    // in.
    RowCache::RowPtr added = cache.make({});
    // Rows the log handed to its callback. Declared before the log, whose callback appends here.
    std::vector<const RowCache::Row*> settled;
    // The callback captures this, so a Log must stay where it was built; the cases get it by
    // reference.
    ChangeLog log{[this](const RowCache::Row* row) { settled.push_back(row); }};

    RowCache::Row* row(int i) { return stored[i].get(); }
    void modify(int i, const QString& name)
    {
        // Posted before the data changes, so the log can keep the values the row still has: after
        // modify(0, "Uno") the entry's old name is "Um" while the row shows "Uno". False marks a
        // change of a stored row, true an insert.
        log.posted(row(i), false);
        row(i)->data = RowData({qint32(i + 1), name});
    }
    // "kind[ applied][ awaiting][ unknown][ answered] old-name" per entry, in order.
    QString described() const
    {
        QStringList entries;
        for (const ChangeLog::Entry& e : log.entries()) {
            // Whatever is neither an insert nor a modification is written as "delete".
            QString s = e.kind() == dataset::ChangeKind::Insert   ? "insert"
                        : e.kind() == dataset::ChangeKind::Modify ? "modify"
                                                                  : "delete";
            if (e.applied())
                s += " applied";
            if (e.awaiting())
                s += " awaiting";
            if (e.unknown())
                s += " unknown";
            if (e.answeredFor())
                s += " answered";
            // Value 1 is the name. The null check comes first because std::get throws when the
            // variant holds no QString.
            if (!odbc::isNull(e.old().value(1)))
                s += " " + std::get<QString>(e.old().value(1));
            entries << s;
        }
        // The size check in EachTransition counts these semicolons, so no name in a case may
        // contain one.
        return entries.join("; ");
    }
};

TEST(ChangeLogTest, EachTransition)
{
    struct Case
    {
        const char* name;
        std::function<void(Log&)> steps;
        QString entries;
        // How many times the callback ran, not how many entries went away: settled deletions and
        // forgotten inserts leave it at 0.
        int settled;
        bool holdsApplied;
    } cases[] = {
        {"a change is pending until committed", [](Log& l) { l.modify(0, "Uno"); }, "modify Um", 0,
         false},
        {"the first change keeps the values the server holds",
         [](Log& l) {
             l.modify(0, "Uno");
             // The row already shows "Uno" when it is posted again, yet the entry must keep "Um",
             // the value still on the server.
             l.modify(0, "One");
         },
         "modify Um", 0, false},
        {"in first-change order",
         [](Log& l) {
             l.modify(1, "Deux");
             l.modify(0, "Un");
         },
         "modify Dois; modify Um", 0, false},
        {"sent, it is held by the transaction",
         [](Log& l) {
             l.modify(0, "Uno");
             // Marks the pending entries as sent inside the open transaction; until a commit or
             // rollback, holdsApplied() is true.
             l.log.allApplied();
         },
         "modify applied Um", 0, true},
        {"a commit settles what was sent",
         [](Log& l) {
             l.modify(0, "Uno");
             l.log.allApplied();
             l.modify(1, "Deux"); // after the run: not in it
             // Row 0 was sent, so its entry goes and the callback runs once; row 1 was changed
             // after allApplied() and stays pending.
             l.log.committed();
         },
         "modify Dois", 1, false},
        {"a commit before the run settles nothing",
         [](Log& l) {
             l.modify(0, "Uno");
             l.log.committed();
         },
         "modify Um", 0, false},
        {"a rollback makes it pending again",
         [](Log& l) {
             l.modify(0, "Uno");
             l.log.allApplied();
             // False means the transaction is known to have failed; true, in the cases below,
             // means its commit got no answer.
             l.log.rolledBack(false);
         },
         "modify Um", 0, false},
        {"a commit never answered awaits the server's word",
         [](Log& l) {
             l.modify(0, "Uno");
             l.log.allApplied();
             l.log.rolledBack(true);
         },
         "modify awaiting Um", 0, false},
        {"awaiting only for what was sent",
         [](Log& l) {
             l.modify(0, "Uno");
             // Nothing was marked as sent, so there is no outcome to wait for and the entry stays
             // plainly pending.
             l.log.rolledBack(true);
         },
         "modify Um", 0, false},
        {"committed, as it is shown: done",
         [](Log& l) {
             l.modify(0, "Uno");
             l.log.allApplied();
             l.log.rolledBack(true);
             // The row still shows the "Uno" that was sent, so nothing is left to send and the row
             // is reported as settled.
             l.log.learned(dataset::CommitOutcome::Committed);
         },
         "", 1, false},
        {"committed, and changed since: a change of what was sent",
         [](Log& l) {
             l.modify(0, "Uno");
             l.log.allApplied();
             l.log.rolledBack(true);
             // Changed while the outcome is open. Once the commit is confirmed the server holds
             // "Uno", so that becomes the old name and "One" remains to be sent, with no row
             // settled.
             l.modify(0, "One");
             l.log.learned(dataset::CommitOutcome::Committed);
         },
         "modify Uno", 0, false},
        {"an insert committed, and deleted since: a deletion of what was sent",
         [](Log& l) {
             l.log.posted(l.added.get(), true);
             l.added->data = RowData({qint32(3), QString("Tres")});
             l.log.allApplied();
             l.log.rolledBack(true);
             // The insert may already be stored, so its entry can't simply be forgotten as for an
             // insert never sent. Learning that it committed turns it into a deletion whose old
             // values are those sent.
             l.log.removed(std::move(l.added));
             l.log.learned(dataset::CommitOutcome::Committed);
         },
         "delete Tres", 0, false},
        {"an insert aborted, and deleted since: nothing to send",
         [](Log& l) {
             l.log.posted(l.added.get(), true);
             l.added->data = RowData({qint32(3), QString("Tres")});
             l.log.allApplied();
             l.log.rolledBack(true);
             l.log.removed(std::move(l.added));
             // The insert never reached the table, so there is nothing to delete: the entry
             // disappears without a callback.
             l.log.learned(dataset::CommitOutcome::Aborted);
         },
         "", 0, false},
        {"a deletion committed: done",
         [](Log& l) {
             l.log.removed(std::move(l.stored[1]));
             l.log.allApplied();
             l.log.rolledBack(true);
             // The entry is done, but the count stays 0 because the removed row is no longer there
             // to be told of.
             l.log.learned(dataset::CommitOutcome::Committed);
         },
         "", 0, false},
        {"aborted: pending as before",
         [](Log& l) {
             l.modify(0, "Uno");
             l.log.allApplied();
             l.log.rolledBack(true);
             l.log.learned(dataset::CommitOutcome::Aborted);
         },
         "modify Um", 0, false},
        {"the server cannot tell: compared with what it holds at the next send",
         [](Log& l) {
             l.modify(0, "Uno");
             l.log.allApplied();
             l.log.rolledBack(true);
             // No answer can come any more, so the entry stops awaiting and is marked unknown,
             // still with "Um" as its old name.
             l.log.learned(dataset::CommitOutcome::Unknown);
         },
         "modify unknown Um", 0, false},
        {"sent again before the server was asked: that outcome is not learned",
         [](Log& l) {
             l.modify(0, "Uno");
             l.log.allApplied();
             l.log.rolledBack(true);
             l.log.allApplied();
             l.log.rolledBack(false);
             // After the second send the entry is unknown instead of awaiting, so a late
             // "committed" about the first send must not settle it.
             l.log.learned(dataset::CommitOutcome::Committed);
         },
         "modify unknown Um", 0, false},
        {"unknown until a commit settles it",
         [](Log& l) {
             l.modify(0, "Uno");
             l.log.allApplied();
             l.log.rolledBack(true);
             l.log.learned(dataset::CommitOutcome::Unknown);
             l.log.allApplied();
             // A later successful commit settles the entry whatever became of the earlier one, and
             // the doubt goes with it.
             l.log.committed();
         },
         "", 1, false},
        {"a changed row removed becomes a deletion of the row as stored",
         [](Log& l) {
             l.modify(0, "Uno");
             // The deletion keeps "Um", not the unsent "Uno". Moving the pointer leaves stored[0]
             // empty, so row(0) can't be used after this.
             l.log.removed(std::move(l.stored[0]));
         },
         "delete Um", 0, false},
        {"a deletion settled is told of no row",
         [](Log& l) {
             l.log.removed(std::move(l.stored[1]));
             l.log.allApplied();
             l.log.committed();
         },
         "", 0, false},
        {"an insert never sent and removed is forgotten",
         [](Log& l) {
             l.log.posted(l.added.get(), true);
             // The server never saw the row, so insert and removal cancel out and no entry is
             // left.
             l.log.removed(std::move(l.added));
         },
         "", 0, false},
        {"an insert committed is settled",
         [](Log& l) {
             l.log.posted(l.added.get(), true);
             l.log.allApplied();
             l.log.committed();
         },
         "", 1, false},
        {"an answer is kept for the next send",
         [](Log& l) {
             l.modify(0, "Uno");
             // The answer only flags the entry: its old name stays "Um", not the "Outro" passed
             // with the answer.
             l.log.answered(l.row(0), RowData({qint32(1), QString("Outro")}),
                            dataset::ConflictAnswer::Mine);
         },
         "modify answered Um", 0, false},
        {"an answer for a change no longer pending is dropped",
         [](Log& l) {
             l.modify(0, "Uno");
             l.log.allApplied();
             l.log.committed();
             // The commit already removed the entry, and a late answer must not bring one back;
             // the single callback is the commit's.
             l.log.answered(l.row(0), RowData({qint32(1), QString("Outro")}),
                            dataset::ConflictAnswer::Mine);
         },
         "", 1, false},
        {"compared with what the server holds: a change of it, the answer and the doubt gone",
         [](Log& l) {
             l.modify(0, "Uno");
             l.log.allApplied();
             l.log.rolledBack(true);
             l.log.learned(dataset::CommitOutcome::Unknown);
             l.log.answered(l.row(0), RowData({qint32(1), QString("Outro")}),
                            dataset::ConflictAnswer::Stored);
             // The first set of values becomes the entry's old ones, the second the row's own.
             // Both the unknown and the answered marks are cleared.
             l.log.rebased(l.row(0), RowData({qint32(1), QString("Outro")}),
                           RowData({qint32(1), QString("Outro")}));
         },
         "modify Outro", 0, false},
        {"an insert found stored is a change of that row: removed, a deletion of it",
         [](Log& l) {
             l.log.posted(l.added.get(), true);
             l.added->data = RowData({qint32(3), QString("Tres")});
             l.log.allApplied();
             l.log.rolledBack(true);
             l.log.learned(dataset::CommitOutcome::Unknown);
             // The row turned out to exist as "Outro", so the insert becomes a modification of it.
             // The removal that follows then yields a deletion with "Outro" as old name, instead
             // of forgetting the entry.
             l.log.rebased(l.added.get(), RowData({qint32(3), QString("Outro")}),
                           RowData({qint32(3), QString("Tres")}));
             l.log.removed(std::move(l.added));
         },
         "delete Outro", 0, false},
        {"a deletion declined holds the row as stored now",
         [](Log& l) {
             // Taken before the move, since row(1) is null afterwards; the address still
             // identifies the deleted row inside the log.
             const RowCache::Row* row = l.row(1);
             l.log.removed(std::move(l.stored[1]));
             // The entry stays a deletion until takeBack() collects the row, but its old name
             // moves from "Dois" to "Deux".
             l.log.deletionDeclined(row, RowData({qint32(2), QString("Deux")}));
         },
         "delete Deux", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log l;
        c.steps(l);
        EXPECT_EQ(l.described(), c.entries);
        EXPECT_EQ(int(l.settled.size()), c.settled);
        EXPECT_EQ(l.log.holdsApplied(), c.holdsApplied);
        // One entry more than there are separators: "modify Dois; modify Um" has one semicolon and
        // so two entries, while an empty text means none.
        EXPECT_EQ(l.log.size(), c.entries.isEmpty() ? 0 : int(c.entries.count(';')) + 1);
    }
}

TEST(ChangeLogTest, TakeAllHandsOverEveryEntryForUndoing)
{
    Log l;
    l.modify(0, "Uno");
    l.log.removed(std::move(l.stored[1]));
    // Moves the entries out in first-change order, which is why the deletion of row 2 is at the
    // back.
    std::list<ChangeLog::Entry> taken = l.log.takeAll();
    EXPECT_TRUE(l.log.empty());
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken.back().kind(), dataset::ChangeKind::Delete);
    EXPECT_NE(taken.back().deleted(), nullptr); // the removed row comes with it
    // Row 0 still exists but has no entry any more, so undoing has to work from the taken list.
    EXPECT_FALSE(l.log.isPending(l.row(0)));
}

// The row takes the values the send goes on with; a declined deletion's row
// comes back whole.
TEST(ChangeLogTest, ARebasedRowHoldsTheValuesToSend)
{
    Log l;
    l.modify(0, "Meu");
    // "Outro" goes to the entry as the value the server holds, "Meu e outro" to the row as the
    // value to send.
    l.log.rebased(l.row(0), RowData({qint32(1), QString("Outro")}),
                  RowData({qint32(1), QString("Meu e outro")}));
    EXPECT_EQ(l.row(0)->data.value(1), odbc::Value(QString("Meu e outro")));
    EXPECT_EQ(l.log.entryOf(l.row(0))->old().value(1), odbc::Value(QString("Outro")));

    const RowCache::Row* row = l.row(1);
    l.log.removed(std::move(l.stored[1]));
    l.log.deletionDeclined(row, RowData({qint32(2), QString("Deux")}));
    // Gives back the same row object, not a copy, and drops its entry.
    RowCache::RowPtr back = l.log.takeBack(row);
    EXPECT_EQ(back.get(), row);
    EXPECT_EQ(l.log.entryOf(row), nullptr);
}

} // namespace
