#pragma once
// The game's context in the Mumble Link block, and the plugin context a Mumble client linked to
// that block sends in its UserState: the server forwards positions only between users whose
// plugin contexts are identical, so the bridge announces the same one.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvin::local {

// The name the game gives itself in the block; a linked client shows "<name> linked.".
inline constexpr std::string_view link_game_name = "Tessaland Realm";

// The 12-byte "dovez-orvin\0" prefix and the cell's bytes, cut to 256 bytes.
std::vector<std::uint8_t> link_context(const std::string& cell);

// The game's name, a zero byte, then link_context(cell).
std::string plugin_context(const std::string& cell);

}  // namespace orvin::local
