#pragma once

// The primary key of a table, read from the catalogue through the driver.

#include <QStringList>

namespace odbc {
class Connection;
}

namespace dataset {

// The key's columns in key order, empty when the table has none. Throws
// "Could not retrieve primary key metadata for table <table> using
// SQLPrimaryKeys." with the diagnostics when the catalogue cannot be read.
QStringList readPrimaryKey(odbc::Connection& connection, const QString& table);

} // namespace dataset
