#pragma once
// Read-only status routes: liveness with the feeds' ages, and the voice diagnostics.
#include "state/bridge_state.hpp"
#include "bridge/http_types.hpp"

namespace orvin::bridge {

boost::asio::awaitable<Response> get_health(const state::BridgeState& state);
Response get_audio_diag(const state::BridgeState& state);

}  // namespace orvin::bridge
