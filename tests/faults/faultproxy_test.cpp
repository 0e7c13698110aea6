#include "dataset/connection.h"
#include "odbc/error.h"
#include "support/faultproxy.h"
#include "support/privatecluster.h"
#include "support/registerdatasets.h"
#include "support/testdatabase.h"

#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using testsupport::FaultProxy;
using testsupport::messageOf;
using testsupport::psql;

namespace {

QString states()
{
    return psql("select string_agg(concat_ws(':', est_cod, est_nom), ',' order by est_cod) from "
                "\"Estado\"");
}

// The server's word for a session it ended, or the driver's own.
bool isLostConnection(const QString& message)
{
    return message.contains("SqlState: 08") || message.contains("The connection has been lost");
}

QString sessionState(int pid)
{
    return psql(QString("select state from pg_stat_activity where pid = %1").arg(pid));
}

// Waits for the server to end the session, as it does once it notices its
// client is gone.
bool sessionEnds(int pid)
{
    QElapsedTimer waited;
    waited.start();
    while (!sessionState(pid).isEmpty()) {
        if (waited.elapsed() > 10000)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// The cluster and the proxy come first: the datasets connect through the
// proxy and are gone before it. The commits below are the driver's own,
// below the transaction, which would ask the server what became of them.
struct ClusterBehindProxy
{
    ClusterBehindProxy() { proxy.routeDataSource(); }
    testsupport::PrivateCluster cluster;
    FaultProxy proxy{cluster.port()};
};

class FaultProxyTest : public ::testing::Test,
                       protected ClusterBehindProxy,
                       public testsupport::RegisterDatasets
{
protected:
    // A new state applied in the open transaction, not yet committed.
    void applyState(dataset::QueryDataset& dataset, int code, const QString& name)
    {
        dataset.open();
        dataset.append();
        dataset.field(0)->setValue(qint32(code));
        dataset.field(1)->setValue(name);
        dataset.field(2)->setValue(name.left(2).toUpper());
        dataset.post();
        dataset.applyUpdates();
    }
    // The one session this connection has on the server.
    int sessionPid()
    {
        const QList<int> pids = proxy.backendPids();
        EXPECT_EQ(pids.size(), 1);
        return pids.value(pids.size() - 1);
    }
};

TEST_F(FaultProxyTest, ASaveThroughTheProxyIsStored)
{
    writeThroughBoth();
    qryEstado.open();
    qryEstado.append();
    qryEstado.field(0)->setValue(qint32(50));
    qryEstado.field(1)->setValue(QString("Cinquenta"));
    qryEstado.field(2)->setValue(QString("CQ"));
    qryEstado.post();
    EXPECT_EQ(qryEstado.pendingCount(), 0);
    EXPECT_EQ(states(), "50:Cinquenta");
    EXPECT_EQ(sessionState(sessionPid()), "idle");
}

TEST_F(FaultProxyTest, ALostAnswerFailsTheCommitThatTheServerMade)
{
    // A second connection, open at the same time, is carried on its own.
    testsupport::RegisterDatasets other;
    testsupport::writeThrough(other.qryEstado, other.transaction);
    other.qryEstado.open();

    applyState(qryEstado, 50, "Cinquenta");
    proxy.onNextCommit(FaultProxy::Commit::LoseAnswer);
    const QString message = messageOf([&] { connection.handle().commit(); });
    EXPECT_TRUE(isLostConnection(message)) << message.toStdString();
    EXPECT_TRUE(proxy.waitForCommitHandled(0));
    EXPECT_EQ(connection.state(), dataset::Connection::State::Lost);
    EXPECT_EQ(states(), "50:Cinquenta");
    EXPECT_EQ(proxy.backendPids().size(), 2);
    // Once only: the other connection's commit passes.
    applyState(other.qryEstado, 60, "Sessenta");
    EXPECT_EQ(states(), "50:Cinquenta,60:Sessenta");
}

TEST_F(FaultProxyTest, ASwallowedCommitLeavesTheClientWaitingAndTheSessionInItsTransaction)
{
    applyState(qryEstado, 50, "Cinquenta");
    const int pid = sessionPid();
    proxy.onNextCommit(FaultProxy::Commit::Swallow);
    std::atomic<bool> returned = false;
    QString message;
    std::thread committing([&] {
        message = messageOf([&] { connection.handle().commit(); });
        returned = true;
    });
    auto endTheWait = [&] {
        proxy.cutAll();
        if (committing.joinable())
            committing.join();
    };
    // Whatever fails below, the wait ends.
    struct Finally
    {
        std::function<void()> f;
        ~Finally() { f(); }
    } finally{endTheWait};

    ASSERT_TRUE(proxy.waitForCommitHandled());
    QThread::msleep(300);
    EXPECT_FALSE(returned);
    EXPECT_EQ(sessionState(pid), "idle in transaction");

    endTheWait();
    EXPECT_TRUE(isLostConnection(message)) << message.toStdString();
    EXPECT_TRUE(sessionEnds(pid));
    EXPECT_EQ(states(), ""); // rolled back with the session
}

TEST_F(FaultProxyTest, ALinkCutUnderASessionLeavesItLivingOnTheServer)
{
    applyState(qryEstado, 50, "Cinquenta");
    const int pid = sessionPid();
    proxy.cutAll(true);
    const QString message = messageOf([&] { connection.handle().commit(); });
    EXPECT_TRUE(isLostConnection(message)) << message.toStdString();
    EXPECT_EQ(sessionState(pid), "idle in transaction");
    EXPECT_EQ(states(), "");
}

} // namespace
