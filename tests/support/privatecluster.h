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
    // A hot standby of `primary`: a base backup of it, so with the settings
    // ALTER SYSTEM gave it, streaming from it under `applicationName`. It
    // leaves this process's settings to the primary.
    struct StandbyOf
    {
        const PrivateCluster& primary;
        QString applicationName;
    };
    explicit PrivateCluster(const StandbyOf& standby);
    ~PrivateCluster();

    const QString& folder() const { return m_folder; }
    const QString& port() const { return m_port; }
    // pg_ctl stop with the mode given: "fast" or "immediate".
    void stop(const QString& mode = QStringLiteral("fast"));
    // Starts it again on the same port.
    void start();
    // A standby leaves recovery and takes writes; returns once it does.
    void promote();
    // Ends every session on the program's database but psql's own.
    void terminateBackends();
    // As psql(), on this cluster whichever PGPORT names.
    QString psql(const QString& sql) const;

private:
    QString m_folder;
    QString m_port;
    QString m_bin;
};

// Points the data source PostgreSQL35W of the process (the odbc.ini ODBCINI
// names) at 127.0.0.1:port. Call it before the process first reads the data
// source: unixODBC keeps what it read for a while.
void routeDataSource(const QString& port);

// Runs a bash command line; fails the test when it fails. Returns its output.
QString shell(const QString& command);

} // namespace testsupport
