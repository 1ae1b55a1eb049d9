#pragma once
// Whether a microphone frame carries the player's voice. RNNoise's probability and WebRTC's
// detector must both hear voice, and the frame must stand out above the noise floor: both
// detectors take loud steady noise (a fan, a hum) for voice after a while, but a voice rises and
// falls where such noise stays level. The floor is the quietest frame level of the recent past:
// it follows a quieter level within a few frames and a louder one slowly, so a noise that starts stays out
// within a few seconds, and a pause between words keeps the floor down while the player talks.
#include <cstddef>

namespace orvin::voice {

class VoiceDetector {
public:
    static constexpr float probability_needed = 0.5f;
    static constexpr double above_floor_db = 6.0;
    static constexpr double floor_rise_db_per_frame = 0.03;  // 3 dB a second
    static constexpr double quietest_voice_db = -60.0;

    // `power` is the frame's mean square over full scale, before noise suppression.
    bool voiced(float probability, bool webrtc_voice, double power);
    double floor_db() const { return floor_db_; }

private:
    double floor_db_ = 0.0;
    bool started_ = false;
};

// A mean square over full scale in dB, with silence at -120 dB.
double power_db(double power);

}  // namespace orvin::voice
