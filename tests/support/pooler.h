#pragma once

// Debian's PgBouncer in front of a test's own cluster, on a free loopback
// port, run as the server's user (it refuses root). Clients log in to it as
// they would to the server, with the passwords of the cluster's password
// file; it logs in to the server with the same. Stopped by its pid.

#include <QList>
#include <QString>

namespace testsupport {

class PrivateCluster;

class Pooler
{
public:
    enum class Mode
    {
        Session,     // a client keeps its server connection until it leaves
        Transaction, // a client has a server connection for one transaction
    };
    struct Options
    {
        Mode mode = Mode::Session;
        // Server connections per database and user.
        int poolSize = 4;
    };
    Pooler(const PrivateCluster& cluster, Options options);
    ~Pooler();
    Pooler(const Pooler&) = delete;
    Pooler& operator=(const Pooler&) = delete;

    const QString& port() const { return m_port; }
    // Stopped, and started again on the same port with other options: the
    // data source still points at it (unixODBC keeps what it read).
    void restart(Options options);
    // Points the data source PostgreSQL35W of the process at the pooler.
    void routeDataSource() const;
    // The server sessions the pooler holds for the program, oldest first
    // (psql's own are not counted).
    QList<int> serverPids() const;
    // What it wrote to its log, for a failure's message.
    QString log() const;

private:
    void start(Options options);
    void stop();
    int pid() const; // 0 when not running
    const PrivateCluster& m_cluster;
    QString m_folder;
    QString m_port;
};

} // namespace testsupport
