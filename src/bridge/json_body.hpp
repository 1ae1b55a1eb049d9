#pragma once
// The rejections a JSON route gives before it runs: a wrong content type (415), a body that
// is not JSON (400), JSON of the wrong shape (422). None of them touches the bridge state.
#include "bridge/http_types.hpp"
#include "common/json_read.hpp"

#include <string_view>
#include <variant>

namespace orvin::bridge {

// "application/json", with parameters, or any "application/...+json" type.
bool has_json_content_type(const Request& request);

template <class T>
using Extracted = std::variant<T, Response>;

// `read` builds the body record from an ObjectReader; the reader keeps the first shape error.
template <class Read>
auto extract_json(const Request& request, std::string_view type_name, Read read)
    -> Extracted<decltype(read(std::declval<json::ObjectReader&>()))>;

Response unsupported_media_type();
Response json_syntax_rejection(const Error& error);
Response json_shape_rejection(const std::string& message);
// A number a route refuses, as the reader words numbers: "floating point `2.5`", "floating point `inf`".
std::string refused_number_text(float value);

template <class Read>
auto extract_json(const Request& request, std::string_view type_name, Read read)
    -> Extracted<decltype(read(std::declval<json::ObjectReader&>()))> {
    if (!has_json_content_type(request)) return unsupported_media_type();
    auto document = json::parse(request.body());
    if (!document) return json_syntax_rejection(document.error());
    json::ObjectReader reader(*document, type_name);
    auto value = read(reader);
    if (reader.error()) return json_shape_rejection(*reader.error());
    return value;
}

}  // namespace orvin::bridge
