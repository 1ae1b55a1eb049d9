#pragma once
// The player's audio switches and gains, and how a patch from the game changes them.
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

// Whether microphone audio goes out: neither muted by the player nor by the game.
inline bool microphone_passes(const AudioSettings& settings) { return !settings.mute_input && !settings.hard_mute; }

// Limits a gain to [0, 4]; NaN, which compares false either way, becomes 0.
float clamp_gain(float gain);

// Stores the present fields, gains clamped.
void apply_patch(AudioSettings& settings, const AudioPatch& patch);

std::string settings_json(const AudioSettings& settings);

}  // namespace orvin::state
