/*
 * Checks the ODBC layer from loading the driver manager up to fetching rows. The DriverTest cases
 * need no connection: one loads a library that does not exist, the other swaps functions in a
 * copied Driver to force a failure. The OdbcTest cases run real statements against PostgreSQL,
 * each starting from a freshly reset schema and its own connection. Failures are expected as Error
 * exceptions, told apart by message or SQLSTATE.
 */
#include "odbc/error.h"
#include "odbc/handles.h"
#include "odbc/statement.h"
#include "support/testdatabase.h"
#include "support/tracerecorder.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <vector>

using namespace odbc;
using testsupport::psql;

namespace {

// Needs a data source named PostgreSQL35W on the machine. The connection is a member, so it
// outlives the statements, which are locals of the test bodies.
class OdbcTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::resetSchema();
        connection = std::make_unique<Connection>(Environment::shared());
        connection->connect("DSN=PostgreSQL35W;UID=postgres;PWD=;", "");
    }
    std::unique_ptr<Connection> connection;
};

TEST(DriverTest, MissingLibraryIsNamedInTheMessage)
{
    try {
        Driver::load("libodbc-not-installed.so.2");
        FAIL() << "loading a missing library succeeded";
    } catch (const Error& e) {
        // The name that was tried is part of the message, so a user can see which library to
        // install.
        EXPECT_EQ(e.message(),
                  "Can not load ODBC client. Is it installed? (libodbc-not-installed.so.2)");
    }
#if defined(_WIN32)
    EXPECT_EQ(Driver::defaultFileName(), "odbc32.dll");
#else
    EXPECT_EQ(Driver::defaultFileName(), "libodbc.so.2");
#endif
}

// A driver manager refusing the ODBC version, counting environment handles.
const Driver* realDriver = nullptr;
// The replacements below are plain functions with no state of their own, so what they record is
// kept at namespace scope.
std::vector<SQLHANDLE> environmentsAllocated, environmentsFreed;

SQLRETURN SQL_API allocHandle(SQLSMALLINT type, SQLHANDLE parent, SQLHANDLE* handle)
{
    const SQLRETURN rc = realDriver->AllocHandle(type, parent, handle);
    // The handle is read only after a successful call, as a failed one gives nothing to free.
    // Other handle types pass through uncounted.
    if (type == SQL_HANDLE_ENV && SQL_SUCCEEDED(rc))
        environmentsAllocated.push_back(*handle);
    return rc;
}

SQLRETURN SQL_API freeHandle(SQLSMALLINT type, SQLHANDLE handle)
{
    if (type == SQL_HANDLE_ENV)
        environmentsFreed.push_back(handle);
    return realDriver->FreeHandle(type, handle);
}

// Fails without calling the driver manager, so there is no diagnostic record behind the error.
SQLRETURN SQL_API refuseEnvAttr(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER)
{
    return SQL_ERROR;
}

TEST(DriverTest, EnvironmentRefusingTheOdbcVersionIsFreed)
{
    // Held until the test ends, because realDriver is a bare pointer into it.
    const std::shared_ptr<const Driver> real = Driver::shared();
    realDriver = real.get();
    // A copy is changed, so the shared driver keeps its real functions for the other tests.
    auto refusing = std::make_shared<Driver>(*real);
    refusing->AllocHandle = allocHandle;
    refusing->FreeHandle = freeHandle;
    refusing->SetEnvAttr = refuseEnvAttr;
    try {
        Environment environment(refusing);
        FAIL() << "an environment without its ODBC version was made";
    } catch (const Error& e) {
        EXPECT_TRUE(e.message().startsWith("Could not set the ODBC version.")) << e.what();
    }
    ASSERT_EQ(environmentsAllocated.size(), 1u);
    // The constructor threw, so no destructor runs for the object and the handle has to be freed
    // on the way out. Equal lists mean the same handle was freed, and exactly once.
    EXPECT_EQ(environmentsFreed, environmentsAllocated);
}

TEST_F(OdbcTest, RefusedStatementCarriesEveryDiagnosticRecord)
{
    Statement s(*connection);
    s.execute("insert into \"Estado\" values (1, 'Um', 'UM')");
    try {
        s.execute("insert into \"Estado\" values (1, 'Outro', 'OU')");
        FAIL() << "a duplicate key was accepted";
    } catch (const Error& e) {
        // The driver's own message may hold ";" and line breaks of its own.
        static const QRegularExpression format(
            R"(^Could not execute statement\. ODBC error details: LastReturnCode: SQL_ERROR;)"
            R"( Record 1: SqlState: 23505; NativeError: -?\d+; Message: ERROR: duplicate key.*;$)",
            QRegularExpression::DotMatchesEverythingOption);
        // The pattern is anchored at both ends and its dot also matches line breaks, so a message
        // of several lines still fits. 23505 is PostgreSQL's code for a unique violation.
        EXPECT_TRUE(format.match(e.message()).hasMatch()) << e.what();
        EXPECT_EQ(e.sqlState(), "23505");
    }
}

TEST_F(OdbcTest, UpdateOrDeleteMatchingNoRowIsNotAFailure)
{
    // ODBC 3 drivers answer such a statement with SQL_NO_DATA instead of success. That must not be
    // thrown as an error, whether the text is run as it stands or with a bound value.
    Statement s(*connection);
    EXPECT_NO_THROW(s.execute("update \"Estado\" set est_nom = 'x' where est_cod = 99"));
    EXPECT_EQ(s.rowCount(), 0);
    EXPECT_NO_THROW(s.execute("delete from \"Estado\" where est_cod = ?", {{qint32(99)}}));
    EXPECT_EQ(s.rowCount(), 0);
}

TEST_F(OdbcTest, TraceShowsStatementTextAndBoundValues)
{
    testsupport::TraceRecorder trace;
    Statement s(*connection);
    s.execute("insert into \"Estado\" values (?, ?, ?)",
              {{qint32(7)}, {QString("Acre")}, {QString("AC")}});
    // A null carries no type of its own, so Integer is given beside it. In the trace it appears as
    // a bare null, while the empty text appears as a pair of quotes.
    s.execute("insert into \"Cliente\" (cli_cod, cli_nom, est_cod) values (?, ?, ?)",
              {{qint32(1)}, {QString("")}, {Value{}, ValueType::Integer}});
    EXPECT_EQ(trace.statements(),
              QStringList({"insert into \"Estado\" values (?, ?, ?) | 7, 'Acre', 'AC'",
                           "insert into \"Cliente\" (cli_cod, cli_nom, est_cod) values (?, ?, ?) "
                           "| 1, '', null"}));
    // An empty text is stored as empty, a typed null as null.
    EXPECT_EQ(psql("select cli_nom = '', est_cod is null from \"Cliente\""), "t|t");
}

TEST_F(OdbcTest, ExecuteAndFetchGivesTheFirstRowOrTellsThereIsNone)
{
    Statement insert(*connection);
    insert.execute("insert into \"Estado\" values (12, 'Acre', 'AC'), (27, 'Alagoas', 'AL')");
    Statement s(*connection);
    s.prepare("select est_nom from \"Estado\" where est_cod >= ? order by est_cod");
    // The first row, code 12, is already current when this returns true. The next fetch therefore
    // gives code 27, and the one after it finds the end.
    ASSERT_TRUE(s.executeAndFetch({{qint32(12)}}));
    EXPECT_EQ(std::get<QString>(s.text(1)), "Acre");
    ASSERT_TRUE(s.fetch()); // the rest comes as after execute() and fetch()
    EXPECT_EQ(std::get<QString>(s.text(1)), "Alagoas");
    EXPECT_FALSE(s.fetch());
    // The cursor is closed before the same prepared statement runs again with another value. It is
    // closed after the empty result too, before a new text is prepared.
    s.closeCursor();
    EXPECT_FALSE(s.executeAndFetch({{qint32(99)}}));
    s.closeCursor();
    // A statement the server refuses fails as execute() does, before any fetch.
    s.prepare("select est_nom from \"Tabela que não existe\" where est_cod = ?");
    // The prepare above stands outside the try block, so the missing table has to be reported by
    // the execution. 42P01 is PostgreSQL's code for an undefined table.
    try {
        s.executeAndFetch({{qint32(1)}});
        FAIL() << "a select of a missing table was run";
    } catch (const Error& e) {
        EXPECT_EQ(e.sqlState(), "42P01") << e.what();
    }
}

TEST_F(OdbcTest, TextRoundTripsWhateverItsLengthAndCharacters)
{
    // Characters outside the BMP take two UTF-16 units each, so the long sample has 3002 units and
    // ends in a pair that must not be split between reads.
    const QString samples[] = {
        QString::fromUtf8("São Paulo"),
        QString::fromUtf8("😀 𝄞 emoji and music outside the BMP"),
        QString::fromUtf8("עברית right to left"),
        QString(3000, QChar(u'ç')) + QString::fromUtf8("😀"), // longer than one read
        QString("quotes ' \" ; \\ %s"),
    };
    for (const QString& sample : samples) {
        Statement s(*connection);
        // The casts give each parameter a type, which the server could not tell from a bare
        // question mark. The integer is the smallest of 32 bits, written as a subtraction because
        // 2147483648 does not fit an int.
        s.execute("select ?::text, cast(? as integer), cast(null as text)",
                  {{sample}, {qint32(-2147483647 - 1)}});
        ASSERT_TRUE(s.fetch());
        EXPECT_EQ(std::get<QString>(s.text(1)), sample);
        EXPECT_EQ(std::get<qint32>(s.integer(2)), -2147483647 - 1);
        EXPECT_TRUE(isNull(s.text(3)));
        EXPECT_FALSE(s.fetch());
    }
}

TEST_F(OdbcTest, ColumnsDescribeTypeSizeAndNullability)
{
    Statement s(*connection);
    s.execute("select * from \"Estado\"");
    ASSERT_EQ(s.columnCount(), 3);
    // Columns are counted from 1, as in ODBC itself.
    ColumnInfo code = s.column(1), name = s.column(2);
    EXPECT_EQ(code.name, "est_cod");
    EXPECT_EQ(code.valueType(), ValueType::Integer);
    EXPECT_FALSE(code.nullable);
    EXPECT_EQ(name.valueType(), ValueType::Text);
    EXPECT_EQ(name.size, 30u);
}

} // namespace

namespace {

// A cancel that reaches a statement just as its call ends finds nothing to
// stop: whatever it does to the cursor, what follows is the cancel's, never
// a function sequence error.
TEST_F(OdbcTest, ACancelThatComesAsTheCallEndsIsTheCancel)
{
    for (const bool autocommit : {true, false}) {
        SCOPED_TRACE(autocommit ? "autocommit" : "in a transaction");
        connection->setAutocommit(autocommit);
        odbc::Statement s(*connection);
        s.execute(QStringLiteral("select generate_series(1, 500)"));
        // cancelling() returns a function, which is called at once. execute() has already
        // returned, so no call is running that it could stop.
        s.cancelling()();
        try {
            int rows = 0;
            while (s.fetch())
                ++rows;
            // Two outcomes are allowed: all 500 rows, or an error with HY008, the state for a
            // cancelled operation. A shorter result without an error fails here, and any other
            // state, such as HY010 for a sequence error, fails below.
            EXPECT_EQ(rows, 500);
        } catch (const odbc::Error& e) {
            EXPECT_EQ(e.sqlState(), QStringLiteral("HY008")) << e.message().toStdString();
        }
        // Reached after either outcome, so the cursor is closed before the transaction is rolled
        // back.
        s.closeCursor();
        if (!autocommit)
            connection->rollback();
    }
}

} // namespace
