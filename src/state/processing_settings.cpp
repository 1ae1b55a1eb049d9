#include "state/processing_settings.hpp"

#include "common/json_text.hpp"

namespace orvin::state {

void apply_patch(ProcessingSettings& settings, const ProcessingPatch& patch) {
    if (patch.noise_suppression) settings.noise_suppression = *patch.noise_suppression;
    if (patch.echo_cancellation) settings.echo_cancellation = *patch.echo_cancellation;
    if (patch.auto_gain) settings.auto_gain = *patch.auto_gain;
    if (patch.voice_activation) settings.voice_activation = *patch.voice_activation;
}

std::string processing_json(const ProcessingSettings& s, const CaptureFigures& figures) {
    return json::ObjectText()
        .add("noise_suppression", s.noise_suppression)
        .add("echo_cancellation", s.echo_cancellation)
        .add("auto_gain", s.auto_gain)
        .add("voice_activation", s.voice_activation)
        .add("processed_level", static_cast<float>(figures.processed_level.load()) / 1000.0f)
        .add("voice_probability", figures.voice_probability.load())
        .add("echo_erle_db", figures.echo_erle_db.load())
        .compact();
}

}  // namespace orvin::state
