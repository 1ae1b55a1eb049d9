#pragma once
// The grid that places players in voice channels. Within a game cell the ground (x, y) is cut into
// squares of a fixed side, and each square has a channel whose name every bridge derives alike:
// "<cell>#<gx>|<gy>". The side is the default voice range, so by default voice reaches a player's
// square and its neighbours; a longer range reaches further rings of squares.
#include "state/bridge_state.hpp"

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvin::mumble_client {

inline constexpr float grid_side = state::default_voice_range;
// How far past a square's edge a player goes before counting as in the next square, so that a
// player standing on a border does not flap between two channels (about three metres).
inline constexpr float square_hysteresis = 210.0f;

struct GridSquare {
    std::int32_t x = 0;
    std::int32_t y = 0;

    auto operator<=>(const GridSquare&) const = default;
};

GridSquare square_at(float x, float y);

// The square a player counts as in at (x, y): `current` until the player is more than the
// hysteresis past its edge, then the square under the player.
GridSquare square_after_move(const std::optional<GridSquare>& current, float x, float y);

// The squares any part of which lies within `reach` of (x, y) on each ground axis.
std::vector<GridSquare> squares_within(float x, float y, float reach);

// A cell's text in channel names: murmurd's default rule allows letters, digits, spaces and
// -=#[]{}()@| only. ASCII letters, digits, '-' and inner spaces stay; every other byte is written
// "[XX]" (hex), so names stay apart for different cells and never contain the '#' that ends the cell.
std::string channel_name_text(std::string_view cell);
std::string square_channel_name(std::string_view cell, GridSquare square);
// The cell whose square a channel of that name is, when it is one: what square_channel_name wrote.
std::optional<std::string> cell_of_square_channel(std::string_view name);

}  // namespace orvin::mumble_client
