/*
 * Applies one position report to the shared state. The body is extracted and checked first, then
 * the vectors, context and identity are derived, and last come the writes: the player's cell, the
 * link block, the report time and the listener position. Both rejections come before the first
 * write, so a refused report changes nothing.
 */
#include "bridge/position_feed.hpp"

#include "bridge/json_body.hpp"
#include "local/link_context.hpp"

#include <cmath>

namespace orvin::bridge {
namespace {

bool all_finite(const PosBody& b) {
    return std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.z) && std::isfinite(b.yaw);
}

}  // namespace

boost::asio::awaitable<Response> handle_position(const state::BridgeState& state, const Request& request) {
    auto extracted = extract_json(request, "PosBody", read_pos_body);
    if (auto* rejection = std::get_if<Response>(&extracted)) co_return std::move(*rejection);
    const PosBody& body = std::get<PosBody>(extracted);
    if (!all_finite(body)) co_return text_response(http::status::bad_request, "non-finite floats in body");

    // The defaults are settled once here, so the context, the identity and the stored cell agree
    // on the same values.
    const std::string cell = body.cell_id.value_or(state::unknown_cell);
    const std::string name = body.player_name.value_or(default_player_name);
    const local::Orientation orientation = link_orientation(body);
    const std::vector<std::uint8_t> context = local::link_context(cell);
    const std::string identity = link_identity(name, cell);

    // Each cell is taken and released in turn; no two guards are held at once.
    state.own_cell->set(cell);
    {
        // One guard spans the three calls, so no other holder of this lock meets a block with a
        // new context but an old position.
        auto writer = co_await state.link_writer->lock();
        writer->set_context(context);
        writer->set_identity(identity);
        writer->update(orientation, orientation);
    }
    {
        auto last = co_await state.last_pos_at->lock();
        *last = clock::Monotonic::now();
    }
    // This copy keeps the game's units and axis order, unlike the scaled and reordered vectors in
    // the link block.
    state.listener_position->set(state::ListenerPosition{true, body.x, body.y, body.z, body.yaw});
    co_return empty_response();
}

}  // namespace orvin::bridge
