/*
 * Sits between test clients and a PostgreSQL server on the loopback address and breaks connections
 * at chosen moments. One thread, run(), owns the links and moves bytes with poll: readClient and
 * readServer fill input buffers, passClient and passServer cut them into protocol messages and
 * decide what goes on, and writeFrom empties the output buffers. Tests reach that thread through
 * fields under m_mutex: they arm a fault or ask for a cut, and wait on m_changed for counters. A
 * fault must be armed before its query is sent, since a message is judged once, as it passes.
 */
#include "support/faultproxy.h"

#include "support/privatecluster.h"

#include <QFile>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace testsupport {

namespace {

constexpr std::uint32_t kSslRequest = 80877103;
constexpr std::uint32_t kGssEncRequest = 80877104;
// A side is not read while its peer has this much still to take.
constexpr std::size_t kBacklog = 1 << 20;
// A commit whose answer takes longer than this is cut all the same.
constexpr auto kAnswerTimeout = std::chrono::seconds(5);

// Reads a big-endian 32-bit number. It uses memcpy because `at` need not be aligned; the caller
// makes sure that four bytes are there.
std::uint32_t be32(const std::string& s, std::size_t at)
{
    std::uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return ntohl(v);
}

// The NUL-ended string at `at` of a message; `at` moves past it.
std::string_view cString(std::string_view message, std::size_t& at)
{
    // Past the end gives an empty text, so a message cut short is not read out of bounds. In a
    // Parse with an unnamed statement, the name at 5 is empty and moves `at` to 6, where the SQL
    // begins.
    if (at >= message.size())
        return {};
    const std::size_t end = message.find('\0', at);
    const std::string_view text =
        message.substr(at, (end == std::string_view::npos ? message.size() : end) - at);
    at += text.size() + 1;
    return text;
}

bool isSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Takes the word off the front of `text` and returns it in lower case; commits() depends on what
// is left behind it.
std::string firstWord(std::string_view& text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    std::string word;
    while (!text.empty() && std::isalpha(static_cast<unsigned char>(text.front()))) {
        word += char(std::tolower(static_cast<unsigned char>(text.front())));
        text.remove_prefix(1);
    }
    return word;
}

// Whether a statement of the query text ends the transaction with COMMIT
// (the driver may send it after others, "close ...;commit"); COMMIT PREPARED
// does not. Semicolons inside quotes are not told apart: no test sends them
// with a commit.
bool commits(std::string_view sql)
{
    for (std::size_t start = 0; start <= sql.size();) {
        std::size_t end = sql.find(';', start);
        if (end == std::string_view::npos)
            end = sql.size();
        std::string_view statement = sql.substr(start, end - start);
        // The tests run in order, each on what the one before left. For "close c;commit" the
        // second piece gives "commit" with nothing after it: true. "commit prepared 'x'" fails on
        // its second word, and "commit_x" because an underscore, not a space, follows.
        if (firstWord(statement) == "commit" && (statement.empty() || isSpace(statement.front())) &&
            firstWord(statement) != "prepared")
            return true;
        start = end + 1;
    }
    return false;
}

// Setting -1 makes a second call harmless and marks the side as gone, which done() and the poll
// loop go by.
void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// False at the end of the stream or on an error.
bool readInto(int fd, std::string& buffer)
{
    char chunk[65536];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
        buffer.append(chunk, std::size_t(n));
        return true;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

bool writeFrom(int fd, std::string& buffer)
{
    // May send only a part; the rest stays in the buffer for a later round. MSG_NOSIGNAL turns a
    // write to a closed peer into an error instead of a SIGPIPE, which by default would end the
    // test process.
    const ssize_t n = ::send(fd, buffer.data(), buffer.size(), MSG_NOSIGNAL);
    if (n >= 0) {
        buffer.erase(0, std::size_t(n));
        return true;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void noDelay(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    // Made non-blocking only after connect, so the connection is made or refused by the time this
    // returns.
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// One client connection and the server connection made for it.
struct FaultProxy::Link
{
    enum class Phase
    {
        Startup, // untyped messages: SSL or GSS requests, then the startup packet
        Typed,
        Opaque, // encrypted, or not the protocol known here: passed as bytes
    };
    enum class Fate
    {
        Normal,
        Losing,    // a commit was forwarded: its answer is awaited, and dropped
        Swallowed, // a commit was kept back: both sides silent
        Orphaned,  // the client was cut: the server's side lives on, silent
        Holding,   // a query went on; nothing the server says comes back
    };

    int client = -1;
    int server = -1;
    std::string fromClient, toServer, fromServer, toClient;
    Phase phase = Phase::Startup;
    bool answerByteDue = false; // the server answers an SSL or GSS request with one byte
    int readiesDue = 0;         // ReadyForQuery messages the server owes
    Fate fate = Fate::Normal;
    std::chrono::steady_clock::time_point losingSince;
    // Used when the other side has gone: what is already queued is still sent before the
    // descriptor is closed.
    bool closeClientWhenFlushed = false;
    bool closeServerWhenFlushed = false;
    // What was read from each side, held until it is due (a delayed link).
    std::chrono::milliseconds hold{0};
    struct Held
    {
        std::chrono::steady_clock::time_point due;
        std::string bytes;
    };
    std::deque<Held> heldFromClient, heldFromServer;
    std::string heldBytes; // the read under way

    bool done() const { return client < 0 && server < 0; }
};

FaultProxy::FaultProxy(const QString& serverPort)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Port 0 lets the system pick a free one, which getsockname then tells.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (m_listener < 0 ||
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "the fault proxy cannot listen: " << std::strerror(errno);
        return;
    }
    m_port = QString::number(ntohs(address.sin_port));
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_serverPort = serverPort.toInt();
    m_running = true;
    m_thread = std::thread([this] { run(); });
}

FaultProxy::~FaultProxy()
{
    {
        // The flag is set before the wake-up, or the thread could look, see nothing and sleep
        // again. The descriptors are closed only after the join, since the thread polls them until
        // then.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    wake();
    if (m_thread.joinable())
        m_thread.join();
    closeFd(m_wake);
    closeFd(m_listener);
}

void FaultProxy::wake()
{
    // Adds to the eventfd's counter, which makes poll return. Several wake-ups before the thread
    // reads it merge into one, which is enough because a round takes all the waiting cut requests.
    const std::uint64_t one = 1;
    if (m_wake >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
    }
}

void FaultProxy::routeDataSource()
{
    testsupport::routeDataSource(m_port);
}

// Arms one commit: takeArmed() sets the choice back to Pass, so the commits after it go through.
void FaultProxy::onNextCommit(Commit what)
{
    std::lock_guard lock(m_mutex);
    m_armed = what;
}

// The prefix is compared from the first byte of the SQL without regard to case, and serves for one
// query. An empty prefix disarms.
void FaultProxy::holdAnswerTo(const QString& prefix)
{
    std::lock_guard lock(m_mutex);
    m_holdPrefix = prefix.toLower().toStdString();
}

bool FaultProxy::takeHold(std::string_view sql)
{
    std::lock_guard lock(m_mutex);
    if (m_holdPrefix.empty() || sql.size() < m_holdPrefix.size())
        return false;
    for (std::size_t i = 0; i < m_holdPrefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(sql[i])) != m_holdPrefix[i])
            return false;
    m_holdPrefix.clear();
    // Counted when the query is recognised, before it is sent on, so a waiter may wake before the
    // server has the query.
    ++m_answersHeld;
    m_changed.notify_all();
    return true;
}

bool FaultProxy::waitForAnswerHeld(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    // Comparing two counters lets the wait succeed at once for an answer held before the call, and
    // makes each success use up one. A timeout uses up none.
    if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [this] { return m_answersHeld > m_answersWaitedFor; }))
        return false;
    ++m_answersWaitedFor;
    return true;
}

FaultProxy::Commit FaultProxy::takeArmed()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_armed, Commit::Pass);
}

void FaultProxy::commitHandled()
{
    std::lock_guard lock(m_mutex);
    ++m_commitsHandled;
    m_changed.notify_all();
}

// Works as waitForAnswerHeld() does: each success uses up one handled commit, lost or swallowed.
bool FaultProxy::waitForCommitHandled(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [this] { return m_commitsHandled > m_commitsWaitedFor; }))
        return false;
    ++m_commitsWaitedFor;
    return true;
}

void FaultProxy::cutAll(bool keepServerSide)
{
    std::unique_lock lock(m_mutex);
    m_cutRequests.push_back(keepServerSide);
    // Serves as a ticket: of two first calls at once, one gets 1 and the other 2, and each waits
    // for m_cutsDone to reach its own number. m_running is in the condition so that a stopped
    // thread does not leave the caller waiting.
    const unsigned asked = ++m_cutsAsked;
    lock.unlock();
    wake();
    lock.lock();
    m_changed.wait(lock, [&] { return m_cutsDone >= asked || !m_running; });
}

QList<int> FaultProxy::backendPids() const
{
    std::lock_guard lock(m_mutex);
    return m_backendPids;
}

int FaultProxy::connectionCount() const
{
    std::lock_guard lock(m_mutex);
    return m_connections;
}

void FaultProxy::run()
{
    std::list<Link> links;
    for (;;) {
        std::deque<bool> cuts;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                break;
            // Taken under the lock but carried out without it, because cut() can reach
            // commitHandled(), which locks the same mutex.
            cuts.swap(m_cutRequests);
        }
        if (!cuts.empty()) {
            for (const bool keepServerSide : cuts)
                for (Link& link : links)
                    cut(link, keepServerSide);
            std::lock_guard lock(m_mutex);
            // Raised after the sockets are closed, so cutAll() returns with the cut done.
            m_cutsDone += unsigned(cuts.size());
            m_changed.notify_all();
        }

        int timeoutMs = -1;
        const auto now = std::chrono::steady_clock::now();
        for (Link& link : links) {
            if (link.fate != Link::Fate::Losing)
                continue;
            // While an answer is awaited the loop wakes at least every 20 ms, so an unanswered
            // commit is cut a little after 5 seconds.
            if (now - link.losingSince >= kAnswerTimeout)
                endLosing(link);
            else
                timeoutMs = 20;
        }
        for (Link& link : links) {
            releaseHeld(link, now);
            for (const auto* held : {&link.heldFromClient, &link.heldFromServer})
                if (!held->empty()) {
                    // Rounded up: 0.3 ms left becomes 1, where rounding down to 0 would spin until
                    // the time came. The shortest wait of all the links wins.
                    const auto wait =
                        std::chrono::ceil<std::chrono::milliseconds>(held->front().due - now);
                    const int ms = int(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
                    timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
                }
        }
        // Done before `owners` is filled, because that holds pointers into the list. They stay
        // valid when accept() appends, but not if their link were removed.
        links.remove_if([](const Link& link) { return link.done(); });

        std::vector<pollfd> fds{{m_wake, POLLIN, 0}, {m_listener, POLLIN, 0}};
        std::vector<std::pair<Link*, bool>> owners; // the link of each fd after those two; client?
        for (Link& link : links) {
            if (link.client >= 0) {
                // A full toServer stops the reading of the client, so TCP holds the client back
                // instead of the buffer growing on. poll reports hang-ups and errors even when no
                // event is asked for.
                short events = link.toServer.size() < kBacklog ? POLLIN : 0;
                if (!link.toClient.empty())
                    events |= POLLOUT;
                fds.push_back({link.client, events, 0});
                owners.emplace_back(&link, true);
            }
            if (link.server >= 0) {
                short events = link.toClient.size() < kBacklog ? POLLIN : 0;
                if (!link.toServer.empty())
                    events |= POLLOUT;
                fds.push_back({link.server, events, 0});
                owners.emplace_back(&link, false);
            }
        }
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0) {
            if (errno == EINTR)
                continue;
            ADD_FAILURE() << "the fault proxy's poll failed: " << std::strerror(errno);
            break;
        }
        if (fds[0].revents) {
            std::uint64_t count;
            [[maybe_unused]] const ssize_t n = ::read(m_wake, &count, sizeof count);
        }
        if (fds[1].revents)
            accept(links);
        for (std::size_t i = 2; i < fds.size(); ++i) {
            auto [link, isClient] = owners[i - 2];
            const short revents = fds[i].revents;
            // An fd closed by an earlier event of this round is not this link's any more.
            if (!revents || fds[i].fd != (isClient ? link->client : link->server))
                continue;
            // A hang-up or an error is read too: recv then reports it and the side is closed. Left
            // alone, it would make poll return at once, round after round.
            if (revents & (POLLIN | POLLHUP | POLLERR)) {
                if (isClient)
                    readClient(*link);
                else
                    readServer(*link);
            }
            if ((revents & POLLOUT) && fds[i].fd == (isClient ? link->client : link->server)) {
                if (isClient && !writeFrom(link->client, link->toClient))
                    clientGone(*link);
                else if (!isClient && !writeFrom(link->server, link->toServer))
                    serverGone(*link);
            }
            if (link->closeServerWhenFlushed && link->toServer.empty())
                closeFd(link->server);
            if (link->closeClientWhenFlushed && link->toClient.empty())
                closeFd(link->client);
        }
    }
    // Reached after a poll error as well as on a stop. Clearing m_running and waking the waiters
    // lets a cutAll() under way return.
    for (Link& link : links)
        cut(link, false);
    std::lock_guard lock(m_mutex);
    m_running = false;
    m_changed.notify_all();
}

void FaultProxy::setRefusing(bool refusing)
{
    std::lock_guard lock(m_mutex);
    m_refusing = refusing;
}

void FaultProxy::setServerPort(const QString& serverPort)
{
    std::lock_guard lock(m_mutex);
    m_serverPort = serverPort.toInt();
}

void FaultProxy::accept(std::list<Link>& links)
{
    for (;;) {
        // One event can stand for several waiting clients, so this accepts until there are none.
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0)
            return;
        int port = 0;
        bool refusing = false;
        {
            std::lock_guard lock(m_mutex);
            ++m_connections;
            port = m_serverPort;
            refusing = m_refusing;
        }
        const int server = refusing ? -1 : connectTo(port);
        if (server < 0) {
            ::close(client); // as a server that is not there
            continue;
        }
        noDelay(client);
        noDelay(server);
        Link& link = links.emplace_back();
        link.client = client;
        link.server = server;
        std::lock_guard lock(m_mutex);
        // Fixed for the life of the link; a later setRoundTrip() acts on new connections only.
        link.hold = m_hold;
    }
}

void FaultProxy::setRoundTrip(int roundTripMs)
{
    std::lock_guard lock(m_mutex);
    // Half for each direction: 50 ms gives 25 each way. Integer division makes 5 into 2, and 1
    // into 0, which is no delay.
    m_hold = std::chrono::milliseconds(roundTripMs / 2);
}

void FaultProxy::releaseHeld(Link& link, std::chrono::steady_clock::time_point now)
{
    bool client = false, server = false;
    // Due times rise along the queue because a link's hold does not change, so the front is the
    // earliest.
    while (!link.heldFromClient.empty() && link.heldFromClient.front().due <= now) {
        link.fromClient += link.heldFromClient.front().bytes;
        link.heldFromClient.pop_front();
        client = true;
    }
    while (!link.heldFromServer.empty() && link.heldFromServer.front().due <= now) {
        link.fromServer += link.heldFromServer.front().bytes;
        link.heldFromServer.pop_front();
        server = true;
    }
    if (client && link.client >= 0)
        passClient(link);
    if (server && link.server >= 0)
        passServer(link);
}

void FaultProxy::readClient(Link& link)
{
    std::string& into = link.hold.count() ? link.heldBytes : link.fromClient;
    if (!readInto(link.client, into)) {
        clientGone(link);
        return;
    }
    if (link.hold.count()) {
        link.heldFromClient.push_back(
            {std::chrono::steady_clock::now() + link.hold, std::exchange(link.heldBytes, {})});
        return;
    }
    passClient(link);
}

// Takes whole messages off the front and leaves a partial one for a later read. `at` marks how far
// it got, and the buffer is trimmed once at the end, which keeps the views into it valid inside
// the loop.
void FaultProxy::passClient(Link& link)
{
    if (link.fate == Link::Fate::Swallowed) {
        link.fromClient.clear();
        return;
    }
    std::string& in = link.fromClient;
    std::size_t at = 0;
    while (at < in.size()) {
        const std::size_t left = in.size() - at;
        if (link.phase == Link::Phase::Opaque) {
            link.toServer.append(in, at);
            at = in.size();
        } else if (link.phase == Link::Phase::Startup) {
            if (left < 8)
                break;
            const std::uint32_t length = be32(in, at);
            if (length < 8) {
                link.phase = Link::Phase::Opaque;
                continue;
            }
            if (left < length)
                break;
            const std::uint32_t code = be32(in, at + 4);
            link.toServer.append(in, at, length);
            at += length;
            // After such a request the client may still send its startup packet in clear, so the
            // phase stays as it is until the server's byte decides.
            if (length == 8 && (code == kSslRequest || code == kGssEncRequest))
                link.answerByteDue = true;
            else
                link.phase = Link::Phase::Typed; // the startup packet, or a cancel request
        } else {
            // A type byte comes first, then a length that counts itself but not the type. A Query
            // with "commit" has 4 + 6 + 1 = 11 as its length and takes 12 bytes.
            if (left < 5)
                break;
            const std::uint32_t length = be32(in, at + 1);
            if (length < 4) {
                link.phase = Link::Phase::Opaque;
                continue;
            }
            if (left < 1 + std::size_t(length))
                break;
            const std::string_view message(in.data() + at, 1 + std::size_t(length));
            const char type = message[0];
            std::size_t body = 5;
            bool commit = false;
            std::string_view sql;
            if (type == 'Q') {
                sql = cString(message, body);
            } else if (type == 'P') { // Parse: a statement name, then its text
                cString(message, body);
                sql = cString(message, body);
            }
            if (type == 'Q' || type == 'P') {
                commit = commits(sql);
                // The query itself still goes to the server; only what comes back is kept from the
                // client.
                if (link.fate == Link::Fate::Normal && takeHold(sql))
                    link.fate = Link::Fate::Holding;
            }
            if (commit) {
                switch (takeArmed()) {
                case Commit::Pass:
                    break;
                case Commit::LoseAnswer:
                    // From here passServer() drops what the server says, answers to earlier
                    // queries included.
                    link.fate = Link::Fate::Losing;
                    link.losingSince = std::chrono::steady_clock::now();
                    break;
                case Commit::Swallow:
                    // Nothing of it, nor of what follows, reaches the server.
                    link.fate = Link::Fate::Swallowed;
                    // What came before the commit is already in toServer and still goes.
                    in.clear();
                    commitHandled();
                    return;
                }
            }
            // Each of these ends in one ReadyForQuery.
            if (type == 'Q' || type == 'S' || type == 'F')
                ++link.readiesDue;
            link.toServer.append(message);
            at += message.size();
        }
    }
    in.erase(0, at);
}

void FaultProxy::readServer(Link& link)
{
    std::string& into = link.hold.count() ? link.heldBytes : link.fromServer;
    if (!readInto(link.server, into)) {
        serverGone(link);
        return;
    }
    if (link.hold.count()) {
        link.heldFromServer.push_back(
            {std::chrono::steady_clock::now() + link.hold, std::exchange(link.heldBytes, {})});
        return;
    }
    passServer(link);
}

void FaultProxy::passServer(Link& link)
{
    std::string& in = link.fromServer;
    // Only a link working normally passes what the server says.
    auto pass = [&link](std::string_view bytes) {
        if (link.fate == Link::Fate::Normal)
            link.toClient.append(bytes);
    };
    std::size_t at = 0;
    while (at < in.size()) {
        const std::size_t left = in.size() - at;
        // This answer is a bare byte without type or length, so it must be taken before the
        // message framing below is tried. An 'N' leaves the phase alone, and the client can go on
        // in clear.
        if (link.answerByteDue) {
            link.answerByteDue = false;
            const char answer = in[at];
            pass(std::string_view(in).substr(at, 1));
            ++at;
            if (answer == 'S' || answer == 'G') // encryption follows
                link.phase = Link::Phase::Opaque;
        } else if (link.phase == Link::Phase::Opaque) {
            pass(std::string_view(in).substr(at));
            at = in.size();
        } else {
            if (left < 5)
                break;
            const std::uint32_t length = be32(in, at + 1);
            if (length < 4) {
                link.phase = Link::Phase::Opaque;
                continue;
            }
            if (left < 1 + std::size_t(length))
                break;
            const char type = in[at];
            // The 12 is made of the length itself, a 4-byte pid and at least 4 bytes of secret;
            // the pid starts after the 5 bytes of type and length.
            if (type == 'K' && length >= 12) { // BackendKeyData: the pid, then the secret
                std::lock_guard lock(m_mutex);
                m_backendPids << int(be32(in, at + 5));
            }
            pass(std::string_view(in).substr(at, 1 + std::size_t(length)));
            at += 1 + std::size_t(length);
            // The first ReadyForQuery follows the login, with no query counted, hence the test for
            // 0. A commit sent behind one unanswered query makes readiesDue 2: the first 'Z'
            // leaves 1, and the second, the commit's own, ends the link.
            if (type == 'Z') {
                if (link.readiesDue > 0)
                    --link.readiesDue;
                if (link.fate == Link::Fate::Losing && link.readiesDue == 0) {
                    // The server has answered the commit: now the client is cut.
                    endLosing(link);
                    return;
                }
            }
        }
    }
    in.erase(0, at);
}

void FaultProxy::clientGone(Link& link)
{
    closeFd(link.client);
    link.fromClient.clear();
    link.toClient.clear();
    // A lost commit's answer is still awaited; a link swallowed or orphaned
    // tells the server nothing.
    if ((link.fate == Link::Fate::Normal || link.fate == Link::Fate::Holding) && link.server >= 0)
        link.closeServerWhenFlushed = true;
}

// A lost commit counts as handled even if the server goes without answering. The client of a
// swallowed link is left open and silent.
void FaultProxy::serverGone(Link& link)
{
    closeFd(link.server);
    link.fromServer.clear();
    link.toServer.clear();
    if (link.fate == Link::Fate::Losing)
        endLosing(link);
    else if (link.fate == Link::Fate::Holding)
        closeFd(link.client); // what was held goes with it
    else if (link.fate == Link::Fate::Normal && link.client >= 0)
        link.closeClientWhenFlushed = true;
}

void FaultProxy::endLosing(Link& link)
{
    // Told before the client can see the cut.
    commitHandled();
    // No longer Losing, so neither the timeout nor a later cut counts the same commit twice.
    link.fate = Link::Fate::Normal;
    closeFd(link.client);
    closeFd(link.server);
    link.fromClient.clear();
    link.toClient.clear();
    link.fromServer.clear();
    link.toServer.clear();
}

void FaultProxy::cut(Link& link, bool keepServerSide)
{
    // Settles the commit, so that a test waiting for it is released. Both sides are closed by
    // this, so keepServerSide then has nothing to keep.
    if (link.fate == Link::Fate::Losing)
        endLosing(link);
    closeFd(link.client);
    link.fromClient.clear();
    link.toClient.clear();
    if (keepServerSide && link.server >= 0) {
        link.fate = Link::Fate::Orphaned;
        // Bytes not yet sent are dropped, and a pending close is called off, or the run loop would
        // close the side that is to be kept.
        link.toServer.clear();
        link.closeServerWhenFlushed = false;
    } else {
        closeFd(link.server);
    }
}

} // namespace testsupport
