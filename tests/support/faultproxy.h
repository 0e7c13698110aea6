#pragma once

// A TCP proxy on 127.0.0.1 in front of a test's own server, that loses,
// swallows or cuts what passes on the PostgreSQL protocol: a commit whose
// answer never comes, a link that dies under a session. It runs on a thread
// of its own, so it works while the test's thread is blocked in a driver call.

#include <QList>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

namespace testsupport {

class FaultProxy
{
public:
    // Listens on a free port at once; each client connection gets a
    // connection of its own to the server on `serverPort`.
    explicit FaultProxy(const QString& serverPort);
    // Cuts everything and joins its thread.
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    QString port() const { return m_port; }
    // Points the data source PostgreSQL35W of the process (the odbc.ini
    // ODBCINI names) at this proxy. Call it before the process first reads the
    // data source: unixODBC keeps what it read for a while.
    void routeDataSource();

    enum class Commit
    {
        Pass,
        // Forwarded; once the server has answered (or after 5 s), its answer is
        // dropped and both connections are cut: the server committed, the
        // client never hears.
        LoseAnswer,
        // Never forwarded; both connections stay open and silent: the client
        // waits for ever, the server's session stays idle in its transaction.
        // Neither side hears of the other closing until cutAll().
        Swallow,
    };
    // What happens to the next COMMIT a client sends, on any connection; once,
    // then Pass again.
    void onNextCommit(Commit what);
    // Blocks until a COMMIT has been lost or swallowed (each one is waited
    // for once); false after the timeout.
    bool waitForCommitHandled(int timeoutMs = 10000);
    // The next query a client sends whose text starts with `prefix`
    // (whatever the case), on any connection, reaches the server, and its
    // answer, and whatever the server says after it, is held: the client
    // waits for ever. The server's side is passed on as it ends (a session
    // ended there ends the client's too); cutAll() ends both. Once.
    void holdAnswerTo(const QString& prefix);
    // Blocks until an answer is held so (each one waited for once); false
    // after the timeout.
    bool waitForAnswerHeld(int timeoutMs = 10000);

    // Cuts every connection now: the client side always; the server side too
    // unless keepServerSide (then the server's session lives on, unaware, as
    // when a link dies, until the server ends it or the proxy goes).
    void cutAll(bool keepServerSide = false);

    // While refusing, a new connection is closed at once, as by a server
    // that is not there; the connections made stay as they are.
    void setRefusing(bool refusing);
    // New connections go to the server on `serverPort` from now on (a failover).
    void setServerPort(const QString& serverPort);
    // Holds what passes each way half of `roundTripMs` before it goes on, so
    // that the server looks that far away; 0, the default, holds nothing.
    // Call it before the connections it is to delay are made.
    void setRoundTrip(int roundTripMs);

    // The backend pids of the server sessions made through the proxy so far,
    // in the order they began.
    QList<int> backendPids() const;
    // Client connections taken so far (cancel requests among them).
    int connectionCount() const;

private:
    struct Link;
    void run();
    void accept(std::list<Link>& links);
    void readClient(Link& link);
    void readServer(Link& link);
    // What has been read is passed on, as the link's fate has it.
    void passClient(Link& link);
    void passServer(Link& link);
    void releaseHeld(Link& link, std::chrono::steady_clock::time_point now);
    void clientGone(Link& link);
    void serverGone(Link& link);
    void endLosing(Link& link);
    void cut(Link& link, bool keepServerSide);
    Commit takeArmed();
    // Whether the answer to the query `sql` is to be held; once.
    bool takeHold(std::string_view sql);
    void commitHandled();
    void wake();

    QString m_port;
    int m_serverPort = 0;                // under m_mutex
    std::chrono::milliseconds m_hold{0}; // under m_mutex
    bool m_refusing = false;
    int m_listener = -1;
    int m_wake = -1; // an eventfd that ends the thread's poll
    std::thread m_thread;

    mutable std::mutex m_mutex; // guards what follows
    Commit m_armed = Commit::Pass;
    std::condition_variable m_changed;
    bool m_stopping = false;
    bool m_running = false;         // the thread serves requests
    std::deque<bool> m_cutRequests; // keepServerSide of each cutAll() not yet done
    unsigned m_cutsAsked = 0, m_cutsDone = 0;
    unsigned m_commitsHandled = 0, m_commitsWaitedFor = 0;
    std::string m_holdPrefix; // lower case; empty: none
    unsigned m_answersHeld = 0, m_answersWaitedFor = 0;
    QList<int> m_backendPids;
    int m_connections = 0;
};

} // namespace testsupport
