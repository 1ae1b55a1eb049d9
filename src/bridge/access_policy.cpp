/*
 * Judges Host and Origin values purely as text, with no name lookup. An origin is cut by
 * split_origin into scheme and authority, and parse_authority cuts an authority into a lower-case
 * host and an optional port; a Host value goes straight to parse_authority. The public functions
 * build their answers on these parts and keep no state. AccessPolicy asks is_local_origin first
 * and then looks for the canonical form in the list its constructor was given.
 */
#include "bridge/access_policy.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace orvin::bridge {
namespace {

struct Authority {
    std::string host;                // lower case; an IPv6 address keeps its brackets
    std::optional<std::uint16_t> port;
};

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

template <class Pred>
bool all_of(std::string_view text, Pred pred) {
    return std::all_of(text.begin(), text.end(), pred);
}

// At most five digits keep the value at 99999 or less, so from_chars cannot overflow and its
// result needs no check. "65535" passes, "65536" is refused, and leading zeros are accepted:
// "00080" is 80.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.empty() || text.size() > 5 || !all_of(text, is_digit)) return std::nullopt;
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// "host", "host:port", "[v6]" or "[v6]:port"; nothing when it is none of these.
std::optional<Authority> parse_authority(std::string_view text) {
    std::string_view host = text;
    std::string_view rest;
    // Brackets are looked for first because an IPv6 address has colons of its own. "[::1]:8080"
    // gives host "[::1]" and rest ":8080", whereas a bare "::1" is cut at its first colon, leaves
    // an empty host and is refused.
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = text.substr(0, close + 1);
        rest = text.substr(close + 1);
    } else if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        rest = text.substr(colon);
    }
    if (host.empty()) return std::nullopt;
    Authority authority{lower(host), std::nullopt};
    if (rest.empty()) return authority;
    if (!rest.starts_with(':')) return std::nullopt;
    // A colon promises a port, so "localhost:" fails here on the empty text instead of counting as
    // a host without a port.
    authority.port = parse_port(rest.substr(1));
    if (!authority.port) return std::nullopt;
    return authority;
}

// Four decimal parts of at most three digits, each at most 255, the first 127.
bool is_loopback_ipv4(std::string_view host) {
    std::vector<unsigned> parts;
    for (;;) {
        const auto dot = host.find('.');
        // Without a further dot, substr takes all that is left as the last part. A trailing dot
        // leaves an empty part and is refused, and "127.1" fails the count of four below.
        const std::string_view part = host.substr(0, dot);
        if (part.empty() || part.size() > 3 || !all_of(part, is_digit)) return false;
        unsigned value = 0;
        std::from_chars(part.data(), part.data() + part.size(), value);
        if (value > 255) return false;
        parts.push_back(value);
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
    }
    return parts.size() == 4 && parts.front() == 127;
}

bool is_loopback_host(const std::string& host) {
    return host == "localhost" || host == "[::1]" || is_loopback_ipv4(host);
}

// The authority is a view into the text given to split_origin and must not outlive it; the scheme
// is a copy.
struct OriginParts {
    std::string scheme;  // lower case
    std::string_view authority;
};

bool is_scheme(std::string_view text) {
    return !text.empty() && is_alpha(text.front()) &&
           all_of(text, [](char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; });
}

// An origin is a scheme, "://" and an authority with no path, query, fragment or user.
std::optional<OriginParts> split_origin(std::string_view text) {
    const auto separator = text.find("://");
    if (separator == std::string_view::npos || !is_scheme(text.substr(0, separator))) return std::nullopt;
    const std::string_view authority = text.substr(separator + 3);
    if (authority.empty() || authority.find_first_of("/?#@ \t\\") != std::string_view::npos) return std::nullopt;
    return OriginParts{lower(text.substr(0, separator)), authority};
}

bool is_web_scheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

bool is_host_name(std::string_view host) {
    if (host.starts_with('[')) {
        // parse_authority lets a host that starts with a bracket through only when it also ends
        // with one, so the size is at least 2 and the subtraction cannot wrap; "[]" leaves nothing
        // inside and is refused.
        const std::string_view inside = host.substr(1, host.size() - 2);
        const auto address_char = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; };
        return !inside.empty() && all_of(inside, address_char);
    }
    return all_of(host, [](char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_'; });
}

std::optional<std::uint16_t> default_port(const std::string& scheme) {
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return std::nullopt;
}

}  // namespace

bool is_own_host(std::string_view host, std::uint16_t port) {
    const auto authority = parse_authority(host);
    if (!authority) return false;
    const bool own_name = authority->host == "127.0.0.1" || authority->host == "localhost" || authority->host == "[::1]";
    return own_name && authority->port.value_or(80) == port;
}

bool is_local_origin(std::string_view origin) {
    if (origin == "null") return true;
    const auto parts = split_origin(origin);
    if (!parts) return false;
    if (!is_web_scheme(parts->scheme)) return true;
    const auto authority = parse_authority(parts->authority);
    return authority && is_loopback_host(authority->host);
}

Result<std::string> canonical_origin(std::string_view text) {
    const auto parts = split_origin(text);
    const auto authority = parts ? parse_authority(parts->authority) : std::nullopt;
    // An absent port compares unequal to 0, so only an explicit port 0 is refused.
    if (!authority || !is_host_name(authority->host) || authority->port == 0) {
        return Error("not an origin of the form scheme://host[:port]: " + std::string(text));
    }
    std::string canonical = parts->scheme + "://" + authority->host;
    // default_port gives nothing for other schemes, so their port is always kept. Port 443 is
    // dropped for https but kept for http.
    if (authority->port && authority->port != default_port(parts->scheme)) canonical += ":" + std::to_string(*authority->port);
    return Result<std::string>(boost::system::in_place_value, std::move(canonical));
}

AccessPolicy::AccessPolicy(std::vector<std::string> extra_origins) : extra_origins_(std::move(extra_origins)) {}

bool AccessPolicy::allows_origin(std::string_view origin) const {
    if (is_local_origin(origin)) return true;
    // The comparison is plain string equality, so a list entry with an upper-case letter or a
    // default port would never be found.
    const auto canonical = canonical_origin(origin);
    return canonical && std::find(extra_origins_.begin(), extra_origins_.end(), *canonical) != extra_origins_.end();
}

}  // namespace orvin::bridge
