/*
 * Judges a request's media type and words the plain-text answers that extract_json returns in
 * place of a body record. The checks run in the order type, syntax, shape, and the first failure
 * ends them, so a reader only ever sees a parsed document.
 */
#include "bridge/json_body.hpp"

#include "common/json_text.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace orvin::bridge {
namespace {

std::string lower_trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace

bool has_json_content_type(const Request& request) {
    const auto it = request.find(http::field::content_type);
    if (it == request.end()) return false;
    const std::string_view value = it->value();
    // Without a ';' find gives npos and substr keeps the whole value. "Application/JSON ;
    // charset=utf-8" becomes "application/json".
    const std::string mime = lower_trimmed(value.substr(0, value.find(';')));
    return mime == "application/json" || (mime.starts_with("application/") && mime.ends_with("+json"));
}

Response unsupported_media_type() {
    return text_response(http::status::unsupported_media_type, "Expected request with `Content-Type: application/json`");
}

Response json_syntax_rejection(const Error& error) {
    return text_response(http::status::bad_request, "Failed to parse the request body as JSON: " + error.message());
}

Response json_shape_rejection(const std::string& message) {
    return text_response(http::status::unprocessable_entity,
                         "Failed to deserialize the JSON body into the target type: " + message);
}

std::string refused_number_text(float value) {
    // Infinity is spelled out here, so json::f32 is handed finite values only.
    return "floating point `" + (std::isfinite(value) ? json::f32(value) : std::string(value > 0 ? "inf" : "-inf")) + "`";
}

}  // namespace orvin::bridge
