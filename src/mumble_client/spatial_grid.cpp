/*
 * Maps ground positions to grid squares and squares to channel names, and reads the cell back out
 * of such a name. Each axis is floored on its own, and a margin holds a player in the current
 * square near its edges. Names escape the cell byte by byte, so the first '#' ends it; the parser
 * relies on that, and the two must change together.
 */
#include "mumble_client/spatial_grid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace orvin::mumble_client {
namespace {

// Squares beyond what an int32 holds are the last ones; positions are finite but unbounded.
std::int32_t grid_index(double coordinate) {
    // Floor rather than truncation: a coordinate just below zero belongs to square -1, not to 0.
    const double index = std::floor(coordinate / grid_side);
    constexpr double lowest = std::numeric_limits<std::int32_t>::min();
    constexpr double highest = std::numeric_limits<std::int32_t>::max();
    // Clamped while still a double, because converting an out-of-range double to int32 is
    // undefined.
    return static_cast<std::int32_t>(std::clamp(index, lowest, highest));
}

bool whole_number(std::string_view text) {
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc{} && end == text.data() + text.size();
}

bool within_with_margin(std::int32_t index, float coordinate, float margin) {
    const double low = static_cast<double>(index) * grid_side - margin;
    // The index is widened before 1 is added, so the highest int32 does not overflow.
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
    // 64-bit counters, since stepping past a high edge at the int32 maximum would overflow. From
    // the middle of square 0, a reach of one side gives -1 to 1 on each axis, nine squares.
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
            // '[' is escaped too, as "[5B]", so a bracket in the result always starts an escape: "
            // A_1" becomes "[20]A[5F]1".
            text += fmt::format("[{:02X}]", static_cast<unsigned char>(c));
        }
    }
    return text;
}

std::string square_channel_name(std::string_view cell, GridSquare square) {
    return fmt::format("{}#{}|{}", channel_name_text(cell), square.x, square.y);
}

std::optional<std::string> cell_of_square_channel(std::string_view name) {
    const auto hash = name.find('#');
    if (hash == std::string_view::npos || hash == 0) return std::nullopt;
    const std::string_view square = name.substr(hash + 1);
    const auto bar = square.find('|');
    if (bar == std::string_view::npos || !whole_number(square.substr(0, bar)) || !whole_number(square.substr(bar + 1))) {
        return std::nullopt;
    }
    std::string cell;
    const std::string_view text = name.substr(0, hash);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '[') {
            cell += text[i];
            continue;
        }
        unsigned byte = 0;
        const char* digits = text.data() + i + 1;
        // The length test must come first to keep the reads after it inside the text. Both digits
        // have to parse, so "[G1]" is refused.
        if (text.size() < i + 4 || text[i + 3] != ']' || std::from_chars(digits, digits + 2, byte, 16).ptr != digits + 2) {
            return std::nullopt;
        }
        cell += static_cast<char>(byte);
        i += 3;
    }
    return cell;
}

}  // namespace orvin::mumble_client
