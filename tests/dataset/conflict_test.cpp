// What another session stored against what the user changed, without a server.

#include "dataset/conflict.h"
#include "dataset/field.h"

#include <gtest/gtest.h>

using dataset::Field;
using dataset::RowData;
using odbc::Value;

namespace {

// A three-way merge: the row as first read is the base against which both the stored and the
// edited row are compared.
TEST(MergeRows, KeepsWhatEachSideChangedAndFindsTheFieldsBothChanged)
{
    Field code("cli_cod", odbc::ValueType::Integer), name("cli_nom", odbc::ValueType::Text),
        town("cli_mun", odbc::ValueType::Text), stamp("cli_ts", odbc::ValueType::Text);
    // No edited row below changes the stamp, so both results carry the stored one: "t2" wherever
    // another session wrote.
    stamp.setReadOnly(true);
    const std::vector<const Field*> fields = {&code, &name, &town, &stamp};
    const RowData read({qint32(5), QString("Cinco"), QString("Santos"), QString("t1")});
    const struct
    {
        const char* what;
        RowData stored, edited;
        // Whether the stored row differs from the one read, even when no field clashes.
        bool changed;
        // Positions in fields that both sides changed to different values; the same new value on
        // both sides is no clash.
        QList<int> clashes;
        // The two ways to settle clashes, with the edited value or the stored one. In the last
        // case "Cinco" became "Meu" here and "Outro" there, so position 1 clashes and the lists
        // differ only in it; the town, untouched here, is null in both.
        QList<Value> mine, kept;
    } cases[] = {
        {"nobody else changed it",
         read,
         RowData({qint32(5), QString("Cinco!"), QString("Santos"), QString("t1")}),
         false,
         {},
         {qint32(5), QString("Cinco!"), QString("Santos"), QString("t1")},
         {qint32(5), QString("Cinco!"), QString("Santos"), QString("t1")}},
        {"each changed another field",
         RowData({qint32(5), QString("Cinco"), QString("Campinas"), QString("t2")}),
         RowData({qint32(5), QString("Cinco!"), QString("Santos"), QString("t1")}),
         true,
         {},
         {qint32(5), QString("Cinco!"), QString("Campinas"), QString("t2")},
         {qint32(5), QString("Cinco!"), QString("Campinas"), QString("t2")}},
        {"both changed the name to the same value",
         RowData({qint32(5), QString("Cinco!"), QString("Santos"), QString("t2")}),
         RowData({qint32(5), QString("Cinco!"), QString("Santos"), QString("t1")}),
         true,
         {},
         {qint32(5), QString("Cinco!"), QString("Santos"), QString("t2")},
         {qint32(5), QString("Cinco!"), QString("Santos"), QString("t2")}},
        {"both changed the name, to different values; a null is a value",
         RowData({qint32(5), QString("Outro"), Value(), QString("t2")}),
         RowData({qint32(5), QString("Meu"), QString("Santos"), QString("t1")}),
         true,
         {1},
         {qint32(5), QString("Meu"), Value(), QString("t2")},
         {qint32(5), QString("Outro"), Value(), QString("t2")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const dataset::Merge merge = dataset::mergeRows(fields, read, c.stored, c.edited);
        EXPECT_EQ(merge.changed, c.changed);
        EXPECT_EQ(merge.clashes, c.clashes);
        EXPECT_EQ(merge.mine, c.mine);
        EXPECT_EQ(merge.kept, c.kept);
    }
}

} // namespace
