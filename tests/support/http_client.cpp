#include "support/http_client.hpp"

#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <cctype>

namespace orvin::test {

std::uint16_t free_port() {
    boost::asio::io_context io;
    // Port 0 makes the system pick a port; the acceptor closes on return, which leaves the port to
    // the caller.
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
    return acceptor.local_endpoint().port();
}

namespace http = boost::beast::http;

// Keys are lower-case, so `name` must be too; an absent header and an empty one both give an empty
// string.
std::string HttpAnswer::header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

std::string host_line(std::uint16_t port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

RawClient::RawClient(std::uint16_t port) : socket(io) { socket.connect({boost::asio::ip::address_v4::loopback(), port}); }

void RawClient::send(const std::string& bytes) { boost::asio::write(socket, boost::asio::buffer(bytes)); }

std::string RawClient::read_until_closed() {
    std::string received;
    std::array<char, 512> scratch;
    // A failed read_some returns 0, so the last append adds nothing, and end of stream and reset
    // end the loop alike.
    boost::system::error_code ec;
    while (!ec) received.append(scratch.data(), socket.read_some(boost::asio::buffer(scratch), ec));
    return received;
}

std::string RawClient::status_line_until_closed() {
    const std::string answer = read_until_closed();
    return answer.substr(0, answer.find("\r\n"));
}

HttpClient::HttpClient(std::uint16_t port) : port_(port), socket_(io_) { connect(); }

void HttpClient::connect() {
    socket_ = boost::asio::ip::tcp::socket(io_);
    // Bytes left from the old connection would be parsed as the start of the next answer.
    buffer_.clear();
    socket_.connect({boost::asio::ip::address_v4::loopback(), port_});
    used_ = false;
}

HttpAnswer HttpClient::get(const std::string& path) {
    return send(http::request<http::string_body>{http::verb::get, path, 11});
}

HttpAnswer HttpClient::post_json(const std::string& path, const std::string& body) {
    http::request<http::string_body> request{http::verb::post, path, 11};
    request.set(http::field::content_type, "application/json");
    request.body() = body;
    return send(std::move(request));
}

HttpAnswer HttpClient::send(http::request<http::string_body> request) {
    if (request.count(http::field::host) == 0) request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    request.prepare_payload();
    try {
        return exchange(request);
    } catch (const boost::system::system_error& closed) {
        // As browsers do: a kept-alive connection the server closed while it idled is replaced,
        // and the request, which the server never saw, is sent again.
        const auto code = closed.code();
        const bool idle_close = code == http::error::end_of_stream || code == boost::asio::error::connection_reset ||
                                code == boost::asio::error::broken_pipe || code == boost::asio::error::eof;
        // A failure on a fresh connection is passed on, and so is one of the second attempt below,
        // which lies outside the try.
        if (!used_ || !idle_close) throw;
    }
    connect();
    return exchange(request);
}

HttpAnswer HttpClient::exchange(const http::request<http::string_body>& request) {
    http::write(socket_, request);
    http::response_parser<http::string_body> parser;
    // An answer to HEAD may announce a Content-Length with no body after it; without the skip the
    // read would wait for those bytes.
    parser.skip(request.method() == http::verb::head);
    http::read(socket_, buffer_, parser);
    used_ = true;
    const auto& response = parser.get();
    HttpAnswer answer{response.result_int(), response.body(), {}};
    for (const auto& field : response) {
        std::string name(field.name_string());
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        // A field that is repeated keeps only its last value.
        answer.headers[name] = std::string(field.value());
    }
    return answer;
}

}  // namespace orvin::test
