#pragma once

// A cached, updatable view of a select: its rows are fetched on demand, edited
// one at a time in a buffer, and every posted or deleted row is kept in a
// change log until applyUpdates() sends it or cancelUpdates() undoes it.
// Statements are texts with named parameters; an empty insert or update
// statement is built from the fields and the key read from the table.

#include "dataset/field.h"
#include "dataset/rowdata.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <vector>

namespace odbc {
class Error;
class Statement;
} // namespace odbc

namespace dataset {

class Connection;
class Error;
class Transaction;

class QueryDataset : public QObject
{
    Q_OBJECT
public:
    enum class State { Inactive, Browse, Edit, Insert };
    Q_ENUM(State)

    // Rows fetched at a time as views ask for them.
    static constexpr int packetRows = 10;
    // Rows the driver hands over at a time, as the data source fetches them.
    static constexpr int blockRows = 100;
    // Rows views are told of at a time while every remaining row is read.
    static constexpr int batchRows = 1000;

    explicit QueryDataset(const QString& name, QObject* parent = nullptr);
    ~QueryDataset() override;

    QString name() const { return objectName(); }

    void setConnection(Connection* connection);
    Connection* connection() const { return m_connection; }
    void setTransaction(Transaction* transaction) { m_transaction = transaction; }
    Transaction* transaction() const;

    void setSelectSql(const QString& sql) { m_selectSql = sql; }
    void setInsertSql(const QString& sql) { m_insertSql = sql; }
    void setUpdateSql(const QString& sql) { m_updateSql = sql; }
    void setDeleteSql(const QString& sql) { m_deleteSql = sql; }
    const QString& selectSql() const { return m_selectSql; }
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
    int rowCount() const { return int(m_rows.size()); }
    bool isEmpty() const { return m_rows.empty(); }
    bool canFetchMore() const;
    int fetchMore(); // up to packetRows; returns how many came
    void fetchAll();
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
    void edit();
    void post();
    void cancel();
    void remove();
    void checkBrowseMode();
    bool isModified() const { return m_modified; }

    // Sends the change log, oldest first, all or nothing. The entries stay
    // pending until the transaction commits them: a change is shown as saved
    // only once the server has it for good.
    void applyUpdates();
    void cancelUpdates();
    int pendingCount() const { return int(m_log.size()); }

    // Told by the transaction and the connection.
    void changesCommitted();
    // outcomeUnknown: the commit was sent but its answer never came.
    void changesRolledBack(bool outcomeUnknown = false);
    void connectionLost();
    bool isPending(int row) const;

    // The current row's value, the edit buffer's while editing.
    odbc::Value currentValue(int field) const;
    void setCurrentValue(int field, const odbc::Value& value);

    // Asked before every post to write what the user typed into the row; a
    // writer that throws makes the post fail. Removed with its owner.
    void addRecordWriter(QObject* owner, std::function<void()> write);

    // Told while all remaining rows are read (last row, append), so that a
    // long read can be shown; `finished` comes once at the end.
    using ReadProgress = std::function<void(const QueryDataset&, int rowsRead, bool finished)>;
    static void setReadProgress(ReadProgress progress);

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
    void fieldChanged(int field); // of the current row, while editing
    // Opened, closed, or rows restored by cancelUpdates(): read everything again.
    void reset();

private:
    struct Row;
    struct LogEntry;
    // Rows live in the arena with their blocks: dropping one only ends its life.
    struct RowDeleter
    {
        void operator()(Row* row) const;
    };
    using RowPtr = std::unique_ptr<Row, RowDeleter>;

    Error error(const QString& message) const;
    void requireActive() const;
    void setState(State state);
    void moveTo(int row);
    void dropEdit();
    RowData readRow();
    void readPacket(std::vector<RowPtr>& into); // up to packetRows
    void readRemaining(); // as far as the cursor goes, telling the progress
    RowPtr newRow(RowData data);
    void insertRows(std::vector<RowPtr>& rows);
    void applyEntry(const LogEntry& entry);
    QString insertStatement(const RowData& row) const;
    QString updateStatement(const RowData& old);
    QString deleteStatement(const RowData& old) const;
    QString whereClause(const RowData& key, const QString& statementKind,
                        bool byOldValues = true) const;
    bool keyChanged(const LogEntry& entry) const;
    odbc::Statement& prepared(const QString& sql);
    void tableNameFromSelect();

    Connection* m_connection = nullptr;
    Transaction* m_transaction = nullptr;
    QString m_selectSql, m_insertSql, m_updateSql, m_deleteSql;
    bool m_keyFromPrimaryKey = false;
    QString m_tableName; // as written in the select, quotes included

    std::vector<std::unique_ptr<Field>> m_fields;
    bool m_declaredFields = false;
    std::vector<int> m_columns; // result column of each field

    State m_state = State::Inactive;
    std::unique_ptr<odbc::Statement> m_cursor;
    bool m_blockFetch = false;     // the cursor reads into bound buffers
    bool m_unreadRows = false;     // the cursor failed before the last row
    bool m_unreadReported = false; // and a view has been told so
    RowArena m_arena; // every row and its block; declared before what holds them
    std::vector<RowData::Cell> m_cells;
    std::vector<RowPtr> m_rows;
    std::vector<RowPtr> m_staged; // read, views not yet told
    qint64 m_nextOrder = 0;
    int m_current = -1;
    QList<odbc::Value> m_buffer;
    bool m_modified = false;

    std::list<LogEntry> m_log;
    std::map<QString, std::unique_ptr<odbc::Statement>> m_prepared;
    QString m_builtUpdate;
    QList<bool> m_builtUpdateNullKeys;

    std::vector<std::pair<QObject*, std::function<void()>>> m_writers;
};

} // namespace dataset
