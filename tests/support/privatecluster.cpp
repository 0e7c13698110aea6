#include "support/privatecluster.h"

#include "support/testdatabase.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>
#include <unistd.h>

namespace testsupport {

QString shell(const QString& command)
{
    QProcess p;
    p.start(QStringLiteral("bash"), {QStringLiteral("-c"), command});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        ADD_FAILURE() << command.toStdString()
                      << " failed: " << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

namespace {
QString asServer(const QString& command)
{
    return geteuid() == 0 ? QStringLiteral("runuser -u postgres -- ") + command : command;
}
} // namespace

PrivateCluster::PrivateCluster()
{
    m_folder = shell(
        QStringLiteral("d=$(mktemp -d /tmp/varnelo-fault.XXXXXX); "
                       "[ \"$(id -u)\" -ne 0 ] || chown postgres:postgres \"$d\"; echo \"$d\""));
    const QString devdb = sourcePath(QStringLiteral("scripts/devdb"));
    shell(devdb + " start " + m_folder + " >/dev/null");
    for (const QString& line : shell(devdb + " env " + m_folder).split(u'\n')) {
        const QString assignment = line.section(u' ', 1); // export NAME=value
        qputenv(assignment.section(u'=', 0, 0).toLatin1(),
                assignment.section(u'=', 1).toLocal8Bit());
    }
    m_port = qEnvironmentVariable("PGPORT");
    m_bin = shell(QStringLiteral("ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1"));
    psql(QStringLiteral("\\i ") + sourcePath(QStringLiteral("db/schema.sql")));
}

PrivateCluster::~PrivateCluster()
{
    shell(sourcePath(QStringLiteral("scripts/devdb")) + " stop " + m_folder +
          " >/dev/null; rm -rf " + m_folder);
}

void PrivateCluster::stop(const QString& mode)
{
    shell(asServer(m_bin + "/pg_ctl -D " + m_folder + "/data -m " + mode + " -w stop") +
          " >/dev/null");
}

void PrivateCluster::start()
{
    shell(asServer(m_bin + "/pg_ctl -D " + m_folder + "/data -l " + m_folder +
                   "/server.log -w -o '-c "
                   "listen_addresses=127.0.0.1 -p " +
                   m_port + " -k " + m_folder + "' start") +
          " >/dev/null");
}

void PrivateCluster::terminateBackends()
{
    psql(QStringLiteral("select count(pg_terminate_backend(pid)) from pg_stat_activity "
                        "where datname = current_database() and pid <> pg_backend_pid()"));
}

} // namespace testsupport
