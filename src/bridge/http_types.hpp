#pragma once
// Requests and responses of the control API and the answers every route uses.
#include <boost/asio/awaitable.hpp>
#include <boost/beast/http.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace orvin::bridge {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using Handler = std::function<boost::asio::awaitable<Response>(const Request&)>;

inline constexpr std::size_t request_body_limit = 2 * 1024 * 1024;

Response json_response(std::string body);
Response text_response(http::status status, std::string_view text);
Response empty_response(http::status status = http::status::ok);

}  // namespace orvin::bridge
