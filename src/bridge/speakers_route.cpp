/*
 * Builds the JSON list of speakers in two steps: take_snapshot copies the shared state, then
 * speakers_json turns that copy into text without touching the state again. Sessions come from
 * both the roster and the mixer, so an entry may have a name without figures or figures without a
 * name. speaker_json joins the tables for one session, by session number for figures and faults
 * and by name for cells and ranges, and writes null or a default where a source has nothing.
 */
#include "bridge/speakers_route.hpp"

#include "common/json_text.hpp"
#include "state/listener_view.hpp"

#include <algorithm>
#include <optional>

namespace orvin::bridge {
namespace {

template <class Value>
std::optional<Value> find_by_name(const std::map<std::string, Value>& table, const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    const auto found = table.find(*name);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

std::string optional_f32(std::optional<double> value) {
    return value ? json::f32(static_cast<float>(*value)) : "null";
}

std::string listener_json(const state::ListenerPosition& listener) {
    if (!listener.valid) return "null";
    return json::ObjectText().add("x", listener.x).add("y", listener.y).add("z", listener.z).add("yaw", listener.yaw).compact();
}

std::string point_json(const state::SpeakerPoint* point) {
    if (!point) return "null";
    return json::ObjectText().add("x", point->x).add("y", point->y).add("z", point->z).compact();
}

// The sessions to list: the roster's and the mixer's, each once, in order, without the player.
std::vector<std::uint32_t> listed_sessions(const SpeakersSnapshot& snapshot) {
    std::vector<std::uint32_t> sessions;
    for (const auto& [session, name] : snapshot.roster) {
        if (name != snapshot.own_name) sessions.push_back(session);
    }
    for (const auto& figures : snapshot.figures) {
        // The test is against the roster and not against the list so far: the player's own
        // session, left out above, is in the roster and so does not come back through the mixer.
        if (!snapshot.roster.contains(figures.session)) sessions.push_back(figures.session);
    }
    std::sort(sessions.begin(), sessions.end());
    return sessions;
}

// The pointer leads into the snapshot and is valid only while its figures stay unchanged; null
// means the mixer holds nothing for the session.
const state::SpeakerFigures* figures_of(const SpeakersSnapshot& snapshot, std::uint32_t session) {
    const auto found = std::find_if(snapshot.figures.begin(), snapshot.figures.end(),
                                    [&](const state::SpeakerFigures& f) { return f.session == session; });
    return found == snapshot.figures.end() ? nullptr : &*found;
}

std::string speaker_json(const SpeakersSnapshot& snapshot, std::uint32_t session) {
    const state::SpeakerFigures* heard = figures_of(snapshot, session);
    std::optional<std::string> name;
    if (const auto found = snapshot.roster.find(session); found != snapshot.roster.end()) name = found->second;
    const auto faults = snapshot.peer_faults.find(session);
    const bool game_places = heard && heard->position_source == state::PositionSource::game;
    // The announcement tables are newer than what the last voice packet carried, but the game's
    // report, when it places the speaker, outranks both.
    std::optional<std::string> cell = game_places ? heard->cell : find_by_name(snapshot.cells, name);
    if (!cell && heard) cell = heard->cell;
    // The announced range goes first even where the game places the speaker; the mixer's figure
    // only fills in when there is no name or no announcement.
    std::optional<float> range = find_by_name(snapshot.ranges, name);
    if (!range && heard) range = heard->range;
    // A pointer, not an optional copy: GCC 12 takes the copy's members for uninitialised.
    const state::SpeakerPoint* position = heard && heard->position ? &*heard->position : nullptr;

    std::optional<double> distance, direction;
    if (position != nullptr && snapshot.listener.valid) {
        const state::ListenerView view = state::view_from(snapshot.listener, position->x, position->y, position->z);
        distance = view.distance;
        direction = state::direction_degrees(view);
    }
    // An age of 200 ms still counts as talking, 201 does not, and a speaker without figures or
    // without an age is silent.
    const bool talking = heard && heard->voice_age_ms && *heard->voice_age_ms <= talking_within_ms;
    // Null tells a speaker the mixer does not hold from one whose gain is really 0. The arguments
    // are worked out before the call, so they need their own check of `heard`.
    const auto gain = [&](float value) { return heard ? json::f32(value) : std::string("null"); };
    // 48 samples make a millisecond, so 960 buffered samples give 20 ms.
    const float buffered_ms = heard ? static_cast<float>(heard->buffered_samples) / 48.0f : 0.0f;
    // A session without a roster name is looked up under the empty name. The snapshot's one
    // instant serves all speakers of an answer.
    const state::PlayerMix chosen = state::mix_of(snapshot.choices, name.value_or(std::string()), snapshot.taken_at);
    return json::ObjectText()
        .add("session", session)
        .add("name", name)
        .add("cell", cell)
        .add_raw("voice_range", range ? json::f32(*range) : "null")
        .add_raw("position", point_json(position))
        .add_raw("distance", optional_f32(distance))
        .add_raw("direction_deg", optional_f32(direction))
        .add("other_cell", state::in_other_cell(cell, snapshot.own_cell))
        .add("talking", talking)
        .add_raw("gain_left", gain(heard ? heard->gain_left : 0.0f))
        .add_raw("gain_right", gain(heard ? heard->gain_right : 0.0f))
        .add("buffered_ms", buffered_ms)
        .add("underruns", heard ? heard->underruns : std::uint32_t{0})
        .add("priming", heard ? heard->priming : false)
        .add("volume", chosen.volume)
        .add("muted", chosen.muted)
        .add("occlusion", chosen.occlusion)
        .add("party_member", chosen.party_member)
        .add("position_source", state::position_source_name(heard ? heard->position_source : state::PositionSource::speaker))
        .add("position_mismatch", heard && heard->position_mismatch)
        .add("peer_faults", faults == snapshot.peer_faults.end() ? std::uint64_t{0} : faults->second)
        .compact();
}

// The cells are copied one after another, not at one instant, so the mixer may hold a session the
// roster copy lacks.
SpeakersSnapshot take_snapshot(const state::BridgeState& state) {
    SpeakersSnapshot snapshot;
    snapshot.connected = state.stats->mumble_connected.get();
    snapshot.listener = state.listener_position->get();
    snapshot.own_cell = state.own_cell->get();
    snapshot.own_name = state.mumble_username;
    // The listener and own cell are reported even while disconnected, so they are read before this
    // return; the rest is only needed for the speaker list, which is then empty.
    if (!snapshot.connected) return snapshot;
    snapshot.choices = state.listener_choices->get();
    snapshot.roster = state.roster->get();
    snapshot.ranges = state.source_ranges->get();
    snapshot.cells = state.cell_table->get();
    if (const auto mixer = state.stats->mixer.get()) {
        snapshot.figures = mixer->speaker_figures();
        snapshot.peer_faults = mixer->peer_faults_by_session();
    }
    // A client's refused announcements are its faults too.
    for (const auto& [session, count] : state.refused_announcements->get().by_session) snapshot.peer_faults[session] += count;
    return snapshot;
}

}  // namespace

std::string speakers_json(const SpeakersSnapshot& snapshot) {
    std::string speakers = "[";
    if (snapshot.connected) {
        for (const std::uint32_t session : listed_sessions(snapshot)) {
            // Longer than the opening bracket means an entry is already there.
            if (speakers.size() > 1) speakers += ',';
            speakers += speaker_json(snapshot, session);
        }
    }
    speakers += ']';
    return json::ObjectText()
        .add_raw("listener", listener_json(snapshot.listener))
        .add("cell", std::string_view(snapshot.own_cell))
        .add_raw("speakers", std::move(speakers))
        .compact();
}

Response get_audio_speakers(const state::BridgeState& state) { return json_response(speakers_json(take_snapshot(state))); }

}  // namespace orvin::bridge
