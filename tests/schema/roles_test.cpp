// The clerks' role of db/roles.sql: what the program does works logged in as
// it, and what it never does is refused.

#include "dataset/connection.h"
#include "odbc/error.h"
#include "odbc/statement.h"
#include "support/registerdatasets.h"
#include "support/testdatabase.h"

#include <gtest/gtest.h>

using testsupport::psql;

namespace {

// Gives each test the register's datasets on a fresh schema, logged in as the clerks' role. The
// tests act through the connection and its datasets and look at the outcome with psql(), which
// does not go through them.
class ClerkRoleTest : public ::testing::Test, public testsupport::RegisterDatasets
{
protected:
    void SetUp() override
    {
        testsupport::resetSchema();
        // Named here, not taken from the configuration, so that it holds
        // wherever the tests run.
        connection.settings().userName = testsupport::clerkRole;
        writeThroughBoth();
    }

    // Gives the first column of the first row as text; no row and a null both come back as an
    // empty string. A refused statement throws odbc::Error out of here, which the last test relies
    // on.
    QString run(const QString& sql)
    {
        odbc::Statement s(connection.handle());
        s.execute(sql);
        const odbc::Value v = s.fetch() ? s.text(1) : odbc::Value();
        s.closeCursor();
        return odbc::isNull(v) ? QString() : std::get<QString>(v);
    }
};

TEST_F(ClerkRoleTest, HasNoPowerOverTheServer)
{
    // PostgreSQL keeps a limit of -1 for a role without one, so the last column is true only if
    // the number of the role's connections is limited.
    EXPECT_EQ(psql(QString("select rolsuper, rolcreatedb, rolcreaterole, rolreplication, "
                           "rolbypassrls, rolcanlogin, rolconnlimit > 0 from pg_roles "
                           "where rolname = '%1'")
                       .arg(testsupport::clerkRole)),
              "f|f|f|f|f|t|t");
}

TEST_F(ClerkRoleTest, TheProgramsPathsWork)
{
    psql("insert into \"Estado\" values (1, 'Paraná', 'PR')");
    // The test does not open the connection itself: opening the datasets does, and run() and
    // session() below need it open.
    qryEstado.open();
    qryCliente.open();
    EXPECT_EQ(run("select current_user"), testsupport::clerkRole);
    // What it read of the server at connect, for a commit whose answer is lost.
    const dataset::ServerSession session = connection.session();
    EXPECT_TRUE(session.known());
    EXPECT_EQ(session.timeline.size(), 8);
    EXPECT_FALSE(session.serverStart.isEmpty());
    EXPECT_FALSE(session.backendStart.isEmpty());

    qryEstado.append();
    qryEstado.findField("est_cod")->setValue(qint32(2));
    qryEstado.findField("est_nom")->setValue(QStringLiteral("Pará"));
    qryEstado.findField("est_sgl")->setValue(QStringLiteral("PA"));
    qryEstado.post();
    qryCliente.append();
    qryCliente.findField("cli_cod")->setValue(qint32(7));
    qryCliente.findField("cli_nom")->setValue(QStringLiteral("Zé"));
    // State 2 was posted just before: the foreign key would refuse a client whose state is not
    // there yet.
    qryCliente.findField("est_cod")->setValue(qint32(2));
    qryCliente.post();
    qryCliente.edit();
    qryCliente.findField("cli_nom")->setValue(QStringLiteral("José"));
    qryCliente.post();
    EXPECT_EQ(psql("select cli_nom from \"Cliente\""), "José");
    qryCliente.remove();
    // The first row is Paraná, code 1, so Pará, code 2, is the one left for the check below.
    qryEstado.first();
    qryEstado.remove();
    EXPECT_EQ(psql("select count(*) from \"Cliente\""), "0");
    EXPECT_EQ(psql("select string_agg(est_nom, ',') from \"Estado\""), "Pará");

    // A commit whose answer was lost: the server is asked (txid_status()).
    transaction.start();
    // Read inside the transaction, since txid_current() gives the number of the one it runs in.
    const QString id = run("select txid_current()::text");
    // RETURNING gives the update a result set, which run() goes on to fetch from.
    run("update \"Estado\" set est_sgl = 'PA' returning est_cod");
    // The commit does succeed. The two calls after it only make the connection believe that the
    // answer was lost, so asking the server must give Committed.
    transaction.commitRetaining();
    connection.setTransactionId(id);
    connection.commitAnswerLost();
    EXPECT_EQ(connection.settleLostCommit(), dataset::CommitOutcome::Committed);

    // Its own old session, left behind, it ends.
    dataset::Connection old;
    old.settings().userName = testsupport::clerkRole;
    old.open();
    // PostgreSQL lets a role end sessions of its own without further rights; the next test tries
    // the same on a superuser's session.
    EXPECT_TRUE(dataset::endOwnSession(connection.handle(), session, old.session()));
}

// All the statements go through one connection, so each refusal must also leave it usable for the
// next one.
TEST_F(ClerkRoleTest, WhatTheProgramNeverDoesIsRefused)
{
    dataset::Connection administrator; // a superuser's session it must not end
    administrator.settings().userName = QStringLiteral("postgres");
    administrator.open();
    connection.open();
    const QString refused[] = {
        "create table outra (n integer)",
        "select rolpassword from pg_authid",
        "drop table \"Cliente\"",
        "alter table \"Estado\" add column x integer",
        "truncate \"Cliente\"",
        "create role outro",
        "create database outra",
        QString("select pg_terminate_backend(%1)").arg(administrator.session().pid),
    };
    for (const QString& sql : refused) {
        SCOPED_TRACE(sql.toStdString());
        try {
            run(sql);
            ADD_FAILURE() << "not refused";
        } catch (const odbc::Error& e) {
            // 42501 is PostgreSQL's code for insufficient privilege. A statement that failed for
            // another reason, such as a syntax error or a missing table, would not count as
            // refused.
            EXPECT_EQ(e.sqlState(), "42501") << e.message().toStdString();
        }
    }
    EXPECT_EQ(psql("select count(*) from pg_tables where tablename = 'outra'"), "0");
}

} // namespace
