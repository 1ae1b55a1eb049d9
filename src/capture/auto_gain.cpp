#include "capture/auto_gain.hpp"

#include "dsp/samples.hpp"
#include "capture/speech_detector.hpp"

#include <algorithm>
#include <cmath>

namespace orvin::voice {
namespace {

constexpr double limiter_recovery_seconds = 0.05;

double amplitude(double db) { return std::pow(10.0, db / 20.0); }

}  // namespace

AutoGain::AutoGain()
    : limiter_recovery_(static_cast<float>(1.0 - std::exp(-1.0 / (limiter_recovery_seconds * engine_rate)))) {}

std::optional<double> AutoGain::speech_db() const {
    if (voiced_frames_ == 0) return std::nullopt;
    return power_db(power_sum_ / static_cast<double>(std::min(voiced_frames_, followed_frames)));
}

void AutoGain::follow(double power) {
    double& oldest = powers_[voiced_frames_ % followed_frames];
    // The sum is made afresh with each round, so rounding errors do not pile up all evening.
    if (voiced_frames_ % followed_frames == 0 && voiced_frames_ != 0) {
        power_sum_ = 0.0;
        for (const double p : powers_) power_sum_ += p;
    }
    power_sum_ += power - oldest;
    oldest = power;
    ++voiced_frames_;
}

void AutoGain::process(std::span<float> frame, bool voiced, double power) {
    if (voiced && power_db(power) >= quietest_speech_db) follow(power);
    const double from = gain_db_;
    if (const auto speech = speech_db()) {
        const double wanted = std::clamp(target_db - *speech, lowest_gain_db, highest_gain_db);
        gain_db_ = std::clamp(wanted, gain_db_ - fall_db_per_frame, gain_db_ + rise_db_per_frame);
    }
    apply(frame, from, gain_db_);
}

// The gain moves across the frame from where it was to where it goes, then the limiter takes
// any peak that would pass the ceiling down to it at once and lets go over 50 ms.
void AutoGain::apply(std::span<float> frame, double from_db, double to_db) {
    const double start = amplitude(from_db);
    const double step = (amplitude(to_db) - start) / static_cast<double>(frame.size());
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const auto gained = static_cast<float>(frame[i] * (start + step * static_cast<double>(i + 1)));
        const float peak = std::fabs(gained);
        if (peak * limiter_ > ceiling) limiter_ = ceiling / peak;
        frame[i] = gained * limiter_;
        limiter_ += (1.0f - limiter_) * limiter_recovery_;
        if (limiter_ > 0.9999f) limiter_ = 1.0f;
    }
}

}  // namespace orvin::voice
