#pragma once
// Exact-path routing behind the access policy: a request that names another host, or comes from
// a web page the policy does not allow, is refused before any route sees it. Browsers on allowed
// origins get a cross-origin grant for that origin (any method and header, no credentials), and
// preflights are answered by the router itself.
#include "bridge/access_policy.hpp"
#include "bridge/http_types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvin::bridge {

class Router {
public:
    explicit Router(AccessPolicy policy = AccessPolicy{});

    Router& add(std::string path, http::verb method, Handler handler);

    // `local_port`: the port the request came in on, which its Host must name. 404 for an unknown
    // path, 405 for a known path with another method, both with empty bodies.
    boost::asio::awaitable<Response> dispatch(const Request& request, std::uint16_t local_port) const;

    // The cross-origin headers of an answer to `request`, for answers the server makes itself.
    void add_cors_headers(const Request& request, Response& response) const;

private:
    struct Route {
        std::string path;
        http::verb method;
        Handler handler;
    };
    std::optional<Response> refusal_of(const Request& request, std::uint16_t local_port) const;
    boost::asio::awaitable<Response> route(const Request& request) const;

    AccessPolicy policy_;
    std::vector<Route> routes_;
};

bool is_cors_preflight(const Request& request);
// The Vary header every answer carries, granted or not, so that caches keep answers to
// different origins apart.
void add_vary_header(Response& response);

}  // namespace orvin::bridge
