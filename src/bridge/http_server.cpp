#include "bridge/http_server.hpp"

#include "common/log.hpp"
#include "platform/listener.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>

namespace orvin::bridge {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
namespace {

constexpr auto tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

constexpr std::size_t linger_byte_limit = 2 * request_body_limit;
constexpr std::chrono::seconds linger_time_limit{2};

// Cancels the socket's pending operations when the current phase of a connection runs out of
// time. It lives on the connection's strand, as the socket does; a phase ended in time makes the
// timer's later firing a no-op.
class PhaseDeadline {
public:
    explicit PhaseDeadline(tcp::socket& socket) : socket_(socket), timer_(socket.get_executor()) {}
    ~PhaseDeadline() { *phase_ += 1; }
    PhaseDeadline(const PhaseDeadline&) = delete;
    PhaseDeadline& operator=(const PhaseDeadline&) = delete;

    void start(std::chrono::milliseconds limit) {
        const std::uint64_t phase = ++*phase_;
        timer_.expires_after(limit);
        timer_.async_wait([socket = &socket_, current = phase_, phase](boost::system::error_code ec) {
            if (ec || *current != phase) return;
            boost::system::error_code ignored;
            socket->cancel(ignored);
        });
    }
    void end() {
        *phase_ += 1;
        timer_.cancel();
    }

private:
    tcp::socket& socket_;
    asio::steady_timer timer_;
    std::shared_ptr<std::uint64_t> phase_ = std::make_shared<std::uint64_t>(0);
};

// After refusing a request whose rest is still arriving, reads and drops it for a while, so the
// client can finish sending and still read the answer instead of a reset.
asio::awaitable<void> linger_before_close(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    PhaseDeadline deadline(socket);
    deadline.start(linger_time_limit);
    std::array<char, 16 * 1024> scratch;
    for (std::size_t dropped = 0; dropped < linger_byte_limit;) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(scratch), tuple_awaitable);
        if (ec) break;
        dropped += n;
    }
    deadline.end();
}

using RequestParser = http::request_parser<http::string_body>;

bool awaits_continue(const RequestParser& parser) {
    const auto& request = parser.get();
    return !parser.is_done() && request.version() == 11 &&
           boost::beast::iequals(request[http::field::expect], "100-continue");
}

// Reads one request. A client that waits for "100 Continue" before it sends the body hears it
// once the header is accepted, instead of waiting out its own pause first (a second for curl).
asio::awaitable<boost::system::error_code> read_request(tcp::socket& socket, boost::beast::flat_buffer& buffer,
                                                        RequestParser& parser) {
    auto [header_ec, header_bytes] = co_await http::async_read_header(socket, buffer, parser, tuple_awaitable);
    if (header_ec) co_return header_ec;
    if (awaits_continue(parser)) {
        http::response<http::empty_body> go_on{http::status::continue_, 11};
        auto [write_ec, written] = co_await http::async_write(socket, go_on, tuple_awaitable);
        if (write_ec) co_return write_ec;
    }
    auto [read_ec, read_bytes] = co_await http::async_read(socket, buffer, parser, tuple_awaitable);
    co_return read_ec;
}

bool client_went_away(const boost::system::error_code& ec) {
    return ec == http::error::end_of_stream || ec == http::error::partial_message;
}

// What the server answers to a request it could not read, before it closes the connection: a
// request it cannot parse gets the status a client can act on, while a client that left or ran
// out of time gets nothing. A body over the limit comes after a whole header, so a page the
// policy allows may read that answer.
std::optional<Response> refusal_of(const boost::system::error_code& read_ec, const RequestParser& parser,
                                   const Router& router) {
    if (read_ec == http::error::body_limit) {
        Response res =
            text_response(http::status::payload_too_large, "Failed to buffer the request body: length limit exceeded");
        router.add_cors_headers(parser.get(), res);
        return res;
    }
    const bool unparsable = read_ec.category() == http::make_error_code(http::error::bad_method).category();
    if (!unparsable || client_went_away(read_ec)) return std::nullopt;
    Response res = empty_response(read_ec == http::error::header_limit ? http::status::request_header_fields_too_large
                                                                      : http::status::bad_request);
    add_vary_header(res);
    return res;
}

bool out_of_descriptors(const boost::system::error_code& ec) {
    return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system;
}

void close_socket(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
}

// Where a connection is in its exchange. Only a busy one (its request read, its answer not yet
// written) is owed anything; the others may be closed to make room.
enum class Phase { waiting, reading, busy, closing };

struct Connection {
    explicit Connection(tcp::socket s) : socket(std::move(s)) {}
    // On the socket's strand; read under the server's connection lock when it looks for room.
    void enter(Phase next) {
        since.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        phase.store(next, std::memory_order_relaxed);
    }
    bool may_be_closed_for_room() const { return phase.load(std::memory_order_relaxed) != Phase::busy; }

    tcp::socket socket;
    std::atomic<Phase> phase{Phase::waiting};
    std::atomic<std::chrono::steady_clock::rep> since{std::chrono::steady_clock::now().time_since_epoch().count()};
    bool close_after = false;  // set by stop() and by the search for room; touched on the socket's strand
};

void close_on_its_strand(const std::shared_ptr<Connection>& connection) {
    asio::post(connection->socket.get_executor(), [connection] {
        connection->close_after = true;
        boost::system::error_code ignored;
        connection->socket.close(ignored);
    });
}

// Windows words socket errors in the system's language (Wine has no words for them at all), so
// the one a player meets most, the port being taken, gets the same text on every platform.
std::string bind_error_text(const boost::system::error_code& error) {
    if (error == asio::error::address_in_use) return "Address already in use";
    return error.message();
}

}  // namespace

struct HttpServer::Core : std::enable_shared_from_this<HttpServer::Core> {
    Core(asio::any_io_executor executor, std::shared_ptr<const Router> r, HttpLimits l)
        : strand(asio::make_strand(executor)),
          acceptor(strand),
          router(std::move(r)),
          limits(l),
          drained(strand, asio::steady_timer::time_point::max()),
          drain_deadline(strand) {}

    // The tasks keep the core alive for as long as they run.
    static asio::awaitable<void> accept_until_stopped(std::shared_ptr<Core> self);
    static asio::awaitable<void> run_connection(std::shared_ptr<Core> self, std::shared_ptr<Connection> connection);
    asio::awaitable<void> wait_until_drained();
    void stop();
    void close_all_connections();
    bool admit(const std::shared_ptr<Connection>& connection);
    std::shared_ptr<Connection> longest_waiting() const;
    void forget(const std::shared_ptr<Connection>& connection);

    asio::strand<asio::any_io_executor> strand;
    tcp::acceptor acceptor;
    std::shared_ptr<const Router> router;
    HttpLimits limits;
    asio::steady_timer drained;
    asio::steady_timer drain_deadline;

    mutable std::mutex connections_mutex;
    std::set<std::shared_ptr<Connection>> connections;
    // Closed to make room and not yet ended: no longer counted, still waited for at the end.
    std::set<std::shared_ptr<Connection>> evicted;
    bool stopping = false;
};

asio::awaitable<void> HttpServer::Core::accept_until_stopped(std::shared_ptr<Core> self) {
    asio::steady_timer backoff(self->strand);
    while (self->acceptor.is_open()) {
        auto [ec, socket] =
            co_await self->acceptor.async_accept(asio::make_strand(self->strand.get_inner_executor()), tuple_awaitable);
        if (ec) {
            if (!self->acceptor.is_open()) break;
            if (out_of_descriptors(ec)) {
                // Retrying at once would spin: give finishing connections time to free some.
                log::get(log::Target::bridge).warn("accept: {} — pausing {} ms", ec.message(),
                                                   self->limits.accept_backoff.count());
                backoff.expires_after(self->limits.accept_backoff);
                co_await backoff.async_wait(tuple_awaitable);
            }
            continue;  // a failed accept ends only that connection
        }
        auto connection = std::make_shared<Connection>(std::move(socket));
        if (!self->admit(connection)) {
            // Every slot busy answering (or stopping): this one is closed, the others keep being served.
            close_socket(connection->socket);
            continue;
        }
        asio::co_spawn(connection->socket.get_executor(), run_connection(self, connection), asio::detached);
    }
    co_await self->wait_until_drained();
}

// Adds the connection unless the server is stopping. A full server makes room by closing the
// connection that has waited longest for a request or for the rest of one, so stalled clients
// lose their slots one by one and a new client is served while the cap still holds the total;
// only when every slot is busy answering is the new one refused.
bool HttpServer::Core::admit(const std::shared_ptr<Connection>& connection) {
    const std::lock_guard lock(connections_mutex);
    if (stopping) return false;
    if (connections.size() >= limits.max_connections) {
        auto victim = longest_waiting();
        if (!victim) return false;
        connections.erase(victim);
        evicted.insert(victim);
        close_on_its_strand(victim);
    }
    connections.insert(connection);
    return true;
}

// Under the connection lock.
std::shared_ptr<Connection> HttpServer::Core::longest_waiting() const {
    std::shared_ptr<Connection> oldest;
    for (const auto& candidate : connections) {
        if (!candidate->may_be_closed_for_room()) continue;
        if (!oldest || candidate->since.load(std::memory_order_relaxed) < oldest->since.load(std::memory_order_relaxed)) {
            oldest = candidate;
        }
    }
    return oldest;
}

asio::awaitable<void> HttpServer::Core::wait_until_drained() {
    for (;;) {
        {
            const std::lock_guard lock(connections_mutex);
            if (connections.empty() && evicted.empty()) break;
        }
        co_await drained.async_wait(tuple_awaitable);
        drained.expires_at(asio::steady_timer::time_point::max());
    }
    drain_deadline.cancel();
}

void HttpServer::Core::stop() {
    asio::post(strand, [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->acceptor.close(ignored);
        self->drain_deadline.expires_after(self->limits.drain);
        self->drain_deadline.async_wait([self](boost::system::error_code ec) {
            if (!ec) self->close_all_connections();
        });
    });
    const std::lock_guard lock(connections_mutex);
    stopping = true;
    for (const auto& connection : connections) {
        asio::post(connection->socket.get_executor(), [connection] {
            connection->close_after = true;
            if (connection->phase.load(std::memory_order_relaxed) == Phase::waiting) {
                boost::system::error_code ignored;
                connection->socket.cancel(ignored);
            }
        });
    }
}

void HttpServer::Core::close_all_connections() {
    const std::lock_guard lock(connections_mutex);
    for (const auto& connection : connections) close_on_its_strand(connection);
}

void HttpServer::Core::forget(const std::shared_ptr<Connection>& connection) {
    const std::lock_guard lock(connections_mutex);
    connections.erase(connection);
    evicted.erase(connection);
    if (connections.empty() && evicted.empty()) asio::post(strand, [self = shared_from_this()] { self->drained.cancel(); });
}

asio::awaitable<void> HttpServer::Core::run_connection(std::shared_ptr<Core> self,
                                                       std::shared_ptr<Connection> connection) {
    const HttpLimits& limits = self->limits;
    auto& socket = connection->socket;
    boost::system::error_code ignored;
    const std::uint16_t local_port = socket.local_endpoint(ignored).port();
    boost::beast::flat_buffer buffer;
    PhaseDeadline deadline(socket);
    while (!connection->close_after) {
        if (buffer.size() == 0) {
            connection->enter(Phase::waiting);
            deadline.start(limits.keep_alive_idle);
            auto [wait_ec] = co_await socket.async_wait(tcp::socket::wait_read, tuple_awaitable);
            if (wait_ec || connection->close_after) break;
        }
        connection->enter(Phase::reading);

        RequestParser parser;
        parser.body_limit(request_body_limit);
        deadline.start(limits.request_read);
        const auto read_ec = co_await read_request(socket, buffer, parser);
        if (read_ec) {
            connection->enter(Phase::closing);
            if (auto refusal = refusal_of(read_ec, parser, *self->router)) {
                refusal->keep_alive(false);
                refusal->prepare_payload();
                deadline.start(limits.response_write);
                co_await http::async_write(socket, *refusal, tuple_awaitable);
                deadline.end();
                co_await linger_before_close(socket);
            }
            break;
        }
        deadline.end();
        connection->enter(Phase::busy);

        const Request& request = parser.get();
        Response response = co_await self->router->dispatch(request, local_port);
        response.version(request.version());
        response.keep_alive(request.keep_alive() && !connection->close_after);
        response.prepare_payload();
        if (request.method() == http::verb::head) response.body().clear();
        deadline.start(limits.response_write);
        auto [write_ec, written] = co_await http::async_write(socket, response, tuple_awaitable);
        if (write_ec || !response.keep_alive()) break;
    }
    deadline.end();
    close_socket(socket);
    self->forget(connection);
}

HttpServer::HttpServer(asio::any_io_executor executor, std::shared_ptr<const Router> router, HttpLimits limits)
    : core_(std::make_shared<Core>(std::move(executor), std::move(router), limits)) {}

HttpServer::~HttpServer() = default;

Result<void> HttpServer::bind(const tcp::endpoint& endpoint) {
    auto& acceptor = core_->acceptor;
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec && platform::listener_reuses_address) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        acceptor.close();
        return Error(bind_error_text(ec));
    }
    return {};
}

tcp::endpoint HttpServer::local_endpoint() const { return core_->acceptor.local_endpoint(); }

asio::awaitable<void> HttpServer::serve() {
    // The accept loop runs on the server's strand, like every use of the acceptor and the timers.
    co_await asio::co_spawn(core_->strand, Core::accept_until_stopped(core_), asio::use_awaitable);
}

void HttpServer::stop() { core_->stop(); }

std::size_t HttpServer::open_connections() const {
    const std::lock_guard lock(core_->connections_mutex);
    return core_->connections.size();
}

}  // namespace orvin::bridge
