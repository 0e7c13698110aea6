#pragma once

// The test database: the server started by scripts/test, reached through the
// data source it registered. Each test begins by resetting the schema; psql()
// is an independent second client for checking what the server really holds.

#include "support/printers.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

// The role the clerks log in as (db/roles.sql), which scripts/devdb makes
// with a password of its password file.
inline const QString clerkRole = QStringLiteral("varnelo_balconista");
// Gives the clerks' role what db/roles.sql gives it on the register's
// tables, on a table a test made of its own.
void grantToClerks(const QString& table);

// Empties the database and loads db/schema.sql again, and the clerks' rights
// on its tables.
void resetSchema();
// Loads db/schema.sql over what the database holds, and the clerks' rights.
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
