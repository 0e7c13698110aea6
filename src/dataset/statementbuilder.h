#pragma once

// The statements that send one change to the server, with their parameter
// values: the dataset's configured texts, or texts built from its fields and
// key. Pure functions: no server, no dataset, the same answer for the same
// input.

#include "dataset/rowdata.h"
#include "odbc/statement.h"

#include <QString>
#include <vector>

namespace dataset {

class Field;

enum class ChangeKind
{
    Insert,
    Modify,
    Delete
};

// What a change is sent with. An empty text is built from the fields.
struct StatementTexts
{
    QString insert, update, remove;
};

struct StatementContext
{
    QString datasetName;              // starts the messages, as the dataset's own do
    QString table;                    // as written in the select, quotes included
    std::vector<const Field*> fields; // in the order of the rows' values
    StatementTexts texts;
};

struct SqlStatement
{
    QString sql; // as the driver receives it, "?" for each parameter
    QList<odbc::Parameter> parameters;
};

// A statement's text, and the field each of its parameters takes its value
// from, old or current: what binding it to a row needs.
struct StatementPlan
{
    struct Source
    {
        int field;
        bool old;
    };
    QString sql;
    std::vector<Source> sources;
};

// The statement for a change. `old` holds the row as the server has it
// (before its first pending change), `current` the values to store; named
// parameters take `current`'s values, "OLD_<field>" the old ones, and a
// deletion binds the old row throughout.
SqlStatement changeStatement(const StatementContext& context, ChangeKind kind, const RowData& old,
                             const RowData& current);

// The built update again, its row found by the key's new values: for a change
// of the key that the server may have committed already.
SqlStatement updateByNewKey(const StatementContext& context, const RowData& current);

// The row the server holds under `row`'s key, every field of it; locked
// until the transaction ends when `lock` is set, and then followed by the
// transaction's id.
SqlStatement rowByKey(const StatementContext& context, const RowData& row, bool lock = false);

// The same in two steps: the plan, then its values. Building the plan is
// most of the work, and the plans of two changes with the same signature
// are the same for as long as the context's table and fields are: the
// signature holds the kind, each field's key and read-only marks, the text
// configured, and which values are null where that shapes a built text.
StatementPlan changePlan(const StatementContext& context, ChangeKind kind, const RowData& old,
                         const RowData& current);
QString changeSignature(const StatementContext& context, ChangeKind kind, const RowData& old,
                        const RowData& current);
StatementPlan rowByKeyPlan(const StatementContext& context, const RowData& row, bool lock = false);
QString rowByKeySignature(const StatementContext& context, const RowData& row, bool lock = false);
// A change's statement from its plan; a deletion binds the old row throughout.
SqlStatement boundChange(const StatementContext& context, const StatementPlan& plan,
                         ChangeKind kind, const RowData& old, const RowData& current);
SqlStatement boundStatement(const StatementContext& context, const StatementPlan& plan,
                            const RowData& old, const RowData& current);

bool hasKey(const StatementContext& context);

bool keyChanged(const StatementContext& context, const RowData& old, const RowData& current);

// The table a select reads from, as written there (quotes included), or empty.
QString tableOfSelect(const QString& select);
// A table as the catalogue names it: outer quotes removed, doubled ones single.
QString catalogueName(const QString& table);

} // namespace dataset
