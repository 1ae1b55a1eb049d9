/*
 * Serves the embedded page with headers that stop it being cached, framed or sniffed as another
 * type.
 */
#include "bridge/status_page.hpp"

namespace orvin::bridge {
namespace {

// Starts from 'none' and opens what the page needs: inline script and style, data: images, and
// connections to its own origin. A script or style file loaded by URL would be blocked.
constexpr std::string_view page_policy =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self'; img-src data:; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

}  // namespace

Response status_page_response() {
    // Beast writes the HTTP version as a number; 11 is HTTP/1.1.
    Response res{http::status::ok, 11};
    res.set(http::field::content_type, "text/html; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.set("Content-Security-Policy", page_policy);
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
    res.body() = std::string(status_page_html);
    return res;
}

}  // namespace orvin::bridge
