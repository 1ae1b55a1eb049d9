#pragma once
// The switches of the microphone's processing chain, how a patch from the game changes them, and
// the figures of the chain that a UI shows.
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace orvin::state {

struct ProcessingSettings {
    bool noise_suppression = true;
    bool echo_cancellation = true;
    bool auto_gain = true;
    bool voice_activation = false;

    bool operator==(const ProcessingSettings&) const = default;
};

struct ProcessingPatch {
    std::optional<bool> noise_suppression;
    std::optional<bool> echo_cancellation;
    std::optional<bool> auto_gain;
    std::optional<bool> voice_activation;
};

// Stores the present fields.
void apply_patch(ProcessingSettings& settings, const ProcessingPatch& patch);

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
