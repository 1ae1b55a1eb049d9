#include "playback/occlusion_filter.hpp"

#include "dsp/samples.hpp"

#include <algorithm>
#include <cmath>

namespace orvin::voice {
namespace {

constexpr double open_cutoff = 20000.0;
constexpr double blocked_cutoff = 800.0;
constexpr float most_attenuation = 0.7f;
// The smoothing's time constant: about 95 % of a change is done within three of them (100 ms).
constexpr double smoothing_samples = 0.1 / 3.0 * engine_rate;
// The cut-off follows in steps this many samples apart: a sine and a cosine each, not per sample.
constexpr std::size_t coefficient_step = 32;
// Below this the speaker is in plain sight.
constexpr float unoccluded = 1e-4f;

}  // namespace

float OcclusionFilter::gain_at(float occlusion) { return 1.0f - most_attenuation * occlusion; }

double OcclusionFilter::cutoff_at(float occlusion) {
    return open_cutoff * std::pow(blocked_cutoff / open_cutoff, static_cast<double>(occlusion));
}

void OcclusionFilter::process(std::span<float> samples, float target) {
    if (occlusion_ < unoccluded && target < unoccluded) {
        occlusion_ = 0.0f;
        engaged_ = false;
        return;
    }
    const auto keep = static_cast<float>(std::exp(-1.0 / smoothing_samples));
    for (std::size_t start = 0; start < samples.size(); start += coefficient_step) {
        const std::size_t end = std::min(samples.size(), start + coefficient_step);
        const float at_start = occlusion_;
        occlusion_ = target + (occlusion_ - target) * std::pow(keep, static_cast<float>(end - start));
        const BiquadCoefficients c = low_pass_coefficients(cutoff_at(0.5f * (at_start + occlusion_)), engine_rate);
        if (!engaged_ && start < end) low_pass_.settle_at(samples[start], c);
        engaged_ = true;
        const float gain_start = gain_at(at_start);
        const float gain_step = (gain_at(occlusion_) - gain_start) / static_cast<float>(end - start);
        for (std::size_t i = start; i < end; ++i) {
            samples[i] = low_pass_.process(samples[i], c) * (gain_start + gain_step * static_cast<float>(i - start + 1));
        }
    }
}

}  // namespace orvin::voice
