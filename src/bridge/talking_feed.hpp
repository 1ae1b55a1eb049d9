#pragma once
// POST /talking: the characters speaking now, published to the overlay block.
#include "state/bridge_state.hpp"
#include "bridge/http_types.hpp"

namespace orvin::bridge {

boost::asio::awaitable<Response> handle_talking(const state::BridgeState& state, const Request& request);

}  // namespace orvin::bridge
