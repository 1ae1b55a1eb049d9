/*
 * Serves one fixed page per connection until lead_to gives a target, after which each newly
 * accepted connection is spliced to that target instead. The accept loop, the answering coroutines
 * and the handler lead_to posts run on the one thread that runs io_, so target_ and unused_ need
 * no lock.
 */
#include "support/foreign_site.hpp"

#include "support/stream_splice.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <future>

namespace orvin::test {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

constexpr auto try_await = asio::as_tuple(asio::use_awaitable);

// One request, one answer, then the connection closes, so the browser's next request opens a
// new connection to wherever the address leads by then.
asio::awaitable<void> answer_once(std::shared_ptr<tcp::socket> connection, const std::string& html,
                                  std::set<std::shared_ptr<tcp::socket>>& unused) {
    tcp::socket& socket = *connection;
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> request;
    const auto [read_error, read] = co_await http::async_read(socket, buffer, request, try_await);
    // Taken out once the read ends, failed or not: a connection whose request is read gets its
    // page even if lead_to runs now. The coroutine's own shared_ptr keeps the socket alive.
    unused.erase(connection);
    if (read_error) co_return;
    http::response<http::string_body> page{http::status::ok, request.version()};
    page.set(http::field::content_type, "text/html; charset=utf-8");
    page.keep_alive(false);
    page.body() = html;
    page.prepare_payload();
    co_await http::async_write(socket, page, try_await);
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
}

}  // namespace

ForeignSite::ForeignSite(tcp::endpoint at, std::string html) : acceptor_(io_, at), html_(std::move(html)) {
    asio::co_spawn(
        io_,
        [this]() -> asio::awaitable<void> {
            for (;;) {
                auto [error, socket] = co_await acceptor_.async_accept(try_await);
                if (error) co_return;
                if (target_) {
                    asio::co_spawn(io_, splice(std::move(socket), *target_), asio::detached);
                } else {
                    auto connection = std::make_shared<tcp::socket>(std::move(socket));
                    unused_.insert(connection);
                    asio::co_spawn(io_, answer_once(connection, html_, unused_), asio::detached);
                }
            }
        },
        asio::detached);
    thread_ = std::jthread([this] { io_.run(); });
}

// Makes run() return, without which the join in thread_'s destructor would wait on the endless
// accept. thread_ is declared last, so it is joined before the members it uses go.
ForeignSite::~ForeignSite() { io_.stop(); }

// Returns only after the site's thread has switched, so a call from that thread would wait
// forever.
void ForeignSite::lead_to(tcp::endpoint target) {
    std::promise<void> done;
    asio::post(io_, [&] {
        target_ = target;
        // Closing makes a pending read finish with an error, and its coroutine erases the entry
        // later, in another handler, so the set doesn't change during this loop.
        for (const auto& connection : unused_) {
            boost::system::error_code ignored;
            connection->close(ignored);
        }
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace orvin::test
