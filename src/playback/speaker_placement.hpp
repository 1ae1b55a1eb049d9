#pragma once
// Where a speaker's positional voice is heard from. By default, where its own packets claim to
// be, in the cell it announced. When the listener chose the game's positions and the game's
// report is fresh, the game decides instead: a player the report lists is heard where the game
// says it stands (followed smoothly from report to report), whatever its packets claim, and one
// the report does not list is not heard positionally, for the game cannot see it. Party voice is
// chosen membership and keeps no place either way. A speaker whose claims stay away from the
// game's place is flagged for the game to act on.
#include "common/clock.hpp"
#include "state/game_positions.hpp"
#include "transport/voice_packet.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvin::voice {

// A player's voice reaches us two ways, each a stream of its own with its own decoder and buffer.
enum class VoiceStream : std::uint8_t { positional, party };

// What a speaker's own packets and announcements say about it.
struct SpeakerClaims {
    const std::optional<transport::VoicePosition>& position;
    const std::optional<std::string>& cell;
};

// What the game's report holds for the speaker now.
struct GameSight {
    bool in_use = false;                        // the listener chose the game, and its report is fresh
    const state::GamePlace* place = nullptr;    // the speaker's entry in it; none when not listed
};

struct Placement {
    bool heard = true;  // false: a positional voice the game's report does not list
    std::optional<transport::VoicePosition> position;
    std::optional<std::string_view> cell;
    state::PositionSource source = state::PositionSource::speaker;
};

// The room a speaker keeps for a copy of the game's cell name, so that following the game on
// the sound thread allocates nothing unless a name is longer still.
inline constexpr std::size_t game_cell_room = 256;
// How quickly the heard place follows the game's: reports come 5 to 20 times a second, and a
// voice that jumped at each would step.
inline constexpr std::chrono::milliseconds game_follow_time{80};
// A jump farther than this between reports is a teleport: followed at once.
inline constexpr float game_snap_distance = 1000.0f;

class SpeakerPlacement {
public:
    SpeakerPlacement() { cell_.reserve(game_cell_room); }

    // A mixing pass: the place, moved towards the game's as the time since the last pass says.
    Placement place(VoiceStream stream, const SpeakerClaims& claims, const GameSight& sight,
                    clock::Monotonic::time_point now);
    // Where the last pass left it, for the figures; the game's place itself before any pass.
    Placement placed(VoiceStream stream, const SpeakerClaims& claims, const GameSight& sight) const;

private:
    std::optional<transport::VoicePosition> followed_;
    clock::Monotonic::time_point followed_at_{};
    std::string cell_;
};

// Claims this far from the game's place, or in another cell, disagree with it.
inline constexpr float claim_tolerance = 300.0f;
// Claims that disagree for longer than this are flagged.
inline constexpr std::chrono::seconds mismatch_after{2};

bool claims_disagree(const SpeakerClaims& claims, const state::GamePlace& place);

// Since when a speaker's claims have disagreed with the game's report, without a break.
class MismatchWatch {
public:
    // Each packet: its claims against the speaker's entry in a fresh report (none when there is no
    // fresh report or the report does not list the speaker: nothing to disagree with).
    void note(const SpeakerClaims& claims, const state::GamePlace* place, clock::Monotonic::time_point now);
    bool flagged(clock::Monotonic::time_point now) const;

private:
    std::optional<clock::Monotonic::time_point> since_;
};

}  // namespace orvin::voice
