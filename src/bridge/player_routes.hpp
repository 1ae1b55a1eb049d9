#pragma once
// The listener's choices about the other players: volume and mute for each (/audio/player),
// what the game says stands between them (/audio/occlusion), and the player's party with its
// talk key (/audio/party).
#include "state/bridge_state.hpp"
#include "bridge/http_types.hpp"

#include <string>

namespace orvin::bridge {

Response get_players(const state::BridgeState& state);
Response post_player(const state::BridgeState& state, const Request& request);
Response post_occlusion(const state::BridgeState& state, const Request& request);
Response get_party(const state::BridgeState& state);
Response post_party(const state::BridgeState& state, const Request& request);

// {"name":…,"volume":…,"muted":…} of one player's setting.
std::string player_setting_json(const std::string& name, const state::PlayerSetting& setting);

}  // namespace orvin::bridge
