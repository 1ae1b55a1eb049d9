// The HTTP server on real loopback sockets: deadlines on half-sent requests and idle kept-alive
// connections, answers to requests it cannot parse, "100 Continue", the cap on open connections
// and the room a full server makes, running out of file descriptors, the drain deadline of a
// stop, and many stops racing connections that close at the same moment.
#include "bridge/http_server.hpp"
#include "support/http_client.hpp"
#include "support/wait_until.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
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

// "/ping" answers at once, "/slow" after `slow` has passed.
std::shared_ptr<const bridge::Router> ping_router(std::chrono::milliseconds slow) {
    auto router = std::make_shared<bridge::Router>();
    router->add("/ping", bridge::http::verb::get, [](const bridge::Request&) -> asio::awaitable<bridge::Response> {
        co_return bridge::text_response(bridge::http::status::ok, "pong");
    });
    router->add("/slow", bridge::http::verb::get, [slow](const bridge::Request&) -> asio::awaitable<bridge::Response> {
        asio::steady_timer timer(co_await asio::this_coro::executor, slow);
        co_await timer.async_wait(asio::use_awaitable);
        co_return bridge::text_response(bridge::http::status::ok, "slept");
    });
    return router;
}

// A server on its own runtime of two threads; stop_and_wait() reports when serve() returned.
class RunningServer {
public:
    explicit RunningServer(bridge::HttpLimits limits, std::chrono::milliseconds slow = 0ms)
        : server_(io_.get_executor(), ping_router(slow), limits) {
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
    for (const std::string& start : {"GET /ping HTTP/1.1\r\n" + host_line(running.port()),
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
    after.send("GET /ping HTTP/1.1\r\n" + host_line(running.port()) + "Connection: close\r\n\r\n");
    EXPECT_NE(after.read_until_closed().find("pong"), std::string::npos);
}

TEST(HttpServer, AClientThatWaitsForContinueHearsItBeforeItSendsTheBody) {
    RunningServer running(short_limits());
    RawClient client(running.port());
    client.send("POST /ping HTTP/1.1\r\n" + host_line(running.port()) +
                "Content-Length: 4\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n");
    std::string interim(25, '\0');
    boost::system::error_code ec;
    asio::read(client.socket, asio::buffer(interim), ec);
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    client.send("body");
    EXPECT_EQ(client.status_line_until_closed(), "HTTP/1.1 405 Method Not Allowed");
}

TEST(HttpServer, AFullServerClosesTheLongestWaitingConnectionToServeANewOne) {
    bridge::HttpLimits limits = short_limits();
    limits.request_read = 30s;  // far beyond the test: only making room closes a stalled one
    limits.keep_alive_idle = 30s;
    RunningServer running(limits);
    std::vector<std::unique_ptr<RawClient>> stalled;
    for (int i = 0; i < 4; ++i) {
        stalled.push_back(std::make_unique<RawClient>(running.port()));
        stalled.back()->send("GET /ping HTTP/1.1\r\n");
        ASSERT_TRUE(eventually([&] { return running.server().open_connections() == stalled.size(); }, 2s));
        std::this_thread::sleep_for(20ms);  // each one stalls after the one before
    }
    std::atomic<std::size_t> most_open{0};
    std::atomic<bool> sampling{true};
    std::jthread sampler([&] {
        while (sampling) {
            most_open = std::max(most_open.load(), running.server().open_connections());
            std::this_thread::sleep_for(100us);
        }
    });
    std::vector<std::unique_ptr<HttpClient>> served;  // kept open, so each new one needs room again
    for (std::size_t round = 0; round < 3; ++round) {
        served.push_back(std::make_unique<HttpClient>(running.port()));
        EXPECT_EQ(served.back()->get("/ping").body, "pong");
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_TRUE(stalled[round]->closed_by_server());
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s) << "the oldest stalled connection goes first";
    }
    sampling = false;
    sampler.join();
    EXPECT_LE(most_open.load(), limits.max_connections);
    stalled.back()->send(host_line(running.port()) + "Connection: close\r\n\r\n");
    EXPECT_NE(stalled.back()->read_until_closed().find("pong"), std::string::npos) << "the newest was left alone";
}

TEST(HttpServer, WhenEverySlotIsBusyAnsweringANewConnectionIsClosed) {
    RunningServer running(short_limits(), 400ms);
    std::vector<std::unique_ptr<RawClient>> busy;
    for (int i = 0; i < 4; ++i) {
        busy.push_back(std::make_unique<RawClient>(running.port()));
        busy.back()->send("GET /slow HTTP/1.1\r\n" + host_line(running.port()) + "Connection: close\r\n\r\n");
    }
    ASSERT_TRUE(eventually([&] { return running.server().open_connections() == 4; }, 2s));
    std::this_thread::sleep_for(100ms);  // every request read and its answer under way
    RawClient extra(running.port());
    extra.send("GET /ping HTTP/1.1\r\n" + host_line(running.port()) + "\r\n");
    EXPECT_EQ(extra.read_until_closed(), "");
    for (auto& client : busy) EXPECT_NE(client->read_until_closed().find("slept"), std::string::npos);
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
    waiting.send("GET /ping HTTP/1.1\r\n" + host_line(running.port()) + "Connection: close\r\n\r\n");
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
            clients.back()->send("GET /ping HTTP/1.1\r\n" + host_line(running->port()) + "\r\n");
        }
        std::jthread closer([&] { clients.clear(); });
        running->server().stop();
        if (round % 2 == 0) running.reset();  // destroyed with the stop still under way
        closer.join();
    }
}

}  // namespace
}  // namespace orvin::test
