#include "dataset/rowcache.h"
#include "dataset/rowdata.h"
#include "support/printers.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <unordered_set>

using dataset::RowArena;
using dataset::RowData;

namespace {

// The cells of a row, as a driver's buffer would hand them over: text in
// UTF-16, or in UTF-8 (held in `utf8` while the cells are used).
std::vector<RowData::Cell> cellsOf(const QList<odbc::Value>& values,
                                   std::vector<QByteArray>* utf8 = nullptr)
{
    std::vector<RowData::Cell> cells(size_t(values.size()));
    if (utf8)
        utf8->assign(size_t(values.size()), {});
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (const auto* n = std::get_if<qint32>(&values[i])) {
            cells[size_t(i)] = {RowData::Cell::Integer, *n, nullptr, 0};
        } else if (const auto* s = std::get_if<QString>(&values[i])) {
            if (utf8) {
                const QByteArray& bytes = (*utf8)[size_t(i)] = s->toUtf8();
                cells[size_t(i)] = {RowData::Cell::Utf8Text, 0, nullptr, bytes.size(),
                                    bytes.constData()};
            } else {
                cells[size_t(i)] = {RowData::Cell::Text, 0,
                                    reinterpret_cast<const char16_t*>(s->utf16()), s->size()};
            }
        }
    }
    return cells;
}

TEST(RowDataTest, ValuesComeBackAsTheyWentInOnTheHeapAndInAnArena)
{
    const QList<odbc::Value> values = {
        odbc::Value{},
        qint32(std::numeric_limits<qint32>::min()),
        qint32(std::numeric_limits<qint32>::max()),
        QString(),
        QString("São Paulo"),
        QString::fromUtf8("\xF0\x9F\x98\x80 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xE2\x80\x8F"),
        QString("a\tb\nc\x01'\"\\%s"),
        QString(100, QChar(0x4E2D)), // three bytes each in UTF-8
    };
    RowArena arena;
    const RowData heap(values);
    const RowData inArena(cellsOf(values), arena);
    std::vector<QByteArray> utf8;
    const RowData fromUtf8(cellsOf(values, &utf8), arena);
    utf8.clear(); // the row keeps its own copy
    for (const RowData* row : {&heap, &inArena, &fromUtf8}) {
        ASSERT_EQ(row->fieldCount(), values.size());
        EXPECT_EQ(row->values(), values);
        EXPECT_EQ(row->value(-1), odbc::Value{});
        EXPECT_EQ(row->value(int(values.size())), odbc::Value{});
    }
    // An empty text is a text, not a null.
    EXPECT_TRUE(std::holds_alternative<QString>(inArena.value(3)));
    EXPECT_TRUE(std::holds_alternative<QString>(fromUtf8.value(3)));
    EXPECT_EQ(RowData().fieldCount(), 0);
}

TEST(RowDataTest, CopiesShareTheBlockAndOutliveTheOriginal)
{
    RowData copy;
    {
        const RowData original(QList<odbc::Value>{qint32(7), QString("Sete")});
        copy = original;
        RowData moved(std::move(copy));
        copy = moved;
    }
    EXPECT_EQ(copy.values(), (QList<odbc::Value>{qint32(7), QString("Sete")}));
    copy = copy;
    EXPECT_EQ(copy.value(1), odbc::Value{QString("Sete")});
}

TEST(RowDataTest, AnArenaKeepsEveryRowAcrossItsChunks)
{
    // Rows bigger than a chunk, and many small ones that fill several.
    RowArena arena;
    std::vector<RowData> rows;
    const QString big(700'000, QChar(0xE9)); // 1.4 MB in UTF-8
    for (int i = 0; i < 30'000; ++i) {
        const QList<odbc::Value> values{qint32(i), i % 10'000 == 0 ? big : QString::number(i)};
        rows.emplace_back(cellsOf(values), arena);
    }
    for (int i = 0; i < 30'000; ++i)
        ASSERT_EQ(rows[size_t(i)].values(),
                  (QList<odbc::Value>{qint32(i), i % 10'000 == 0 ? big : QString::number(i)}))
            << "row " << i;
    EXPECT_GT(arena.bytesHeld(), size_t(3 * 1'400'000));
}

} // namespace

namespace {

// The codes of the cache's rows, in its order.
QList<qint32> codesOf(const dataset::RowCache& cache)
{
    QList<qint32> codes;
    for (int i = 0; i < cache.count(); ++i)
        codes << std::get<qint32>(cache.at(i).data.value(0));
    return codes;
}

} // namespace

TEST(RowCacheTest, RearrangeDropsAndPutsBackRowsByTheirOrder)
{
    // A change or two undone takes one way, many another: both keep the order.
    struct Case
    {
        const char* name;
        int rows;
        std::vector<int> taken;   // taken out, then put back
        std::vector<int> dropped; // dropped where they are
    };
    const std::vector<Case> cases = {
        {"one put back", 10, {4}, {}},
        {"one dropped", 10, {}, {9}},
        {"some of both", 10, {0, 7, 3}, {5, 9}},
        {"several among many", 300, {1, 50, 51, 52, 120, 299}, {}},
        {"more than a few",
         300,
         [] {
             std::vector<int> v;
             for (int i = 0; i < 300; i += 3)
                 v.push_back(i);
             return v;
         }(),
         {1, 2, 298}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dataset::RowCache cache({});
        for (int i = 0; i < c.rows; ++i)
            cache.add(cache.make(RowData(QList<odbc::Value>{qint32(i)})));
        std::unordered_set<const dataset::RowCache::Row*> dropped;
        for (int code : c.dropped)
            dropped.insert(&cache.at(code));
        std::vector<dataset::RowCache::RowPtr> restored;
        // Taken out last first, so that the indices still name the codes.
        std::vector<int> taken = c.taken;
        std::sort(taken.rbegin(), taken.rend());
        for (int code : taken)
            restored.push_back(cache.take(code));
        cache.rearrange(std::move(restored), dropped);
        QList<qint32> expected;
        for (int i = 0; i < c.rows; ++i)
            if (std::find(c.dropped.begin(), c.dropped.end(), i) == c.dropped.end())
                expected << i;
        EXPECT_EQ(codesOf(cache), expected);
    }
}

TEST(RowDataTest, FieldsCompareAsTheirValuesDoWithoutBeingMade)
{
    // On the heap and in an arena, from UTF-16 and from UTF-8: the same
    // answers as comparing the values, null and empty text told apart.
    const QList<odbc::Value> values = {odbc::Value(),   qint32(7),       qint32(-7),
                                       QString(""),     QString("Acre"), QString::fromUtf8("São"),
                                       QString("acre"), odbc::Value()};
    RowArena arena;
    std::vector<QByteArray> utf8;
    const std::vector<RowData> rows = {RowData(values), RowData(cellsOf(values), arena),
                                       RowData(cellsOf(values, &utf8), arena)};
    for (const RowData& a : rows)
        for (const RowData& b : rows)
            for (int i = 0; i < int(values.size()); ++i) {
                EXPECT_EQ(a.isNull(i), odbc::isNull(values[i])) << i;
                for (int j = 0; j < int(values.size()); ++j) {
                    // Field i of one row against field i of a row holding
                    // field j's value there.
                    QList<odbc::Value> other = values;
                    other[i] = values[j];
                    const RowData c(other);
                    EXPECT_EQ(a.sameValue(i, c), values[i] == values[j]) << i << " " << j;
                    EXPECT_EQ(c.sameValue(i, b), values[j] == values[i]) << i << " " << j;
                }
            }
    EXPECT_TRUE(RowData().isNull(0));
    EXPECT_TRUE(RowData().sameValue(0, rows[0]));  // null as a field past the end
    EXPECT_FALSE(RowData().sameValue(3, rows[0])); // null is not an empty text
}
