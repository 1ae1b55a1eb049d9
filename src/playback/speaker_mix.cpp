/*
 * Settles whether a voice is heard at all before working out how loud: mute first, then party
 * membership or cell, whichever the stream calls for. Positional gains come from distance and
 * direction, and the player's volume scales both sides alike at the end, which leaves the balance
 * between left and right as it was.
 */
#include "playback/speaker_mix.hpp"

#include "state/listener_view.hpp"

#include <algorithm>
#include <cmath>

namespace orvin::voice {
namespace {

constexpr double quarter_turn = 0.7853982;
// Equal-power pan, straight ahead.
constexpr float centre = 0.70710678f;

SpeakerGains times(SpeakerGains gains, float volume) { return {gains.left * volume, gains.right * volume}; }

}  // namespace

SpeakerGains speaker_gains(const std::optional<transport::VoicePosition>& speaker, std::optional<float> range,
                           const state::ListenerPosition& listener) {
    if (!speaker || !listener.valid) return {};
    const double audible = range.value_or(state::default_voice_range);
    const state::ListenerView view = state::view_from(listener, speaker->x, speaker->y, speaker->z);
    // A range of 1000 gives full level up to 250 and half level at 625; from a range of 1400
    // upwards inner stays at 350.
    const double inner = std::min(0.25 * audible, 350.0);
    double attenuation = 1.0;
    if (view.distance > inner) {
        if (view.distance >= audible) return {0.0f, 0.0f};
        attenuation = 1.0 - (view.distance - inner) / (audible - inner);
        if (attenuation <= 0.0001) return {0.0f, 0.0f};
    }
    // Straight above or below, the direction is undefined: the tiny floor centres the pan.
    const double pan = std::clamp(view.right / std::max(view.horizontal, 0.0001), -1.0, 1.0);
    // A pan of -1 gives angle 0, all left; 0 gives 45 degrees, about 0.707 on each side; 1 gives
    // 90 degrees, all right.
    const double angle = (pan + 1.0) * quarter_turn;
    return {static_cast<float>(attenuation * std::cos(angle)), static_cast<float>(attenuation * std::sin(angle))};
}

SpeakerMix speaker_mix(VoiceStream stream, const SpeakerPlace& place, const state::ListenerPosition& listener,
                       const std::string& own_cell, const state::PlayerMix& chosen) {
    if (chosen.muted) return unheard;
    if (stream == VoiceStream::party) {
        if (!chosen.party_member) return unheard;
        return {true, times({centre, centre}, chosen.volume), 0.0f, true};
    }
    if (state::in_other_cell(place.cell, own_cell)) return unheard;
    return {true, times(speaker_gains(place.position, place.range, listener), chosen.volume), chosen.occlusion, false};
}

}  // namespace orvin::voice
