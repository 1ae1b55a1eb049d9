#pragma once
// The HTTP/1.1 server of the control API: one coroutine per connection on its own strand,
// keep-alive, a 2 MiB body limit, deadlines on every phase of a connection, a cap on open
// connections that stalled clients cannot hold against new ones, and a graceful stop that lets
// open requests finish within a drain deadline.
#include "bridge/router.hpp"
#include "common/error.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <memory>

namespace orvin::bridge {

struct HttpLimits {
    // From the first byte of a request to its last body byte.
    std::chrono::milliseconds request_read{10'000};
    // Writing one answer.
    std::chrono::milliseconds response_write{10'000};
    // A kept-alive connection waiting for its next request.
    std::chrono::milliseconds keep_alive_idle{15'000};
    // After stop(), connections still open this long are closed.
    std::chrono::milliseconds drain{3'000};
    // Open connections at most. A new one beyond it takes the place of the connection that has
    // waited longest for a request, or is closed when every one is busy answering.
    std::size_t max_connections = 128;
    // The pause of the accept loop when the process or system is out of file descriptors.
    std::chrono::milliseconds accept_backoff{100};
};

class HttpServer {
public:
    HttpServer(boost::asio::any_io_executor executor, std::shared_ptr<const Router> router, HttpLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens; the error text is the operating system's.
    Result<void> bind(const boost::asio::ip::tcp::endpoint& endpoint);
    boost::asio::ip::tcp::endpoint local_endpoint() const;

    // Accepts until stop(), then returns once every connection's task has ended.
    boost::asio::awaitable<void> serve();

    // Stops accepting and closes idle connections; busy ones close after their answer, or at the
    // drain deadline.
    void stop();

    // Connections open now.
    std::size_t open_connections() const;

private:
    // Shared with the server's tasks and with work posted to them, so it outlives all of them
    // whenever the server object itself goes away.
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace orvin::bridge
