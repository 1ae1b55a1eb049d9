#pragma once
// How the listener hears positioned voices, for the game and the status page: GET answers
// {"mode":"stereo"} or {"mode":"binaural"}, POST chooses one (reading the set of responses the
// first time binaural is chosen, so it runs as blocking work). Without the set the stereo pan
// goes on and /audio/diag's binaural_error says why.
#include "state/bridge_state.hpp"
#include "bridge/http_types.hpp"

namespace orvin::bridge {

Response get_spatial(const state::BridgeState& state);
Response post_spatial(const state::BridgeState& state, const Request& request);

}  // namespace orvin::bridge
