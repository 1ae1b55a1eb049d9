/*
 * Limits gains to their range and leaves patching, reading and writing to generic walks over
 * audio_settings_table, so the table alone decides which fields, keys and rules apply.
 */
#include "state/audio_settings.hpp"

#include "state/setting_json.hpp"

namespace orvin::state {

float clamp_gain(float gain) {
    if (gain > max_gain) return max_gain;
    if (gain >= 0.0f) return gain;
    return 0.0f;
}

void apply_patch(AudioSettings& settings, const AudioPatch& patch) { apply_settings(audio_settings_table, settings, patch); }

AudioPatch read_audio_patch(json::ObjectReader& reader) { return read_patch(audio_settings_table, reader); }

std::string settings_json(const AudioSettings& s) {
    return settings_text(audio_settings_table, s).compact();
}

}  // namespace orvin::state
