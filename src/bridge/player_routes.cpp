/*
 * Answers the routes for player volume and mute, for occlusion and for the party. Each POST has
 * extract_json run a reader that checks ranges as well as shape, so a rejected body returns before
 * any state changes, and then updates the listener choices inside with(). The party lives in two
 * stores, its members in the listener choices and its talk flag in the audio settings, and each is
 * updated by its own with() call.
 */
#include "bridge/player_routes.hpp"

#include "bridge/json_body.hpp"
#include "common/json_text.hpp"

#include <algorithm>
#include <set>

namespace orvin::bridge {
namespace {

struct PlayerBody {
    std::string name;
    // An absent volume or muted leaves the stored value as it is, which is why both are optional
    // rather than defaulted.
    std::optional<float> volume;
    std::optional<bool> muted;
};

struct PartyBody {
    std::optional<std::vector<std::string>> members;
    std::optional<bool> talk;
};

PlayerBody read_player(json::ObjectReader& r) {
    r.refuse_unknown({"name", "volume", "muted"});
    PlayerBody body{r.required_string({"name"}), r.optional_f32({"volume"}), r.optional_bool({"muted"})};
    // Range checks wait until the shape is right, so they never judge a field that failed to read.
    if (r.error()) return body;
    // Both checks may refuse; the reader keeps the first error, so an empty name with a bad volume
    // is answered with the name's message.
    if (body.name.empty()) r.refuse("name: must not be empty");
    if (body.volume && !state::is_player_volume(*body.volume)) {
        r.refuse("volume: invalid value: " + refused_number_text(*body.volume) + ", expected a volume from 0 to 2");
    }
    return body;
}

std::vector<std::pair<std::string, float>> read_occlusion(json::ObjectReader& r) {
    r.refuse_unknown({"players"});
    auto players = r.optional_f32_members({"players"});
    // No value and no error means the field was not given. An error the reader already holds
    // stands instead of this one.
    if (!players && !r.error()) r.refuse("missing field `players`");
    // Has to come before the loop, which dereferences the optional.
    if (r.error()) return {};
    for (const auto& [name, value] : *players) {
        if (name.empty()) r.refuse("players: a name must not be empty");
        if (!state::is_occlusion(value)) {
            r.refuse("players." + name + ": invalid value: " + refused_number_text(value) + ", expected an occlusion from 0 to 1");
        }
    }
    // Also reached after a refusal in the loop. extract_json checks the reader's error before it
    // uses the value, so the list is then dropped.
    return std::move(*players);
}

PartyBody read_party(json::ObjectReader& r) {
    r.refuse_unknown({"members", "talk"});
    PartyBody body{r.optional_string_array({"members"}), r.optional_bool({"talk"})};
    if (r.error() || !body.members) return body;
    // The limit counts distinct names: 40 entries with 10 repeats among them make 30 names and
    // pass. The list itself keeps its repeats on the way to set_party.
    const std::set<std::string> distinct(body.members->begin(), body.members->end());
    if (distinct.size() > state::max_party_members) {
        r.refuse("members: invalid length " + std::to_string(distinct.size()) + ", expected at most 32 names");
    }
    if (distinct.contains("")) r.refuse("members: a name must not be empty");
    return body;
}

std::string party_json(const state::ListenerChoices& choices, bool talk, const std::map<std::uint32_t, std::string>& roster) {
    std::string members = "[";
    for (const std::string& name : choices.party) {
        // The roster is keyed by number with the name as its value, so each member takes a scan.
        // Names must match exactly, case included.
        const bool connected = std::any_of(roster.begin(), roster.end(), [&](const auto& user) { return user.second == name; });
        // Before the first element the text is just the opening bracket, so a length above 1 means
        // a comma is due.
        if (members.size() > 1) members += ',';
        members += json::ObjectText().add("name", std::string_view(name)).add("connected", connected).compact();
    }
    members += ']';
    return json::ObjectText().add_raw("members", std::move(members)).add("talk", talk).compact();
}

}  // namespace

std::string player_setting_json(const std::string& name, const state::PlayerSetting& setting) {
    return json::ObjectText()
        .add("name", std::string_view(name))
        .add("volume", setting.volume)
        .add("muted", setting.muted)
        .compact();
}

Response get_players(const state::BridgeState& state) {
    const auto choices = state.listener_choices->get();
    std::string players = "[";
    for (const auto& [name, player] : choices.players) {
        // An entry can exist without a setting of its own; such players are left out of the
        // answer.
        if (!player.setting) continue;
        if (players.size() > 1) players += ',';
        players += player_setting_json(name, *player.setting);
    }
    players += ']';
    return json_response(json::ObjectText().add_raw("players", std::move(players)).compact());
}

Response post_player(const state::BridgeState& state, const Request& request) {
    auto extracted = extract_json(request, "PlayerSetting", read_player);
    if (auto* rejection = std::get_if<Response>(&extracted)) return std::move(*rejection);
    const auto& body = std::get<PlayerBody>(extracted);
    const state::PlayerSetting setting = state.listener_choices->with([&](state::ListenerChoices& choices) {
        // The lookup adds an entry for a name not stored yet, and its setting then starts from the
        // PlayerSetting defaults.
        const auto& player = choices.players[body.name];
        state::PlayerSetting updated = player.setting.value_or(state::PlayerSetting{});
        // Only the fields sent are replaced: with volume 0.5 and muted false stored, a body with
        // just "muted": true gives volume 0.5 and muted true.
        if (body.volume) updated.volume = *body.volume;
        if (body.muted) updated.muted = *body.muted;
        state::set_player(choices, body.name, updated);
        return updated;
    });
    return json_response(player_setting_json(body.name, setting));
}

Response post_occlusion(const state::BridgeState& state, const Request& request) {
    auto extracted = extract_json(request, "OcclusionBody", read_occlusion);
    if (auto* rejection = std::get_if<Response>(&extracted)) return std::move(*rejection);
    // Read once, so the clean-up and all values of one report are measured against the same
    // instant.
    const auto now = clock::Monotonic::now();
    state.listener_choices->with([&](state::ListenerChoices& choices) {
        // Lapsed entries go first, before the new values are written with the current time.
        state::forget_lapsed(choices, now);
        for (const auto& [name, value] : std::get<std::vector<std::pair<std::string, float>>>(extracted)) {
            state::set_occlusion(choices, name, value, now);
        }
    });
    return empty_response();
}

Response get_party(const state::BridgeState& state) {
    const auto roster = state.roster->get();
    return json_response(party_json(state.listener_choices->get(), state.settings->get().party_talk, roster));
}

Response post_party(const state::BridgeState& state, const Request& request) {
    auto extracted = extract_json(request, "PartyBody", read_party);
    if (auto* rejection = std::get_if<Response>(&extracted)) return std::move(*rejection);
    const auto& body = std::get<PartyBody>(extracted);
    // The copy is returned even when no members were sent, so a body with only "talk" still gets
    // the full party in its answer.
    const auto choices = state.listener_choices->with([&](state::ListenerChoices& c) {
        if (body.members) state::set_party(c, *body.members);
        return c;
    });
    const bool talk = state.settings->with([&](state::AudioSettings& s) {
        if (body.talk) s.party_talk = *body.talk;
        return s.party_talk;
    });
    // The key opens the microphone as push-to-talk does: the stream follows.
    if (body.talk) {
        // Comes after with() has stored the flag, so the capture is told of a change already in
        // place. It is skipped when there is no capture, and runs even if the flag sent equals the
        // old one.
        if (const auto capture = state.capture_control->get()) capture->settings_changed();
    }
    return json_response(party_json(choices, talk, state.roster->get()));
}

}  // namespace orvin::bridge
