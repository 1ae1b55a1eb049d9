#pragma once
// The live status page, served from the binary at GET /. It reads the bridge's own JSON routes
// and changes settings only through them.
#include "bridge/http_types.hpp"

#include <string_view>

namespace orvin::bridge {

extern const std::string_view status_page_html;

// The page with a policy that lets it load nothing from elsewhere and talk only to this bridge.
Response status_page_response();

}  // namespace orvin::bridge
