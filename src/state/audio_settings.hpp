#pragma once
// The player's audio switches and gains, and how a patch from the game changes them.
#include <chrono>
#include <optional>
#include <string>

namespace orvin::state {

inline constexpr float max_gain = 4.0f;

struct AudioSettings {
    bool mute_input = true;
    bool mute_output = false;
    bool hard_mute = false;
    bool output_gate_open = false;
    float gain_input = 1.0f;
    float gain_output = 1.0f;
    // The party talk key, held: the microphone talks to the party. Set through the party route,
    // not part of the settings' JSON and never saved.
    bool party_talk = false;

    bool operator==(const AudioSettings&) const = default;
};

struct AudioPatch {
    std::optional<bool> mute_input;
    std::optional<bool> mute_output;
    std::optional<bool> hard_mute;
    std::optional<bool> output_gate_open;
    std::optional<float> gain_input;
    std::optional<float> gain_output;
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

// Limits a gain to [0, 4]; NaN, which compares false either way, becomes 0.
float clamp_gain(float gain);

// Stores the present fields, gains clamped.
void apply_patch(AudioSettings& settings, const AudioPatch& patch);

std::string settings_json(const AudioSettings& settings);

}  // namespace orvin::state
