/*
 * Makes and drives throwaway PostgreSQL servers by running bash command lines: the devdb script
 * creates, starts and stops them, and pg_ctl and pg_basebackup do the rest. A constructor fills in
 * the folder, port and program directory, and the later methods build their commands from these.
 * Every command passes through shell(), which records a failure without ending the test, so the
 * steps after it still run. routeDataSource() stands apart and only edits the odbc.ini that
 * ODBCINI names.
 */
#include "support/privatecluster.h"

#include "support/testdatabase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <unistd.h>

namespace testsupport {

QString shell(const QString& command)
{
    QProcess p;
    p.start(QStringLiteral("bash"), {QStringLiteral("-c"), command});
    // A command has 60 seconds. The failure is non-fatal: the caller still gets whatever standard
    // output there was, trimmed at both ends.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        ADD_FAILURE() << command.toStdString()
                      << " failed: " << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

namespace {
QString asServer(const QString& command)
{
    // PostgreSQL's server programs refuse to run as root, so root hands the command to the
    // postgres user; any other user runs it as is.
    return geteuid() == 0 ? QStringLiteral("runuser -u postgres -- ") + command : command;
}

// A new folder the server may own.
QString serverFolder()
{
    // mktemp makes the folder private to its creator, so when root creates it the postgres user
    // must be made its owner to get in.
    return shell(
        QStringLiteral("d=$(mktemp -d /tmp/varnelo-fault.XXXXXX); "
                       "[ \"$(id -u)\" -ne 0 ] || chown postgres:postgres \"$d\"; echo \"$d\""));
}

QString serverBin()
{
    // Version sort takes the numbers as numbers: of 9.6, 10 and 16 it puts 16 last, where a plain
    // sort would end with 9.6.
    return shell(QStringLiteral("ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1"));
}
} // namespace

PrivateCluster::PrivateCluster()
{
    m_folder = serverFolder();
    const QString devdb = sourcePath(QStringLiteral("scripts/devdb"));
    shell(devdb + " start " + m_folder + " >/dev/null");
    for (const QString& line : shell(devdb + " env " + m_folder).split(u'\n')) {
        // "export PGPORT=5433" leaves "PGPORT=5433", then the name PGPORT and the value 5433. The
        // value runs to the end of the line, so it may itself contain "=".
        const QString assignment = line.section(u' ', 1); // export NAME=value
        qputenv(assignment.section(u'=', 0, 0).toLatin1(),
                assignment.section(u'=', 1).toLocal8Bit());
    }
    m_port = qEnvironmentVariable("PGPORT");
    m_bin = serverBin();
    // The free psql() finds the server through PGPORT, so this has to follow the loop that sets
    // the environment.
    testsupport::psql(QStringLiteral("\\i ") + sourcePath(QStringLiteral("db/schema.sql")));
}

PrivateCluster::PrivateCluster(const StandbyOf& standby)
{
    m_folder = serverFolder();
    m_bin = serverBin();
    // The walreceiver runs as the server and reads the password from its own
    // copy of the password file: the primary's is the test's, unreadable to it.
    const QString pgpass = m_folder + "/pgpass";
    // libpq ignores a password file that group or others can read, hence mode 0600.
    shell("install -m 0600 " + QString(geteuid() == 0 ? "-o postgres -g postgres " : "") +
          standby.primary.folder() + "/pgpass " + pgpass);
    // -R stores these connection settings in the new data folder, so the standby later streams
    // with the same application_name and passfile. -c fast asks for the checkpoint at once instead
    // of a slow, spread-out one.
    shell(asServer(m_bin + "/pg_basebackup -D " + m_folder + "/data -R -X stream -c fast -d '" +
                   "host=127.0.0.1 port=" + standby.primary.port() +
                   " user=postgres application_name=" + standby.applicationName +
                   " passfile=" + pgpass + "'"));
    // devdb finds the cluster made and starts it on a port of its own.
    shell(sourcePath(QStringLiteral("scripts/devdb")) + " start " + m_folder + " >/dev/null");
    m_port = shell("cat " + m_folder + "/port");
}

PrivateCluster::~PrivateCluster()
{
    // The ";" lets the folder go even when the stop fails, as it may for a server the test has
    // already stopped; only the exit code of rm counts.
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
    // The port is given again explicitly so that clients can reconnect where they were. -w returns
    // once the server is ready, and the Unix socket goes in the cluster's own folder.
    shell(asServer(m_bin + "/pg_ctl -D " + m_folder + "/data -l " + m_folder +
                   "/server.log -w -o '-c "
                   "listen_addresses=127.0.0.1 -p " +
                   m_port + " -k " + m_folder + "' start") +
          " >/dev/null");
}

void PrivateCluster::promote()
{
    shell(asServer(m_bin + "/pg_ctl -D " + m_folder + "/data -w promote") + " >/dev/null");
}

QString PrivateCluster::psql(const QString& sql) const
{
    return psqlAt(m_port, sql);
}

void routeDataSource(const QString& port)
{
    QFile ini(qEnvironmentVariable("ODBCINI"));
    if (!ini.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read the data sources in " << ini.fileName().toStdString();
        return;
    }
    // The whole file is held in memory and closed before it is opened again for writing, which
    // truncates it.
    const QStringList lines = QString::fromUtf8(ini.readAll()).split(u'\n');
    ini.close();
    QStringList routed;
    bool inSection = false, found = false;
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(u'[')) {
            inSection = trimmed.compare(QLatin1String("[PostgreSQL35W]"), Qt::CaseInsensitive) == 0;
            routed << line;
            if (inSection) {
                // The new address goes right under the section header; the section's old address
                // lines are dropped further down, while other sections and keys pass unchanged.
                routed << QStringLiteral("Servername=127.0.0.1") << QStringLiteral("Port=") + port;
                found = true;
            }
            continue;
        }
        // "Port = 5432" gives the key "port", so spacing and case do not matter.
        const QString key = trimmed.section(u'=', 0, 0).trimmed().toLower();
        if (inSection && (key == u"port" || key == u"servername" || key == u"server"))
            continue;
        routed << line;
    }
    // Without the section the file is left as it was.
    if (!found) {
        ADD_FAILURE() << "no data source PostgreSQL35W in " << ini.fileName().toStdString();
        return;
    }
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        ini.write(routed.join(u'\n').toUtf8()) < 0)
        ADD_FAILURE() << "cannot write " << ini.fileName().toStdString();
}

void PrivateCluster::terminateBackends()
{
    // The session running this query is excluded, or it would end itself before answering. count()
    // folds the answers into one row.
    psql(QStringLiteral("select count(pg_terminate_backend(pid)) from pg_stat_activity "
                        "where datname = current_database() and pid <> pg_backend_pid()"));
}

} // namespace testsupport
