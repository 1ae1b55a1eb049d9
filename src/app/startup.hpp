#pragma once
// Start-up: builds the shared state and wires the watchdog, the control API and the server.
#include "state/bridge_state.hpp"
#include "app/cli.hpp"
#include "common/error.hpp"
#include "local/voice_prefs.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace orvin::app {

// Once serving has ended: how long the tasks beside the server get to end, and then how long the
// runtime gets to finish what they left in hand (closing sockets and channels).
inline constexpr std::chrono::seconds tasks_end_grace{2};
inline constexpr std::chrono::seconds runtime_drain_grace{1};

struct LocalBlockNames {
    std::string mumble_link;
    std::string talking_overlay;
};

LocalBlockNames platform_block_names();

// The settings' start values with the saved ones applied as a patch would be (gains clamped).
state::AudioSettings initial_settings(const local::VoicePrefs& saved);

// The processing chain's switches at their defaults, or as saved.
state::ProcessingSettings initial_processing(const local::VoicePrefs& saved);

// The listener's saved volume and mute for each player; no occlusion and no party yet.
state::ListenerChoices initial_choices(const local::VoicePrefs& saved);

// Every cell of the shared record, in start-up order; fails only when the overlay block
// cannot be created ("talking shm init: ...").
Result<std::shared_ptr<state::BridgeState>> build_bridge_state(const boost::asio::any_io_executor& executor,
                                                        const LocalBlockNames& names, std::string mumble_username);

// Stops the capture and playback streams. Their callbacks hand audio to queues of the runtime,
// so they must stop before the runtime goes away.
void release_audio_streams(const state::BridgeState& state);

// Runs the bridge until Ctrl-C; the process exit status.
int run_bridge(const Cli& cli);

}  // namespace orvin::app
