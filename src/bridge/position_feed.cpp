#include "bridge/position_feed.hpp"

#include "bridge/json_body.hpp"
#include "common/json_text.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string_view>

namespace orvin::bridge {
namespace {

constexpr std::string_view context_prefix{"dovez-orvin\0", 12};
constexpr std::size_t context_limit = 256;

bool all_finite(const PosBody& b) {
    return std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.z) && std::isfinite(b.yaw);
}

}  // namespace

PosBody read_pos_body(json::ObjectReader& reader) {
    return PosBody{
        .x = reader.required_f32({"x"}),
        .y = reader.required_f32({"y"}),
        .z = reader.required_f32({"z"}),
        .yaw = reader.required_f32({"yaw"}),
        .cell_id = reader.optional_string({"cell_id", "cellId"}),
        .player_name = reader.optional_string({"player_name", "playerName"}),
    };
}

float game_units_to_metres() { return std::bit_cast<float>(std::uint32_t{0x3C6A161E}); }

local::Orientation link_orientation(const PosBody& b) {
    const float s = game_units_to_metres();
    return local::Orientation{
        .position = {b.x * s, b.z * s, b.y * s},
        .front = {std::sin(b.yaw), 0.0f, std::cos(b.yaw)},
        .top = {0.0f, 1.0f, 0.0f},
    };
}

std::vector<std::uint8_t> link_context(const std::string& cell) {
    std::string bytes(context_prefix);
    bytes += cell;
    bytes.resize(std::min(bytes.size(), context_limit));
    return {bytes.begin(), bytes.end()};
}

std::string link_identity(const std::string& name, const std::string& cell) {
    return json::ObjectText().add("name", std::string_view(name)).add("cell", std::string_view(cell)).compact();
}

boost::asio::awaitable<Response> handle_position(const state::BridgeState& state, const Request& request) {
    auto extracted = extract_json(request, "PosBody", read_pos_body);
    if (auto* rejection = std::get_if<Response>(&extracted)) co_return std::move(*rejection);
    const PosBody& body = std::get<PosBody>(extracted);
    if (!all_finite(body)) co_return text_response(http::status::bad_request, "non-finite floats in body");

    const std::string cell = body.cell_id.value_or(state::unknown_cell);
    const std::string name = body.player_name.value_or(default_player_name);
    const local::Orientation orientation = link_orientation(body);
    const std::vector<std::uint8_t> context = link_context(cell);
    const std::string identity = link_identity(name, cell);

    // Each cell is taken and released in turn; no two guards are held at once.
    state.own_cell->set(cell);
    {
        auto writer = co_await state.link_writer->lock();
        writer->set_context(context);
        writer->set_identity(identity);
        writer->update(orientation, orientation);
    }
    {
        auto last = co_await state.last_pos_at->lock();
        *last = clock::Monotonic::now();
    }
    state.listener_position->set(state::ListenerPosition{true, body.x, body.y, body.z, body.yaw});
    co_return empty_response();
}

}  // namespace orvin::bridge
