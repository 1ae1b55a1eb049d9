#pragma once
// Whether a microphone frame carries the player's voice. RNNoise's probability and WebRTC's
// detector must both hear voice, and the frame must stand out above the noise floor: both
// detectors take loud steady noise (a fan, a hum) for voice, but a voice rises and falls where
// such noise stays level. The floor is the quietest frame of the last half second: a noise that
// starts is the floor within that time, and the short gaps between syllables keep it down while
// the player talks.
#include <array>
#include <cstddef>

namespace orvin::voice {

class SpeechDetector {
public:
    static constexpr float probability_needed = 0.5f;
    static constexpr double above_floor_db = 6.0;
    static constexpr std::size_t floor_frames = 50;
    static constexpr double quietest_voice_db = -60.0;

    // `power` is the frame's mean square over full scale, before noise suppression.
    bool voiced(float probability, bool webrtc_voice, double power);
    double floor_db() const { return floor_db_; }

private:
    std::array<double, floor_frames> levels_{};  // of the latest frames, round
    std::size_t frames_ = 0;
    double floor_db_ = 0.0;
};

// A mean square over full scale in dB, with silence at -120 dB.
double power_db(double power);

}  // namespace orvin::voice
