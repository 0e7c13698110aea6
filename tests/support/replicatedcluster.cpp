#include "support/replicatedcluster.h"

#include "support/testdatabase.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

namespace testsupport {

namespace {
const QString kStandbyName = QStringLiteral("varnelo_standby");

// Asks `query` until it answers "t"; fails the test when it never does.
void waitUntil(const PrivateCluster& cluster, const QString& query)
{
    QDeadlineTimer deadline(60000);
    while (cluster.psql(query) != u"t") {
        if (deadline.hasExpired()) {
            ADD_FAILURE() << "never true on port " << cluster.port().toStdString() << ": "
                          << query.toStdString();
            return;
        }
        QThread::msleep(20);
    }
}
} // namespace

ReplicatedCluster::ReplicatedCluster() : m_primary(std::make_unique<PrivateCluster>())
{
    static int made = 0;
    if (++made > 1)
        ADD_FAILURE() << "a second replicated pair in this process: the driver manager would "
                         "still reach the first one's ports; run each test in a process of its "
                         "own, as ctest does";
    // Set before the base backup, as a replicated primary has it: the standby
    // carries it too.
    m_primary->psql("alter system set synchronous_standby_names = '" + kStandbyName + "'");
    m_primary->psql("alter system set synchronous_commit = on");
    m_primary->psql("select pg_reload_conf()");
    m_standby =
        std::make_unique<PrivateCluster>(PrivateCluster::StandbyOf{*m_primary, kStandbyName});
    waitUntil(*m_primary,
              "select count(*) = 1 from pg_stat_replication where application_name = '" +
                  kStandbyName + "' and state = 'streaming' and sync_state = 'sync'");
    writeDataSource(First::Primary, true);
}

ReplicatedCluster::~ReplicatedCluster()
{
    m_standby.reset();
    m_primary.reset();
}

void ReplicatedCluster::writeDataSource(First first, bool readWrite)
{
    QString ports = m_primary->port() + ',' + m_standby->port();
    if (first == First::Standby)
        ports = m_standby->port() + ',' + m_primary->port();
    // The driver keeps at most 9 characters of Port, too few for two ports
    // of 5 digits; libpq takes them from pqopt as well.
    QString options = "port=" + ports;
    if (readWrite)
        options += " target_session_attrs=read-write";
    // Read by the driver manager once, at the program's first connect (see
    // the header): written before it.
    QFile ini(m_primary->folder() + "/replicated-odbc.ini");
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ADD_FAILURE() << "cannot write " << ini.fileName().toStdString();
        return;
    }
    ini.write(("[PostgreSQL35W]\n"
               "Description=Varnelo database on a primary and its standby\n"
               "Driver=PostgreSQL Unicode\n"
               "Servername=127.0.0.1,127.0.0.1\n"
               "Database=varnelo\n"
               "pqopt=" +
               options +
               "\n"
               "UseDeclareFetch=1\nFetch=100\nCommLog=0\nDebug=0\n")
                  .toUtf8());
    ini.close();
    qputenv("ODBCINI", QFile::encodeName(ini.fileName()));
}

void ReplicatedCluster::stopPrimary(const QString& mode)
{
    (m_promoted ? *m_standby : *m_primary).stop(mode);
}

void ReplicatedCluster::promoteStandby(bool clear)
{
    m_standby->promote();
    m_promoted = true;
    qputenv("PGPORT", m_standby->port().toLatin1());
    if (clear)
        clearSynchronousStandbyNames();
}

void ReplicatedCluster::clearSynchronousStandbyNames()
{
    m_standby->psql("alter system reset synchronous_standby_names");
    m_standby->psql("select pg_reload_conf()");
}

void ReplicatedCluster::catchUp()
{
    const QString written = m_primary->psql("select pg_current_wal_lsn()");
    waitUntil(*m_standby, "select pg_last_wal_replay_lsn() >= '" + written + "'::pg_lsn");
}

} // namespace testsupport
