#pragma once
// Plays a steady tone, or a recording over and over, into a sink, as a microphone would hear it
// through the monitor.
#include "devices/audio_io.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace orvin::test {

class ToneSource {
public:
    ToneSource(voice::AudioContext& context, const voice::AudioDevice& sink, double frequency_hz = 440.0);

private:
    std::uint64_t n_ = 0;
    std::unique_ptr<voice::AudioStream> stream_;
};

class LoopSource {
public:
    // `samples`: mono, 48 kHz, -1 to 1.
    LoopSource(voice::AudioContext& context, const voice::AudioDevice& sink, std::vector<float> samples);

private:
    std::vector<float> samples_;
    std::size_t next_ = 0;
    std::unique_ptr<voice::AudioStream> stream_;
};

}  // namespace orvin::test
