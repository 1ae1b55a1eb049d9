#pragma once
// The listener's own choices about the other players, by user name: how loud each one plays
// and whether muted, what the game says stands between them, and who is in the player's party.
// By name, not session: a choice may come before the player does, and stays when they come
// back under another session.
#include "common/clock.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvin::state {

inline constexpr float max_player_volume = 2.0f;
inline constexpr std::size_t max_party_members = 32;
// An occlusion the game has not repeated for this long no longer stands.
inline constexpr std::chrono::seconds occlusion_lifetime{2};

struct PlayerSetting {
    float volume = 1.0f;  // a linear factor
    bool muted = false;

    bool operator==(const PlayerSetting&) const = default;
};

struct PlayerChoices {
    std::optional<PlayerSetting> setting;  // the listener's, kept in the preferences
    float occlusion = 0.0f;                // 0 in plain sight, 1 fully blocked
    std::optional<clock::Monotonic::time_point> occluded_at;
};

struct ListenerChoices {
    std::map<std::string, PlayerChoices, std::less<>> players;
    std::vector<std::string> party;  // in the game's order
};

// What the mix takes of one player's choices at a moment.
struct PlayerMix {
    float volume = 1.0f;
    bool muted = false;
    float occlusion = 0.0f;
    bool party_member = false;

    bool operator==(const PlayerMix&) const = default;
};

PlayerMix mix_of(const ListenerChoices& choices, std::string_view name, clock::Monotonic::time_point now);

// A volume is a finite factor from 0 to 2; an occlusion a finite value from 0 to 1.
bool is_player_volume(float volume);
bool is_occlusion(float occlusion);

void set_player(ListenerChoices& choices, const std::string& name, PlayerSetting setting);
void set_occlusion(ListenerChoices& choices, const std::string& name, float occlusion, clock::Monotonic::time_point now);
// The members once each, in their first order.
void set_party(ListenerChoices& choices, const std::vector<std::string>& members);
bool in_party(const ListenerChoices& choices, std::string_view name);
// Occlusions that lapsed go, and so do players left with no choice at all.
void forget_lapsed(ListenerChoices& choices, clock::Monotonic::time_point now);

}  // namespace orvin::state
