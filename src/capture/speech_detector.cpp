/*
 * Judges each frame's level against the quietest of the recent ones, kept in a ring.
 */
#include "capture/speech_detector.hpp"

#include <algorithm>
#include <cmath>

namespace orvin::voice {

double power_db(double power) { return 10.0 * std::log10(std::max(power, 1e-12)); }

bool SpeechDetector::voiced(float probability, bool webrtc_voice, double power) {
    const double level = power_db(power);
    levels_[frames_++ % floor_frames] = level;
    // This frame counts too: a first frame at -30 dB makes the floor -30 and misses the -24
    // needed.
    const auto seen = levels_.begin() + static_cast<std::ptrdiff_t>(std::min(frames_, floor_frames));
    floor_db_ = *std::min_element(levels_.begin(), seen);
    return probability >= probability_needed && webrtc_voice && level >= quietest_voice_db &&
           level >= floor_db_ + above_floor_db;
}

}  // namespace orvin::voice
