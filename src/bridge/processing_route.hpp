#pragma once
// The switches of the microphone's processing chain, for the game and the status page: GET answers
// them with the figures a UI shows, POST patches them as /audio/settings patches the settings.
#include "state/bridge_state.hpp"
#include "bridge/http_types.hpp"

namespace orvin::bridge {

Response get_processing(const state::BridgeState& state);
Response post_processing(const state::BridgeState& state, const Request& request);

}  // namespace orvin::bridge
