#pragma once
// Plays a steady tone into a sink, as a microphone would hear it through the monitor.
#include "voice/audio_io.hpp"

#include <cstdint>
#include <memory>

namespace orvin::test {

class ToneSource {
public:
    ToneSource(voice::AudioContext& context, const voice::AudioDevice& sink, double frequency_hz = 440.0);

private:
    std::uint64_t n_ = 0;
    std::unique_ptr<voice::AudioStream> stream_;
};

}  // namespace orvin::test
