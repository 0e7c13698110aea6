#pragma once

// What another session stored in a row meanwhile, against what this user
// changed in it: which fields both changed to different values, and the row
// that keeps what each of them changed. Pure: no server, no dataset.

#include "dataset/rowdata.h"

#include <QList>
#include <QString>
#include <vector>

namespace dataset {

class Field;

// The user's answer when both changed a field, or when a row to delete was
// changed: Mine stores the user's values (or deletes), Stored keeps the
// server's, Cancel sends nothing.
enum class ConflictAnswer
{
    Mine,
    Stored,
    Cancel
};

// What the user is asked about.
struct Conflict
{
    enum Kind
    {
        BothChanged,    // `fields`: each field both changed, the stored and the user's value
        ChangedDeleted, // `fields`: every field as the row holds it now
    };
    struct Item
    {
        QString label;
        odbc::Value stored;
        odbc::Value mine;
    };
    Kind kind;
    QList<Item> fields;
};

struct Merge
{
    bool changed = false;    // the server holds other values than those read
    QList<int> clashes;      // fields both changed, each to another value
    QList<odbc::Value> mine; // the merged row, the user's values on clashes
    QList<odbc::Value> kept; // the merged row, the stored values on clashes
};

// `read`: the row as the user read it; `stored`: as the server holds it now;
// `edited`: what the user wants stored. A field the user left as read takes
// the stored value; read-only fields always do.
Merge mergeRows(const std::vector<const Field*>& fields, const RowData& read, const RowData& stored,
                const RowData& edited);

// As mergeRows(), when a send of this user's may or may not be stored (the
// server could not tell): `sent` was sent after `read`. Every field the user
// changed, before that send or since, is compared with the stored value
// alone: where the two differ, the user is asked, since the stored value may
// be another user's.
Merge mergeUnsure(const std::vector<const Field*>& fields, const RowData& read, const RowData& sent,
                  const RowData& stored, const RowData& edited);

bool sameRow(const std::vector<const Field*>& fields, const RowData& a, const RowData& b);

} // namespace dataset
