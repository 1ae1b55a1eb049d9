#pragma once
// A signal the Opus encoder takes for speech: a vowel on a pitch that glides round 120 Hz,
// its harmonics shaped by three formants, in syllables four times a second.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace orvin::voice::test {

inline std::vector<std::int16_t> voice_like(std::size_t samples, double rate = 48000.0) {
    std::vector<std::int16_t> out(samples);
    double phase = 0.0;
    for (std::size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double pitch = 120.0 + 20.0 * std::sin(2.0 * std::numbers::pi * 1.5 * t);
        phase += 2.0 * std::numbers::pi * pitch / rate;
        double value = 0.0;
        for (int harmonic = 1; harmonic <= 30; ++harmonic) {
            const double f = harmonic * pitch;
            const double shape = std::exp(-std::pow((f - 700.0) / 300.0, 2)) + 0.5 * std::exp(-std::pow((f - 1200.0) / 400.0, 2)) +
                                 0.25 * std::exp(-std::pow((f - 2500.0) / 500.0, 2)) + 0.02;
            value += shape * std::sin(harmonic * phase);
        }
        const double syllables = 0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * 4.0 * t);
        out[i] = static_cast<std::int16_t>(std::clamp(6000.0 * value * syllables, -32768.0, 32767.0));
    }
    return out;
}

}  // namespace orvin::voice::test
