/*
 * Builds the context bytes for a cell, and the longer plugin context that wraps those same bytes,
 * so that a cut made to the first shows up in the second too.
 */
#include "local/link_context.hpp"

#include <algorithm>

namespace orvin::local {
namespace {

// The explicit length keeps the trailing zero byte, which a view built from the literal alone
// would stop at.
constexpr std::string_view context_prefix{"dovez-orvin\0", 12};
constexpr std::size_t context_limit = 256;

}  // namespace

std::vector<std::uint8_t> link_context(const std::string& cell) {
    std::string bytes(context_prefix);
    bytes += cell;
    // Only ever shortens: after the 12-byte prefix, 244 bytes of the cell fit.
    bytes.resize(std::min(bytes.size(), context_limit));
    return {bytes.begin(), bytes.end()};
}

std::string plugin_context(const std::string& cell) {
    const auto context = link_context(cell);
    std::string bytes(link_game_name);
    bytes += '\0';
    bytes.append(context.begin(), context.end());
    return bytes;
}

}  // namespace orvin::local
