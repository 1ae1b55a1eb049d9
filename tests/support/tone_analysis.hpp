#pragma once
// Sine tones in, levels out: shared by the resampler tests and its quality benchmark.
#include "dsp/sinc_resampler.hpp"

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <span>
#include <vector>

namespace orvin::voice::test {

// `frames` interleaved frames of `channels` channels: a unit sine on `channel`, silence elsewhere.
inline std::vector<float> sine(double rate, double frequency, std::size_t frames, std::size_t channels = 1,
                               std::size_t channel = 0) {
    std::vector<float> samples(frames * channels, 0.0F);
    for (std::size_t n = 0; n < frames; ++n) {
        const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(n) / rate;
        samples[n * channels + channel] = static_cast<float>(std::sin(phase));
    }
    return samples;
}

// Feeds `input` block by block (a partial last block is left out) and gathers the output.
inline std::vector<float> resample_all(SincResampler& resampler, std::span<const float> input) {
    const std::size_t block = resampler.input_block() * resampler.channels();
    std::vector<float> output;
    for (std::size_t at = 0; at + block <= input.size(); at += block) {
        if (!resampler.process(input.subspan(at, block), output)) return {};
    }
    return output;
}

inline std::vector<float> channel_of(std::span<const float> interleaved, std::size_t channels, std::size_t channel) {
    std::vector<float> samples;
    for (std::size_t at = channel; at < interleaved.size(); at += channels) samples.push_back(interleaved[at]);
    return samples;
}

// Amplitude of the component at `frequency`, seen through a Hann² window: its side lobes fall
// so fast that a unit tone a hundred hertz away leaks in far below -120 dB.
inline double amplitude_at(std::span<const float> samples, double rate, double frequency) {
    std::complex<double> sum;
    double weights = 0.0;
    const auto length = static_cast<double>(samples.size());
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const double hann = std::sin(std::numbers::pi * static_cast<double>(n) / length);
        const double w = hann * hann * hann * hann;
        const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(n) / rate;
        sum += w * static_cast<double>(samples[n]) * std::polar(1.0, -phase);
        weights += w;
    }
    return 2.0 * std::abs(sum) / weights;
}

}  // namespace orvin::voice::test
