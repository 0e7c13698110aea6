#include "support/testdatabase.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace testsupport {

QString sourcePath(const QString& relative)
{
    return QStringLiteral(VARNELO_SOURCE_DIR "/") + relative;
}

void pointDataSourceAtNoServer(const QTemporaryDir& dir)
{
    QFile ini(dir.filePath(QStringLiteral("odbc.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[PostgreSQL35W]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=9\n"
              "Database=varnelo\nCommLog=0\nDebug=0\n");
    ini.close();
    qputenv("ODBCINI", QFile::encodeName(ini.fileName()));
}

void requireDatabase()
{
    if (qEnvironmentVariableIsEmpty("ODBCINI") || qEnvironmentVariableIsEmpty("PGPORT"))
        FAIL() << "no test database: run the tests through ./scripts/test";
}

namespace {
QString runPsql(const QStringList& arguments)
{
    QProcess p;
    p.start(QStringLiteral("psql"),
            QStringList{"-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1"} + arguments);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "psql " << arguments.join(' ').toStdString()
                      << " failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    QString out = QString::fromUtf8(p.readAllStandardOutput());
    if (out.endsWith('\n'))
        out.chop(1);
    return out;
}
} // namespace

void resetSchema()
{
    requireDatabase();
    // Whatever a test made goes too.
    runPsql({"-c", "drop schema public cascade", "-c", "create schema public", "-f",
             sourcePath("db/schema.sql")});
}

QString psql(const QString& sql)
{
    return runPsql({"-c", sql});
}

QString psqlAt(const QString& port, const QString& sql)
{
    return runPsql({"-p", port, "-c", sql});
}

} // namespace testsupport
