/*
 * Parses a comma-separated filter into a default level and a list of per-target directives, then
 * answers which level applies to a given target. A bare level sets the default, and the most
 * specific matching directive overrides it.
 */
#include "common/log_filter.hpp"

#include <algorithm>
#include <cctype>

namespace orvin::log {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// The prefix must end at a module boundary: `a::voice` covers `a::voice` and `a::voice::x`, but
// not `a::voices`.
bool target_matches(std::string_view directive, std::string_view target) {
    if (!target.starts_with(directive)) return false;
    return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

}  // namespace

std::optional<spdlog::level::level_enum> parse_level(std::string_view word) {
    std::string lower;
    for (char c : word) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "error") return spdlog::level::err;
    if (lower == "warn" || lower == "warning") return spdlog::level::warn;
    if (lower == "info") return spdlog::level::info;
    // Trace is folded into debug, so debug is the most detailed level a filter can ask for.
    if (lower == "debug" || lower == "trace") return spdlog::level::debug;
    if (lower == "off") return spdlog::level::off;
    return std::nullopt;
}

LogFilter LogFilter::parse(std::string_view directives) {
    LogFilter filter;
    while (!directives.empty()) {
        const auto comma = directives.find(',');
        const std::string_view item = trim(directives.substr(0, comma));
        // The last item has no comma and must be handled apart: npos + 1 wraps to 0, so the same
        // text would be parsed forever.
        directives = comma == std::string_view::npos ? std::string_view{} : directives.substr(comma + 1);
        if (item.empty()) continue;
        const auto eq = item.find('=');
        if (eq == std::string_view::npos) {
            // When several bare levels are given the last one wins: "warn,debug" sets debug.
            if (auto level = parse_level(item)) {
                filter.default_level_ = *level;
            } else {
                // A bare target name enables everything below it, as with env-style filters.
                filter.directives_.push_back({std::string(item), spdlog::level::debug});
            }
            continue;
        }
        // A pair with an unknown level is dropped whole, leaving its target to the other
        // directives or the default.
        if (auto level = parse_level(trim(item.substr(eq + 1)))) {
            filter.directives_.push_back({std::string(trim(item.substr(0, eq))), *level});
        }
    }
    return filter;
}

spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& d : directives_) {
        // With `a=warn,a::b=debug`, target `a::b` gets debug and `a::c` gets warn. Because of
        // `>=`, the later of two directives for the same target wins.
        if (target_matches(d.target, target) && (best == nullptr || d.target.size() >= best->target.size())) {
            best = &d;
        }
    }
    return best != nullptr ? best->level : default_level_;
}

}  // namespace orvin::log
