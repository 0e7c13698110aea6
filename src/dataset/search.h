#pragma once

// What a user types in a list's search box, as a filter of the list's
// select: pure decisions, tested without a server. The text reaches the
// server only as a parameter; the statement's own text is the program's.

#include "odbc/statement.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

namespace dataset {

struct SearchFilter
{
    QString where; // with named parameters
    QHash<QString, odbc::Parameter> parameters;
};

// Empty (or blank) text: no filter. A whole number that fits a code: the row
// of that code. Any other text: the rows where one of the text columns
// contains it, case and accents ignored.
std::optional<SearchFilter> searchFilter(const QString& typed, const QString& codeColumn,
                                         const QStringList& textColumns);

// A text column with its accents taken off and its letters made small, the
// same in any locale of the server (translate() first, then lower() of what
// is left, which is ASCII). db/search.sql indexes this very expression.
QString foldedExpression(const QString& column);

// The LIKE pattern that finds `typed` anywhere: its own "%", "_" and "\"
// stand for themselves.
QString containsPattern(const QString& typed);

} // namespace dataset
