/*
 * Builds the basic answers of the routes; the server later overwrites version 11 with the
 * request's own and has prepare_payload set the length once the body is final.
 */
#include "bridge/http_types.hpp"

namespace orvin::bridge {

Response json_response(std::string body) {
    Response res{http::status::ok, 11};
    res.set(http::field::content_type, "application/json");
    res.body() = std::move(body);
    return res;
}

Response text_response(http::status status, std::string_view text) {
    Response res{status, 11};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::string(text);
    return res;
}

Response empty_response(http::status status) { return Response{status, 11}; }

}  // namespace orvin::bridge
