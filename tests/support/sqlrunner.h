#pragma once

// The second client the tests check the server with, one file per platform:
// psql on Linux, a plain ODBC connection of its own on Windows (a Windows test
// process cannot start the Linux psql). Both give psql's unaligned,
// tuples-only output.

#include <QString>
#include <QStringList>

namespace testsupport {

// Runs each script in turn as the server's superuser, on the server at `port`
// of PGHOST (PGPORT when empty); fails the test and returns nothing when one
// fails.
QString runSql(const QStringList& scripts, const QString& port = {});

} // namespace testsupport
