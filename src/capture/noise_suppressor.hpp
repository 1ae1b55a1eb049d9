#pragma once
// RNNoise with its built-in model on 10 ms frames at 48 kHz, exactly its own frame. It takes the
// samples on the 16-bit scale, and what it puts out lags what it took by one frame.
#include "dsp/samples.hpp"

#include <array>
#include <memory>
#include <span>

struct DenoiseState;

namespace orvin::voice {

class NoiseSuppressor {
public:
    NoiseSuppressor();

    // Denoises the frame in place when `suppress`, else only listens to it; the probability that
    // it carries voice, 0..1. It listens to every frame either way, so that switching suppression
    // on finds it ready.
    float process(std::span<float, frame_samples> frame, bool suppress);

private:
    struct Free {
        void operator()(DenoiseState* state) const;
    };
    std::unique_ptr<DenoiseState, Free> state_;
    std::array<float, frame_samples> out_{};
};

}  // namespace orvin::voice
