#include "support/testdatabase.h"

#include "support/sqlrunner.h"

#include <QFile>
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

void resetSchema()
{
    requireDatabase();
    // Whatever a test made goes too.
    QFile schema(sourcePath("db/schema.sql"));
    if (!schema.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << schema.fileName().toStdString();
        return;
    }
    runSql({"drop schema public cascade", "create schema public",
            QString::fromUtf8(schema.readAll())});
}

QString psql(const QString& sql)
{
    return runSql({sql});
}

QString psqlAt(const QString& port, const QString& sql)
{
    return runSql({sql}, port);
}

} // namespace testsupport
