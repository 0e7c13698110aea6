/*
 * Compares versions of a row field by field and builds two candidate results, one preferring the
 * user's values and one the stored values, which differ only in the fields listed as clashes.
 */
#include "dataset/conflict.h"

#include "dataset/field.h"

namespace dataset {

// Read (1, a, 10), stored (1, b, 10) and edited (1, a, 20) give (1, b, 20) twice and no clash.
// Edited to (1, c, 20), field 1 clashes: `mine` takes c, `kept` takes b.
Merge mergeRows(const std::vector<const Field*>& fields, const RowData& read, const RowData& stored,
                const RowData& edited)
{
    Merge merge;
    // Compared as stored in the rows: only the values kept are made.
    for (size_t i = 0; i < fields.size(); ++i) {
        const int f = int(i);
        const bool storedChanged = !stored.sameValue(f, read);
        if (storedChanged)
            merge.changed = true;
        if (fields[i]->isReadOnly() || edited.sameValue(f, read) || edited.sameValue(f, stored)) {
            const odbc::Value now = stored.value(f);
            merge.mine << now;
            merge.kept << now;
            continue;
        }
        if (storedChanged)
            merge.clashes << f;
        const odbc::Value wanted = edited.value(f);
        merge.mine << wanted;
        merge.kept << (storedChanged ? stored.value(f) : wanted);
    }
    return merge;
}

Merge mergeUnsure(const std::vector<const Field*>& fields, const RowData& read, const RowData& sent,
                  const RowData& stored, const RowData& edited)
{
    Merge merge;
    for (size_t i = 0; i < fields.size(); ++i) {
        const int f = int(i);
        const odbc::Value was = read.value(f), now = stored.value(f), wanted = edited.value(f);
        const bool touched = wanted != was || sent.value(f) != was;
        if (now != was)
            merge.changed = true;
        if (fields[i]->isReadOnly() || !touched || wanted == now) {
            merge.mine << now;
            merge.kept << now;
            continue;
        }
        // Set even where the stored value equals the one read: with read 10, sent 20, stored 10
        // and edited 20, the sender would otherwise skip the clash and send without asking.
        merge.changed = true;
        merge.clashes << f;
        merge.mine << wanted;
        merge.kept << now;
    }
    return merge;
}

bool sameRow(const std::vector<const Field*>& fields, const RowData& a, const RowData& b)
{
    for (size_t i = 0; i < fields.size(); ++i)
        if (!a.sameValue(int(i), b))
            return false;
    return true;
}

} // namespace dataset
