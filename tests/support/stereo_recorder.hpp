#pragma once
// Records what a sink plays (through its monitor) in stereo and measures each side.
#include "devices/audio_io.hpp"
#include "playback/mixer.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace orvin::test {

struct Levels {
    double left = 0, right = 0;  // RMS of each side
    double frequency_hz = 0;     // from the rising zero crossings of both sides summed
};

// How far a tone heard through a bridge may be from the one played: while the bridge's playout
// trims a backlog it plays slightly faster, which raises the pitch as much, plus the
// zero-crossing count's own error.
constexpr double heard_pitch_tolerance(double played_hz) {
    return played_hz / static_cast<double>(voice::trim_speedup_divisor) + 2.0;
}

// How far a played tone may move while a bridge's playout trims or stretches (6 % slower at most).
constexpr double pitch_drift = 0.07;

class StereoRecorder {
public:
    StereoRecorder(voice::AudioContext& context, const voice::AudioDevice& monitor);
    // Drops what was recorded, listens for `window`, and measures it.
    Levels listen(std::chrono::milliseconds window = std::chrono::milliseconds(700));
    // The same, by tone: the amplitude of each of `frequencies` on each side, taken in a band
    // around it that the pitch drift stays in, so that players who talk at different pitches are
    // told apart.
    std::vector<Levels> tones(const std::vector<double>& frequencies,
                              std::chrono::milliseconds window = std::chrono::milliseconds(700));

private:
    // Drops what was recorded and listens for `window`: interleaved stereo at 48 kHz.
    std::vector<float> record(std::chrono::milliseconds window);

    std::mutex mutex_;
    std::vector<float> recorded_;
    std::unique_ptr<voice::AudioStream> stream_;
};

}  // namespace orvin::test
