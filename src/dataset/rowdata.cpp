/*
 * Packs a row's values into one contiguous block: a count, a table of 32-bit end offsets, then
 * each value as a tag byte and its payload, with text in UTF-8. A block lives either on the heap,
 * where copies share it through an atomic holder count, or in an arena, where copies share the
 * bare pointer and must not outlive the arena's chunks. Both constructors size the block for the
 * worst case and fill it through the same writer; readers find a field by its offsets and decode
 * it on demand.
 */
#include "dataset/rowdata.h"

#include <QStringEncoder>
#include <atomic>
#include <cstring>
#include <new>

namespace dataset {

namespace {
enum Tag : char
{
    Null = 0,
    Integer = 1,
    Text = 2
};

// Set in the count word of heap blocks only, so a block itself tells whether it has a holder
// count; readers of the count must mask it off.
constexpr quint32 kHeapBit = 0x80000000u;
// A heap block's holder count, kept in front of the block at this distance,
// which also keeps the block aligned.
constexpr size_t kHeader = alignof(std::max_align_t);
static_assert(sizeof(std::atomic<int>) <= kHeader);

quint32 readU32(const char* p)
{
    quint32 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Only for heap blocks: in front of an arena block lies other data, or nothing.
std::atomic<int>& holders(const char* block)
{
    return *std::launder(reinterpret_cast<std::atomic<int>*>(const_cast<char*>(block) - kHeader));
}

// At most three bytes per UTF-16 unit: stateless, a lone surrogate becomes
// U+FFFD here instead of waiting for its pair in the next text.
char* encodeUtf8(char* out, const char16_t* text, qsizetype length)
{
    thread_local QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    return encoder.appendToBuffer(out, QStringView(text, length));
}
} // namespace

// --- RowArena -------------------------------------------------------------

char* RowArena::reserve(size_t bytes)
{
    // Rounds up to a multiple of the alignment, which must be a power of two: with 8, 20 bytes
    // become 24.
    bytes = (bytes + alignment - 1) & ~(alignment - 1);
    if (bytes > m_left) {
        // A request larger than a chunk gets one of its own size; what was left of the previous
        // chunk is not used again.
        const size_t size = std::max(kChunk, bytes);
        m_chunks.push_back(std::make_unique_for_overwrite<char[]>(size));
        m_next = m_chunks.back().get();
        m_left = size;
        m_held += size;
    }
    return m_next;
}

// Until this is called, another reserve() may return the same memory. `used` must not exceed the
// bytes reserved, or the space left would wrap around.
void RowArena::commit(size_t used)
{
    used = (used + alignment - 1) & ~(alignment - 1);
    m_next += used;
    m_left -= used;
}

// Arena rows must be gone by now: even destroying one reads its block, to look for the heap bit.
void RowArena::clear()
{
    m_chunks.clear();
    m_next = nullptr;
    m_left = m_held = 0;
}

// --- RowData --------------------------------------------------------------

RowData::RowData(const QList<odbc::Value>& values)
{
    std::vector<Cell> cells(size_t(values.size()));
    for (qsizetype i = 0; i < values.size(); ++i) {
        Cell& c = cells[size_t(i)];
        if (const auto* number = std::get_if<qint32>(&values[i])) {
            c.kind = Cell::Integer;
            c.integer = *number;
        } else if (const auto* s = std::get_if<QString>(&values[i])) {
            c.kind = Cell::Text;
            // Borrowed from the string in `values`, which outlives the write below.
            c.text = reinterpret_cast<const char16_t*>(s->utf16());
            c.length = s->size();
        }
    }
    const size_t room = maxBlockSize(cells);
    char* memory = static_cast<char*>(::operator new(kHeader + room));
    new (memory) std::atomic<int>(1);
    char* block = memory + kHeader;
    write(block, cells);
    // write() stored the plain count; this replaces it with the flagged one.
    const quint32 count = quint32(cells.size()) | kHeapBit;
    std::memcpy(block, &count, sizeof count);
    m_block = block;
}

RowData::RowData(const std::vector<Cell>& cells, RowArena& arena)
{
    char* block = arena.reserve(maxBlockSize(cells));
    arena.commit(write(block, cells));
    m_block = block;
}

RowData::RowData(const RowData& other) : m_block(other.m_block)
{
    if (onHeap())
        holders(m_block).fetch_add(1, std::memory_order_relaxed);
}

RowData::RowData(RowData&& other) noexcept : m_block(other.m_block)
{
    other.m_block = nullptr;
}

RowData& RowData::operator=(RowData other) noexcept
{
    // The parameter leaves with the old block and releases it, which also makes self-assignment
    // harmless.
    std::swap(m_block, other.m_block);
    return *this;
}

RowData::~RowData()
{
    release();
}

void RowData::release() noexcept
{
    // fetch_sub gives the count before the decrement, so 1 means this was the last holder.
    if (onHeap() && holders(m_block).fetch_sub(1, std::memory_order_acq_rel) == 1) {
        holders(m_block).~atomic();
        ::operator delete(const_cast<char*>(m_block) - kHeader);
    }
    m_block = nullptr;
}

bool RowData::onHeap() const
{
    return m_block && (readU32(m_block) & kHeapBit);
}

size_t RowData::maxBlockSize(const std::vector<Cell>& cells)
{
    // For an integer and the text "ab": 12 bytes of count and offsets, 5 for the integer, 7 for
    // the text, 24 in all; write() then uses 20.
    size_t total = sizeof(quint32) * (1 + cells.size());
    for (const Cell& c : cells)
        total += 1 + (c.kind == Cell::Integer    ? sizeof(qint32)
                      : c.kind == Cell::Text     ? size_t(c.length) * 3 // UTF-8 at most
                      : c.kind == Cell::Utf8Text ? size_t(c.length)
                                                 : 0);
    return total;
}

// Writes the block and returns its size.
size_t RowData::write(char* base, const std::vector<Cell>& cells)
{
    const auto n = quint32(cells.size());
    std::memcpy(base, &n, sizeof n);
    char* p = base + sizeof(quint32) * (1 + n);
    for (quint32 i = 0; i < n; ++i) {
        const Cell& c = cells[i];
        if (c.kind == Cell::Integer) {
            *p++ = Integer;
            std::memcpy(p, &c.integer, sizeof c.integer);
            p += sizeof c.integer;
        } else if (c.kind == Cell::Text) {
            *p++ = Text;
            p = encodeUtf8(p, c.text, c.length);
        } else if (c.kind == Cell::Utf8Text) {
            *p++ = Text;
            if (c.length > 0)
                std::memcpy(p, c.utf8, size_t(c.length));
            p += c.length;
        } else {
            *p++ = Null;
        }
        // Ends count from the block's start: in that example 17 and 20.
        const auto end = quint32(p - base);
        std::memcpy(base + sizeof(quint32) * (1 + i), &end, sizeof end);
    }
    return size_t(p - base);
}

int RowData::fieldCount() const
{
    return m_block ? int(readU32(m_block) & ~kHeapBit) : 0;
}

RowData::Encoded RowData::encoded(int field) const
{
    const int n = fieldCount();
    if (field < 0 || field >= n)
        return {};
    // A field begins where the one before it ends, and the first right after the table. The size
    // returned includes the tag byte.
    const quint32 begin = field == 0 ? quint32(sizeof(quint32) * (1 + quint32(n)))
                                     : readU32(m_block + sizeof(quint32) * size_t(field));
    const quint32 end = readU32(m_block + sizeof(quint32) * size_t(1 + field));
    return {m_block + begin, size_t(end - begin)};
}

bool RowData::isNull(int field) const
{
    const Encoded e = encoded(field);
    return !e.data || *e.data == Null;
}

// Two nulls are equal, and a field out of range counts as null; an integer never equals a text.
bool RowData::sameValue(int field, const RowData& other) const
{
    const Encoded a = encoded(field), b = other.encoded(field);
    if (!a.data || !b.data || *a.data == Null || *b.data == Null)
        return isNull(field) && other.isNull(field);
    if (*a.data != *b.data)
        return false;
    if (a.size == b.size && std::memcmp(a.data, b.data, a.size) == 0)
        return true;
    // Texts read as the driver gave them may hold bytes that decode alike.
    return *a.data == Text && value(field) == other.value(field);
}

odbc::Value RowData::value(int field) const
{
    const int n = fieldCount();
    if (field < 0 || field >= n)
        return {};
    const char* base = m_block;
    const quint32 begin = field == 0 ? quint32(sizeof(quint32) * (1 + quint32(n)))
                                     : readU32(base + sizeof(quint32) * size_t(field));
    const quint32 end = readU32(base + sizeof(quint32) * size_t(1 + field));
    const char* p = base + begin;
    switch (*p) {
    case Integer: {
        qint32 v;
        // Copied, since the byte after a tag need not be aligned for an integer.
        std::memcpy(&v, p + 1, sizeof v);
        return v;
    }
    case Text:
        return QString::fromUtf8(p + 1, qsizetype(end - begin - 1));
    default:
        return {};
    }
}

QList<odbc::Value> RowData::values() const
{
    QList<odbc::Value> result;
    const int n = fieldCount();
    result.reserve(n);
    for (int i = 0; i < n; ++i)
        result.append(value(i));
    return result;
}

} // namespace dataset
