/*
 * Each frame's level moves the noise floor before being compared with it, so the verdict depends
 * on the levels of earlier frames.
 */
#include "voice/voice_detector.hpp"

#include <algorithm>
#include <cmath>

namespace orvin::voice {

double power_db(double power) { return 10.0 * std::log10(std::max(power, 1e-12)); }

bool VoiceDetector::voiced(float probability, bool webrtc_voice, double power) {
    const double level = power_db(power);
    if (!started_) {
        // The first frame is its own floor, so it cannot stand above it.
        floor_db_ = level;
        started_ = true;
    } else if (level < floor_db_) {
        floor_db_ += 0.5 * (level - floor_db_);  // half-way: one quiet frame of a noise is not its floor
    } else {
        floor_db_ = std::min(level, floor_db_ + floor_rise_db_per_frame);
    }
    return probability >= probability_needed && webrtc_voice && level >= quietest_voice_db &&
           level >= floor_db_ + above_floor_db;
}

}  // namespace orvin::voice
