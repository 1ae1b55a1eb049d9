// The HTTP server on real loopback sockets: deadlines on half-sent requests and idle kept-alive
// connections, answers to requests it cannot parse, "100 Continue", the cap on open connections,
// running out of file descriptors, the drain deadline of a stop, and many stops racing
// connections that close at the same moment.
#include "bridge/http_server.hpp"
#include "support/http_client.hpp"
#include "support/log_capture.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace orvin::test {
namespace {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

std::shared_ptr<const bridge::Router> ping_router() {
    auto router = std::make_shared<bridge::Router>();
    router->add("/ping", bridge::http::verb::get, [](const bridge::Request&) -> asio::awaitable<bridge::Response> {
        co_return bridge::text_response(bridge::http::status::ok, "pong");
    });
    return router;
}

// A server on its own runtime of two threads; stop_and_wait() reports when serve() returned.
class RunningServer {
public:
    explicit RunningServer(bridge::HttpLimits limits) : server_(io_.get_executor(), ping_router(), limits) {
        if (!server_.bind({asio::ip::address_v4::loopback(), 0})) throw std::runtime_error("bind");
        asio::co_spawn(io_, server_.serve(), [this](std::exception_ptr) { served_ = true; });
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~RunningServer() {
        io_.stop();
        threads_.clear();
    }
    std::uint16_t port() const { return server_.local_endpoint().port(); }
    bridge::HttpServer& server() { return server_; }
    bool stop_and_wait(std::chrono::milliseconds limit) {
        server_.stop();
        return eventually([&] { return served_.load(); }, limit);
    }

private:
    asio::io_context io_;
    bridge::HttpServer server_;
    std::atomic<bool> served_{false};
    std::vector<std::jthread> threads_;
};

// A raw client socket, for requests a well-behaved client would never send.
struct RawClient {
    explicit RawClient(std::uint16_t port) : socket(io) { socket.connect({asio::ip::address_v4::loopback(), port}); }
    void send(const std::string& bytes) { asio::write(socket, asio::buffer(bytes)); }
    // Everything the server sends until it closes the connection (end of stream or reset).
    std::string read_until_closed() {
        std::string received;
        std::array<char, 512> scratch;
        boost::system::error_code ec;
        while (!ec) received.append(scratch.data(), socket.read_some(asio::buffer(scratch), ec));
        return received;
    }
    bool closed_by_server() {
        read_until_closed();
        return true;
    }
    // The status line of the server's answer, read until it closes the connection.
    std::string status_line_until_closed() {
        const std::string answer = read_until_closed();
        return answer.substr(0, answer.find("\r\n"));
    }
    asio::io_context io;
    tcp::socket socket;
};

bridge::HttpLimits short_limits() {
    bridge::HttpLimits limits;
    limits.request_read = 300ms;
    limits.response_write = 300ms;
    limits.keep_alive_idle = 300ms;
    limits.drain = 300ms;
    limits.max_connections = 4;
    return limits;
}

TEST(HttpServer, HalfSentRequestsAndIdleConnectionsAreClosedAtTheirDeadlines) {
    RunningServer running(short_limits());
    for (const std::string& start : {std::string("GET /ping HTTP/1.1\r\nHost: x\r\n"),
                                     std::string("POST /ping HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345"),
                                     std::string()}) {
        RawClient client(running.port());
        if (!start.empty()) client.send(start);
        const auto opened = std::chrono::steady_clock::now();
        EXPECT_TRUE(client.closed_by_server());
        const auto held = std::chrono::steady_clock::now() - opened;
        EXPECT_GE(held, 250ms) << start;
        EXPECT_LT(held, 3s) << start;
    }
    EXPECT_TRUE(eventually([&] { return running.server().open_connections() == 0; }, 2s));
}

TEST(HttpServer, RequestsItCannotParseAreAnsweredBeforeTheConnectionCloses) {
    RunningServer running(short_limits());
    const std::string long_header = "X-Filler: " + std::string(9000, 'a') + "\r\n";
    struct Case {
        std::string request;
        std::string status_line;
    };
    for (const auto& [request, status_line] : std::vector<Case>{
             {"GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
             {"POST /ping HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
             {"GET /ping HTTP/1.1\r\n" + long_header + "\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
             {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
         }) {
        RawClient client(running.port());
        client.send(request);
        EXPECT_EQ(client.status_line_until_closed(), status_line) << request.substr(0, 40);
    }
    RawClient after(running.port());
    after.send("GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_NE(after.read_until_closed().find("pong"), std::string::npos);
}

TEST(HttpServer, AClientThatWaitsForContinueHearsItBeforeItSendsTheBody) {
    RunningServer running(short_limits());
    RawClient client(running.port());
    client.send("POST /ping HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n"
                "Connection: close\r\n\r\n");
    std::string interim(25, '\0');
    boost::system::error_code ec;
    asio::read(client.socket, asio::buffer(interim), ec);
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    client.send("body");
    EXPECT_EQ(client.status_line_until_closed(), "HTTP/1.1 405 Method Not Allowed");
}

TEST(HttpServer, ConnectionsBeyondTheCapAreClosedAndTheOthersKeepBeingServed) {
    bridge::HttpLimits limits = short_limits();
    limits.keep_alive_idle = 10s;
    RunningServer running(limits);
    std::vector<std::unique_ptr<HttpClient>> kept;
    for (int i = 0; i < 4; ++i) {
        kept.push_back(std::make_unique<HttpClient>(running.port()));
        ASSERT_EQ(kept.back()->get("/ping").body, "pong");
    }
    RawClient extra(running.port());
    extra.send("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(extra.closed_by_server());
    for (auto& client : kept) EXPECT_EQ(client->get("/ping").body, "pong");
}

#ifndef _WIN32
// Descriptor limits are a POSIX facility; Windows sockets have none to exhaust this way.
// Every free file descriptor of the process taken, under a lowered limit; all given back at the end.
class DescriptorsExhausted {
public:
    DescriptorsExhausted() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 4096);
        setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
    }
    ~DescriptorsExhausted() {
        for (const int fd : taken_) close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    DescriptorsExhausted(const DescriptorsExhausted&) = delete;
    DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

private:
    rlimit saved_{};
    std::vector<int> taken_;
};

// AddressSanitizer's and UndefinedBehaviorSanitizer's runtimes open files while checking, and
// report false faults when none are left.
constexpr bool under_address_sanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

std::chrono::microseconds process_cpu_time() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

TEST(HttpServer, OutOfDescriptorsTheAcceptLoopPausesAndThenServesTheWaitingClient) {
    if (under_address_sanitizer()) GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
    RunningServer running(short_limits());
    RawClient waiting(running.port());
    waiting.socket.close();
    waiting.socket.open(tcp::v4());  // its descriptor taken before there are none left
    std::chrono::microseconds used{};
    {
        const DescriptorsExhausted exhausted;
        waiting.socket.connect({asio::ip::address_v4::loopback(), running.port()});
        const auto before = process_cpu_time();
        std::this_thread::sleep_for(1s);
        used = process_cpu_time() - before;
    }
    // Retrying the failing accept at once would keep a core busy all along.
    EXPECT_LT(used, 500ms);
    waiting.send("GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    std::string answer;
    boost::system::error_code ec;
    asio::read(waiting.socket, asio::dynamic_buffer(answer), ec);
    EXPECT_NE(answer.find("pong"), std::string::npos) << answer;
}
#endif

TEST(HttpServer, StopClosesAStalledConnectionAtTheDrainDeadline) {
    bridge::HttpLimits limits = short_limits();
    limits.request_read = 30s;  // only the drain deadline can end this one
    RunningServer running(limits);
    RawClient stalled(running.port());
    stalled.send("POST /ping HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc");
    ASSERT_TRUE(eventually([&] { return running.server().open_connections() == 1; }, 2s));
    std::this_thread::sleep_for(200ms);  // well into reading the body, no longer idle
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(running.stop_and_wait(5s));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 250ms);
}

TEST(HttpServer, StopsRacingClosingConnectionsLeaveNothingBehind) {
    // Run under the sanitizers: a server destroyed while its posted work or connection tasks still
    // refer to it shows up here.
    for (int round = 0; round < 300; ++round) {
        auto running = std::make_unique<RunningServer>(short_limits());
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 3; ++i) {
            clients.push_back(std::make_unique<RawClient>(running->port()));
            clients.back()->send("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
        }
        std::jthread closer([&] { clients.clear(); });
        running->server().stop();
        if (round % 2 == 0) running.reset();  // destroyed with the stop still under way
        closer.join();
    }
}

}  // namespace
}  // namespace orvin::test
