#pragma once
// Where the game says the characters its player can see stand (/players), and whether the
// listener hears positional voices from there or from the speakers' own claims
// (/audio/position-source).
#include "state/bridge_state.hpp"
#include "bridge/http_types.hpp"
#include "common/json_read.hpp"

namespace orvin::bridge {

// {"players":[{"name":…,"x":…,"y":…,"z":…,"cell_id":…}, …]}: every entry's members required,
// numbers finite, names not empty, at most 512 entries; a name given twice keeps its last place.
state::GameReport read_game_players(json::ObjectReader& reader);

Response post_game_players(const state::BridgeState& state, const Request& request);
Response get_position_source(const state::BridgeState& state);
Response post_position_source(const state::BridgeState& state, const Request& request);

}  // namespace orvin::bridge
