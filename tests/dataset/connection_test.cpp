/*
 * Checks how a connection is described, opened and identified, and what becomes of its
 * transactions. The connection string cases and the verdicts on unanswered commits need no server,
 * nor does the missing driver manager. The others open real connections and use psql as a second
 * client, which sees only what was committed. Tests with a fixture prepare their role or schema in
 * SetUp, and a Transaction is created on its Connection before that is opened, then started after.
 */
#include "dataset/connection.h"
#include "dataset/transaction.h"
#include "odbc/error.h"
#include "odbc/handles.h"
#include "odbc/statement.h"
#include "support/datasethelpers.h"
#include "support/testdatabase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using dataset::Connection;
using dataset::ConnectionSettings;
using dataset::Transaction;
using testsupport::psql;

namespace {

// A value is put in braces when it holds characters such as ; or { or begins or ends with a space,
// and a closing brace inside is doubled: a;b}c=d becomes {a;b}}c=d}. An inner space alone needs
// none. Outside braces a password has its % and + encoded, so 100% becomes 100%25; inside braces
// both stay as they are. When every setting is empty, the keepalive options are left out too.
TEST(ConnectionStringTest, BuildsEachPieceOnlyWhenSet)
{
    struct Case
    {
        QString dsn, user, password, expected;
    } cases[] = {
        {"PostgreSQL35W", "postgres", "",
         "DSN=PostgreSQL35W;UID=postgres;PWD=;KeepaliveTime=10;KeepaliveInterval=3;"},
        // A password turns the driver's logs off: an empty one never reaches them.
        {"PostgreSQL35W", "postgres", "123456",
         "DSN=PostgreSQL35W;UID=postgres;PWD=123456;CommLog=0;Debug=0;KeepaliveTime=10;"
         "KeepaliveInterval=3;"},
        {"", "postgres", "", "UID=postgres;PWD=;KeepaliveTime=10;KeepaliveInterval=3;"},
        {"PostgreSQL35W", "", "123456",
         "DSN=PostgreSQL35W;KeepaliveTime=10;KeepaliveInterval=3;"}, // no password without a user
        {"", "", "", ""},
        {"PostgreSQL35W", "postgres", "a;b}c=d",
         "DSN=PostgreSQL35W;UID=postgres;PWD={a;b}}c=d};CommLog=0;Debug=0;KeepaliveTime=10;"
         "KeepaliveInterval=3;"},
        {"My {Source}", "ana maria", "x",
         "DSN={My {Source}}};UID=ana "
         "maria;PWD=x;CommLog=0;Debug=0;KeepaliveTime=10;KeepaliveInterval=3;"},
        {"PostgreSQL35W", " lead", "tail ",
         "DSN=PostgreSQL35W;UID={ lead};PWD={tail "
         "};CommLog=0;Debug=0;KeepaliveTime=10;KeepaliveInterval=3;"},
        // The driver decodes "%xx" and "+" in a password outside braces, never inside.
        {"PostgreSQL35W", "postgres", "pa%ss",
         "DSN=PostgreSQL35W;UID=postgres;PWD=pa%25ss;CommLog=0;Debug=0;KeepaliveTime=10;"
         "KeepaliveInterval=3;"},
        {"PostgreSQL35W", "postgres", "100%",
         "DSN=PostgreSQL35W;UID=postgres;PWD=100%25;CommLog=0;Debug=0;KeepaliveTime=10;"
         "KeepaliveInterval=3;"},
        {"PostgreSQL35W", "postgres", "a+b%2B",
         "DSN=PostgreSQL35W;UID=postgres;PWD=a%2Bb%252B;CommLog=0;Debug=0;KeepaliveTime=10;"
         "KeepaliveInterval=3;"},
        {"PostgreSQL35W", "postgres", "5%;}=+",
         "DSN=PostgreSQL35W;UID=postgres;PWD={5%;}}=+};CommLog=0;Debug=0;KeepaliveTime=10;"
         "KeepaliveInterval=3;"},
        // ... nor the user name.
        {"PostgreSQL35W", "a%b+c", "",
         "DSN=PostgreSQL35W;UID=a%b+c;PWD=;KeepaliveTime=10;KeepaliveInterval=3;"},
    };
    for (const Case& c : cases) {
        ConnectionSettings s{c.dsn, c.user, c.password};
        EXPECT_EQ(s.connectionString(), c.expected) << c.expected.toStdString();
    }
}

TEST(ConnectionStringTest, ShownStringMasksThePasswordWithoutItsLength)
{
    // Passwords of 1 and 22 characters must give the same text, so the mask has a fixed length.
    ConnectionSettings shortOne{"PostgreSQL35W", "postgres", "1"};
    ConnectionSettings longOne{"PostgreSQL35W", "postgres", "a;b}c=d and a lot more"};
    EXPECT_EQ(shortOne.shownConnectionString(), longOne.shownConnectionString());
    // The shown string ends after the log options: the keepalive settings of the real string are
    // not in it.
    EXPECT_EQ(shortOne.shownConnectionString(),
              "DSN=PostgreSQL35W;UID=postgres;PWD=" + ConnectionSettings::passwordMask +
                  ";CommLog=0;Debug=0;");
    EXPECT_FALSE(longOne.shownConnectionString().contains("a;b"));
    // Its % and + would be encoded in the real string; masked, no trace of that is left either.
    ConnectionSettings encoded{"PostgreSQL35W", "postgres", "pa%ss+"};
    EXPECT_EQ(encoded.shownConnectionString(), shortOne.shownConnectionString());
}

TEST(ConnectionTest, DefaultsHaveNoBuiltInPassword)
{
    // Never opened, so this needs no server. Later tests rely on these defaults and override only
    // what they need.
    Connection c;
    EXPECT_EQ(c.settings().dataSourceName, "PostgreSQL35W");
    EXPECT_EQ(c.settings().userName, "postgres");
    EXPECT_TRUE(c.settings().password.isEmpty());
}

TEST(ConnectionTest, MissingDriverManagerIsReportedOnOpen)
{
    Connection c;
    // The factory runs when the connection is opened, so replacing it on a constructed object is
    // early enough.
    c.setEnvironmentFactory([]() -> std::shared_ptr<odbc::Environment> {
        return std::make_shared<odbc::Environment>(odbc::Driver::load("libodbc-absent.so.2"));
    });
    EXPECT_EQ(testsupport::messageOf([&] { c.open(); }),
              "Can not load ODBC client. Is it installed? (libodbc-absent.so.2)");
    // A failed open must leave the connection closed, not half open.
    EXPECT_EQ(c.state(), Connection::State::Closed);
}

// A role whose password holds every character special to connection strings.
class PasswordTest : public ::testing::Test
{
protected:
    static constexpr const char* role = "varnelo_odd";
    // Must not contain a single quote, because SetUp places it between quotes in the SQL as it is.
    static constexpr const char* password = "Zq;7}x={y}";
    void SetUp() override
    {
        testsupport::requireDatabase();
        // Dropped first because a role left by an interrupted run would make the create fail.
        psql(QString("drop role if exists %1; create role %1 login password '%2'")
                 .arg(role, password));
    }
    void TearDown() override { psql(QString("drop role if exists %1").arg(role)); }

    // Opening must fail; returns the message, which must never hold the password.
    static QString failureOf(Connection& c)
    {
        try {
            c.open();
        } catch (const core::Error& e) {
            // Checked even when the test sets another password, so the role's own one may not
            // appear either.
            EXPECT_FALSE(e.message().contains(password)) << e.what();
            // The emptiness test matters: every string contains the empty one, so an unset
            // password would count as leaked.
            EXPECT_FALSE(e.message().contains(c.settings().password) &&
                         !c.settings().password.isEmpty())
                << e.what();
            EXPECT_FALSE(c.isOpen());
            return e.message();
        }
        // Records the failure without stopping; the caller goes on with an empty message and its
        // own checks fail as well.
        ADD_FAILURE() << "connected";
        return {};
    }
};

TEST_F(PasswordTest, SpecialCharactersReachTheServerIntact)
{
    Connection c;
    c.settings().userName = role;
    c.settings().password = password;
    ASSERT_NO_THROW(c.open());
    odbc::Statement s(c.handle());
    // Asks the server who is logged in, which shows that the role was used and not the default
    // user.
    s.execute("select current_user");
    ASSERT_TRUE(s.fetch());
    EXPECT_EQ(std::get<QString>(s.text(1)), role);
}

TEST_F(PasswordTest, WrongPasswordIsMaskedInTheMessage)
{
    Connection c;
    c.settings().userName = role;
    c.settings().password = "Wr0ng-Distinctive-Secret";
    const QString m = failureOf(c);
    // Only the start is compared, up to the first record's state; the server's own wording after
    // it is left open.
    EXPECT_TRUE(m.startsWith(
        QString("Could not connect with connection string "
                "\"DSN=PostgreSQL35W;UID=varnelo_odd;PWD=%1;CommLog=0;Debug=0;\". ODBC error "
                "details: LastReturnCode: SQL_ERROR; Record 1: SqlState: ")
            .arg(ConnectionSettings::passwordMask)))
        << m.toStdString();
    EXPECT_FALSE(m.contains("Wr0ng-Distinctive-Secret"));
}

TEST_F(PasswordTest, UnknownDataSourceIsReportedWithoutThePassword)
{
    Connection c;
    c.settings().dataSourceName = "NoSuchSource";
    c.settings().password = password;
    const QString m = failureOf(c);
    EXPECT_TRUE(m.startsWith("Could not connect with connection string \"DSN=NoSuchSource;"))
        << m.toStdString();
    // IM002 comes from the ODBC driver manager, which found no such data source, so no server was
    // contacted.
    EXPECT_TRUE(m.contains("SqlState: IM002")) << m.toStdString();
}

TEST_F(PasswordTest, ServerDownIsReportedWithoutThePassword)
{
    // Declared before the connection so that it outlives it: QTemporaryDir deletes its folder when
    // destroyed.
    QTemporaryDir dir;
    if (!testsupport::pointDataSourceAtNoServer(dir))
        return;
    Connection c;
    c.settings().password = password;
    const QString m = failureOf(c);
    // 08001 is the ODBC state for a client unable to establish the connection.
    EXPECT_TRUE(m.contains("SqlState: 08001")) << m.toStdString();
}

class TransactionTest : public ::testing::Test
{
protected:
    void SetUp() override { testsupport::resetSchema(); }

    static void insertState(Connection& c, int code)
    {
        odbc::Statement s(c.handle());
        // Runs on the connection's own handle, so the row belongs to whatever transaction is open
        // there. Only the code varies.
        s.execute("insert into \"Estado\" values (?, 'Nome', 'NM')", {{qint32(code)}});
    }
    static QString storedCodes()
    {
        // Read through psql, so uncommitted rows don't show. With no rows string_agg gives null,
        // which arrives as an empty string.
        return psql("select string_agg(est_cod::text, ',' order by est_cod) from \"Estado\"");
    }
};

TEST_F(TransactionTest, CommitRetainingIsSeenByAnotherClientAndKeepsTheTransaction)
{
    Connection c;
    Transaction t(&c);
    c.open();
    t.start();
    insertState(c, 1);
    EXPECT_EQ(storedCodes(), ""); // not committed yet
    // Makes the row visible to others but leaves the Transaction active, so the next insert needs
    // no start().
    t.commitRetaining();
    EXPECT_EQ(storedCodes(), "1");
    EXPECT_TRUE(t.isActive());
    insertState(c, 2); // a new server transaction
    t.commitRetaining();
    EXPECT_EQ(storedCodes(), "1,2");
}

TEST_F(TransactionTest, ClosingTheConnectionRollsBack)
{
    Connection c;
    Transaction t(&c);
    c.open();
    t.start();
    insertState(c, 1);
    t.commitRetaining();
    insertState(c, 2);
    // Code 1 was committed and code 2 was not, so closing discards only 2 and psql finds "1".
    c.close();
    EXPECT_FALSE(t.isActive());
    EXPECT_EQ(c.state(), Connection::State::Closed);
    EXPECT_EQ(storedCodes(), "1");
    // A closed connection has no handle to lend: asking for one throws.
    EXPECT_THROW(c.handle(), core::Error);
    // The connection opens again, and the transaction starts again on it.
    c.open();
    // The same Transaction object serves again, but has to be started anew after the close.
    t.start();
    insertState(c, 3);
    t.commitRetaining();
    EXPECT_EQ(storedCodes(), "1,3");
}

TEST_F(TransactionTest, RollbackDropsWhatWasNotCommitted)
{
    Connection c;
    Transaction t(&c);
    c.open();
    t.start();
    insertState(c, 1);
    // Unlike commitRetaining(), this ends the transaction as well as dropping its rows.
    t.rollback();
    EXPECT_FALSE(t.isActive());
    EXPECT_EQ(storedCodes(), "");
}

// What the server says of a transaction whose commit went unanswered, and
// what the program makes of it: known only on the same server, in the same
// run, on the same timeline.
TEST(CommitOutcomeTest, TheServersAnswerCountsOnlyWhereItCanBeTrue)
{
    using dataset::ServerSession;
    using dataset::StatusAnswer;
    using dataset::Verdict;
    // The session that sent the commit. Each variant below changes one field of it, so a differing
    // verdict comes from that field alone.
    const ServerSession then{"7001", "00000001", "100", "42", "500", "UTF8"};
    ServerSession promoted = then, restarted = then, standby = then, other = then;
    promoted.timeline = "00000002";
    restarted.serverStart = "200";
    // An empty timeline stands for a standby, whose verdict is put off instead of given up.
    standby.timeline = "";
    other.systemId = "7002";
    // Neither of the last two has a status text; the flag set to true tells an id in the future
    // from one too old.
    const StatusAnswer committed{QString("committed")}, aborted{QString("aborted")},
        running{QString("in progress")}, tooOld{}, future{{}, true};
    const struct
    {
        const char* what;
        ServerSession now;
        StatusAnswer answer;
        Verdict verdict;
    } cases[] = {
        {"committed", then, committed, Verdict::Committed},
        {"aborted", then, aborted, Verdict::Aborted},
        {"the old session lives on", then, running, Verdict::StillRunning},
        {"too old to tell", then, tooOld, Verdict::Unknown},
        {"in the future of the same run", then, future, Verdict::Unknown},
        {"another server", other, committed, Verdict::Unknown},
        {"a promoted standby may have given the id away", promoted, committed, Verdict::Unknown},
        {"a promoted standby, aborted", promoted, aborted, Verdict::Unknown},
        {"a standby: asked again later", standby, committed, Verdict::Later},
        // A restart may hand out again an id whose commit never reached the disk.
        {"restarted, committed may be another's", restarted, committed, Verdict::Unknown},
        {"restarted, aborted", restarted, aborted, Verdict::Aborted},
        {"restarted, in progress is another's", restarted, running, Verdict::Aborted},
        {"restarted, in the future", restarted, future, Verdict::Aborted},
        {"a server that never said which", ServerSession{}, committed, Verdict::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // After a restart "committed" proves nothing, but the other answers mean Aborted: no
        // transaction survives a restart, so one in progress must be a newer one with the same id.
        // The empty session gives Unknown, not Later, although its timeline is empty as well: not
        // knowing the server weighs more than its being a standby.
        EXPECT_EQ(dataset::judgeCommit(then, c.now, c.answer), c.verdict);
    }
}

TEST(ServerSessionTest, EachConnectSaysWhichServerAndSessionItIs)
{
    testsupport::resetSchema();
    Connection a, b;
    a.open();
    b.open();
    EXPECT_TRUE(a.session().known());
    EXPECT_EQ(a.session().systemId, b.session().systemId);
    EXPECT_EQ(a.session().serverStart, b.session().serverStart);
    // Eight characters, the same form as the "00000001" used in the verdict cases.
    EXPECT_EQ(a.session().timeline.size(), 8);
    // Selecting the pid by itself returns it only if the server lists such a session; otherwise
    // psql gives an empty string.
    EXPECT_EQ(
        a.session().pid,
        psql(QString("select pid from pg_stat_activity where pid = %1").arg(a.session().pid)));
    EXPECT_NE(a.session().pid, b.session().pid);
    EXPECT_FALSE(a.session().backendStart.isEmpty());
    EXPECT_EQ(a.session().encoding, psql("show server_encoding"));
}

// A pid alone may name another clerk's session: only the same pid with the
// same backend start is ended.
TEST(ServerSessionTest, OnlyTheProgramsOwnOldSessionIsEnded)
{
    testsupport::resetSchema();
    Connection mine, clerk;
    mine.open();
    clerk.open();
    // Asks through psql, since the clerk's Connection object would not notice by itself that the
    // server ended its session.
    auto alive = [&] {
        return psql(QString("select count(*) from pg_stat_activity where pid = %1")
                        .arg(clerk.session().pid)) == "1";
    };
    dataset::ServerSession reused = clerk.session();
    // The same pid with a start one unit earlier looks like a pid given out again, so nothing may
    // be ended.
    reused.backendStart = QString::number(reused.backendStart.toLongLong() - 1);
    EXPECT_FALSE(dataset::endOwnSession(mine.handle(), mine.session(), reused));
    EXPECT_TRUE(alive());
    dataset::ServerSession otherServer = clerk.session();
    // Here pid and start both match, but the system id names another server, where they would mean
    // a different session.
    otherServer.systemId += "0";
    EXPECT_FALSE(dataset::endOwnSession(mine.handle(), mine.session(), otherServer));
    EXPECT_TRUE(alive());
    EXPECT_TRUE(dataset::endOwnSession(mine.handle(), mine.session(), clerk.session()));
    // Read at once and without a retry, so the session must be gone from pg_stat_activity by the
    // time endOwnSession() returns.
    EXPECT_FALSE(alive());
}

} // namespace
