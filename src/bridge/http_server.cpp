#include "bridge/http_server.hpp"

#include "platform/listener.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <array>

namespace orvin::bridge {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
namespace {

constexpr auto tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

constexpr std::size_t linger_byte_limit = 2 * request_body_limit;
constexpr std::chrono::seconds linger_time_limit{2};

// After refusing a request whose body is still arriving, reads and drops the rest for a
// while, so the client can finish sending and still read the answer instead of a reset.
asio::awaitable<void> linger_before_close(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    // The handler runs on the connection's strand; `lingering` tells it whether the socket
    // is still in use by this loop.
    auto lingering = std::make_shared<bool>(true);
    asio::steady_timer deadline(socket.get_executor(), linger_time_limit);
    deadline.async_wait([&socket, lingering](boost::system::error_code ec) {
        if (!ec && *lingering) socket.cancel();
    });
    std::array<char, 16 * 1024> scratch;
    for (std::size_t dropped = 0; dropped < linger_byte_limit;) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(scratch), tuple_awaitable);
        if (ec) break;
        dropped += n;
    }
    *lingering = false;
    deadline.cancel();
}

Response body_too_large() {
    Response res = text_response(http::status::payload_too_large, "Failed to buffer the request body: length limit exceeded");
    add_cors_headers(res);
    return res;
}

}  // namespace

struct HttpServer::Connection {
    explicit Connection(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    bool idle = true;         // waiting for the first byte of a request; touched on the socket's strand
    bool close_after = false;  // set by stop() for a busy connection
};

HttpServer::HttpServer(asio::any_io_executor executor, std::shared_ptr<const Router> router)
    : strand_(asio::make_strand(executor)),
      acceptor_(strand_),
      router_(std::move(router)),
      drained_(strand_, asio::steady_timer::time_point::max()) {}

Result<void> HttpServer::bind(const tcp::endpoint& endpoint) {
    boost::system::error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec && platform::listener_reuses_address) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        acceptor_.close();
        return Error(ec.message());
    }
    return {};
}

tcp::endpoint HttpServer::local_endpoint() const { return acceptor_.local_endpoint(); }

asio::awaitable<void> HttpServer::serve() {
    // The accept loop runs on the server's strand, like every use of the acceptor and the timer.
    co_await asio::co_spawn(strand_, accept_until_stopped(), asio::use_awaitable);
}

asio::awaitable<void> HttpServer::accept_until_stopped() {
    while (acceptor_.is_open()) {
        auto [ec, socket] = co_await acceptor_.async_accept(asio::make_strand(strand_.get_inner_executor()), tuple_awaitable);
        if (ec) {
            if (!acceptor_.is_open()) break;
            continue;  // a failed accept (e.g. too many open files) ends only that connection
        }
        auto connection = std::make_shared<Connection>(std::move(socket));
        {
            const std::lock_guard lock(connections_mutex_);
            if (stopping_) break;
            connections_.insert(connection);
        }
        asio::co_spawn(connection->socket.get_executor(), run_connection(connection), asio::detached);
    }
    for (;;) {
        {
            const std::lock_guard lock(connections_mutex_);
            if (connections_.empty()) co_return;
        }
        co_await drained_.async_wait(tuple_awaitable);
        drained_.expires_at(asio::steady_timer::time_point::max());
    }
}

void HttpServer::stop() {
    asio::post(strand_, [this] {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
    });
    const std::lock_guard lock(connections_mutex_);
    stopping_ = true;
    for (const auto& connection : connections_) {
        asio::post(connection->socket.get_executor(), [connection] {
            connection->close_after = true;
            if (connection->idle) {
                boost::system::error_code ignored;
                connection->socket.cancel(ignored);
            }
        });
    }
}

void HttpServer::forget(const std::shared_ptr<Connection>& connection) {
    const std::lock_guard lock(connections_mutex_);
    connections_.erase(connection);
    if (connections_.empty()) asio::post(strand_, [this] { drained_.cancel(); });
}

asio::awaitable<void> HttpServer::run_connection(std::shared_ptr<Connection> connection) {
    auto& socket = connection->socket;
    boost::beast::flat_buffer buffer;
    while (!connection->close_after) {
        if (buffer.size() == 0) {
            connection->idle = true;
            auto [wait_ec] = co_await socket.async_wait(tcp::socket::wait_read, tuple_awaitable);
            if (wait_ec || connection->close_after) break;
        }
        connection->idle = false;

        http::request_parser<http::string_body> parser;
        parser.body_limit(request_body_limit);
        auto [read_ec, read_bytes] = co_await http::async_read(socket, buffer, parser, tuple_awaitable);
        if (read_ec == http::error::body_limit) {
            Response res = body_too_large();
            res.keep_alive(false);
            res.prepare_payload();
            co_await http::async_write(socket, res, tuple_awaitable);
            co_await linger_before_close(socket);
            break;
        }
        if (read_ec) break;

        const Request& request = parser.get();
        Response response = co_await router_->dispatch(request);
        response.version(request.version());
        response.keep_alive(request.keep_alive() && !connection->close_after);
        response.prepare_payload();
        if (request.method() == http::verb::head) response.body().clear();
        auto [write_ec, written] = co_await http::async_write(socket, response, tuple_awaitable);
        if (write_ec || !response.keep_alive()) break;
    }
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
    forget(connection);
}

}  // namespace orvin::bridge
