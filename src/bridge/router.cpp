/*
 * Matches a request against the registered routes in order and awaits the handler that fits. A
 * CORS preflight is answered before routing, so it reaches no handler. Both branches then pass
 * through the same header step, which is how error answers such as 404 and 405 carry the
 * cross-origin headers too.
 */
#include "bridge/router.hpp"

namespace orvin::bridge {
namespace {

constexpr std::string_view vary_value = "origin, access-control-request-method, access-control-request-headers";

Response preflight_response() {
    Response res = empty_response();
    res.set(http::field::access_control_allow_methods, "*");
    res.set(http::field::access_control_allow_headers, "*");
    return res;
}

// The view points into the request, so it must not outlive it. Without a '?', find returns npos
// and substr keeps the whole target; "/pos?a=1" gives "/pos".
std::string_view path_of(const Request& request) {
    const std::string_view target = request.target();
    return target.substr(0, target.find('?'));
}

}  // namespace

// An OPTIONS request lacking either header is not a preflight and goes through normal routing.
bool is_cors_preflight(const Request& request) {
    return request.method() == http::verb::options && request.count(http::field::origin) != 0 &&
           request.count(http::field::access_control_request_method) != 0;
}

// Uses set, not insert, so a value the handler gave for either field is replaced.
void add_cors_headers(Response& response) {
    response.set(http::field::access_control_allow_origin, "*");
    response.set(http::field::vary, vary_value);
}

Router& Router::add(std::string path, http::verb method, Handler handler) {
    routes_.push_back({std::move(path), method, std::move(handler)});
    return *this;
}

boost::asio::awaitable<Response> Router::dispatch(const Request& request) const {
    // Kept out of a conditional expression: GCC 12 miscompiles co_await inside one.
    Response response;
    if (is_cors_preflight(request)) {
        response = preflight_response();
    } else {
        response = co_await route(request);
    }
    add_cors_headers(response);
    co_return response;
}

boost::asio::awaitable<Response> Router::route(const Request& request) const {
    const std::string_view path = path_of(request);
    // Collects the methods of routes whose path matched but whose method did not. If it is still
    // empty after the loop, no path matched, which separates 404 from 405. A path with GET and
    // POST routes, added in that order, gives "GET,HEAD,POST" to a DELETE.
    std::string allowed;
    for (const auto& r : routes_) {
        if (r.path != path) continue;
        // HEAD is served by the GET route; the server leaves the body out.
        const bool head_of_get = request.method() == http::verb::head && r.method == http::verb::get;
        // The first fitting entry wins, so a HEAD route added after a GET route on the same path
        // is never reached.
        if (r.method == request.method() || head_of_get) co_return co_await r.handler(request);
        if (!allowed.empty()) allowed += ',';
        allowed += std::string(http::to_string(r.method));
        if (r.method == http::verb::get) allowed += ",HEAD";
    }
    if (allowed.empty()) co_return empty_response(http::status::not_found);
    Response res = empty_response(http::status::method_not_allowed);
    res.set(http::field::allow, allowed);
    co_return res;
}

}  // namespace orvin::bridge
