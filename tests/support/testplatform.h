#pragma once

// What the test support does one way per platform (Linux, and Windows under
// wine). Both give the same results to the tests.

#include <QString>
#include <QStringList>

namespace testsupport {

// The second client the tests check the server with: psql on Linux, a plain
// ODBC connection of its own on Windows (a Windows test process cannot start
// the Linux psql). Runs each script in turn as the server's superuser, on the
// server at `port` of PGHOST (PGPORT when empty), in `database` (PGDATABASE
// when empty), and gives psql's unaligned, tuples-only output; fails the test
// and gives nothing when one fails.
QString runSql(const QStringList& scripts, const QString& port = {}, const QString& database = {});

// Makes this process's driver manager read its data sources from `odbcIni`
// for the rest of the test. Under wine the driver manager reads the Linux
// environment the process started with, which neither this process nor its
// children can change: there the file ODBCINI names takes the contents of
// `odbcIni` until the test ends. False (and the test failed) when that
// cannot be done.
bool useDataSourceFile(const QString& odbcIni);

} // namespace testsupport
