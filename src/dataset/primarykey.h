#pragma once

// The primary key of a table, read from the catalogue in one query.

#include <QStringList>

namespace odbc {
class Connection;
}

namespace dataset {

// The catalogue query: one row per key column, its name, in key order. Its
// one parameter is the table's name, found as an unqualified name is by a
// statement (the search path).
extern const char* const primaryKeyQuery;

// The key's columns in key order, empty when the table has none. Throws
// "Could not retrieve primary key metadata for table <table> using
// SQLPrimaryKeys." with the diagnostics when the catalogue cannot be read.
QStringList readPrimaryKey(odbc::Connection& connection, const QString& table);

} // namespace dataset
