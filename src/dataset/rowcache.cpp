#include "dataset/rowcache.h"

#include "odbc/error.h"

#include <algorithm>
#include <new>

namespace dataset {

void RowCache::RowDeleter::operator()(Row* row) const
{
    row->~Row();
}

void RowCache::start(std::unique_ptr<odbc::Statement> cursor, const std::vector<Column>& columns,
                     odbc::TextEncoding text)
{
    // Columns of a bounded size are read a block of rows at a time into
    // bound buffers that hold the longest text each can take.
    std::vector<odbc::Statement::BoundColumn> bound;
    for (const Column& c : columns) {
        if (c.integer)
            bound.push_back({c.index, odbc::ValueType::Integer, 0});
        else if (c.info.isBoundedText())
            bound.push_back({c.index, odbc::ValueType::Text, c.info.size});
        else
            break;
    }
    m_blockFetch = bound.size() == columns.size();
    if (m_blockFetch) {
        size_t rowBytes = 0;
        for (const odbc::Statement::BoundColumn& c : bound)
            rowBytes += sizeof(SQLLEN) + odbc::Statement::bufferBytes(c, text);
        cursor->bindBlock(bound, text, odbc::blocks::firstRows, odbc::blocks::largest(rowBytes));
    }
    m_columns = columns;
    m_cursor = std::move(cursor);
}

void RowCache::clear()
{
    m_cursor.reset();
    m_rowsLost = m_lossReported = false;
    m_rows.clear();
    m_staged.clear();
    m_arena.clear(); // after every row that points into it
}

int RowCache::lowerBound(qint64 order) const
{
    auto at = std::lower_bound(m_rows.begin(), m_rows.end(), order,
                               [](const RowPtr& r, qint64 o) { return r->order < o; });
    return int(at - m_rows.begin());
}

RowCache::RowPtr RowCache::make(RowData data)
{
    static_assert(alignof(Row) <= RowArena::alignment);
    void* memory = m_arena.reserve(sizeof(Row));
    m_arena.commit(sizeof(Row));
    RowPtr row(new (memory) Row);
    row->order = m_nextOrder++;
    row->data = std::move(data);
    return row;
}

void RowCache::add(RowPtr row)
{
    announce(m_staged);
    std::vector<RowPtr> one;
    one.push_back(std::move(row));
    announce(one);
}

RowCache::RowPtr RowCache::take(int index)
{
    RowPtr row = std::move(m_rows[size_t(index)]);
    m_rows.erase(m_rows.begin() + index);
    return row;
}

void RowCache::rearrange(std::vector<RowPtr> restored,
                         const std::unordered_set<const Row*>& dropped)
{
    auto byOrder = [](const RowPtr& a, const RowPtr& b) { return a->order < b->order; };
    // A change or two undone, as after every save given up: each row found
    // by its order, rather than a pass over every row read and a copy of them.
    constexpr size_t kFew = 64;
    if (dropped.size() + restored.size() <= kFew) {
        for (const Row* row : dropped)
            if (const int at = lowerBound(row->order);
                at < count() && m_rows[size_t(at)].get() == row)
                m_rows.erase(m_rows.begin() + at);
        std::sort(restored.begin(), restored.end(), byOrder);
        for (RowPtr& row : restored) {
            const int at = lowerBound(row->order);
            m_rows.insert(m_rows.begin() + at, std::move(row));
        }
        return;
    }
    if (!dropped.empty())
        std::erase_if(m_rows, [&](const RowPtr& r) { return dropped.contains(r.get()); });
    std::sort(restored.begin(), restored.end(), byOrder);
    std::vector<RowPtr> merged;
    merged.reserve(m_rows.size() + restored.size());
    std::merge(std::make_move_iterator(m_rows.begin()), std::make_move_iterator(m_rows.end()),
               std::make_move_iterator(restored.begin()), std::make_move_iterator(restored.end()),
               std::back_inserter(merged), byOrder);
    m_rows = std::move(merged);
}

RowData RowCache::readRow()
{
    if (m_blockFetch) {
        m_cells.resize(m_columns.size());
        for (size_t i = 0; i < m_columns.size(); ++i) {
            const odbc::Statement::BoundValue v = m_cursor->boundValue(int(i));
            if (v.null)
                m_cells[i] = {};
            else if (m_columns[i].integer)
                m_cells[i] = {RowData::Cell::Integer, v.integer, nullptr, 0};
            else if (v.utf8)
                m_cells[i] = {RowData::Cell::Utf8Text, 0, nullptr, v.length, v.utf8};
            else
                m_cells[i] = {RowData::Cell::Text, 0, v.text, v.length};
        }
        return RowData(m_cells, m_arena);
    }
    QList<odbc::Value> values;
    values.reserve(qsizetype(m_columns.size()));
    for (const Column& c : m_columns)
        values.append(c.integer ? m_cursor->integer(c.index) : m_cursor->text(c.index));
    return RowData(values);
}

void RowCache::announce(std::vector<RowPtr>& rows)
{
    if (rows.empty())
        return;
    // Taken first: whatever the views do when told cannot add them twice.
    std::vector<RowPtr> adding = std::move(rows);
    rows.clear();
    const int first = count();
    const int n = int(adding.size());
    if (m_listener.aboutToInsert)
        m_listener.aboutToInsert(first, n);
    for (auto& row : adding)
        m_rows.push_back(std::move(row));
    if (m_listener.inserted)
        m_listener.inserted(first, n);
}

void RowCache::readPacket(std::vector<RowPtr>& into)
{
    try {
        for (int i = 0; i < packetRows; ++i) {
            if (!(m_blockFetch ? m_cursor->nextBoundRow() : m_cursor->fetch())) {
                // Everything is here: free the server's cursor.
                m_cursor.reset();
                return;
            }
            into.push_back(make(readRow()));
        }
    } catch (const odbc::Error&) {
        readFailed(into);
        throw;
    }
}

void RowCache::readFailed(std::vector<RowPtr>& read)
{
    // The rows read stay; the cursor is given up, so that views stop asking
    // for more, and the dataset reports it must be opened again.
    m_cursor.reset();
    m_rowsLost = m_lossReported = true;
    announce(read);
}

int RowCache::fetchMore()
{
    announce(m_staged); // read before, and not yet told
    if (!m_cursor)
        return 0;
    std::vector<RowPtr> fetched;
    readPacket(fetched);
    const int got = int(fetched.size());
    announce(fetched);
    return got;
}

bool RowCache::readToEnd(bool stoppable)
{
    if (!m_cursor) {
        announce(m_staged);
        return true;
    }
    struct Finish
    {
        RowCache& cache;
        ~Finish()
        {
            if (cache.m_listener.progress)
                cache.m_listener.progress(cache.count(), true);
        }
    } finish{*this};
    // Views hear of the rows in batches: telling them of every ten rows
    // would cost more than reading them.
    while (m_cursor) {
        if (m_blockFetch)
            readBlock();
        else
            readPacket(m_staged);
        if (!m_cursor || m_staged.size() >= size_t(batchRows))
            announce(m_staged);
        const bool goOn =
            !m_listener.progress || m_listener.progress(count() + int(m_staged.size()), false);
        if (!goOn && stoppable) {
            announce(m_staged);
            return !m_cursor;
        }
    }
    announce(m_staged);
    return true;
}

void RowCache::readBlock()
{
    // The rows left in the block at hand are made while the driver fetches
    // the next one: the server's answer and our work on the rows overlap.
    auto makeRest = [this] {
        while (m_cursor->nextBoundRow())
            m_staged.push_back(make(readRow()));
    };
    try {
        if (!m_cursor->fetchNextBlockWhile(makeRest))
            m_cursor.reset(); // everything is here: free the server's cursor
    } catch (const odbc::Error&) {
        readFailed(m_staged);
        throw;
    }
}

void RowCache::drain() noexcept
{
    if (!m_cursor)
        return; // nothing to read, or lost already and reported by its views
    try {
        // A rollback closes the cursor: this read cannot be stopped.
        readToEnd(false);
    } catch (...) {
        // Its rows are lost either way; a view reports it when it asks.
        m_lossReported = false;
    }
}

void RowCache::cursorLost()
{
    if (!m_cursor)
        return;
    m_cursor.reset();
    m_rowsLost = true;
    m_lossReported = false;
}

bool RowCache::takeUnreportedLoss()
{
    if (!m_rowsLost || m_lossReported)
        return false;
    m_lossReported = true;
    return true;
}

} // namespace dataset
