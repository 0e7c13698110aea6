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

// What the server's own functions can take off a text column, so that a
// search ignores it.
enum class Folding
{
    Accents,  // the accents of the Latin letters and the case
    AsciiCase // the case of A to Z only
};

// The folding a database of that encoding (as current_setting
// ('server_encoding') names it) does right. SQL_ASCII keeps bytes, which
// translate() and lower() would take one by one; an encoding without every
// accented letter refuses a statement naming them.
Folding foldingFor(const QString& serverEncoding);

// Where a list's search looks.
struct SearchColumns
{
    QString code;      // an integer column, found by a whole number
    QStringList texts; // found by a text they contain
    // A postal code (CEP) kept as text, found by its eight digits; none when
    // empty.
    QString postalCode;
};

// Empty (or blank) text: no filter. A whole number that fits a code: the row
// of that code, and when it has a CEP's eight digits, the rows of that CEP
// too. A CEP typed with its separators ("89801-000", "89.801-000"): the rows
// of that CEP. Any other text: the rows where one of the text columns
// contains it, folded alike. A text holding a NUL or half a surrogate pair
// finds no row, and reaches the server in no way.
std::optional<SearchFilter> searchFilter(const QString& typed, const SearchColumns& columns,
                                         Folding folding = Folding::Accents);
// The same, with no postal code.
std::optional<SearchFilter> searchFilter(const QString& typed, const QString& codeColumn,
                                         const QStringList& textColumns,
                                         Folding folding = Folding::Accents);

// The filter no row matches, with nothing of the text in it.
SearchFilter noRowFilter();

// The server could not take the text into the database's encoding, so no
// row can hold it (SqlState 22P05 or 22021).
bool isUnrepresentable(const QString& sqlState);

// A text column with its accents taken off and its letters made small, the
// same in any locale of the server (translate() first, then lower() of what
// is left, which is ASCII); db/search.sql indexes this very expression. With
// AsciiCase, only A to Z made small, by translate() alone.
QString foldedExpression(const QString& column, Folding folding = Folding::Accents);

// A postal code column's digits: its text without the dashes, dots and
// spaces it may hold, so that "89801-000" and "89801000" compare alike;
// db/search.sql indexes this very expression.
QString digitsExpression(const QString& column);

// The LIKE pattern that finds `typed` anywhere: its own "%", "_" and "\"
// stand for themselves.
QString containsPattern(const QString& typed);

} // namespace dataset
