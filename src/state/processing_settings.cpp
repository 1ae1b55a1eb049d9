/*
 * Applies, reads and writes the processing switches through their table, and adds the capture
 * chain's measured figures to the JSON answer.
 */
#include "state/processing_settings.hpp"

#include "state/setting_json.hpp"

namespace orvin::state {

void apply_patch(ProcessingSettings& settings, const ProcessingPatch& patch) {
    apply_settings(processing_settings_table, settings, patch);
}

ProcessingPatch read_processing_patch(json::ObjectReader& reader) { return read_patch(processing_settings_table, reader); }

// Each figure is loaded separately, so one answer may mix values of different frames. A
// processed_level of 250 is written as 0.25.
std::string processing_json(const ProcessingSettings& s, const CaptureFigures& figures) {
    return settings_text(processing_settings_table, s)
        .add("processed_level", static_cast<float>(figures.processed_level.load()) / 1000.0f)
        .add("voice_probability", figures.voice_probability.load())
        .add("echo_erle_db", figures.echo_erle_db.load())
        .compact();
}

}  // namespace orvin::state
