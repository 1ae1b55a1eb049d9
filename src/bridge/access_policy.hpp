#pragma once
// Who may drive the control API. It listens on loopback only, yet every browser on the player's
// machine reaches loopback too: a website's script through a cross-origin request, and a website
// whose own name was rebound to 127.0.0.1, which needs no cross-origin grant at all. The Host a
// request names stops the second; the Origin a browser adds stops the first. The game's own
// HTTP client, curl and other local tools send no Origin and are served as ever.
#include "common/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvin::bridge {

// Whether a Host header names this server: 127.0.0.1, localhost or [::1] with the port it
// listens on, which may be left out only when it is 80.
bool is_own_host(std::string_view host, std::uint16_t port);

// Whether an origin is content of this machine: a file page ("null"), a page of a scheme other
// than http and https (game UIs in embedded browsers have their own), or an http or https page
// on a loopback host at any port.
bool is_local_origin(std::string_view origin);

// An origin in the form a browser sends it: "scheme://host[:port]" with scheme and host in lower
// case and a default port (80 for http, 443 for https) left out. Anything else (a path, a user,
// a missing host) is an error that says what an origin looks like.
Result<std::string> canonical_origin(std::string_view text);

class AccessPolicy {
public:
    // `extra_origins`: further origins allowed as they stand, in canonical form.
    explicit AccessPolicy(std::vector<std::string> extra_origins = {});

    bool allows_origin(std::string_view origin) const;

private:
    std::vector<std::string> extra_origins_;
};

}  // namespace orvin::bridge
