#pragma once
// Records what a sink plays (through its monitor) in stereo and measures each side.
#include "voice/audio_io.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace orvin::test {

struct Levels {
    double left = 0, right = 0;  // RMS of each side
    double frequency_hz = 0;     // from the rising zero crossings of both sides summed
};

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
