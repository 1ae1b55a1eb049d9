#pragma once
// The HTTP/1.1 server of the control API: one coroutine per connection on its own strand,
// keep-alive, a 2 MiB body limit, and a graceful stop that lets open requests finish.
#include "bridge/router.hpp"
#include "common/error.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <memory>
#include <mutex>
#include <set>

namespace orvin::bridge {

class HttpServer {
public:
    HttpServer(boost::asio::any_io_executor executor, std::shared_ptr<const Router> router);

    // Binds and listens; the error text is the operating system's.
    Result<void> bind(const boost::asio::ip::tcp::endpoint& endpoint);
    boost::asio::ip::tcp::endpoint local_endpoint() const;

    // Accepts until stop(), then returns once every open connection has ended.
    boost::asio::awaitable<void> serve();

    // Stops accepting and closes idle connections; busy ones close after their answer.
    void stop();

private:
    struct Connection;
    boost::asio::awaitable<void> accept_until_stopped();
    boost::asio::awaitable<void> run_connection(std::shared_ptr<Connection> connection);
    void forget(const std::shared_ptr<Connection>& connection);

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::shared_ptr<const Router> router_;
    boost::asio::steady_timer drained_;

    std::mutex connections_mutex_;
    std::set<std::shared_ptr<Connection>> connections_;
    bool stopping_ = false;
};

}  // namespace orvin::bridge
