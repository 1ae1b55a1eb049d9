#pragma once
// Signals for the tests and benchmarks of the microphone chain, at 48 kHz mono on the 16-bit
// scale, and their levels: a sung vowel both voice detectors take for voice, steady pink noise,
// and keyboard-like clicks.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <span>
#include <vector>

namespace orvin::test {

inline constexpr double signal_rate = 48000.0;
inline constexpr std::size_t signal_frame = 480;

inline std::int16_t to_sample(double value) {
    return static_cast<std::int16_t>(std::clamp(value, -32768.0, 32767.0));
}

// Harmonics of 140 Hz with vibrato, in syllables of a third of a second (sounding for the first
// half of each), at `level_db` dBFS RMS while it sounds; starts `first_frame` frames into it.
inline std::vector<std::int16_t> sung_vowels(std::size_t frames, double level_db, std::size_t first_frame = 0) {
    std::vector<std::int16_t> samples(frames * signal_frame);
    const double scale = 32768.0 * std::pow(10.0, level_db / 20.0) * 0.95;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const double t = static_cast<double>(n + first_frame * signal_frame) / signal_rate;
        const double phase = 2 * std::numbers::pi * 140.0 * t + 0.3 * std::sin(2 * std::numbers::pi * 5 * t);
        double s = 0.0;
        for (int k = 1; k * 140 < 7000; ++k) s += std::sin(k * phase) / k;
        const double syllable = std::sqrt(std::max(0.0, std::sin(2 * std::numbers::pi * 3.0 * t)));
        samples[n] = to_sample(scale * syllable * s);
    }
    return samples;
}

// Steady pink noise at `level_db` dBFS RMS: white noise through Paul Kellet's filter.
inline std::vector<std::int16_t> pink_noise(std::size_t count, double level_db, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> white(-1.0, 1.0);
    std::vector<double> pink(count);
    std::array<double, 7> b{};
    double power = 0.0;
    for (auto& value : pink) {
        const double w = white(random);
        b[0] = 0.99886 * b[0] + w * 0.0555179;
        b[1] = 0.99332 * b[1] + w * 0.0750759;
        b[2] = 0.96900 * b[2] + w * 0.1538520;
        b[3] = 0.86650 * b[3] + w * 0.3104856;
        b[4] = 0.55000 * b[4] + w * 0.5329522;
        b[5] = -0.7616 * b[5] - w * 0.0168980;
        value = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
        b[6] = w * 0.115926;
        power += value * value;
    }
    const double scale = 32768.0 * std::pow(10.0, level_db / 20.0) / std::sqrt(power / static_cast<double>(count));
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = to_sample(scale * pink[i]);
    return samples;
}

// A typist: 4 ms bursts of decaying noise, 80 to 250 ms apart, their peaks near `peak_db` dBFS.
inline std::vector<std::int16_t> key_clicks(std::size_t count, double peak_db, unsigned seed = 3) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_real_distribution<double> gap(0.08, 0.25);
    std::uniform_real_distribution<double> strength(0.5, 1.0);
    std::vector<std::int16_t> samples(count, 0);
    const double peak = 32768.0 * std::pow(10.0, peak_db / 20.0);
    const auto burst = static_cast<std::size_t>(0.004 * signal_rate);
    for (auto at = static_cast<std::size_t>(0.1 * signal_rate); at + burst < count;
         at += static_cast<std::size_t>(gap(random) * signal_rate)) {
        const double amplitude = peak * strength(random);
        for (std::size_t i = 0; i < burst; ++i) {
            samples[at + i] = to_sample(amplitude * unit(random) * std::exp(-static_cast<double>(i) / (0.0008 * signal_rate)));
        }
    }
    return samples;
}

// Sample by sample, clamped.
inline std::vector<std::int16_t> mixed(std::span<const std::int16_t> a, std::span<const std::int16_t> b) {
    std::vector<std::int16_t> sum(std::max(a.size(), b.size()), 0);
    for (std::size_t i = 0; i < sum.size(); ++i) {
        const int left = i < a.size() ? a[i] : 0;
        const int right = i < b.size() ? b[i] : 0;
        sum[i] = to_sample(static_cast<double>(left + right));
    }
    return sum;
}

// Mean square over full scale: 16-bit samples, or floats of -1..1.
inline double mean_square(std::span<const std::int16_t> samples) {
    double sum = 0.0;
    for (const auto s : samples) sum += (s / 32768.0) * (s / 32768.0);
    return samples.empty() ? 0.0 : sum / static_cast<double>(samples.size());
}
inline double mean_square(std::span<const float> samples) {
    double sum = 0.0;
    for (const auto s : samples) sum += double{s} * double{s};
    return samples.empty() ? 0.0 : sum / static_cast<double>(samples.size());
}

inline double power_to_db(double power) { return 10.0 * std::log10(std::max(power, 1e-14)); }

template <class Sample>
double rms_db(std::span<const Sample> samples) {
    return power_to_db(mean_square(samples));
}
inline double rms_db(const std::vector<std::int16_t>& samples) { return rms_db(std::span<const std::int16_t>(samples)); }

}  // namespace orvin::test
