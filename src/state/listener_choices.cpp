/*
 * Stores choices per player name and boils one player's down to the values a mix needs. The
 * setters create an entry on first use, mix_of only looks up, and forget_lapsed erases entries
 * that hold nothing any more. Mixing and tidying test an occlusion's age with the same helper, so
 * they agree on when it lapses.
 */
#include "state/listener_choices.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace orvin::state {
namespace {

bool occlusion_stands(const PlayerChoices& player, clock::Monotonic::time_point now) {
    return player.occluded_at && now - *player.occluded_at < occlusion_lifetime;
}

}  // namespace

bool is_player_volume(float volume) { return std::isfinite(volume) && volume >= 0.0f && volume <= max_player_volume; }

bool is_occlusion(float occlusion) { return std::isfinite(occlusion) && occlusion >= 0.0f && occlusion <= 1.0f; }

bool in_party(const ListenerChoices& choices, std::string_view name) {
    return std::find(choices.party.begin(), choices.party.end(), name) != choices.party.end();
}

PlayerMix mix_of(const ListenerChoices& choices, std::string_view name, clock::Monotonic::time_point now) {
    PlayerMix mix;
    mix.party_member = in_party(choices, name);
    const auto found = choices.players.find(name);
    if (found == choices.players.end()) return mix;
    const PlayerChoices& player = found->second;
    if (player.setting) {
        mix.volume = player.setting->volume;
        mix.muted = player.setting->muted;
    }
    // A lapsed occlusion leaves the mix at 0 here, even if forget_lapsed has not run yet.
    if (occlusion_stands(player, now)) mix.occlusion = player.occlusion;
    return mix;
}

// An occlusion already stored under the name is kept.
void set_player(ListenerChoices& choices, const std::string& name, PlayerSetting setting) {
    choices.players[name].setting = setting;
}

void set_occlusion(ListenerChoices& choices, const std::string& name, float occlusion, clock::Monotonic::time_point now) {
    PlayerChoices& player = choices.players[name];
    player.occlusion = occlusion;
    player.occluded_at = now;
}

// The old list is cleared before members is read, so members must not be choices.party itself. A,
// B, A is stored as A, B.
void set_party(ListenerChoices& choices, const std::vector<std::string>& members) {
    choices.party.clear();
    for (const std::string& name : members) {
        if (!in_party(choices, name)) choices.party.push_back(name);
    }
}

void forget_lapsed(ListenerChoices& choices, clock::Monotonic::time_point now) {
    for (auto it = choices.players.begin(); it != choices.players.end();) {
        PlayerChoices& player = it->second;
        if (!occlusion_stands(player, now)) {
            player.occlusion = 0.0f;
            player.occluded_at.reset();
        }
        // erase hands back the following entry, so the loop header must not advance as well. A
        // player with a setting stays after the occlusion lapses.
        it = !player.setting && !player.occluded_at ? choices.players.erase(it) : std::next(it);
    }
}

}  // namespace orvin::state
