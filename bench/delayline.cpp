// A TCP proxy on loopback that holds every chunk it reads for a fixed time
// before forwarding it, in order and unchanged, so that a local server looks
// a given round trip away:
//   varnelo_delayline --target PORT --delay-ms MS --port-file FILE [--counter FILE]
// It listens on a free port of 127.0.0.1 (written to FILE once listening) and
// holds each direction MS/2. With --counter it keeps, in the first 8 bytes of
// that file (shared memory, read by the benchmark), the number of round trips
// forwarded: a client chunk that follows server traffic starts a new one.

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::nanoseconds g_hold{0};
std::atomic<std::uint64_t>* g_roundTrips = nullptr;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "delayline: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

struct Chunk
{
    Clock::time_point due;
    std::vector<char> bytes; // empty: the sender closed its side
};

// One direction of a connection: a reader stamps each chunk with the time it
// is due, a writer sends it then. Due times follow read times, so a late
// chunk delays nothing after it.
class Direction
{
public:
    Direction(int from, int to) : m_from(from), m_to(to) {}

    void push(Chunk chunk)
    {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(chunk));
        }
        m_ready.notify_one();
    }

    void write()
    {
        for (;;) {
            Chunk chunk;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [this] { return !m_queue.empty(); });
                chunk = std::move(m_queue.front());
                m_queue.pop_front();
            }
            std::this_thread::sleep_until(chunk.due);
            if (chunk.bytes.empty()) {
                ::shutdown(m_to, SHUT_WR);
                return;
            }
            if (!sendAll(chunk.bytes)) {
                // The receiver is gone: stop reading what nobody will get.
                ::shutdown(m_from, SHUT_RDWR);
                ::shutdown(m_to, SHUT_RDWR);
                return;
            }
        }
    }

    int from() const { return m_from; }

private:
    bool sendAll(const std::vector<char>& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_to, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            sent += size_t(n);
        }
        return true;
    }

    int m_from, m_to;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Chunk> m_queue;
};

struct Link
{
    int client, server;
    Direction up{client, server}, down{server, client};
    std::atomic<bool> serverSpoke{true}; // the connection's first chunk starts a round trip
    Link(int c, int s) : client(c), server(s) {}
    ~Link()
    {
        ::close(client);
        ::close(server);
    }
};

void read(const std::shared_ptr<Link>& link, Direction& direction, bool fromClient)
{
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t n = ::recv(direction.from(), buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        const Clock::time_point due = Clock::now() + g_hold;
        if (n <= 0) {
            direction.push({due, {}});
            return;
        }
        if (fromClient) {
            if (link->serverSpoke.exchange(false) && g_roundTrips)
                g_roundTrips->fetch_add(1);
        } else {
            link->serverSpoke.store(true);
        }
        direction.push({due, std::vector<char>(buffer.data(), buffer.data() + n)});
    }
}

void noDelay(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

void serve(int client, int targetPort)
{
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in target = loopback(targetPort);
    if (server < 0 ||
        ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target)) {
        std::fprintf(stderr, "delayline: cannot reach port %d: %s\n", targetPort,
                     std::strerror(errno));
        ::close(client);
        if (server >= 0)
            ::close(server);
        return;
    }
    noDelay(client);
    noDelay(server);
    auto link = std::make_shared<Link>(client, server);
    std::thread([link] { read(link, link->up, true); }).detach();
    std::thread([link] { read(link, link->down, false); }).detach();
    std::thread([link] { link->up.write(); }).detach();
    std::thread([link] { link->down.write(); }).detach();
}

void mapCounter(const char* path)
{
    const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::ftruncate(fd, 4096) != 0)
        fail(path);
    void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        fail("mmap");
    ::close(fd);
    g_roundTrips = new (p) std::atomic<std::uint64_t>(0);
}

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: varnelo_delayline --target PORT --delay-ms MS --port-file FILE "
                         "[--counter FILE]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    int targetPort = 0;
    double delayMs = -1;
    const char* portFile = nullptr;
    const char* counterFile = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--target")
            targetPort = std::atoi(argv[i + 1]);
        else if (option == "--delay-ms")
            delayMs = std::atof(argv[i + 1]);
        else if (option == "--port-file")
            portFile = argv[i + 1];
        else if (option == "--counter")
            counterFile = argv[i + 1];
        else
            usage();
    }
    if (argc % 2 == 0 || targetPort <= 0 || delayMs < 0 || !portFile)
        usage();
    g_hold = std::chrono::nanoseconds(std::int64_t(delayMs * 1e6 / 2));
    if (counterFile)
        mapCounter(counterFile);
    std::signal(SIGPIPE, SIG_IGN);
    // Wake-ups on time, not up to the default 50 µs late (threads inherit it).
    ::prctl(PR_SET_TIMERSLACK, 1UL);

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback(0);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        ::listen(listener, 64))
        fail("listen");
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // Written whole under another name first: a reader never sees half a number.
    const std::string temporary = std::string(portFile) + ".tmp";
    FILE* f = std::fopen(temporary.c_str(), "w");
    if (!f)
        fail(temporary.c_str());
    std::fprintf(f, "%d\n", ntohs(address.sin_port));
    std::fclose(f);
    if (std::rename(temporary.c_str(), portFile))
        fail(portFile);

    for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            fail("accept");
        }
        serve(client, targetPort);
    }
}
