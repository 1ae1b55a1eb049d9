#pragma once
// A server that stands for somebody else's website in the browser tests: it answers every
// request with one page, whatever Host the request names. Once told to lead elsewhere, new
// connections to its address are carried on to another server instead, as a site whose name
// was rebound to 127.0.0.1 makes the browser's next requests reach the bridge; connections the
// browser opened ahead and has not used yet are closed then, so none of its requests reach the
// site any more. It runs on a thread of its own until it goes.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace orvin::test {

class ForeignSite {
public:
    // `at` with port 0 takes a free port.
    ForeignSite(boost::asio::ip::tcp::endpoint at, std::string html);
    ~ForeignSite();
    ForeignSite(const ForeignSite&) = delete;
    ForeignSite& operator=(const ForeignSite&) = delete;

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    void lead_to(boost::asio::ip::tcp::endpoint target);

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::string html_;
    // On the site's thread: where it leads, and the connections waiting for their request.
    std::optional<boost::asio::ip::tcp::endpoint> target_;
    std::set<std::shared_ptr<boost::asio::ip::tcp::socket>> unused_;
    std::jthread thread_;
};

}  // namespace orvin::test
