/*
 * Prepares the test database and gives tests short ways to run SQL on it. Apart from the
 * environment check and the data source helper, the functions here build scripts, from literals or
 * from files of the source tree, and hand them to runSql(). The schema script goes before the
 * clerks' grants, because those name tables the schema creates.
 */
#include "support/testdatabase.h"

#include "support/testplatform.h"

#include <QFile>
#include <gtest/gtest.h>

namespace testsupport {

QString sourcePath(const QString& relative)
{
    return QStringLiteral(VARNELO_SOURCE_DIR "/") + relative;
}

bool pointDataSourceAtNoServer(const QTemporaryDir& dir)
{
    QFile ini(dir.filePath(QStringLiteral("odbc.ini")));
    if (!ini.open(QIODevice::WriteOnly)) {
        ADD_FAILURE() << "cannot write " << ini.fileName().toStdString();
        return false;
    }
    ini.write("[PostgreSQL35W]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=9\n"
              "Database=varnelo\nCommLog=0\nDebug=0\n");
    // Closing writes out the buffered text before the driver manager is pointed at the file.
    ini.close();
    return useDataSourceFile(ini.fileName());
}

void requireDatabase()
{
    if (qEnvironmentVariableIsEmpty("ODBCINI") || qEnvironmentVariableIsEmpty("PGPORT"))
        FAIL() << "no test database: run the tests through ./scripts/test";
}

namespace {
QString script(const QString& path)
{
    QFile file(path);
    // An unreadable file fails the test and yields an empty script.
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "cannot read " << file.fileName().toStdString();
    return QString::fromUtf8(file.readAll());
}
QString schemaScript()
{
    return script(sourcePath("db/schema.sql"));
}
// The clerks' role and its rights on the tables just made: db/roles.sql up to
// its first psql command, which neither the password nor the connection
// limit needs here (scripts/devdb set both).
QString clerkScript()
{
    const QString all = script(sourcePath("db/roles.sql"));
    // Looks for the first line that starts with a backslash. The cut keeps the newline before it,
    // so the last SQL line stays whole; without such a line the whole file is used.
    const qsizetype psqlPart = all.indexOf(QStringLiteral("\n\\"));
    return psqlPart < 0 ? all : all.left(psqlPart + 1);
}
} // namespace

void grantToClerks(const QString& table)
{
    runSql({QStringLiteral("grant select, insert, update, delete on table %1 to %2")
                .arg(table, clerkRole)});
}

void runSqlFile(const QString& path)
{
    runSql({script(path)});
}

void resetSchema()
{
    requireDatabase();
    // Whatever a test made goes too.
    runSql({"drop schema public cascade", "create schema public", schemaScript(), clerkScript()});
}

void loadSchema()
{
    runSql({schemaScript(), clerkScript()});
}

void recreateDatabase(const QString& encoding)
{
    requireDatabase();
    const QString name = qEnvironmentVariable("PGDATABASE", QStringLiteral("varnelo"));
    QString create = QStringLiteral("create database ") + name;
    // PostgreSQL accepts an encoding or locale different from the template's only when copying
    // template0.
    if (!encoding.isEmpty())
        create += QStringLiteral(" encoding '%1' locale 'C' template template0").arg(encoding);
    // Connected to the postgres database, since a session cannot drop the one it is in. Drop and
    // create are separate scripts because neither may run inside a transaction block.
    runSql({QStringLiteral("drop database if exists %1 with (force)").arg(name), create}, {},
           QStringLiteral("postgres"));
    loadSchema();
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
