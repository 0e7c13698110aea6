#pragma once

// A primary and a hot standby streaming from it synchronously, so that every
// commit the primary acknowledged is on the standby too, and a data source
// naming both. It takes over this process's data source and psql settings
// while it lives; testsupport::psql() goes to whichever server is the primary.
//
// unixODBC keeps the entries it read of odbc.ini by the file's name, not its
// path, for the life of the process near enough: one pair per process (ctest
// runs each test in one of its own), its data source written before the
// program first connects.

#include "support/privatecluster.h"

#include <memory>

namespace testsupport {

class ReplicatedCluster
{
public:
    // Returns once the standby streams as the synchronous one.
    ReplicatedCluster();
    ~ReplicatedCluster();
    ReplicatedCluster(const ReplicatedCluster&) = delete;
    ReplicatedCluster& operator=(const ReplicatedCluster&) = delete;

    // The servers as they were made: a promotion leaves the names.
    PrivateCluster& primary() { return *m_primary; }
    PrivateCluster& standby() { return *m_standby; }

    enum class First
    {
        Primary,
        Standby
    };
    // Writes PostgreSQL35W anew, before the program first connects: both
    // servers, the one named first tried first; with readWrite libpq takes
    // the first that accepts writes, otherwise the first that answers. The
    // constructor writes (Primary, true).
    void writeDataSource(First first, bool readWrite);

    // Stops the primary: "immediate" as a crash does, "fast" as an administrator.
    void stopPrimary(const QString& mode = QStringLiteral("immediate"));
    // The standby becomes the primary; psql() goes to it from now on. As a
    // failover manager does, it clears synchronous_standby_names there: the
    // setting it has from the base backup names a standby it does not have,
    // and every commit would wait for it for ever. With clear false that is
    // left to clearSynchronousStandbyNames().
    void promoteStandby(bool clear = true);
    void clearSynchronousStandbyNames();
    // Returns once the standby has replayed all the primary has written, so
    // that reads on it show every commit.
    void catchUp();

private:
    std::unique_ptr<PrivateCluster> m_primary;
    std::unique_ptr<PrivateCluster> m_standby;
    bool m_promoted = false;
};

} // namespace testsupport
