#pragma once
// Records what a sink plays (through its monitor) in stereo and measures each side.
#include "voice/audio_io.hpp"
#include "voice/mixer.hpp"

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

class StereoRecorder {
public:
    StereoRecorder(voice::AudioContext& context, const voice::AudioDevice& monitor);
    // Drops what was recorded, listens for `window`, and measures it.
    Levels listen(std::chrono::milliseconds window = std::chrono::milliseconds(700));

private:
    std::mutex mutex_;
    std::vector<float> recorded_;
    std::unique_ptr<voice::AudioStream> stream_;
};

}  // namespace orvin::test
