#pragma once
// The switches of the microphone's processing chain, how a patch from the game changes them, and
// the figures of the chain that a UI shows. The switches' lines are in state/settings_table.hpp.
#include "state/setting.hpp"
#include "state/settings_table.hpp"

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>

namespace orvin::json {
class ObjectReader;
}

namespace orvin::state {

// The switches a POST of /audio/processing carries, each absent unless given.
struct ProcessingPatch {
    ORVIN_PROCESSING_SETTINGS(ORVIN_PATCH_MEMBER)
};

struct ProcessingSettings {
    using Patch = ProcessingPatch;

    ORVIN_PROCESSING_SETTINGS(ORVIN_SETTING_MEMBER)

    bool operator==(const ProcessingSettings&) const = default;
};

#define ORVIN_PROCESSING_SETTING(type, name, start, rule) \
    Setting<ProcessingSettings, type>{#name, &ProcessingSettings::name, &ProcessingPatch::name, rule},
inline constexpr std::tuple processing_settings_table{ORVIN_PROCESSING_SETTINGS(ORVIN_PROCESSING_SETTING)};
#undef ORVIN_PROCESSING_SETTING

// Stores the present fields.
void apply_patch(ProcessingSettings& settings, const ProcessingPatch& patch);

// A request body's switches; the reader keeps the first problem.
ProcessingPatch read_processing_patch(json::ObjectReader& reader);

// What the chain measured, written by the capture processor frame by frame and read by the
// control API; every figure on its own.
struct CaptureFigures {
    static constexpr float unmeasured = std::numeric_limits<float>::quiet_NaN();

    // Of the processed microphone, as mic_level is of the raw one: 1000 × RMS over full scale.
    std::atomic<std::uint32_t> processed_level{0};
    // Of the latest frame, 0..1.
    std::atomic<float> voice_probability{0.0f};
    // The echo canceller's own metrics in dB; unmeasured until it has heard enough of both ends.
    std::atomic<float> echo_erl_db{unmeasured};
    std::atomic<float> echo_erle_db{unmeasured};
};

// The answer of /audio/processing: the switches, then the figures a UI shows.
std::string processing_json(const ProcessingSettings& settings, const CaptureFigures& figures);

}  // namespace orvin::state
