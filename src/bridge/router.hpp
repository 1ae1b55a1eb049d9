#pragma once
// Exact-path routing with the cross-origin policy around every answer: any origin, method and
// header, no credentials; preflights are answered by the policy itself.
#include "bridge/http_types.hpp"

#include <string>
#include <vector>

namespace orvin::bridge {

class Router {
public:
    Router& add(std::string path, http::verb method, Handler handler);

    // 404 for an unknown path, 405 for a known path with another method, both with empty bodies.
    boost::asio::awaitable<Response> dispatch(const Request& request) const;

private:
    struct Route {
        std::string path;
        http::verb method;
        Handler handler;
    };
    boost::asio::awaitable<Response> route(const Request& request) const;
    std::vector<Route> routes_;
};

bool is_cors_preflight(const Request& request);
void add_cors_headers(Response& response);

}  // namespace orvin::bridge
