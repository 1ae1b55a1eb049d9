#pragma once
// How one speaker is heard in a mixing pass: every factor the listener's side puts on a voice,
// in one place. Positional voice is silent across cells, attenuated by distance, panned by
// direction, times the listener's volume for that player, and muffled by what the game says
// stands in between. Party voice is a member's, centred at full level whatever the distance and
// the cell, times the volume, over the radio. A muted player is not heard either way, and a
// whisper from someone outside the party is not heard at all.
#include "state/bridge_state.hpp"
#include "state/listener_choices.hpp"
#include "playback/speaker_placement.hpp"
#include "transport/voice_packet.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvin::voice {

struct SpeakerGains {
    float left = 1.0f;
    float right = 1.0f;
};

// Full level on both sides unless both positions are known; then linear fall-off from the
// inner range (a quarter of the range, at most 350) to silence at the range, and an equal-power
// pan by the speaker's direction relative to the listener's yaw.
SpeakerGains speaker_gains(const std::optional<transport::VoicePosition>& speaker, std::optional<float> range,
                           const state::ListenerPosition& listener);

// Where a speaker is heard from (speaker_placement.hpp), and its range.
struct SpeakerPlace {
    const std::optional<transport::VoicePosition>& position;
    std::optional<float> range;
    std::optional<std::string_view> cell;
};

struct SpeakerMix {
    bool heard = true;  // false: its audio goes by unplayed
    SpeakerGains gains;
    float occlusion = 0.0f;  // 0 in plain sight, 1 fully blocked
    bool radio = false;
};

inline constexpr SpeakerMix unheard{false, {0.0f, 0.0f}, 0.0f, false};

SpeakerMix speaker_mix(VoiceStream stream, const SpeakerPlace& place, const state::ListenerPosition& listener,
                       const std::string& own_cell, const state::PlayerMix& chosen);

}  // namespace orvin::voice
