#pragma once
// POST /pos: the game's position reports feed the Mumble Link block, the player's cell and
// the listener position used for mixing and outgoing voice.
#include "state/bridge_state.hpp"
#include "bridge/http_types.hpp"
#include "bridge/position_body.hpp"

namespace orvin::bridge {

boost::asio::awaitable<Response> handle_position(const state::BridgeState& state, const Request& request);

}  // namespace orvin::bridge
