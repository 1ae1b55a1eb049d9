/*
 * Turns a JSON position report into what the Mumble Link block takes: a body record, vectors
 * scaled to metres, and an identity text. Nothing here touches shared state.
 */
#include "bridge/position_body.hpp"

#include "common/json_text.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string_view>

namespace orvin::bridge {

PosBody read_pos_body(json::ObjectReader& reader) {
    // Braced initialisers run in order and the reader keeps the first shape error, so a body
    // lacking both x and yaw is rejected for x.
    return PosBody{
        .x = reader.required_f32({"x"}),
        .y = reader.required_f32({"y"}),
        .z = reader.required_f32({"z"}),
        .yaw = reader.required_f32({"yaw"}),
        .cell_id = reader.optional_string({"cell_id", "cellId"}),
        .player_name = reader.optional_string({"player_name", "playerName"}),
    };
}

// About 0.0142875, so 1000 game units become roughly 14.29 metres.
float game_units_to_metres() { return std::bit_cast<float>(std::uint32_t{0x3C6A161E}); }

local::Orientation link_orientation(const PosBody& b) {
    // Only the position is scaled; front and top are already unit vectors. The yaw is in radians:
    // 0 gives the front (0, 0, 1), a quarter turn gives (1, 0, 0).
    const float s = game_units_to_metres();
    return local::Orientation{
        .position = {b.x * s, b.z * s, b.y * s},
        .front = {std::sin(b.yaw), 0.0f, std::cos(b.yaw)},
        .top = {0.0f, 1.0f, 0.0f},
    };
}

std::string link_identity(const std::string& name, const std::string& cell) {
    return json::ObjectText().add("name", std::string_view(name)).add("cell", std::string_view(cell)).compact();
}

}  // namespace orvin::bridge
