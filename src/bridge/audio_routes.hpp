#pragma once
// The audio routes of the control API: settings, save, device selection, microphone level,
// voice ranges and identity.
#include "state/bridge_state.hpp"
#include "bridge/http_types.hpp"

#include <optional>
#include <string>

namespace orvin::bridge {

Response get_settings(const state::BridgeState& state);
Response post_settings(const state::BridgeState& state, const Request& request);
Response post_save(const state::BridgeState& state);
Response get_devices(const state::BridgeState& state);
Response post_device(const state::BridgeState& state, const Request& request);
Response get_mic_level(const state::BridgeState& state);
Response get_voice_range(const state::BridgeState& state);
Response post_voice_range(const state::BridgeState& state, const Request& request);
Response get_source_ranges(const state::BridgeState& state);
Response post_source_range(const state::BridgeState& state, const Request& request);
Response get_identity(const state::BridgeState& state);

// Device names in use, as the save route, the diagnostics and the preferences need them.
std::optional<std::string> current_input_device(const state::BridgeState& state);
std::optional<std::string> current_output_device(const state::BridgeState& state);

}  // namespace orvin::bridge
