#pragma once
// The players around the listener, for the game's UI and the status page: everyone the roster
// knows and everyone whose voice the mixer holds, with where they stand as the listener sees
// them and how they are heard.
#include "state/audio_controls.hpp"
#include "state/bridge_state.hpp"
#include "bridge/http_types.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvin::bridge {

// Voice that arrived this recently counts as talking now.
inline constexpr std::uint64_t talking_within_ms = 200;

// What the route copies out of the shared cells, one lock at a time.
struct SpeakersSnapshot {
    bool connected = false;
    state::ListenerPosition listener;
    std::string own_cell;
    std::string own_name;
    std::map<std::uint32_t, std::string> roster;
    std::map<std::string, float> ranges;
    std::map<std::string, std::string> cells;
    std::vector<state::SpeakerFigures> figures;
    // By session, also of clients that never sent one good packet and so have no figures.
    std::map<std::uint32_t, std::uint64_t> peer_faults;
    state::ListenerChoices choices;
    clock::Monotonic::time_point taken_at = clock::Monotonic::now();
};

// {"listener":…,"cell":…,"speakers":[…]} with the speakers by session. While not connected
// nobody is listed; the player's own user is left out.
std::string speakers_json(const SpeakersSnapshot& snapshot);

Response get_audio_speakers(const state::BridgeState& state);

}  // namespace orvin::bridge
