/*
 * Runs a PgBouncer daemon in front of a private test cluster, with its files in a folder under the
 * cluster's own. Construction writes the user list once, then start() writes the settings and
 * launches the daemon. The pid file ties the steps together: start() waits for it, stop() signals
 * the process it names and then removes it. The port found by the first start is kept in m_port
 * and asked for again on a restart, so clients already routed there still find the pooler.
 */
#include "support/pooler.h"

#include "support/privatecluster.h"
#include "support/testdatabase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {
// A port nothing listens on now: the system's choice for a socket bound to 0.
QString freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(s);
    // The socket is closed by now, so another process may take the port before PgBouncer does;
    // start() therefore tries more than one.
    return QString::number(port);
}

// PgBouncer refuses to run as root, so a root test run starts it as postgres; any other user runs
// the command as it is.
QString asServerUser(const QString& command)
{
    return geteuid() == 0 ? QStringLiteral("runuser -u postgres -- ") + command : command;
}

// The users and passwords of the cluster's password file (host:port:db:user:password),
// as PgBouncer's auth_file wants them: it checks the clients' SCRAM logins
// against them and makes its own to the server with them.
QString userList()
{
    QFile pgpass(qEnvironmentVariable("PGPASSFILE"));
    if (!pgpass.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read the password file " << pgpass.fileName().toStdString();
        return {};
    }
    QStringList users, lines;
    for (const QString& line : QString::fromUtf8(pgpass.readAll()).split(u'\n')) {
        const QStringList parts = line.split(u':');
        // Lines without exactly five fields are skipped, and a user listed twice keeps the first
        // password, since the auth_file is looked up by user alone.
        if (parts.size() != 5 || users.contains(parts[3]))
            continue;
        users << parts[3];
        lines << QStringLiteral("\"%1\" \"%2\"").arg(parts[3], parts[4]);
    }
    return lines.join(u'\n') + u'\n';
}

void write(const QString& path, const QString& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0 ||
        !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner))
        ADD_FAILURE() << "cannot write " << path.toStdString();
}
} // namespace

Pooler::Pooler(const PrivateCluster& cluster, Options options) : m_cluster(cluster)
{
    m_folder = cluster.folder() + QStringLiteral("/pooler");
    QDir().mkpath(m_folder);
    write(m_folder + "/userlist.txt", userList());
    start(options);
}

Pooler::~Pooler()
{
    stop();
}

void Pooler::restart(Options options)
{
    stop();
    start(options);
}

void Pooler::start(Options options)
{
    const QString mode =
        options.mode == Mode::Session ? QStringLiteral("session") : QStringLiteral("transaction");
    // The settings README gives for clerks: session mode, and the server
    // connection cleaned of everything the last client left on it before
    // the next client gets it.
    const QString settings =
        QStringLiteral("[databases]\n"
                       "varnelo = host=127.0.0.1 port=%1 dbname=varnelo\n"
                       "[pgbouncer]\n"
                       "listen_addr = 127.0.0.1\n"
                       "listen_port = @PORT@\n"
                       "unix_socket_dir =\n"
                       "auth_type = scram-sha-256\n"
                       "auth_file = %2/userlist.txt\n"
                       "pool_mode = %3\n"
                       "server_reset_query = DISCARD ALL\n"
                       "default_pool_size = %4\n"
                       "max_client_conn = 100\n"
                       "ignore_startup_parameters = extra_float_digits\n"
                       "logfile = %2/pgbouncer.log\n"
                       "pidfile = %2/pgbouncer.pid\n")
            .arg(m_cluster.port(), m_folder, mode, QString::number(options.poolSize));
    // Empty on the first start, which may then pick any free port; on a restart it is the port to
    // get back.
    const QString wanted = m_port;
    m_port.clear();
    // Three tries, each with a fresh port, or fifty with the wanted one, which at 100 ms apart
    // gives the old socket about five seconds to go.
    for (int attempt = 0; attempt < (wanted.isEmpty() ? 3 : 50) && m_port.isEmpty(); ++attempt) {
        const QString port = wanted.isEmpty() ? freePort() : wanted;
        // Filled in on a copy, so that @PORT@ is still there for the next attempt.
        write(m_folder + "/pgbouncer.ini", QString(settings).replace("@PORT@", port));
        // Files written by root are readable by root alone, so they must change hands before the
        // daemon starts as postgres.
        if (geteuid() == 0)
            shell("chown -R postgres:postgres " + m_folder);
        // -d: it returns once it listens, and leaves its pid in the pid file.
        QProcess p;
        p.start(
            QStringLiteral("bash"),
            {QStringLiteral("-c"), asServerUser("pgbouncer -d -q " + m_folder + "/pgbouncer.ini")});
        if (p.waitForFinished(30000) && p.exitCode() == 0) {
            m_port = port;
            // Its pid is written by the daemon, maybe after the command returned.
            for (int waited = 0; pid() <= 0 && waited < 500; ++waited)
                QThread::msleep(20);
        } else if (!wanted.isEmpty()) {
            QThread::msleep(100); // the port of the one just stopped, not yet free
        }
    }
    if (m_port.isEmpty())
        ADD_FAILURE() << "PgBouncer did not start: " << log().toStdString();
}

void Pooler::stop()
{
    const int pid = this->pid();
    if (pid <= 0)
        return;
    QFile pidFile(m_folder + "/pgbouncer.pid");
    ::kill(pid, SIGTERM);
    for (int waited = 0; waited < 500; ++waited) {
        // Signal 0 only asks whether the process still exists.
        if (::kill(pid, 0) != 0) {
            // A pid file left behind would make the next start() take the old pid for the new
            // daemon's.
            pidFile.remove();
            return;
        }
        QThread::msleep(20);
    }
    ADD_FAILURE() << "PgBouncer " << pid << " did not stop";
}

void Pooler::routeDataSource() const
{
    testsupport::routeDataSource(m_port);
}

// Lists the backends in the order they began, leaving out psql sessions such as the one that asks.
// With no backend the query gives an empty text, which SkipEmptyParts turns into an empty list.
QList<int> Pooler::serverPids() const
{
    QList<int> pids;
    const QString listed =
        m_cluster.psql(QStringLiteral("select string_agg(pid::text, ',' order by backend_start) "
                                      "from pg_stat_activity where datname = 'varnelo' and "
                                      "backend_type = 'client backend' and "
                                      "application_name <> 'psql'"));
    for (const QString& pid : listed.split(u',', Qt::SkipEmptyParts))
        pids << pid.toInt();
    return pids;
}

// Gives 0 when the file is missing, empty or not a number, which callers take as no daemon known.
int Pooler::pid() const
{
    QFile file(m_folder + "/pgbouncer.pid");
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
}

QString Pooler::log() const
{
    QFile file(m_folder + "/pgbouncer.log");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace testsupport
