#pragma once

// One cached row in a single compact block: per field a tag, then a 32-bit
// integer or the text in UTF-8. A block lives either in a RowArena, which
// frees all its rows at once, or on the heap with a count of its holders.
// Copies share the block.

#include "odbc/value.h"

#include <QList>
#include <memory>
#include <vector>

namespace dataset {

// Memory for rows, handed out from large chunks, so that a million rows cost a
// few hundred allocations. Nothing is freed before clear().
class RowArena
{
public:
    // Of every piece handed out.
    static constexpr size_t alignment = 8;

    RowArena() = default;
    RowArena(const RowArena&) = delete;
    RowArena& operator=(const RowArena&) = delete;

    // Room for at most `bytes`; commit() then says how many were used.
    char* reserve(size_t bytes);
    void commit(size_t used);
    // Every block handed out becomes invalid.
    void clear();
    size_t bytesHeld() const { return m_held; }

private:
    static constexpr size_t kChunk = size_t(1) << 20;
    std::vector<std::unique_ptr<char[]>> m_chunks;
    char* m_next = nullptr;
    size_t m_left = 0;
    size_t m_held = 0;
};

class RowData
{
public:
    // A value as it lies in a driver's buffer, to build a row without copies:
    // a text in UTF-16, or in UTF-8, which is kept as it is.
    struct Cell
    {
        enum Kind
        {
            Null,
            Integer,
            Text,
            Utf8Text
        } kind = Null;
        qint32 integer = 0;
        const char16_t* text = nullptr;
        qsizetype length = 0; // UTF-16 units, or bytes of `utf8`
        const char* utf8 = nullptr;
    };

    RowData() = default;
    // On the heap.
    explicit RowData(const QList<odbc::Value>& values);
    // In `arena`, which must outlive the row and its copies.
    RowData(const std::vector<Cell>& cells, RowArena& arena);
    RowData(const RowData& other);
    RowData(RowData&& other) noexcept;
    RowData& operator=(RowData other) noexcept;
    ~RowData();

    int fieldCount() const;
    odbc::Value value(int field) const;
    // Without making the value: whether it is null, and whether it equals
    // `other`'s value of the same field.
    bool isNull(int field) const;
    bool sameValue(int field, const RowData& other) const;
    QList<odbc::Value> values() const;

private:
    static size_t maxBlockSize(const std::vector<Cell>& cells);
    static size_t write(char* block, const std::vector<Cell>& cells);
    // The field's tag and contents, or nothing past the last field.
    struct Encoded
    {
        const char* data = nullptr;
        size_t size = 0;
    };
    Encoded encoded(int field) const;
    bool onHeap() const;
    void release() noexcept;

    // Layout: quint32 count (its top bit marks a heap block, whose holder count
    // sits just before it), a quint32 end offset per field, then the fields.
    const char* m_block = nullptr;
};

} // namespace dataset
