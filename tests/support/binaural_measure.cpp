/*
 * Reduces a pair of ear recordings to the delay between them, their level difference and each
 * ear's spectral tilt. The delay comes from a search over whole-sample lags, refined between
 * samples, and the tilt from averaged power spectra. Everything is worked out from the spans
 * passed in, with no state kept between calls, and the sample rate is fixed at 48 kHz. The noise
 * generator supplies repeatable test input.
 */
#include "support/binaural_measure.hpp"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

namespace orvin::test {
namespace {

constexpr double rate = 48000.0;
constexpr int longest_lag = 72;  // 1.5 ms, beyond any head's width
constexpr std::size_t window = 1024;

// Leaves out 72 samples at each end so that n - lag stays inside `right` for lags of -72 to 72,
// and so that all lags sum equally many products and can be compared. Both sides must be equally
// long; with 144 samples or fewer the sum is 0.
double correlation(std::span<const float> left, std::span<const float> right, int lag) {
    double sum = 0;
    for (std::size_t n = longest_lag; n + longest_lag < left.size(); ++n) {
        sum += double{left[n]} * double{right[static_cast<std::size_t>(static_cast<long>(n) - lag)]};
    }
    return sum;
}

// Samples by which the left side follows the right, to a fraction of one (parabolic peak).
double left_lag(std::span<const float> left, std::span<const float> right) {
    std::vector<double> c;
    for (int lag = -longest_lag; lag <= longest_lag; ++lag) c.push_back(correlation(left, right, lag));
    const auto best = static_cast<std::size_t>(std::max_element(c.begin(), c.end()) - c.begin());
    double fraction = 0;
    // A peak at either end of the range has a neighbour on one side only and stays a whole sample.
    // Otherwise neighbours 1 and 2 around a peak of 3 give 0.5 * (1 - 2) / -3, about 0.17 of a
    // sample towards the larger one.
    if (best > 0 && best + 1 < c.size()) {
        const double a = c[best - 1], b = c[best], d = c[best + 1];
        const double curve = a - 2 * b + d;
        if (curve != 0) fraction = 0.5 * (a - d) / curve;
    }
    return static_cast<double>(best) - longest_lag + fraction;
}

double energy(std::span<const float> side) {
    double sum = 0;
    for (float s : side) sum += double{s} * double{s};
    return sum;
}

// Energy of 6-8 kHz over 0.5-2 kHz, from Hann-windowed spectra averaged over the recording.
double tilt_db(std::span<const float> side) {
    const std::unique_ptr<kiss_fftr_state, decltype(&kiss_fftr_free)> plan(
        kiss_fftr_alloc(static_cast<int>(window), 0, nullptr, nullptr), &kiss_fftr_free);
    std::vector<float> frame(window);
    std::vector<kiss_fft_cpx> bins(window / 2 + 1);
    double high = 0, low = 0;
    // Frames overlap by half, so samples the Hann window fades out in one frame count in the next.
    // Bins lie 46.875 Hz apart: 128 to 170 make the high band, 11 to 42 the low one.
    for (std::size_t start = 0; start + window <= side.size(); start += window / 2) {
        for (std::size_t i = 0; i < window; ++i) {
            const double hann = 0.5 - 0.5 * std::cos(2 * 3.141592653589793 * static_cast<double>(i) / window);
            frame[i] = static_cast<float>(hann * side[start + i]);
        }
        kiss_fftr(plan.get(), frame.data(), bins.data());
        for (std::size_t k = 0; k < bins.size(); ++k) {
            const double hz = static_cast<double>(k) * rate / window;
            const double power = double{bins[k].r} * bins[k].r + double{bins[k].i} * bins[k].i;
            if (hz >= 6000 && hz < 8000) high += power;
            if (hz >= 500 && hz < 2000) low += power;
        }
    }
    return 10 * std::log10(high / low);
}

}  // namespace

// A left side that follows the right means the right ear leads, so the lag keeps its sign: 24
// samples become 0.5 ms.
EarFigures ear_figures(std::span<const float> left, std::span<const float> right) {
    return {1000.0 * left_lag(left, right) / rate, 10 * std::log10(energy(right) / energy(left)), tilt_db(left),
            tilt_db(right)};
}

double largest_step(std::span<const float> samples) {
    double largest = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) largest = std::max(largest, double{std::abs(samples[i] - samples[i - 1])});
    return largest;
}

std::vector<float> white_noise(std::size_t count, float rms, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, rms);
    std::vector<float> noise(count);
    for (auto& s : noise) s = normal(random);
    return noise;
}

}  // namespace orvin::test
