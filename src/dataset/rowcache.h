#pragma once

// The rows of a dataset as read from its cursor, in the server's order: a
// packet at a time as views ask for them, or all the rest at once. Rows and
// their values live in one arena. Rows read but not yet announced wait in a
// staging list, which whatever adds rows next puts in first, so the order
// holds whoever asks. It knows nothing of edits.

#include "dataset/rowdata.h"
#include "odbc/statement.h"

#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

namespace dataset {

class RowCache
{
public:
    // Rows fetched at a time as views ask for them.
    static constexpr int packetRows = 10;
    // Rows the driver hands over at first, as the data source fetches them;
    // a read that goes on gets larger blocks, sized by odbc::blocks.
    static constexpr int blockRows = int(odbc::blocks::firstRows);
    // Rows views are told of at a time while every remaining row is read.
    static constexpr int batchRows = 1000;

    // `order` grows with every row made, so the rows are always sorted by it
    // and a row taken out can be put back where it was.
    struct Row
    {
        RowData data;
        qint64 order = 0;
    };
    // Rows live in the arena: dropping one only ends its life.
    struct RowDeleter
    {
        void operator()(Row* row) const;
    };
    using RowPtr = std::unique_ptr<Row, RowDeleter>;

    // Told of rows before and after they join, and of a long read's progress
    // (`finished` comes once at its end); progress returning false stops the
    // read where it is.
    struct Listener
    {
        std::function<void(int first, int count)> aboutToInsert;
        std::function<void(int first, int count)> inserted;
        std::function<bool(int rowsRead, bool finished)> progress;
    };

    // A result column read into each row: its 1-based index and description.
    struct Column
    {
        int index;
        bool integer;
        odbc::ColumnInfo info;
    };

    explicit RowCache(Listener listener) : m_listener(std::move(listener)) {}
    RowCache(const RowCache&) = delete;
    RowCache& operator=(const RowCache&) = delete;

    // Reads `cursor` from now on; its rows are made of `columns`, in order,
    // their text fetched as `text` says.
    void start(std::unique_ptr<odbc::Statement> cursor, const std::vector<Column>& columns,
               odbc::TextEncoding text = odbc::TextEncoding::Utf16);
    // Every row, the cursor and the arena go.
    void clear();

    int count() const { return int(m_rows.size()); }
    bool empty() const { return m_rows.empty(); }
    Row& at(int index) { return *m_rows[size_t(index)]; }
    const Row& at(int index) const { return *m_rows[size_t(index)]; }
    // The index of the first row whose order is `order` or later, or count().
    int lowerBound(qint64 order) const;

    // A new row in the arena, ordered after every other.
    RowPtr make(RowData data);
    // Joins at the end, after any staged rows, and is announced.
    void add(RowPtr row);
    // Leaves the list without being announced; the caller tells the views.
    RowPtr take(int index);
    // Drops the rows in `dropped` and puts `restored` back by their order;
    // the caller resets the views.
    void rearrange(std::vector<RowPtr> restored, const std::unordered_set<const Row*>& dropped);

    bool canFetchMore() const { return m_cursor != nullptr || (m_rowsLost && !m_lossReported); }
    // Up to packetRows more rows; 0 at the end. A failed fetch keeps the rows
    // read, gives the cursor up and throws the driver's error.
    int fetchMore();
    // Every remaining row, telling the listener's progress; false when the
    // listener stopped it first (the cursor stays, to go on from there).
    bool readToEnd(bool stoppable = true);
    // As readToEnd(), but a failure is only noted: views report it later.
    void drain() noexcept;
    // The connection went with the cursor: rows not read are lost.
    void cursorLost();

    // Rows the cursor could not deliver; the dataset must be opened again.
    bool rowsLost() const { return m_rowsLost; }
    // True when rows were lost and nobody has been told so; marks them told.
    bool takeUnreportedLoss();
    void lossReported() { m_lossReported = true; }

private:
    RowData readRow();
    void readPacket(std::vector<RowPtr>& into);
    void readBlock();
    // A fetch failed: `read` joins the rows, the cursor goes.
    void readFailed(std::vector<RowPtr>& read);
    void announce(std::vector<RowPtr>& rows);

    Listener m_listener;
    RowArena m_arena; // every row and its block; declared before what holds them
    std::unique_ptr<odbc::Statement> m_cursor;
    std::vector<Column> m_columns;
    bool m_blockFetch = false;          // the cursor reads into bound buffers
    std::vector<RowData::Cell> m_cells; // one for every row read
    std::vector<RowPtr> m_rows;
    std::vector<RowPtr> m_staged; // read, views not yet told
    qint64 m_nextOrder = 0;
    bool m_rowsLost = false;     // the cursor failed before the last row
    bool m_lossReported = false; // and a view has been told so
};

} // namespace dataset
