#pragma once

// A PostgreSQL cluster of the test's own, so that the test can stop, restart
// and break it. It takes over this process's data source and psql settings
// (ODBCINI, PGPASSFILE, PGHOST, PGPORT, ...) while it lives.

#include <QString>
#include <QTemporaryDir>

namespace testsupport {

class PrivateCluster
{
public:
    PrivateCluster();
    ~PrivateCluster();

    const QString& folder() const { return m_folder; }
    // pg_ctl stop with the mode given: "fast" or "immediate".
    void stop(const QString& mode = QStringLiteral("fast"));
    // Starts it again on the same port.
    void start();
    // Ends every session on the program's database but psql's own.
    void terminateBackends();

private:
    QString m_folder;
    QString m_port;
    QString m_bin;
};

// Runs a bash command line; fails the test when it fails. Returns its output.
QString shell(const QString& command);

} // namespace testsupport
