#pragma once
// A plain blocking HTTP/1.1 client over a real TCP connection, kept alive between requests and
// opened again when the server closed it while it idled.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace orvin::test {

struct HttpAnswer {
    unsigned status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // lower-case names

    std::string header(const std::string& name) const;
};

// A TCP port on 127.0.0.1 that nothing listens on at the moment of the call.
std::uint16_t free_port();

// "Host: 127.0.0.1:<port>" and its line end, as a well-behaved client names the bridge.
std::string host_line(std::uint16_t port);

// A raw client socket, for requests a well-behaved client would never send.
struct RawClient {
    explicit RawClient(std::uint16_t port);
    void send(const std::string& bytes);
    // Everything the server sends until it closes the connection (end of stream or reset).
    std::string read_until_closed();
    bool closed_by_server() {
        read_until_closed();
        return true;
    }
    // The status line of the server's answer, read until it closes the connection.
    std::string status_line_until_closed();

    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket;
};

// Sends the request as it stands, Host and all when it has one (127.0.0.1 and the port when
// not), on one connection kept alive between requests.
class HttpClient {
public:
    explicit HttpClient(std::uint16_t port);

    HttpAnswer get(const std::string& path);
    HttpAnswer post_json(const std::string& path, const std::string& body);
    HttpAnswer send(boost::beast::http::request<boost::beast::http::string_body> request);

private:
    void connect();
    HttpAnswer exchange(const boost::beast::http::request<boost::beast::http::string_body>& request);

    std::uint16_t port_;
    bool used_ = false;  // whether an answer came on this connection
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
};

}  // namespace orvin::test
