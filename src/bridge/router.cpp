/*
 * Checks each request, finds its handler and adds the CORS headers. dispatch() leads the way:
 * refusal_of() can end a request before any handler is reached, a preflight is answered without
 * consulting the routes, and the rest goes to route(). Answers that were not refused then pass
 * through add_cors_headers(). Routes are searched in the order they were added, and the first
 * match answers.
 */
#include "bridge/router.hpp"

#include "common/json_text.hpp"

#include <boost/beast/core/string.hpp>

namespace orvin::bridge {
namespace {

// The answer depends on these request headers, so a cache must not reuse it for a request where
// they differ.
constexpr std::string_view vary_value = "origin, access-control-request-method, access-control-request-headers";
constexpr std::string_view private_network_request = "access-control-request-private-network";
constexpr std::string_view private_network_grant = "access-control-allow-private-network";

Response refusal(http::status status, std::string_view reason) {
    Response res = json_response(json::ObjectText().add("error", reason).compact());
    res.result(status);
    return res;
}

// A page on an allowed origin that asks to reach this private address (Private Network Access)
// is told it may.
Response preflight_response(const Request& request) {
    // The origin is not checked here: dispatch() has already refused one that is not allowed, and
    // adds the allow-origin header afterwards.
    Response res = empty_response();
    res.set(http::field::access_control_allow_methods, "*");
    res.set(http::field::access_control_allow_headers, "*");
    if (boost::beast::iequals(request[private_network_request], "true")) res.set(private_network_grant, "true");
    return res;
}

std::string_view path_of(const Request& request) {
    const std::string_view target = request.target();
    // "/pos?x=1" gives "/pos"; without a '?' the whole target is kept. The view points into the
    // request, which must outlive it.
    return target.substr(0, target.find('?'));
}

}  // namespace

// An OPTIONS request lacking either header is no preflight and goes through route() like any other
// method.
bool is_cors_preflight(const Request& request) {
    return request.method() == http::verb::options && request.count(http::field::origin) != 0 &&
           request.count(http::field::access_control_request_method) != 0;
}

void add_vary_header(Response& response) { response.set(http::field::vary, vary_value); }

Router::Router(AccessPolicy policy) : policy_(std::move(policy)) {}

Router& Router::add(std::string path, http::verb method, Handler handler) {
    // Growing the list can invalidate the reference route() holds while a handler is suspended, so
    // add routes before serving starts.
    routes_.push_back({std::move(path), method, std::move(handler)});
    return *this;
}

void Router::add_cors_headers(const Request& request, Response& response) const {
    add_vary_header(response);
    if (request.count(http::field::origin) != 1) return;
    const std::string_view origin = request[http::field::origin];
    // The origin is echoed rather than answered with "*", so the answer differs by origin and
    // needs the Vary header set above.
    if (policy_.allows_origin(origin)) response.set(http::field::access_control_allow_origin, origin);
}

// HTTP/1.0 clients may leave Host out; an HTTP/1.1 request without one, or with two, is malformed.
std::optional<Response> Router::refusal_of(const Request& request, std::uint16_t local_port) const {
    const auto hosts = request.count(http::field::host);
    // Beast gives the version as a number: 11 for HTTP/1.1, 10 for HTTP/1.0.
    if (hosts > 1 || (hosts == 0 && request.version() >= 11)) {
        return refusal(http::status::bad_request, "one Host header required");
    }
    if (hosts == 1 && !is_own_host(request[http::field::host], local_port)) {
        return refusal(http::status::misdirected_request, "host not allowed");
    }
    const auto origins = request.count(http::field::origin);
    // A request without Origin passes, since clients other than browsers usually send none. Two
    // are refused, because the lookup by name would judge only the first.
    if (origins > 1 || (origins == 1 && !policy_.allows_origin(request[http::field::origin]))) {
        return refusal(http::status::forbidden, "origin not allowed");
    }
    return std::nullopt;
}

boost::asio::awaitable<Response> Router::dispatch(const Request& request, std::uint16_t local_port) const {
    if (auto refused = refusal_of(request, local_port)) {
        // A refusal gets Vary but no allow-origin header, even if the origin is allowed and the
        // Host was at fault.
        add_vary_header(*refused);
        co_return std::move(*refused);
    }
    // Kept out of a conditional expression: GCC 12 miscompiles co_await inside one.
    Response response;
    if (is_cors_preflight(request)) {
        response = preflight_response(request);
    } else {
        response = co_await route(request);
    }
    add_cors_headers(request, response);
    co_return response;
}

boost::asio::awaitable<Response> Router::route(const Request& request) const {
    const std::string_view path = path_of(request);
    // Collects the methods of routes on this path. It stays empty only when no route has the path,
    // which tells 404 from 405 below.
    std::string allowed;
    for (const auto& r : routes_) {
        if (r.path != path) continue;
        // HEAD is served by the GET route; the server leaves the body out.
        const bool head_of_get = request.method() == http::verb::head && r.method == http::verb::get;
        // The handler takes the request by reference, so the caller must keep it alive until this
        // coroutine ends.
        if (r.method == request.method() || head_of_get) co_return co_await r.handler(request);
        if (!allowed.empty()) allowed += ',';
        allowed += std::string(http::to_string(r.method));
        // For a path with GET and POST routes added in that order, a DELETE ends with
        // "GET,HEAD,POST".
        if (r.method == http::verb::get) allowed += ",HEAD";
    }
    if (allowed.empty()) co_return empty_response(http::status::not_found);
    Response res = empty_response(http::status::method_not_allowed);
    // HTTP requires a 405 answer to list the supported methods in Allow.
    res.set(http::field::allow, allowed);
    co_return res;
}

}  // namespace orvin::bridge
