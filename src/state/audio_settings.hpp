#pragma once
// The player's audio switches and gains, and how a patch from the game changes them; their lines
// are in state/settings_table.hpp.
#include "state/setting.hpp"
#include "state/settings_table.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <tuple>

namespace orvin::json {
class ObjectReader;
}

namespace orvin::state {

inline constexpr float max_gain = 4.0f;

// The settings a POST of /audio/settings carries, each absent unless given.
struct AudioPatch {
    ORVIN_AUDIO_SETTINGS(ORVIN_PATCH_MEMBER)
};

struct AudioSettings {
    using Patch = AudioPatch;

    ORVIN_AUDIO_SETTINGS(ORVIN_SETTING_MEMBER)
    // The party talk key, held: the microphone talks to the party. Set through the party route,
    // not part of the settings' JSON and never saved.
    bool party_talk = false;

    bool operator==(const AudioSettings&) const = default;
};

// When a key closes the microphone (push-to-talk or party talk), what it captures goes on for
// this long: players let go of the key on their last syllable. The game's privacy switch
// (hard_mute) has no tail.
inline constexpr std::chrono::milliseconds release_tail{250};

// Whether microphone audio goes out: the push-to-talk or the party talk key open it, and the
// game's privacy switch (hard_mute) shuts it whatever they say.
inline bool microphone_passes(const AudioSettings& settings) {
    return (!settings.mute_input || settings.party_talk) && !settings.hard_mute;
}

// The rule of a gain: limited to [0, 4]; NaN, which compares false either way, becomes 0.
float clamp_gain(float gain);

#define ORVIN_AUDIO_SETTING(type, name, start, rule) \
    Setting<AudioSettings, type>{#name, &AudioSettings::name, &AudioPatch::name, rule},
inline constexpr std::tuple audio_settings_table{ORVIN_AUDIO_SETTINGS(ORVIN_AUDIO_SETTING)};
#undef ORVIN_AUDIO_SETTING

// Stores the present fields, gains clamped.
void apply_patch(AudioSettings& settings, const AudioPatch& patch);

// A request body's settings; the reader keeps the first problem.
AudioPatch read_audio_patch(json::ObjectReader& reader);

std::string settings_json(const AudioSettings& settings);

}  // namespace orvin::state
