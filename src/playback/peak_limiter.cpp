#include "playback/peak_limiter.hpp"

#include <algorithm>
#include <cmath>

namespace orvin::voice {

PeakLimiter::PeakLimiter(std::uint32_t sample_rate)
    : recovery_(static_cast<float>(1.0 - std::exp(-1.0 / (0.05 * std::max<std::uint32_t>(sample_rate, 1))))) {}

void PeakLimiter::process(float& left, float& right) {
    const float peak = std::max(std::fabs(left), std::fabs(right));
    if (peak * gain_ > 1.0f) gain_ = 1.0f / peak;
    left = std::clamp(left * gain_, -1.0f, 1.0f);
    right = std::clamp(right * gain_, -1.0f, 1.0f);
    gain_ += (1.0f - gain_) * recovery_;
    // Back to exactly unity (-0.001 dB away): in float the approach would stall just below it.
    if (gain_ > 0.9999f) gain_ = 1.0f;
}

}  // namespace orvin::voice
