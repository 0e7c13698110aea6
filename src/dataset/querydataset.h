#pragma once

// A cached, updatable view of a select: its rows are fetched on demand, edited
// one at a time in a buffer, and every posted or deleted row is kept in a
// change log until applyUpdates() sends it or cancelUpdates() undoes it.
// Statements are texts with named parameters; an empty insert or update
// statement is built from the fields and the key read from the table. Rows
// are kept by a RowCache, changes by a ChangeLog, statement texts come from
// the statement builder; this class is the state machine over them.

#include "dataset/changelog.h"
#include "dataset/changesender.h"
#include "dataset/conflict.h"
#include "dataset/field.h"
#include "dataset/listselect.h"
#include "dataset/rowcache.h"
#include "dataset/statementbuilder.h"
#include "dataset/transaction.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace dataset {

class Connection;
class Error;

class QueryDataset : public QObject, public TransactionParticipant
{
    Q_OBJECT
public:
    enum class State
    {
        Inactive,
        Browse,
        Edit,
        Insert
    };
    Q_ENUM(State)

    static constexpr int packetRows = RowCache::packetRows;

    explicit QueryDataset(const QString& name, QObject* parent = nullptr);
    ~QueryDataset() override;

    QString name() const { return objectName(); }

    void setConnection(Connection* connection);
    Connection* connection() const { return m_connection; }
    void setTransaction(Transaction* transaction) { m_transaction = transaction; }
    Transaction* transaction() const;

    void setSelectSql(const QString& sql) { m_selectSql = sql; }
    // The search of the user's that the select shows (none: every row); said
    // by whoever sets the select, read by the views that show the search and
    // by whoever sets the select again in another order.
    void setSearch(std::optional<SearchFilter> search) { m_search = std::move(search); }
    const std::optional<SearchFilter>& search() const { return m_search; }
    bool isFiltered() const { return m_search.has_value(); }
    // The order the select asks for, said and read the same way: the
    // grid's arrow shows it.
    void setSortOrder(SortOrder order) { m_sortOrder = std::move(order); }
    const SortOrder& sortOrder() const { return m_sortOrder; }
    bool isSorted() const { return m_sortOrder.isSorted(); }
    // The values of the select's named parameters, bound at every open.
    void setSelectParameters(QHash<QString, odbc::Parameter> values)
    {
        m_selectParameters = std::move(values);
    }
    void setInsertSql(const QString& sql) { m_texts.insert = sql; }
    void setUpdateSql(const QString& sql) { m_texts.update = sql; }
    void setDeleteSql(const QString& sql) { m_texts.remove = sql; }
    const QString& selectSql() const { return m_selectSql; }
    const QString& insertSql() const { return m_texts.insert; }
    const QString& updateSql() const { return m_texts.update; }
    const QString& deleteSql() const { return m_texts.remove; }
    // Reads the table's primary key at open and marks its columns as keys.
    void setKeyFromPrimaryKey(bool on) { m_keyFromPrimaryKey = on; }

    // Declared fields stay for the dataset's life and are bound to the
    // result's columns by name; without any, fields are made at each open.
    Field* addField(std::unique_ptr<Field> field);
    int fieldCount() const { return int(m_fields.size()); }
    Field* field(int index) const { return m_fields[size_t(index)].get(); }
    Field* findField(const QString& name) const;

    void open();
    void close();
    bool isActive() const { return m_state != State::Inactive; }
    State state() const { return m_state; }
    bool isEditing() const { return m_state == State::Edit || m_state == State::Insert; }

    // Rows in the cache, an appended row included.
    int rowCount() const { return m_rows.count(); }
    bool isEmpty() const { return m_rows.empty(); }
    bool canFetchMore() const { return m_rows.canFetchMore(); }
    int fetchMore(); // up to packetRows; returns how many came
    // Every remaining row, telling the wait host how far the read got
    // (core/waiting.h); false when the host stopped it first (the user
    // cancelled it). The rows read stay, the next read goes on from there,
    // last() stays on the last row read and append() appends nothing.
    bool fetchAll();
    odbc::Value value(int row, int field) const;

    int currentRow() const { return m_current; }
    // Moving settles a pending edit first: posted if anything was changed,
    // else cancelled.
    void setCurrentRow(int row);
    void first();
    void last();
    void next();
    void prior();

    void append();
    // Appends a row holding values the program proposes (by field index):
    // the row counts as one in which nothing was typed until the user
    // changes something, so that leaving it drops it as an empty one.
    void append(const QHash<int, odbc::Value>& proposed);
    // Reads the current row again by its key, so that an edit starts from
    // what the server holds now; false when the row is gone, and then it
    // leaves the cache. A row with a pending change keeps the user's values.
    bool refreshCurrent();
    void edit();
    // Writes what the user typed into the row (the record writers), as a post
    // does first; for a check of the values before the post.
    void updateRecord();
    void post();
    void cancel();
    void remove();
    void checkBrowseMode();
    bool isModified() const { return m_modified; }
    // The current row's value as it was before this edit (as read, or as a
    // pending change left it; null for a new row).
    odbc::Value storedValue(int field) const;

    // Sends the change log, oldest first, all or nothing. The entries stay
    // pending until the transaction commits them: a change is shown as saved
    // only once the server has it for good. A change that needs the user's
    // answer gives the run up; onConflict is asked with no transaction open,
    // and the run starts again with the answer (Cancel: nothing is sent).
    void applyUpdates();
    void cancelUpdates();
    int pendingCount() const { return m_log.size(); }
    bool isPending(int row) const;
    // Ends the transaction of a read once the program waits for the user
    // (core/waiting.h), so that no transaction stays open meanwhile: after
    // the dataset's own reads, and a read of the program's own on its
    // connection.
    void endReadsWhenIdle();

    // The transaction's side: what became of what was sent, and of the session.
    bool holdsWrites() const override { return m_log.holdsApplied(); }
    void beforeRollback() noexcept override { m_rows.drain(); }
    void committed() override { m_log.committed(); }
    void rolledBack(bool outcomeKnown) override { m_log.rolledBack(!outcomeKnown); }
    void outcomeLearned(CommitOutcome outcome) override;
    void sessionLost() override;

    // The current row's value, the edit buffer's while editing.
    odbc::Value currentValue(int field) const;
    void setCurrentValue(int field, const odbc::Value& value);

    // Asked before every post to write what the user typed into the row; a
    // writer that throws makes the post fail. One per owner, removed with it.
    void addRecordWriter(QObject* owner, std::function<void()> write);

    // Asked when another session changed a row this user changed too, in a
    // field both changed, or a row this user deletes: the answer says what
    // is stored. Without it nothing is sent.
    std::function<ConflictAnswer(const QueryDataset&, const Conflict&)> onConflict;

    std::function<void(QueryDataset&)> afterPost;
    std::function<void(QueryDataset&)> afterDelete;
    std::function<void(QueryDataset&)> afterCancel;

signals:
    // Views need to hear of row changes before they happen, as Qt's models do.
    void aboutToReset();
    void rowsAboutToBeInserted(int first, int count);
    void rowsAboutToBeRemoved(int first, int count);
    void stateChanged();
    void currentRowChanged(int row);
    void rowsInserted(int first, int count);
    void rowsRemoved(int first, int count);
    void rowChanged(int row);
    // The row's change became pending, or the server now holds it.
    void pendingChanged(int row);
    void fieldChanged(int field); // of the current row, while editing
    // Opened, closed, or rows restored by cancelUpdates(): read everything again.
    void reset();

private:
    using Row = RowCache::Row;
    using RowPtr = RowCache::RowPtr;

    Error error(const QString& message) const;
    void requireActive() const;
    void requireEditing() const;
    void setState(State state);
    void moveTo(int row);
    // The row at `row` is another one now: views hear of it even if the index stays.
    void settleOn(int row);
    void dropEdit();
    void bindFields(const std::vector<odbc::ColumnInfo>& columns, const QStringList& keys);
    StatementContext statementContext() const;
    void abandonRun(bool executed);
    int indexOfRow(const Row* row) const;
    void showRows(const std::vector<const Row*>& rows);
    void keepRows(const std::vector<const Row*>& rows);

    Connection* m_connection = nullptr;
    Transaction* m_transaction = nullptr;
    QString m_selectSql;
    std::optional<SearchFilter> m_search;
    SortOrder m_sortOrder;
    QHash<QString, odbc::Parameter> m_selectParameters;
    StatementTexts m_texts;
    bool m_keyFromPrimaryKey = false;
    QString m_tableName; // as written in the select, quotes included

    std::vector<std::unique_ptr<Field>> m_fields;
    bool m_declaredFields = false;
    std::vector<int> m_columns;        // result column of each field
    std::vector<int> m_varcharLengths; // of each field's column; 0 when not a varchar

    State m_state = State::Inactive;
    RowCache m_rows; // declared before the log, whose deleted rows live in its arena
    ChangeLog m_log;
    int m_current = -1;
    QList<odbc::Value> m_buffer;
    bool m_modified = false;
    bool m_endReadsPending = false;

    ChangeSender m_sender;
    std::vector<std::pair<QObject*, std::shared_ptr<const std::function<void()>>>> m_writers;
};

} // namespace dataset
