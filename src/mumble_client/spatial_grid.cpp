#include "mumble_client/spatial_grid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvin::mumble_client {
namespace {

// Squares beyond what an int32 holds are the last ones; positions are finite but unbounded.
std::int32_t grid_index(double coordinate) {
    const double index = std::floor(coordinate / grid_side);
    constexpr double lowest = std::numeric_limits<std::int32_t>::min();
    constexpr double highest = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(index, lowest, highest));
}

bool within_with_margin(std::int32_t index, float coordinate, float margin) {
    const double low = static_cast<double>(index) * grid_side - margin;
    const double high = (static_cast<double>(index) + 1.0) * grid_side + margin;
    return coordinate >= low && coordinate < high;
}

bool kept_as_is(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

GridSquare square_at(float x, float y) { return {grid_index(x), grid_index(y)}; }

GridSquare square_after_move(const std::optional<GridSquare>& current, float x, float y) {
    if (current && within_with_margin(current->x, x, square_hysteresis) &&
        within_with_margin(current->y, y, square_hysteresis)) {
        return *current;
    }
    return square_at(x, y);
}

std::vector<GridSquare> squares_within(float x, float y, float reach) {
    const GridSquare low = square_at(x - reach, y - reach);
    const GridSquare high = square_at(x + reach, y + reach);
    std::vector<GridSquare> squares;
    for (std::int64_t gx = low.x; gx <= high.x; ++gx) {
        for (std::int64_t gy = low.y; gy <= high.y; ++gy) {
            squares.push_back({static_cast<std::int32_t>(gx), static_cast<std::int32_t>(gy)});
        }
    }
    return squares;
}

std::string channel_name_text(std::string_view cell) {
    std::string text;
    for (std::size_t i = 0; i < cell.size(); ++i) {
        const char c = cell[i];
        const bool inner_space = c == ' ' && i != 0 && i + 1 != cell.size();
        if (kept_as_is(c) || inner_space) {
            text += c;
        } else {
            text += fmt::format("[{:02X}]", static_cast<unsigned char>(c));
        }
    }
    return text;
}

std::string square_channel_name(std::string_view cell, GridSquare square) {
    return fmt::format("{}#{}|{}", channel_name_text(cell), square.x, square.y);
}

}  // namespace orvin::mumble_client
