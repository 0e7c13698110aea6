/*
 * Runs SQL for the tests through the psql command line tool, and points ODBC at another data
 * source file through the environment. Each runSql call starts a psql process of its own, so no
 * session state carries over to the next call.
 */
#include "support/testplatform.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace testsupport {

QString runSql(const QStringList& scripts, const QString& port, const QString& database)
{
    // -X keeps a user's psqlrc from changing the output. ON_ERROR_STOP makes a failing script end
    // psql with a nonzero code, which the check below needs.
    QStringList arguments{"-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1"};
    if (!port.isEmpty())
        arguments << "-p" << port;
    if (!database.isEmpty())
        arguments << "-d" << database;
    for (const QString& script : scripts)
        arguments << "-c" << script;
    QProcess p;
    // Read as UTF-8 whatever the database's encoding, as the Windows side's
    // Unicode driver reads.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGCLIENTENCODING"), QStringLiteral("UTF8"));
    p.setProcessEnvironment(environment);
    p.start(QStringLiteral("psql"), arguments);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "psql " << scripts.join(' ').toStdString()
                      << " failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    QString out = QString::fromUtf8(p.readAllStandardOutput());
    if (out.endsWith('\n'))
        out.chop(1);
    return out;
}

bool useDataSourceFile(const QString& odbcIni)
{
    qputenv("ODBCINI", QFile::encodeName(odbcIni));
    return true;
}

} // namespace testsupport
