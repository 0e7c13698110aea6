#pragma once

// The select of a list: its table, the search shown and the order chosen by
// a click on a column's title. Pure decisions, tested without a server. The
// text names only what the program knows (the table, the fields); what the
// user typed reaches the server as the filter's parameters.

#include "dataset/search.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace dataset {

// The order a list is read in. Equal values of the field come in the key's
// order, so that the rows always come in one order (the held cursor and the
// reads that follow it rely on it), in the same direction as the field, so
// that one index serves both.
struct SortOrder
{
    QString field; // empty: the order the table returns
    QStringList tieBreak;
    bool descending = false;

    bool isSorted() const { return !field.isEmpty(); }
    bool operator==(const SortOrder&) const = default;
};

// The order after a click on `field`'s title: that field ascending, or the
// field sorted already reversed. `keys` are the dataset's key fields.
SortOrder sortedBy(const SortOrder& current, const QString& field, const QStringList& keys);

// A name as an SQL identifier: in double quotes, a quote in it doubled.
QString quotedIdentifier(const QString& name);

// " order by "f" desc, "k" desc", or nothing for the table's own order.
QString orderByClause(const SortOrder& order);

// select * from "table", with the filter's where and the order as asked.
QString listSelect(const QString& table, const std::optional<SearchFilter>& filter,
                   const SortOrder& order);

} // namespace dataset
