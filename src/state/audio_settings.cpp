/*
 * Applies partial changes to the audio settings and writes the settings as compact JSON. Gains
 * from a patch pass through clamp_gain before they are stored, while switches are copied as they
 * are.
 */
#include "state/audio_settings.hpp"

#include "common/json_text.hpp"

namespace orvin::state {

float clamp_gain(float gain) {
    // 5 becomes 4 and -1 falls through to 0.
    if (gain > max_gain) return max_gain;
    if (gain >= 0.0f) return gain;
    return 0.0f;
}

void apply_patch(AudioSettings& settings, const AudioPatch& patch) {
    // The test is for presence, not value: a patch holding false still switches the mute off, and
    // an absent field keeps the old setting.
    if (patch.mute_input) settings.mute_input = *patch.mute_input;
    if (patch.mute_output) settings.mute_output = *patch.mute_output;
    if (patch.hard_mute) settings.hard_mute = *patch.hard_mute;
    if (patch.output_gate_open) settings.output_gate_open = *patch.output_gate_open;
    if (patch.gain_input) settings.gain_input = clamp_gain(*patch.gain_input);
    if (patch.gain_output) settings.gain_output = clamp_gain(*patch.gain_output);
}

std::string settings_json(const AudioSettings& s) {
    return json::ObjectText()
        .add("mute_input", s.mute_input)
        .add("mute_output", s.mute_output)
        .add("hard_mute", s.hard_mute)
        .add("output_gate_open", s.output_gate_open)
        .add("gain_input", s.gain_input)
        .add("gain_output", s.gain_output)
        .compact();
}

}  // namespace orvin::state
