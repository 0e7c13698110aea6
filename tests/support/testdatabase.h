#pragma once

// The test database: the server started by scripts/test, reached through the
// data source it registered. Each test begins by resetting the schema; psql()
// is an independent second client for checking what the server really holds.

#include "support/printers.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

// Empties the database and loads db/schema.sql again.
void resetSchema();
// Loads db/schema.sql over what the database holds.
void loadSchema();
// Makes the test database again with db/schema.sql alone: in that encoding
// (locale C), or as scripts/test made it when `encoding` is empty. Sessions
// still open on it are ended.
void recreateDatabase(const QString& encoding = {});
// Runs a SQL file of the source tree, such as db/search.sql.
void runSqlFile(const QString& path);
// Runs SQL through psql as the server's superuser; returns its unaligned,
// tuples-only output with the trailing newline removed. Fails the test when
// psql fails.
QString psql(const QString& sql);
// The same on the server at that port of PGHOST.
QString psqlAt(const QString& port, const QString& sql);
// Fails the test unless the test database's environment is set.
void requireDatabase();
// Points this process's data source at a port where nothing listens, with
// its odbc.ini in `dir`, for the rest of the test; false (the test failed)
// when it cannot.
[[nodiscard]] bool pointDataSourceAtNoServer(const QTemporaryDir& dir);
// A path in the source tree.
QString sourcePath(const QString& relative);

} // namespace testsupport
