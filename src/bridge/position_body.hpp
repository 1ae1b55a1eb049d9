#pragma once
// The body of a position report and what it becomes in the Mumble Link block: pure functions,
// apart from the route that applies them.
#include "common/json_read.hpp"
#include "local/mumble_link_writer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvin::bridge {

inline constexpr const char* default_player_name = "Adventurer";

struct PosBody {
    float x = 0, y = 0, z = 0, yaw = 0;
    std::optional<std::string> cell_id{};
    std::optional<std::string> player_name{};
};

PosBody read_pos_body(json::ObjectReader& reader);

// Game units to metres: the 32-bit float with bits 0x3C6A161E.
float game_units_to_metres();

// The avatar (and camera) vectors: height becomes the second coordinate, yaw turns the front.
local::Orientation link_orientation(const PosBody& body);

// {"name":...,"cell":...} with both values escaped as JSON strings.
std::string link_identity(const std::string& name, const std::string& cell);

}  // namespace orvin::bridge
